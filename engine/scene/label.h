#pragma once

#include <string>
#include <vector>

#include "engine/scene/control.h"

namespace orv {

// What a label does with a line wider than itself.
enum class TextOverrun {
  None,      // the line shows whole and may stick out
  Clip,      // the line is cut at the label's edge
  Ellipsis,  // the line ends with "…" where the rest no longer fits
};

// Text in a 2D view, from the distance-field font: size, colour, outline,
// alignment inside the label's rectangle, wrapping at its width and cutting
// of overlong lines. The lines shown follow the font's own measurements
// (`layout_text`), so what is drawn and what `lines()` reports agree.
class Label : public Control {
 public:
  // One line as shown, in the label's pixels.
  struct Line {
    std::string text;      // as drawn (with "…" when cut)
    float x = 0.0f;        // left end of the baseline
    float baseline = 0.0f;
    float width = 0.0f;    // of the text as drawn
  };

  explicit Label(std::string name = "Label", std::string text = "");

  const std::string& text() const { return text_; }
  void set_text(std::string text);
  int font_size() const { return font_size_; }
  void set_font_size(int pixels);  // at least 1
  const Color& color() const { return color_; }
  void set_color(const Color& c);
  float outline_size() const { return outline_; }
  void set_outline_size(float pixels);
  const Color& outline_color() const { return outline_color_; }
  void set_outline_color(const Color& c);
  HorizontalAlignment horizontal_alignment() const { return h_align_; }
  void set_horizontal_alignment(HorizontalAlignment a);
  VerticalAlignment vertical_alignment() const { return v_align_; }
  void set_vertical_alignment(VerticalAlignment a);
  // Off: only line breaks in the text break lines; otherwise lines wrap at the label's width.
  WrapMode wrap() const { return wrap_; }
  void set_wrap(WrapMode mode);
  TextOverrun overrun() const { return overrun_; }
  void set_overrun(TextOverrun overrun);
  float line_spacing() const { return line_spacing_; }
  void set_line_spacing(float pixels);

  // The lines as they are shown at the label's current size; empty without a font.
  const std::vector<Line>& lines() const;
  // Height of a block of that many lines.
  float lines_height(int count) const;

 protected:
  void _draw(Painter& painter) override;
  Vec2 _content_minimum_size() const override;
  void _resized() override;

 private:
  void text_changed();
  void lay_out() const;

  std::string text_;
  int font_size_ = 16;
  Color color_{1, 1, 1, 1};
  float outline_ = 0.0f;
  Color outline_color_{0, 0, 0, 1};
  HorizontalAlignment h_align_ = HorizontalAlignment::Left;
  VerticalAlignment v_align_ = VerticalAlignment::Top;
  WrapMode wrap_ = WrapMode::Off;
  TextOverrun overrun_ = TextOverrun::None;
  float line_spacing_ = 0.0f;

  mutable bool dirty_ = true;
  mutable std::vector<Line> lines_;
  mutable std::shared_ptr<Font> laid_out_with_;
};

// The longest start of `text` that, followed by "…", is at most `width`
// pixels wide at `size`, with that ending; "…" alone when no character
// fits, "" when not even that does. Text that fits is returned unchanged.
std::string ellipsize(const Font& font, const std::string& text, float size, float width);

}  // namespace orv
