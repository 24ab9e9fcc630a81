#include <cmath>

#include <gtest/gtest.h>

#include "engine/math/scalar.h"
#include "shell/world/hand_pair.h"

using namespace orv;
using orv::shell::HandPair;

namespace {

bool near(const Vec3& a, const Vec3& b, float eps = 1e-5f) { return is_equal_approx(a, b, eps); }

float turn_degrees_about_y(const Quat& q) {
  const Vec3 x = q.xform(Vec3(1, 0, 0));
  return float(rad_to_deg(signed_angle(Vec3(1, 0, 0), x, Vec3(0, 1, 0))));
}

}  // namespace

TEST(HandPair, CloseHandsHaveNoAxisUntilTheyMoveApart) {
  HandPair pair;
  pair.begin(Transform3D(), Vec3(0, 1, -0.5f), Vec3(0.005f, 1, -0.5f), false);
  EXPECT_FLOAT_EQ(pair.base_span(), 0.01f);
  EXPECT_EQ(pair.axis(), Vec3(0.0f));

  // The first frame apart only stores the axis; turning starts from there.
  pair.sample(Vec3(0, 1, -0.5f), Vec3(0, 1, -0.8f), 1.0f, 0.1, 10.0, false);
  EXPECT_TRUE(pair.turn().same_rotation(Quat()));
  pair.sample(Vec3(0, 1, -0.5f), Vec3(0.3f, 1, -0.5f), 1.0f, 0.1, 10.0, false);
  EXPECT_NEAR(turn_degrees_about_y(pair.turn()), -90.0f, 1e-3f) << "from -z to +x";
}

TEST(HandPair, YawOnlyIgnoresTiltAndHandsAboveEachOther) {
  const Vec3 a(-0.2f, 1.0f, -0.5f), b(0.2f, 1.0f, -0.5f);
  HandPair yaw;
  yaw.begin(Transform3D(), a, b, true);
  // Raising one hand tilts the axis: no turn in yaw-only mode.
  yaw.sample(a, b + Vec3(0, 0.25f, 0), 1.0f, 0.1, 10.0, true);
  EXPECT_TRUE(yaw.turn().same_rotation(Quat()));
  // The hands one above the other give no usable axis: the turn stays.
  yaw.sample(Vec3(0, 0.8f, -0.5f), Vec3(0.005f, 1.2f, -0.5f), 1.0f, 0.1, 10.0, true);
  EXPECT_TRUE(yaw.turn().same_rotation(Quat()));
  // A horizontal turn of 30 degrees counts, whatever the tilt.
  const float c = std::cos(kPiF / 6), s = std::sin(kPiF / 6);
  const Vec3 turned(0.2f * c, 1.3f, -0.5f - 0.2f * s);
  yaw.sample(Vec3(-0.2f * c, 1.0f, -0.5f + 0.2f * s), turned, 1.0f, 0.1, 10.0, true);
  EXPECT_NEAR(turn_degrees_about_y(yaw.turn()), 30.0f, 1e-3f);

  // The full turn of `sample_basis` follows the tilt.
  HandPair full;
  full.begin(Transform3D(), a, b, false);
  full.sample_basis(a, b + Vec3(0, 0.4f, 0), 1.0f, 0.1, 10.0);
  EXPECT_GT(full.turn().get_angle(), 0.5f);
  EXPECT_NEAR(std::abs(full.turn().get_axis().z), 1.0f, 1e-4f);
}

TEST(HandPair, SampleTurnsAndScalesAboutTheMidpointWithinTheBounds) {
  const Vec3 a(-0.1f, 1.0f, -0.5f), b(0.1f, 1.0f, -0.5f);
  const Transform3D start(Basis(), Vec3(0.0f, 1.0f, -0.8f));
  HandPair pair;
  pair.begin(start, a, b, true);

  // Alpha 0 (a zero frame delta) leaves every smoothed value where it was.
  Transform3D held = pair.sample(a + Vec3(0, 0, 0.3f), b * 2.0f, 0.0f, 0.5, 1.5, true);
  EXPECT_TRUE(held.is_equal_approx(start));
  EXPECT_DOUBLE_EQ(pair.ratio, 1.0);

  // Hands twice as far apart: ratio 1.5 at most; the offset from the
  // midpoint scales by it; the start basis does not.
  held = pair.sample(Vec3(-0.2f, 1.0f, -0.5f), Vec3(0.2f, 1.0f, -0.5f), 1.0f, 0.5, 1.5, true);
  EXPECT_DOUBLE_EQ(pair.ratio, 1.5);
  EXPECT_TRUE(near(held.origin, Vec3(0.0f, 1.0f, -0.5f - 0.3f * 1.5f)));
  EXPECT_TRUE(held.basis.is_equal_approx(Basis()));

  // Both hands moved 0.4 m to the right and turned a quarter about the
  // vertical: the object follows the midpoint and swings about it.
  held = pair.sample(Vec3(0.4f, 1.0f, -0.4f), Vec3(0.4f, 1.0f, -0.6f), 1.0f, 0.5, 1.5, true);
  EXPECT_NEAR(pair.ratio, 1.0, 1e-5);
  EXPECT_TRUE(near(held.origin, Vec3(0.4f - 0.3f, 1.0f, -0.5f), 1e-4f));
  EXPECT_TRUE(near(held.basis[0], Vec3(0, 0, -1), 1e-4f));

  // Smoothed: half of the remaining way each frame.
  HandPair slow;
  slow.begin(start, a, b, true);
  slow.sample(Vec3(0.4f, 1.0f, -0.5f), Vec3(0.6f, 1.0f, -0.5f), 0.5f, 0.5, 1.5, true);
  EXPECT_TRUE(near(slow.mid(), Vec3(0.25f, 1.0f, -0.5f)));
}
