#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/render/detail/msdf.h"
#include "engine/render/font.h"

using namespace orv;
using detail::DVec2;
using detail::EdgeChannels;
using detail::EdgeSegment;

namespace {

// The shell's distance-field copies: 64-pixel glyphs, an 8-pixel range.
FontOptions pill_options(bool multichannel) { return FontOptions{.base_size = 64, .spread = 8, .multichannel = multichannel}; }

std::shared_ptr<Font> package_font(const char* rel, FontOptions options) {
  std::shared_ptr<Font> f;
  EXPECT_EQ(Font::load(fs::join(ORVANE_PACKAGE_DIR, rel), f, options), Error::Ok);
  return f;
}

constexpr const char* kPillBold = "assets/fonts/OrvaneSans-Bold.ttf";

std::array<int, 3> texel(const Font& font, const GlyphInfo& g, int x, int y) {
  const std::uint8_t* p = font.page(g.page).data().data() +
                          (std::size_t(g.atlas_position.y + y) * Font::kPageSize + std::size_t(g.atlas_position.x + x)) * 3;
  return {p[0], p[1], p[2]};
}

int median(const std::array<int, 3>& v) { return std::max(std::min(v[0], v[1]), std::min(std::max(v[0], v[1]), v[2])); }

// The glyph's texels as bytes, row by row.
std::vector<std::uint8_t> glyph_bytes(const Font& font, const GlyphInfo& g) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < g.size.y; ++y)
    for (int x = 0; x < g.size.x; ++x)
      for (int v : texel(font, g, x, y)) out.push_back(std::uint8_t(v));
  return out;
}

using Loops = std::vector<std::vector<Vec2>>;

// Non-zero winding of the loops around p, in doubles.
bool inside(const Loops& loops, DVec2 p) {
  int w = 0;
  for (const auto& loop : loops)
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const DVec2 a(loop[i]), b(loop[(i + 1) % loop.size()]);
      if ((a.y <= p.y) == (b.y <= p.y)) continue;
      const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (x > p.x) w += b.y > a.y ? 1 : -1;
    }
  return w != 0;
}

double distance_to(const Loops& loops, DVec2 p) {
  double best = std::numeric_limits<double>::max();
  for (const auto& loop : loops)
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const DVec2 a(loop[i]), b(loop[(i + 1) % loop.size()]);
      const DVec2 ab = b - a;
      const double t = std::clamp(glm::dot(p - a, ab) / std::max(glm::dot(ab, ab), 1e-12), 0.0, 1.0);
      best = std::min(best, glm::length(p - (a + ab * t)));
    }
  return best;
}

// The centre of a glyph's texel in its outline's pixels (from the pen, y up).
DVec2 texel_centre(const GlyphInfo& g, int x, int y) {
  return DVec2(g.offset.x + float(x) + 0.5f, -(g.offset.y + float(y) + 0.5f));
}

int popcount(EdgeChannels c) { return (int(c) & 1) + ((int(c) >> 1) & 1) + ((int(c) >> 2) & 1); }

}  // namespace

