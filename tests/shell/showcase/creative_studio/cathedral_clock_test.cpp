// The cathedral's motor clock, track slide, tip clock and zoom floors.
#include <gtest/gtest.h>

#include "shell/showcase/creative_studio/cathedral_clock.h"

namespace orv::shell {
namespace {

using Clock = CathedralClock;

TEST(CathedralClock, MotorTimesGiveTravelScrollAndTrackSlide) {
  struct Case {
    float seconds;
    float travel;
    float scroll;
    float track_x;
    int tile;
    // A negative value means the tip clock is not checked for this row.
    float tip_clock;
  };
  // The motor covers 1.28 in 1.38 s. At 5.6 s that makes 5.1942, split into 1.8301 of travel and
  // 3.3641 of scroll; the track slides back by the scroll less 2.56, which is 0.8041. Negative
  // times give the same pose as 0.
  const Case cases[] = {
      {5.6f, 1.8301f, 3.3641f, -0.8041f, 2, -1.0f},
      {0.0f, 0.0f, 0.0f, 0.0f, 0, 1.9423f},
      {-3.0f, 0.0f, 0.0f, 0.0f, 0, 1.9423f},
      {1.38f, 1.28f, 0.0f, 0.0f, 0, -1.0f},
  };
  for (const Case& c : cases) {
    const Clock::Pose pose = Clock::at(c.seconds);
    EXPECT_GE(pose.seconds, 0.0f) << c.seconds;
    EXPECT_NEAR(pose.travel, c.travel, 1e-4f) << c.seconds;
    EXPECT_NEAR(pose.scroll, c.scroll, 1e-4f) << c.seconds;
    EXPECT_NEAR(pose.track_x, c.track_x, 1e-4f) << c.seconds;
    EXPECT_EQ(pose.tile, c.tile) << c.seconds;
    if (c.tip_clock >= 0.0f) {
      EXPECT_NEAR(pose.tip_clock, c.tip_clock, 1e-4f) << c.seconds;
    }
  }
}

TEST(CathedralClock, TheMotorNeverPassesThreeStridesAndTheSlideStaysInOnePeriod) {
  for (float t = 0.0f; t < 600.0f; t += 0.37f) {
    const Clock::Pose pose = Clock::at(t);
    ASSERT_LT(pose.travel, 3.0f * Clock::STRIDE) << t;
    ASSERT_LE(pose.track_x, 0.0f) << t;
    ASSERT_GT(pose.track_x, -2.0f * Clock::STRIDE) << t;
    // Whatever travel does not take goes into scroll, so the two together must match the unbounded
    // distance. The tolerance is wider here because that distance grows to over 550 in floats.
    ASSERT_NEAR(pose.travel + pose.scroll, t / Clock::STEP_SECONDS * Clock::STRIDE, 1e-2f) << t;
  }
}

TEST(CathedralClock, ZoomFloorsKeepInstancesVisibleOrHideThem) {
  struct Case {
    float zoom;
    float local;
  };
  // The floor is 0.00201 / zoom, with zoom held between 0.039 and 1. So 0 gives 0.00201 / 0.039 =
  // 0.0515385, 0.5 gives 0.00402, and 2 gives the same as 1.
  for (const Case& c : {Case{0.0f, 0.0515385f}, Case{0.039f, 0.0515385f}, Case{2.0f, 0.00201f},
                        Case{0.5f, 0.00402f}}) {
    const Clock::Floors f = Clock::floors(c.zoom, 1.8f);
    EXPECT_NEAR(f.local, c.local, 1e-6f) << c.zoom;
    EXPECT_NEAR(f.kinesin, c.local / 1.8f, 1e-6f) << c.zoom;
  }
  // At the closest zoom the ATP batch is hidden and stays so until ~0.0657.
  EXPECT_FALSE(Clock::shown(Clock::ATP_SIZE, Clock::floors(0.039f, 1.8f).kinesin));
  // 0.00201 / 0.0655 / 1.8 is about 0.01705 and 0.00201 / 0.0658 / 1.8 about 0.01697; ATP_SIZE
  // lies between, so changing it moves this threshold.
  EXPECT_FALSE(Clock::shown(Clock::ATP_SIZE, Clock::floors(0.0655f, 1.8f).kinesin));
  EXPECT_TRUE(Clock::shown(Clock::ATP_SIZE, Clock::floors(0.0658f, 1.8f).kinesin));
  EXPECT_TRUE(Clock::shown(Clock::HIDDEN_SCALE, Clock::floors(0.039f, 1.8f).kinesin));
  // 0.062 * 0.94 is about 0.0583, well above the largest kinesin floor of 0.0286.
  EXPECT_TRUE(Clock::shown(0.062f * 0.94f, Clock::floors(0.039f, 1.8f).kinesin));
}

}  // namespace
}  // namespace orv::shell
