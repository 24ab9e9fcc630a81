// The glyph arms' skeleton targets inside a real frame: the elbow poles are
// placed when the spine pass ends and before the arms solve, once per
// sample; the torso lags the head tracker's turn; the head falls back to a
// guess at the wrists; a body-tracked elbow bends the pole only when it is
// plausible.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "shell/showcase/reach/arm_solve.h"
#include "shell/showcase/reach/matrix_hand_pose_modifier.h"
#include "shell/xr/ik/limb_ik_modifier3d.h"
#include "tests/shell/showcase/reach/glyph_arm_scene.h"

namespace orv::shell {
namespace {

using Scene = test::GlyphArmScene;

Transform3D head_turned(float degrees) {
  return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(degrees))), Vec3(0.0f, 1.6f, 0.0f));
}

TEST(MatrixHandsDrive, ThePolesArePlacedBetweenTheTorsoAndTheArmsOncePerSample) {
  Scene s;
  s.arms->set_presence(1.0f);
  s.hand(TrackerHand::Left, s.left_wrist);
  s.t.tree().step(16.0);
  s.arms->sample_openxr(s.origin, 0.016);
  Node3D* pole = s.arms->elbow_pole(0);
  ASSERT_NE(pole, nullptr);
  // Sampling alone sets targets; the pole waits for the torso to stand.
  EXPECT_FALSE(pole->is_visible());
  std::vector<std::string> seen;
  auto* torso = s.modifier("TorsoIK");
  Vec3 shoulder_after_spine(0.0f);
  torso->modification_processed.connect(torso, [&] {
    seen.push_back(pole->is_visible() ? "TorsoIK+pole" : "TorsoIK");
    shoulder_after_spine = s.skeleton()->bone_global_pose(s.skeleton()->find_bone("LeftUpperArm")).origin;
  });
  for (const char* name : {"LeftArmIK", "RightArmIK", "OpenXRHandPose", "ForearmTwist"}) {
    SkeletonModifier3D* m = s.modifier(name);
    if (m->is_active()) m->modification_processed.connect(m, [&seen, name] { seen.push_back(name); });
  }
  s.skeleton()->update_now(0.016);
  EXPECT_EQ(seen, (std::vector<std::string>{"TorsoIK+pole", "LeftArmIK", "OpenXRHandPose", "ForearmTwist"}));
  // The pole lies along the pole direction from the wrist, and the arm's
  // presence was rated from the shoulder the spine pass left.
  const Transform3D marker = pole->transform();
  EXPECT_TRUE(is_equal_approx(marker.origin, s.left_wrist.origin, 1e-5f));
  auto* arm = static_cast<LimbIKModifier3D*>(s.modifier("LeftArmIK"));
  const Vec3 point = marker * (Basis::from_axis_angle(Vec3(0, 1, 0), -float(arm->mirror_factor() *
                                                                             arm->settings().lower_twist_offset)) *
                               Vec3(0, 0, 1000));
  EXPECT_TRUE(is_equal_approx(normalized(point - marker.origin), s.arms->last_pole(0), 1e-4f));
  const float quality = reach_quality(glm::length(s.left_wrist.origin - shoulder_after_spine));
  EXPECT_GT(quality, 0.0f);
  EXPECT_GT(s.arms->arm_presence(0), 0.0f);
  EXPECT_LT(s.arms->arm_presence(0), quality);
  const ShaderValue shown = s.arms->hands()[0].surface->get_parameter("upper_arm_presence");
  ASSERT_TRUE(std::holds_alternative<float>(shown));
  EXPECT_FLOAT_EQ(std::get<float>(shown), s.arms->arm_presence(0));
  // A second pass without a new sample leaves the eased values alone.
  const float presence = s.arms->arm_presence(0);
  s.skeleton()->update_now(0.016);
  EXPECT_FLOAT_EQ(s.arms->arm_presence(0), presence);
  s.frame();
  EXPECT_GT(s.arms->arm_presence(0), presence);
}

