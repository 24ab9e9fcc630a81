// The upper-body occlusion rig behind hand occlusion's "openxr_rig" backend,
// on the simulated runtime: how it is built from the package, which parts it
// draws, and the targets it gives its modifiers.
#include "shell/xr/upper_body_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/twist_dispersal_modifier3d.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "scripts/occlusion_rig/occlusion_rig_model.h"
#include "shell/xr/hand_occlusion.h"
#include "shell/xr/hand_pose_modifier3d.h"
#include "shell/xr/ik/limb_ik_modifier3d.h"
#include "shell/xr/ik/spine_ik_modifier3d.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/focused_headset.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// Runs HandOcclusion on a simulated headset, feeds it hand, head and body poses, and steps the
// tree so that they reach the rig. Results are read in three places: the visibility and shader
// parameters of the cut-out meshes, the fields of the hand pose modifier, and the skeleton's final
// bone poses. Pushed poses and tracking changes count only once frames have run, so the tests step
// before they check. The tests on the Rig fixture start with a focused session and a built rig,
// while the asset tests at either end make their own tree.
constexpr double kDeg = kPi / 180.0;
const Vec3 kY(0, 1, 0);

// std::get throws when the parameter holds another type, so a value stored as a double fails the
// test instead of being converted.
float param(const ShaderMaterial* m, const char* name) { return std::get<float>(m->get_parameter(name)); }

Transform3D yawed(double yaw, const Vec3& at) { return Transform3D(Basis::from_axis_angle(kY, float(yaw)), at); }

class Rig : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session is brought to focus before the rig exists, since a session without focus draws
    // no cut-outs.
    sim = test::start_focused_headset(t.tree());
    server = XRServer::of(t.tree());
    origin = t.tree().root()->add_child(std::make_unique<XROrigin>());
    hands = origin->add_child(std::make_unique<HandOcclusion>());
    hands->start(sim);
    rig = hands->rig();
    // A fatal failure here makes gtest skip the test body, so the tests can use rig without
    // checking it.
    ASSERT_NE(rig, nullptr);
  }
  // An open left hand at the wrist pose, one finger joint spoiled when asked.
  void left_hand(const Transform3D& wrist, bool spoil_finger = false) {
    SimHandFrame frame = SimulatedXR::open_hand(TrackerHand::Left, wrist);
    // Clears a single flag of a single joint. The wrist stays valid, which is what lets the arm go
    // on while the fingers are refused.
    if (spoil_finger) frame[int(HandJoint::MiddleDistal)].flags &= ~std::uint32_t(kJointOrientationValid);
    sim->push_hand_frame(TrackerHand::Left, frame);
  }
  void right_hand(const Transform3D& wrist) {
    sim->push_hand_frame(TrackerHand::Right, SimulatedXR::open_hand(TrackerHand::Right, wrist));
  }
  // Time advances 16 ms a frame, so frames(200) stands for 3.2 s of easing.
  void frames(int n = 2) { t.tree().step_frames(n, 16); }
  Node* modifier(const char* name) const { return hands->get_rig_skeleton()->find_child(name); }
  // The cast is unchecked and the result is used at once: the name must be that of a modifier that
  // exists under the skeleton.
  bool active(const char* name) const { return static_cast<SkeletonModifier3D*>(modifier(name))->is_active(); }

  test::TempTree t;
  XRServer* server = nullptr;
  SimulatedXR* sim = nullptr;
  XROrigin* origin = nullptr;
  HandOcclusion* hands = nullptr;
  UpperBodyRig* rig = nullptr;
  // Both wrists share one height and depth, so the line between them is square to a head looking
  // along -z and gives the torso no reason to turn.
  const Transform3D left_wrist = Transform3D::from_origin(Vec3(-0.25f, 1.15f, -0.35f));
  const Transform3D right_wrist = Transform3D::from_origin(Vec3(0.25f, 1.15f, -0.35f));
};

