// Shapes tessellated by size and shared between their users.
#include "engine/render/shape_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orv;

namespace {

// How far the middle of the worst facet lies inside the true sphere: of the
// whole surface, or of its level of detail `lod`.
double worst_facet_gap(const Mesh& mesh, float radius, int lod = -1) {
  const Surface& s = *mesh.surface(0);
  const SurfaceArrays& a = s.arrays;
  const auto corner = [&](int i) {
    return a.positions[lod < 0 ? a.element(i) : int(s.lods[std::size_t(lod)].indices[std::size_t(i)])];
  };
  const int count = lod < 0 ? a.element_count() : int(s.lods[std::size_t(lod)].indices.size());
  double worst = 0.0;
  for (int i = 0; i + 2 < count; i += 3) {
    const Vec3 mid = (corner(i) + corner(i + 1) + corner(i + 2)) / 3.0f;
    worst = std::max(worst, double(radius) - double(length(mid)));
  }
  return worst;
}

}  // namespace

TEST(ShapeMeshes, RoundShapesHaveTheSegmentsTheirSizeNeeds) {
  const struct {
    float radius;
    int low, high;
  } cases[] = {
      {0.001f, 12, 12},  // a crumb still looks round
      {0.03f, 16, 20},   // a 6 cm ball
      {0.25f, 45, 55},
      {5.0f, 45, 55},    // large shapes stray in proportion to their size
      {-1.0f, 12, 12},
      {std::numeric_limits<float>::quiet_NaN(), 12, 12},
      {std::numeric_limits<float>::infinity(), 12, 12},
  };
  for (const auto& c : cases) {
    const int n = shape_meshes::round_segments(c.radius);
    EXPECT_GE(n, c.low) << c.radius;
    EXPECT_LE(n, c.high) << c.radius;
  }
}

TEST(ShapeMeshes, ASixCentimetreBallIsAFewHundredVerticesAndStaysRound) {
  const float radius = 0.03f;
  auto ball = shape_meshes::sphere(radius);
  ASSERT_TRUE(ball && ball->surface(0));
  EXPECT_LT(ball->surface(0)->arrays.vertex_count(), 400);
  // Half a millimetre is what an edge may stray; the middle of a facet
  // strays along both of its directions, so up to twice that.
  EXPECT_LT(worst_facet_gap(*ball, radius), 2 * 0.0005);
  auto big = shape_meshes::sphere(0.5f);
  EXPECT_LT(worst_facet_gap(*big, 0.5f), 2 * 0.001);
  // nor is it much finer than it needs
  EXPECT_GT(worst_facet_gap(*ball, radius), 0.0001);
}

TEST(ShapeMeshes, TheSameShapeAtTheSameSizeIsOneMeshWhileItIsHeld) {
  auto a = shape_meshes::box(Vec3(0.1f, 0.2f, 0.3f));
  auto b = shape_meshes::box(Vec3(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, shape_meshes::box(Vec3(0.1f, 0.2f, 0.31f)));
  EXPECT_NE(shape_meshes::cylinder(0.1f, 0.2f), shape_meshes::capsule(0.1f, 0.2f));
  EXPECT_TRUE(is_equal_approx(a->surface(0)->aabb.size, Vec3(0.1f, 0.2f, 0.3f)));

  // Once nobody holds it, a new one is built (and the old one is gone).
  std::weak_ptr<Mesh> old = a;
  a.reset();
  b.reset();
  EXPECT_TRUE(old.expired());
  EXPECT_NE(shape_meshes::box(Vec3(0.1f, 0.2f, 0.3f)), nullptr);
}

// A view picks the coarsest level whose error it can bear, so each level
// has fewer triangles than the one before and owns up to all it strays.
// Between the whole ball and a quarter of its triangles lies a level that
// keeps every column, for balls a little too near for the quarter.
TEST(ShapeMeshes, ABallsLevelsGoCoarserStepByStepAndStrayNoFurtherThanTheySay) {
  for (const float radius : {0.03f, 0.5f}) {
    SCOPED_TRACE(radius);
    auto ball = shape_meshes::sphere(radius);
    ASSERT_TRUE(ball && ball->surface(0));
    const Surface& s = *ball->surface(0);
    ASSERT_EQ(s.lods.size(), 3u);
    const std::size_t whole = std::size_t(s.arrays.element_count()) / 3;
    EXPECT_NEAR(double(s.lods[0].indices.size() / 3) / double(whole), 0.5, 0.05) << "every column, every other row";
    std::size_t triangles = whole;
    float error = 0.0f;
    for (int k = 0; k < int(s.lods.size()); ++k) {
      SCOPED_TRACE(k);
      const SurfaceLod& level = s.lods[std::size_t(k)];
      EXPECT_LT(level.indices.size() / 3, triangles);
      EXPECT_GT(level.threshold, error);
      EXPECT_LE(worst_facet_gap(*ball, radius, k), double(level.threshold) * 1.0001);
      EXPECT_GT(worst_facet_gap(*ball, radius, k), double(level.threshold) * 0.5) << "it says no more than it needs";
      triangles = level.indices.size() / 3;
      error = level.threshold;
    }
  }
}
