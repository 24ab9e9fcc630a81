#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scene/control.h"

namespace orv {

struct TextFieldColors {
  Color text{0.93f, 0.94f, 0.96f, 1.0f};
  Color placeholder{0.55f, 0.58f, 0.63f, 1.0f};
  Color selection{0.25f, 0.45f, 0.8f, 0.55f};
  Color caret{0.95f, 0.96f, 1.0f, 1.0f};
};

// A single-line text field: it takes keyboard focus when pressed, shows a
// caret and a selection, and edits its text from the keys and characters
// its view delivers while it has focus:
// - a typed character (a key event with a code point of 32 or more, no
//   Control, Alt or Super held) replaces the selection or goes in at the caret;
// - Backspace and Delete remove the selection, else the character before or
//   after the caret;
// - Left and Right move the caret (with Shift the selection grows), Home and
//   End go to the ends, Control+A selects everything;
// - Enter emits `text_submitted`.
// Tab is left to the view (it moves the focus on). A press places the caret
// at the character under the pointer; dragging selects.
//
// Caret and selection positions count characters (code points), 0 to the
// text's length. Line breaks never enter the text: they become blanks.
class TextField : public Control {
 public:
  explicit TextField(std::string name = "TextField");

  std::string text() const;
  // Replaces the text without `text_changed` (that is for edits); the caret
  // goes to the end and the selection is dropped.
  void set_text(std::string_view text);
  int length() const { return int(text_.size()); }
  const std::string& placeholder() const { return placeholder_; }
  void set_placeholder(std::string text);
  // Shows every character as `secret_character` (the text itself is kept).
  bool is_secret() const { return secret_; }
  void set_secret(bool on);
  char32_t secret_character() const { return secret_char_; }
  void set_secret_character(char32_t c);
  // A field that is not editable still moves its caret and selects.
  bool is_editable() const { return editable_; }
  void set_editable(bool on) { editable_ = on; }
  int font_size() const { return font_size_; }
  void set_font_size(int pixels);  // at least 1

  int caret() const { return caret_; }
  // Clamped to the text; drops the selection.
  void set_caret(int index);
  bool has_selection() const { return anchor_ != caret_; }
  int selection_from() const { return std::min(anchor_, caret_); }
  int selection_to() const { return std::max(anchor_, caret_); }
  std::string selected_text() const;
  // From `from` to `to` (the caret ends at `to`), clamped to the text.
  void select(int from, int to);
  void select_all() { select(0, length()); }
  void deselect() { anchor_ = caret_; queue_redraw(); }

  // Edits as typing does (each emits `text_changed` when the text changed).
  void insert_text(std::string_view text);
  void delete_backward();
  void delete_forward();

  // The character boundary nearest to a point `x` pixels from the field's left edge.
  int index_at(float x) const;
  // The caret's rectangle in the field's pixels.
  Rect2 caret_rect() const;
  // How far the text is scrolled left to keep the caret in view, pixels.
  float scroll() const { return scroll_; }

  const BoxStyle& style(bool focused) const { return focused ? focus_style_ : style_; }
  void set_style(bool focused, const BoxStyle& style);
  const TextFieldColors& colors() const { return colors_; }
  void set_colors(const TextFieldColors& colors);

  Signal<std::string> text_changed;
  Signal<std::string> text_submitted;

 protected:
  void _draw(Painter& painter) override;
  void _gui_input(InputEvent& event) override;
  Vec2 _content_minimum_size() const override;
  void _focus_changed(bool focused) override;
  void _resized() override { keep_caret_in_view(); }

 private:
  std::u32string shown() const;
  // Pen positions of every character boundary of the shown text, from its start.
  std::vector<float> boundaries() const;
  Rect2 content_rect() const;
  float baseline() const;
  void keep_caret_in_view();
  void move_caret(int index, bool extend);
  void edited();
  void key(InputEvent& event);
  void pointer(InputEvent& event);

  std::u32string text_;
  std::string placeholder_;
  bool secret_ = false;
  char32_t secret_char_ = U'\u2022';
  bool editable_ = true;
  int font_size_ = 16;
  int caret_ = 0;
  int anchor_ = 0;
  float scroll_ = 0.0f;
  bool dragging_ = false;
  BoxStyle style_;
  BoxStyle focus_style_;
  TextFieldColors colors_;
};

}  // namespace orv