TEST(RigAsset, ThePackagedFileIsWhatTheGeneratorMakes) {
  test::TempTree t;
  const std::optional<std::string> packaged = fs::read_file(t.tree().paths().package(UpperBodyRig::ASSET));
  ASSERT_TRUE(packaged.has_value());
  // Compared byte for byte, so any change to the generator needs the packaged file written again.
  // EXPECT_TRUE keeps a mismatch from printing both files in full.
  EXPECT_TRUE(*packaged == rig::occlusion_rig_gltf())
      << "run make_occlusion_rig to write package/xr/assets/UpperBodyOcclusion.gltf again";
}

TEST_F(Rig, IsBuiltFromThePackageWithItsMarkersAndModifiersInOrder) {
  ASSERT_EQ(hands->backend_mode(), "openxr_rig");
  Node3D* root = rig->root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name(), "TrackingRig");
  EXPECT_EQ(root->parent(), hands);
  EXPECT_EQ(root->child(0)->name(), "UpperBodyOcclusion");  // the asset's instance comes first
  for (const char* m : {"HeadTarget", "HipTarget", "LeftHandTarget", "RightHandTarget"})
    EXPECT_TRUE(rig->marker(m) && rig->marker(m)->parent() == root) << m;
  // The elbow poles stay hidden until there is an arm to steer.
  EXPECT_FALSE(rig->marker("LeftElbowPole")->is_visible());
  EXPECT_FALSE(rig->marker("RightElbowPole")->is_visible());

  Skeleton3D* sk = hands->get_rig_skeleton();
  ASSERT_NE(sk, nullptr);
  const int n = sk->child_count();
  const char* order[] = {"TorsoIK", "LeftArmIK", "RightArmIK", "OpenXRHandPose", "ForearmTwist"};
  // Counts from the end of the child list: with 12 children TorsoIK must be at 7 and ForearmTwist
  // at 11. A child added after the modifiers, or a swap among them, fails here.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(sk->child(n - 5 + k)->name(), order[k]);
  // No hand has been seen yet, so the solvers rest and only the hand pose modifier runs.
  for (const char* m : {"TorsoIK", "LeftArmIK", "RightArmIK", "ForearmTwist"}) EXPECT_FALSE(active(m)) << m;
  EXPECT_TRUE(active("OpenXRHandPose"));

  auto* torso = static_cast<SpineIKModifier3D*>(modifier("TorsoIK"));
  EXPECT_EQ(torso->head_target(), rig->marker("HeadTarget"));
  EXPECT_EQ(torso->hip_target(), rig->marker("HipTarget"));
  // Side 0 is left and 1 is right throughout; the preset's numeric value has to match this index.
  for (int side : {0, 1}) {
    auto* arm = static_cast<LimbIKModifier3D*>(modifier(side == 0 ? "LeftArmIK" : "RightArmIK"));
    EXPECT_EQ(int(arm->preset()), side);
    EXPECT_EQ(arm->mirror_factor(), side == 0 ? 1 : -1);
    EXPECT_DOUBLE_EQ(arm->settings().lower_limb_twist, 0.4);
    EXPECT_DOUBLE_EQ(arm->settings().stretchiness, 0.45);
    EXPECT_DOUBLE_EQ(arm->settings().arm_shoulder_influence, 0.25);
    EXPECT_DOUBLE_EQ(arm->settings().upper_limb_twist, 0.5);
    EXPECT_EQ(arm->target(), rig->marker(side == 0 ? "LeftHandTarget" : "RightHandTarget"));
    EXPECT_EQ(arm->pole_target(), rig->marker(side == 0 ? "LeftElbowPole" : "RightElbowPole"));
    EXPECT_TRUE(arm->is_valid_in_skeleton(sk));
    MeshInstance* meshes[] = {hands->get_arm_mesh(side), hands->get_wrist_cap_mesh(side)};
    for (MeshInstance* mesh : meshes) {
      ASSERT_NE(mesh, nullptr);
      EXPECT_EQ(mesh->parent(), sk);
      // The arm and its wrist cap share their side's material, so a mask or inflation set once
      // reaches both meshes.
      EXPECT_EQ(mesh->material_override().get(), rig->material(side));
      EXPECT_EQ(mesh->cast_shadow(), ShadowCasting::Off);
      EXPECT_EQ(mesh->skeleton(), sk);
    }
    EXPECT_FLOAT_EQ(param(rig->material(side), "inflate_m"), 0.0f);
    EXPECT_FLOAT_EQ(param(rig->material(side), "wrist_bend_inflate"), 0.0f);
  }
  // Separate materials let one side hide or inflate while the other keeps its values.
  EXPECT_NE(rig->material(0), rig->material(1));
  auto* twist = static_cast<TwistDispersalModifier3D*>(modifier("ForearmTwist"));
  ASSERT_EQ(twist->chains().size(), 2u);
  EXPECT_EQ(twist->chains()[1].root_bone, "RightLowerArmTwist1");
  EXPECT_EQ(twist->chains()[1].end_bone, "RightHand");
  EXPECT_TRUE(twist->chains()[0].extend_end_bone);
  EXPECT_FLOAT_EQ(twist->chains()[0].weight_position, 0.85f);
  // A side outside 0 and 1 gives null, both above and below the range.
  EXPECT_EQ(hands->get_arm_mesh(2), nullptr);
  EXPECT_EQ(hands->get_wrist_cap_mesh(-1), nullptr);
}

