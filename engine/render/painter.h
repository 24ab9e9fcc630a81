#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/rect2.h"
#include "engine/math/vector.h"
#include "engine/render/font.h"
#include "engine/render/texture.h"

namespace orv {

// Radii of a box's four corners, pixels. A radius larger than half the
// box's shorter side is drawn as half of it (a fully rounded end).
struct CornerRadii {
  float top_left = 0.0f, top_right = 0.0f, bottom_right = 0.0f, bottom_left = 0.0f;
  static CornerRadii all(float r) { return {r, r, r, r}; }
  friend bool operator==(const CornerRadii&, const CornerRadii&) = default;
};

// The recorded forms of 2D drawing, in the painter's pixels (x right, y
// down). Colours are sRGB with straight alpha.

// A box with optional rounded corners: the fill inside the border, the
// border `border_width` pixels wide inside the rectangle's edge. A colour
// with alpha 0 is not drawn.
struct BoxShape {
  Rect2 rect;
  Color fill{0, 0, 0, 0};
  Color border{0, 0, 0, 0};
  float border_width = 0.0f;
  CornerRadii radii;
  bool antialiased = true;  // a one-pixel soft edge outside the outline
};

// A disc, or a ring of `width` centred on the radius.
struct CircleShape {
  Vec2 center{0.0f};
  float radius = 0.0f;
  Color color{1, 1, 1, 1};
  bool filled = true;
  float width = 1.0f;
  bool antialiased = true;
};

// Connected segments `width` pixels wide with mitred joins; closed ones
// join the last point to the first.
struct LineShape {
  std::vector<Vec2> points;
  Color color{1, 1, 1, 1};
  float width = 1.0f;
  bool closed = false;
};

// A filled simple polygon (either winding, no holes).
struct PolygonShape {
  std::vector<Vec2> points;
  Color color{1, 1, 1, 1};
};

// A run of text from a distance-field font: `origin` is the left end of the
// first line's baseline; line breaks start new lines one line height below.
// Text is not wrapped here (labels do their own layout).
struct TextShape {
  Vec2 origin{0.0f};
  std::string text;
  std::shared_ptr<Font> font;
  float size = 16.0f;  // font size, pixels
  Color color{1, 1, 1, 1};
  float outline = 0.0f;  // pixels around every glyph, drawn below it
  Color outline_color{0, 0, 0, 1};
};

// A texture stretched over a rectangle; `uv` picks the part shown (0..1,
// v down), `modulate` multiplies its colour.
struct ImageShape {
  Rect2 rect;
  std::shared_ptr<Texture> texture;
  Rect2 uv{0.0f, 0.0f, 1.0f, 1.0f};
  Color modulate{1, 1, 1, 1};
};

using PaintShape = std::variant<BoxShape, CircleShape, LineShape, PolygonShape, TextShape, ImageShape>;

// One recorded drawing, limited to `clip` when `clipped` (painter pixels).
struct PaintCommand {
  PaintShape shape;
  bool clipped = false;
  Rect2 clip;
};

// Records 2D drawing as commands, in order; nothing is drawn here. The
// commands stay readable (tests and hit areas read them back) and are turned
// into triangles by `tessellate_canvas` (canvas_geometry.h).
class Painter {
 public:
  void box(const BoxShape& box) { add(box); }
  void rect(const Rect2& rect, const Color& fill) { add(BoxShape{rect, fill, {}, 0.0f, {}, false}); }
  void rounded_rect(const Rect2& rect, const Color& fill, float radius) {
    add(BoxShape{rect, fill, {}, 0.0f, CornerRadii::all(radius), true});
  }
  void circle(const Vec2& center, float radius, const Color& color) {
    add(CircleShape{center, radius, color, true, 1.0f, true});
  }
  void ring(const Vec2& center, float radius, const Color& color, float width) {
    add(CircleShape{center, radius, color, false, width, true});
  }
  void line(const Vec2& from, const Vec2& to, const Color& color, float width = 1.0f) {
    add(LineShape{{from, to}, color, width, false});
  }
  void polyline(std::vector<Vec2> points, const Color& color, float width = 1.0f, bool closed = false) {
    add(LineShape{std::move(points), color, width, closed});
  }
  void polygon(std::vector<Vec2> points, const Color& color) { add(PolygonShape{std::move(points), color}); }
  // Null font: nothing is recorded.
  void text(const Vec2& origin, std::string_view text, std::shared_ptr<Font> font, float size, const Color& color,
            float outline = 0.0f, const Color& outline_color = Color(0, 0, 0, 1));
  // Null texture: nothing is recorded.
  void image(const Rect2& rect, std::shared_ptr<Texture> texture, const Color& modulate = Color(1, 1, 1, 1),
             const Rect2& uv = Rect2(0, 0, 1, 1));

  // Later commands are limited to the rectangle (within any clip already
  // pushed) until the matching pop.
  void push_clip(const Rect2& rect);
  void pop_clip();

  const std::vector<PaintCommand>& commands() const { return commands_; }
  bool empty() const { return commands_.empty(); }
  void clear();

 private:
  void add(PaintShape shape);

  std::vector<PaintCommand> commands_;
  std::vector<Rect2> clips_;
};

}  // namespace orv
