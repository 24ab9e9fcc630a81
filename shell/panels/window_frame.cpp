// The frame's geometry, its chrome (content quad, band light, blends) and
// its per-frame step. The control strip is in window_strip.cpp.
#include "shell/panels/window_frame.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader_library.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {

namespace {

constexpr float kGazeSnapDegrees = 1.6f;
constexpr float kCornerReach = 0.067f;  // CORNER + 0.012
constexpr float kQuadDepth = 0.001f;
constexpr float kSettle = 1e-4f;

float shorter(Vec2 s) { return std::min(s.x, s.y); }

Vec2 signs_of(Vec2 p) { return Vec2(p.x >= 0.0f ? 1.0f : -1.0f, p.y >= 0.0f ? 1.0f : -1.0f); }

float step_toward(float from, float to, float rate, float dt) {
  return static_cast<float>(move_toward(from, to, double(rate) * dt));
}

void set(ShaderMaterial* m, const char* name, ShaderValue value) {
  if (m && m->shader()) m->set_parameter(name, std::move(value));
}

std::shared_ptr<ShaderMaterial> shader_material(SceneTree* tree, const char* path, int priority) {
  std::shared_ptr<Shader> shader = tree ? ShaderLibrary::of(*tree).load(path) : nullptr;
  auto m = std::make_shared<ShaderMaterial>(shader);
  m->set_render_priority(priority);
  return m;
}

}  // namespace

// ---- Geometry -----------------------------------------------------------------------

float Frame::chrome_width(Vec2 size) { return std::min(EDGE, 0.18f * shorter(size)); }

Vec2 Frame::content_size(Vec2 size) {
  const float e = chrome_width(size);
  return glm::max(size - Vec2(2.0f * e), Vec2(0.002f));
}

float Frame::radius(Vec2 size) { return 0.016f * std::min(1.0f, shorter(size) / 0.3f); }

float Frame::close_radius(Vec2 size) { return std::min(0.016f, 0.1f * shorter(size)); }

Vec2 Frame::close_center(Vec2 size) {
  const Vec2 c = content_size(size);
  return c * 0.5f - Vec2(close_radius(size) + 0.7f * radius(c));
}

float Frame::edge_distance(Vec2 q, float r) {
  return glm::length(glm::max(q, Vec2(0.0f))) + std::min(std::max(q.x, q.y), 0.0f) - r;
}

Vec2i Frame::zone(Vec2 point, Vec2 size, bool snapped, float gaze_depth, bool video_window) {
  const Vec2 inset = size * 0.5f - glm::abs(point);
  if (!snapped && (inset.x < -OUTER_GRIP || inset.y < -OUTER_GRIP)) return Vec2i(0, 0);
  const float d = glm::length(point - close_center(size));
  const float close_r = close_radius(size);
  if (d <= close_r) return CLOSE;
  const float e = chrome_width(size);
  const Vec2 c = content_size(size);
  const Vec2i signs(signs_of(point));
  if (inset.x <= e || inset.y <= e) {
    const Vec2 corner = video_window ? Vec2(e) + glm::min(0.3f * c, Vec2(e + OUTER_GRIP))
                                     : glm::min(size * 0.25f, Vec2(kCornerReach));
    if (inset.x <= corner.x && inset.y <= corner.y) return signs;
    return inset.y <= e ? Vec2i(0, signs.y) : Vec2i(signs.x, 0);
  }
  // The bit of the content's square that its rounded corner cuts away.
  const float r = radius(c);
  const Vec2 cut = glm::max(Vec2(e + r) - inset, Vec2(0.0f));
  if (glm::length(cut) > r) return signs;
  if (gaze_depth > 0.0f && !video_window) {
    const float growth = std::min(std::min(CORNER, 0.2f * shorter(size)),
                                  gaze_depth * std::tan(float(deg_to_rad(kGazeSnapDegrees))));
    if (d <= close_r + growth) return CLOSE;
  }
  return Vec2i(0, 0);
}

float Frame::light_weight(Vec2 point, Vec2 size) {
  const Vec2 c = content_size(size);
  const float r = radius(c);
  const float d = edge_distance(glm::abs(point) - (c * 0.5f - Vec2(r)), r);
  if (d < 0.0f) {
    const float s = float(smoothstep(-0.015, 0.0, d));
    return s * s * s;
  }
  return 1.0f - float(smoothstep(0.04, 0.08, d - (chrome_width(size) + BAND_EXTENSION)));
}

