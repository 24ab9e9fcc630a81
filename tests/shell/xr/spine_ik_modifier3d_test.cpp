// The spine solver as a modifier of the occlusion rig's skeleton, whose
// torso is the 0.1 / 0.12 / 0.14 / 0.12 m chain with a 0.1 m head.
#include "shell/xr/ik/spine_ik_modifier3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/log.h"
#include "engine/scene/skeleton3d.h"
#include "tests/support/rig_skeleton.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// Runs the spine modifier inside a whole skeleton update and judges it by the final bone poses.
// The fixture starts both targets at the rig's rest, and a test moves or hides a target, calls
// update_now and compares final_bone_pose with bone_pose. A bone whose two poses agree was left
// alone by the modifier, which is how the tests prove that nothing was written. One test builds
// its own skeleton instead, because it has to damage the rest pose before the first update.
const Vec3 kY(0, 1, 0);

// The tolerance is tight enough to mean "not written", not merely "close".
bool same_pose(const BonePose& a, const BonePose& b) { return a.transform().is_equal_approx(b.transform(), 1e-7f); }
// Holds for a pure turn about y, where y = sin(a/2) and w = cos(a/2): 1.2 rad gives 0.565 and
// 0.825, and atan2 doubles back to 1.2.
double twist_about_y(const Quat& q) { return 2.0 * std::atan2(double(q.y), double(q.w)); }

class Torso : public ::testing::Test {
 protected:
  void SetUp() override {
    sk = test::add_rig_skeleton(t.tree().root());
    torso = sk->add_child(std::make_unique<SpineIKModifier3D>("TorsoIK"));
    head = t.tree().root()->add_child(std::make_unique<Node3D>("HeadTarget"));
    hip = t.tree().root()->add_child(std::make_unique<Node3D>("HipTarget"));
    // The straight rest height: hips at 1.0 plus 0.1 + 0.12 + 0.14 + 0.12 + 0.1 = 1.58.
    head->set_position(Vec3(0, 1.58f, 0));
    hip->set_position(Vec3(0, 1.0f, 0));
    torso->set_head_target(head);
    torso->set_hip_target(hip);
  }
  int bone(const char* name) const { return sk->find_bone(name); }

  test::TempTree t;
  Skeleton3D* sk = nullptr;
  SpineIKModifier3D* torso = nullptr;
  Node3D* head = nullptr;
  Node3D* hip = nullptr;
};

TEST_F(Torso, AFarHeadGoalPullsTheHipsUp) {
  head->set_position(Vec3(0, 2.0f, 0));
  sk->update_now(0.016);
  // The hip target still says 1.0, but the torso is 0.58 long, so a head at 2.0 needs the hips at
  // 2.0 - 0.58 = 1.42.
  EXPECT_TRUE(is_equal_approx(sk->final_bone_global_pose(bone("Hips")).origin, Vec3(0, 1.42f, 0), 1e-5f));
  EXPECT_TRUE(is_equal_approx(sk->final_bone_global_pose(bone("Head")).origin, Vec3(0, 2.0f, 0), 1e-3f));
  // A hidden hip target leaves the hips as they are, also when the reach rule moved the hip it solved from.
  hip->set_visible(false);
  sk->update_now(0.016);
  EXPECT_TRUE(same_pose(sk->final_bone_pose(bone("Hips")), sk->bone_pose(bone("Hips"))));
}

TEST_F(Torso, TheHeadsTwistIsSharedAndTheHeadTakesTheGoal) {
  head->set_quaternion(Quat::from_axis_angle(kY, 1.2f));
  sk->update_now(0.016);
  const struct {
    const char* bone;
    double twist;
  } shares[] = {{"Spine", 0.25}, {"Chest", 0.435}, {"UpperChest", 0.386}, {"Neck", 0.129}};
  // The goal sits at the rest height, so the joints turn without leaning; the four shares add up
  // to the head's 1.2 rad.
  for (const auto& s : shares)
    EXPECT_NEAR(twist_about_y(sk->final_bone_pose(bone(s.bone)).rotation), s.twist, 1e-3) << s.bone;
  EXPECT_TRUE(sk->final_bone_global_pose(bone("Head")).basis.is_equal_approx(Basis::from_axis_angle(kY, 1.2f), 1e-4f));

  SpineSettings settings;
  // With no influence the head bone keeps its own local rotation, though it still inherits the
  // turn of the joints below it.
  settings.target_rotation_influence = 0.0;
  torso->set_settings(settings);
  sk->update_now(0.016);
  EXPECT_TRUE(sk->final_bone_pose(bone("Head")).rotation.same_rotation(sk->bone_pose_rotation(bone("Head"))));
}

