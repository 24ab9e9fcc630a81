/*
 * Lays out a label's text into positioned lines and paints them. The layout is lazy: changes that
 * affect it raise dirty_, and the next reader, be it drawing, lines() or the minimum size, has
 * lay_out rebuild lines_. Setters that can alter the space the text needs also report a new
 * content minimum, while colour and outline only queue a redraw because they are applied when
 * painting.
 */
#include "engine/scene/label.h"

#include <algorithm>

namespace orv {

namespace {

constexpr char32_t kEllipsis = U'\u2026';

bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u00A0'; }

}  // namespace

std::string ellipsize(const Font& font, const std::string& text, float size, float width) {
  if (font.string_width(text, size) <= width) return text;
  const std::u32string chars = decode_utf8(text);
  // Trailing blanks go before the ending is added, so "one two" cut after four characters gives
  // "one…" and not "one …".
  auto cut = [&](std::size_t n) {
    std::u32string s = chars.substr(0, n);
    while (!s.empty() && is_blank(s.back())) s.pop_back();
    s.push_back(kEllipsis);
    return s;
  };
  // The widest start that fits: widths grow with the characters taken.
  std::size_t lo = 0, hi = chars.size();
  // Settles that a cut at 0 fits, which the search below takes for granted of lo.
  if (font.string_width(encode_utf8(cut(0)), size) > width) return "";
  while (lo < hi) {
    // Rounding up makes the search end: with lo 3 and hi 4, mid is 4 and one of the two moves,
    // whereas rounding down would try 3 for ever.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (font.string_width(encode_utf8(cut(mid)), size) <= width) lo = mid;
    else hi = mid - 1;
  }
  return encode_utf8(cut(lo));
}

Label::Label(std::string name, std::string text) : Control(std::move(name)), text_(std::move(text)) {
  set_mouse_filter(MouseFilter::Ignore);
}

void Label::text_changed() {
  dirty_ = true;
  content_minimum_changed();
}

void Label::set_text(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  text_changed();
}

void Label::set_font_size(int pixels) {
  font_size_ = std::max(1, pixels);
  text_changed();
}

void Label::set_color(const Color& c) {
  color_ = c;
  queue_redraw();
}

void Label::set_outline_size(float pixels) {
  outline_ = std::max(0.0f, pixels);
  queue_redraw();
}

void Label::set_outline_color(const Color& c) {
  outline_color_ = c;
  queue_redraw();
}

// Each line's x is stored in lines_, so the layout must be redone, but the space the text needs
// stays the same.
void Label::set_horizontal_alignment(HorizontalAlignment a) {
  h_align_ = a;
  dirty_ = true;
  queue_redraw();
}

void Label::set_vertical_alignment(VerticalAlignment a) {
  v_align_ = a;
  dirty_ = true;
  queue_redraw();
}

void Label::set_wrap(WrapMode mode) {
  wrap_ = mode;
  text_changed();
}

void Label::set_overrun(TextOverrun overrun) {
  overrun_ = overrun;
  text_changed();
}

void Label::set_line_spacing(float pixels) {
  line_spacing_ = pixels;
  text_changed();
}

void Label::_resized() {
  dirty_ = true;
  // A wrapped label is as tall as its lines at its new width.
  if (wrap_ != WrapMode::Off) content_minimum_changed();
}

float Label::lines_height(int count) const {
  std::shared_ptr<Font> font = used_font();
  if (!font || count <= 0) return 0.0f;
  const float n = float(count);
  // Spacing goes between lines only: three lines of height 20 with a spacing of 4 take 3 * 20 + 2
  // * 4 = 68.
  return n * font->line_height(float(font_size_)) + (n - 1.0f) * line_spacing_;
}

Vec2 Label::_content_minimum_size() const {
  std::shared_ptr<Font> font = used_font();
  if (!font) return Vec2(0.0f);
  // An empty label keeps the height of one line.
  const float height = lines_height(std::max<int>(1, int(lines().size())));
  // A label that may wrap or cut its lines asks for no width, so it can be made narrower than its
  // text.
  if (wrap_ != WrapMode::Off || overrun_ != TextOverrun::None) return Vec2(0.0f, height);
  return Vec2(layout_text(*font, text_, float(font_size_)).width, height);
}

const std::vector<Label::Line>& Label::lines() const {
  lay_out();
  return lines_;
}

void Label::lay_out() const {
  std::shared_ptr<Font> font = used_font();
  // Comparing the font as well catches a change of used_font() that no setter here reported.
  if (!dirty_ && font == laid_out_with_) return;
  dirty_ = false;
  laid_out_with_ = font;
  lines_.clear();
  if (!font) return;
  const float size = float(font_size_);
  const float avail = this->size().x;
  LayoutOptions opts;
  opts.wrap = avail > 0.0f ? wrap_ : WrapMode::Off;
  opts.width = opts.wrap != WrapMode::Off ? avail : 0.0f;
  opts.line_spacing = line_spacing_;
  const TextLayout layout = layout_text(*font, text_, size, opts);
  // The layout's char_begin and char_end index decoded characters, not UTF-8 bytes, so the slices
  // are taken from the decoded text.
  const std::u32string chars = decode_utf8(text_);

  const float top = v_align_ == VerticalAlignment::Top      ? 0.0f
                    : v_align_ == VerticalAlignment::Center ? (this->size().y - layout.height) * 0.5f
                                                            : this->size().y - layout.height;
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const LayoutLine& ll = layout.lines[i];
    std::u32string shown = chars.substr(std::size_t(ll.char_begin), std::size_t(ll.char_end - ll.char_begin));
    std::erase(shown, U'\r');
    Line line{encode_utf8(shown), 0.0f, top + layout.baseline(int(i)), ll.width};
    if (overrun_ == TextOverrun::Ellipsis && ll.width > avail) {
      line.text = ellipsize(*font, line.text, size, avail);
      line.width = font->string_width(line.text, size);
    }
    line.x = h_align_ == HorizontalAlignment::Left     ? 0.0f
             : h_align_ == HorizontalAlignment::Center ? (avail - line.width) * 0.5f
                                                       : avail - line.width;
    // A line wider than the label starts at its left edge whatever the alignment.
    if (overrun_ != TextOverrun::None) line.x = std::max(0.0f, line.x);
    lines_.push_back(std::move(line));
  }
}

void Label::_draw(Painter& painter) {
  std::shared_ptr<Font> font = used_font();
  if (!font) return;
  const bool clip = overrun_ != TextOverrun::None;
  if (clip) painter.push_clip(local_rect());
  for (const Line& line : lines())
    painter.text(Vec2(line.x, line.baseline), line.text, font, float(font_size_), color_, outline_, outline_color_);
  if (clip) painter.pop_clip();
}

}  // namespace orv
