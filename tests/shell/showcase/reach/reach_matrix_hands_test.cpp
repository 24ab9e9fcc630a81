// The glyph arms on the simulated runtime's hand trackers: the rig is built
// from a model the test writes, in its modifier order, or left out with a
// warning; a sampled hand poses the arm to its wrist; presence switches the
// solvers.
#include "shell/showcase/reach/matrix_hands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/skeleton_modifier3d.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/showcase/reach/matrix_hand_pose_modifier.h"
#include "tests/shell/showcase/reach/glyph_arm_scene.h"
#include "tests/support/focused_headset.h"
#include "scripts/sample_assets/humanoid_gltf.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

const std::vector<std::string> kOrder = {"TorsoIK", "LeftArmIK", "RightArmIK", "OpenXRHandPose", "ForearmTwist"};

// A package of its own: the real shaders beside the model the test writes
// (or none), so the arms load what this test made.
struct ArmScene {
  explicit ArmScene(const std::string& missing = "", bool with_model = true) {
    const std::string real = t.tree().paths().package_dir();
    package = t.user_dir() + "/package";
    test::copy_package_files(real, package);
    if (with_model)
      test::write_model(package + "/showcase/reach", "Reach.glb", test::humanoid_gltf(test::glyph_arm_rig(missing)));
    t.tree().paths().set_package_dir(package);
    sim = test::start_focused_headset(t.tree());
    origin = t.tree().root()->add_child(std::make_unique<XROrigin>());
    arms = origin->add_child(std::make_unique<MatrixHands>());
  }
  SkeletonModifier3D* modifier(const std::string& name) const {
    return static_cast<SkeletonModifier3D*>(arms->get_rig_skeleton()->find_child(name));
  }
  void left_hand(const Transform3D& wrist) {
    sim->push_hand_frame(TrackerHand::Left, SimulatedXR::open_hand(TrackerHand::Left, wrist));
  }
  void sample() {
    t.tree().step_frames(1, 16);
    arms->sample_openxr(origin);
    arms->get_rig_skeleton()->update_now(0.016);
  }

  log::Capture log{true};
  test::TempTree t;
  std::string package;
  SimulatedXR* sim = nullptr;
  XROrigin* origin = nullptr;
  MatrixHands* arms = nullptr;
  const Transform3D left_wrist = Transform3D::from_origin(Vec3(0.3f, 1.2f, -0.35f));
  const Transform3D right_wrist = Transform3D::from_origin(Vec3(-0.3f, 1.2f, -0.35f));
};

TEST(MatrixHands, AModelWithoutABoneOrMeshLeavesTheArmsInertWithAWarning) {
  struct Case {
    const char* missing;
    bool with_model;
  };
  for (const Case& c : {Case{"", false}, Case{"LeftLowerArmTwist2", true}, Case{"RightWristCapMesh", true},
                        Case{"LeftLittleTip", true}, Case{"Head", true}}) {
    SCOPED_TRACE(c.missing);
    ArmScene s(c.missing, c.with_model);
    EXPECT_FALSE(s.arms->rigged());
    EXPECT_EQ(s.arms->find_child("MatrixArmRig"), nullptr);
    EXPECT_EQ(s.arms->get_arm_mesh(0), nullptr);
    EXPECT_TRUE(s.log.contains("glyph arms: the model showcase/reach/Reach.glb is left out"));
    // Sampling an inert rig draws nothing and fails nothing.
    s.arms->set_presence(1.0f);
    s.left_hand(s.left_wrist);
    s.t.tree().step_frames(1, 16);
    s.arms->sample_openxr(s.origin);
    EXPECT_FALSE(s.arms->elbow_position(0));
  }
}