TEST_F(Torso, ARootOtherThanTheHipsIsNeverMovedAndCarriesTheHeadGoal) {
  torso->set_root_bone("Spine");
  hip->set_visible(false);
  head->set_position(Vec3(0.05f, 1.45f, 0.05f));
  sk->update_now(0.016);
  EXPECT_TRUE(same_pose(sk->final_bone_pose(bone("Spine")), sk->bone_pose(bone("Spine"))));
  EXPECT_TRUE(same_pose(sk->final_bone_pose(bone("Hips")), sk->bone_pose(bone("Hips"))));
  // The goal moved up by the spine's offset from the hips.
  EXPECT_TRUE(is_equal_approx(sk->final_bone_global_pose(bone("Head")).origin, Vec3(0.05f, 1.55f, 0.05f), 2e-3f));
}

TEST_F(Torso, NothingIsWrittenWithoutJoints) {
  torso->set_root_bone("Neck");  // the head's own parent: no joint between
  // Well away from the rest, so that any stray write would show in the poses.
  head->set_position(Vec3(0.2f, 1.5f, 0.1f));
  sk->update_now(0.016);
  EXPECT_FALSE(torso->is_valid());
  for (int b = 0; b < sk->bone_count(); ++b) EXPECT_TRUE(same_pose(sk->final_bone_pose(b), sk->bone_pose(b)));
  torso->set_root_bone("LeftHand");  // not an ancestor of the head
  sk->update_now(0.016);
  EXPECT_FALSE(torso->is_valid());
  // A root that is not an ancestor yields the leaf alone; a real one yields the path from root to
  // leaf with both ends included.
  EXPECT_EQ(torso->calculate_bone_chain(bone("LeftHand"), bone("Head")), std::vector<int>{bone("Head")});
  EXPECT_EQ(torso->calculate_bone_chain(bone("Chest"), bone("Head")),
            (std::vector<int>{bone("Chest"), bone("UpperChest"), bone("Neck"), bone("Head")}));
}

TEST(TorsoZeroSegment, DisablesTheChainWithOneWarning) {
  test::TempTree t;
  Skeleton3D* sk = test::add_rig_skeleton(t.tree().root());
  sk->set_bone_rest(sk->find_bone("Chest"), Transform3D());  // on the spine bone
  // The poses have to take up the changed rest, or the chest would still be posed at its old
  // distance from the spine.
  sk->reset_bone_poses();
  auto* torso = sk->add_child(std::make_unique<SpineIKModifier3D>("TorsoIK"));
  auto* head = t.tree().root()->add_child(std::make_unique<Node3D>("HeadTarget"));
  head->set_position(Vec3(0.1f, 1.4f, 0.1f));
  torso->set_head_target(head);
  log::Capture lines(true);
  // Three updates against one expected warning: a chain that stays broken must not be reported
  // every frame.
  for (int i = 0; i < 3; ++i) sk->update_now(0.016);
  EXPECT_EQ(lines.matching("WARNING: TorsoIK: the chain").size(), 1u);
  for (int b = 0; b < sk->bone_count(); ++b) {
    // Global poses multiply down the tree, so one NaN from a zero-length segment would reach every
    // bone below it.
    EXPECT_TRUE(sk->final_bone_global_pose(b).is_finite());
    EXPECT_TRUE(same_pose(sk->final_bone_pose(b), sk->bone_pose(b))) << sk->bone_name(b);
  }
}

TEST_F(Torso, EditorTargets) {
  // The fixture's own targets are detached first, so the pointers checked below can only come from
  // the create calls.
  torso->set_head_target(nullptr);
  torso->set_hip_target(nullptr);
  torso->create_head_target();
  torso->create_hip_target();
  ASSERT_NE(torso->head_target(), nullptr);
  EXPECT_EQ(torso->head_target()->name(), "HeadTarget");
  EXPECT_EQ(torso->hip_target()->name(), "HipsTarget");
  torso->head_target()->set_position(Vec3(3, 3, 3));
  torso->reset_targets_to_rest();
  EXPECT_TRUE(is_equal_approx(torso->head_target()->global_position(), Vec3(0, 1.58f, 0), 1e-5f));
  EXPECT_TRUE(is_equal_approx(torso->hip_target()->global_position(), Vec3(0, 1.0f, 0), 1e-5f));
}

}  // namespace
}  // namespace orv::shell
