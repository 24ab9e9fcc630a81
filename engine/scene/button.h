#pragma once

#include <array>
#include <string>

#include "engine/scene/control.h"

namespace orv {

enum class ButtonState { Normal, Hovered, Pressed, Disabled };

// A push button with a caption. A left press on it and the release of that
// press over it emit `pressed` once; a release elsewhere emits nothing (the
// press is kept by the button wherever the pointer goes, so it always hears
// the release). While it has focus, Enter and Space press it too.
class Button : public Control {
 public:
  explicit Button(std::string name = "Button", std::string text = "");

  const std::string& text() const { return text_; }
  void set_text(std::string text);
  int font_size() const { return font_size_; }
  void set_font_size(int pixels);  // at least 1
  HorizontalAlignment text_alignment() const { return align_; }
  void set_text_alignment(HorizontalAlignment a);

  // A disabled button ignores presses; disabling it drops a press in progress.
  bool is_disabled() const { return disabled_; }
  void set_disabled(bool on);
  // A left press on the button is being held.
  bool is_pressing() const { return pressing_; }
  // Pressed while held with the pointer over it, hovered with the pointer
  // over it, else normal; disabled above all.
  ButtonState state() const;

  // The look of each state: the box and the caption's colour.
  const BoxStyle& style(ButtonState state) const { return styles_[std::size_t(state)]; }
  void set_style(ButtonState state, const BoxStyle& style);
  const Color& text_color(ButtonState state) const { return text_colors_[std::size_t(state)]; }
  void set_text_color(ButtonState state, const Color& color);

  // Where the caption's baseline starts, in the button's pixels.
  Vec2 text_origin() const;

  Signal<> pressed;
  Signal<> button_down;
  Signal<> button_up;

 protected:
  void _draw(Painter& painter) override;
  void _gui_input(InputEvent& event) override;
  Vec2 _content_minimum_size() const override;
  void _hover_changed(bool hovered) override;

 private:
  std::string text_;
  int font_size_ = 16;
  HorizontalAlignment align_ = HorizontalAlignment::Center;
  bool disabled_ = false;
  bool pressing_ = false;
  bool hovered_ = false;
  std::array<BoxStyle, 4> styles_;
  std::array<Color, 4> text_colors_;
};

}  // namespace orv
