// A lost lesson hand is held, faded and, when it comes back, glided or
// faded in: the timings are run frame by frame on a fixed step.
#include "shell/showcase/reach/hand_continuity.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orv::shell {
namespace {

// Steps a HandContinuity through found frames with follow and lost frames with lose, then reads
// its opacity, speed, missing time and blend weights. The helpers bring a hand to a settled,
// opaque state and turn frame counts into seconds. Order matters throughout, because each call
// moves on the same object: what a return does depends on the lost frames run before it. With one
// frame per millisecond, a count of frames reads directly as milliseconds, and tolerances of one
// or two steps absorb rounding at the ends.
constexpr double kStep = 1.0 / 1000.0;

HandJointPoses poses_at(const Vec3& wrist) {
  HandJointPoses p;
  // Every joint gets the wrist's position; the tests move and compare only the wrist, joint 1.
  for (auto& t : p) t = Transform3D::from_origin(wrist);
  return p;
}

// A hand tracked at `wrist` long enough to be fully opaque, moving at
// `speed` m/s along +x.
HandContinuity tracked_hand(double speed) {
  HandContinuity c;
  HandJointPoses previous = poses_at(Vec3(0.0f));
  (void)c.follow(nullptr, previous[1], kStep);
  // Two seconds of tracking let both the fade-in and the smoothed speed settle before a test
  // begins.
  for (int i = 0; i < 2000; ++i) {
    Transform3D wrist = previous[1].translated(Vec3(float(speed * kStep), 0.0f, 0.0f));
    (void)c.follow(&previous, wrist, kStep);
    // Replaced only after the call, so that follow sees last frame's pose beside the new wrist.
    // The two are then speed * kStep apart, for example 0.6 mm at 0.6 m/s.
    previous = poses_at(wrist.origin);
  }
  return c;
}

// Seconds of lost frames until the opacity reaches 0.
double seconds_until_hidden(HandContinuity& c) {
  int frames = 0;
  // The frame limit ends the loop after 100 simulated seconds if the opacity never reaches 0, so
  // the test fails on the time instead of hanging.
  while (c.opacity > 0.0 && frames < 100000) {
    c.lose(kStep);
    ++frames;
  }
  return frames * kStep;
}

// Seconds of found frames with a weight below 1 (the glide).
double glide_seconds(HandContinuity& c, const HandJointPoses& held, const Vec3& back) {
  int frames = 0;
  const Transform3D wrist = Transform3D::from_origin(back);
  while (c.follow(&held, wrist, kStep) < 1.0 && frames < 100000) ++frames;
  // The loop stops at the first weight of 1 without counting that frame, though it is the last one
  // of the glide, so it is added here.
  return (frames + 1) * kStep;
}

TEST(HandContinuity, LostHandIsHeldThenFadedByHowFastItMoved) {
  struct Case {
    const char* name;
    double speed;
    double hidden_after;
  };
  // A hand at rest stays full for about 0.6 s and then takes about 0.115 s to vanish. A speed of
  // 0.15 m/s must give the same time as none, while 0.6 m/s shortens hold and fade together to
  // 0.17 s.
  const Case cases[] = {
      {"at rest", 0.0, 0.715},
      {"slow, still counted as rest", 0.15, 0.715},
      {"fast", 0.6, 0.17},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HandContinuity c = tracked_hand(k.speed);
    ASSERT_DOUBLE_EQ(c.opacity, 1.0);
    EXPECT_NEAR(seconds_until_hidden(c), k.hidden_after, 2 * kStep);
  }
}

TEST(HandContinuity, OpacityStaysFullThroughTheHoldAndNeverRisesWhileLost) {
  HandContinuity c = tracked_hand(0.0);
  double last = c.opacity;
  // Stops a millisecond short of 0.6 s, since the opacity may begin to drop there. The 200 further
  // frames run past 0.715 s, where a resting hand is fully hidden.
  for (double t = 0.0; t < 0.599; t += kStep) {
    c.lose(kStep);
    EXPECT_DOUBLE_EQ(c.opacity, 1.0);
  }
  for (int i = 0; i < 200; ++i) {
    c.lose(kStep);
    EXPECT_LE(c.opacity, last);
    last = c.opacity;
  }
  EXPECT_DOUBLE_EQ(c.opacity, 0.0);
}

TEST(HandContinuity, ReturnGlidesByHowLongTheHandWasMissing) {
  struct Case {
    const char* name;
    double lost_for;
    double glide;
  };
  // The glide is half the missing time, kept between 0.035 and 0.095 s: 0.3 s gives 0.15 and is
  // cut to 0.095, 0.05 s gives 0.025 and is raised to 0.035, and 0.12 s gives 0.06 unchanged.
  const Case cases[] = {
      {"a long loss glides for the longest blend", 0.3, 0.095},
      {"a short loss glides for the shortest", 0.05, 0.035},
      {"in between, half the missing time", 0.12, 0.06},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HandContinuity c = tracked_hand(0.0);
    const HandJointPoses held = poses_at(Vec3(0.0f));
    // Starting half a step in keeps the comparison away from the end value, so rounding in the sum
    // cannot add or drop a frame: 0.3 s is exactly 300 frames.
    for (double t = kStep / 2; t < k.lost_for; t += kStep) c.lose(kStep);
    EXPECT_NEAR(glide_seconds(c, held, Vec3(0.05f, 0.0f, 0.0f)), k.glide, 1.5 * kStep);
    EXPECT_DOUBLE_EQ(c.opacity, 1.0);  // a still hand lost under 0.6 s never dimmed
  }
}

TEST(HandContinuity, GlideWeightsCarryThePoseOverExactlyOnce) {
  // Weights w_i applied as p += (target - p) * w_i reach the target on the
  // glide's last frame, not before.
  HandContinuity c = tracked_hand(0.0);
  const HandJointPoses held = poses_at(Vec3(0.0f));
  for (int i = 0; i < 300; ++i) c.lose(kStep);
  double p = 0.0;
  const Transform3D wrist = Transform3D::from_origin(Vec3(0.05f, 0.0f, 0.0f));
  // A loss of 300 ms earns the longest glide, 95 frames. The first 94 must leave a gap, and the
  // one after the loop closes it with weight 1, since each weight applies to the distance still
  // left.
  for (int i = 0; i < 94; ++i) {
    p += (1.0 - p) * c.follow(&held, wrist, kStep);
    ASSERT_LT(p, 1.0 - 1e-9) << "frame " << i;
  }
  p += (1.0 - p) * c.follow(&held, wrist, kStep);
  EXPECT_NEAR(p, 1.0, 1e-9);
}

TEST(HandContinuity, FarReturnOrHiddenSideFadesInWithoutGlide) {
  struct Case {
    const char* name;
    bool has_previous;
    Vec3 back;
  };
  const Case cases[] = {
      {"back 0.2 m from the held wrist", true, Vec3(0.2f, 0.0f, 0.0f)},
      {"back after the side was hidden", false, Vec3(0.0f)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HandContinuity c = tracked_hand(0.3);
    for (int i = 0; i < 100; ++i) c.lose(kStep);
    const HandJointPoses held = poses_at(Vec3(0.0f));
    const Transform3D wrist = Transform3D::from_origin(k.back);
    int frames = 0;
    // The first found frame stands apart because only it may lack a previous pose. Later frames
    // all pass one, and the weight must still stay 1 although the held wrist remains 0.2 m away in
    // the first case.
    double weight = c.follow(k.has_previous ? &held : nullptr, wrist, kStep);
    EXPECT_DOUBLE_EQ(weight, 1.0);
    ++frames;
    while (c.opacity < 1.0 && frames < 10000) {
      EXPECT_DOUBLE_EQ(c.follow(&held, wrist, kStep), 1.0);
      ++frames;
    }
    // Taking the whole FADE shows that the hand comes back from nothing, not from the opacity it
    // had when it was lost.
    EXPECT_NEAR(frames * kStep, HandContinuity::FADE, 1.5 * kStep);
    if (!k.has_previous) {
      // With no previous pose there is nothing to measure from, so the 0.3 m/s from before the
      // loss must not survive.
      EXPECT_DOUBLE_EQ(c.speed, 0.0);
    }
  }
}

TEST(HandContinuity, ZeroStepShowsAtOnceWithoutGlide) {
  HandContinuity c = tracked_hand(0.0);
  // 680 ms falls between the end of the hold and the moment the hand is hidden, so it is partly
  // faded and the jump to full opacity below means something.
  for (int i = 0; i < 680; ++i) c.lose(kStep);
  ASSERT_LT(c.opacity, 0.5);
  const HandJointPoses held = poses_at(Vec3(0.0f));
  // A return 1 cm away would normally glide. With a step of 0 no time could pass to finish the
  // glide, so the new pose is taken whole.
  EXPECT_DOUBLE_EQ(c.follow(&held, Transform3D::from_origin(Vec3(0.01f, 0, 0)), 0.0), 1.0);
  EXPECT_DOUBLE_EQ(c.opacity, 1.0);
  EXPECT_DOUBLE_EQ(c.recovering, 0.0);
}

TEST(HandContinuity, SpeedFollowsTheWristWhileTrackedAndFreezesDuringAGlide) {
  HandContinuity c = tracked_hand(0.4);
  EXPECT_NEAR(c.speed, 0.4, 1e-3);
  for (int i = 0; i < 40; ++i) c.lose(kStep);
  const HandJointPoses held = poses_at(Vec3(0.0f));
  // Jumping 5 cm in one frame would read as 50 m/s; inside the glide the
  // speed is not measured.
  (void)c.follow(&held, Transform3D::from_origin(Vec3(0.05f, 0, 0)), kStep);
  // Without this check the test could pass with no glide running. After 40 lost frames the glide
  // is the shortest, 35 ms, so both found frames fall inside it.
  ASSERT_GT(c.recovering, 0.0);
  (void)c.follow(&held, Transform3D::from_origin(Vec3(0.05f, 0, 0)), kStep);
  EXPECT_NEAR(c.speed, 0.4, 1e-3);
}

TEST(HandContinuity, LossIsReportedOnceAtTheTenthOfASecondAndTheReturnAfterIt) {
  HandContinuity c = tracked_hand(0.0);
  int reported_frame = -1;
  int reports = 0;
  for (int frame = 1; frame <= 400; ++frame) {
    // Read before lose adds to it: the mark counts as reached only in the frame whose step carries
    // the missing time across, which is what keeps it to one report in 400 frames.
    const double before = c.missing;
    c.lose(kStep);
    if (c.reached_lost_mark(before)) {
      ++reports;
      reported_frame = frame;
    }
  }
  EXPECT_EQ(reports, 1);
  EXPECT_NEAR(reported_frame * kStep, HandContinuity::LOST_MARK, 1.5 * kStep);
  EXPECT_TRUE(c.was_reported_lost());
  (void)c.follow(nullptr, Transform3D(), kStep);
  EXPECT_FALSE(c.was_reported_lost());

  // A flicker shorter than the mark is neither lost nor found.
  for (int frame = 0; frame < 50; ++frame) {
    const double before = c.missing;
    c.lose(kStep);
    EXPECT_FALSE(c.reached_lost_mark(before));
  }
  EXPECT_FALSE(c.was_reported_lost());
}

TEST(HandContinuity, WristLinesReadAsTheDiagnosticsExpect) {
  EXPECT_EQ(wrist_line(true, 1, 2500), "ORVANE_AD_WRIST lost side=1 ms=2500");
  EXPECT_EQ(wrist_line(false, 0, 17), "ORVANE_AD_WRIST found side=0 ms=17");
}

}  // namespace
}  // namespace orv::shell
