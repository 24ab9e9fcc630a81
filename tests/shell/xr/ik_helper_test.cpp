/*
 * Checks the small rotation and vector functions in ik_helper against values worked out by hand,
 * with most weight on inputs that have no natural answer: zero vectors, opposite vectors and half
 * turns. The near and same helpers return assertion results that print both operands when they
 * differ. Rotations are mostly compared with same_rotation, which accepts a quaternion and its
 * negative as equal; where the sign or the exact identity matters, the components are checked
 * instead.
 */
#include "shell/xr/ik/ik_helper.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/scalar.h"

namespace orv::shell {
namespace {

using namespace ik_helper;

const Vec3 kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);

::testing::AssertionResult near(const Vec3& a, const Vec3& b, float eps = 1e-5f) {
  if (is_equal_approx(a, b, eps)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}

::testing::AssertionResult same(const Quat& a, const Quat& b, float eps = 1e-5f) {
  if (a.same_rotation(b, eps)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x
                                       << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

Quat r(const Vec3& axis, double angle) { return Quat::from_axis_angle(axis, float(angle)); }

TEST(IkHelper, SafeAcosClampsOutOfRangeInput) {
  const struct {
    double f, expected;
  } cases[] = {{1.5, 0.0}, {1.0, 0.0}, {-2.0, kPi}, {0.5, std::acos(0.5)}, {-1.0, kPi}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(safe_acos(c.f), c.expected) << c.f;
}

TEST(IkHelper, TwistAndSwingSplitARotationAboutAnAxis) {
  // The twist stands on the left, so q equals twist times swing and the swing is applied to a
  // vector first. The product check below fails if the two are swapped.
  const Quat q = r(kY, 0.7) * r(kX, 0.4);
  EXPECT_TRUE(same(get_twist(q, kY), r(kY, 0.7)));
  EXPECT_TRUE(same(get_swing(q, kY), r(kX, 0.4)));
  EXPECT_TRUE(same(get_twist(q, kY) * get_swing(q, kY), q));
  // A half turn about x has no twist about y at all: the identity, not NaN.
  EXPECT_TRUE(same(get_twist(r(kX, kPi), kY), Quat()));
  // Here w is exactly zero, while a half turn built from a rounded angle can leave a tiny w
  // behind.
  EXPECT_TRUE(get_twist(Quat(1, 0, 0, 0), kY).is_equal_approx(Quat()));
  EXPECT_TRUE(get_swing(r(kX, kPi), kY).same_rotation(r(kX, kPi)));
  // The twist keeps q's sign: a quaternion with w < 0 gives one with w < 0.
  Quat negated = -r(kY, 0.5);
  EXPECT_LT(get_twist(negated, kY).w, 0.0f);
  EXPECT_TRUE(same(get_twist(negated, kY), r(kY, 0.5)));
}

TEST(IkHelper, PerpendicularVectors) {
  const struct {
    Vec3 v, expected;
  } cases[] = {
      {kY, kZ},
      {kX, -kZ},
      {Vec3(0.0f), kX},
      {Vec3(1e-7f, 0, 0), kX},  // squared length below 1e-12
      {Vec3(0, -3, 0), -kZ},    // reference switches to +x at |y| >= 0.9
      {Vec3(0, 0, 2), kX},
  };
  // The result is the normalized cross product of a reference axis and v. The reference is +y, so
  // +x gives y cross x = -z; for v near the y axis it is +x, so +y gives x cross y = +z.
  for (const auto& c : cases) EXPECT_TRUE(near(get_perpendicular_vector(c.v), c.expected)) << c.v.x << c.v.y << c.v.z;
  for (Vec3 v : {Vec3(0.3f, 0.95f, 0.1f), Vec3(-1, 2, 3), Vec3(0.44f, 0.9f, 0)}) {
    Vec3 p = get_perpendicular_vector(v);
    EXPECT_NEAR(length(p), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(p, v), 0.0f, 1e-5f);
  }
}

TEST(IkHelper, VectorRejection) {
  // The length of the normal does not matter: (0, 2, 0) removes the y part just as a unit normal
  // would, and the result is not normalized.
  EXPECT_TRUE(near(vector_rejection(Vec3(1, 2, 3), Vec3(0, 2, 0)), Vec3(1, 0, 3)));
  EXPECT_TRUE(near(vector_rejection(Vec3(1, 2, 3), Vec3(0.0f)), Vec3(0.0f)));
  EXPECT_TRUE(near(vector_rejection(Vec3(0.0f), Vec3(0, 1, 0)), Vec3(0.0f)));
  // Only exact zeros fall back: a tiny normal still gives a direction.
  EXPECT_TRUE(near(vector_rejection(Vec3(1, 1, 0), Vec3(1e-20f, 0, 0)), Vec3(0, 1, 0)));
}

TEST(IkHelper, AlignVectors) {
  EXPECT_TRUE(same(align_vectors(kX, kY), r(kZ, kPi / 2)));
  // Half of the quarter turn is 45 degrees, which takes +x to (0.707, 0.707, 0).
  EXPECT_TRUE(near(align_vectors(kX, kY, 0.5).xform(kX), Vec3(0.70710678f, 0.70710678f, 0)));
  // Opposite vectors have a zero cross product and so give no axis. The one expected is the
  // perpendicular of +x from the table above, -z.
  EXPECT_TRUE(same(align_vectors(kX, -kX), r(-kZ, kPi)));
  EXPECT_TRUE(same(align_vectors(Vec3(0, 2, 0), Vec3(0, 5, 0)), Quat()));
  EXPECT_TRUE(align_vectors(Vec3(0.0f), kY).is_equal_approx(Quat()));
  EXPECT_TRUE(align_vectors(kY, Vec3(0.0f)).is_equal_approx(Quat()));
  // Lengths do not matter, only directions.
  Vec3 a(3, -1, 2), b(-0.5f, 4, 1);
  EXPECT_TRUE(near(align_vectors(a, b).xform(normalized(a)), normalized(b)));
}

}  // namespace
}  // namespace orv::shell
