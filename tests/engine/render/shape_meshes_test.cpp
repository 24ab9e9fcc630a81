// Shapes tessellated by size and shared between their users.
#include "engine/render/shape_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orv;

namespace {

// How far the middle of the worst facet lies inside the true sphere.
double worst_facet_gap(const Mesh& mesh, float radius) {
  const SurfaceArrays& a = mesh.surface(0)->arrays;
  double worst = 0.0;
  for (int i = 0; i + 2 < a.element_count(); i += 3) {
    const Vec3 p = a.positions[a.element(i)], q = a.positions[a.element(i + 1)], r = a.positions[a.element(i + 2)];
    const Vec3 mid = (p + q + r) / 3.0f;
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
