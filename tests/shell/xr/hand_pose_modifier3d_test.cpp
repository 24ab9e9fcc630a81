// The hand pose modifier on the occlusion rig's skeleton, fed by the
// simulated runtime's hand trackers.
#include "shell/xr/hand_pose_modifier3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/math/scalar.h"
#include "engine/scene/skeleton3d.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "tests/support/rig_skeleton.h"
#include "tests/support/focused_headset.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

constexpr float kDeg = kPiF / 180.0f;
const Vec3 kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);

bool same_pose(const BonePose& a, const BonePose& b) { return a.transform().is_equal_approx(b.transform(), 1e-6f); }

// A wrist whose fingers point along `fingers` with the back of the hand
// toward `back` (made square to the fingers).
Transform3D wrist_at(const Vec3& at, const Vec3& fingers, const Vec3& back = kY) {
  const Vec3 z = -normalized(fingers);
  const Vec3 y = normalized(slide(back, z));
  return Transform3D(Basis(glm::cross(y, z), y, z), at);
}

class HandPose : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = test::start_focused_headset(t.tree());
    server = XRServer::of(t.tree());
    sk = test::add_rig_skeleton(t.tree().root());
    pose = sk->add_child(std::make_unique<HandPoseModifier3D>("OpenXRHandPose"));
  }
  void hand(TrackerHand side, const Transform3D& wrist) {
    sim->push_hand_frame(side, SimulatedXR::open_hand(side, wrist));
    t.tree().step_frames(2, 16);
  }
  const XRHandTracker* tracker(int side) const {
    return server->tracker_as<XRHandTracker>(HandPoseModifier3D::TRACKERS[side]);
  }
  int bone(const std::string& name) const { return sk->find_bone(name); }
  Transform3D final_pose(const std::string& name) const { return sk->final_bone_global_pose(bone(name)); }
  bool untouched(const std::string& name) const {
    return same_pose(sk->final_bone_pose(bone(name)), sk->bone_pose(bone(name)));
  }

  test::TempTree t;
  XRServer* server = nullptr;
  SimulatedXR* sim = nullptr;
  Skeleton3D* sk = nullptr;
  HandPoseModifier3D* pose = nullptr;
};

TEST_F(HandPose, SidesWithoutATrackedWristAreLeftAlone) {
  ASSERT_TRUE(pose->side_ready(0) && pose->side_ready(1));
  hand(TrackerHand::Left, wrist_at(Vec3(0.3f, 1.2f, 0.3f), kZ));
  pose->hand_tracked = {true, true};
  pose->wrist_tracked = {false, true};  // the right tracker has no data
  pose->wrist_bend_rad = {0.5f, 0.5f};
  sk->update_now(0.016);
  for (const char* b : {"LeftHand", "LeftIndexTip", "LeftLowerArmTwist3", "RightHand", "RightThumbTip"})
    EXPECT_TRUE(untouched(b)) << b;
  EXPECT_FLOAT_EQ(pose->wrist_bend_rad[0], 0.5f);  // skipped sides keep their value
  EXPECT_FLOAT_EQ(pose->wrist_bend_rad[1], 0.5f);
}

TEST_F(HandPose, OutsideArmModeTheHandAndLastForearmBoneFollowTheWrist) {
  const Transform3D w = wrist_at(Vec3(0.62f, 1.40f, 0.08f), Vec3(1, -0.2f, 0.3f));
  hand(TrackerHand::Left, w);
  pose->wrist_tracked = {true, false};
  pose->wrist_bend_rad = {0.7f, 0.0f};
  sk->update_now(0.016);
  EXPECT_TRUE(final_pose("LeftHand").is_equal_approx(w, 1e-5f));
  EXPECT_TRUE(
      final_pose("LeftLowerArmTwist3").is_equal_approx(w * sk->bone_rest(bone("LeftHand")).affine_inverse(), 1e-5f));
  for (const char* b : {"LeftUpperArm", "LeftLowerArm", "LeftLowerArmTwist1", "LeftLowerArmTwist2", "LeftIndexTip"})
    EXPECT_TRUE(untouched(b)) << b;  // the fingers stay as earlier modifiers left them
  EXPECT_FLOAT_EQ(pose->wrist_bend_rad[0], 0.0f);

  pose->hand_tracked = {true, false};
  sk->update_now(0.016);
  for (int j = 2; j < 26; ++j) {
    const std::string name = std::string("Left") + HandPoseModifier3D::JOINT_NAMES[j];
    EXPECT_TRUE(final_pose(name).is_equal_approx(tracker(0)->joint_transform(HandJoint(j)), 1e-5f)) << name;
  }
}

