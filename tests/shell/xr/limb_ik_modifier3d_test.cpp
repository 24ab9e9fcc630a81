// The limb solver as a modifier of the occlusion rig's skeleton: reaching
// targets through the skeleton's pass, presets, stretch, and limbs it must
// leave alone.
#include "shell/xr/ik/limb_ik_modifier3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/log.h"
#include "engine/math/rng.h"
#include "engine/scene/skeleton3d.h"
#include "scripts/occlusion_rig/occlusion_rig_model.h"
#include "tests/support/rig_skeleton.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// Three normally distributed draws favour no direction. Vectors shorter than 0.01 are drawn again,
// because normalizing them would magnify rounding errors or divide by zero.
Vec3 random_direction(Rng& rng) {
  Vec3 v;
  do {  // one draw per statement: the order of arguments is the compiler's choice
    const float x = float(rng.randfn());
    const float y = float(rng.randfn());
    const float z = float(rng.randfn());
    v = Vec3(x, y, z);
  } while (length_squared(v) < 1e-4f);
  return normalized(v);
}

bool same_pose(const BonePose& a, const BonePose& b) { return a.transform().is_equal_approx(b.transform(), 1e-7f); }

// The axis is drawn before the angle, in its own statement, so a seed gives the same rotation with
// every compiler. The angle stays within 3 radians either way, just short of a half turn.
Quat random_rotation(Rng& rng) {
  const Vec3 axis = random_direction(rng);
  return Quat::from_axis_angle(axis, float(rng.randf_range(-3, 3)));
}

// A random pose `reach` away from `from`, drawn in a fixed order.
Transform3D random_pose_near(Rng& rng, const Vec3& from, float reach) {
  const Quat turn = random_rotation(rng);
  return Transform3D(turn, from + random_direction(rng) * reach);
}

class Limb : public ::testing::Test {
 protected:
  // The parent node is turned and moved so that skeleton space and world space differ. A solver
  // that mixed up the two would miss its targets in these tests.
  void SetUp() override {
    world = t.tree().root()->add_child(std::make_unique<Node3D>("World"));
    world->set_transform(Transform3D(Quat::from_axis_angle(Vec3(0, 1, 0), 0.5f), Vec3(0.3f, 0.1f, -1.0f)));
    sk = test::add_rig_skeleton(world);
    arm = sk->add_child(std::make_unique<LimbIKModifier3D>("LeftArmIK"));
    arm->set_preset(LimbIKModifier3D::Preset::LeftHand);
    target = world->add_child(std::make_unique<Node3D>("Target"));
    pole = world->add_child(std::make_unique<Node3D>("Pole"));
    arm->set_target(target);
  }
  int bone(const char* name) const { return sk->find_bone(name); }
  // A skeleton-space pose as a world pose of a node under `world`.
  void place(Node3D* node, const Transform3D& in_skeleton) {
    // Tests think in skeleton space, but the target node is not a child of the skeleton, so the
    // pose is carried into world space before it is set.
    node->set_global_transform(sk->global_transform() * in_skeleton);
  }
  Transform3D final_pose(const char* name) const { return sk->final_bone_global_pose(bone(name)); }

  test::TempTree t;
  Node3D* world = nullptr;
  Skeleton3D* sk = nullptr;
  LimbIKModifier3D* arm = nullptr;
  Node3D* target = nullptr;
  Node3D* pole = nullptr;
};

TEST_F(Limb, TheHandReachesEveryReachableTargetThroughThePass) {
  // The fixed seed repeats the same 200 targets on every run, so the index in a failure message
  // identifies the case.
  Rng rng(424242);
  const Vec3 joint = sk->bone_global_rest(bone("LeftUpperArm")).origin;
  for (int i = 0; i < 200; ++i) {
    const bool with_pole = i % 2 == 0;
    const Quat goal_turn = random_rotation(rng);
    const Vec3 goal_dir = random_direction(rng);
    // Distances from 0.1 to 0.45 keep the goal clear of the shoulder joint itself and within what
    // the arm can reach without relying on stretch.
    Transform3D goal(goal_turn, joint + goal_dir * float(rng.randf_range(0.1, 0.45)));
    place(target, goal);
    place(pole, random_pose_near(rng, joint, 0.3f));
    pole->set_visible(with_pole);
    sk->update_now(0.016);
    const Transform3D hand = final_pose("LeftHand");
    // The hand must match the goal in position and in rotation. The rotation gets the wider
    // tolerance, and the first miss ends the test instead of repeating for every later target.
    ASSERT_TRUE(is_equal_approx(hand.origin, goal.origin, 5e-4f)) << i << " pole " << with_pole;
    ASSERT_TRUE(hand.basis.is_equal_approx(goal.basis, 3e-3f)) << i << " pole " << with_pole;
    // The forearm twist bones ride along unrotated.
    for (const char* twist : {"LeftLowerArmTwist1", "LeftLowerArmTwist2", "LeftLowerArmTwist3"})
      ASSERT_TRUE(sk->final_bone_pose(bone(twist)).rotation.same_rotation(Quat())) << twist;
  }
  // The shoulder took part of the reach.
  EXPECT_FALSE(sk->final_bone_pose(bone("LeftShoulder"))
                   .rotation.same_rotation(sk->bone_rest(bone("LeftShoulder")).basis.get_rotation_quat()));
}