// Every texel centre inside the outline has its median above the edge value,
// every one outside below it; only texels within a small band of the outline
// (an 8-bit step of the field is 1/16 pixel) may read either way.
TEST(MultichannelFont, TheMedianIsInsideExactlyWhereTheOutlineIs) {
  struct Case {
    const char* font;
    std::u32string chars;
  };
  const Case cases[] = {{kPillBold, U"EaSgQ@&%4W"}, {FontLibrary::kRegularPath, U"MkBe8w"}, {FontLibrary::kBoldPath, U"Rx#"}};
  constexpr double kBand = 0.1;
  for (const Case& c : cases) {
    auto font = package_font(c.font, pill_options(true));
    ASSERT_TRUE(font);
    for (char32_t ch : c.chars) {
      SCOPED_TRACE(std::string(c.font) + " '" + encode_utf8(std::u32string(1, ch)) + "'");
      const std::uint32_t index = font->glyph_index(ch);
      ASSERT_NE(index, 0u);
      const GlyphInfo& g = font->glyph(index);
      ASSERT_TRUE(g.has_bitmap);
      const Loops loops = font->glyph_outline(index, float(font->options().base_size), 0.05f);
      ASSERT_FALSE(loops.empty());
      int wrong = 0, in = 0, out = 0;
      for (int y = 0; y < g.size.y; ++y)
        for (int x = 0; x < g.size.x; ++x) {
          const DVec2 p = texel_centre(g, x, y);
          const bool is_in = inside(loops, p);
          (is_in ? in : out)++;
          if ((median(texel(*font, g, x, y)) > 127) != is_in && distance_to(loops, p) > kBand) ++wrong;
        }
      EXPECT_EQ(wrong, 0) << "of " << in << " texels inside and " << out << " outside";
      EXPECT_GT(in, 100);
      // The spread pads the glyph on every side: its border lies a spread
      // (less half a texel) from the outline at least, and outside.
      const double pad = font->options().spread - 0.5;
      int near_border = 0;
      for (int y = 0; y < g.size.y; ++y)
        for (int x = 0; x < g.size.x; ++x) {
          if (x != 0 && y != 0 && x != g.size.x - 1 && y != g.size.y - 1) continue;
          near_border += distance_to(loops, texel_centre(g, x, y)) < pad - 1e-3 ||
                         median(texel(*font, g, x, y)) >= 128;
        }
      EXPECT_EQ(near_border, 0);
    }
  }
}

// A corner's two edges reach the field in different channels: near the
// corners of an 'E' the channels disagree, while a single-channel font's
// page stays one byte a texel.
TEST(MultichannelFont, GlyphsGoToRgbPagesWithChannelsThatDifferAtCorners) {
  auto multi = package_font(kPillBold, pill_options(true));
  auto single = package_font(kPillBold, pill_options(false));
  ASSERT_TRUE(multi && single);
  const GlyphInfo& g = multi->glyph(multi->glyph_index(U'E'));
  ASSERT_TRUE(g.has_bitmap);
  EXPECT_EQ(multi->page(0).format(), ImageFormat::RGB8);
  (void)single->glyph(single->glyph_index(U'E'));
  EXPECT_EQ(single->page(0).format(), ImageFormat::L8);
  EXPECT_FALSE(single->options().multichannel) << "off unless asked for";
  int differing = 0;
  for (int y = 0; y < g.size.y; ++y)
    for (int x = 0; x < g.size.x; ++x) {
      const std::array<int, 3> t = texel(*multi, g, x, y);
      differing += t[0] != t[1] || t[1] != t[2];
    }
  EXPECT_GT(differing, 200);
  // Metrics and placement are the font's, whatever the field.
  const GlyphInfo& s = single->glyph(single->glyph_index(U'E'));
  EXPECT_NEAR(g.offset.x, s.offset.x, 1.0f);
  EXPECT_NEAR(g.offset.y, s.offset.y, 1.0f);
  EXPECT_NEAR(float(g.size.x), float(s.size.x), 2.0f);
  EXPECT_NEAR(float(g.size.y), float(s.size.y), 2.0f);
  EXPECT_FLOAT_EQ(multi->string_width("Edge", 48), single->string_width("Edge", 48));
}

// The same glyph gives the same bytes every time: drawn on first use, or
// prepared ahead on several threads, each with a FreeType of its own.
TEST(MultichannelFont, AGlyphsFieldIsTheSameBytesEveryTime) {
  auto lazy = package_font(kPillBold, pill_options(true));
  auto ready = package_font(kPillBold, pill_options(true));
  ASSERT_TRUE(lazy && ready);
  const std::u32string text = U"Listening 42% \u00e9Wg";
  std::u32string distinct;
  for (char32_t c : text)
    if (distinct.find(c) == std::u32string::npos) distinct += c;
  EXPECT_EQ(ready->prepare_glyphs(text, 4), int(distinct.size()));
  for (char32_t c : text) {
    SCOPED_TRACE(int(c));
    const GlyphInfo& a = lazy->glyph(lazy->glyph_index(c));
    const GlyphInfo& b = ready->glyph(ready->glyph_index(c));
    ASSERT_EQ(a.has_bitmap, b.has_bitmap);
    if (!a.has_bitmap) continue;
    ASSERT_EQ(a.size, b.size);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_TRUE(glyph_bytes(*lazy, a) == glyph_bytes(*ready, b));
  }
}

