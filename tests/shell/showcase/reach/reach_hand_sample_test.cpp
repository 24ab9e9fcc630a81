// Sampling one tracked hand for the glyph arms: which joints are posed and
// which have points, how an unoriented wrist is oriented from the knuckles
// or the palm, when a sample is missed, and the pinch with its hysteresis.
#include "shell/showcase/reach/hand_sample.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/xr/xr_types.h"

namespace orv::shell {
namespace {

// Builds hands of 26 joint readings, damages chosen flags or positions, and checks what the
// sampler makes of them. read_joints turns raw readings into world-space poses and points, and
// sample_hand gives a whole sample or none, filling in a wrist orientation where it can. Joint 0
// is the palm, 1 the wrist, and 7, 12, 17 and 22 the knuckles from index to little finger. A point
// that is not finite means the joint was not tracked, and the pinch and shader tests rely on the
// same convention. Only the pinch depends on the frame before, which the caller passes in as a
// flag.
constexpr std::uint32_t kTracked = kJointAllFlags;
constexpr std::uint32_t kEstimated = kJointPositionValid | kJointOrientationValid;

void expect_vec(const Vec3& got, const Vec3& want, float eps = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
  EXPECT_NEAR(got.z, want.z, eps);
}

// Rest positions of the joints in the wrist's rest frame: fingers along +Y,
// knuckles spread across X.
std::array<Vec3, 26> rest_in_wrist() {
  std::array<Vec3, 26> rest{};
  // The knuckles come out at x = 0.03, 0.01, -0.01 and -0.03, all 0.09 m along the fingers. Joints
  // that are not set here stay at zero, which hand_at takes as having no rest position.
  for (int f = 0; f < 4; ++f) rest[7 + 5 * f] = Vec3(0.03f - 0.02f * f, 0.09f, 0.0f);
  rest[0] = Vec3(0, 0.05f, 0);
  return rest;
}

// A fully tracked hand at `wrist` with the rest layout turned by `turn`.
std::array<JointReading, 26> hand_at(const Vec3& wrist, const Basis& turn) {
  std::array<JointReading, 26> joints;
  const std::array<Vec3, 26> rest = rest_in_wrist();
  for (int j = 0; j < 26; ++j) {
    // The wrist is kept at zero by its index, since its rest value looks just like an unset one.
    // Other unset joints are spread out by index, joint 8 for example at (0.008, 0.1, 0), so that
    // no two coincide.
    const Vec3 local = j == 1 ? Vec3(0) : (rest[j] == Vec3(0) ? Vec3(0.001f * j, 0.1f, 0) : rest[j]);
    joints[j] = {kTracked, Transform3D(turn, wrist + turn * local)};
  }
  return joints;
}

TEST(HandSample, UntrackedFingerJointsNearTheWristArePosedWithoutAPoint) {
  struct Case {
    const char* name;
    float from_wrist;
    bool posed;
  };
  const Case cases[] = {{"0.2 m from the wrist", 0.2f, true}, {"0.3 m from the wrist", 0.3f, false}};
  // The 5 m shift makes a result left in tracking space easy to tell from one taken into the
  // world.
  const Transform3D world = Transform3D::from_origin(Vec3(5, 0, 0));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto joints = hand_at(Vec3(0, 1, 0), Basis());
    // The joint is valid but not tracked in both rows, so only the distance decides: an estimate
    // is kept as a pose up to a limit somewhere between 0.2 and 0.3 m from the wrist.
    joints[8] = {kEstimated, Transform3D(Basis(), Vec3(0, 1 + k.from_wrist, 0))};
    const HandReading r = read_joints(joints, world);
    // Even a kept estimate gives no point; points are for tracked positions only.
    EXPECT_FALSE(is_finite(r.points[8]));
    EXPECT_EQ(r.oriented[8], k.posed);
    EXPECT_EQ(is_finite(r.poses[8].origin), k.posed);
    expect_vec(r.points[7], world * joints[7].pose.origin);
  }
}

TEST(HandSample, JointFlagsDecideTrackingAndOrientation) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    Basis basis;
    bool has_point, oriented;
  };
  // The zero Z column leaves no usable rotation. The joint then loses its orientation but keeps
  // its point, because its position is still tracked.
  const Basis flat(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 0));
  const Case cases[] = {
      {"all four flags", kTracked, Basis(), true, true},
      {"position only", kJointPositionValid | kJointPositionTracked, Basis(), true, false},
      {"tracked with a degenerate basis", kTracked, flat, true, false},
      {"valid but not tracked, estimated", kEstimated, Basis(), false, true},
      {"position valid alone", kJointPositionValid, Basis(), false, false},
      {"nothing", 0u, Basis(), false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto joints = hand_at(Vec3(0, 1, 0), Basis());
    // Joint 12 lies about 0.09 m from the wrist, well within the range for estimates, so the flags
    // and the basis alone decide these rows.
    joints[12].flags = k.flags;
    joints[12].pose.basis = k.basis;
    const HandReading r = read_joints(joints, Transform3D());
    EXPECT_EQ(is_finite(r.points[12]), k.has_point);
    EXPECT_EQ(r.oriented[12], k.oriented);
  }
}