TEST_F(Limb, AMissingOrHiddenTargetWritesNothing) {
  // The goal is within easy reach, so an untouched arm can only be due to the hidden target.
  place(target, Transform3D(Quat(), sk->bone_global_rest(bone("LeftUpperArm")).origin + Vec3(0.2f, -0.2f, 0.2f)));
  target->set_visible(false);
  sk->update_now(0.016);
  for (const char* b : {"LeftShoulder", "LeftUpperArm", "LeftLowerArm", "LeftHand"})
    EXPECT_TRUE(same_pose(sk->final_bone_pose(bone(b)), sk->bone_pose(bone(b)))) << b;
  // The target is shown again before it is cleared, so the second half tests the missing target
  // alone.
  target->set_visible(true);
  arm->set_target(nullptr);
  sk->update_now(0.016);
  EXPECT_TRUE(same_pose(sk->final_bone_pose(bone("LeftLowerArm")), sk->bone_pose(bone("LeftLowerArm"))));
}

// A preset overrides the stored bone names, the mirror flag and the shoulder switch, and the bones
// are looked up again after it changes. Only the custom preset reads the stored values.
TEST_F(Limb, PresetsFixBonesMirrorAndTheShoulder) {
  ASSERT_TRUE(arm->is_valid());
  EXPECT_EQ(arm->mirror_factor(), 1);
  EXPECT_EQ(arm->leaf_id(), bone("LeftHand"));
  EXPECT_EQ(arm->lower_id(), bone("LeftLowerArm"));
  EXPECT_EQ(arm->upper_id(), bone("LeftUpperArm"));
  arm->set_leaf_bone("Head");  // stored, but the preset decides
  EXPECT_EQ(arm->leaf_bone(), "LeftHand");

  arm->set_preset(LimbIKModifier3D::Preset::RightHand);
  EXPECT_EQ(arm->mirror_factor(), -1);
  EXPECT_TRUE(arm->mirror());
  ASSERT_TRUE(arm->is_valid());
  EXPECT_EQ(arm->leaf_id(), bone("RightHand"));
  EXPECT_EQ(arm->upper_id(), bone("RightUpperArm"));
  const std::vector<int> order = arm->bone_id_order_limb();
  // The order is upper bone, lower bone, the twist bones from the hand back toward the elbow, then
  // the hand. The twists run 3, 2, 1 because 3 is the hand's parent.
  const std::vector<int> expected{bone("RightUpperArm"),       bone("RightLowerArm"),       bone("RightLowerArmTwist3"),
                                  bone("RightLowerArmTwist2"), bone("RightLowerArmTwist1"), bone("RightHand")};
  EXPECT_EQ(order, expected);

  // Switched off on purpose before the preset is set, to show that the lookup in update_bones
  // turns it on again.
  arm->set_has_shoulder(false);
  arm->set_preset(LimbIKModifier3D::Preset::LeftHand);
  arm->update_bones();
  EXPECT_TRUE(arm->has_shoulder()) << "the hand presets switch the shoulder on at the lookup";
  arm->set_preset(LimbIKModifier3D::Preset::LeftFoot);
  arm->update_bones();
  EXPECT_FALSE(arm->has_shoulder());
  EXPECT_FALSE(arm->is_valid()) << "the rig has no legs";
  EXPECT_EQ(arm->dynamic_pole_root_bone(), "");

  // "Custom Limb" uses what is stored; the lower and upper bones default to
  // the leaf's parent and grandparent.
  arm->set_preset(LimbIKModifier3D::Preset::Custom);
  arm->set_leaf_bone("LeftIndexDistal");
  // An empty name asks for the default, counted up from the leaf: LeftIndexDistal gives
  // LeftIndexIntermediate as the lower bone and LeftIndexProximal as the upper.
  arm->set_lower_bone("");
  arm->set_upper_bone("");
  // With the custom preset the mirror comes from this flag and not from the bone names, so a left
  // finger can be mirrored.
  arm->set_mirror(true);
  EXPECT_EQ(arm->mirror_factor(), -1);
  // This call also does the lookup, so it has to come before the ids are read.
  ASSERT_TRUE(arm->is_valid_in_skeleton(sk));
  EXPECT_EQ(arm->lower_id(), bone("LeftIndexIntermediate"));
  EXPECT_EQ(arm->upper_id(), bone("LeftIndexProximal"));
}