TEST(MatrixHands, TheRigRunsItsModifiersInOrderThenTheAfterUpdateStep) {
  ArmScene s;
  ASSERT_TRUE(s.arms->rigged());
  EXPECT_EQ(s.arms->name(), "MatrixHands");
  EXPECT_EQ(s.arms->hands()[0].rig->name(), "LeftMatrixHand");
  EXPECT_EQ(s.arms->hands()[1].rig->name(), "RightMatrixHand");
  ASSERT_NE(s.arms->rig_root(), nullptr);
  EXPECT_EQ(s.arms->rig_root()->name(), "MatrixArmRig");
  s.arms->set_presence(1.0f);
  s.left_hand(s.left_wrist);
  s.sim->push_hand_frame(TrackerHand::Right, SimulatedXR::open_hand(TrackerHand::Right, s.right_wrist));
  s.sample();
  std::vector<std::string> ran;
  for (const std::string& name : kOrder) {
    SkeletonModifier3D* m = s.modifier(name);
    ASSERT_NE(m, nullptr) << name;
    m->modification_processed.connect(m, [&ran, name] { ran.push_back(name); });
  }
  Skeleton3D* sk = s.arms->get_rig_skeleton();
  sk->skeleton_updated.connect(sk, [&ran] { ran.push_back("after"); });
  sk->update_now(0.016);
  std::vector<std::string> expected = kOrder;
  expected.push_back("after");
  EXPECT_EQ(ran, expected);
  // The wrist cap never shows, and the arm draws with the hand's skin.
  for (int side = 0; side < 2; ++side) {
    auto* cap = dynamic_cast<MeshInstance*>(s.arms->rig_root()->find_descendant(side == 0 ? "LeftWristCapMesh" : "RightWristCapMesh"));
    ASSERT_NE(cap, nullptr);
    EXPECT_FALSE(cap->is_visible());
    EXPECT_EQ(s.arms->get_arm_mesh(side)->material_override(), s.arms->hands()[std::size_t(side)].surface);
  }
  EXPECT_EQ(s.arms->get_arm_mesh(2), nullptr);
}

TEST(MatrixHands, ASampledHandPutsTheHandBoneOnTheWristAndMeasuresTheArm) {
  ArmScene s;
  ASSERT_TRUE(s.arms->rigged());
  s.arms->set_presence(1.0f);
  s.left_hand(s.left_wrist);
  s.sample();
  ASSERT_TRUE(s.arms->side_active(0));
  EXPECT_FALSE(s.arms->side_active(1));
  EXPECT_EQ(s.arms->hands()[0].points.size(), 26u);
  EXPECT_TRUE(s.arms->get_arm_mesh(0)->is_visible());
  EXPECT_FALSE(s.arms->get_arm_mesh(1)->is_visible());
  Skeleton3D* sk = s.arms->get_rig_skeleton();
  const Transform3D rig_to_skeleton = sk->global_transform().affine_inverse() * s.arms->rig_root()->global_transform();
  auto* pose = static_cast<MatrixHandPoseModifier*>(s.modifier("OpenXRHandPose"));
  ASSERT_TRUE(pose->joint_poses[0]);
  const Transform3D wrist = (*pose->joint_poses[0])[CobaltHands::WRIST];
  // With every modifier run the hand bone sits on the wrist point.
  const int hand_bone = sk->find_bone("LeftHand");
  EXPECT_TRUE(is_equal_approx(sk->final_bone_global_pose(hand_bone).origin, (rig_to_skeleton * wrist).origin, 1e-4f));
  // The hand pose modifier's own pass leaves it exactly on the wrist; the
  // fixture's bones carry no rest turn, so the twist spreader after it
  // would turn the hand about an axis the arm does not run along.
  s.modifier("ForearmTwist")->set_active(false);
  sk->update_now(0.016);
  EXPECT_TRUE(sk->final_bone_global_pose(hand_bone).is_equal_approx(rig_to_skeleton * wrist, 1e-4f));
  // The arm mesh's per-instance inputs follow the wrist and the forearm.
  EXPECT_EQ(s.arms->get_arm_mesh(0)->instance_shader_parameter("wrist_center"), ShaderValue(wrist.origin));
  EXPECT_EQ(s.arms->get_arm_mesh(0)->instance_shader_parameter("hand_axis"), ShaderValue(normalized(wrist.basis[1])));
  const Vec3 lower = sk->final_bone_global_pose(sk->find_bone("LeftLowerArm")).origin;
  EXPECT_EQ(s.arms->get_arm_mesh(0)->instance_shader_parameter("forearm_axis"), ShaderValue(normalized(wrist.origin - lower)));
  // The wrist point the consumers see is the tracker's wrist in the world.
  EXPECT_TRUE(is_equal_approx(s.arms->hands()[0].points[CobaltHands::WRIST],
                              s.origin->global_transform() * s.left_wrist.origin, 1e-4f));
  const std::optional<Vec3> elbow = s.arms->elbow_position(0);
  const std::optional<Vec3> shoulder = s.arms->shoulder_position(0);
  ASSERT_TRUE(elbow && shoulder);
  EXPECT_TRUE(is_equal_approx(*elbow, sk->global_transform() * sk->final_bone_global_pose(sk->find_bone("LeftLowerArm")).origin, 1e-5f));
  EXPECT_GT(distance(*shoulder, *elbow), 0.2f);
  struct Absent {
    int side;
  };
  for (const Absent& a : {Absent{1}, Absent{2}, Absent{-1}}) {
    EXPECT_FALSE(s.arms->elbow_position(a.side)) << a.side;
    EXPECT_FALSE(s.arms->shoulder_position(a.side)) << a.side;
  }
  // The hand leaves: the side is hidden and measured no more.
  s.sim->set_hand_lost(TrackerHand::Left);
  s.sample();
  EXPECT_FALSE(s.arms->side_active(0));
  EXPECT_FALSE(s.arms->elbow_position(0));
  EXPECT_TRUE(s.arms->hands()[0].points.empty());
  EXPECT_FALSE(s.arms->get_arm_mesh(0)->is_visible());
}

