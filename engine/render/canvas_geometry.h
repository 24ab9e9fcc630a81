#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/rect2.h"
#include "engine/math/vector.h"
#include "engine/render/font.h"
#include "engine/render/painter.h"
#include "engine/render/texture.h"

namespace orv {

// 2D drawing as triangles a backend draws in order, in the pixels of the
// target (x right, y down from the top left). Colours are sRGB with straight
// alpha; a backend blends them over what is drawn before.
struct CanvasVertex {
  Vec2 position{0.0f};
  Vec2 uv{0.0f};  // 0..1, v down; unused by solid batches
  Color color{1, 1, 1, 1};
};

enum class CanvasFill {
  Solid,          // vertex colour only
  Image,          // texture times vertex colour
  DistanceField,  // a font atlas page: coverage from the distance field, times vertex colour
};

// A run of triangles that share one way of filling and one clip.
struct CanvasBatch {
  CanvasFill fill = CanvasFill::Solid;
  std::shared_ptr<Texture> texture;  // Image
  std::shared_ptr<Font> font;        // DistanceField: the font and its atlas page
  int page = 0;
  // DistanceField: the field value (0..1) where coverage ends: 0.5 at the
  // glyph's outline, lower for an outline drawn around it.
  float edge = 0.5f;
  bool clipped = false;
  Rect2 clip;  // target pixels, when clipped
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
};

struct CanvasGeometry {
  std::vector<CanvasVertex> vertices;
  std::vector<std::uint32_t> indices;  // three per triangle
  std::vector<CanvasBatch> batches;    // in drawing order

  void clear();
};

// Appends the commands' triangles to `out`, each moved by `offset` and, when
// `clip` is given, limited to it (in target pixels) on top of the command's
// own clip. A command clipped away entirely, a shape of no size and a colour
// of alpha 0 add nothing. Text lays its glyphs into the font's atlas the
// first time they are drawn.
void tessellate_canvas(const std::vector<PaintCommand>& commands, const Vec2& offset, const Rect2* clip,
                       CanvasGeometry& out);

// The field value that ends a glyph's coverage `outline` pixels outside its
// outline, at `size` pixels of a font rendered at `base_size` with `spread`.
float distance_field_edge(float outline, float size, int base_size, int spread);

}  // namespace orv
