/*
 * Shows speech captions and a typing field as a small 3D overlay attached to the window's current
 * camera. show_caption and refresh_field both go through ensure_overlay, which builds the nodes on
 * first need, moves them to the current camera and lays them out again for the window size. Key
 * events edit field_text_ only while a talk has the field visible and focused, and Enter emits the
 * text without closing the field. The frame callback clears a caption once its deadline has
 * passed.
 */
#include "shell/voice/desktop_caption.h"

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/input/input_state.h"
#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"

namespace orv::shell {

namespace {

// Drops whole words from the front, behind an ellipsis, until the text fits
// `lines` lines: the newest words of a caption matter most.
void fit_lines(TextLabel& label, const std::string& text, int lines) {
  // The full text goes in first because the label's own wrapping does the measuring, so its width
  // must already be set. With room for too few words, "one two three" becomes "… two three", then
  // "… three".
  label.set_text(text);
  std::string rest = text;
  while (int(label.layout().lines.size()) > lines) {
    // Searching from index 1 skips a leading space, so each round drops a word and not just that
    // space.
    const std::size_t space = rest.find(' ', 1);
    // A single word that wraps over too many lines can't be shortened here; it stays as it is,
    // over the limit.
    if (space == std::string::npos) break;
    rest = rest.substr(space + 1);
    label.set_text("\u2026 " + rest);
  }
}

// Works on code points, since cutting one byte could leave half a UTF-8 sequence. An empty string
// stays empty.
void pop_utf8(std::string& s) {
  std::u32string chars = decode_utf8(s);
  if (!chars.empty()) chars.pop_back();
  s = encode_utf8(chars);
}

}  // namespace

DesktopCaption::DesktopCaption() : Node("DesktopCaption") {}

DesktopCaption::~DesktopCaption() = default;

void DesktopCaption::_ready() {
  if (InputState* input = InputState::of(*tree())) input->input_event.connect(this, [this](InputEvent& e) { on_input(e); });
  set_process(true);
}

// The label pointers are raw and belong to the overlay, so they are handed out only while overlay_
// is set.
TextLabel* DesktopCaption::caption_label() const { return overlay_ ? caption_label_ : nullptr; }
TextLabel* DesktopCaption::field_label() const { return overlay_ ? field_label_ : nullptr; }

// True means the overlay exists, hangs on the current camera and is laid out, so callers may then
// use the raw child pointers. Without a viewport or camera it returns false and changes nothing.
bool DesktopCaption::ensure_overlay() {
  Viewport* vp = Viewport::of(this);
  Camera* camera = vp ? vp->camera() : nullptr;
  if (!camera) return false;
  Node3D* node = overlay_.get();
  if (!node) {
    auto overlay = std::make_unique<Node3D>("VoiceOverlay");
    auto caption = std::make_unique<TextLabel>("Caption");
    caption->set_font_size(CAPTION_FONT);
    caption->set_outline_size(CAPTION_OUTLINE);
    caption->set_no_depth_test(true);
    caption->set_render_priority(20);
    caption->set_autowrap(WrapMode::WordSmart);
    caption->set_vertical_alignment(TextLabel::VAlign::Bottom);
    caption_label_ = overlay->add_child(std::move(caption));
    auto plate_material = std::make_shared<StandardMaterial>();
    plate_material->shading = ShadingMode::Unshaded;
    plate_material->transparency = Transparency::Alpha;
    plate_material->albedo_color = Color(0.08f, 0.1f, 0.14f, 0.85f);
    plate_material->no_depth_test = true;
    // With depth testing off, the priority decides what covers what: the plate at 19 is drawn
    // before the text at 20.
    plate_material->set_render_priority(19);
    auto plate = std::make_unique<MeshInstance>(primitives::quad({.size = Vec2(1.0f)}), "FieldPlate");
    plate->set_material_override(plate_material);
    plate->set_cast_shadow(ShadowCasting::Off);
    field_plate_ = overlay->add_child(std::move(plate));
    auto field = std::make_unique<TextLabel>("Field");
    field->set_font_size(CAPTION_FONT);
    field->set_outline_size(0);
    field->set_no_depth_test(true);
    field->set_render_priority(20);
    field->set_horizontal_alignment(TextLabel::HAlign::Left);
    field_label_ = overlay->add_child(std::move(field));
    // The camera owns the overlay from here on; overlay_ only refers to it.
    node = camera->add_child(std::move(overlay));
    overlay_ = Ref<Node3D>(node);
  } else if (node->parent() != camera) {
    node->reparent(camera);
  }
  // layout() places the children in camera space, which holds only while the overlay itself has no
  // offset, also after a move to another camera.
  node->set_transform(Transform3D());
  layout();
  return true;
}

// Window pixels at the overlay's depth: the camera's vertical view over the
// viewport's height.
void DesktopCaption::layout() {
  Viewport* vp = Viewport::of(this);
  Camera* camera = vp ? vp->camera() : nullptr;
  if (!camera || !overlay_) return;
  const Vec2i size = vp->size();
  // At least one pixel each way, so a window of zero height causes no division by zero below.
  const float h_px = float(std::max(size.y, 1)), w_px = float(std::max(size.x, 1));
  // Dividing by 360 turns the full angle in degrees into half of it in radians. A 90 degree view
  // at depth 0.2 is 0.4 m high, so in a window 800 px high one pixel is 0.0005 m.
  const float view_h = 2.0f * DEPTH * std::tan(camera->fov() * 3.14159265f / 360.0f);
  const float m = view_h / h_px;
  const float view_w = w_px * m;
  caption_label_->set_pixel_size(m);
  caption_label_->set_width(w_px - 2.0f * MARGIN_PX);
  caption_label_->set_position(Vec3(0.0f, -view_h / 2 + MARGIN_PX * m, -DEPTH));
  field_label_->set_pixel_size(m);
  const Vec3 field_centre(-view_w / 2 + (MARGIN_PX + FIELD_W_PX / 2) * m, view_h / 2 - (MARGIN_PX + FIELD_H_PX / 2) * m, -DEPTH);
  // Half a millimetre behind the text plane.
  field_plate_->set_position(field_centre + Vec3(0, 0, -0.0005f));
  field_plate_->set_scale(Vec3(FIELD_W_PX * m, FIELD_H_PX * m, 1.0f));
  // The text is left-aligned, so it starts 10 px inside the plate's left edge, 167.5 px left of
  // the centre.
  field_label_->set_position(field_centre - Vec3((FIELD_W_PX / 2 - 10.0f) * m, 0, 0));
}

void DesktopCaption::show_caption(const std::string& text, bool final) {
  caption_ = text;
  // Zero also cancels the deadline of an earlier final caption, which would otherwise clear the
  // new one too soon.
  caption_until_ = final && !text.empty() ? tree()->now_ms() + FINAL_MS : 0;
  // Nothing to show is no reason to build the overlay.
  if ((text.empty() && !overlay_) || !ensure_overlay()) return;
  // 110 / (24 * 1.25) is 3.67, so three lines fit.
  const int lines = std::max(1, int(CAPTION_MAX_PX / (CAPTION_FONT * 1.25f)));
  fit_lines(*caption_label_, text, lines);
  caption_label_->set_visible(!text.empty());
}

void DesktopCaption::begin_talk() {
  field_text_.clear();
  field_visible_ = true;
  field_focused_ = true;
  refresh_field();
}

void DesktopCaption::end_talk() {
  field_visible_ = false;
  field_focused_ = false;
  refresh_field();
}

void DesktopCaption::refresh_field() {
  // Hiding a field that was never built needs no overlay.
  if ((!field_visible_ && !overlay_) || !ensure_overlay()) return;
  field_plate_->set_visible(field_visible_);
  field_label_->set_visible(field_visible_);
  // The hint is only displayed; field_text_ stays empty, so Enter never submits it.
  const bool placeholder = field_text_.empty();
  field_label_->set_text(placeholder ? PLACEHOLDER : field_text_);
  field_label_->set_modulate(placeholder ? Color(1, 1, 1, 0.45f) : Color(1, 1, 1, 1));
}

void DesktopCaption::on_input(InputEvent& e) {
  if (!field_visible_ || !field_focused_ || e.kind != InputEvent::Kind::Key || !e.pressed) return;
  // Shift is left out, so capitals still count as typing.
  constexpr std::uint32_t shortcuts = kModControl | kModAlt | kModSuper;
  if (e.unicode >= 0x20 && e.unicode != 0x7F && (e.modifiers & shortcuts) == 0) {
    field_text_ += encode_utf8(std::u32string(1, e.unicode));
    e.handled = true;
    refresh_field();
    return;
  }
  if (e.key == Key::Backspace) {
    pop_utf8(field_text_);
    e.handled = true;
    refresh_field();
  } else if (e.key == Key::Enter || e.key == Key::KpEnter) {
    e.handled = true;
    // A copy, because a listener may call begin_talk, which clears field_text_ during the emit.
    const std::string text = field_text_;
    submitted.emit(text);
  } else if (e.key == Key::Escape && !e.echo) {
    // Only the focus goes: the field stays visible with its text, and later keys pass through
    // unhandled.
    field_focused_ = false;
    e.handled = true;
  }
}

void DesktopCaption::_process(double) {
  if (caption_until_ != 0 && tree()->now_ms() >= caption_until_) show_caption("", false);
}

}  // namespace orv::shell