TEST(MatrixHands, PresenceBelowATenthOfAPercentStopsTheSolversUntilTheNextSample) {
  ArmScene s;
  ASSERT_TRUE(s.arms->rigged());
  s.arms->set_presence(1.0f);
  s.left_hand(s.left_wrist);
  s.sample();
  for (const std::string& name : {std::string("TorsoIK"), std::string("LeftArmIK"), std::string("ForearmTwist")})
    EXPECT_TRUE(s.modifier(name)->is_active()) << name;
  EXPECT_FALSE(s.modifier("RightArmIK")->is_active());
  s.arms->set_presence(0.0005f);
  EXPECT_FALSE(s.arms->is_visible());
  EXPECT_FALSE(s.arms->rig_root()->is_visible());
  for (const std::string& name : kOrder) {
    if (name != "OpenXRHandPose") {
      EXPECT_FALSE(s.modifier(name)->is_active()) << name;
    }
  }
  auto* pose = static_cast<MatrixHandPoseModifier*>(s.modifier("OpenXRHandPose"));
  EXPECT_FALSE(pose->arms_active);
  EXPECT_FALSE(pose->wrist_tracked[0]);
  EXPECT_FALSE(s.arms->get_arm_mesh(0)->is_visible());
  s.arms->set_presence(1.0f);
  EXPECT_TRUE(s.arms->rig_root()->is_visible());
  EXPECT_FALSE(s.arms->get_arm_mesh(0)->is_visible());
  s.left_hand(s.left_wrist);
  s.sample();
  EXPECT_TRUE(s.arms->get_arm_mesh(0)->is_visible());
  EXPECT_TRUE(s.modifier("LeftArmIK")->is_active());
}

TEST(MatrixHands, OneTrackerIsPlacedThroughTheGivenFrameAtTheWorldScale) {
  ArmScene s;
  ASSERT_TRUE(s.arms->rigged());
  s.arms->set_presence(1.0f);
  s.left_hand(s.left_wrist);
  s.t.tree().step_frames(1, 16);
  const auto* tracker = XRServer::of(s.t.tree())->tracker_as<XRHandTracker>(CobaltHands::TRACKERS[0]);
  ASSERT_NE(tracker, nullptr);
  const Transform3D frame(Basis::from_axis_angle(Vec3(0, 1, 0), 0.5f), Vec3(1.0f, 0.0f, -2.0f));
  struct Case {
    float scale, applied;
  };
  for (const Case& c : {Case{2.0f, 2.0f}, Case{1.0f, 1.0f}, Case{0.0f, 0.001f}}) {
    SCOPED_TRACE(c.scale);
    s.arms->update_from_tracker(0, tracker, frame, c.scale);
    ASSERT_TRUE(s.arms->side_active(0));
    const Vec3 wrist = tracker->joint(HandJoint::Wrist).transform.origin;
    EXPECT_TRUE(is_equal_approx(s.arms->hands()[0].points[CobaltHands::WRIST], frame * (wrist * c.applied), 1e-4f));
    EXPECT_NEAR(glm::length(s.arms->rig_root()->global_transform().basis[0]), c.applied, 1e-5f);
  }
  // A null tracker hides the side; the other side is untouched.
  s.arms->update_from_tracker(0, nullptr, frame, 1.0f);
  EXPECT_FALSE(s.arms->side_active(0));
  EXPECT_TRUE(s.arms->hands()[0].points.empty());
}

}  // namespace
}  // namespace orv::shell