Vec2 Frame::band_point(Vec2 point, Vec2 size, bool edge_only) {
  const Vec2 c = content_size(size);
  const float r = radius(c);
  const Vec2 q = glm::abs(point) - (c * 0.5f - Vec2(r));
  const float d = edge_distance(q, r);
  const float width = edge_only ? 0.0f : chrome_width(size);
  const float shift = std::clamp(d, 0.0f, width) - d;
  if (shift == 0.0f) return point;
  Vec2 normal = glm::max(q, Vec2(0.0f));
  if (glm::length(normal) > 0.0f) {
    normal = glm::normalize(normal);
  } else {
    normal = q.x > q.y ? Vec2(1.0f, 0.0f) : Vec2(0.0f, 1.0f);
  }
  return point + shift * normal * signs_of(point);
}

std::shared_ptr<Mesh> Frame::border_ring(Vec2 quad_size, const Rect2& hole) {
  const Vec2 h = quad_size * 0.5f;
  const Vec2 lo = hole.position, hi = hole.end();
  SurfaceArrays a;
  a.positions = {Vec3(-h.x, h.y, 0), Vec3(h.x, h.y, 0),   Vec3(h.x, -h.y, 0), Vec3(-h.x, -h.y, 0),
                 Vec3(lo.x, hi.y, 0), Vec3(hi.x, hi.y, 0), Vec3(hi.x, lo.y, 0), Vec3(lo.x, lo.y, 0)};
  for (const Vec3& p : a.positions) {
    a.normals.emplace_back(0.0f, 0.0f, 1.0f);
    a.uvs.emplace_back(p.x / quad_size.x + 0.5f, 0.5f - p.y / quad_size.y);
  }
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t n = (i + 1) % 4;
    a.indices.insert(a.indices.end(), {i, n, n + 4, i, n + 4, i + 4});
  }
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, std::move(a));
  return mesh;
}

// ---- The frame node ---------------------------------------------------------------------

Frame::Frame() : Node3D("Frame") {}

Frame::~Frame() = default;

void Frame::bind_content(MeshInstance* piece, std::shared_ptr<Texture> texture) {
  if (!chrome_material_) {
    chrome_material_ = shader_material(tree(), CHROME_SHADER, 0);
    material_ = shader_material(tree(), GLOW_SHADER, -1);
    set(chrome_material_.get(), "dim_underlay", dimmed_);
  }
  if (MeshInstance* old = piece_.get(); old && old != piece && old != fallback_) old->set_visible(false);
  if (!piece) {
    if (!fallback_) {
      auto quad = std::make_unique<MeshInstance>("Fallback");
      quad->set_cast_shadow(ShadowCasting::Off);
      fallback_ = add_child(std::move(quad));
      piece_mesh_.reset();
    }
    piece = fallback_;
  } else if (fallback_) {
    fallback_->free_now();
    fallback_ = nullptr;
  }
  if (piece != piece_.get()) piece_mesh_.reset();
  piece_ = Ref<MeshInstance>(piece);
  piece_->set_material_override(chrome_material_);
  piece_->set_visible(page_showing_);
  set(chrome_material_.get(), "has_content", texture != nullptr);
  set(chrome_material_.get(), "content_texture", std::move(texture));
}

void Frame::layout(Vec2 size) {
  size_ = size;
  light_jump_ = std::min(LIGHT_JUMP, shorter(content_size(size)));
  lay_out_chrome();
  // The light stays on the new outline.
  light_point_ = band_point(light_point_, size_);
  light_target_ = band_point(light_target_, size_);
  send_light_point();
  lay_out_strip();
}