// One row per case: the settings, focus, suppression and the left hand's
// state, then what the left side draws and runs.
struct Row {
  // Printed when a check fails, as the only sign of which row it was.
  const char* what;
  bool enabled, arms, focused, suppressed;
  // FingerBad keeps a usable wrist with one joint's orientation invalid; Lost drops the whole
  // hand.
  enum Hand { Ok, FingerBad, Lost } hand;
  bool mesh, cap;
  // The drawn span of the mask. A drawn hand lowers the minimum from 0.5 to -0.05, and a drawn arm
  // raises the maximum from 0.005 to 1.05. With neither, the minimum of 0.5 lies above the maximum
  // of 0.005, which leaves an empty span.
  float min_mask, max_mask;
  // These follow what is wanted as well as what is tracked: with arms only, a good hand still
  // gives hand_tracked false, and without focus both tracked flags are false.
  bool arm_ik, hand_tracked, wrist_tracked;
};

TEST_F(Rig, WhatEachSideDrawsAndRuns) {
  const Row rows[] = {
      {"hands only", true, false, true, false, Row::Ok, true, true, -0.05f, 0.005f, false, true, true},
      {"hands and arms", true, true, true, false, Row::Ok, true, false, -0.05f, 1.05f, true, true, true},
      {"arms only", false, true, true, false, Row::Ok, true, false, 0.5f, 1.05f, true, false, true},
      {"a bad finger keeps the arm", true, true, true, false, Row::FingerBad, true, false, 0.5f, 1.05f, true, false,
       true},
      {"a bad finger, no arms", true, false, true, false, Row::FingerBad, false, false, 0.5f, 0.005f, false, false,
       false},
      {"no wrist", true, true, true, false, Row::Lost, false, false, 0.5f, 0.005f, false, false, false},
      {"no focus", true, true, false, false, Row::Ok, false, false, 0.5f, 0.005f, false, false, false},
      {"suppressed", true, true, true, true, Row::Ok, false, false, 0.5f, 0.005f, false, false, false},
      {"nothing wanted", false, false, true, false, Row::Ok, false, false, 0.5f, 0.005f, false, false, false},
  };
  // The rows share one rig and run in order, so each one sets every input again. This also covers
  // the way back from a lost hand, a lost focus and a suppression.
  for (const Row& r : rows) {
    // Visible is a session that still shows its frames but has lost the input focus.
    sim->request_session_state(r.focused ? SessionState::Focused : SessionState::Visible);
    if (r.hand == Row::Lost) {
      sim->set_hand_lost(TrackerHand::Left);
    } else {
      left_hand(left_wrist, r.hand == Row::FingerBad);
    }
    hands->set_enabled(r.enabled);
    hands->set_arms_enabled(r.arms);
    hands->set_suppressed(r.suppressed);
    frames();
    EXPECT_EQ(hands->get_arm_mesh(0)->is_visible(), r.mesh) << r.what;
    EXPECT_EQ(hands->get_wrist_cap_mesh(0)->is_visible(), r.cap) << r.what;
    EXPECT_FLOAT_EQ(param(rig->material(0), "min_arm_mask"), r.min_mask) << r.what;
    EXPECT_FLOAT_EQ(param(rig->material(0), "max_arm_mask"), r.max_mask) << r.what;
    EXPECT_EQ(active("LeftArmIK"), r.arm_ik) << r.what;
    EXPECT_EQ(active("TorsoIK"), r.arm_ik) << r.what;  // the right hand is not tracked
    EXPECT_EQ(active("ForearmTwist"), r.arm_ik) << r.what;
    // The arms setting covers both sides, but a side without a tracked hand must not start its
    // solver.
    EXPECT_FALSE(active("RightArmIK")) << r.what;
    EXPECT_EQ(rig->hand_pose()->hand_tracked[0], r.hand_tracked) << r.what;
    EXPECT_EQ(rig->hand_pose()->wrist_tracked[0], r.wrist_tracked) << r.what;
    EXPECT_EQ(rig->hand_pose()->arms_active, r.arm_ik) << r.what;
  }
}

