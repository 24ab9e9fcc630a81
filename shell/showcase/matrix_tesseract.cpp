/*
 * A rigid ball that grows into being, hovers over a palm, draws a fading wake behind it and
 * shrinks away when retired. _ready sets up the body and then its visuals; from there _process
 * drives the growth, the hovering and the wake each frame, until retire() hands the frame over to
 * the shrinking alone. Growth is one number, `manifest`, from which the scale, the light and the
 * shader's uniform follow. The scale is applied to the drawn orb and not to the body, so the
 * collision sphere keeps its radius throughout.
 */
#include "shell/showcase/matrix_tesseract.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/physics/physics_world.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/primitives.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/core/foley.h"
#include "shell/showcase/creative_studio/geometry.h"

namespace orv::shell {

namespace {

constexpr Vec3 kUp(0.0f, 1.0f, 0.0f);
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float step(float a, float b, float x) { return float(smoothstep(a, b, x)); }

Shape probe_shape() { return Shape::sphere(GravityCore::RADIUS); }

}  // namespace

GravityCore::GravityCore() : RigidBody("GravityCore") {}
GravityCore::~GravityCore() = default;

void GravityCore::set_cue_bank(Foley* bank) { cue_bank_ = bank; }

// ---- Static helpers -------------------------------------------------------

Vec3 GravityCore::palm_hover_target(const Vec3& palm, const Vec3& normal) {
  // A zero normal has no direction to normalize, so the ball then hovers straight above the palm.
  // The second, world-up part of the offset lifts the ball even when the palm is tilted.
  const Vec3 n = is_zero_approx(normal) ? kUp : normalized(normal);
  return palm + n * PALM_HOVER_OFFSET + kUp * PALM_HOVER_UP;
}

float GravityCore::manifest_scale_for(float progress) {
  const float t = clamp01(progress);
  // Growth eases out to the overshoot, then settles to 1. At progress 0.37, u is 0.5 and the scale
  // is 0.875 of the way from the minimum to the overshoot. Both branches give the overshoot at
  // 0.74, so there is no jump.
  if (t <= 0.74f) {
    const float u = 1.0f - t / 0.74f;
    return lerpf(MANIFEST_MIN_SCALE, MANIFEST_OVERSHOOT, 1.0f - u * u * u);
  }
  return lerpf(MANIFEST_OVERSHOOT, 1.0f, step(0.74f, 1.0f, t));
}

// Linear in speed between its limits: 0.35 plus half of IMPACT_SPEED_SPAN gives 0.5, and 0.35 plus
// the whole span or more gives 1.
float GravityCore::impact_strength(float speed) {
  // 0.35 lies below the reporting threshold, so the weakest report is 0.22.
  return std::clamp((speed - 0.35f) / IMPACT_SPEED_SPAN, MIN_IMPACT_STRENGTH, 1.0f);
}

std::shared_ptr<Mesh> GravityCore::faceted_sphere(float radius) {
  // The golden ratio: with it, these twelve points are the corners of a regular icosahedron.
  const float g = 1.618034f;
  std::vector<Vec3> v = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                         {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
  for (Vec3& p : v) p = normalized(p);
  struct Tri {
    Vec3 a, b, c;
  };
  const int faces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                            {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                            {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  std::vector<Tri> tris;
  for (const auto& f : faces) tris.push_back({v[f[0]], v[f[1]], v[f[2]]});
  for (int split = 0; split < 2; ++split) {
    std::vector<Tri> next;
    for (const Tri& t : tris) {
      // Edge midpoints are pushed out to the unit sphere, so each split makes the shape rounder.
      // Two splits turn 20 faces into 80 and then 320; the radius is applied only when the
      // vertices are written.
      const Vec3 ab = normalized(t.a + t.b), bc = normalized(t.b + t.c), ca = normalized(t.c + t.a);
      next.push_back({t.a, ab, ca});
      next.push_back({ab, t.b, bc});
      next.push_back({ca, bc, t.c});
      next.push_back({ab, bc, ca});
    }
    tris = std::move(next);
  }
  MeshBuilder b;
  b.begin(PrimitiveType::Triangles);
  for (const Tri& t : tris) {
    Vec3 n = normalized(glm::cross(t.b - t.a, t.c - t.a));
    Vec3 p0 = t.a, p1 = t.b, p2 = t.c;
    // The sum of the corners points outward from the centre. A normal against it means the
    // triangle is wound inward, so two corners are swapped and the normal is flipped to match.
    if (glm::dot(n, p0 + p1 + p2) < 0.0f) {
      std::swap(p1, p2);
      n = -n;
    }
    // Front faces wind clockwise seen from the front: a, c, b for the
    // counter-clockwise triangle a, b, c around its outward normal.
    b.set_normal(n);
    // The three corners share the face's normal and no vertex is shared between faces, which keeps
    // the facets flat-shaded.
    b.add_vertex(p0 * radius);
    b.add_vertex(p2 * radius);
    b.add_vertex(p1 * radius);
  }
  return b.commit();
}

const std::shared_ptr<Mesh>& GravityCore::shared_mesh() {
  // Built on the first call and then shared by every ball.
  static const std::shared_ptr<Mesh> mesh = faceted_sphere(RADIUS);
  return mesh;
}

// ---- Start ------------------------------------------------------------------

void GravityCore::_ready() {
  set_up_body();
  build_visuals();
  // Must follow build_visuals, since it skips nodes and materials that do not exist yet.
  apply_visuals();
  previous_center_ = global_position();
  previous_basis_ = global_basis();
  set_process(true);
  set_physics_process(true);
}

void GravityCore::set_up_body() {
  (void)set_mass(BASKETBALL_MASS);
  set_collision_layer(0);
  set_collision_mask(ROOM_LAYER);
  // A fast ball could otherwise pass through a thin surface between two physics steps.
  set_continuous_collision(true);
  set_max_contacts_reported(12);
  (void)set_linear_damping(0.035f);
  (void)set_angular_damping(0.12f);
  (void)set_bounce(BASKETBALL_BOUNCE);
  (void)set_friction(BASKETBALL_FRICTION);
  // A shape that is already there is kept, so the ball does not get a second one.
  if (shape_count() == 0) add_shape(probe_shape());
  set_step_callback([this](BodyState& state) { on_body_step(state); });
}

void GravityCore::build_visuals() {
  const SceneTree* t = tree();
  auto alloy = t ? Geometry::package_shader(*t, "showcase/matrix_tesseract.shader") : nullptr;
  // Without a tree or a shader the material stays null; the code that sends uniforms tests for
  // that.
  alloy_ = alloy ? Geometry::material(alloy) : nullptr;
  orb_ = Geometry::mesh(*this, shared_mesh(), alloy_);
  orb_->set_name("Orb");
  orb_->set_cast_shadow(ShadowCasting::Off);

  light_ = make_child<Light>(Light::Kind::Omni, "Glow");
  // The fallback is the same blue in decimals: hex 24 is 36/255, about 0.14, and hex 94 is
  // 148/255, about 0.58.
  light_->color = Color::from_hex("#2494ff").value_or(Color(0.14f, 0.58f, 1.0f));
  light_->range = 1.15f;
  light_->attenuation = 2.0f;
  light_->shadow_enabled = false;

  // 62 subdivisions along the strip: one row of vertices per wake point.
  primitives::PlaneShape strip;
  strip.size = Vec2(0.12f, 1.0f);
  strip.subdivide_depth = PATH_SIZE - 2;
  auto trail = t ? Geometry::package_shader(*t, "showcase/matrix_tesseract_trail.shader") : nullptr;
  wake_material_ = trail ? Geometry::material(trail, {{"lifetime", PATH_LIFETIME}}) : nullptr;
  wake_ = Geometry::mesh(*this, primitives::plane(strip), wake_material_);
  wake_->set_name("Wake");
  // Wake points are recorded in world space, so the strip must not move or spin with the ball.
  wake_->set_top_level(true);
  wake_->set_cast_shadow(ShadowCasting::Off);
  // The farthest a wake point can lie from the ball.
  wake_->set_extra_cull_margin(MAX_TRACKED_SPEED * PATH_LIFETIME);
  wake_->hide();
}

float GravityCore::light_energy() const {
  // The surge is zero at both ends of the growth and peaks midway. Before impact and scale,
  // manifest 0.5 gives 0.11 + 0.72 = 0.83, and manifest 1 settles at 0.22.
  const float surge = std::sin(float(kPi) * manifest);
  return (0.22f * manifest + 0.72f * surge + 0.55f * impact_pulse_) * std::clamp(visual_scale_, 0.0f, 1.1f);
}

void GravityCore::apply_visuals() {
  // The floor keeps the orb's transform invertible; a scale of zero would not be.
  if (orb_) orb_->set_scale(Vec3(std::max(visual_scale_, 0.001f)));
  if (light_) light_->energy = light_energy();
  // This runs every frame, so the uniform is sent only when its value has changed.
  if (alloy_ && sent_manifest_ != manifest) {
    Geometry::set_uniform(*alloy_, "manifest", manifest);
    sent_manifest_ = manifest;
  }
}

// ---- Manifest ---------------------------------------------------------------

void GravityCore::begin_manifest(double duration_s, bool track_palm, std::optional<Hand> palm_hand,
                                 bool external_driver) {
  // Physics and the room leave the ball alone while it appears. Reaching full progress in _process
  // clears only `manifesting`, not this freeze or mask, so the ball can go on hovering.
  set_freeze(true);
  set_collision_mask(0);
  manifesting = true;
  manifest_external = external_driver;
  // The floor avoids a division by zero in _process; a duration of 0 becomes one millisecond.
  manifest_duration_ = std::max(duration_s, 0.001);
  palm_hovering = track_palm;
  preferred_palm_hand = palm_hand;
  hover_time_ = 0.0;
  palm_lost_ = 0.0;
  set_manifest_progress(0.0f);
}

void GravityCore::set_manifest_progress(float progress) {
  manifest = clamp01(progress);
  // Elapsed time is derived back from the progress, so a value set from outside and the ball's own
  // timer agree: progress 0.25 of a 2 s growth is 0.5 s.
  manifest_elapsed_ = double(manifest) * manifest_duration_;
  visual_scale_ = manifest_scale_for(manifest);
  apply_visuals();
}

// ---- Frame update -----------------------------------------------------------

void GravityCore::_process(double delta) {
  // Nothing below may run while retiring, or apply_visuals would overwrite the shrinking scale and
  // the fading light.
  if (retiring_) {
    update_retire(delta);
    return;
  }
  // A full pulse of 1 dies away in about 0.23 s.
  impact_pulse_ = std::max(0.0f, impact_pulse_ - 4.4f * float(delta));
  if (alloy_) Geometry::set_uniform(*alloy_, "impact_pulse", impact_pulse_);
  if (manifesting && !manifest_external) {
    manifest_elapsed_ += delta;
    const float p = clamp01(float(manifest_elapsed_ / manifest_duration_));
    set_manifest_progress(p);
    if (p >= 1.0f) manifesting = false;
  } else {
    // Still needed once grown, because the light follows the impact pulse.
    apply_visuals();
  }
  if (palm_hovering && !hand_) hover(delta);
  update_wake(delta);
}

const BallHandSample* GravityCore::hand_sample(Hand hand) const { return hands_ ? hands_->sample(hand) : nullptr; }

void GravityCore::hover(double dt) {
  hover_time_ += dt;
  const std::int64_t now = tree() ? tree()->now_ms() : 0;
  auto palm_of = [&](Hand h, bool preferred) -> const BallHandSample* {
    const BallHandSample* s = hand_sample(h);
    if (!s || !s->optical || !s->valid || !is_finite(s->palm_position)) return nullptr;
    if (now - s->joint_ms > PALM_MAX_AGE_MS) return nullptr;
    // The hand already chosen is judged more leniently: a palm facing within about 70 degrees of
    // straight up will do, even when it no longer counts as open. A first choice needs an open
    // palm.
    if (s->open_palm || (preferred && normalized(s->palm_normal).y > 0.35f)) return s;
    return nullptr;
  };
  const BallHandSample* palm = nullptr;
  // Until a hand is chosen, the menu hand is tried before the action hand. The first that
  // qualifies is remembered, and hovering then follows that hand alone.
  if (!preferred_palm_hand) {
    if (hands_) {
      for (Hand h : {hands_->menu_hand(), hands_->action_hand()}) {
        if ((palm = palm_of(h, false))) {
          preferred_palm_hand = h;
          break;
        }
      }
    }
  } else {
    palm = palm_of(*preferred_palm_hand, true);
  }
  if (palm) {
    const Vec3 target =
        palm_hover_target(palm->palm_position, palm->palm_normal) + kUp * 0.006f * std::sin(2.6f * float(hover_time_));
    const Vec3 here = global_position();
    const Vec3 toward = here + (target - here) * float(damp_alpha(14.0, dt));
    set_global_position(safe_center(toward));
    palm_lost_ = 0.0;
  } else if (preferred_palm_hand) {
    // Tracking gaps shorter than the grace time are bridged with the ball turning in place; a
    // found palm resets the count. If no hand was ever chosen, no time runs and the ball simply
    // waits.
    palm_lost_ += dt;
    if (palm_lost_ >= PALM_LOSS_GRACE_S) {
      palm_hovering = false;
      drop(Vec3(0.0f));
      return;
    }
  }
  Transform3D t = global_transform();
  // Multiplying from the left turns the ball about the world's axes, whatever its present
  // orientation; its position is untouched.
  t.basis = Basis::from_axis_angle(kUp, 0.85f * float(dt)) * Basis::from_axis_angle(Vec3(1, 0, 0), 0.22f * float(dt)) *
            t.basis;
  set_global_transform(t);
}

void GravityCore::update_wake(double dt) {
  wake_clock_ += dt;
  const Vec3 c = global_position();
  // Infinity marks the first point: it passes the 5 mm test below, while the isfinite test keeps
  // it from counting as a jump.
  const float moved = wake_last_center_ ? length(c - *wake_last_center_) : std::numeric_limits<float>::infinity();
  auto empty_ring = [&] {
    wake_count_ = 0;
    // With the head at -1, the next point written lands in slot 0.
    wake_head_ = -1;
    if (wake_) wake_->hide();
  };
  if (!is_visible_in_tree()) {
    empty_ring();
    return;
  }
  // When even the newest point has outlived its lifetime, the whole wake has faded. The count is
  // tested first because an empty ring has head -1, which is no valid index.
  const bool stale = wake_count_ > 0 && wake_clock_ - wake_ring_[wake_head_].time >= PATH_LIFETIME;
  // A long frame or a leap of more than 24 cm starts a new wake, which would otherwise be drawn as
  // a streak across the gap.
  if (dt > 0.1 || (std::isfinite(moved) && moved > 0.24f) || stale) empty_ring();
  // A resting ball adds no points. Slow motion still adds up, because the last centre changes only
  // on a write: at 2 mm a frame, every third frame records a point.
  if (wake_count_ == 0 || moved >= 0.005f) {
    wake_head_ = (wake_head_ + 1) % PATH_SIZE;
    wake_ring_[wake_head_] = {c, float(wake_clock_)};
    wake_count_ = std::min(wake_count_ + 1, PATH_SIZE);
    wake_last_center_ = c;
    // A strip needs two points before there is anything to draw.
    if (wake_ && wake_count_ > 1) wake_->show();
    if (wake_material_) {
      std::vector<Vec4> path;
      path.reserve(PATH_SIZE);
      // The ring goes out in storage order, unused slots included, so head and count must go with
      // it to tell where the path ends and how long it is.
      for (const WakePoint& p : wake_ring_) path.emplace_back(p.position, p.time);
      Geometry::set_uniform(*wake_material_, "path", path);
      Geometry::set_uniform(*wake_material_, "head", std::int32_t(wake_head_));
      Geometry::set_uniform(*wake_material_, "count", std::int32_t(wake_count_));
    }
  }
  // Sent also on frames without a new point, so that time keeps moving for the points already
  // drawn.
  if (wake_material_ && wake_ && wake_->is_visible()) Geometry::set_uniform(*wake_material_, "clock", float(wake_clock_));
}

// ---- Retiring ---------------------------------------------------------------

void GravityCore::retire() {
  // A second call would restart the shrinking from its beginning.
  if (retiring_) return;
  retiring_ = true;
  set_freeze(true);
  set_collision_mask(0);
  set_physics_process(false);
  if (wake_) wake_->hide();
  retire_elapsed_ = 0.0;
  // The present scale and light are kept as starting values, so a ball retired while still growing
  // shrinks from the size it has.
  retire_from_scale_ = visual_scale_;
  retire_from_energy_ = light_ ? light_->energy : 0.0f;
}

void GravityCore::update_retire(double dt) {
  retire_elapsed_ += dt;
  // The orb takes 0.32 s and the light 0.27 s, so the light is out first and the node is freed
  // once both are done. At 0.16 s the orb has already covered about 71% of its shrinking.
  const float s = clamp01(float(retire_elapsed_ / 0.32));
  const float l = clamp01(float(retire_elapsed_ / 0.27));
  // A sine-shaped ease: quick at first, gentle at the end.
  if (orb_) orb_->set_scale(Vec3(lerpf(retire_from_scale_, 0.01f, std::sin(s * float(kPi) * 0.5f))));
  if (light_) light_->energy = lerpf(retire_from_energy_, 0.0f, l);
  if (s >= 1.0f && l >= 1.0f) queue_free();
}

}  // namespace orv::shell