TEST(MatrixHandsDrive, TheTorsoLagsAHeadTurnByTheDeadZone) {
  Scene s;
  s.arms->set_presence(1.0f);
  s.sim->set_head_pose(head_turned(0.0f));
  s.hand(TrackerHand::Left, s.left_wrist);
  s.frame();
  ASSERT_TRUE(s.arms->torso_yaw().initialised);
  // The camera looks along -Z; the torso faces the same way.
  const float settled = s.arms->torso_yaw().yaw;
  EXPECT_NEAR(std::abs(wrap_angle(settled)), kPi, 1e-4);
  s.sim->set_head_pose(head_turned(40.0f));
  s.frame(100.0);
  // The head sits 40 degrees away: the target is 28 degrees from the head,
  // 12 from the torso, and the torso eases toward it at 8 per second.
  const double head = wrap_angle(settled + deg_to_rad(40.0));
  const double target = head - deg_to_rad(28.0);
  const double expected = settled + wrap_angle(target - settled) * (1.0 - std::exp(-8.0 * 0.1));
  EXPECT_NEAR(wrap_angle(s.arms->torso_yaw().yaw - expected), 0.0, 1e-4);
  // The hips turn with the torso.
  const Basis hip = s.arms->hip_target()->transform().basis;
  EXPECT_TRUE(hip.is_equal_approx(Basis::from_axis_angle(Vec3(0, 1, 0), s.arms->torso_yaw().yaw), 1e-4f));
  // With no side tracked the torso is forgotten, and the next sample
  // snaps it to the head.
  s.sim->set_hand_lost(TrackerHand::Left);
  s.frame();
  EXPECT_FALSE(s.arms->torso_yaw().initialised);
  s.hand(TrackerHand::Left, s.left_wrist);
  s.frame();
  EXPECT_NEAR(wrap_angle(s.arms->torso_yaw().yaw - head), 0.0, 1e-4);
}

TEST(MatrixHandsDrive, WithoutAnyHeadTheHeadIsGuessedAboveAndBehindTheWrists) {
  Scene s;
  s.arms->set_presence(1.0f);
  s.sim->set_head_tracked(false);
  s.hand(TrackerHand::Left, s.left_wrist);
  s.hand(TrackerHand::Right, s.right_wrist);
  s.frame();
  const Vec3 centre = (s.left_wrist.origin + s.right_wrist.origin) * 0.5f;
  // An identity camera at centre + (0, 0.24, 0.4); the head target drops
  // 4.5 cm and sits 3.5 cm behind it along the torso, which faces -Z.
  const Vec3 camera = centre + Vec3(0.0f, 0.24f, 0.4f);
  EXPECT_TRUE(is_equal_approx(s.arms->head_target()->transform().origin, camera + Vec3(0.0f, -0.045f, 0.035f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(s.arms->hip_target()->transform().origin,
                              camera + Vec3(0.0f, -0.045f - SPINE_HEIGHT, 0.055f), 1e-5f));
}

TEST(MatrixHandsDrive, ABodyTrackedElbowBendsThePoleOnlyWhenPlausible) {
  // Per case a fresh scene, so every pole starts from the same place.
  Vec3 bend(0.0f);
  auto pole_with = [&bend](std::optional<Vec3> elbow_offset) {
    Scene s;
    s.arms->set_presence(1.0f);
    s.sim->set_head_tracked(false);
    s.hand(TrackerHand::Left, s.left_wrist);
    s.frame();
    const Vec3 shoulder = *s.arms->shoulder_position(0);
    if (elbow_offset) {
      s.sim->set_body_tracked(true);
      s.sim->set_body_joint(BodyJoint::LeftLowerArm, Transform3D::from_origin(shoulder + *elbow_offset));
    }
    for (int i = 0; i < 10; ++i) s.frame();
    // The bend the elbow shows: its offset across the shoulder-to-wrist line.
    const Vec3 reach = normalized(s.left_wrist.origin - shoulder);
    const Vec3 offset = elbow_offset.value_or(Vec3(0.0f));
    bend = normalized(offset - reach * glm::dot(offset, reach));
    return s.arms->last_pole(0);
  };
  const Vec3 free = pole_with(std::nullopt);
  // Far beyond the upper arm's length: ignored.
  EXPECT_TRUE(is_equal_approx(pole_with(Vec3(0.5f, 0.0f, 0.0f)), free, 1e-5f));
  // Halfway along the arm and 10 cm off it, away from where the natural
  // pole points: the pole turns toward the elbow.
  const Vec3 bent = pole_with(Vec3(0.065f, -0.027f, -0.175f));
  EXPECT_GT(glm::length(bent - free), 0.05f);
  EXPECT_GT(glm::dot(bent, bend), glm::dot(free, bend) + 0.05f);
}

}  // namespace
}  // namespace orv::shell
