// Fitting a measured hand to the anatomy model: pinch and pointing
// strengths, the curl limits, the straightened pointing finger, segments
// too long to trust, the glide from the last frame, and the model's bone
// lengths kept through all of it.
#include "shell/showcase/reach/visual_pose.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orv::shell {
namespace {

// Builds synthetic 26-joint hands from known bends, runs them through VisualPose::fit() and
// compares the result with the bends, lengths and blends expected. model_rest() supplies the
// model, Measured turns finger bends and stretches into joint positions, and fitted_curl() reads a
// bend back from the fit. fit() overwrites the poses it is given, so tests that need the measured
// hand again rebuild it. Joint 0 is the palm, 1 the wrist, 2 to 5 the thumb, then five joints per
// finger from metacarpal to tip.
constexpr int kParents[26] = {-1, -1, 1, 2, 3, 4, 1, 6, 7, 8, 9, 1, 11, 12, 13, 14, 1, 16, 17, 18, 19, 1, 21, 22, 23, 24};

// The model: metacarpals fanned across the palm, every finger bone along
// its parent's +Y; the thumb sits out to +X and forward (+Z).
std::array<Transform3D, 26> model_rest() {
  // Entries are offsets from the parent joint, not hand-frame positions; adding them up along a
  // finger gives its place in the hand.
  std::array<Transform3D, 26> rest;
  rest[2] = Transform3D::from_origin(Vec3(0.045f, 0.0f, 0.02f));
  rest[3] = Transform3D::from_origin(Vec3(0, 0.04f, 0));
  rest[4] = Transform3D::from_origin(Vec3(0, 0.03f, 0));
  rest[5] = Transform3D::from_origin(Vec3(0, 0.025f, 0));
  for (int f = 0; f < 4; ++f) {
    // First joint of finger f: 6 for the index, 11, 16, and 21 for the little finger, whose tip is
    // m + 4 = 25.
    const int m = 6 + 5 * f;
    rest[m] = Transform3D::from_origin(Vec3(0.03f - 0.02f * f, 0.03f, 0));
    rest[m + 1] = Transform3D::from_origin(Vec3(0, 0.05f, 0));
    rest[m + 2] = Transform3D::from_origin(Vec3(0, 0.04f, 0));
    rest[m + 3] = Transform3D::from_origin(Vec3(0, 0.025f, 0));
    rest[m + 4] = Transform3D::from_origin(Vec3(0, 0.02f, 0));
  }
  return rest;
}

struct Finger {
  float curls[3] = {0, 0, 0};  // relative bends at the three joints
  float stretch[3] = {1, 1, 1};
};

// A measured hand in the hand frame, placed by `wrist`: metacarpals and
// knuckles where the model has them, each finger bent by its curls with
// segment lengths times `stretch`; the thumb at the model's rest.
struct Measured {
  std::array<Finger, 4> fingers;
  Transform3D wrist;
  std::optional<Vec3> thumb_tip;  // hand frame

