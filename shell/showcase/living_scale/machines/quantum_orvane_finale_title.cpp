// The title: two lines of text meshes reduced to their front caps, fitted
// to their widths and extruded again with a quarter-round bevel, in one
// builder whose index split tells the lines apart.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <glm/geometric.hpp>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/font.h"
#include "engine/render/font_mesh.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"

namespace orv::shell {
namespace {

// width is the size the glyphs are scaled to, y the height of the line's centre, depth half the
// thickness of the solid; tag is stored with each vertex.
struct Line {
  double width, y, spacing, depth, bevel, tag, curve_step;
};
constexpr Line LINES[] = {{2.65, -0.94, 13, 0.016, 0.002, 0, 1.75}, {1.72, -1.29, 5, 0.009, 0.0011, 1, 2.25}};

// Gives zero rather than NaN for a vector of no length, which _extrude relies on for points inside
// a cap.
Vec2 normalized(const Vec2& v) {
  const float l = glm::length(v);
  return l > 1e-12f ? v / l : Vec2(0.0f);
}

}  // namespace

// Returns the bottom and top y of the fitted line, or nothing, with g untouched, when the text
// yields no usable front caps. Counts are added to extruded, so one pair can gather both lines.
std::optional<Vec2> QuantumOrvaneFinale::_title_line(Geo& g, const Font& font, const std::string& text, double width,
                                                     double y, double spacing, double depth, double bevel, double tag,
                                                     double curve_step, std::pair<int, int>* extruded) {
  TextMeshOptions options;
  options.font_size = 112.0f;
  options.pixel_size = 0.01f;
  options.curve_step = static_cast<float>(curve_step);
  options.depth = 0.04f;
  options.glyph_spacing = static_cast<float>(spacing);
  SurfaceArrays arrays;
  if (text_mesh_arrays(font, text, options, arrays) != Error::Ok) return std::nullopt;
  std::vector<Vec2> points;
  // Welding on exact x and y gives touching triangles the same point index. Without it _extrude
  // could not pair their shared edges and would raise walls inside the glyphs.
  std::map<std::pair<float, float>, int> welded;
  std::vector<std::array<int, 3>> caps;
  const int elements = arrays.element_count();
  for (int t = 0; t + 2 < elements; t += 3) {
    // Sides and back are dropped here, so the 0.04 depth asked for above does not reach the
    // result.
    if (arrays.normals.empty() || arrays.normals[arrays.element(t)].z < 0.99f) continue;
    std::array<int, 3> cap{};
    for (int k = 0; k < 3; ++k) {
      const Vec3& p = arrays.positions[arrays.element(t + k)];
      const auto [it, added] = welded.emplace(std::make_pair(p.x, p.y), static_cast<int>(points.size()));
      if (added) points.emplace_back(p.x, p.y);
      cap[static_cast<std::size_t>(k)] = it->second;
    }
    caps.push_back(cap);
  }
  if (caps.empty()) return std::nullopt;
  Vec2 lo(INFINITY), hi(-INFINITY);
  for (const Vec2& p : points) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  // A line of one vertical stroke still has height; without any width it
  // cannot be fitted.
  if (hi.x - lo.x <= 0.0f) return std::nullopt;
  const double fit = width / (hi.x - lo.x);
  const glm::dvec2 centre = (glm::dvec2(lo) + glm::dvec2(hi)) / 2.0;
  for (Vec2& p : points) p = Vec2((glm::dvec2(p) - centre) * fit + glm::dvec2(0, y));
  const std::pair<int, int> made = _extrude(g, points, caps, depth, bevel, tag);
  if (extruded) {
    extruded->first += made.first;
    extruded->second += made.second;
  }
  const double h = 0.5 * (hi.y - lo.y) * fit;
  return Vec2(static_cast<float>(y - h), static_cast<float>(y + h));
}

// Turns flat triangles into a solid of thickness 2 * depth centred on z = 0. The boundary has to
// be found first, since it gives the outward directions for the bevel and the edges that get
// walls. Returns the numbers of cap triangles and boundary edges.
std::pair<int, int> QuantumOrvaneFinale::_extrude(Geo& g, const std::vector<Vec2>& points,
                                                  const std::vector<std::array<int, 3>>& caps, double depth,
                                                  double bevel, double tag) {
  // Directed boundary edges in the order they joined; an inner edge meets
  // its reverse and both drop out.
  std::vector<std::pair<int, int>> edges;
  std::vector<bool> live;
  std::map<std::pair<int, int>, std::size_t> open;
  std::vector<std::array<int, 3>> ccw;
  for (std::array<int, 3> t : caps) {
    const Vec2 a = points[static_cast<std::size_t>(t[0])], b = points[static_cast<std::size_t>(t[1])],
               c = points[static_cast<std::size_t>(t[2])];
    // With every triangle counter-clockwise, neighbours walk a shared edge in opposite directions
    // and the interior lies to the left of a boundary edge.
    if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) < 0) std::swap(t[1], t[2]);
    ccw.push_back(t);
    for (int k = 0; k < 3; ++k) {
      const std::pair<int, int> e{t[static_cast<std::size_t>(k)], t[static_cast<std::size_t>((k + 1) % 3)]};
      if (const auto it = open.find({e.second, e.first}); it != open.end()) {
        live[it->second] = false;
        open.erase(it);
        continue;
      }
      open.emplace(e, edges.size());
      edges.push_back(e);
      live.push_back(true);
    }
  }
  std::vector<std::pair<int, int>> boundary;
  for (std::size_t i = 0; i < edges.size(); ++i)
    if (live[i]) boundary.push_back(edges[i]);

  std::vector<Vec2> outward(points.size(), Vec2(0.0f)), first(points.size(), Vec2(0.0f));
  for (const auto& [a, b] : boundary) {
    const Vec2 d = normalized(points[static_cast<std::size_t>(b)] - points[static_cast<std::size_t>(a)]);
    // The interior is on the left, so the right-hand perpendicular points out: a bottom edge
    // running (1, 0) gives (0, -1).
    const Vec2 right(d.y, -d.x);
    for (int p : {a, b}) {
      outward[static_cast<std::size_t>(p)] += right;
      first[static_cast<std::size_t>(p)] = right;
    }
  }
  const int base = static_cast<int>(g.v.size());
  // Rows 0 to 5 go from front cap to back cap, inset by bevel at the caps and on the outline at
  // rows 2 and 3. With bevel 0.002 and depth 0.016, row 1 is inset by 0.0006 and sits at z =
  // 0.0154.
  constexpr double THETA[6] = {0, kPi / 4, kPi / 2, kPi / 2, kPi / 4, 0};
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec2 n = normalized(outward[i]);
    // The mitre grows at corners so that both edges move in by the full bevel: at a right angle
    // the dot is 0.707 and the length 1.41. The floor of 0.5 limits the length to 2. Interior
    // points have n = 0 and stay put.
    const Vec2 mitre = n / std::max(glm::dot(n, first[i]), 0.5f);
    for (int row = 0; row < 6; ++row) {
      const double theta = THETA[row];
      const double side = row < 3 ? 1.0 : -1.0;
      const Vec2 xy = points[i] - mitre * static_cast<float>(bevel * (1 - std::sin(theta)));
      const double z = side * (depth - bevel * (1 - std::cos(theta)));
      const Vec3 normal(n * static_cast<float>(std::sin(theta)), static_cast<float>(side * std::cos(theta)));
      g.point(Vec3(xy, static_cast<float>(z)), normal, Vec2(static_cast<float>(tag), 0.0f));
    }
  }
  // Interior points also own six consecutive vertices, which is what keeps this index sum valid.
  const auto at = [&](int point, int row) { return base + point * 6 + row; };
  for (const std::array<int, 3>& t : ccw) {
    g.tri(at(t[0], 0), at(t[1], 0), at(t[2], 0));
    g.tri(at(t[0], 5), at(t[1], 5), at(t[2], 5));
  }
  for (const auto& [a, b] : boundary)
    for (int row = 0; row < 5; ++row) g.quad(at(a, row), at(b, row), at(b, row + 1), at(a, row + 1));
  return {static_cast<int>(ccw.size()), static_cast<int>(boundary.size())};
}

