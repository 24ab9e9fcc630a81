#include "engine/render/font_mesh.h"

#include <algorithm>

#include "engine/math/polygon.h"

namespace orv {

std::vector<GlyphRegion> glyph_regions(const std::vector<std::vector<Vec2>>& loops) {
  // A loop's depth is how many other loops hold it: even depths are filled
  // outlines, odd ones their holes, whatever way the font winds them.
  const std::size_t n = loops.size();
  std::vector<int> depth(n, 0), parent(n, -1);
  std::vector<float> area(n);
  for (std::size_t i = 0; i < n; ++i) area[i] = std::abs(polygon_signed_area2(loops[i]));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      if (i == j || area[j] <= area[i] || !point_in_polygon(loops[i][0], loops[j])) continue;
      ++depth[i];
      // The smallest loop that holds it is the one it sits in.
      if (parent[i] < 0 || area[j] < area[std::size_t(parent[i])]) parent[i] = int(j);
    }
  std::vector<GlyphRegion> regions;
  std::vector<int> region_of(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    if (depth[i] % 2 != 0) continue;
    region_of[i] = int(regions.size());
    GlyphRegion r;
    r.outer = loops[i];
    if (is_polygon_clockwise(r.outer)) std::reverse(r.outer.begin(), r.outer.end());
    regions.push_back(std::move(r));
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (depth[i] % 2 == 0 || parent[i] < 0 || region_of[std::size_t(parent[i])] < 0) continue;
    std::vector<Vec2> hole = loops[i];
    if (!is_polygon_clockwise(hole)) std::reverse(hole.begin(), hole.end());
    regions[std::size_t(region_of[std::size_t(parent[i])])].holes.push_back(std::move(hole));
  }
  return regions;
}

namespace {

void add_vertex(SurfaceArrays& out, const Vec3& p, const Vec3& n) {
  out.positions.push_back(p);
  out.normals.push_back(n);
}

// Front and back faces of one region, then the walls of its loops (all of
// them counter-clockwise around the fill, so each edge's right-hand normal
// points away from it). Triangles wind clockwise seen from their front.
void add_region(SurfaceArrays& out, const GlyphRegion& region, float scale, Vec2 offset, float half_depth) {
  std::vector<Vec2> pts = region.outer;
  for (const auto& h : region.holes) pts.insert(pts.end(), h.begin(), h.end());
  const std::vector<int> tris = triangulate_polygon_with_holes(region.outer, region.holes);
  auto at = [&](const Vec2& p, float z) { return Vec3((p + offset) * scale, z); };
  for (int side = 0; side < (half_depth > 0.0f ? 2 : 1); ++side) {
    const float z = side == 0 ? half_depth : -half_depth;
    const Vec3 n(0.0f, 0.0f, side == 0 ? 1.0f : -1.0f);
    const auto base = std::uint32_t(out.positions.size());
    for (const Vec2& p : pts) add_vertex(out, at(p, z), n);
    for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
      // The clipped triangles run counter-clockwise seen from +z: the front
      // face takes them turned round, the back face as they are.
      const std::uint32_t a = base + std::uint32_t(tris[t]), b = base + std::uint32_t(tris[t + 1]),
                          c = base + std::uint32_t(tris[t + 2]);
      if (side == 0) out.indices.insert(out.indices.end(), {a, c, b});
      else out.indices.insert(out.indices.end(), {a, b, c});
    }
  }
  if (half_depth <= 0.0f) return;
  auto walls = [&](const std::vector<Vec2>& loop) {
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const Vec2 a = loop[i], b = loop[(i + 1) % loop.size()];
      const Vec2 edge = b - a;
      if (edge == Vec2(0.0f)) continue;
      const Vec3 n = Vec3(normalized(Vec2(edge.y, -edge.x)), 0.0f);
      const auto k = std::uint32_t(out.positions.size());
      add_vertex(out, at(a, half_depth), n);
      add_vertex(out, at(b, half_depth), n);
      add_vertex(out, at(b, -half_depth), n);
      add_vertex(out, at(a, -half_depth), n);
      out.indices.insert(out.indices.end(), {k, k + 1, k + 2, k, k + 2, k + 3});
    }
  };
  walls(region.outer);
  for (const auto& h : region.holes) walls(h);
}

}  // namespace

Error text_mesh_arrays(const Font& font, std::string_view utf8, const TextMeshOptions& o, SurfaceArrays& out) {
  out = SurfaceArrays();
  if (!(o.font_size > 0.0f) || !(o.pixel_size > 0.0f) || !(o.curve_step > 0.0f) || o.depth < 0.0f)
    return Error::InvalidParameter;
  // Pen positions along the line, in pixels.
  struct Placed {
    std::uint32_t glyph;
    float x;
  };
  std::vector<Placed> placed;
  float pen = 0.0f;
  std::uint32_t previous = 0;
  for (char32_t c : decode_utf8(utf8)) {
    if (c == U'\n' || c == U'\r') continue;
    const std::uint32_t g = font.glyph_index(c);
    pen += font.kerning(previous, g, o.font_size);
    placed.push_back({g, pen});
    pen += font.advance(g, o.font_size) + o.glyph_spacing;
    previous = g;
  }
  const float width = placed.empty() ? 0.0f : pen - o.glyph_spacing;
  const float shift = o.align == TextAlign::Left ? 0.0f : o.align == TextAlign::Center ? -width / 2.0f : -width;
  for (const Placed& p : placed)
    for (const GlyphRegion& r : glyph_regions(font.glyph_outline(p.glyph, o.font_size, o.curve_step)))
      add_region(out, r, o.pixel_size, Vec2(p.x + shift, 0.0f), o.depth / 2.0f);
  return Error::Ok;
}

}  // namespace orv
