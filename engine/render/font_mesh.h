#pragma once

#include <string_view>

#include "engine/core/error.h"
#include "engine/render/font.h"
#include "engine/render/mesh.h"

namespace orv {

enum class TextAlign { Left, Center, Right };

struct TextMeshOptions {
  float font_size = 16.0f;      // pixels
  float pixel_size = 0.01f;     // units of the mesh per pixel
  float curve_step = 0.5f;      // pixels: the length of the straight pieces of glyph curves
  float depth = 0.05f;          // units: front face at +depth/2, back face at -depth/2
  float glyph_spacing = 0.0f;   // extra pixels after every glyph
  TextAlign align = TextAlign::Center;
};

// One line of text as a solid mesh of its glyph outlines: every filled
// region is ear-clipped with its holes left open (a "B" keeps its two
// counters), its front face at z = +depth/2 facing +z, its back face at
// -depth/2 facing -z, and walls along every outline loop facing away from
// the fill (into a hole for a hole's loop). Positions and normals; flat
// faces (the walls' edges are not smoothed). The baseline is at y = 0; x
// runs from 0 (left), is centred on 0 or ends at 0 (right). Line breaks
// are not laid out (the text is one line). InvalidParameter for a bad size;
// a text without any outline gives empty arrays.
Error text_mesh_arrays(const Font& font, std::string_view utf8, const TextMeshOptions& options, SurfaceArrays& out);

// The filled regions of one glyph's outline: each an outer loop (counter-
// clockwise, y up) with the holes inside it (clockwise), found by nesting.
struct GlyphRegion {
  std::vector<Vec2> outer;
  std::vector<std::vector<Vec2>> holes;
};
std::vector<GlyphRegion> glyph_regions(const std::vector<std::vector<Vec2>>& loops);

}  // namespace orv
