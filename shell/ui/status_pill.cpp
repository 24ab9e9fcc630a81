/*
 * Builds a text label over a dark quad, sizes the quad to the text and fades the two together.
 * present() stores a new text, refits the plate and flips the wanted visibility; a flip turns
 * processing on, and fade_step() moves alpha_ until it meets that target, then turns processing
 * off. An empty text only starts the fade-out, so label and plate keep their last content while
 * they vanish.
 */
#include "shell/ui/status_pill.h"

#include <algorithm>
#include <cctype>

#include "engine/core/scene_tree.h"
#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"

namespace orv::shell {

namespace {
const Color kInk = *Color::from_hex("cdd6f4");
const Color kBase = Color::from_hex("1e1e2e")->with_alpha(0.85f);
}  // namespace

StatusPill::StatusPill(float depth, float wrap_width, int max_lines)
    : Node3D("StatusPill"), depth_(depth), wrap_width_(wrap_width), max_lines_(max_lines) {
  plate_material_ = std::make_shared<StandardMaterial>();
  plate_material_->shading = ShadingMode::Unshaded;
  plate_material_->transparency = Transparency::Alpha;
  plate_material_->albedo_color = kBase;
  plate_material_->billboard = BillboardMode::Enabled;
  plate_material_->set_render_priority(10);
  auto quad = std::make_unique<MeshInstance>(primitives::quad({.size = Vec2(1.0f)}), "Plate");
  quad->set_material_override(plate_material_);
  quad->set_cast_shadow(ShadowCasting::Off);
  quad_ = add_child(std::move(quad));
  auto label = std::make_unique<TextLabel>("Label");
  label->set_font_size(FONT_SIZE);
  // CAP_PX label pixels span 0.009 * depth_ metres, which keeps their viewing angle constant: at
  // depth 0.75 they span 6.75 mm.
  label->set_pixel_size(0.009f * depth_ / CAP_PX);
  label->set_outline_size(0);
  label->set_no_depth_test(true);
  label->set_billboard(BillboardMode::Enabled);
  label->set_texture_filter(TextureFilter::Linear);
  label->set_render_priority(11);
  label->set_modulate(kInk);
  if (wrap_width_ > 0) {
    label->set_width(wrap_width_);
    label->set_autowrap(WrapMode::WordSmart);
  }
  label_ = add_child(std::move(label));
  apply_fade();
}

void StatusPill::_enter_tree() {
  // Fonts come from the tree's library, so this waits for a tree; a font set earlier is kept.
  if (!label_->font()) label_->set_font(msdf_bold_font(*tree()));
}

std::shared_ptr<Font> StatusPill::msdf_font(SceneTree& tree) { return FontLibrary::of(tree).regular(); }

std::shared_ptr<Font> StatusPill::msdf_bold_font(SceneTree& tree) { return FontLibrary::of(tree).bold(); }

void StatusPill::present(const std::string& text) {
  if (!text.empty() && text != text_) {
    text_ = text;
    std::string visible = text;
    if (max_lines_ > 0 && visible.size() > std::size_t(MAX_CHARS)) visible = visible.substr(0, MAX_CHARS) + "\u2026";
    label_->set_text(visible);
    if (max_lines_ > 0) {
      // Shorten character by character until the text fits its line cap.
      while (int(label_->layout().lines.size()) > max_lines_ && !visible.empty()) {
        visible.pop_back();
        while (!visible.empty() && (unsigned char)visible.back() >= 0x80 && (unsigned char)visible.back() < 0xC0) visible.pop_back();
        if (!visible.empty() && (unsigned char)visible.back() >= 0xC0) visible.pop_back();
        std::string cut = visible;
        while (!cut.empty() && std::isspace((unsigned char)cut.back())) cut.pop_back();
        // The ellipsis is part of what is measured, so the next test of the line count includes
        // it.
        label_->set_text(cut + "\u2026");
      }
    }
    const float px = label_->pixel_size();
    const Vec2 text_m = label_->size();
    // Padding scales with the letters: at depth 0.75 it adds 16.2 mm to the width and 8.1 mm to
    // the height.
    plate_size_ = text_m + Vec2(2.4f, 1.2f) * CAP_PX * px;
    quad_->set_scale(Vec3(plate_size_.x, plate_size_.y, 1.0f));
  }
  const bool shown = !text.empty();
  if (shown != shown_) {
    shown_ = shown;
    set_process(true);
  }
}

void StatusPill::fade_step(double delta) {
  const float target = shown_ ? 1.0f : 0.0f;
  // A full fade takes 0.15 s in and 0.25 s out. Reversing midway continues from the current alpha,
  // and the clamp lands exactly on the target, which the equality test below relies on.
  const float rate = float(delta) / (shown_ ? 0.15f : 0.25f);
  alpha_ = shown_ ? std::min(target, alpha_ + rate) : std::max(target, alpha_ - rate);
  apply_fade();
  if (alpha_ == target) set_process(false);
}

void StatusPill::apply_fade() {
  set_visible(alpha_ > 0.0f);
  Color ink = kInk;
  ink.a *= alpha_;
  label_->set_modulate(ink);
  Color base = kBase;
  base.a *= alpha_;
  plate_material_->albedo_color = base;
}

}  // namespace orv::shell