TEST_F(Rig, HiddenCutOutsGoInTheSameFrame) {
  left_hand(left_wrist);
  frames();
  ASSERT_TRUE(hands->get_arm_mesh(0)->is_visible());
  hands->set_suppressed(true);  // no frame in between
  // Hiding happens inside the call. Left to the next step, the cut-out would still be there for
  // whatever is drawn before it.
  EXPECT_FALSE(hands->get_arm_mesh(0)->is_visible());
  EXPECT_FALSE(hands->get_wrist_cap_mesh(0)->is_visible());
}

TEST_F(Rig, ArmsWithoutHandsLeaveTheFingersAlone) {
  hands->set_enabled(false);
  hands->set_arms_enabled(true);
  left_hand(left_wrist);
  frames();
  Skeleton3D* sk = hands->get_rig_skeleton();
  const int tip = sk->find_bone("LeftIndexTip");
  // The fingers are tracked here, so only the switched-off hands setting keeps the tip at its own
  // pose.
  EXPECT_TRUE(sk->final_bone_pose(tip).transform().is_equal_approx(sk->bone_pose(tip).transform(), 1e-6f));
  // The arm reaches the wrist, its elbow hanging below the shoulder.
  EXPECT_TRUE(is_equal_approx(sk->final_bone_global_pose(sk->find_bone("LeftHand")).origin, left_wrist.origin, 1e-4f));
  const Vec3 elbow = sk->final_bone_global_pose(sk->find_bone("LeftLowerArm")).origin;
  const Vec3 shoulder = sk->final_bone_global_pose(sk->find_bone("LeftUpperArm")).origin;
  EXPECT_LT(elbow.y, shoulder.y);
  // Bounds the upper arm, so that an arm which meets the wrist only by overstretching does not
  // pass.
  EXPECT_LT(length(elbow - shoulder), 0.3f);
  // Covers the whole skeleton, since a bad value in one solver would spread to the bones below it.
  for (int b = 0; b < sk->bone_count(); ++b) EXPECT_TRUE(sk->final_bone_global_pose(b).is_finite()) << sk->bone_name(b);
}

TEST_F(Rig, HandsWithoutArmsFollowTheWristWithoutIK) {
  left_hand(left_wrist);
  frames();
  Skeleton3D* sk = hands->get_rig_skeleton();
  EXPECT_FALSE(active("TorsoIK"));
  EXPECT_TRUE(sk->final_bone_global_pose(sk->find_bone("LeftHand")).is_equal_approx(left_wrist, 1e-5f));
  // The hand hangs from the last twist bone at this rest offset, so that bone must stand at wrist
  // * rest^-1 for the hand to land on the wrist.
  const Transform3D rest_hand = sk->bone_rest(sk->find_bone("LeftHand"));
  EXPECT_TRUE(sk->final_bone_global_pose(sk->find_bone("LeftLowerArmTwist3"))
                  .is_equal_approx(left_wrist * rest_hand.affine_inverse(), 1e-5f));
  const int upper = sk->find_bone("LeftUpperArm");
  // With no solver running, the upper arm keeps its pose, and only the part next to the hand
  // follows.
  EXPECT_TRUE(sk->final_bone_pose(upper).transform().is_equal_approx(sk->bone_pose(upper).transform(), 1e-6f));
  EXPECT_FLOAT_EQ(param(rig->material(0), "wrist_bend_inflate"), 0.0f);
}