TEST_F(HandPose, InArmModeTheForearmReachesTheWristInFourEqualSegments) {
  pose->arms_active = true;
  pose->wrist_tracked = {true, false};
  pose->body_elbow_tracked = {true, false};  // no realignment: only the reach
  const Vec3 elbow = sk->bone_global_rest(bone("LeftLowerArm")).origin;
  const Vec3 forearm = normalized(Vec3(0.2f, 0.5f, 0.8f)) * 0.3f;
  const struct { float bend_deg; } cases[] = {{0.0f}, {30.0f}, {60.0f}};
  for (const auto& c : cases) {
    // The hand bent up from the forearm line about the side axis.
    const Vec3 side = normalized(glm::cross(forearm, kY));
    const Vec3 fingers = Quat::from_axis_angle(side, c.bend_deg * kDeg).xform(normalized(forearm));
    const Transform3D w = wrist_at(elbow + forearm, fingers);
    hand(TrackerHand::Left, w);
    sk->update_now(0.016);
    EXPECT_TRUE(is_equal_approx(normalized(final_pose("LeftLowerArm").basis[1]), normalized(forearm), 1e-5f));
    for (const char* b : {"LeftLowerArmTwist1", "LeftLowerArmTwist2", "LeftLowerArmTwist3"}) {
      EXPECT_TRUE(is_equal_approx(sk->final_bone_pose(bone(b)).position, Vec3(0, 0.075f, 0), 1e-5f)) << b;
      EXPECT_TRUE(sk->final_bone_pose(bone(b)).rotation.same_rotation(Quat())) << b;
    }
    EXPECT_TRUE(final_pose("LeftHand").is_equal_approx(w, 1e-4f));
    EXPECT_NEAR(pose->wrist_bend_rad[0], c.bend_deg * kDeg, 1e-4f) << c.bend_deg;
  }
  // A wrist within 2 cm of the elbow: no reach and no bend.
  hand(TrackerHand::Left, wrist_at(elbow + Vec3(0.01f, 0, 0), kX));
  sk->update_now(0.016);
  EXPECT_TRUE(untouched("LeftLowerArm"));
  EXPECT_FLOAT_EQ(pose->wrist_bend_rad[0], 0.0f);
}

// The left arm at rest, its elbow at (0.46, 1.45, 0); the wrist in front of
// and above it, so the forearm runs from the wrist down and back (d).
struct Alignment {
  Vec3 back;           // where the wrist says the forearm runs, in the torso's axes
  float expected_deg;  // the forearm's turn; 0 for none
};

TEST_F(HandPose, ForearmAlignmentTurnsOnlyTowardPlausibleDirectionsAndAtMost52Degrees) {
  const Vec3 elbow = sk->bone_global_rest(bone("LeftLowerArm")).origin;
  const Vec3 w = elbow + Vec3(0.0f, 0.1f, 0.23f);
  const Vec3 d = normalized(elbow - w);
  // Down and back: every factor is 1, so the turn is 80 % of the angle.
  const Vec3 plausible = Quat::from_axis_angle(kX, 20 * kDeg).xform(d);
  const Vec3 far(0.6f, -0.8f, 0.0f);  // down and outward, 71 degrees away: 57 wanted, 52 allowed
  const Alignment cases[] = {
      {plausible, 16.0f},
      {far, 52.0f},
      {normalized(Vec3(0.0f, 0.6f, -0.8f)), 0.0f},   // up
      {normalized(Vec3(0.0f, -0.6f, 0.8f)), 0.0f},   // forward
      {normalized(Vec3(-0.8f, -0.6f, 0.0f)), 0.0f},  // inward (across the body)
      {-d, 0.0f},                                    // against the forearm
  };
  for (const Alignment& c : cases) {
    sk->reset_bone_poses();
    const Transform3D wrist = wrist_at(w, -c.back);
    HandPoseModifier3D::align_forearm_to_wrist(*sk, 0, bone("LeftUpperArm"), bone("LeftLowerArm"), wrist, Basis());
    const Vec3 now = sk->bone_global_pose(bone("LeftLowerArm")).origin;
    const float turned = angle_between(d, now - w) / kDeg;
    EXPECT_NEAR(turned, c.expected_deg, 0.05f) << c.back.x << " " << c.back.y << " " << c.back.z;
    EXPECT_NEAR(length(now - w), length(elbow - w), 1e-5f);  // the forearm keeps its length
    if (c.expected_deg == 0.0f) {
      EXPECT_TRUE(same_pose(sk->bone_pose(bone("LeftUpperArm")),
                            BonePose::from_transform(sk->bone_rest(bone("LeftUpperArm")))));
    }
  }
}

TEST_F(HandPose, AShortForearmIsNotAligned) {
  const Vec3 elbow = sk->bone_global_rest(bone("LeftLowerArm")).origin;
  const Vec3 down_back = normalized(Vec3(0.0f, -0.7f, -0.5f));
  // A forearm shorter than 5 cm.
  HandPoseModifier3D::align_forearm_to_wrist(*sk, 0, bone("LeftUpperArm"), bone("LeftLowerArm"),
                                             wrist_at(elbow + Vec3(0, 0.02f, 0.03f), -down_back), Basis());
  EXPECT_TRUE(
      same_pose(sk->bone_pose(bone("LeftUpperArm")), BonePose::from_transform(sk->bone_rest(bone("LeftUpperArm")))));
}

}  // namespace
}  // namespace orv::shell