void Frame::lay_out_chrome() {
  const Vec2 content = content_size(size_);
  const float width = chrome_width(size_) + BAND_EXTENSION;
  const Vec2 quad = content + Vec2(2.0f * (width + PADDING));
  const float r = radius(content);
  set(material_.get(), "band_width", width);
  for (ShaderMaterial* m : {material_.get(), chrome_material_.get()}) {
    set(m, "half_quad", quad * 0.5f);
    set(m, "half_content", content * 0.5f);
    set(m, "radius", r);
  }
  set(chrome_material_.get(), "close_center", close_center(size_));
  set(chrome_material_.get(), "close_radius", close_radius(size_));
  if (!piece_) return;
  piece_->set_position(Vec3(0.0f, 0.0f, kQuadDepth));
  if (piece_.get() == fallback_ && !dimmed_) {
    // Content drawn behind the window (the headset's web layer) shows through
    // the hole; the hole stops short of the close disc.
    const Vec2 flat = content * 0.5f - Vec2(r + CUTOUT_MARGIN);
    const Vec2 cc = close_center(size_);
    const float right = std::min(flat.x, cc.x - close_radius(size_) - CUTOUT_MARGIN);
    if (flat.y > 0.0f && right > -flat.x) {
      set_piece_mesh(true, quad, Rect2(Vec2(-flat.x, -flat.y), Vec2(right + flat.x, 2.0f * flat.y)));
      return;
    }
  }
  set_piece_mesh(false, quad, Rect2());
}

void Frame::set_piece_mesh(bool ring, Vec2 quad_size, const Rect2& hole) {
  const bool same = piece_mesh_ && piece_->mesh() == piece_mesh_ && piece_ring_ == ring && piece_size_ == quad_size;
  if (same) return;
  piece_ring_ = ring;
  piece_size_ = quad_size;
  piece_mesh_ = ring ? border_ring(quad_size, hole) : std::make_shared<Mesh>();
  if (!ring) piece_mesh_->add_surface(PrimitiveType::Triangles, primitives::quad_arrays({.size = quad_size}));
  piece_->set_mesh(piece_mesh_);
}

void Frame::set_page_showing(bool showing) {
  page_showing_ = showing;
  if (MeshInstance* p = piece_.get()) p->set_visible(showing);
  if (showing) return;
  set_light_alpha(0.0f);
  grab_blend_ = corner_blend_ = controls_alpha_ = strip_focus_ = 0.0f;
  set(material_.get(), "grab_blend", 0.0f);
  set(material_.get(), "corner_blend", 0.0f);
  set(chrome_material_.get(), "controls_alpha", 0.0f);
  set(strip_material_.get(), "fade", 0.0f);
  set(pill_material_.get(), "fade", 0.0f);
  accent(std::nullopt, 0.0f, Vec2i(0, 0), false, false);
  refresh_strip_style();
  refresh_strip_visibility();
}

void Frame::accent(std::optional<Vec2> point, float weight, Vec2i zone_, bool aimed, bool grabbed, bool keep_controls,
                   const std::string& over_action) {
  bool changed = false;
  const float old_grab = grab_blend_, old_corner = corner_blend_;
  if (over_action != over_action_) {
    over_action_ = over_action;
    refresh_strip_style();
    changed = true;
  }
  const bool lit = point.has_value();
  const bool targeted = aimed || grabbed || keep_controls;
  const bool dark = light_alpha_ == 0.0f;
  float corner_target = corner_target_;
  if (lit) {
    const Vec2i active = zone_ == Vec2i(0, 0) ? zone(*point, size_) : zone_;
    const bool corner = active != CLOSE && active.x != 0 && active.y != 0;
    corner_target = corner ? 1.0f : 0.0f;
    if (corner && active != corner_sign_) {
      corner_sign_ = active;
      set(material_.get(), "corner_sign", Vec2(corner_sign_));
      if (dark || grabbed) corner_blend_ = 1.0f;
    }
  }
  if (corner_target != corner_target_) {
    corner_target_ = corner_target;
    if (dark || grabbed) corner_blend_ = corner_target_;
    changed = true;
  }
  if (lit && (!lit_ || *point != light_target_ || grabbed != grabbed_)) {
    light_target_ = *point;
    if (grabbed || dark || glm::length(*point - light_point_) >= light_jump_) {
      light_point_ = *point;
      corner_blend_ = corner_target_;
    }
    if (grabbed) {
      set_light_alpha(1.0f);
      grab_blend_ = 1.0f;
    }
    send_light_point();
    changed = true;
  }
  if (corner_blend_ != old_corner) set(material_.get(), "corner_blend", corner_blend_);
  if (grab_blend_ != old_grab) set(material_.get(), "grab_blend", grab_blend_);
  const float target_weight = lit ? weight : 0.0f;
  if (target_weight != light_weight_) {
    light_weight_ = target_weight;
    const float gap = std::abs(light_weight_ - light_alpha_);
    light_speed_ = gap / (light_weight_ > light_alpha_ ? 0.12f : 0.25f);
    changed = true;
  }
  const bool over_close = aimed && !grabbed && zone_ == CLOSE;
  if (over_close != over_close_) {
    over_close_ = over_close;
    set(chrome_material_.get(), "over_close", over_close_);
    send_controls();
    changed = true;
  }
  if (lit != lit_ || targeted != targeted_ || grabbed != grabbed_) {
    lit_ = lit;
    targeted_ = targeted;
    grabbed_ = grabbed;
    changed = true;
  }
  if (changed) start_step();
}