TEST_F(Rig, TheTorsoFollowsOnlyTheHeadTurnBeyond28Degrees) {
  hands->set_arms_enabled(true);
  left_hand(left_wrist);
  sim->set_head_pose(yawed(0.0, Vec3(0, 1.6f, 0)));
  frames();
  // Looking along -z: the torso's forward is -z, a yaw of pi.
  ASSERT_NEAR(angle_difference(*rig->torso_yaw(), kPi), 0.0, 1e-4);
  // 20 degrees lies inside the 28 that the head may turn freely, so even 30 frames leave the yaw
  // where it was.
  sim->set_head_pose(yawed(20 * kDeg, Vec3(0, 1.6f, 0)));
  frames(30);
  EXPECT_NEAR(angle_difference(*rig->torso_yaw(), kPi), 0.0, 1e-4);
  sim->set_head_pose(yawed(40 * kDeg, Vec3(0, 1.6f, 0)));
  frames(2);
  // The yaw sits at the seam between pi and -pi, where a plain subtraction could be off by a full
  // turn; angle_difference wraps it. Two frames in, the torso has started but not arrived, so a
  // jump straight to the end would fail.
  const double moved = angle_difference(kPi, *rig->torso_yaw());
  EXPECT_GT(moved, 0.0);
  EXPECT_LT(moved, 12 * kDeg);
  // Long enough for the easing to settle at 40 - 28 = 12 degrees.
  frames(200);
  EXPECT_NEAR(angle_difference(kPi, *rig->torso_yaw()), 12 * kDeg, 1e-4);  // 28 degrees behind the head
  // No arm drawn: the yaw is forgotten and taken from the head next time.
  hands->set_arms_enabled(false);
  frames();
  EXPECT_FALSE(rig->torso_yaw().has_value());
}

TEST_F(Rig, WristsWideApartPullTheTorsoSquareToThem) {
  hands->set_arms_enabled(true);
  sim->set_head_pose(yawed(0.0, Vec3(0, 1.6f, 0)));
  // The chords from left to right wrist are, in x and z: (0.08, 0.08), 0.113 m long and 45 degrees
  // off; (-0.4, -0.1), long enough but 166 degrees off, as with crossed hands; and (0.4, 0.2),
  // 0.45 m long and about 27 degrees off. The first would turn the torso plainly if its length
  // were not tested.
  const struct {
    const char* what;
    Vec3 left, right;
    bool pulled;
  } cases[] = {
      {"12 cm apart or less is no hint", Vec3(-0.04f, 1.15f, -0.38f), Vec3(0.04f, 1.15f, -0.30f), false},
      {"a chord more than 90 degrees off is no hint", Vec3(0.2f, 1.15f, -0.35f), Vec3(-0.2f, 1.15f, -0.45f), false},
      {"wide and square enough", Vec3(-0.2f, 1.15f, -0.45f), Vec3(0.2f, 1.15f, -0.25f), true},
  };
  for (const auto& c : cases) {
    // A frame without arms makes the rig forget its yaw, so each case starts from the head's
    // direction and not from the pull of the case before.
    hands->set_arms_enabled(false);
    frames(1);
    hands->set_arms_enabled(true);
    left_hand(Transform3D::from_origin(c.left));
    right_hand(Transform3D::from_origin(c.right));
    // 320 ms is enough for a pull to show but not promised to finish it, so the check asks only
    // for more than one degree.
    frames(20);
    const double off = std::abs(angle_difference(kPi, *rig->torso_yaw()));
    if (c.pulled) {
      EXPECT_GT(off, 1 * kDeg) << c.what;
    } else {
      EXPECT_LT(off, 1e-4) << c.what;
    }
  }
}

