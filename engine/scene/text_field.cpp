/*
 * Edits one line of text held as UTF-32, with the caret and the selection's anchor as indices
 * between characters. Keys and pointer events become caret moves or edits; edits finish in one
 * place that collapses the selection, scrolls, redraws and emits the change. Hit testing,
 * scrolling and drawing all use the same list of character edges, so they agree on where an index
 * lies. The caret must be within the text before the scroll is recomputed, because it indexes that
 * list.
 */
#include "engine/scene/text_field.h"

#include <cmath>

namespace orv {

namespace {

constexpr float kCaretWidth = 2.0f;

// Carriage returns are dropped and line feeds become spaces, so "a\r\nb" turns into "a b".
std::u32string single_line(std::string_view utf8) {
  std::u32string s = decode_utf8(utf8);
  std::erase(s, U'\r');
  std::replace(s.begin(), s.end(), U'\n', U' ');
  return s;
}

BoxStyle field_look(const Color& border) {
  BoxStyle s;
  s.fill = Color(0.08f, 0.09f, 0.11f, 1.0f);
  s.border = border;
  s.border_width = 2.0f;
  s.radii = CornerRadii::all(5.0f);
  s.content = Margins{8.0f, 5.0f, 8.0f, 5.0f};
  return s;
}

}  // namespace

TextField::TextField(std::string name) : Control(std::move(name)) {
  set_focus_mode(FocusMode::All);
  style_ = field_look(Color(0.3f, 0.32f, 0.36f, 1.0f));
  focus_style_ = field_look(Color(0.45f, 0.65f, 0.95f, 1.0f));
}

std::string TextField::text() const { return encode_utf8(text_); }

// Puts the caret at the end and does not emit text_changed, so a listener of that signal can call
// this without looping.
void TextField::set_text(std::string_view text) {
  text_ = single_line(text);
  caret_ = anchor_ = length();
  keep_caret_in_view();
  queue_redraw();
}

void TextField::set_placeholder(std::string text) {
  placeholder_ = std::move(text);
  queue_redraw();
}

void TextField::set_secret(bool on) {
  secret_ = on;
  keep_caret_in_view();
  queue_redraw();
}

void TextField::set_secret_character(char32_t c) {
  secret_char_ = c;
  queue_redraw();
}

void TextField::set_font_size(int pixels) {
  font_size_ = std::max(1, pixels);
  content_minimum_changed();
  keep_caret_in_view();
}

void TextField::set_style(bool focused, const BoxStyle& style) {
  (focused ? focus_style_ : style_) = style;
  content_minimum_changed();
}

void TextField::set_colors(const TextFieldColors& colors) {
  colors_ = colors;
  queue_redraw();
}

// ---- Caret and selection ----------------------------------------------------------

void TextField::set_caret(int index) { move_caret(index, false); }

void TextField::select(int from, int to) {
  // `from` may lie after `to`: select(5, 2) anchors at 5 and leaves the caret at 2.
  anchor_ = std::clamp(from, 0, length());
  caret_ = std::clamp(to, 0, length());
  keep_caret_in_view();
  queue_redraw();
}

std::string TextField::selected_text() const {
  return encode_utf8(text_.substr(std::size_t(selection_from()), std::size_t(selection_to() - selection_from())));
}

void TextField::move_caret(int index, bool extend) {
  // Clamping here lets callers pass caret_ - 1 or caret_ + 1 without checking the ends.
  caret_ = std::clamp(index, 0, length());
  if (!extend) anchor_ = caret_;
  keep_caret_in_view();
  queue_redraw();
}

// ---- Edits ------------------------------------------------------------------------------

void TextField::edited() {
  anchor_ = caret_;
  keep_caret_in_view();
  queue_redraw();
  // Emitted last, so listeners find the caret and scroll already settled.
  text_changed.emit(text());
}

// Replaces the selection, if there is one. In "hello" with 1 to 3 selected, inserting "XY" gives
// "hXYlo" and puts the caret at 3. An empty string deletes the selection, which both delete
// methods rely on.
void TextField::insert_text(std::string_view text) {
  const std::u32string add = single_line(text);
  if (add.empty() && !has_selection()) return;
  const int from = selection_from();
  text_.replace(std::size_t(from), std::size_t(selection_to() - from), add);
  caret_ = from + int(add.size());
  edited();
}

void TextField::delete_backward() {
  if (has_selection()) {
    insert_text("");
    return;
  }
  if (caret_ == 0) return;
  // Removes one code point, so a letter followed by a combining mark takes two presses.
  text_.erase(std::size_t(caret_ - 1), 1);
  --caret_;
  edited();
}

void TextField::delete_forward() {
  if (has_selection()) {
    insert_text("");
    return;
  }
  if (caret_ >= length()) return;
  text_.erase(std::size_t(caret_), 1);
  edited();
}

// ---- Measuring -------------------------------------------------------------------------

std::u32string TextField::shown() const { return secret_ ? std::u32string(text_.size(), secret_char_) : text_; }

// Returns one more entry than there are characters: entry i is the left edge of character i, the
// last is the line's width. Characters 10 and 8 wide give 0, 10, 18. Without a font the entries
// are all 0, yet indexing by the caret still works.
std::vector<float> TextField::boundaries() const {
  std::vector<float> out(text_.size() + 1, 0.0f);
  std::shared_ptr<Font> font = used_font();
  if (!font || text_.empty()) return out;
  const TextLayout layout = layout_text(*font, encode_utf8(shown()), float(font_size_));
  if (layout.lines.empty()) return out;
  const LayoutLine& line = layout.lines[0];
  for (const LayoutGlyph& g : line.glyphs)
    if (g.char_index >= 0 && std::size_t(g.char_index) < text_.size()) out[std::size_t(g.char_index)] = g.x;
  out.back() = line.width;
  return out;
}

// The focused and normal styles may have different margins, so this area can change with focus.
Rect2 TextField::content_rect() const { return style(has_focus()).content.inside(local_rect()); }

float TextField::baseline() const {
  std::shared_ptr<Font> font = used_font();
  if (!font) return 0.0f;
  const float size = float(font_size_);
  const Rect2 inner = content_rect();
  // Centres the line in the content area: a height of 30, a line of 20 and an ascent of 15 put the
  // baseline 5 + 15 = 20 below the top.
  return inner.position.y + (inner.size.y - font->line_height(size)) * 0.5f + font->ascent(size);
}

// Picks the nearest edge, the left one on a tie. With edges 0, 10, 18, a pen at 6 gives 1 and a
// pen at 5 gives 0.
int TextField::index_at(float x) const {
  const std::vector<float> b = boundaries();
  const float pen = x - content_rect().position.x + scroll_;
  int best = 0;
  for (std::size_t i = 1; i < b.size(); ++i)
    if (std::abs(b[i] - pen) < std::abs(b[std::size_t(best)] - pen)) best = int(i);
  return best;
}

Rect2 TextField::caret_rect() const {
  std::shared_ptr<Font> font = used_font();
  const float height = font ? font->line_height(float(font_size_)) : content_rect().size.y;
  const float x = content_rect().position.x + boundaries()[std::size_t(caret_)] - scroll_;
  return Rect2(x, baseline() - (font ? font->ascent(float(font_size_)) : 0.0f), kCaretWidth, height);
}

void TextField::keep_caret_in_view() {
  const std::vector<float> b = boundaries();
  // Room for the caret is kept back, so it still shows after the last character.
  const float visible = std::max(0.0f, content_rect().size.x - kCaretWidth);
  // With 100 visible, no scroll and the caret at 130, the scroll becomes 30. If the text then
  // shrinks to 110 wide, the clamp below brings it down to 10.
  const float at = b[std::size_t(caret_)];
  if (at - scroll_ < 0.0f) scroll_ = at;
  else if (at - scroll_ > visible) scroll_ = at - visible;
  // Never scrolled past the point where the end of the text shows.
  scroll_ = std::clamp(scroll_, 0.0f, std::max(0.0f, b.back() - visible));
}

Vec2 TextField::_content_minimum_size() const {
  std::shared_ptr<Font> font = used_font();
  const Vec2 margins = style_.content.total();
  const float line = font ? font->line_height(float(font_size_)) : 0.0f;
  // The width does not depend on the text, so typing never resizes the field; longer text scrolls.
  return margins + Vec2(kCaretWidth, line);
}

// ---- Input -------------------------------------------------------------------------------

void TextField::_gui_input(InputEvent& event) {
  if (event.kind == InputEvent::Kind::Key) key(event);
  else pointer(event);
}

void TextField::key(InputEvent& event) {
  if (!event.pressed) return;
  const bool command = (event.modifiers & (kModControl | kModAlt | kModSuper)) != 0;
  const bool shift = (event.modifiers & kModShift) != 0;
  if (event.unicode >= 32 && event.unicode != 127 && !command) {
    // A read-only field still consumes typed characters.
    if (editable_) insert_text(encode_utf8(std::u32string(1, event.unicode)));
    event.handled = true;
    return;
  }
  switch (event.key) {
    case Key::Backspace:
      if (editable_) delete_backward();
      break;
    case Key::Delete:
      if (editable_) delete_forward();
      break;
    case Key::Left:
      // Without Shift, an arrow collapses the selection to its edge instead of stepping: with 2 to
      // 5 selected, Left goes to 2 and Right to 5.
      if (has_selection() && !shift) move_caret(selection_from(), false);
      else move_caret(caret_ - 1, shift);
      break;
    case Key::Right:
      if (has_selection() && !shift) move_caret(selection_to(), false);
      else move_caret(caret_ + 1, shift);
      break;
    case Key::Home:
      move_caret(0, shift);
      break;
    case Key::End:
      move_caret(length(), shift);
      break;
    case Key::A:
      if ((event.modifiers & kModControl) == 0) return;
      select_all();
      break;
    case Key::Enter:
    case Key::KpEnter:
      // Holding Enter down submits once; the repeats stay unhandled.
      if (event.echo) return;
      text_submitted.emit(text());
      break;
    default:
      // Returning here skips the handled mark, which leaves the key to others.
      return;
  }
  event.handled = true;
}

void TextField::pointer(InputEvent& event) {
  if (event.kind == InputEvent::Kind::MouseMotion) {
    if (dragging_) move_caret(index_at(event.position.x), true);
    event.handled = dragging_;
    return;
  }
  if (event.button != MouseButton::Left) return;
  event.handled = true;
  if (event.pressed) {
    dragging_ = true;
    // A plain press sets the anchor that a later drag extends from; with Shift the existing anchor
    // stays.
    move_caret(index_at(event.position.x), (event.modifiers & kModShift) != 0);
  } else {
    dragging_ = false;
  }
}

void TextField::_focus_changed(bool focused) {
  // A release may not arrive once focus is gone, and later motion would go on selecting.
  if (!focused) dragging_ = false;
  keep_caret_in_view();
}

// ---- Drawing -------------------------------------------------------------------------------

void TextField::_draw(Painter& painter) {
  const bool focused = has_focus();
  style(focused).draw(painter, local_rect());
  std::shared_ptr<Font> font = used_font();
  if (!font) return;
  const Rect2 inner = content_rect();
  const float size = float(font_size_);
  // Scrolled text starts left of the content area and may run past its right edge; the clip hides
  // both ends.
  painter.push_clip(inner);
  if (text_.empty()) {
    painter.text(Vec2(inner.position.x, baseline()), placeholder_, font, size, colors_.placeholder);
  } else {
    const std::vector<float> b = boundaries();
    const Rect2 caret = caret_rect();
    if (has_selection()) {
      const float x0 = inner.position.x + b[std::size_t(selection_from())] - scroll_;
      const float x1 = inner.position.x + b[std::size_t(selection_to())] - scroll_;
      // Painted before the text so that the glyphs stay on top.
      painter.rect(Rect2(x0, caret.position.y, x1 - x0, caret.size.y), colors_.selection);
    }
    painter.text(Vec2(inner.position.x - scroll_, baseline()), encode_utf8(shown()), font, size, colors_.text);
  }
  if (focused) painter.rect(caret_rect(), colors_.caret);
  painter.pop_clip();
}

}  // namespace orv
