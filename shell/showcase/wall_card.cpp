/*
 * Builds the nodes of a wall card (hit area, collision box, shader-drawn quad and captions) and
 * turns opacity, hover, elevation and picture changes into shader parameters and caption alphas.
 * The constructor leaves the card transparent and off every collision layer, so its owner has to
 * call set_opacity and set_active before it can be seen and hit. Hover flows from update_hover or
 * set_hover into apply_hover, which moves the hit area and ends in refresh_captions. That last
 * method derives caption visibility from opacity, hover, elevation and whether a picture is set,
 * so setters that change those inputs finish by calling it.
 */
#include "shell/showcase/wall_card.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/shape.h"
#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/shader_library.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/showcase/wall_layout.h"
#include "shell/widgets/status_pill.h"

namespace orv::shell {

namespace {

constexpr std::uint32_t SESSION_UI_LAYER = 1u << 19;
constexpr float COLLIDER_DEPTH = 0.006f;
const Color CAPTION_INK(0.96f, 0.97f, 1.0f, 1.0f);

// Tolerates a null material, so callers need no check of their own.
void set_param(ShaderMaterial* m, const char* name, ShaderValue v) {
  if (m) m->set_parameter(name, std::move(v));
}

}  // namespace

WallCard::WallCard(Node3D& parent, const Look& look, const std::string& shader_path, bool ad)
    : key_(look.key), title_(look.caption), style_(look.style), phone_(look.phone), ad_(ad), size_(look.size) {
  Node3D* root = parent.make_child<Node3D>("Card");
  root_ = root;
  area_ = root->make_child<Area>("HitArea");
  area_->set_collision_layer(0);
  area_->set_collision_mask(0);
  area_->set_meta("thing_id", target_id());
  collider_ = area_->make_child<CollisionShape>(Shape::box(Vec3(size_.x, size_.y, COLLIDER_DEPTH)));

  // The move grip draws small inside the hit box it keeps.
  const bool grip = style_ == CardStyle::MoveGrip;
  // Only the drawn quad shrinks; the collision box above keeps size_, so a 0.166 by 0.05 grip
  // shows as 0.098 by 0.024 yet is hit over its whole area.
  const Vec2 drawn = grip ? Vec2(0.098f, 0.024f) : size_;
  const float radius = grip ? 0.012f : look.radius;
  const float pad = is_tile() ? (phone_ ? wall::PHONE_HALO_PAD : wall::HALO_PAD) : wall::PILL_HALO_PAD;
  // The quad is larger than the card by the halo pad on each side, which is why the shader gets
  // both sizes.
  const Vec2 quad = drawn + Vec2(2.0f * pad);
  std::shared_ptr<Shader> shader;
  if (SceneTree* tree = parent.tree()) shader = ShaderLibrary::of(*tree).load(shader_path);
  material_ = std::make_shared<ShaderMaterial>(shader);
  set_param(material_.get(), "card_size", drawn);
  set_param(material_.get(), "quad_size", quad);
  set_param(material_.get(), "corner_radius", radius);
  set_param(material_.get(), "style_mode", static_cast<std::int32_t>(style_));
  set_param(material_.get(), "native_phone", phone_);
  quad_ = area_->make_child<MeshInstance>("Quad");
  quad_->set_mesh(primitives::quad(primitives::QuadShape{quad, Vec3(0.0f)}));
  quad_->set_material_override(material_);
  quad_->set_cast_shadow(ShadowCasting::Off);

  // A move bar keeps room at its left for the grip: at 0.31 by 0.094 that is about 0.069, leaving
  // roughly 0.198 for the text, whose centre shifts right by half the grip space.
  const float grip_space = style_ == CardStyle::MoveBar ? 0.73f * size_.y : 0.0f;
  caption_height_ = is_tile() ? 0.034f : std::min(0.038f, 0.39f * size_.y);
  const float width = is_tile() ? size_.x - 0.032f : size_.x - grip_space - 0.46f * size_.y;
  std::shared_ptr<Font> font;
  if (SceneTree* tree = parent.tree()) font = StatusPill::msdf_bold_font(*tree);
  auto caption = [&](const std::string& text, Vec3 at) {
    TextLabel* l = area_->make_child<TextLabel>();
    if (font) l->set_font(font);
    l->set_font_size(48);
    l->set_texture_filter(TextureFilter::Linear);
    l->set_outline_size(0);
    l->set_text(text);
    const std::shared_ptr<Font> used = l->used_font();
    const float w = std::max(1.0f, used ? used->string_width(text, 48.0f) : 1.0f);
    // Text keeps the caption height until it is too wide, then shrinks to fit. A 0.3 wide tile has
    // 0.268 for text at 0.034 / 48 per pixel, so captions beyond about 378 px are scaled down. The
    // floors on both widths avoid a division by zero and a zero size.
    l->set_pixel_size(std::min(caption_height_ / 48.0f, std::max(width, 0.001f) / w));
    l->set_modulate(CAPTION_INK.with_alpha(0.0f));
    l->set_render_priority(2);
    l->set_position(at);
    return l;
  };
  if (!look.caption.empty()) label_ = caption(look.caption, Vec3(grip_space * 0.5f, 0.0f, 0.002f));
  if (is_tile()) {
    rim_ = caption(look.caption, Vec3(0.0f, -0.174f, 0.002f));
    rim_->set_visible(false);
  }
  refresh_captions();
}

std::string WallCard::target_id() const { return std::string(wall::TARGET_PREFIX) + key_; }

void WallCard::set_active(bool on) {
  active_ = on;
  area_->set_collision_layer(on ? SESSION_UI_LAYER : 0);
}

void WallCard::set_opacity(float v) {
  opacity_ = v;
  // Hiding does not touch the collision layer; set_active controls that separately.
  area_->set_visible(v > 0.001f);
  set_param(material_.get(), "opacity", v);
  refresh_captions();
}

void WallCard::set_elevated(float v) {
  inspection_ = v;
  // Any elevation above 0 draws the quad at 3 and its captions at 5, over the 0 and 2 of resting
  // cards; captions must stay above their own quad.
  const int card = v > 0.0f ? 3 : 0;
  if (material_) material_->set_render_priority(card);
  if (label_) label_->set_render_priority(card + 2);
  if (rim_) rim_->set_render_priority(card + 2);
  if (label_ && is_tile() && opens_sites && !textured_ && !ad_)
    label_->set_text(v > 0.5f ? "Open 3D Sites" : title_);
  set_param(material_.get(), "elevated", v);
}

void WallCard::set_texture(std::shared_ptr<Texture> picture, Vec2 pixels) {
  textured_ = true;
  set_param(material_.get(), "tile_image", std::move(picture));
  // A picture of zero height counts as square instead of dividing by zero.
  set_param(material_.get(), "image_aspect", pixels.y > 0.0f ? pixels.x / pixels.y : 1.0f);
  set_param(material_.get(), "has_image", true);
  refresh_captions();
}

void WallCard::refresh_captions() {
  if (!is_tile()) {
    if (label_) label_->set_modulate(CAPTION_INK.with_alpha(opacity_));
    return;
  }
  // The caption alpha is 0 at opacity 0.26, which is RECEDE_ALPHA, so a receded tile stays faintly
  // visible without its text.
  const float alpha = smoothstep_as_float(0.26, 1.0, opacity_);
  if (label_) {
    label_->set_modulate(CAPTION_INK.with_alpha(alpha));
    label_->set_visible(!textured_ && alpha > 0.001f);
  }
  if (rim_) {
    const float rim = textured_ && !phone_ ? opacity_ * smoothstep_as_float(0.0, 1.0, hover_) * (1.0f - inspection_) : 0.0f;
    rim_->set_modulate(CAPTION_INK.with_alpha(rim));
    rim_->set_visible(rim > 0.001f);
  }
}

// Time beyond the threshold goes into the easing, so the result depends little on frame length.
// With two 0.05 s steps on target, the first only waits; the second reaches 0.1, passes 0.065 by
// 0.035 and moves hover by 0.28. While a change is pending the amount stands still.
bool WallCard::update_hover(bool targeted, double delta) {
  double step = delta;
  if (targeted == focused_) {
    hover_wait_ = 0.0;
  } else {
    hover_wait_ += delta;
    const double threshold = targeted ? wall::HOVER_ON : wall::HOVER_OFF;
    if (hover_wait_ < threshold) return false;
    focused_ = targeted;
    step = hover_wait_ - threshold;
    hover_wait_ = 0.0;
  }
  const float before = hover_;
  const float goal = focused_ ? 1.0f : 0.0f;
  const float move = static_cast<float>(step / wall::HOVER_RANGE_TIME);
  hover_ = goal > hover_ ? std::min(goal, hover_ + move) : std::max(goal, hover_ - move);
  if (hover_ == before) return false;
  apply_hover();
  return hover_ == 1.0f;
}

// Keeps hover_ as it is, so the glow can fade on its own; only the lift drops to 0 at once. A
// caller that needs the old lift must read it first.
void WallCard::clear_hover_state() {
  focused_ = false;
  hover_wait_ = 0.0;
  lift_folded_ = true;
  apply_hover();
}

void WallCard::set_hover(float v) {
  hover_ = v;
  apply_hover();
}

float WallCard::lift() const { return is_tile() && !lift_folded_ ? wall::HOVER_LIFT * smoothstep_as_float(0.0, 1.0, hover_) : 0.0f; }

void WallCard::apply_hover() {
  const float l = lift();
  area_->set_position(Vec3(0.0f, 0.0f, l));
  // The box moves back by as much as the area moves forward, so the hit surface stays in the
  // card's plane while the drawing lifts. Otherwise hovering would shift the very box that decides
  // the hover.
  collider_->set_position(Vec3(0.0f, 0.0f, -l));
  set_param(material_.get(), "hover", smoothstep_as_float(0.0, 1.0, hover_));
  refresh_captions();
}

// Without a root node this gives the default transform, and set_pose does nothing.
Transform3D WallCard::pose() const { return root_ ? root_->transform() : Transform3D(); }
void WallCard::set_pose(const Transform3D& t) {
  if (Node3D* r = root_.get()) r->set_transform(t);
}

}  // namespace orv::shell