TEST(HandSample, WristOrientationTrackedNeedsAllFourFlags) {
  auto joints = hand_at(Vec3(0, 1, 0), Basis());
  EXPECT_TRUE(read_joints(joints, Transform3D()).wrist_orientation_tracked);
  // Dropping a single flag leaves an estimated orientation: the wrist still counts as oriented,
  // but no longer as tracked.
  joints[1].flags = kJointAllFlags & ~kJointOrientationTracked;
  const HandReading r = read_joints(joints, Transform3D());
  EXPECT_FALSE(r.wrist_orientation_tracked);
  EXPECT_TRUE(r.oriented[1]);
}

TEST(HandSample, UnorientedWristIsOrientedFromKnucklesThenPalmElseMissed) {
  // The axis is oblique so that the turn moves all three axes; with a turn about one axis, swapped
  // or flipped columns could go unnoticed.
  const Basis turn = Basis::from_axis_angle(normalized(Vec3(0.3f, 1, -0.5f)), 0.9f);
  const Vec3 wrist(0.2f, 1.1f, -0.3f);
  auto drop = [](std::array<JointReading, 26>& j, std::initializer_list<int> which) {
    // Flags are cleared and the origin made NaN together, so a dropped joint that is still read
    // would spoil the result visibly.
    for (int i : which) j[i] = {0u, Transform3D(Basis(), Vec3(NAN))};
  };
  struct Case {
    const char* name;
    std::initializer_list<int> dropped;
    bool sampled;
    bool exact;  // the knuckles give back the whole turn
  };
  // Two knuckles and the wrist fix both the finger direction and the way across the hand, and so
  // the whole turn. One knuckle leaves the roll open, so the palm is used instead, and without
  // that there is no sample.
  const Case cases[] = {
      {"all four knuckles", {}, true, true},
      {"index and ring only", {12, 22}, true, true},
      {"one knuckle: from the palm", {12, 17, 22}, true, false},
      {"one knuckle and no palm: missed", {0, 12, 17, 22}, false, false},
      {"no knuckles and no palm: missed", {0, 7, 12, 17, 22}, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto joints = hand_at(wrist, turn);
    // The position flags stay set, because without a position the sample would be missed before
    // any orientation was tried.
    joints[1].flags = kJointPositionValid | kJointPositionTracked;  // no orientation
    drop(joints, k.dropped);
    const auto sample = sample_hand(joints, Transform3D(), rest_in_wrist());
    ASSERT_EQ(sample.has_value(), k.sampled);
    if (!k.sampled) continue;
    const Basis got = sample->poses[1].basis;
    EXPECT_TRUE(got.is_orthonormal());
    EXPECT_FALSE(sample->wrist_orientation_tracked);
    if (k.exact) {
      EXPECT_TRUE(got.is_equal_approx(turn, 1e-4f));
    } else {
      // From the palm only the long axis is known.
      expect_vec(got[1], turn * Vec3(0, 1, 0), 1e-4f);
    }
  }
}

TEST(HandSample, KnucklesInLineWithTheWristFallBackToThePalm) {
  auto joints = hand_at(Vec3(0, 1, 0), Basis());
  joints[1].flags = kJointPositionValid | kJointPositionTracked;
  // Puts the knuckles 0.14, 0.24, 0.34 and 0.44 m above the wrist on one line. All four are
  // tracked, yet they span no plane, so counting them is not enough to accept them.
  for (int k : {7, 12, 17, 22}) joints[k].pose.origin = Vec3(0, 1, 0) + Vec3(0, 0.02f * k, 0);
  // The palm is moved to -Z, at right angles to the knuckles, so the long axis shows which source
  // was used: the palm gives -Z where the knuckles would give +Y.
  joints[0].pose.origin = Vec3(0, 1, 0) + Vec3(0, 0, -0.05f);
  const auto sample = sample_hand(joints, Transform3D(), rest_in_wrist());
  ASSERT_TRUE(sample.has_value());
  expect_vec(sample->poses[1].basis[1], Vec3(0, 0, -1));
}

TEST(HandSample, WristWithoutAPositionIsAMissedSample) {
  auto joints = hand_at(Vec3(0, 1, 0), Basis());
  // The orientation flags stay set to show that a known orientation does not make up for an
  // unknown position.
  joints[1].flags = kJointOrientationValid | kJointOrientationTracked;
  EXPECT_FALSE(sample_hand(joints, Transform3D(), rest_in_wrist()).has_value());
}

TEST(HandSample, PinchStartsCloseAndLastsUntilFartherApartByWorldScale) {
  struct Case {
    float gap_m;
    float scale;
    bool pinching_before;
    bool pinch;
  };
  // The rows close in on a start at about 0.02 m and an end at about 0.03 m, both multiplied by
  // the scale. A gap of 0.025 m at scale 1 lies between them, so it pinches only when the hand was
  // already pinching.
  const Case cases[] = {
      {0.019f, 1, false, true},  {0.025f, 1, false, false}, {0.025f, 1, true, true},  {0.029f, 1, true, true},
      {0.031f, 1, true, false},  {0.039f, 2, false, true},  {0.041f, 2, false, false}, {0.059f, 2, true, true},
      {0.061f, 2, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.gap_m << " m at scale " << k.scale << (k.pinching_before ? ", held" : ""));
    const Vec3 thumb(0.1f, 1.0f, -0.2f);
    const Vec3 index = thumb + Vec3(k.gap_m, 0, 0);
    const PinchState p = pinch_of(thumb, index, k.scale, k.pinching_before);
    ASSERT_EQ(p.pinch.has_value(), k.pinch);
    if (k.pinch) expect_vec(*p.pinch, (thumb + index) * 0.5f);
  }
}

TEST(HandSample, PinchGlowRampsWithTheScaledGap) {
  struct Case {
    float gap_m, scale, glow;
  };
  // The glow falls from 1 at 0.016 m to 0 at 0.055 m, and 0.0355 m is the middle. At scale 2 a gap
  // of 0.071 m counts as 0.0355 m and gives the same 0.5.
  const Case cases[] = {{0.016f, 1, 1.0f}, {0.0355f, 1, 0.5f}, {0.055f, 1, 0.0f}, {0.071f, 2, 0.5f}, {0.2f, 1, 0.0f}};
  for (const Case& k : cases) {
    EXPECT_NEAR(pinch_of(Vec3(0), Vec3(k.gap_m, 0, 0), k.scale, false).glow, k.glow, 1e-4f) << k.gap_m;
  }
  // The hand was pinching before, but a lost thumb ends the pinch at once; the wider release
  // distance does not carry it over.
  const PinchState lost = pinch_of(Vec3(INFINITY), Vec3(0), 1, true);
  EXPECT_FALSE(lost.pinch.has_value());
  EXPECT_EQ(lost.glow, 0.0f);
}

TEST(HandSample, UntrackedTipsGoToTheShaderFarAway) {
  expect_vec(tip_uniform(Vec3(INFINITY)), Vec3(1000000.0f));
  // One bad component is enough to replace the whole point, so the valid zeros in y and z do not
  // reach the shader either.
  expect_vec(tip_uniform(Vec3(NAN, 0, 0)), Vec3(1000000.0f));
  expect_vec(tip_uniform(Vec3(0.1f, 1, 2)), Vec3(0.1f, 1, 2));
}

}  // namespace
}  // namespace orv::shell
