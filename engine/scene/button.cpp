/*
 * Draws a one-line caption in a styled box and turns mouse and key input into signals. Three flags
 * (disabled, held press, hover) are the whole interaction state; state() derives the look from
 * them on demand, so input and hover code only flips a flag and queues a redraw. Changes that can
 * affect the size, such as text, font size or style, report a new content minimum instead.
 */
#include "engine/scene/button.h"

#include <algorithm>

namespace orv {

namespace {

BoxStyle button_look(const Color& fill) {
  BoxStyle s;
  s.fill = fill;
  s.radii = CornerRadii::all(6.0f);
  s.content = Margins{10.0f, 6.0f, 10.0f, 6.0f};
  return s;
}

}  // namespace

Button::Button(std::string name, std::string text) : Control(std::move(name)), text_(std::move(text)) {
  set_focus_mode(FocusMode::All);
  styles_[std::size_t(ButtonState::Normal)] = button_look(Color(0.23f, 0.25f, 0.29f, 1.0f));
  styles_[std::size_t(ButtonState::Hovered)] = button_look(Color(0.30f, 0.33f, 0.38f, 1.0f));
  styles_[std::size_t(ButtonState::Pressed)] = button_look(Color(0.16f, 0.18f, 0.21f, 1.0f));
  styles_[std::size_t(ButtonState::Disabled)] = button_look(Color(0.20f, 0.21f, 0.23f, 0.6f));
  text_colors_.fill(Color(0.93f, 0.94f, 0.96f, 1.0f));
  text_colors_[std::size_t(ButtonState::Disabled)] = Color(0.6f, 0.6f, 0.62f, 1.0f);
}

void Button::set_text(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  content_minimum_changed();
}

void Button::set_font_size(int pixels) {
  font_size_ = std::max(1, pixels);
  content_minimum_changed();
}

void Button::set_text_alignment(HorizontalAlignment a) {
  align_ = a;
  queue_redraw();
}

void Button::set_disabled(bool on) {
  if (on == disabled_) return;
  disabled_ = on;
  // With the flag cleared, the later release of the held button emits neither button_up nor
  // pressed.
  if (on) pressing_ = false;
  queue_redraw();
}

ButtonState Button::state() const {
  if (disabled_) return ButtonState::Disabled;
  // A press held with the pointer elsewhere falls through to Normal, and looks pressed again once
  // the pointer returns.
  if (pressing_ && hovered_) return ButtonState::Pressed;
  if (hovered_) return ButtonState::Hovered;
  return ButtonState::Normal;
}

void Button::set_style(ButtonState state, const BoxStyle& style) {
  styles_[std::size_t(state)] = style;
  content_minimum_changed();
}

void Button::set_text_color(ButtonState state, const Color& color) {
  text_colors_[std::size_t(state)] = color;
  queue_redraw();
}

Vec2 Button::_content_minimum_size() const {
  std::shared_ptr<Font> font = used_font();
  // Measured with the Normal style whatever the current state, so hovering or pressing does not
  // change the minimum size.
  const Margins& m = style(ButtonState::Normal).content;
  if (!font) return m.total();
  const float size = float(font_size_);
  return Vec2(font->string_width(text_, size), font->line_height(size)) + m.total();
}

Vec2 Button::text_origin() const {
  std::shared_ptr<Font> font = used_font();
  if (!font) return Vec2(0.0f);
  const float size = float(font_size_);
  const Rect2 inner = style(state()).content.inside(local_rect());
  const float width = font->string_width(text_, size);
  // With a content area from x = 10, 80 wide, and a caption 30 wide: left gives 10, centre 10 + 25
  // = 35, right 90 - 30 = 60.
  const float x = align_ == HorizontalAlignment::Left     ? inner.position.x
                  : align_ == HorizontalAlignment::Center ? inner.position.x + (inner.size.x - width) * 0.5f
                                                          : inner.end().x - width;
  // The line box centred in the content area, the baseline at its ascent.
  const float y = inner.position.y + (inner.size.y - font->line_height(size)) * 0.5f + font->ascent(size);
  return Vec2(x, y);
}

void Button::_draw(Painter& painter) {
  const ButtonState s = state();
  style(s).draw(painter, local_rect());
  if (!text_.empty()) painter.text(text_origin(), text_, used_font(), float(font_size_), text_color(s));
}

void Button::_gui_input(InputEvent& event) {
  switch (event.kind) {
    case InputEvent::Kind::MouseButton:
      if (event.button != MouseButton::Left) return;
      // Set before the disabled check, so a disabled button still consumes left clicks.
      event.handled = true;
      if (event.pressed) {
        if (disabled_ || pressing_) return;
        pressing_ = true;
        queue_redraw();
        button_down.emit();
      } else if (pressing_) {
        pressing_ = false;
        queue_redraw();
        // A button_up handler may destroy this button, so the handle is tested before any member
        // is used again.
        Ref<Button> self(this);
        button_up.emit();
        if (self && has_point(event.position)) pressed.emit();
      }
      return;
    case InputEvent::Kind::Key:
      // Echoes are key repeats; skipping them gives one press for each time the key goes down.
      if (disabled_ || !event.pressed || event.echo) return;
      if (event.key == Key::Enter || event.key == Key::KpEnter || event.key == Key::Space) {
        event.handled = true;
        pressed.emit();
      }
      return;
    case InputEvent::Kind::MouseMotion:
      return;
  }
}

void Button::_hover_changed(bool hovered) {
  hovered_ = hovered;
  queue_redraw();
}

}  // namespace orv