void Frame::step(double delta) {
  const float dt = float(delta);
  if (lit_ && light_point_ != light_target_) {
    const float k = 1.0f - std::exp(-dt / LIGHT_SMOOTH);
    light_point_ = band_point(light_point_ + (light_target_ - light_point_) * k, size_);
    if (glm::length(light_point_ - light_target_) < kSettle) light_point_ = light_target_;
    send_light_point();
  }
  const float controls_target = targeted_ ? 1.0f : 0.0f;
  const float grab_target = grabbed_ ? 1.0f : 0.0f;
  const float focus_target = (grabbed_ || address_editing_ || !over_action_.empty()) ? 1.0f : 0.0f;
  if (light_alpha_ != light_weight_) set_light_alpha(step_toward(light_alpha_, light_weight_, light_speed_, dt));
  const float grab = step_toward(grab_blend_, grab_target, grab_target > grab_blend_ ? 1.0f / 0.09f : 1.0f / 0.18f, dt);
  const float corner = step_toward(corner_blend_, corner_target_, 1.0f / 0.1f, dt);
  if (grab != grab_blend_) set(material_.get(), "grab_blend", grab_blend_ = grab);
  if (corner != corner_blend_) set(material_.get(), "corner_blend", corner_blend_ = corner);
  const float focus = step_toward(strip_focus_, focus_target, focus_target > strip_focus_ ? 1.0f / 0.1f : 1.0f / 0.2f, dt);
  const float controls = step_toward(controls_alpha_, controls_target, 1.0f / 0.12f, dt);
  const bool restyle = focus != strip_focus_ || controls != controls_alpha_;
  strip_focus_ = focus;
  if (controls != controls_alpha_) {
    controls_alpha_ = controls;
    refresh_strip_visibility();
    send_controls();
  }
  if (restyle) refresh_strip_style();
  if (settled()) set_process(false);
}

bool Frame::settled() const {
  const float focus_target = (grabbed_ || address_editing_ || !over_action_.empty()) ? 1.0f : 0.0f;
  return light_alpha_ == light_weight_ && grab_blend_ == (grabbed_ ? 1.0f : 0.0f) &&
         corner_blend_ == corner_target_ && strip_focus_ == focus_target &&
         controls_alpha_ == (targeted_ ? 1.0f : 0.0f) && (!lit_ || light_point_ == light_target_);
}

void Frame::start_step() {
  if (!settled()) set_process(true);
}

void Frame::set_light_alpha(float alpha) {
  const bool was_dark = light_alpha_ == 0.0f;
  light_alpha_ = alpha;
  set(material_.get(), "light_alpha", light_alpha_);
  // The glow pass costs nothing while the edge is dark.
  if (chrome_material_ && was_dark != (alpha == 0.0f))
    (void)chrome_material_->set_next_pass(alpha > 0.0f ? material_ : nullptr);
}

void Frame::send_light_point() { set(material_.get(), "light_point", band_point(light_point_, size_, true)); }

void Frame::send_controls() { set(chrome_material_.get(), "controls_alpha", over_close_ ? controls_alpha_ : 0.0f); }

void Frame::dim_underlay(bool dimmed) {
  if (dimmed == dimmed_) return;
  dimmed_ = dimmed;
  set(chrome_material_.get(), "dim_underlay", dimmed_);
  if (fallback_ && size_ != Vec2(0.0f)) lay_out_chrome();
}

}  // namespace orv::shell
