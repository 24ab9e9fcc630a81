/*
 * Builds each tile from a glass body, halo, icon and caption on a face node, then drives their
 * transforms and material values frame by frame. build() records the face's resting transform, and
 * later poses start from it. animate() first steps hover, ripple and fade for each tile, then the
 * creative fill, and last the reveal of "fun", which overwrites values the earlier steps set on
 * that tile. set_active(), surge() and start_reveal() change state between frames. Parts a tile
 * lacks, such as the close button's caption, stay null, and the helpers skip them.
 */
#include "shell/ui/bloom_tiles.h"

#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"

namespace orv::shell {

namespace {

constexpr float kSpringPop = 0.044f;  // scale added at full hover
constexpr float kShadowAlpha = 0.78f;
constexpr float kPipInset = 0.0102f;
const Color kPipAccent = *Color::from_hex("6ca0ff");

float ease(double from, double to, double x) { return float(smoothstep(from, to, x)); }

// Does nothing without a material or shader, so callers may pass the pip material of a tile that
// has no pip.
void set(const std::shared_ptr<ShaderMaterial>& m, std::string_view name, ShaderValue value) {
  // The kit's glass shaders declare every value the tiles drive.
  if (m && m->shader()) m->set_parameter(name, std::move(value));
}

std::shared_ptr<ShaderMaterial> shader_material(const MeshInstance* node) {
  return node ? std::dynamic_pointer_cast<ShaderMaterial>(node->material_override()) : nullptr;
}

// Changes the opacity and keeps the label's colour; a null label is skipped.
void set_alpha(TextLabel* label, float alpha) {
  if (!label) return;
  Color c = label->modulate();
  c.a = alpha;
  label->set_modulate(c);
}

void set_tint(MeshInstance* icon, Color color, float alpha) {
  if (auto m = Spatial::icon_material(icon)) m->albedo_color = color.with_alpha(alpha);
}

bool has_pip(std::string_view key) { return key == "companion" || key == "fun"; }

// The gallery preview's entries keep the main keys but show their own icons.
std::string_view preview_icon(std::string_view key) {
  if (key == "create") return "light";
  if (key == "companion") return "display";
  if (key == "fun") return "ring";
  if (key == "settings") return "sphere";
  return key;
}

}  // namespace

std::shared_ptr<ShaderMaterial> BloomTiles::Tile::body_material() const { return shader_material(body); }
std::shared_ptr<ShaderMaterial> BloomTiles::Tile::halo_material() const { return shader_material(halo); }
std::shared_ptr<ShaderMaterial> BloomTiles::Tile::pip_material() const { return shader_material(pip); }

BloomTiles::Tile* BloomTiles::tile(std::string_view key) {
  for (Tile& t : tiles_)
    if (t.key == key) return &t;
  return nullptr;
}

// The advert keys are matched before the flavour is looked at; keys without a special case name
// their own icon.
std::string BloomTiles::icon_key(std::string_view key) const {
  if (key == "sites" || key == "ad_sites") return "box";
  if (key == "ad_backyard") return "display";
  if (key == "ad_lesson") return "sphere";
  if (flavour_ == BloomFlavour::GalleryPreview) return std::string(preview_icon(key));
  return std::string(key);
}

// Returns null, adding no tile, unless the face is in a tree. Keys should be unique, because
// tile() finds the first match.
BloomTiles::Tile* BloomTiles::build(Node3D* face, const TileLayout& layout) {
  if (!face || !face->tree()) return nullptr;
  const bool close = layout.key == "close";
  const bool advert = flavour_ == BloomFlavour::Advert;
  Tile& t = tiles_.emplace_back();
  t.key = layout.key;
  t.index = layout.index;
  t.size = layout.size;
  t.radius = layout.radius;
  t.face = face;
  // The face must already be in place: pose_face() builds later poses on this transform.
  t.rest = face->transform();

  t.halo = Spatial::aurora_halo(face, layout.size, layout.radius, close ? 0.016f : 0.022f, Spatial::ORVANE_COBALT,
                                close ? 0.24f : 0.27f);
  // Just behind the glass: with the default depth of 0.0102 the halo sits at -0.0122. The index
  // shifts its phase so that neighbouring tiles do not pulse in step.
  t.halo->set_position(Vec3(0.0f, 0.0f, -layout.depth - 0.002f));
  set(t.halo_material(), "phase", float(layout.index) * 1.15f);

  GlassLens body;
  body.size = layout.size;
  body.radius = layout.radius;
  body.depth = layout.depth;
  body.dome = layout.dome;
  body.base = close ? DISMISS_SMOKE : CRYSTAL_SMOKE;
  // Replaces the base for every advert tile, the close button included.
  if (advert) body.base = layout.key == "sites" ? ADVERT_COBALT : CRYSTAL_SMOKE.with_alpha(0.83f);
  body.accent = Spatial::ORVANE_COBALT;
  body.priority = Spatial::CONTROL_PRIORITY;
  body.segments = 14;
  body.rim = close ? 1.08f : 1.18f;
  body.refract = 1.0f;
  body.frost_lod = close ? 1.25f : 1.4f;
  body.ior_bend = 0.048f;
  body.ink_pillow = close ? 0.0f : 0.18f;
  t.body = Spatial::lens(face, body);
  t.body->set_position(Vec3(0.0f, 0.0f, -layout.depth * 0.5f));
  set(t.body_material(), "shimmer_phase", float(layout.index) * 0.21f);

  auto shadow = [](MeshInstance* icon) {
    // One step below the foreground, so the shadow is drawn before the icon it belongs to.
    if (auto m = Spatial::icon_material(icon)) m->set_render_priority(Spatial::FOREGROUND_PRIORITY - 1);
  };
  if (close) {
    t.icon = Spatial::icon(face, "close", 0.0155f, Spatial::INK);
    t.icon->set_position(Vec3(0.0f, 0.0f, 0.0017f));
    t.icon_shadow = Spatial::icon(face, "close", 0.0155f, TEXT_SHADOW);
    t.icon_shadow->set_position(Vec3(0.0f, -0.0005f, 0.0011f));
    shadow(t.icon_shadow);
    // The close button ends here, with no caption and no pip.
    return &t;
  }
  t.caption = Spatial::label(face, false, Spatial::INK);
  t.caption->set_horizontal_alignment(TextLabel::HAlign::Left);
  t.caption->set_position(Vec3(0.0f, 0.0f, 0.0018f));
  t.caption_shadow = Spatial::label(face, false, TEXT_SHADOW);
  t.caption_shadow->set_horizontal_alignment(TextLabel::HAlign::Left);
  t.caption_shadow->set_render_priority(Spatial::FOREGROUND_PRIORITY - 1);
  t.caption_shadow->set_position(Vec3(0.0f, -0.0007f, 0.0012f));
  const std::string icon = icon_key(layout.key);
  t.icon = Spatial::icon(face, icon, ICON_WIDTH, Spatial::INK);
  t.icon->set_position(Vec3(0.0f, 0.0f, 0.0019f));
  t.icon_shadow = Spatial::icon(face, icon, ICON_WIDTH, TEXT_SHADOW);
  t.icon_shadow->set_position(Vec3(0.0f, -0.0007f, 0.0013f));
  shadow(t.icon_shadow);
  if (has_pip(layout.key)) {
    GlassLens pip;
    pip.size = Vec2(0.0045f);
    // Half the size, which makes the pip round.
    pip.radius = 0.00225f;
    pip.depth = 0.0024f;
    pip.dome = 0.0015f;
    pip.base = Spatial::ORVANE_COBALT.with_alpha(0.98f);
    pip.accent = kPipAccent;
    pip.priority = Spatial::KNOB_PRIORITY;
    pip.segments = 10;
    pip.rim = 1.1f;
    pip.refract = 0.0f;
    t.pip = Spatial::lens(face, pip);
    // Measured in from the right edge: a tile 0.118 wide puts the pip at 0.059 - 0.0102 = 0.0488.
    t.pip->set_position(Vec3(layout.size.x * 0.5f - kPipInset, 0.0f, 0.0012f));
    t.pip->set_visible(false);
  }
  // Comes after the icons and pip exist, because the layout moves the icons and leaves space for a
  // pip.
  set_tile_label(layout.key, layout.caption);
  return &t;
}

void BloomTiles::set_tile_label(std::string_view key, const std::string& text) {
  Tile* t = tile(key);
  if (!t || !t->caption) return;
  const float pad = t->pip ? 0.022f : 0.016f;
  // A tile 0.118 wide leaves 0.0624 for text when it has a pip and 0.0684 when it has none.
  const float room = t->size.x - ICON_WIDTH - LABEL_GAP - pad - 0.01f;
  const float glyph = flavour_ == BloomFlavour::Advert ? 0.00027f : 0.000246f;
  Spatial::fit_label(t->caption, text, glyph, room);
  // The shadow starts from the size the caption ended up with, so the two texts line up after
  // shrinking.
  Spatial::fit_label(t->caption_shadow, text, t->caption->pixel_size(), room);
  place_label(*t);
}

void BloomTiles::place_label(Tile& t) {
  const float content = ICON_WIDTH + LABEL_GAP + Spatial::label_width(t.caption);
  // With text 0.04 wide and no pip, content is 0.0636 and start -0.0318, which puts the icon's
  // centre at -0.0234 and the text's left edge at -0.0082. A pip moves everything 0.0024 to the
  // left.
  const float start = -content * 0.5f - (t.pip ? 0.0024f : 0.0f);
  const float icon_x = start + ICON_WIDTH * 0.5f;
  const float text_x = start + ICON_WIDTH + LABEL_GAP;
  auto at_x = [](Node3D* n, float x) {
    Vec3 p = n->position();
    p.x = x;
    n->set_position(p);
  };
  at_x(t.icon, icon_x);
  at_x(t.icon_shadow, icon_x);
  at_x(t.caption, text_x);
  at_x(t.caption_shadow, text_x);
}

void BloomTiles::ripple_idle() {
  for (Tile& t : tiles_) {
    // The idle value is also written to the material here, since step_ripple() skips idle tiles
    // and would leave an interrupted ripple on the glass.
    t.ripple = RIPPLE_IDLE;
    set(t.body_material(), "ripple_phase", RIPPLE_IDLE);
  }
}

void BloomTiles::start_ripple(std::string_view key) {
  if (Tile* t = tile(key)) t->ripple = 0.0f;
}

// An unknown key is ignored. While "fun" is being revealed, step_reveal() overrides these values
// on each frame.
void BloomTiles::set_active(std::string_view key, float level) {
  Tile* t = tile(key);
  if (!t) return;
  set(t->body_material(), "active", level);
  set(t->halo_material(), "active", level);
  if (t->pip) {
    t->pip->set_visible(level > 0.05f);
    set(t->pip_material(), "active", level);
  }
}

void BloomTiles::animate(const TileFrame& f) {
  const float fade = ease(0.0, 1.0, f.fade_level);
  // Runs on a change of tile, not on every hovered frame. Moving off stores an empty name, so
  // returning to the same tile ripples and sounds again.
  if (f.open && f.shown != last_hovered_) {
    last_hovered_ = f.shown;
    if (!f.shown.empty()) {
      start_ripple(f.shown);
      hover_began.emit(f.shown);
    }
  }
  for (Tile& t : tiles_) {
    step_spring(t, f);
    step_hover_point(t, f);
    step_ripple(t, f.dt);
    // Must come before step_reveal(), which puts its own fade on "fun"; in the other order the
    // full fade would show through during the reveal.
    if (f.fade_changed) apply_fade(t, fade);
  }
  step_creative(f);
  step_reveal(f, fade);
}

void BloomTiles::pose_face(Tile& t, float scale, float forward) {
  // Starting from the resting transform each time keeps scale and offset from adding up over
  // frames. The forward axis is normalised, so a scaled face does not stretch the offset.
  Transform3D pose = t.rest;
  pose.basis = t.rest.basis * Basis::from_scale(Vec3(scale));
  pose.origin = t.rest.origin + normalized(t.rest.basis[2]) * forward;
  t.face->set_transform(pose);
}

void BloomTiles::step_spring(Tile& t, const TileFrame& f) {
  const float target = !f.shown.empty() && t.key == f.shown ? 1.0f : 0.0f;
  // A spring at its target with no speed left needs no work, so settled tiles write nothing.
  if (t.spring == SpringState{target, 0.0f}) return;
  t.spring = Spatial::spring(t.spring, target, float(f.dt));
  const float v = t.spring.position;
  // Fully hovered, the face is 1.044 times its resting size and 0.015 forward.
  pose_face(t, 1.0f + kSpringPop * v, v * HOVER_POP);
  set(t.body_material(), "hover", v);
  set(t.halo_material(), "hover", v);
}

void BloomTiles::step_hover_point(Tile& t, const TileFrame& f) {
  Vec2 target(0.0f);
  if (!f.shown.empty() && t.key == f.shown && f.hover_point && t.body) {
    const Vec3 local = t.body->to_local(*f.hover_point);
    // Keeps the point inside the rim: a tile 0.118 by 0.044 allows about 0.0543 sideways and
    // 0.0202 up or down.
    const Vec2 limit = t.size * 0.46f;
    target = glm::clamp(Vec2(local.x, local.y), -limit, limit);
  }
  // The share of the remaining distance covered this frame: 0.256 at 0.016 s, and all of it from
  // 0.0625 s on. A zero dt, as on the opening frame, jumps straight to the target.
  const float k = f.dt <= 0.0 ? 1.0f : std::min(float(16.0 * f.dt), 1.0f);
  const Vec2 next = t.hover_point + (target - t.hover_point) * k;
  const bool moved = next != t.hover_point;
  t.hover_point = next;
  if (moved || f.fade_changed) set(t.body_material(), "hover_pos_local", t.hover_point);
}

void BloomTiles::step_ripple(Tile& t, double dt) {
  // A negative value means idle. A started ripple runs from 0 to 1.05, about 0.46 s, and its
  // return to the idle value is still written below before later frames skip it.
  if (t.ripple < 0.0f) return;
  t.ripple += float(dt / RIPPLE_SECONDS);
  if (t.ripple >= 1.05f) t.ripple = RIPPLE_IDLE;
  set(t.body_material(), "ripple_phase", t.ripple);
}

void BloomTiles::apply_fade(Tile& t, float fade) {
  set(t.body_material(), "fade", fade);
  set(t.halo_material(), "fade", fade);
  set(t.pip_material(), "fade", fade);
  set_alpha(t.caption, fade);
  // Shadows fade along with their text and icon but peak at 0.78.
  set_alpha(t.caption_shadow, kShadowAlpha * fade);
  set_tint(t.icon, t.icon_color, fade);
  set_tint(t.icon_shadow, TEXT_SHADOW, kShadowAlpha * fade);
}

void BloomTiles::step_creative(const TileFrame& f) {
  // Closed, or on a frame with zero dt, the fill jumps to its target, so a mode switched while
  // closed shows no filling on opening. The surge is left as it stands.
  const double dt = f.open ? f.dt : 0.0;
  const float target = f.creative_mode ? 1.0f : 0.0f;
  if (dt > 0.0) {
    const double rate = target > creative_fill_ ? 1.0 / CREATIVE_FILL_SECONDS : 1.0 / CREATIVE_DRAIN_SECONDS;
    // The stored fill moves linearly and is eased only when written: a 0.023 s frame adds 0.05
    // while filling.
    const float step = float(rate * dt);
    creative_fill_ = target > creative_fill_ ? std::min(target, creative_fill_ + step)
                                             : std::max(target, creative_fill_ - step);
    // A full surge dies away in 0.58 s.
    creative_surge_ = std::max(0.0f, creative_surge_ - float(dt / 0.58));
  } else {
    creative_fill_ = target;
  }
  if (Tile* fun = tile("fun")) {
    set(fun->body_material(), "creative_fill", ease(0.0, 1.0, creative_fill_));
    set(fun->body_material(), "creative_surge", creative_surge_);
  }
}

void BloomTiles::step_reveal(const TileFrame& f, float fade) {
  Tile* t = tile("fun");
  if (!t) return;
  auto body = t->body_material();
  // With no reveal running, the wave is parked at -0.3 and the tile is fully present.
  if (!revealing()) {
    set(body, "unlock_wave", -0.3f);
    set(body, "unlock_presence", 1.0f);
    return;
  }
  // The clock stops exactly at its limit, so revealing() turns false on this last frame and the
  // final values below are written once. While closed it stands still.
  reveal_clock_ = std::min(CREATIVE_BLOOM_SECONDS, reveal_clock_ + (f.open ? f.dt : 0.0));
  const bool done = !revealing();
  const double u = reveal_clock_ / CREATIVE_BLOOM_SECONDS;
  const float creative = f.creative_mode ? 1.0f : 0.0f;
  const float presence = done ? 1.0f : ease(0.0, 0.72, u);
  const float text = done ? 1.0f : ease(0.16, 0.56, u);
  // Rises and falls over the reveal, reaching 1 at the halfway point.
  const float pulse = done ? 0.0f : float(std::sin(M_PI * u));
  const float wave = done ? -0.3f : float(lerp(-0.08, 1.26, smoothstep(0.04, 0.92, u)));
  // With creative mode off, the tile glows up to 0.48 halfway through and returns to 0; with it
  // on, the level stays at 1.
  const float active = done ? creative : std::max(creative, 0.48f * pulse);
  const float spring = t->spring.position;
  // Grows the face from 0.92 to full size by u = 0.48. The hover spring is added in because this
  // replaces the pose step_spring() set; at the end the two poses agree.
  pose_face(*t, float(lerp(0.92, 1.0, smoothstep(0.0, 0.48, u))) + kSpringPop * spring,
            HOVER_POP * spring + 0.006f * pulse);
  set(body, "fade", fade * ease(0.0, 0.14, u));
  set(body, "active", active);
  set(body, "unlock_wave", wave);
  set(body, "unlock_presence", presence);
  set(t->halo_material(), "fade", fade * presence);
  set(t->halo_material(), "active", active);
  if (t->pip) {
    // Held back until the reveal is over, even if set_active() has already shown it.
    t->pip->set_visible(f.creative_mode && done);
    set(t->pip_material(), "fade", fade * text);
    set(t->pip_material(), "active", creative);
  }
  // The caption and icon appear later than the glass, between u = 0.16 and 0.56.
  set_alpha(t->caption, fade * text);
  set_alpha(t->caption_shadow, kShadowAlpha * fade * text);
  set_tint(t->icon, Spatial::INK, fade * text);
  set_tint(t->icon_shadow, TEXT_SHADOW, kShadowAlpha * fade * text);
}

}  // namespace orv::shell
