// How the edit card looks: a dark rounded plate on an offscreen canvas
// that draws only when asked, shown on a quad of the card's size.
#include <algorithm>

#include "engine/core/text.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/label.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/panel.h"
#include "engine/scene/view2d.h"
#include "shell/ui/edit_card.h"

namespace orv::shell {

namespace {

const Color kPlate{0.07f, 0.08f, 0.1f, 0.92f};
const Color kRim{1.0f, 1.0f, 1.0f, 0.14f};
const Color kButton{1.0f, 1.0f, 1.0f, 0.08f};
const Color kButtonHot{1.0f, 1.0f, 1.0f, 0.2f};
const Color kInk{0.94f, 0.97f, 1.0f, 1.0f};
const Color kTrackOn{0.45f, 0.62f, 1.0f, 1.0f};
const Color kTrackOff{0.22f, 0.24f, 0.28f, 1.0f};
// Counted in UTF-8 bytes, not characters, so accented text is cut sooner.
constexpr std::size_t kFieldChars = 30;

// Adds a rounded rectangle to the canvas. The parent owns it and the next draw_view frees it, so
// the pointer must not be kept. Mouse input is ignored because control_under finds the controls by
// geometry.
Panel* box(Node* parent, const Rect2& rect, const Color& fill, float radius, const Color& border = Color(0, 0, 0, 0),
           float border_width = 0.0f) {
  auto* p = parent->make_child<Panel>("Box");
  BoxStyle style;
  style.fill = fill;
  style.border = border;
  style.border_width = border_width;
  style.radii = CornerRadii::all(radius);
  p->set_style(style);
  p->set_rect(rect);
  p->set_mouse_filter(MouseFilter::Ignore);
  return p;
}

Label* text(Node* parent, const Rect2& rect, const std::string& s, int size, const Color& color = kInk) {
  auto* l = parent->make_child<Label>("Text", s);
  l->set_font_size(size);
  l->set_color(color);
  l->set_horizontal_alignment(HorizontalAlignment::Center);
  l->set_vertical_alignment(VerticalAlignment::Center);
  l->set_rect(rect);
  l->set_mouse_filter(MouseFilter::Ignore);
  return l;
}

Rect2 rect_of(const CardRect& r) { return Rect2(Vec2(float(r.x), float(r.y)), Vec2(float(r.w), float(r.h))); }

// The edited text, its end trimmed with an ellipsis when too long.
std::string field_text(const std::string& draft) {
  std::string shown = draft;
  if (shown.size() > kFieldChars) {
    // The cut can fall inside a character. Trailing continuation bytes go first, then a lead byte
    // left at the end, so no partial sequence remains. If a two-byte character starts at byte 30,
    // its lone lead byte is removed and 29 bytes stay.
    shown.resize(kFieldChars);
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
    shown += "\u2026";
  }
  // The bar serves as the caret; it is fixed at the end because typing and Backspace work there.
  return shown + "\u2502";
}

}  // namespace

// Makes the canvas, the material showing its texture and the quad carrying it. ink_ is shared with
// draw_view, which fades the whole card through it.
void ObjectEditor::build_view() {
  auto view = std::make_unique<View2D>("CardCanvas");
  view->set_size(Vec2i(PIXELS_X, PIXELS_Y));
  view->set_transparent_background(true);
  // The canvas doesn't render by itself; draw_view asks for a single render when its content has
  // changed.
  view->set_update_mode(Viewport::UpdateMode::Disabled);
  viewport_ = add_child(std::move(view));
  ink_ = std::make_shared<StandardMaterial>();
  ink_->shading = ShadingMode::Unshaded;
  ink_->transparency = Transparency::Alpha;
  ink_->albedo_texture = viewport_->texture();
  ink_->texture_filter = TextureFilter::Linear;
  // Fully transparent at first, matching an alpha_ of zero.
  ink_->albedo_color = Color(1.0f, 1.0f, 1.0f, 0.0f);
  auto quad = std::make_unique<MeshInstance>("CardQuad");
  quad->set_mesh(primitives::quad(primitives::QuadShape{Vec2(WIDTH, HEIGHT)}, ink_));
  quad->set_material_override(ink_);
  quad->set_cast_shadow(ShadowCasting::Off);
  quad_ = add_child(std::move(quad));
  // A plain set of controls until read_thing knows the object.
  buttons_ = card_controls(CardView::Normal, false);
}

// For changes of content. step_fade calls draw_view directly, so fade frames are not in the count.
void ObjectEditor::redraw() {
  ++redraws_;
  draw_view();
}

// Throws the old widgets away and builds the card again from the current state, so no widget has
// to be kept in step with a field. Later boxes are added over earlier ones, which fixes the order
// below: plate, heading, field, controls.
void ObjectEditor::draw_view() {
  if (!viewport_) return;
  // Eases the linear fade at both ends: an alpha_ of 0.25 is shown as about 0.16, while 0.5 stays
  // 0.5.
  const float a = float(smoothstep(0.0, 1.0, double(alpha_)));
  // Colour is scaled together with opacity, so the card's light fades at the same rate.
  ink_->albedo_color = Color(a, a, a, a);
  for (Node* child : viewport_->children())
    child->free_now();
  box(viewport_, Rect2(Vec2(2.0f), Vec2(PIXELS_X - 4.0f, PIXELS_Y - 4.0f)), kPlate, 28.0f, kRim, 2.0f);
  const char* heading = editing_ ? "EDIT TEXT" : text_ ? "TEXT OBJECT" : "OBJECT";
  text(viewport_, Rect2(Vec2(0.0f, 14.0f), Vec2(float(PIXELS_X), 36.0f)), heading, 26);
  if (editing_) {
    // The text field is only painted; it is not among the controls and can't be pressed.
    box(viewport_, Rect2(Vec2(26.0f, 62.0f), Vec2(608.0f, 90.0f)), kButton, 18.0f);
    text(viewport_, Rect2(Vec2(26.0f, 62.0f), Vec2(608.0f, 90.0f)), field_text(draft_), 30);
  }
  for (const CardControl& c : buttons_) {
    bool hot = c.key == hover_;
    // A control lights up under the pointer or while either hand holds it. The empty string of a
    // press on no control matches nothing, as all keys have a name.
    for (const auto& [hand, key] : pressed_) hot = hot || key == c.key;
    const Rect2 r = rect_of(c.rect);
    if (text::starts_with(c.key, "color:")) {
      const std::string hex = c.key.substr(6);
      // A 92 by 72 swatch gives a disc of 72 - 16 = 56 pixels, centred in its rectangle.
      const float d = std::min(r.size.x, r.size.y) - 16.0f;
      const Rect2 disc(r.position + (r.size - Vec2(d)) * 0.5f, Vec2(d));
      // The ring marks the current colour, and more strongly a swatch that is pointed at or
      // pressed. It reaches 6 pixels beyond the disc, 68 across in all, and so still fits the 72
      // pixel height. An object whose colour is not among the six shows no ring at rest.
      if (hex == color_ || hot)
        box(viewport_, Rect2(disc.position - Vec2(6.0f), disc.size + Vec2(12.0f)), Color(0, 0, 0, 0), d * 0.5f + 6.0f, Color(1, 1, 1, hot ? 0.95f : 0.55f), 3.0f);
      // A string that can't be read as a colour is drawn in the ink colour.
      box(viewport_, disc, Color::from_hex(hex).value_or(kInk), d * 0.5f);
      continue;
    }
    box(viewport_, r, hot ? kButtonHot : kButton, 20.0f);
    if (c.key == "physics") {
      text(viewport_, Rect2(r.position + Vec2(12.0f, 8.0f), Vec2(120.0f, 34.0f)), "Physics", 24);
      // Shows the state last read from the record, so a tap changes this after the record has
      // changed, not at once.
      text(viewport_, Rect2(r.position + Vec2(12.0f, 42.0f), Vec2(120.0f, 28.0f)), physics_ ? "Falls" : "Stays", 20);
      const Rect2 track(r.position + Vec2(140.0f, 24.0f), Vec2(64.0f, 32.0f));
      box(viewport_, track, physics_ ? kTrackOn : kTrackOff, 16.0f);
      // The 28 pixel knob moves between 2 and 34 within the 64 pixel track, which leaves a 2 pixel
      // margin at either end.
      box(viewport_, Rect2(track.position + Vec2(physics_ ? 34.0f : 2.0f, 2.0f), Vec2(28.0f)), kInk, 14.0f);
      continue;
    }
    // "done" is the one key that reaches the last branch; a new control would need its own caption
    // here.
    const char* caption = c.key == "duplicate" ? "Duplicate"
                          : c.key == "delete"  ? "Delete"
                          : c.key == "text"    ? "Edit text"
                          : c.key == "back"    ? "Cancel"
                          : c.key == "clear"   ? "Clear"
                                               : "Done";
    // The normal view's buttons carry a glyph above the caption, while the editing buttons centre
    // the caption over their full height.
    const bool glyph = c.key == "duplicate" || c.key == "delete" || c.key == "text";
    if (glyph) {
      // Small line glyphs: overlapping squares, a bin, a pencil.
      const Vec2 g = r.position + Vec2(r.size.x * 0.5f - 10.0f, 10.0f);
      if (c.key == "duplicate") {
        box(viewport_, Rect2(g, Vec2(16.0f)), Color(0, 0, 0, 0), 3.0f, kInk, 2.0f);
        box(viewport_, Rect2(g + Vec2(6.0f), Vec2(16.0f)), Color(0, 0, 0, 0), 3.0f, kInk, 2.0f);
      } else if (c.key == "delete") {
        box(viewport_, Rect2(g + Vec2(2.0f, 4.0f), Vec2(16.0f, 18.0f)), Color(0, 0, 0, 0), 2.0f, kInk, 2.0f);
        box(viewport_, Rect2(g + Vec2(-1.0f, 0.0f), Vec2(22.0f, 3.0f)), kInk, 1.0f);
      } else {
        box(viewport_, Rect2(g + Vec2(8.0f, 0.0f), Vec2(6.0f, 22.0f)), kInk, 2.0f);
      }
    }
    // Under a glyph the caption takes the band from 34 to 74 of the button's 80 pixels.
    text(viewport_, Rect2(r.position + Vec2(0.0f, glyph ? 34.0f : 0.0f), Vec2(r.size.x, glyph ? 40.0f : r.size.y)),
         caption, 24);
  }
  // Without this request the texture would keep showing the previous drawing.
  viewport_->set_update_mode(Viewport::UpdateMode::Once);
}

}  // namespace orv::shell