// ---- The generator on shapes of its own -------------------------------------

namespace {

detail::EdgeContour polygon(std::initializer_list<DVec2> points) {
  detail::EdgeContour c;
  const std::vector<DVec2> p(points);
  for (std::size_t i = 0; i < p.size(); ++i) c.push_back(EdgeSegment::line(p[i], p[(i + 1) % p.size()]));
  return c;
}

// A circle of four cubics (the usual quarter arcs), anticlockwise or not.
detail::EdgeContour circle(DVec2 centre, double r, bool anticlockwise) {
  constexpr double k = 0.5522847498307936;  // control arm of a quarter arc
  detail::EdgeContour c;
  for (int q = 0; q < 4; ++q) {
    const double a0 = q * 1.5707963267948966, a1 = a0 + 1.5707963267948966;
    const DVec2 p0 = centre + r * DVec2(std::cos(a0), std::sin(a0)), p3 = centre + r * DVec2(std::cos(a1), std::sin(a1));
    const DVec2 t0(-std::sin(a0), std::cos(a0)), t1(-std::sin(a1), std::cos(a1));
    c.push_back(EdgeSegment::cubic(p0, p0 + k * r * t0, p3 - k * r * t1, p3));
  }
  if (!anticlockwise) {
    detail::EdgeContour reversed;
    for (auto it = c.rbegin(); it != c.rend(); ++it) reversed.push_back(EdgeSegment::cubic(it->p[3], it->p[2], it->p[1], it->p[0]));
    c = reversed;
  }
  return c;
}

// Whether the edges either side of each sharp corner share exactly one
// channel and the edges of every smooth junction the same channels.
::testing::AssertionResult corners_separate(const detail::EdgeShape& shape) {
  for (const detail::EdgeContour& c : shape)
    for (std::size_t i = 0; i < c.size(); ++i) {
      const EdgeSegment& before = c[(i + c.size() - 1) % c.size()];
      const EdgeSegment& after = c[i];
      const DVec2 a = glm::normalize(before.end_direction()), b = glm::normalize(after.start_direction());
      const bool corner = std::atan2(std::abs(a.x * b.y - a.y * b.x), glm::dot(a, b)) > 3.14159265358979 - detail::kCornerAngle;
      const int shared = popcount(EdgeChannels(int(before.channels) & int(after.channels)));
      if (corner && shared != 1)
        return ::testing::AssertionFailure() << "edges " << i - 1 << " and " << i << " share " << shared << " channels at a corner";
      if (!corner && before.channels != after.channels && popcount(after.channels) == 3 && popcount(before.channels) == 3)
        return ::testing::AssertionFailure() << "a smooth junction changes colour at edge " << i;
    }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(MultichannelField, EdgeColouringSeparatesChannelsAtEverySharpCorner) {
  // One corner where a cubic comes back to the line it left from.
  detail::EdgeContour teardrop{EdgeSegment::line(DVec2(0, 0), DVec2(10, 0)),
                               EdgeSegment::cubic(DVec2(10, 0), DVec2(20, 0), DVec2(0, 20), DVec2(0, 0))};
  struct Case {
    const char* what;
    detail::EdgeShape shape;
    std::size_t edges;  // after colouring (a teardrop of few edges is cut up)
    bool all_white;
  };
  const Case cases[] = {
      {"a square", {polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}})}, 4, false},
      {"a triangle", {polygon({{0, 0}, {10, 0}, {5, 8}})}, 3, false},
      {"an L of six corners", {polygon({{0, 0}, {8, 0}, {8, 2}, {2, 2}, {2, 10}, {0, 10}})}, 6, false},
      {"seven corners (the last run must skip a colour)",
       {polygon({{0, 0}, {6, 0}, {8, 2}, {8, 6}, {6, 8}, {2, 8}, {0, 5}})}, 7, false},
      {"a circle of cubics", {circle(DVec2(0, 0), 5, true)}, 4, true},
      {"a polygon turning 5 degrees a corner", {[] {
         detail::EdgeContour c;
         for (int i = 0; i < 72; ++i) {
           const double a0 = i * 0.0872664626, a1 = (i + 1) * 0.0872664626;
           c.push_back(EdgeSegment::line(DVec2(std::cos(a0), std::sin(a0)) * 20.0, DVec2(std::cos(a1), std::sin(a1)) * 20.0));
         }
         return c;
       }()},
       72, true},
      {"a teardrop", {teardrop}, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    detail::EdgeShape shape = c.shape;
    detail::colour_edges(shape);
    ASSERT_EQ(shape.size(), 1u);
    EXPECT_EQ(shape[0].size(), c.edges);
    EXPECT_TRUE(corners_separate(shape));
    const bool white = std::all_of(shape[0].begin(), shape[0].end(), [](const EdgeSegment& e) { return e.channels == EdgeChannels::White; });
    EXPECT_EQ(white, c.all_white);
    // Every channel sees edges.
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_TRUE(std::any_of(shape[0].begin(), shape[0].end(), [&](const EdgeSegment& e) { return detail::has_channel(e.channels, ch); }));
    // Coloured again, the same colours.
    detail::EdgeShape again = shape;
    detail::colour_edges(again);
    for (std::size_t i = 0; i < shape[0].size(); ++i) EXPECT_EQ(again[0][i].channels, shape[0][i].channels);
  }
}