TEST_F(Rig, WithoutACameraOrHeadTheTargetsHangFromTheWrists) {
  hands->set_arms_enabled(true);
  sim->set_head_tracked(false);
  left_hand(left_wrist);
  right_hand(right_wrist);
  frames();
  // The camera is taken as unrotated, 0.24 m above and 0.4 m along +z from the wrist centre.
  const Vec3 eyes = (left_wrist.origin + right_wrist.origin) * 0.5f + Vec3(0, 0.24f, 0.4f);
  // The yaw is optional and has a value here because the frames above ran with arms drawn.
  const Basis hip = Basis::from_axis_angle(kY, float(*rig->torso_yaw()));
  ASSERT_NEAR(angle_difference(*rig->torso_yaw(), kPi), 0.0, 1e-4);
  // At a yaw of pi, hip[2] is the torso's forward, -z, so subtracting it moves backwards. From
  // eyes at (0, 1.39, 0.05) the head goes to (0, 1.345, 0.085), and the hips, 0.62 below and 0.02
  // further back, to (0, 0.725, 0.105).
  const Vec3 head = eyes + Vec3(0, -0.045f, 0) - 0.035f * hip[2];
  EXPECT_TRUE(is_equal_approx(rig->marker("HeadTarget")->position(), head, 1e-5f));
  EXPECT_TRUE(is_equal_approx(rig->marker("HipTarget")->position(), head - Vec3(0, 0.62f, 0) - 0.02f * hip[2], 1e-5f));
  EXPECT_TRUE(rig->marker("HipTarget")->basis().is_equal_approx(hip, 1e-5f));
  EXPECT_TRUE(rig->marker("LeftHandTarget")->transform().is_equal_approx(left_wrist, 1e-5f));
}

TEST_F(Rig, ElbowPolesSitAtATrackedElbowOrElseAtTheWrist) {
  hands->set_arms_enabled(true);
  left_hand(left_wrist);
  right_hand(right_wrist);
  const Vec3 body_elbow(-0.3f, 1.1f, -0.05f);
  sim->set_body_tracked(true);
  sim->set_body_joint(BodyJoint::LeftLowerArm, Transform3D::from_origin(body_elbow), HandOcclusion::ELBOW_TRACKED);
  // Same kind of pose as on the left but with fewer flags, so that the flags alone decide which
  // side is believed.
  sim->set_body_joint(BodyJoint::RightLowerArm, Transform3D::from_origin(Vec3(0.3f, 1.1f, -0.05f)),
                      kJointPositionValid);
  frames();
  Node3D* left = rig->marker("LeftElbowPole");
  Node3D* right = rig->marker("RightElbowPole");
  // Both poles are shown, the estimated one too: visibility does not tell a tracked elbow from a
  // guessed one, body_elbow_tracked does.
  ASSERT_TRUE(left->is_visible() && right->is_visible());
  EXPECT_TRUE(is_equal_approx(left->position(), body_elbow, 1e-5f));
  EXPECT_TRUE(rig->hand_pose()->body_elbow_tracked[0]);
  // Valid but not tracked: estimated, at the wrist.
  EXPECT_TRUE(is_equal_approx(right->position(), right_wrist.origin, 1e-5f));
  EXPECT_FALSE(rig->hand_pose()->body_elbow_tracked[1]);
  // The estimated pole points out, down and back from the arm.
  const Vec3 pole = right->basis()[0] * -1.0f;  // the right marker's -x runs along its pole
  // Negative y is down, and positive x is away from the body on the right side.
  EXPECT_LT(pole.y, 0.0f);
  EXPECT_GT(pole.x, 0.0f);
}

TEST_F(Rig, ABentWristInflatesTheCutOut) {
  hands->set_arms_enabled(true);
  // The inflation rises from 0.6 rad (about 34 degrees) to 1.38 rad (about 79 degrees). At 0
  // degrees it is nothing, and 85 degrees is 1.48 rad, past the upper edge, which gives the full
  // 0.0042. Halfway, at 0.99 rad, it would be 0.0021.
  const struct {
    double bend_deg;
    float inflate;
  } cases[] = {{0.0, 0.0f}, {85.0, 0.0042f}};
  for (const auto& c : cases) {
    // The hand bent down about the wrist's side axis.
    left_hand(Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), float(-c.bend_deg * kDeg)), left_wrist.origin));
    frames(3);
    // The curve is checked against the bend the modifier measured, and the looser check after it
    // ties that measurement to the angle pushed in.
    const float bend = rig->hand_pose()->wrist_bend_rad[0];
    EXPECT_NEAR(param(rig->material(0), "wrist_bend_inflate"), 0.0042 * smoothstep(0.6, 1.38, bend), 1e-7)
        << c.bend_deg;
    EXPECT_NEAR(param(rig->material(0), "wrist_bend_inflate"), c.inflate, 4e-4f) << c.bend_deg;
  }
}

