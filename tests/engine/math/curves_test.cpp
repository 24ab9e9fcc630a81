#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/math/bezier.h"
#include "engine/math/interpolation.h"
#include "engine/math/rng.h"

using namespace orv;

namespace {

::testing::AssertionResult near(const Vec3& a, const Vec3& b, float eps = 1e-4f) {
  if (is_equal_approx(a, b, eps)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << "," << a.y << "," << a.z << ") vs (" << b.x << "," << b.y << ","
                                       << b.z << ")";
}

// The Bezier point in 64 bits, for a reference walk along the curve.
Vec3d bezier_d(const CubicBezier& c, double t) {
  const double u = 1.0 - t;
  return Vec3d(c.p0) * (u * u * u) + Vec3d(c.p1) * (3 * u * u * t) + Vec3d(c.p2) * (3 * u * t * t) + Vec3d(c.p3) * (t * t * t);
}

enum class Shape { Rising, Falling, Wandering };

// Keys at random gaps; values that only rise, only fall, or wander, with
// some repeated values (flat stretches) among them.
void random_keys(Rng& rng, Shape shape, std::vector<double>& xs, std::vector<double>& ys) {
  const int n = int(rng.randi_range(3, 24));
  xs.assign(std::size_t(n), 0.0);
  ys.assign(std::size_t(n), 0.0);
  double x = rng.randf_range(-50, 50), y = rng.randf_range(-10, 10);
  for (int i = 0; i < n; ++i) {
    xs[std::size_t(i)] = x;
    ys[std::size_t(i)] = y;
    x += rng.randf_range(0.001, 40.0);
    const double step = rng.randf() < 0.15 ? 0.0 : rng.randf_range(0.0, 5.0) * std::pow(10.0, rng.randf_range(-3, 1));
    switch (shape) {
      case Shape::Rising: y += step; break;
      case Shape::Falling: y -= step; break;
      case Shape::Wandering: y += rng.randf() < 0.5 ? step : -step; break;
    }
  }
}

}  // namespace

TEST(Pchip, NeverLeavesTheRangeOfTheTwoNeighbouringKeys) {
  Rng rng(20260117);
  for (Shape shape : {Shape::Rising, Shape::Falling, Shape::Wandering}) {
    for (int table = 0; table < 300; ++table) {
      std::vector<double> xs, ys;
      random_keys(rng, shape, xs, ys);
      auto curve = PchipCurve::make(xs, ys);
      ASSERT_TRUE(curve);
      for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        const double lo = std::min(ys[i], ys[i + 1]), hi = std::max(ys[i], ys[i + 1]);
        const double slack = 1e-9 * std::max(1.0, std::max(std::abs(lo), std::abs(hi)));
        double previous = ys[i];
        for (int k = 0; k <= 64; ++k) {
          const double x = xs[i] + (xs[i + 1] - xs[i]) * k / 64.0;
          const double v = curve->sample(x);
          ASSERT_GE(v, lo - slack) << "table " << table << " piece " << i << " k " << k;
          ASSERT_LE(v, hi + slack) << "table " << table << " piece " << i << " k " << k;
          // Monotone inside the piece, in the direction of its keys.
          if (ys[i + 1] >= ys[i]) {
            ASSERT_GE(v, previous - slack);
          } else {
            ASSERT_LE(v, previous + slack);
          }
          previous = v;
        }
        EXPECT_NEAR(curve->sample(xs[i]), ys[i], 1e-12 * std::max(1.0, std::abs(ys[i])));
        if (ys[i] == ys[i + 1]) {
          EXPECT_EQ(curve->sample(0.5 * (xs[i] + xs[i + 1])), ys[i]);
        }
      }
      EXPECT_EQ(curve->sample(xs.back() + 100.0), ys.back());  // clamped past the last key
      EXPECT_EQ(curve->sample(xs.front() - 100.0), ys.front());
    }
  }
}

TEST(Pchip, SlopesFollowTheInnerMeanAndEachEndRule) {
  struct Case {
    const char* what;
    std::vector<double> xs, ys, want;
  };
  const Case cases[] = {
      // Inner: the weighted harmonic mean; ends from their own side.
      {"rising", {0, 1, 3}, {0, 1, 2}, {7.0 / 6.0, 9.0 / 13.0, 1.0 / 6.0}},
      // A turning key is flat; the end estimate 2 keeps its sign and stays within 3 d0.
      {"peak", {0, 1, 2}, {0, 1, 0}, {2, 0, -2}},
      // The end estimate turns against d0: 0.
      {"end against its secant", {0, 1, 2}, {0, 1, 11}, {0, 6.0 / 3.3, 14.5}},
      // d0 and d1 differ in sign and the estimate exceeds 3 d0: 3 d0.
      {"end clamped to three secants", {0, 1, 2}, {0, 1, -9}, {3, 0, -15.5}},
      {"two keys make a line", {2, 4}, {1, 5}, {2, 2}},
      {"one key is flat", {3}, {7}, {0}},
      {"flat between equal keys", {0, 1, 2, 3}, {1, 1, 1, 4}, {0, 0, 0, 4.5}},
  };
  for (const Case& c : cases) {
    std::vector<double> m = pchip_slopes(c.xs, c.ys);
    ASSERT_EQ(m.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < m.size(); ++i) EXPECT_NEAR(m[i], c.want[i], 1e-12) << c.what << " slope " << i;
  }
}