TEST_F(Limb, BeyondReachTheForearmStretches) {
  arm->settings().stretchiness = 0.45;
  arm->settings().arm_shoulder_influence = 0.0;  // keeps the upper joint where it rests
  const Vec3 joint = sk->bone_global_rest(bone("LeftUpperArm")).origin;
  const Vec3 dir = normalized(Vec3(0.6f, -0.5f, 0.6f));
  const float reach = rig::UPPER_ARM_LENGTH + rig::FOREARM_LENGTH;
  // The factor is the target's distance as a multiple of the reach, at least 1 and at most 1 +
  // stretchiness. At 1.2 the arm just gets there; at 2.0 it stops at 1.45 and the hand falls
  // short.
  const struct { float times, factor; } cases[] = {{0.8f, 1.0f}, {1.2f, 1.2f}, {2.0f, 1.45f}};
  for (const auto& c : cases) {
    place(target, Transform3D(Quat(), joint + dir * reach * c.times));
    sk->update_now(0.016);
    // The offset of LeftLowerArm is the length of the upper arm, so both segments grow by the same
    // factor. The twist bones share it, which keeps them evenly spaced along the forearm.
    for (const char* b : {"LeftLowerArm", "LeftLowerArmTwist1", "LeftLowerArmTwist2", "LeftLowerArmTwist3", "LeftHand"})
      EXPECT_TRUE(
          is_equal_approx(sk->final_bone_pose(bone(b)).position, sk->bone_rest(bone(b)).origin * c.factor, 1e-4f))
          << b << " at " << c.times;
    // The upper arm's own offset belongs to the shoulder and must not stretch, so it is compared
    // exactly.
    EXPECT_EQ(sk->final_bone_pose(bone("LeftUpperArm")).position, sk->bone_rest(bone("LeftUpperArm")).origin);
  }
}

TEST_F(Limb, ChainsThatCannotBeSolvedAreLeftAlone) {
  // The lower bone is not an ancestor of the leaf: nothing is written.
  arm->set_preset(LimbIKModifier3D::Preset::Custom);
  arm->set_leaf_bone("LeftHand");
  arm->set_lower_bone("RightLowerArm");
  arm->set_upper_bone("LeftUpperArm");
  EXPECT_FALSE(arm->is_valid_in_skeleton(sk));
  // The target is present and visible, so the bad chain is the only reason left for the arm not to
  // move.
  place(target, Transform3D(Quat(), Vec3(0.3f, 1.2f, 0.3f)));
  sk->update_now(0.016);
  EXPECT_TRUE(same_pose(sk->final_bone_pose(bone("LeftUpperArm")), sk->bone_pose(bone("LeftUpperArm"))));
}

TEST(LimbZeroSegment, DisablesTheLimbWithOneWarning) {
  test::TempTree t;
  Skeleton3D* sk = test::add_rig_skeleton(t.tree().root());
  const int lower = sk->find_bone("LeftLowerArm");
  // An identity rest puts the bone on its parent's origin, which makes the upper segment zero
  // long. The solver cannot divide by that length.
  sk->set_bone_rest(lower, Transform3D());  // the elbow sits on the shoulder joint
  // The poses must be reset after the rest changes, or they would still hold the old offset.
  sk->reset_bone_poses();
  auto* arm = sk->add_child(std::make_unique<LimbIKModifier3D>("LeftArmIK"));
  arm->set_preset(LimbIKModifier3D::Preset::LeftHand);
  auto* target = t.tree().root()->add_child(std::make_unique<Node3D>("Target"));
  target->set_position(Vec3(0.4f, 1.3f, 0.2f));
  arm->set_target(target);
  // Capturing begins before the first pass, since the single warning is expected within these
  // three updates and must not come again with each one.
  log::Capture lines(true);
  for (int i = 0; i < 3; ++i) sk->update_now(0.016);
  EXPECT_EQ(lines.matching("WARNING: LeftArmIK: the limb").size(), 1u);
  // The whole skeleton is checked, because a NaN in one bone would spread to all of its
  // descendants.
  for (int b = 0; b < sk->bone_count(); ++b) {
    EXPECT_TRUE(sk->final_bone_global_pose(b).is_finite()) << sk->bone_name(b);
    EXPECT_TRUE(same_pose(sk->final_bone_pose(b), sk->bone_pose(b))) << sk->bone_name(b);
  }
}

TEST_F(Limb, EditorTargets) {
  // The fixture already gave the arm a target; it is cleared so that create_target has to make
  // one.
  arm->set_target(nullptr);
  arm->create_target();
  Node3D* made = arm->target();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name(), "LeftHandTarget");
  EXPECT_EQ(made->parent(), sk);
  // The marker is a child of the skeleton, so its local transform can be compared directly with
  // the bone's skeleton-space pose.
  EXPECT_TRUE(made->transform().is_equal_approx(sk->bone_global_pose(bone("LeftHand")), 1e-5f));
  // Clearing the target only drops the reference. The marker node stays under the skeleton, which
  // is how the next call can find it.
  arm->set_target(nullptr);
  arm->create_target();
  EXPECT_EQ(arm->target(), made) << "an existing marker is used again";
  // Moved far away first, so that the reset has something to undo.
  made->set_position(Vec3(5, 5, 5));
  arm->reset_targets_to_rest();
  EXPECT_TRUE(
      made->global_transform().is_equal_approx(sk->global_transform() * sk->bone_global_rest(bone("LeftHand")), 1e-5f));
}

}  // namespace
}  // namespace orv::shell
