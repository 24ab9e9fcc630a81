// Segments against boxes and triangles in 3D.
#include <gtest/gtest.h>

#include "engine/math/segment.h"

using namespace orv;

// The result is the fraction of the way from `from` to `to` at which the segment enters the box,
// not a length. A start inside gives 0, and touching a face or meeting a box without thickness
// counts as a hit.
TEST(SegmentBox, GivesTheEntryFractionOrNone) {
  const Aabb box(Vec3(0, 0, 0), Vec3(1, 1, 1));
  struct Case {
    const char* name;
    Vec3 from, to;
    Aabb box;
    std::optional<float> t;
  };
  // Straight through: x runs from -1 to 3 and reaches the face at 0 after 1 of 4 units, hence
  // 0.25. The negative box has its top at -0.1, below its bottom at 0, so it holds no points and
  // must give none.
  const Case cases[] = {
      {"straight through", Vec3(-1, 0.5f, 0.5f), Vec3(3, 0.5f, 0.5f), box, 0.25f},
      {"starting inside", Vec3(0.5f, 0.5f, 0.5f), Vec3(5, 5, 5), box, 0.0f},
      {"ending short", Vec3(-2, 0.5f, 0.5f), Vec3(-0.5f, 0.5f, 0.5f), box, std::nullopt},
      {"grazing a face", Vec3(-1, 1, 0.5f), Vec3(2, 1, 0.5f), box, 1.0f / 3.0f},
      {"beside it", Vec3(-1, 2, 0.5f), Vec3(2, 2, 0.5f), box, std::nullopt},
      {"straight down onto the top", Vec3(0.5f, 2, 0.5f), Vec3(0.5f, 0, 0.5f), box, 0.5f},
      {"a negative box", Vec3(-1, 0.5f, 0.5f), Vec3(3, 0.5f, 0.5f), Aabb(Vec3(0), Vec3(1, -0.1f, 1)), std::nullopt},
      {"a flat box is met", Vec3(0.5f, 1, 0.5f), Vec3(0.5f, -1, 0.5f), Aabb(Vec3(0), Vec3(1, 0, 1)), 0.5f},
  };
  for (const Case& c : cases) {
    const auto t = segment_box(c.from, c.to, c.box);
    // A mismatch ends the test here, so *c.t below is read only when both sides hold a value.
    ASSERT_EQ(t.has_value(), c.t.has_value()) << c.name;
    if (t) {
      EXPECT_NEAR(*t, *c.t, 1e-6f) << c.name;
    }
  }
}

TEST(SegmentTriangle, MeetsFromEitherSide) {
  const Vec3 a(0, 0, 0), b(0, 0, 1), c(1, 0, 0);  // normal (b - a) x (c - a) = +y
  struct Case {
    const char* name;
    Vec3 from, to;
    std::optional<float> t;
  };
  // The point (0.5, 0.5) in x and z lies right on the long edge, where x + z = 1, and counts;
  // (0.6, 0.6) sums to 1.2 and misses. A segment within the plane has no single crossing point and
  // gives none.
  const Case cases[] = {
      {"from above", Vec3(0.2f, 1, 0.2f), Vec3(0.2f, -1, 0.2f), 0.5f},
      {"from below", Vec3(0.2f, -1, 0.2f), Vec3(0.2f, 3, 0.2f), 0.25f},
      {"on an edge", Vec3(0.5f, 1, 0.5f), Vec3(0.5f, -1, 0.5f), 0.5f},
      {"outside the edge", Vec3(0.6f, 1, 0.6f), Vec3(0.6f, -1, 0.6f), std::nullopt},
      {"stopping above", Vec3(0.2f, 1, 0.2f), Vec3(0.2f, 0.1f, 0.2f), std::nullopt},
      {"in the plane", Vec3(-1, 0, 0.2f), Vec3(2, 0, 0.2f), std::nullopt},
  };
  for (const Case& k : cases) {
    const auto t = segment_triangle(k.from, k.to, a, b, c);
    ASSERT_EQ(t.has_value(), k.t.has_value()) << k.name;
    if (t) {
      EXPECT_NEAR(*t, *k.t, 1e-6f) << k.name;
    }
  }
  EXPECT_FALSE(segment_triangle(Vec3(0, 1, 0), Vec3(0, -1, 0), a, a, c)) << "no area";
}

TEST(RayTriangle, GivesDistanceAndWeightsFromEitherFace) {
  const Vec3 a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
  struct Case {
    Vec3 origin, dir;
    bool hit;
    float distance;
    Vec3 weights;
  };
  // The distance counts multiples of dir, which need not have length 1: from z = -3 with a dir of
  // 2 it is 3 / 2 = 1.5. The weights belong to a, b and c in that order: 0.25 * 2 = 0.5 gives x
  // from b and y from c, and a takes the remaining 0.5.
  const Case cases[] = {
      {{0.5f, 0.5f, 3}, {0, 0, -1}, true, 3.0f, {0.5f, 0.25f, 0.25f}},
      {{0.5f, 0.5f, -3}, {0, 0, 2}, true, 1.5f, {0.5f, 0.25f, 0.25f}},  // back face, length 2
      {{2, 0, 1}, {0, 0, -1}, true, 1.0f, {0, 1, 0}},                    // a corner counts
      {{1.5f, 1.5f, 1}, {0, 0, -1}, false, 0, {}},                       // beyond the long edge
      {{0.5f, 0.5f, 1}, {0, 0, 1}, false, 0, {}},                        // behind the origin
      {{-1, 0.5f, 0}, {1, 0, 0}, false, 0, {}},                          // in the plane
  };
  for (const Case& k : cases) {
    const auto hit = ray_triangle(k.origin, k.dir, a, b, c);
    ASSERT_EQ(hit.has_value(), k.hit);
    if (!hit) {
      continue;
    }
    EXPECT_NEAR(hit->distance, k.distance, 1e-6f);
    EXPECT_NEAR(hit->weights.x, k.weights.x, 1e-6f);
    EXPECT_NEAR(hit->weights.y, k.weights.y, 1e-6f);
    EXPECT_NEAR(hit->weights.z, k.weights.z, 1e-6f);
  }
  // With a given twice the triangle shrinks to a line, and the ray must miss it although it passes
  // through that corner.
  EXPECT_FALSE(ray_triangle(Vec3(0, 0, 1), Vec3(0, 0, -1), a, a, c).has_value());
}