TEST(Pchip, SegmentLookupStartsThePieceThatBeginsOnAKeyAndRefusesBadKeys) {
  const std::vector<double> xs{0, 10, 20, 30};
  struct Case {
    double x;
    std::size_t piece;
  };
  const Case cases[] = {{-5, 0}, {0, 0}, {9.999, 0}, {10, 1}, {20, 2}, {29, 2}, {30, 2}, {45, 2}};
  for (const Case& c : cases) EXPECT_EQ(hermite_segment(xs, c.x), c.piece) << c.x;

  EXPECT_FALSE(PchipCurve::make({}, {}));
  EXPECT_FALSE(PchipCurve::make({0, 1}, {0}));
  EXPECT_FALSE(PchipCurve::make({0, 1, 1}, {0, 1, 2}));  // x must strictly increase
  EXPECT_FALSE(PchipCurve::make({0, 2, 1}, {0, 1, 2}));
  EXPECT_FALSE(PchipCurve::make({0, 1}, {0, NAN}));
  auto single = PchipCurve::make({4}, {9});
  ASSERT_TRUE(single);
  EXPECT_EQ(single->sample(-100), 9.0);
}

TEST(CatmullRom, EveryFormPassesThroughItsKeys) {
  const std::vector<Vec3> knots{{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, -1, 1}, {6, 0, 0}};
  const std::size_t n = knots.size();
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_TRUE(near(catmull_rom_open<Vec3>(knots, float(i) / float(n - 1)), knots[i])) << "open " << i;
    EXPECT_TRUE(near(catmull_rom_closed<Vec3>(knots, float(i) / float(n)), knots[i])) << "closed " << i;
  }
  // The closed curve joins the last knot back to the first and wraps.
  EXPECT_TRUE(near(catmull_rom_closed<Vec3>(knots, 1.0f), knots[0]));
  EXPECT_TRUE(near(catmull_rom_closed<Vec3>(knots, 0.3f), catmull_rom_closed<Vec3>(knots, 1.3f)));
  EXPECT_TRUE(near(catmull_rom_closed<Vec3>(knots, 0.9f), catmull_rom(knots[3], knots[4], knots[0], knots[1], 0.5f)));
  // Past the ends the open curve holds its end knots.
  EXPECT_TRUE(near(catmull_rom_open<Vec3>(knots, 1.5f), knots.back()));
  EXPECT_TRUE(near(catmull_rom_open<Vec3>(knots, -0.5f), knots.front()));
  // The first piece uses the first knot as its own outer neighbour.
  EXPECT_TRUE(near(catmull_rom_open<Vec3>(knots, 0.125f), catmull_rom(knots[0], knots[0], knots[1], knots[2], 0.5f)));

  // The timed form at unevenly spaced keys, end keys standing in for
  // missing neighbours (t0 = t1, t2 = t3).
  const double p[4] = {2.0, 5.0, -1.0, 3.0};
  const double t[4] = {-7.0, 0.0, 3.0, 19.0};
  EXPECT_NEAR(catmull_rom_timed(p[0], p[1], p[2], p[3], t[0], t[1], t[2], t[3], t[1]), p[1], 1e-12);
  EXPECT_NEAR(catmull_rom_timed(p[0], p[1], p[2], p[3], t[0], t[1], t[2], t[3], t[2]), p[2], 1e-12);
  EXPECT_NEAR(catmull_rom_timed(p[1], p[1], p[2], p[3], 0.0, 0.0, 3.0, 19.0, 0.0), p[1], 1e-12);
  EXPECT_NEAR(catmull_rom_timed(p[0], p[1], p[2], p[2], -7.0, 0.0, 3.0, 3.0, 3.0), p[2], 1e-12);
  EXPECT_TRUE(std::isfinite(catmull_rom_timed(p[1], p[1], p[2], p[2], 0.0, 0.0, 3.0, 3.0, 1.5)));
}

TEST(CatmullRom, EvenlyTimedKeysGiveTheUniformCurveAndALineStaysALine) {
  // Barry-Goldman with times 0, 1, 2, 3 is the uniform curve.
  Rng rng(3);
  for (int k = 0; k < 50; ++k) {
    double p[4];
    for (double& v : p) v = rng.randf_range(-10, 10);
    const double w = rng.randf();
    EXPECT_NEAR(catmull_rom_timed(p[0], p[1], p[2], p[3], 0.0, 1.0, 2.0, 3.0, 1.0 + w),
                catmull_rom(p[0], p[1], p[2], p[3], w), 1e-9);
  }
  // Evenly spaced collinear knots move evenly along the line.
  const std::vector<Vec2> line{{0, 0}, {1, 2}, {2, 4}, {3, 6}};
  EXPECT_NEAR(catmull_rom(line[0], line[1], line[2], line[3], 0.25f).x, 1.25f, 1e-6f);
  EXPECT_NEAR(catmull_rom(line[0], line[1], line[2], line[3], 0.25f).y, 2.5f, 1e-6f);
}

