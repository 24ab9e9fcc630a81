// 2D Delaunay triangulation, checked by its defining property rather than
// by a fixed list of triangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "engine/math/delaunay.h"
#include "engine/math/rng.h"

using namespace orv;

namespace {

// Twice the signed area of triangle abc, positive when it runs counter-clockwise. The coordinates
// are floats, so widening each difference before multiplying keeps both products exact in double.
double cross(const Vec2& a, const Vec2& b, const Vec2& c) {
  return double(b.x - a.x) * double(c.y - a.y) - double(b.y - a.y) * double(c.x - a.x);
}

// Points on the hull's boundary, collinear ones included (monotone chain).
int hull_boundary_count(std::vector<Vec2> p) {
  // Sorting by x, then y, gives the sweep order the chain needs; p is taken by value, so the
  // caller's order survives and its triangle indices stay valid.
  std::sort(p.begin(), p.end(), [](const Vec2& a, const Vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  // A point can be pushed by both the lower and the upper pass, hence twice the room.
  std::vector<Vec2> h(2 * p.size());
  std::size_t k = 0;
  // Only a strict right turn pops. A collinear point gives 0 and stays, because the triangle count
  // depends on every boundary point, not just the corners.
  for (std::size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) < 0) --k;
    h[k++] = p[i];
  }
  // The upper pass walks back from the second-last point. Starting t at k + 1 keeps it from
  // popping what the lower pass settled.
  for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) < 0) --k;
    h[k++] = p[i - 1];
  }
  // The upper pass ends by pushing the first point again, so one is taken off.
  return int(k) - 1;
}

// Positive when d lies inside the circle through a, b and c (counter-clockwise).
double in_circle(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
  // Moving d to the origin leaves a 3 x 3 determinant whose sign is the answer. With a (0,0), b
  // (1,0), c (0,1) and d (0.5,0.5), the circle's centre, it comes to 0 + 0.25 + 0.25 = 0.5. A
  // clockwise triangle would flip the sign.
  const double ax = a.x - d.x, ay = a.y - d.y, bx = b.x - d.x, by = b.y - d.y, cx = c.x - d.x, cy = c.y - d.y;
  return (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
         (cx * cx + cy * cy) * (ax * by - bx * ay);
}

double total_area(const std::vector<Vec2>& p, const std::vector<int>& tris) {
  // The areas are signed, so a clockwise triangle lowers the sum while overlapping ones raise it
  // above the hull's area.
  double area = 0.0;
  for (std::size_t t = 0; t + 2 < tris.size(); t += 3)
    area += cross(p[std::size_t(tris[t])], p[std::size_t(tris[t + 1])], p[std::size_t(tris[t + 2])]) / 2.0;
  return area;
}

}  // namespace

TEST(Delaunay, RandomPointsGetEmptyCircumcirclesAndTheTriangleCountTheHullGives) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    for (int n : {3, 10, 200}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << n << " points");
      Rng rng(seed);
      std::vector<Vec2> p;
      for (int i = 0; i < n; ++i) p.push_back(Vec2(float(rng.randf_range(-5, 5)), float(rng.randf_range(-2, 2))));
      const std::vector<int> tris = delaunay_triangulate(p);
      ASSERT_EQ(tris.size() % 3, 0u);
      // Euler's formula: n points with h of them on the boundary make 2n - 2 - h triangles. For n
      // = 3 and h = 3 that is 1.
      EXPECT_EQ(int(tris.size() / 3), 2 * n - 2 - hull_boundary_count(p));
      std::set<int> used;
      for (std::size_t t = 0; t < tris.size(); t += 3) {
        const Vec2 &a = p[std::size_t(tris[t])], &b = p[std::size_t(tris[t + 1])], &c = p[std::size_t(tris[t + 2])];
        EXPECT_GT(cross(a, b, c), 0.0) << "triangle " << t / 3 << " is not counter-clockwise";
        // Scaled by the triangle's size, so the tolerance is about rounding only.
        const double scale = std::pow(std::max({std::abs(cross(a, b, c)), 1e-6}), 2.0);
        // The determinant grows with the fourth power of length and cross with the second, which
        // is why scale squares it. The floor of 1e-6 keeps the tolerance above zero for slivers.
        for (int i = 0; i < n; ++i) {
          if (i == tris[t] || i == tris[t + 1] || i == tris[t + 2]) continue;
          EXPECT_LE(in_circle(a, b, c, p[std::size_t(i)]), 1e-6 * scale) << "point " << i << " in triangle " << t / 3;
        }
        used.insert({tris[t], tris[t + 1], tris[t + 2]});
      }
      EXPECT_EQ(int(used.size()), n) << "every point is a corner";
    }
  }
}

// Four or more points on one circle allow several valid triangulations, so only the count and the
// covered area are fixed here, not the triangles themselves.
TEST(Delaunay, PointsSharingCirclesStillCoverTheHullOnce) {
  struct Case {
    const char* what;
    std::vector<Vec2> points;
    int triangles;
    double area;
  };
  std::vector<Vec2> grid;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) grid.push_back(Vec2(float(x), float(y)));
  std::vector<Vec2> ring;
  for (int i = 0; i < 8; ++i) ring.push_back(Vec2(std::cos(float(i) * kPiF / 4.0f), std::sin(float(i) * kPiF / 4.0f)));
  // The counts follow 2n - 2 - h: the grid has 16 points with 12 on its boundary, giving 18, and
  // the ring has 8 of 8, giving 6. The ring's area is eight wedges of sin(45 degrees) / 2.
  const Case cases[] = {
      {"a square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 2, 1.0},
      {"a 4 x 4 grid, its edges collinear", grid, 18, 9.0},
      {"eight points on one circle", ring, 6, 2.0 * std::sqrt(2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> tris = delaunay_triangulate(c.points);
    EXPECT_EQ(int(tris.size() / 3), c.triangles);
    EXPECT_NEAR(total_area(c.points, tris), c.area, 1e-5) << "the triangles tile the hull without overlap";
  }
}

TEST(Delaunay, InputWithoutAnAreaGivesNothingAndARepeatedPointIsUsedOnce) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<Vec2> points;
  };
  // The last two cases begin with a good triangle: one non-finite point empties the whole result
  // instead of being skipped.
  const Case none[] = {
      {"no points", {}},
      {"two points", {{0, 0}, {1, 0}}},
      {"points on one line", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-4, -4}}},
      {"one spot three times", {{1, 1}, {1, 1}, {1, 1}}},
      {"a point that is not a number", {{0, 0}, {1, 0}, {0, 1}, {nan, 0}}},
      {"a point at infinity", {{0, 0}, {1, 0}, {0, 1}, {0, inf}}},
  };
  for (const Case& c : none) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(delaunay_triangulate(c.points).empty());
  }
  const std::vector<Vec2> repeated = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 0}};
  const std::vector<int> tris = delaunay_triangulate(repeated);
  EXPECT_EQ(tris.size(), 6u);
  // Indices 1 and 4 are the same spot, so either may be used. A sum of 2 also fixes the diagonal
  // from (1,0) to (0,1); along the other one this corner would be in a single triangle.
  EXPECT_EQ(std::count(tris.begin(), tris.end(), 1) + std::count(tris.begin(), tris.end(), 4), 2)
      << "one copy of the repeated corner, in both triangles";
  EXPECT_NEAR(total_area(repeated, tris), 1.0, 1e-6);
}
