/*
 * Checks polygon triangulation, convex clipping, segment intersection and 3D polylines against
 * shapes whose areas, lengths and points can be worked out by hand. The triangulation tests build
 * their outlines with the generators below and pass the resulting indices to one coverage check,
 * which compares winding and total area. Areas are handled as twice the signed area, positive for
 * counter-clockwise outlines. The remaining tests are mostly tables of named or numbered cases,
 * including the degenerate inputs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/polygon.h"
#include "engine/math/polyline.h"

using namespace orv;

namespace {

// The first point is not repeated at the end, so n is the exact vertex count. Clockwise negates
// the angle, which keeps the same starting point and reverses the direction.
std::vector<Vec2> circle(int n, float r, Vec2 c = Vec2(0.0f), bool clockwise = false) {
  std::vector<Vec2> out;
  for (int i = 0; i < n; ++i) {
    const float a = 2.0f * kPiF * float(i) / float(n) * (clockwise ? -1.0f : 1.0f);
    out.push_back(c + r * Vec2(std::cos(a), std::sin(a)));
  }
  return out;
}

// A comb: a bar along the bottom with `teeth` spikes up from it, many reflex corners.
std::vector<Vec2> comb(int teeth) {
  std::vector<Vec2> out = {Vec2(0, 0), Vec2(float(2 * teeth), 0)};
  // Teeth are added from right to left so that the outline stays counter-clockwise after the
  // bottom edge. Each adds three points, so 6 teeth give 20 vertices; with one tooth the points
  // are (0,0), (2,0), (2,1), (1.5,3), (1,1).
  for (int t = teeth - 1; t >= 0; --t) {
    out.push_back(Vec2(float(2 * t + 2), 1));
    out.push_back(Vec2(float(2 * t + 1.5f), 3));
    out.push_back(Vec2(float(2 * t + 1), 1));
  }
  return out;
}

// A spiral band, turning three times: deep pockets that a fan could not fill.
std::vector<Vec2> spiral() {
  std::vector<Vec2> inner, outer;
  for (int i = 0; i <= 60; ++i) {
    // The radius grows by about 1.57 per turn while the band is 0.5 wide, so neighbouring turns
    // never touch.
    const float a = float(i) * 0.3f, r = 1.0f + 0.25f * a;
    outer.push_back((r + 0.5f) * Vec2(std::cos(a), std::sin(a)));
    inner.push_back(r * Vec2(std::cos(a), std::sin(a)));
  }
  std::vector<Vec2> out(outer.begin(), outer.end());
  // The inner edge is appended backwards, which joins the two edges into a single closed outline
  // of 122 points without crossing.
  out.insert(out.end(), inner.rbegin(), inner.rend());
  return out;
}

// Checks a triangulation: every triangle in the given winding (or flat), and
// their areas adding up to the region's.
void expect_covers(const std::vector<Vec2>& pts, const std::vector<int>& tris, float area2, bool ccw) {
  ASSERT_EQ(tris.size() % 3, 0u);
  float sum = 0.0f;
  for (std::size_t t = 0; t < tris.size(); t += 3) {
    const float a2 = polygon_signed_area2({pts[std::size_t(tris[t])], pts[std::size_t(tris[t + 1])], pts[std::size_t(tris[t + 2])]});
    // The small negative margin admits flat triangles, which collinear points can produce.
    EXPECT_GE(ccw ? a2 : -a2, -1e-4f) << "triangle " << t / 3 << " turns the wrong way";
    sum += std::abs(a2);
  }
  // Absolute areas are summed, so an overlap adds to the total and a gap lowers it. The tolerance
  // is relative for large regions and becomes absolute below an area2 of 1.
  EXPECT_NEAR(sum, std::abs(area2), 1e-3f * std::max(1.0f, std::abs(area2)));
}

}  // namespace

TEST(EarClipping, GivesExactlyPMinusTwoTrianglesCoveringThePolygon) {
  std::vector<Vec2> collinear = {Vec2(0, 0), Vec2(1, 0), Vec2(2, 0), Vec2(3, 0), Vec2(3, 1), Vec2(3, 2), Vec2(0, 2), Vec2(0, 1)};
  std::vector<Vec2> reversed_comb = comb(6);
  std::reverse(reversed_comb.begin(), reversed_comb.end());
  const std::pair<const char*, std::vector<Vec2>> cases[] = {
      {"triangle", {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)}},
      {"convex 40-gon", circle(40, 2.0f)},
      {"clockwise 40-gon", circle(40, 2.0f, Vec2(0), true)},
      {"comb", comb(6)},
      {"clockwise comb", reversed_comb},
      {"spiral", spiral()},
      {"collinear runs", collinear},
      {"the emblem's point count", circle(415, 0.5f)},
  };
  for (const auto& [name, poly] : cases) {
    SCOPED_TRACE(name);
    const std::vector<int> tris = triangulate_polygon(poly);
    // The count holds even with collinear points: the 8-point case must still give 6 triangles, or
    // 18 indices. Every case has at least three points, so the unsigned subtraction cannot wrap.
    EXPECT_EQ(tris.size(), 3 * (poly.size() - 2));
    // Stops at the first bad index, before the coverage check uses the indices to read points.
    for (int i : tris) ASSERT_TRUE(i >= 0 && i < int(poly.size()));
    // The expected winding comes from the input, so a clockwise outline must give clockwise
    // triangles.
    expect_covers(poly, tris, polygon_signed_area2(poly), !is_polygon_clockwise(poly));
  }
  EXPECT_TRUE(triangulate_polygon({Vec2(0), Vec2(1, 0)}).empty());
}

TEST(EarClipping, HolesAreBridgedAndLeftOpen) {
  // A square with two square holes (one of them clockwise already), and a
  // ring: the triangles cover the square less the holes.
  const std::vector<Vec2> outer = {Vec2(0, 0), Vec2(10, 0), Vec2(10, 10), Vec2(0, 10)};
  const std::vector<Vec2> hole_a = {Vec2(2, 2), Vec2(4, 2), Vec2(4, 4), Vec2(2, 4)};
  const std::vector<Vec2> hole_b = {Vec2(6, 6), Vec2(6, 8), Vec2(8, 8), Vec2(8, 6)};
  // Returned indices count through the outer points first and then each hole in the order passed,
  // so this list has to be joined in that same order.
  std::vector<Vec2> all = outer;
  all.insert(all.end(), hole_a.begin(), hole_a.end());
  all.insert(all.end(), hole_b.begin(), hole_b.end());
  const std::vector<int> tris = triangulate_polygon_with_holes(outer, {hole_a, hole_b});
  // Bridging a hole into the outline repeats two vertices, so 12 points and 2 holes act as one
  // polygon of 16 vertices and give 14 triangles.
  EXPECT_EQ(tris.size(), 3u * (12 + 2 * 2 - 2));
  expect_covers(all, tris, 2.0f * (100 - 4 - 4), true);
  // No triangle covers a hole's centre.
  for (Vec2 c : {Vec2(3, 3), Vec2(7, 7)})
    for (std::size_t t = 0; t < tris.size(); t += 3)
      EXPECT_FALSE(point_in_polygon(c, {all[std::size_t(tris[t])], all[std::size_t(tris[t + 1])], all[std::size_t(tris[t + 2])]}));

  // A clockwise ring (like a glyph "O"), its triangles clockwise too.
  const std::vector<Vec2> ring_out = circle(48, 4.0f, Vec2(0), true), ring_in = circle(32, 2.5f);
  const std::vector<int> ring = triangulate_polygon_with_holes(ring_out, {ring_in});
  EXPECT_EQ(ring.size(), 3u * (48 + 32 + 2 - 2));
  std::vector<Vec2> ring_pts = ring_out;
  ring_pts.insert(ring_pts.end(), ring_in.begin(), ring_in.end());
  // The two circles wind opposite ways, so adding their signed areas subtracts the hole from the
  // disc. With equal windings the sum would be wrong.
  expect_covers(ring_pts, ring, polygon_signed_area2(ring_out) + polygon_signed_area2(ring_in), false);
}

TEST(Polyline3, SamplesByArcLengthAndFindsTheClosestOffset) {
  // An L: 3 along x, then 4 along z.
  const Polyline3 line({Vec3(0, 0, 0), Vec3(3, 0, 0), Vec3(3, 0, 0), Vec3(3, 0, 4)});
  EXPECT_EQ(line.points().size(), 3u);  // the repeated corner adds nothing
  EXPECT_FLOAT_EQ(line.length(), 7.0f);
  struct Case {
    float offset;
    Vec3 point;
  };
  // Offsets outside 0 to 7 clamp to the ends. Offset 5 uses up the 3 along x and then goes 2 along
  // z, giving (3, 0, 2).
  const Case cases[] = {{-1, Vec3(0, 0, 0)}, {0, Vec3(0, 0, 0)}, {1.5f, Vec3(1.5f, 0, 0)}, {3, Vec3(3, 0, 0)},
                        {5, Vec3(3, 0, 2)},  {7, Vec3(3, 0, 4)}, {9, Vec3(3, 0, 4)}};
  for (const Case& c : cases) EXPECT_TRUE(is_equal_approx(line.sample(c.offset), c.point, 1e-5f)) << c.offset;
  EXPECT_TRUE(is_equal_approx(line.direction(5), Vec3(0, 0, 1)));

  struct Near {
    Vec3 p;
    float offset;
  };
  // Expected offsets are measured along the line: (10, 0, 3) projects onto the second leg at z =
  // 3, so 3 + 3 = 6. The last point is nearest to the corner itself, at offset 3.
  const Near near[] = {{Vec3(1, 5, -2), 1}, {Vec3(10, 0, 3), 6}, {Vec3(-4, 0, 0), 0}, {Vec3(3, 1, 9), 7}, {Vec3(4, 0, -1), 3}};
  for (const Near& n : near) EXPECT_NEAR(line.closest_offset(n.p), n.offset, 1e-5f) << n.p.x << " " << n.p.z;

  // Baked every 0.5: 15 points, each 0.5 along the line from the one before.
  const Polyline3 baked = line.bake(0.5f);
  ASSERT_EQ(baked.points().size(), 15u);
  EXPECT_TRUE(is_equal_approx(baked.points()[4], Vec3(2, 0, 0)));
  EXPECT_TRUE(is_equal_approx(baked.points()[14], Vec3(3, 0, 4)));
  // Straight distances equal the interval here only because the corner, at offset 3, falls exactly
  // on a sample.
  for (std::size_t i = 1; i < baked.points().size(); ++i)
    EXPECT_NEAR(glm::length(baked.points()[i] - baked.points()[i - 1]), 0.5f, 1e-5f) << i;
  // An interval that does not divide the length adds the end; a corner
  // between two samples is cut.
  const Polyline3 coarse = line.bake(2.0f);
  ASSERT_EQ(coarse.points().size(), 5u);  // 0, 2, 4, 6 and the end at 7
  EXPECT_TRUE(is_equal_approx(coarse.points()[2], Vec3(3, 0, 1)));
  EXPECT_EQ(coarse.points().back(), Vec3(3, 0, 4));
  // The samples at 2 and 4 are joined by a chord of about 1.41 instead of 2, so the baked line
  // measures about 6.41 rather than 7.
  EXPECT_LT(coarse.length(), line.length());
  EXPECT_EQ(Polyline3().sample(2), Vec3(0.0f));
}

// Results keep the subject's winding whichever way the clip winds, which is why each case runs
// against both clips with the same signed area. In the first case a triangle of area 1 loses a
// corner of 0.25, leaving 0.75, or 1.5 doubled.
TEST(ClipPolygonConvex, KeepsThePartInsideTheClipInEitherWinding) {
  const std::vector<Vec2> square{Vec2(0, 0), Vec2(2, 0), Vec2(2, 2), Vec2(0, 2)};
  struct Case {
    const char* name;
    std::vector<Vec2> subject;
    float area2;  // twice the signed area of the result
  };
  const Case cases[] = {
      {"a triangle half over the right edge", {Vec2(1, 0.5f), Vec2(3, 0.5f), Vec2(1, 1.5f)}, 1.5f},
      {"the same triangle clockwise", {Vec2(1, 0.5f), Vec2(1, 1.5f), Vec2(3, 0.5f)}, -1.5f},
      {"a triangle wholly inside", {Vec2(0.5f, 0.5f), Vec2(1.5f, 0.5f), Vec2(0.5f, 1.5f)}, 1.0f},
      {"a triangle outside", {Vec2(3, 3), Vec2(4, 3), Vec2(3, 4)}, 0.0f},
      {"a triangle touching one corner only", {Vec2(2, 2), Vec2(3, 2), Vec2(2, 3)}, 0.0f},
      {"a square over the whole clip", {Vec2(-1, -1), Vec2(3, -1), Vec2(3, 3), Vec2(-1, 3)}, 8.0f},
  };
  std::vector<Vec2> clockwise_clip(square.rbegin(), square.rend());
  for (const Case& c : cases) {
    for (const auto& clip : {square, clockwise_clip}) {
      const std::vector<Vec2> out = clip_polygon_convex(c.subject, clip);
      // A result with fewer than three points counts as zero area, so a subject that only touches
      // the clip may return either stray points or nothing.
      EXPECT_NEAR(out.size() < 3 ? 0.0f : polygon_signed_area2(out), c.area2, 1e-5f) << c.name;
      for (const Vec2& p : out) {
        EXPECT_GE(p.x, -1e-6f) << c.name;
        EXPECT_LE(p.x, 2 + 1e-6f) << c.name;
        EXPECT_GE(p.y, -1e-6f) << c.name;
        EXPECT_LE(p.y, 2 + 1e-6f) << c.name;
      }
    }
  }
  EXPECT_TRUE(clip_polygon_convex({Vec2(0, 0), Vec2(1, 0)}, square).empty());
}

TEST(SegmentIntersection, MeetsInsideBothSegmentsEndsIncluded) {
  struct Case {
    const char* name;
    Vec2 a0, a1, b0, b1;
    // Empty when no single meeting point is expected, which includes collinear segments that
    // overlap and a segment of zero length lying on the other.
    std::optional<Vec2> at;
  };
  const Case cases[] = {
      {"a cross", Vec2(0, 0), Vec2(2, 2), Vec2(0, 2), Vec2(2, 0), Vec2(1, 1)},
      {"a touch at an end", Vec2(0, 0), Vec2(1, 0), Vec2(1, -1), Vec2(1, 1), Vec2(1, 0)},
      {"short of the other", Vec2(0, 0), Vec2(0.9f, 0), Vec2(1, -1), Vec2(1, 1), std::nullopt},
      {"parallel", Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1), std::nullopt},
      {"collinear overlap", Vec2(0, 0), Vec2(2, 0), Vec2(1, 0), Vec2(3, 0), std::nullopt},
      {"no length", Vec2(1, 1), Vec2(1, 1), Vec2(0, 0), Vec2(2, 2), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto at = segment_intersection(c.a0, c.a1, c.b0, c.b1);
    // Must stop on a mismatch, because the expected point is dereferenced below whenever a result
    // exists.
    ASSERT_EQ(at.has_value(), c.at.has_value()) << c.name;
    if (at) {
      EXPECT_NEAR(at->x, c.at->x, 1e-6f) << c.name;
      EXPECT_NEAR(at->y, c.at->y, 1e-6f) << c.name;
    }
  }
}