// A missing font does not stop the build: the fallback is tried, and if that fails too, both lines
// are left out and the geometry comes back empty.
QuantumOrvaneFinale::Geo QuantumOrvaneFinale::_build_title_geo() {
  Geo g;
  const std::string root = tree() ? tree()->paths().package_dir() : std::string();
  std::shared_ptr<Font> font;
  const std::string wanted = (std::filesystem::path(root) / FONT_PATH).string();
  if (Font::load(wanted, font) != Error::Ok || !font) {
    const std::string stand_in = (std::filesystem::path(root) / FALLBACK_FONT_PATH).string();
    log::warn("living scale: the title font %s is missing; the title is set in %s", wanted.c_str(), stand_in.c_str());
    font = nullptr;
    if (Font::load(stand_in, font) != Error::Ok) font = nullptr;
  }
  const std::string texts[] = {"Orvane Vistel", address_line};
  _title_lines = 0;
  _title_split = 0;
  std::pair<int, int> extruded{0, 0};
  for (int i = 0; i < 2; ++i) {
    const Line& l = LINES[i];
    // A line left out keeps a span of no height at its centre, so the
    // arrival timing never divides by a zero box.
    Vec2 span(static_cast<float>(l.y));
    const std::optional<Vec2> got =
        font ? _title_line(g, *font, texts[i], l.width, l.y, l.spacing, l.depth, l.bevel, l.tag, l.curve_step,
                            &extruded)
             : std::nullopt;
    if (got) {
      span = *got;
      // Bit i records that line i was built, so 3 means both.
      _title_lines |= 1 << i;
    } else {
      log::warn("living scale: title line %d (\"%s\") has no front-facing glyph and is left out", i + 1,
                texts[i].c_str());
    }
    if (i == 0) {
      _glyph_y.x = span.x;
      _glyph_y.y = span.y;
      // Must be taken before the second line is added: triangles below this count belong to the
      // first line, and zero means it was left out.
      _title_split = static_cast<int>(g.ix.size() / 3);
    } else {
      _glyph_y.z = span.x;
      _glyph_y.w = span.y;
    }
  }
  _title_caps = extruded.first;
  _title_edges = extruded.second;
  return g;
}

}  // namespace orv::shell
