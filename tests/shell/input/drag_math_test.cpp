/*
 * Checks the pointer's three drag formulas on plain numbers: how fast a dragged thing follows, how
 * much distance magnifies the hand's movement, and how the depth part of that is held back.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/math/scalar.h"
#include "shell/input/pointer.h"

using namespace orv;
using orv::shell::Pointer;

namespace {

bool near(const Vec3& a, const Vec3& b, float eps = 1e-5f) { return is_equal_approx(a, b, eps); }

}  // namespace

// The share covered in one frame is 1 - exp(-t / (0.045 * smoothing)). At 1/60 s and smoothing 1
// that is 1 - exp(-0.370) = 0.310; doubling the smoothing halves the exponent and gives 0.169.
TEST(DragMath, DragAlphaFollowsTheTimeConstantAndCapsTheStep) {
  struct Case {
    double delta;
    double smoothing;
    double expected;  // the worked value
  };
  const std::vector<Case> cases = {
      {0.0, 1.0, 0.0},
      {1.0 / 90.0, 1.0, 0.219},
      {1.0 / 60.0, 1.0, 0.310},
      {0.05, 1.0, 0.671},
      {0.2, 1.0, 0.671},  // a long frame moves no more than a 50 ms one
      {1.0 / 60.0, 2.0, 0.169},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("delta " + std::to_string(c.delta) + " smoothing " + std::to_string(c.smoothing));
    const double alpha = Pointer::drag_alpha(c.delta, c.smoothing);
    EXPECT_NEAR(alpha, c.expected, 0.0005);
    EXPECT_DOUBLE_EQ(alpha, 1.0 - std::exp(-std::min(c.delta, 0.05) / (0.045 * c.smoothing)));
  }
}

// The gain is the head-to-point distance over the head-to-hand distance: 1.2 / 0.4 = 3, while 8 /
// 0.4 = 20 is cut to 5 and 0.2 / 0.4 = 0.5 is raised to 1.
TEST(DragMath, HandGainScalesWithDistanceWithinOneToFive) {
  // A pointer outside any tree: its last head position is the origin.
  Pointer pointer;
  struct Case {
    const char* name;
    Vec3 point;
    Vec3 hand;
    double gain;
  };
  const std::vector<Case> cases = {
      {"object nearer than the hand", Vec3(0, 0, -0.2f), Vec3(0, 0, -0.4f), 1.0},
      {"three times as far", Vec3(0, 0, -1.2f), Vec3(0, 0, -0.4f), 3.0},
      {"very far", Vec3(0, 0, -8.0f), Vec3(0, 0, -0.4f), 5.0},
      {"hand at the head counts as 0.1 m away", Vec3(0, 0, -0.3f), Vec3(0, 0, -0.02f), 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(pointer.hand_gain(c.point, c.hand), c.gain, 1e-5);
  }
}

// With gain 4 the sideways 0.1 becomes 0.4, but the 0.2 along the axis is scaled by 2.5 to 0.5,
// not by 4 to 0.8.
TEST(DragMath, GainedOffsetCapsOnlyTheDepthPart) {
  const Vec3 axis(0, 0, -1);
  const Vec3 offset(0.1f, 0.0f, -0.2f);
  EXPECT_TRUE(near(Pointer::gained_offset(offset, axis, 2.0), offset * 2.0f)) << "at or below 2.5 the gain is plain";
  EXPECT_TRUE(near(Pointer::gained_offset(offset, axis, 2.5), offset * 2.5f));
  EXPECT_TRUE(near(Pointer::gained_offset(offset, axis, 4.0), Vec3(0.4f, 0.0f, -0.5f)));
}