TEST(Bezier, PointsAtTheirStepsAndLengthsMatchADenseWalk) {
  struct Case {
    const char* what;
    CubicBezier c;
  };
  const Case cases[] = {
      {"bridge", {{0.59f, -0.32f, -0.09f}, {0.35f, -0.13f, -0.19f}, {0.4f, 0.13f, -0.2f}, {0.62f, 0.32f, -0.08f}}},
      {"quarter circle", {{1, 0, 0}, {1, 0.5523f, 0}, {0.5523f, 1, 0}, {0, 1, 0}}},
      {"cusp", {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}}},
      {"bunched handles on a line", {{0, 0, 0}, {0.1f, 0, 0}, {0.2f, 0, 0}, {3, 0, 0}}},
  };
  for (const Case& k : cases) {
    const std::vector<Vec3> pts = k.c.points(4);
    ASSERT_EQ(pts.size(), 5u);
    EXPECT_TRUE(near(pts.front(), k.c.p0));
    EXPECT_TRUE(near(pts.back(), k.c.p3));
    EXPECT_TRUE(near(pts[2], (k.c.p0 + 3.0f * k.c.p1 + 3.0f * k.c.p2 + k.c.p3) / 8.0f)) << k.what;

    double walked = 0.0, at_third = 0.0;
    const int steps = 200000;
    for (int i = 1; i <= steps; ++i) {
      walked += glm::length(bezier_d(k.c, double(i) / steps) - bezier_d(k.c, double(i - 1) / steps));
      if (i == steps / 3) at_third = walked;
    }
    EXPECT_NEAR(k.c.length(), walked, 1e-6 * walked) << k.what;
    EXPECT_NEAR(k.c.length(1.0f / 3.0f), at_third, 2e-5 * walked) << k.what;
    // The parameter found for a length gives that length back.
    for (double f : {0.1, 0.37, 0.5, 0.93}) {
      const float t = k.c.parameter_at(f * walked);
      EXPECT_NEAR(k.c.length(t), f * walked, 2e-6 * walked) << k.what << " " << f;
    }
    EXPECT_EQ(k.c.parameter_at(-1.0), 0.0f);
    EXPECT_EQ(k.c.parameter_at(2.0 * walked), 1.0f);
  }
  // On the line with bunched handles the parameter runs unevenly but the
  // length does not: half the length is the line's midpoint.
  const CubicBezier line = cases[3].c;
  EXPECT_NEAR(line.length(), 3.0, 1e-9);
  EXPECT_NEAR(line.point(line.parameter_at(1.5)).x, 1.5f, 1e-5f);
  EXPECT_GT(std::abs(line.point(0.5f).x - 1.5f), 0.1f);
}

TEST(Bezier, PathThroughPointsIsReadEvenlyByArcLength) {
  const std::vector<Vec3> points{{0, 0, 0}, {1, 0.5f, 0}, {2, 0, 0.3f}, {2.5f, -1, 0}, {4, -1, 1}};
  const BezierPath path = BezierPath::through(points);
  ASSERT_EQ(path.piece_count(), points.size() - 1);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    EXPECT_TRUE(near(path.point(i, 0.0f), points[i]));
    EXPECT_TRUE(near(path.point(i, 1.0f), points[i + 1]));
  }
  // No kink where two pieces meet: the tangents leaving and arriving agree.
  for (std::size_t i = 1; i < path.piece_count(); ++i)
    EXPECT_TRUE(near(normalized(path.pieces()[i - 1].derivative(1.0f)), normalized(path.pieces()[i].derivative(0.0f))));

  double total = 0.0;
  for (const CubicBezier& c : path.pieces()) total += c.length();
  EXPECT_NEAR(path.length(), total, 1e-9);
  EXPECT_TRUE(near(path.point_at_length(-1.0), points.front()));
  EXPECT_TRUE(near(path.point_at_length(total + 1.0), points.back()));
  EXPECT_TRUE(near(path.point_at_length(path.pieces()[0].length()), points[1]));

  // Baked at 0.012, neighbouring points lie one interval apart along the
  // curve: their chords are a hair under it, never more.
  const Polyline3 baked = path.bake(0.012f);
  const auto& pts = baked.points();
  ASSERT_EQ(pts.size(), std::size_t(std::floor(total / 0.012)) + 2);
  for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
    const float chord = glm::length(pts[i] - pts[i - 1]);
    EXPECT_LE(chord, 0.012f + 1e-5f) << i;
    EXPECT_GE(chord, 0.0119f) << i;
  }
  EXPECT_TRUE(near(pts.back(), points.back()));
  EXPECT_TRUE(near(path.direction_at_length(0.0), normalized(path.pieces()[0].derivative(0.0f))));
  EXPECT_TRUE(BezierPath::through(std::vector<Vec3>{{1, 1, 1}}).empty());
  EXPECT_TRUE(near(BezierPath().point_at_length(1.0), Vec3(0.0f)));
}
