// The glyph arms' hand modifier on a real skeleton: the hand bone lands
// on the wrist, the forearm is cut into four equal parts toward it, a
// wrist on the elbow leaves the forearm alone, the fingers take the
// handed poses, and sampled fingers are completed from the rest pose.
#include "shell/showcase/reach/matrix_hand_pose_modifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/scene/skeleton3d.h"
#include "tests/support/rig_skeleton.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

class MatrixHandPose : public ::testing::Test {
 protected:
  void SetUp() override {
    sk = test::add_rig_skeleton(t.tree().root());
    pose = sk->add_child(std::make_unique<MatrixHandPoseModifier>());
  }
  int bone(int side, int joint) const {
    return sk->find_bone(std::string(HandPoseModifier3D::BONE_PREFIXES[side]) + HandPoseModifier3D::JOINT_NAMES[joint]);
  }
  int named(const std::string& n) const { return sk->find_bone(n); }
  // The side's hand at rest, moved rigidly so that its wrist is `wrist`.
  HandJointPoses rest_hand(int side, const Transform3D& wrist) const {
    HandJointPoses p;
    const Transform3D hand_rest = sk->bone_global_rest(bone(side, 1));
    for (int j = 1; j < 26; ++j) p[j] = wrist * hand_rest.affine_inverse() * sk->bone_global_rest(bone(side, j));
    p[0] = p[1];
    return p;
  }

  test::TempTree t;
  Skeleton3D* sk = nullptr;
  MatrixHandPoseModifier* pose = nullptr;
};

TEST_F(MatrixHandPose, HandBoneLandsOnTheWristAndTheForearmReachesItInQuarters) {
  ASSERT_TRUE(pose->side_ready(0));
  pose->arms_active = true;
  pose->wrist_tracked = {true, false};
  const Vec3 elbow = sk->bone_global_rest(named("LeftLowerArm")).origin;
  for (const Vec3& offset : {Vec3(0.25f, -0.1f, 0.1f), Vec3(0.1f, 0.2f, 0.15f), Vec3(0.31f, 0.0f, 0.0f)}) {
    SCOPED_TRACE(testing::Message() << offset.x << "," << offset.y << "," << offset.z);
    const Transform3D wrist(Basis::from_axis_angle(normalized(Vec3(1, 1, 0)), 0.7f), elbow + offset);
    pose->joint_poses[0] = rest_hand(0, wrist);
    sk->update_now(0.016);
    EXPECT_TRUE(sk->final_bone_global_pose(named("LeftHand")).is_equal_approx(wrist, 1e-4f));
    const float reach = glm::length(offset);
    const Transform3D lower = sk->final_bone_global_pose(named("LeftLowerArm"));
    const Vec3 along = normalized(offset);
    const char* twists[] = {"LeftLowerArmTwist1", "LeftLowerArmTwist2", "LeftLowerArmTwist3"};
    for (int k = 0; k < 3; ++k) {
      const Vec3 at = sk->final_bone_global_pose(named(twists[k])).origin;
      EXPECT_TRUE(is_equal_approx(at, lower.origin + along * (reach * float(k + 1) / 4.0f), 1e-4f)) << twists[k];
    }
    // No twist from the solver survives: the lower arm is its rest turned
    // straight onto the wrist.
    const Basis above = sk->final_bone_global_pose(sk->bone_parent(named("LeftLowerArm"))).basis;
    const Basis want = above * Basis::from_quat(Quat::shortest_arc(Vec3(0, 1, 0), above.inverse() * along)) *
                       sk->bone_rest(named("LeftLowerArm")).basis;
    EXPECT_TRUE(lower.basis.is_equal_approx(want, 1e-4f));
  }
}

TEST_F(MatrixHandPose, WristOnTheElbowLeavesTheForearmAsSolved) {
  pose->arms_active = true;
  pose->wrist_tracked = {true, false};
  const int lower = named("LeftLowerArm");
  const int twist = named("LeftLowerArmTwist2");
  const BonePose lower_before = sk->bone_pose(lower);
  const BonePose twist_before = sk->bone_pose(twist);
  const Vec3 elbow = sk->bone_global_rest(lower).origin;
  pose->joint_poses[0] = rest_hand(0, Transform3D(Basis(), elbow + Vec3(0.015f, 0, 0)));
  sk->update_now(0.016);
  EXPECT_TRUE(sk->final_bone_pose(lower).transform().is_equal_approx(lower_before.transform(), 1e-6f));
  EXPECT_TRUE(sk->final_bone_pose(twist).transform().is_equal_approx(twist_before.transform(), 1e-6f));
  // The hand still lands on the wrist.
  EXPECT_TRUE(sk->final_bone_global_pose(named("LeftHand")).is_equal_approx(pose->joint_poses[0]->at(1), 1e-5f));
}

TEST_F(MatrixHandPose, FingersTakeTheHandedPosesAndSidesWithoutPosesAreLeftAlone) {
  pose->wrist_tracked = {true, true};
  HandJointPoses p = rest_hand(0, Transform3D(Basis(), Vec3(0.4f, 1.2f, 0.3f)));
  for (int j : {8, 13, 24}) p[j].basis = p[j].basis * Basis::from_axis_angle(Vec3(1, 0, 0), 0.6f);
  for (int j = 2; j < 26; ++j) {
    const int parent = HandPoseModifier3D::JOINT_PARENTS[j];
    if (parent >= 2) p[j].origin = p[parent] * (sk->bone_rest(bone(0, j)).origin);
  }
  pose->joint_poses[0] = p;
  const BonePose right_before = sk->bone_pose(bone(1, 10));
  sk->update_now(0.016);
  for (int j = 1; j < 26; ++j) {
    EXPECT_TRUE(sk->final_bone_global_pose(bone(0, j)).is_equal_approx(p[j], 1e-4f)) << j;
  }
  EXPECT_TRUE(sk->final_bone_pose(bone(1, 10)).transform().is_equal_approx(right_before.transform(), 1e-6f));
}

TEST_F(MatrixHandPose, ResolvedFingersKeepTrackedPointsAndHangMissingOnesAtRest) {
  HandJointPoses p = rest_hand(0, Transform3D(Basis(), Vec3(0.4f, 1.2f, 0.3f)));
  // The index finger measured bent: positions only, no orientations.
  const Vec3 knuckle = p[7].origin;
  p[8].origin = knuckle + Vec3(0.0f, -0.02f, 0.03f);
  p[9].origin = p[8].origin + Vec3(0.0f, -0.025f, 0.0f);
  const Vec3 tracked8 = p[8].origin;
  p[10].origin = Vec3(INFINITY);
  std::array<bool, 26> oriented{};
  oriented[1] = true;
  pose->resolve_fingers(0, p, oriented);
  EXPECT_TRUE(is_equal_approx(p[8].origin, tracked8));
  // Unoriented tracked joints point at their child.
  for (int j : {7, 8}) {
    const Vec3 child_rest = sk->bone_rest(bone(0, j + 1)).origin;
    EXPECT_NEAR(angle_between(p[j].basis * child_rest, p[j + 1].origin - p[j].origin), 0.0f, 1e-3f) << j;
  }
  // The missing tip hangs at its rest offset from the distal joint.
  EXPECT_TRUE(p[10].is_equal_approx(p[9] * sk->bone_rest(bone(0, 10)), 1e-5f));
  EXPECT_TRUE(p[1].is_equal_approx(Transform3D(Basis(), Vec3(0.4f, 1.2f, 0.3f))));
}

}  // namespace
}  // namespace orv::shell