// Each kind of edge measured against thousands of its points from a grid
// around it: the distance and its sign (left of the edge's direction
// positive), for curves whose inside sees three points square on to them.
TEST(MultichannelField, EdgeDistancesMatchTheNearestOfTheEdgesPoints) {
  struct Case {
    const char* what;
    EdgeSegment edge;
  };
  const Case cases[] = {
      {"a line", EdgeSegment::line(DVec2(-3, -1), DVec2(4, 2))},
      {"a quadratic hairpin", EdgeSegment::quadratic(DVec2(-3, -2), DVec2(0, 12), DVec2(3, -2))},
      {"a shallow quadratic", EdgeSegment::quadratic(DVec2(-4, 0), DVec2(0, 1), DVec2(4, 0.5))},
      {"an s-shaped cubic", EdgeSegment::cubic(DVec2(-4, 0), DVec2(-1, 6), DVec2(1, -6), DVec2(4, 0))},
      {"a looping cubic", EdgeSegment::cubic(DVec2(-3, 0), DVec2(6, 5), DVec2(-6, 5), DVec2(3, 0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr int kPoints = 8000;
    std::vector<DVec2> points;
    for (int i = 0; i <= kPoints; ++i) points.push_back(c.edge.point(double(i) / kPoints));
    int far_off = 0, wrong_side = 0;
    for (double y = -6.1; y <= 8.0; y += 0.37)
      for (double x = -7.1; x <= 7.0; x += 0.37) {
        const DVec2 p(x, y);
        int best = 0;
        double nearest = std::numeric_limits<double>::max();
        for (int i = 0; i <= kPoints; ++i) {
          const DVec2 to = points[std::size_t(i)] - p;
          if (glm::dot(to, to) < nearest) nearest = glm::dot(to, to), best = i;
        }
        const double want = glm::length(points[std::size_t(best)] - p);
        const detail::EdgeDistance d = c.edge.distance(p);
        if (std::abs(std::abs(d.distance) - want) > 3e-3) ++far_off;
        const double t = double(best) / kPoints;
        const DVec2 tangent = c.edge.derivative(t), to = p - points[std::size_t(best)];
        const double side = tangent.x * to.y - tangent.y * to.x;
        // The side is clear where the nearest point is inside the edge and not all but on it.
        if (t > 0.01 && t < 0.99 && want > 0.05 && (side > 0.0) != (d.distance > 0.0)) ++wrong_side;
      }
    EXPECT_EQ(far_off, 0);
    EXPECT_EQ(wrong_side, 0);
  }
}

// A circle of quadratic arcs (each with its control where the ends' tangents meet).
detail::EdgeContour quadratic_circle(DVec2 centre, double r, bool anticlockwise) {
  constexpr int kArcs = 8;
  constexpr double kArc = 6.283185307179586 / kArcs;
  detail::EdgeContour c;
  for (int i = 0; i < kArcs; ++i) {
    const double a0 = i * kArc, a1 = a0 + kArc, mid = a0 + 0.5 * kArc;
    c.push_back(EdgeSegment::quadratic(centre + r * DVec2(std::cos(a0), std::sin(a0)),
                                       centre + r / std::cos(0.5 * kArc) * DVec2(std::cos(mid), std::sin(mid)),
                                       centre + r * DVec2(std::cos(a1), std::sin(a1))));
  }
  if (!anticlockwise) {
    detail::EdgeContour reversed;
    for (auto it = c.rbegin(); it != c.rend(); ++it) reversed.push_back(EdgeSegment::quadratic(it->p[2], it->p[1], it->p[0]));
    c = reversed;
  }
  return c;
}

// A ring (a circle of curves round a square hole, each wound the other way,
// in either winding): every texel's median gives its distance to the ring to
// the field's 8-bit step, the curves measured against thousands of their
// points; beyond the hole's corners the median is the nearer of the two
// sides' lines, which keeps those corners sharp.
TEST(MultichannelField, DistancesAreRightForCurvesAndLinesInEitherWinding) {
  constexpr double kSpread = 4.0, kStep = 2.0 * kSpread / 255.0;
  struct Case {
    const char* what;
    detail::EdgeContour (*curve)(DVec2, double, bool);
  };
  const Case cases[] = {{"cubics", &circle}, {"quadratics", &quadratic_circle}};
  for (const Case& c : cases)
    for (bool anticlockwise : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (anticlockwise ? ", anticlockwise ring" : ", clockwise ring"));
      const detail::EdgeContour outer = c.curve(DVec2(0, 0), 10.0, anticlockwise);
      std::vector<DVec2> points;
      for (const EdgeSegment& e : outer)
        for (int i = 0; i < 1000; ++i) points.push_back(e.point(i / 1000.0));
      detail::EdgeContour hole = anticlockwise ? polygon({{-4, -4}, {-4, 4}, {4, 4}, {4, -4}})
                                               : polygon({{-4, -4}, {4, -4}, {4, 4}, {-4, 4}});
      detail::EdgeShape shape{outer, hole};
      detail::colour_edges(shape);
      const detail::FieldBox box{-15, 15, 30, 30};
      const std::vector<std::uint8_t> field = detail::multichannel_field(shape, box, kSpread);
      ASSERT_EQ(field.size(), 30u * 30u * 3u);
      int checked = 0;
      for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
          const DVec2 p(box.left + x + 0.5, box.top - y - 0.5);
          // The curve bulges round the centre: inside it is nearer the centre than its nearest point.
          const DVec2* nearest = &points[0];
          for (const DVec2& q : points)
            if (glm::dot(q - p, q - p) < glm::dot(*nearest - p, *nearest - p)) nearest = &q;
          const double to_curve = (glm::length(p) < glm::length(*nearest) ? 1.0 : -1.0) * glm::length(*nearest - p);
          const DVec2 q = glm::abs(p) - DVec2(4.0);
          const double to_square = glm::length(glm::max(q, DVec2(0.0))) + std::min(std::max(q.x, q.y), 0.0);
          const double truth = std::min(to_curve, to_square);  // inside the ring positive
          if (std::abs(truth) > kSpread - kStep) continue;
          ++checked;
          const std::uint8_t* t = &field[(std::size_t(y) * 30 + std::size_t(x)) * 3];
          const double m = (median({t[0], t[1], t[2]}) - 127.5) * kStep;
          const bool past_corner = q.x > 0.0 && q.y > 0.0 && to_square < to_curve;
          EXPECT_NEAR(m, past_corner ? std::max(q.x, q.y) : truth, kStep) << p.x << ", " << p.y;
        }
      EXPECT_GT(checked, 400);
    }
}

// Contours that overlap (as composite glyphs and variable fonts may have)
// put edges inside the filled area; the field still shows one filled union,
// at the texels and between them.
TEST(MultichannelField, OverlappingContoursFillTheirUnion) {
  // Three bars crossing at the middle, as an asterisk is often drawn, and a
  // circle overlapping one of their ends.
  detail::EdgeShape shape;
  std::vector<std::array<DVec2, 4>> bars;
  for (int i = 0; i < 3; ++i) {
    const double a = 0.3 + i * 1.0471975511965976;
    const DVec2 along(std::cos(a), std::sin(a)), across(-along.y, along.x);
    const std::array<DVec2, 4> bar{-9.0 * along - 1.4 * across, 9.0 * along - 1.4 * across, 9.0 * along + 1.4 * across,
                                   -9.0 * along + 1.4 * across};
    bars.push_back(bar);
    shape.push_back(polygon({bar[0], bar[1], bar[2], bar[3]}));
  }
  shape.push_back(circle(DVec2(8, 3), 3.2, true));
  detail::colour_edges(shape);
  const detail::FieldBox box{-12, 12, 24, 24};
  constexpr double kSpread = 4.0;
  const std::vector<std::uint8_t> field = detail::multichannel_field(shape, box, kSpread);
  auto in_union = [&](DVec2 p) {
    for (const auto& b : bars) {
      bool in = true;
      for (int k = 0; k < 4; ++k) {
        const DVec2 e = b[std::size_t((k + 1) % 4)] - b[std::size_t(k)], q = p - b[std::size_t(k)];
        in = in && e.x * q.y - e.y * q.x > 0.0;
      }
      if (in) return true;
    }
    return glm::length(p - DVec2(8, 3)) < 3.2;
  };
  auto value = [&](double fx, double fy) {  // blended as a sampler would, texel units from the box's corner
    const int x0 = int(std::floor(fx - 0.5)), y0 = int(std::floor(fy - 0.5));
    const double u = fx - 0.5 - x0, v = fy - 0.5 - y0;
    std::array<double, 3> c{};
    for (int k = 0; k < 3; ++k) {
      auto at = [&](int x, int y) { return double(field[(std::size_t(y) * 24 + std::size_t(x)) * 3 + std::size_t(k)]); };
      c[std::size_t(k)] = (at(x0, y0) * (1 - u) + at(x0 + 1, y0) * u) * (1 - v) + (at(x0, y0 + 1) * (1 - u) + at(x0 + 1, y0 + 1) * u) * v;
    }
    return std::max(std::min(c[0], c[1]), std::min(std::max(c[0], c[1]), c[2]));
  };
  int wrong = 0, checked = 0;
  // Every texel centre, and a grid of points between them, away from the union's outline.
  for (double fy = 1.0; fy <= 23.0; fy += 0.25)
    for (double fx = 1.0; fx <= 23.0; fx += 0.25) {
      const DVec2 p(box.left + fx, box.top - fy);
      bool near_edge = false;
      for (double a = 0; a < 6.283 && !near_edge; a += 0.2) near_edge = in_union(p) != in_union(p + 0.3 * DVec2(std::cos(a), std::sin(a)));
      if (near_edge) continue;
      ++checked;
      wrong += (value(fx, fy) > 127.5) != in_union(p);
    }
  EXPECT_GT(checked, 5000);
  EXPECT_EQ(wrong, 0);
}