TEST_F(Rig, AChangeOfWorldScaleRescalesTheRigRootNextFrame) {
  frames(1);
  // The starting point has to be the identity, or the expected transform below would not be the
  // work of the two changes alone.
  ASSERT_TRUE(rig->root()->transform().is_equal_approx(Transform3D(), 1e-6f));
  ASSERT_EQ(server->set_world_scale(1.5f), Error::Ok);
  const Transform3D frame(Basis::from_axis_angle(kY, 0.3f), Vec3(0.0f));
  ASSERT_EQ(server->set_reference_frame(frame), Error::Ok);
  // A single step must bring in both changes: a point 1 m from the root ends up 1.5 m away and
  // turned by 0.3 rad.
  frames(1);
  EXPECT_TRUE(
      rig->root()->transform().is_equal_approx(frame * Transform3D(Basis::from_scale(Vec3(1.5f)), Vec3(0.0f)), 1e-6f));
}

TEST_F(Rig, TheHandCalibratesItsCutOutWhileTracked) {
  SimHandFrame frame = SimulatedXR::open_hand(TrackerHand::Left, left_wrist);
  // Every joint used for measuring gets the same radius, so the result does not depend on how the
  // joints are weighed against each other.
  for (HandJoint j : HandOcclusion::RADIUS_JOINTS) frame[int(j)].radius = 0.02f;
  sim->push_hand_frame(TrackerHand::Left, frame);
  hands->set_enabled(false);  // hidden, but calibrating
  // 60 frames are 960 ms, time for the measured value to settle to within 1e-5.
  frames(60);
  EXPECT_NEAR(param(rig->material(0), "inflate_m"), 0.004f, 1e-5f);
  EXPECT_FLOAT_EQ(param(rig->material(1), "inflate_m"), 0.0f);  // no right hand
}

TEST(RigMend, AnAssetWithoutItsSkeletonOrMeshesLeavesTheRigOutWithOneWarning) {
  test::TempTree t;
  const std::string package = fs::make_temp_dir("orvane-package");
  ASSERT_EQ(fs::make_dirs(fs::join(package, "xr/assets")), Error::Ok);
  // Read while the paths still lead to the real package; after set_package_dir the same call would
  // look in the temporary one.
  const std::string shader = *fs::read_file(t.tree().paths().package(HandOcclusion::CUTOUT_SHADER));
  ASSERT_EQ(fs::write_file(fs::join(package, HandOcclusion::CUTOUT_SHADER), shader), Error::Ok);
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  // A valid glTF file holding a plain box: it loads, but it has neither the skeleton nor the named
  // meshes, so the failure comes from the rig's own checks and not from the parser. The real
  // shader beside it rules out a missing shader as the cause.
  ASSERT_EQ(fs::write_file(fs::join(package, UpperBodyRig::ASSET), test::GltfFixture::box(lo, hi).gltf()), Error::Ok);
  t.tree().paths().set_package_dir(package);
  // Capturing starts before the node exists, so a warning given while it is being added is counted
  // too.
  log::Capture lines(true);
  HandOcclusion* hands = t.tree().root()->add_child(std::make_unique<HandOcclusion>());
  hands->set_arms_enabled(true);
  // Several frames with arms wanted: the failed build must not be reported again on each one.
  t.tree().step_frames(3, 16);
  EXPECT_EQ(lines.matching("WARNING: hand occlusion: the rig").size(), 1u);
  // Nothing half-built may stay behind. The accessors give null even for a valid side, and no
  // TrackingRig node is left under the parent.
  EXPECT_EQ(hands->rig(), nullptr);
  EXPECT_EQ(hands->get_rig_skeleton(), nullptr);
  EXPECT_EQ(hands->get_arm_mesh(0), nullptr);
  EXPECT_EQ(hands->find_child("TrackingRig"), nullptr);
  (void)fs::remove_all(package);
}

}  // namespace
}  // namespace orv::shell