  // Positions are built in the hand frame first and moved by the wrist last, so bends stay
  // relative to the palm. Finger joints get no turn of their own; the bend shows only in where the
  // joints lie.
  HandJointPoses poses(const VisualPose& model) const {
    HandJointPoses local;
    local[1] = Transform3D();
    local[0] = Transform3D::from_origin(Vec3(0, 0.07f, 0));
    for (int j = 2; j <= 5; ++j) local[j] = model.bind()[j];
    for (int f = 0; f < 4; ++f) {
      const int m = 6 + 5 * f;
      local[m] = model.bind()[m];
      local[m + 1] = model.bind()[m + 1];
      float curl = 0.0f;
      for (int s = 0; s < 3; ++s) {
        // Bends add up along the finger: curls of 1.0, 1.2 and 0.8 point the three segments at
        // 1.0, 2.2 and 3.0 rad from +Y towards +Z.
        curl += fingers[f].curls[s];
        const float len = model.rest()[m + 2 + s].origin.y * fingers[f].stretch[s];
        local[m + 2 + s] =
            Transform3D::from_origin(local[m + 1 + s].origin + len * Vec3(0, std::cos(curl), std::sin(curl)));
      }
    }
    if (thumb_tip) local[5].origin = *thumb_tip;
    HandJointPoses out;
    for (int j = 0; j < 26; ++j) out[j] = wrist * local[j];
    return out;
  }
};

// Tells fit() that no joint's basis was measured, which matches poses(): directions have to come
// from the positions.
const std::array<bool, 26> kNoneOriented{};

// The fitted curl (hand frame) of the bone from `joint` to its child.
float fitted_curl(const HandJointPoses& fit, int joint) {
  // Undoing the wrist's turn makes the angle independent of how the hand is held. It is measured
  // from the palm's +Y, so it equals the joint's own bend only for the first bone after a knuckle.
  const Vec3 d = fit[1].basis.xform_inv(fit[joint + 1].origin - fit[joint].origin);
  return std::atan2(d.z, d.y);
}

TEST(VisualPose, PinchStrengthRampsFromTouchingToApart) {
  struct Case {
    float gap, strength;
  };
  // The ramp runs from 1 at 1.7 cm to 0 at 4.2 cm: a gap of 0.0295 gives (0.042 - 0.0295) / 0.025
  // = 0.5.
  for (const Case& k : {Case{0.01f, 1}, Case{0.017f, 1}, Case{0.0295f, 0.5f}, Case{0.042f, 0}, Case{0.06f, 0}}) {
    HandJointPoses p;
    p[10].origin = Vec3(0, 0.1f, 0);
    p[5].origin = p[10].origin + Vec3(k.gap, 0, 0);
    EXPECT_NEAR(VisualPose::pinch_strength(p), k.strength, 1e-4f) << k.gap;
  }
  // An untracked thumb tip must read as no pinch, not as an infinite or undefined strength.
  HandJointPoses lost;
  lost[5].origin = Vec3(INFINITY);
  EXPECT_EQ(VisualPose::pinch_strength(lost), 0.0f);
}

TEST(VisualPose, ProximalCurlIsHeldWithinTheHandsRange) {
  const VisualPose model(model_rest());
  struct Case {
    float measured, fitted;
  };
  // The outer cases lie beyond the limits of -0.55 and 1.8 rad and must stop there; the middle one
  // must pass unchanged.
  for (const Case& k : {Case{-1.0f, -0.55f}, Case{0.5f, 0.5f}, Case{2.0f, 1.8f}}) {
    SCOPED_TRACE(k.measured);
    Measured m;
    m.fingers[3].curls[0] = k.measured;  // the little finger, far from the thumb
    HandJointPoses poses = m.poses(model);
    model.fit(poses, kNoneOriented, nullptr);
    EXPECT_NEAR(fitted_curl(poses, 22), k.fitted, 1e-4f);
  }
}

TEST(VisualPose, PointingStraightensTheIndexFingersSecondJoint) {
  const VisualPose model(model_rest());
  struct Case {
    const char* name;
    float middle_bend;
    std::optional<Vec3> thumb_tip;
    float fitted_bend;
  };
  const Case cases[] = {
      {"pointing: the middle finger curled away", 1.5f, std::nullopt, 0.18825f},
      {"not pointing: the middle finger straight", 0.0f, std::nullopt, 1.0f},
      {"pinching cancels the pointing", 1.5f, Vec3(0.03f, 0.15f, 0.0f), 1.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Measured m;
    // The bends add up to 0, 1 and 0 rad, so the first and last segments are parallel and only the
    // middle one leans.
    m.fingers[0] = Finger{{0.0f, 1.0f, -1.0f}};  // index straight at both ends, bent in the middle
    m.fingers[1] = Finger{{0.0f, k.middle_bend, 0.0f}};
    HandJointPoses poses = m.poses(model);
    // 1 cm is under the 1.7 cm of a full pinch. The thumb is placed after poses() because it
    // depends on where the bent index tip ended up.
    if (k.thumb_tip) poses[5].origin = poses[10].origin + Vec3(0.01f, 0, 0);
    const float pointing = VisualPose::point_strength(poses);
    // The pinching case also expects full strength here, so the pinch cancels the pointing inside
    // fit() and not in point_strength().
    EXPECT_NEAR(pointing, k.middle_bend > 1.0f ? 1.0f : 0.0f, 1e-4f);
    model.fit(poses, kNoneOriented, nullptr);
    // Angle between the segments on either side of joint 8, the one pointing acts on; full
    // pointing leaves a small part of the 1 rad bend.
    const float bend = angle_between(poses[8].origin - poses[7].origin, poses[9].origin - poses[8].origin);
    EXPECT_NEAR(bend, k.fitted_bend, 1e-4f);
  }
}

TEST(VisualPose, SegmentTwiceItsLengthIsNotTrusted) {
  const VisualPose model(model_rest());
  // Last frame: the little finger's proximal bone curled 0.3 rad.
  Measured before;
  before.fingers[3].curls[0] = 0.3f;
  HandJointPoses previous = before.poses(model);
  model.fit(previous, kNoneOriented, nullptr);
  ASSERT_NEAR(fitted_curl(previous, 22), 0.3f, 1e-4f);

  struct Case {
    const char* name;
    bool oriented;
    bool has_previous;
    float fitted;
  };
  const Case cases[] = {
      {"an oriented joint follows its own Y axis", true, true, 0.5f},
      {"an unoriented one keeps last frame's bend", false, true, 0.3f},
      {"an unoriented one without a last frame stays at rest", false, false, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Measured m;
    // The measured direction of 1.2 rad comes from a segment of double length. None of the cases
    // expects 1.2, so using it in any of them would fail.
    m.fingers[3] = Finger{{1.2f, 0, 0}, {2.0f, 1, 1}};
    HandJointPoses poses = m.poses(model);
    // A turn of 0.5 rad about X tips the joint's +Y towards +Z, which reads as a curl of 0.5. Only
    // the oriented case may use it.
    poses[22].basis = Basis::from_axis_angle(Vec3(1, 0, 0), 0.5f);
    std::array<bool, 26> oriented{};
    oriented[22] = k.oriented;
    // With a follow weight of 1.0 nothing is blended in from the last frame, so the 0.3 expected
    // can only come from the fallback for an untrusted segment.
    model.fit(poses, oriented, k.has_previous ? &previous : nullptr, 1.0);
    EXPECT_NEAR(fitted_curl(poses, 22), k.fitted, 1e-4f);
  }
}

TEST(VisualPose, FollowMovesPartOfTheWayFromTheLastFrame) {
  const VisualPose model(model_rest());
  Measured open;
  HandJointPoses previous = open.poses(model);
  model.fit(previous, kNoneOriented, nullptr);

  Measured fist;
  for (Finger& f : fist.fingers) f = Finger{{1.0f, 1.2f, 0.8f}};
  fist.wrist = Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 0.4f), Vec3(0.1f, 0, 0));
  // Fitted without a last frame, this is where the glide is heading.
  HandJointPoses target = fist.poses(model);
  model.fit(target, kNoneOriented, nullptr);

  HandJointPoses quarter = fist.poses(model);
  model.fit(quarter, kNoneOriented, &previous, 0.25);
  // A quarter of the way from x = 0 to 0.1.
  EXPECT_NEAR(quarter[1].origin.x, 0.025f, 1e-6f);
  EXPECT_TRUE(quarter[1].basis.is_equal_approx(previous[1].basis.slerp(target[1].basis, 0.25f), 1e-5f));
  for (int j = 2; j < 26; ++j) {
    SCOPED_TRACE(j);
    // Turns are compared and not positions: joints moved along straight lines between two poses
    // would not keep their bone lengths.
    EXPECT_TRUE(quarter[j].basis.is_equal_approx(previous[j].basis.slerp(target[j].basis, 0.25f), 1e-5f));
  }

  HandJointPoses whole = fist.poses(model);
  model.fit(whole, kNoneOriented, &previous, 1.0);
  for (int j = 1; j < 26; ++j) EXPECT_TRUE(whole[j].is_equal_approx(target[j], 1e-6f)) << j;
}

TEST(VisualPose, EveryFittedBoneKeepsItsRestLength) {
  const VisualPose model(model_rest());
  Measured open;
  Measured fist;
  for (Finger& f : fist.fingers) f = Finger{{1.4f, 1.6f, 1.2f}};
  Measured stretched;
  // The first segment measures 0.04 x 1.3 = 0.052 and must come back as 0.04. Such errors change
  // the lengths, not the directions.
  for (Finger& f : stretched.fingers) f = Finger{{0.4f, 0.3f, 0.2f}, {1.3f, 0.7f, 1.5f}};
  Measured pinch;
  pinch.fingers[0] = Finger{{0.6f, 0.5f, 0.3f}};
  // The bent index tip lands near (0.03, 0.128, 0.065), about 9 mm away, so this case runs with a
  // full pinch.
  pinch.thumb_tip = Vec3(0.03f, 0.12f, 0.06f);
  Measured missing;
  struct Case {
    const char* name;
    const Measured* hand;
    bool drop_tips;
  };
  const Case cases[] = {
      {"open", &open, false},       {"fist", &fist, false},      {"stretched", &stretched, false},
      {"pinching", &pinch, false}, {"tips missing", &missing, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HandJointPoses poses = k.hand->poses(model);
    if (k.drop_tips) {
      // The fit has to place lost tips itself: an infinite or undefined position left in the
      // result fails the length check.
      for (int tip : {5, 10, 15, 20, 25}) poses[tip].origin = Vec3(INFINITY);
    }
    model.fit(poses, kNoneOriented, nullptr);
    // Starts at 2 because the palm and the wrist have no parent in kParents to measure from.
    for (int j = 2; j < 26; ++j) {
      EXPECT_NEAR(glm::length(poses[j].origin - poses[kParents[j]].origin), glm::length(model.rest()[j].origin), 1e-5f)
          << j;
      EXPECT_TRUE(poses[j].basis.is_orthonormal()) << j;
    }
  }
}

TEST(VisualPose, PinchBringsTheFittedTipsTogether) {
  const VisualPose model(model_rest());
  Measured m;
  m.fingers[0] = Finger{{0.6f, 0.5f, 0.3f}};
  HandJointPoses apart = m.poses(model);
  model.fit(apart, kNoneOriented, nullptr);
  // The measured tips are about 5.7 cm apart, beyond the 4.2 cm where pinching begins, so this gap
  // is free of any pinch.
  const float rest_gap = glm::length(apart[5].origin - apart[10].origin);

  HandJointPoses touching = m.poses(model);
  touching[5].origin = touching[10].origin + Vec3(0.005f, 0, 0);
  model.fit(touching, kNoneOriented, nullptr);
  // Halving the gap is enough: bones of fixed length may not be able to reach the measured 5 mm.
  EXPECT_LT(glm::length(touching[5].origin - touching[10].origin), rest_gap * 0.5f);
}

}  // namespace
}  // namespace orv::shell
