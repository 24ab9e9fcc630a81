// Scripted hands on the real rig: a fixture pose builds the hand from the
// model's rest pose in world space, shows its arm solved to the shoulder
// with the arm's presence at its reach quality at once, pinches like a
// tracked hand, and solves its torso from the head it was given.
#include <gtest/gtest.h>

#include <string>

#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/reach/arm_solve.h"
#include "shell/showcase/reach/matrix_hand_pose_modifier.h"
#include "tests/shell/showcase/reach/glyph_arm_scene.h"

namespace orv::shell {
namespace {

using Scene = test::GlyphArmScene;

const Vec3 kWrist(-0.2f, 1.25f, -0.35f);

const HandJointPoses& poses_of(const Scene& s, int side) {
  return *static_cast<MatrixHandPoseModifier*>(s.modifier("OpenXRHandPose"))->joint_poses[std::size_t(side)];
}

TEST(MatrixHandsFixture, TheWristFrameFollowsTheGraspAndFallsBackForThePalm) {
  struct Case {
    const char* name;
    bool open;
    Vec3 toward;  // grasp - wrist, or the open hand's forward
    Vec3 palm_up;
    Vec3 fingers;  // the wrist frame's Y
    Vec3 palm;     // its Z
  };
  for (const Case& c : {Case{"grasp on the wrist", false, Vec3(0.0f), Vec3(0, 1, 0), Vec3(0, 0, -1), Vec3(0, 1, 0)},
                        Case{"palm along the fingers", true, Vec3(0, 0, -1), Vec3(0, 0, -2), Vec3(0, 0, -1), Vec3(0, 1, 0)},
                        Case{"fingers straight up", true, Vec3(0, 1, 0), Vec3(0, 3, 0), Vec3(0, 1, 0), Vec3(1, 0, 0)}}) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.arms->set_presence(1.0f);
    if (c.open) {
      s.arms->set_open_palm_pose(0, kWrist, c.toward, c.palm_up);
    } else {
      s.arms->set_fixture_pose(0, kWrist, kWrist + c.toward, c.palm_up);
    }
    EXPECT_TRUE(s.arms->fixture_enabled());
    EXPECT_TRUE(s.arms->rig_root()->global_transform().is_equal_approx(Transform3D(), 1e-6f));
    const Transform3D wrist = poses_of(s, 0)[CobaltHands::WRIST];
    EXPECT_TRUE(is_equal_approx(wrist.origin, kWrist, 1e-6f));
    EXPECT_TRUE(is_equal_approx(wrist.basis[1], c.fingers, 1e-5f));
    EXPECT_TRUE(is_equal_approx(wrist.basis[2], c.palm, 1e-5f));
    // The consumers' points are the sculpted poses, the wrist among them.
    ASSERT_EQ(s.arms->hands()[0].points.size(), 26u);
    EXPECT_TRUE(is_equal_approx(s.arms->hands()[0].points[CobaltHands::WRIST], kWrist, 1e-6f));
    EXPECT_TRUE(s.arms->get_arm_mesh(0)->is_visible());
    EXPECT_FALSE(s.arms->get_arm_mesh(1)->is_visible());
  }
}

TEST(MatrixHandsFixture, TheArmShowsAtItsReachQualityAtOnceAndTrackingIsIgnored) {
  Scene s;
  s.arms->set_presence(1.0f);
  s.arms->set_fixture_pose(0, kWrist, kWrist + Vec3(0.0f, 0.0f, -0.1f), Vec3(0, 1, 0));
  Vec3 shoulder(0.0f);
  auto* torso = s.modifier("TorsoIK");
  torso->modification_processed.connect(torso, [&] {
    shoulder = s.skeleton()->bone_global_pose(s.skeleton()->find_bone("LeftUpperArm")).origin;
  });
  s.skeleton()->update_now(0.0);
  const float quality = reach_quality(glm::length(kWrist - shoulder));
  ASSERT_GT(quality, 0.5f);
  EXPECT_FLOAT_EQ(s.arms->arm_presence(0), quality);
  // Tracked hands are not sampled in fixture mode: the right hand stays
  // away and the left stays where the fixture put it.
  s.hand(TrackerHand::Left, s.left_wrist);
  s.hand(TrackerHand::Right, s.right_wrist);
  s.frame();
  EXPECT_FALSE(s.arms->side_active(1));
  EXPECT_TRUE(is_equal_approx(s.arms->hands()[0].points[CobaltHands::WRIST], kWrist, 1e-6f));
  EXPECT_TRUE(is_equal_approx(s.arms->get_rig_skeleton()->final_bone_global_pose(s.skeleton()->find_bone("LeftHand")).origin,
                              kWrist, 1e-4f));
}

TEST(MatrixHandsFixture, FixtureTipsPinchUnderTwoCentimetres) {
  // A hand whose thumb tip, once sculpted closed, lands `gap` beside the
  // index tip: the rest offset of the tip is found from a first sculpt.
  const Vec3 grasp = kWrist + Vec3(0.0f, 0.0f, -0.1f);
  auto scene_with_gap = [&](float gap) {
    test::HumanoidBody body = test::glyph_arm_rig();
    {
      // The first scene (and its log capture) ends before the next begins.
      Scene first;
      first.arms->set_fixture_pose(0, kWrist, grasp, Vec3(0, 1, 0));
      const HandJointPoses& p = poses_of(first, 0);
      const Vec3 target = p[CobaltHands::INDEX_TIP].origin + p[1].basis[0] * gap;
      const Vec3 offset = p[4].affine_inverse() * target;
      for (test::HumanoidBone& b : body.bones)
        if (b.name == "LeftThumbTip") b.at = {offset.x, offset.y, offset.z};
    }
    return std::make_unique<Scene>(Scene::Variant::Reach, body);
  };
  struct Case {
    float gap;
    bool pinch;
  };
  for (const Case& c : {Case{0.012f, true}, Case{0.025f, false}}) {
    SCOPED_TRACE(c.gap);
    std::unique_ptr<Scene> s = scene_with_gap(c.gap);
    s->arms->set_presence(1.0f);
    s->arms->set_fixture_pose(0, kWrist, grasp, Vec3(0, 1, 0));
    const std::vector<Vec3>& points = s->arms->hands()[0].points;
    ASSERT_NEAR(distance(points[CobaltHands::THUMB_TIP], points[CobaltHands::INDEX_TIP]), c.gap, 1e-4f);
    EXPECT_EQ(s->arms->pinch_point(0).has_value(), c.pinch);
    const ShaderValue glow = s->arms->hands()[0].surface->get_parameter("pinch_glow");
    ASSERT_TRUE(std::holds_alternative<float>(glow));
    EXPECT_NEAR(std::get<float>(glow), 1.0f - float(smoothstep(0.016, 0.055, c.gap)), 1e-4f);
  }
}

TEST(MatrixHandsFixture, TheTorsoStandsUnderTheHeadTheFixtureWasGiven) {
  Scene s;
  s.arms->set_presence(1.0f);
  s.sim->set_head_tracked(false);
  const Transform3D head(Basis::from_axis_angle(Vec3(0, 1, 0), 0.3f), Vec3(0.1f, 1.65f, 0.05f));
  // Given before fixture mode, the head is kept for it.
  s.arms->set_head_pose(head);
  s.arms->set_fixture_pose(0, kWrist, kWrist + Vec3(0.0f, 0.0f, -0.1f), Vec3(0, 1, 0));
  const Basis hip = Basis::from_axis_angle(Vec3(0, 1, 0), s.arms->torso_yaw().yaw);
  EXPECT_NEAR(wrap_angle(s.arms->torso_yaw().yaw - (0.3 + kPi)), 0.0, 1e-5);
  EXPECT_TRUE(is_equal_approx(s.arms->head_target()->transform().origin,
                              head.origin + Vec3(0.0f, -0.045f, 0.0f) - hip[2] * 0.035f, 1e-5f));
  // A new head in fixture mode drives the rig at once.
  const Transform3D moved(Basis(), Vec3(-0.1f, 1.6f, 0.0f));
  s.arms->set_head_pose(moved);
  EXPECT_NEAR(s.arms->head_target()->transform().origin.x, -0.1f, 1e-5f);
  // Cleared (and with no camera or head tracker), the head is guessed
  // above and behind the wrist.
  s.arms->clear_head_pose();
  s.frame();
  EXPECT_NEAR(s.arms->head_target()->transform().origin.y, kWrist.y + 0.24f - 0.045f, 1e-5f);
}

}  // namespace
}  // namespace orv::shell
