// Hand occlusion: when the cut-outs show, radius calibration, the pose test
// and the cut-out material.
#include "shell/xr/hand_occlusion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "engine/core/log.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_hand_mesh.h"
#include "engine/xr/xr_hand_modifier3d.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/xr/upper_body_rig.h"
#include "tests/support/focused_headset.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// The tree owns the origin and the cut-outs, and the raw pointers only borrow them. SetUp adds the
// cut-outs but does not start them, so each test decides when the backend is chosen and whether
// there is an interface at all.
class Occlusion : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = test::start_focused_headset(t.tree());
    server = XRServer::of(t.tree());
    origin = t.tree().root()->add_child(std::make_unique<XROrigin>());
    hands = origin->add_child(std::make_unique<HandOcclusion>());
  }
  // The request is followed by one 16 ms frame, so a check made right after this call sees the new
  // session state.
  void focus(bool on) {
    sim->request_session_state(on ? SessionState::Focused : SessionState::Visible);
    t.tree().step(16);
  }

  test::TempTree t;
  XRServer* server = nullptr;
  SimulatedXR* sim = nullptr;
  XROrigin* origin = nullptr;
  HandOcclusion* hands = nullptr;
};

TEST_F(Occlusion, RigCutOutsShowWhenWantedUnsuppressedAndFocused) {
  hands->start(sim);
  ASSERT_EQ(hands->backend_mode(), "openxr_rig");
  EXPECT_TRUE(hands->uses_integrated_arms());
  // With the rig, the cut-outs are visible when (enabled or arms) and focused and not suppressed.
  // Row two has enabled off and arms on, which is still visible; row four wants both but has no
  // focus, which hides them.
  const struct {
    bool enabled, arms, focused, suppressed, visible;
  } cases[] = {
      {true, false, true, false, true},   {false, true, true, false, true},   // arms alone are wanted with the rig
      {false, false, true, false, false}, {true, true, false, false, false},  // the rig hides without focus
      {true, true, true, true, false},
  };
  // The same node runs through all the rows, so each pass sets focus and all three flags;
  // otherwise a row would inherit the state of the one before.
  for (const auto& c : cases) {
    focus(c.focused);
    hands->set_enabled(c.enabled);
    hands->set_arms_enabled(c.arms);
    hands->set_suppressed(c.suppressed);
    EXPECT_EQ(hands->is_visible(), c.visible) << c.enabled << c.arms << c.focused << c.suppressed;
  }
}

TEST_F(Occlusion, SuppressionIsOneFlagAndStartSubscribesOnce) {
  EXPECT_TRUE(hands->focused());  // focused until the session is read
  // The headset set-up may already have listeners on this signal, so the count is compared with
  // its value before the first start.
  const std::size_t before = sim->session_focused.connection_count();
  hands->start(sim);
  hands->start(sim);
  EXPECT_EQ(sim->session_focused.connection_count(), before + 1);
  EXPECT_EQ(sim->session_stopping.connection_count(), 1u);
  // Suppression is set twice and cleared once. If it were counted, one request would still be open
  // after the clear and the cut-outs would stay hidden.
  hands->set_suppressed(true);
  hands->set_suppressed(true);
  EXPECT_FALSE(hands->is_visible());
  hands->set_suppressed(false);
  EXPECT_TRUE(hands->is_visible());
  focus(false);
  EXPECT_FALSE(hands->is_visible());
  focus(true);
  EXPECT_TRUE(hands->is_visible());
  // Without an interface focus stays as it was.
  HandOcclusion* alone = origin->add_child(std::make_unique<HandOcclusion>());
  // A null interface is a valid argument: there is no session to read, so the initial focused
  // state stays and the cut-outs are shown.
  alone->start(nullptr);
  EXPECT_TRUE(alone->focused());
  EXPECT_TRUE(alone->is_visible());
}

// Fun Mode lets go of the cut-outs when it leaves the tree, which at the
// end of a run may come after the cut-outs have left it.
TEST_F(Occlusion, SuppressionOutsideTheTreeOnlyHidesAndTheRigCatchesUpInside) {
  hands->start(sim);
  ASSERT_EQ(hands->backend_mode(), "openxr_rig");
  // The returned pointer now owns the origin together with the cut-outs below it, so `hands` stays
  // valid while outside the tree. Dropping `taken` would destroy both.
  std::unique_ptr<Node> taken = t.tree().root()->remove_child(origin);
  hands->set_suppressed(true);
  EXPECT_FALSE(hands->is_visible());
  hands->set_suppressed(false);
  EXPECT_TRUE(hands->is_visible());
  // remove_child gives back a plain Node, so ownership is released and wrapped again as the
  // XROrigin it was made as. It is the same object, with the same cut-outs under it.
  origin = t.tree().root()->add_child(std::unique_ptr<XROrigin>(static_cast<XROrigin*>(taken.release())));
  hands->set_suppressed(true);
  EXPECT_FALSE(hands->is_visible());
  // A full frame runs with the suppression on, to show that the per-frame work does not bring the
  // cut-outs back.
  t.tree().step(16);
  EXPECT_FALSE(hands->is_visible());
}

// Builds a tracker that is handed straight to the calibration and is not registered with the
// server. Only the joints that calibration reads are filled in, all with the same radius, so their
// mean is that radius.
std::unique_ptr<XRHandTracker> finger_radii(float radius, std::uint32_t flags = HandOcclusion::POSITION_TRACKED) {
  auto hand = std::make_unique<XRHandTracker>(HandOcclusion::TRACKERS[0], TrackerHand::Left);
  for (HandJoint j : HandOcclusion::RADIUS_JOINTS) {
    XRJoint joint;
    joint.radius = radius;
    joint.flags = flags;
    hand->set_joint(j, joint);
  }
  return hand;
}

// std::get throws if the parameter holds anything but a float, so a wrongly typed value fails the
// test instead of reading as zero.
float inflate(const ShaderMaterial& m) { return std::get<float>(m.get_parameter("inflate_m")); }

TEST_F(Occlusion, RadiusCalibrationEasesTowardTheWearersFingers) {
  const struct {
    float radius;
    double target;
  } cases[] = {{0.0093f, 0.0}, {0.02f, 0.004}, {0.005f, -0.003}, {0.011f, 0.0017}};
  for (const auto& c : cases) {
    // A new material for each case, because the easing starts from the value stored in the
    // material and the one-step check expects it to start at zero.
    auto m = HandOcclusion::cutout_material(t.tree().paths().package_dir());
    auto hand = finger_radii(c.radius);
    HandOcclusion::calibrate_radius(hand.get(), *m, 0.0);
    EXPECT_FLOAT_EQ(inflate(*m), 0.0f) << c.radius;  // no time, no change
    // A single step covers only the damp_alpha share of the way from zero to the target, for a
    // rate of 12 and a step of 1/12 s.
    HandOcclusion::calibrate_radius(hand.get(), *m, 1.0 / 12.0);
    EXPECT_NEAR(inflate(*m), c.target * damp_alpha(12.0, 1.0 / 12.0), 1e-7) << c.radius;
    // Six more seconds in steps of 0.1 s leave less than the 1e-6 tolerance between the value and
    // its target.
    for (int i = 0; i < 60; ++i) HandOcclusion::calibrate_radius(hand.get(), *m, 0.1);
    EXPECT_NEAR(inflate(*m), c.target, 1e-6) << c.radius;
  }
}

TEST_F(Occlusion, RadiusCalibrationDropsToZeroWithoutUsableJoints) {
  auto m = HandOcclusion::cutout_material(t.tree().paths().package_dir());
  auto wide = finger_radii(0.02f);
  for (int i = 0; i < 60; ++i) HandOcclusion::calibrate_radius(wide.get(), *m, 0.1);
  ASSERT_NEAR(inflate(*m), 0.004f, 1e-6f);
  std::unique_ptr<XRHandTracker> unusable[] = {
      finger_radii(0.02f, kJointPositionValid),  // valid but not tracked
      finger_radii(0.0005f),                     // too small to be a radius
      finger_radii(std::numeric_limits<float>::quiet_NaN()),
      nullptr,
  };
  for (const auto& hand : unusable) {
    // One long step with the wide hand lifts the value off zero again. Without it, only the first
    // unusable hand would have anything to drop.
    HandOcclusion::calibrate_radius(wide.get(), *m, 1.0);
    // With no usable joint the value goes to exactly zero within one 16 ms step; easing would
    // leave most of it in place. The NaN radius must not reach the material either.
    HandOcclusion::calibrate_radius(hand.get(), *m, 0.016);
    EXPECT_FLOAT_EQ(inflate(*m), 0.0f);
  }
  // Only the usable joints count toward the mean.
  auto mixed = finger_radii(0.0113f);
  // This joint is valid but not tracked, and its radius is far larger than the others. Counting it
  // would raise the mean above 0.0113, whose target is 0.0113 - 0.0093 = 0.002.
  XRJoint bad = mixed->joint(HandJoint::IndexProximal);
  bad.radius = 0.05f;
  bad.flags = kJointPositionValid;
  mixed->set_joint(HandJoint::IndexProximal, bad);
  for (int i = 0; i < 60; ++i) HandOcclusion::calibrate_radius(mixed.get(), *m, 0.1);
  EXPECT_NEAR(inflate(*m), 0.002f, 1e-6f);
}

// A pose is usable when all its numbers are finite and its determinant is large enough in
// magnitude. The limit lies somewhere between 0.000064 and 0.001, and the sign does not matter, so
// a mirrored basis with determinant -1 passes.
TEST(HandOcclusionPose, UsableTransforms) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    Transform3D t;
    bool usable;
  } cases[] = {
      {Transform3D(), true},
      {Transform3D(Basis::from_scale(Vec3(0.1f, 0.1f, 0.1f)), Vec3(1, 2, 3)), true},   // determinant 0.001
      {Transform3D(Basis::from_scale(Vec3(0.04f, 0.04f, 0.04f)), Vec3(0.0f)), false},  // 0.000064
      {Transform3D(Basis::from_scale(Vec3(-1, 1, 1)), Vec3(0.0f)), true},              // mirrored counts
      {Transform3D(Basis(), Vec3(inf, 0, 0)), false},
      {Transform3D(Basis(Vec3(NAN, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)), Vec3(0.0f)), false},
  };
  for (const auto& c : cases) EXPECT_EQ(HandOcclusion::pose_is_usable(c.t), c.usable);
}

TEST_F(Occlusion, EachCutOutMaterialIsNewAndDrawsFirst) {
  const std::string package = t.tree().paths().package_dir();
  auto a = HandOcclusion::cutout_material(package);
  auto b = HandOcclusion::cutout_material(package);
  // The two pointers must differ: calibration writes into the material, so a shared one would
  // carry one user's inflation over to another.
  ASSERT_NE(a, b);
  EXPECT_EQ(a->render_priority(), kRenderPriorityMin);
  ASSERT_NE(a->shader(), nullptr);
  for (const char* p : {"inflate_m", "wrist_bend_inflate", "min_arm_mask", "max_arm_mask"})
    EXPECT_EQ(a->try_set_parameter(p, 0.5f), Error::Ok) << p;
  EXPECT_FLOAT_EQ(std::get<float>(b->get_parameter("inflate_m")), 0.0f);  // unaffected by a
}

// The runtime offers its own hand meshes: the "vendor_mesh" backend.
class VendorHands : public ::testing::Test {
 protected:
  // The listener is connected after start, so `changes` holds only later switches of backend and
  // not the first choice. An empty list therefore means the backend never switched.
  void start(SimHandMeshDelivery delivery) {
    SimulatedXRConfig config;
    config.hand_tracking_mesh = true;
    config.hand_mesh_delivery = delivery;
    sim = test::start_focused_headset(t.tree(), config);
    server = XRServer::of(t.tree());
    origin = t.tree().root()->add_child(std::make_unique<XROrigin>());
    hands = origin->add_child(std::make_unique<HandOcclusion>());
    hands->start(sim);
    hands->backend_changed.connect(hands, [this](const std::string& mode) { changes.push_back(mode); });
  }
  // Null when the side has no occluder, as after the change to the rig, or when its first child is
  // not a hand mesh. The mesh must stay the occluder's first child for this to find it.
  XRHandMeshNode* mesh(int side) const {
    Node3D* o = hands->occluder(side);
    return o ? dynamic_cast<XRHandMeshNode*>(o->child(0)) : nullptr;
  }

  test::TempTree t;
  XRServer* server = nullptr;
  SimulatedXR* sim = nullptr;
  XROrigin* origin = nullptr;
  HandOcclusion* hands = nullptr;
  std::vector<std::string> changes;
};

TEST_F(VendorHands, TheRuntimesMeshIsUsedWhenOfferedAndSwitchedOn) {
  start(SimHandMeshDelivery::Ready);
  ASSERT_EQ(hands->backend_mode(), "vendor_mesh");
  EXPECT_FALSE(hands->uses_integrated_arms());
  // The rig is not built while the runtime's meshes are in use, so its accessors return null and
  // callers have to check them.
  EXPECT_EQ(hands->rig(), nullptr);
  EXPECT_EQ(hands->get_rig_skeleton(), nullptr);
  EXPECT_EQ(hands->get_arm_mesh(0), nullptr);
  for (int side : {0, 1}) {
    auto* occluder = dynamic_cast<XRTrackedNode*>(hands->occluder(side));
    ASSERT_NE(occluder, nullptr);
    EXPECT_EQ(occluder->name(), side == 0 ? "LeftOccluder" : "RightOccluder");
    EXPECT_EQ(occluder->tracker_name(), HandOcclusion::TRACKERS[side]);
    EXPECT_EQ(occluder->pose_name(), "default");
    EXPECT_TRUE(occluder->show_when_tracked());
    ASSERT_NE(mesh(side), nullptr);
    EXPECT_EQ(mesh(side)->hand(), side);
  }
  EXPECT_EQ(mesh(0)->material(), mesh(1)->material()) << "one material for both hands";
  auto* m = dynamic_cast<ShaderMaterial*>(mesh(0)->material().get());
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->parameters().empty()) << "the shader's defaults: the whole hand, uninflated";

  // The mesh arrives while frames run, so its made parts are looked at only after a few of them.
  t.tree().step_frames(3, 16);
  for (int side : {0, 1}) {
    ASSERT_TRUE(mesh(side)->ready());
    EXPECT_EQ(mesh(side)->made_mesh()->cast_shadow(), ShadowCasting::Off);
    auto* tracked = dynamic_cast<XRHandModifier3D*>(mesh(side)->find_child("TrackedHand"));
    ASSERT_NE(tracked, nullptr);
    EXPECT_EQ(tracked->hand_tracker(), HandOcclusion::TRACKERS[side]);
    EXPECT_EQ(tracked->bone_update(), XRHandModifier3D::BoneUpdate::Full);
  }
  EXPECT_TRUE(changes.empty());
}

TEST_F(VendorHands, TheRuntimesMeshIgnoresArmsAndFocus) {
  start(SimHandMeshDelivery::Ready);
  // Here the cut-outs are visible when enabled and not suppressed; arms and focus play no part.
  // Row three is unfocused and still visible, where the rig would hide.
  const struct {
    bool enabled, arms, focused, suppressed, visible;
  } cases[] = {
      {true, false, true, false, true},
      {false, true, true, false, false},  // arms only: the forearm proxies take them
      {true, false, false, false, true},  // stays on without focus
      {true, true, true, true, false},
  };
  for (const auto& c : cases) {
    sim->request_session_state(c.focused ? SessionState::Focused : SessionState::Visible);
    t.tree().step(16);
    hands->set_enabled(c.enabled);
    hands->set_arms_enabled(c.arms);
    hands->set_suppressed(c.suppressed);
    EXPECT_EQ(hands->is_visible(), c.visible) << c.enabled << c.arms << c.focused << c.suppressed;
  }
}

TEST_F(VendorHands, AMeshTheRuntimeCannotMakeHandsOverToTheRigOnce) {
  start(SimHandMeshDelivery::Unavailable);
  hands->set_arms_enabled(true);
  t.tree().step_frames(3, 16);
  EXPECT_EQ(hands->backend_mode(), "openxr_rig");
  // Comparing the whole list shows that the switch was announced exactly once.
  EXPECT_EQ(changes, std::vector<std::string>{"openxr_rig"});
  EXPECT_EQ(hands->occluder(0), nullptr);
  // The old occluders must be gone from the tree as well as from the accessor, or both backends
  // would be present together.
  EXPECT_EQ(hands->find_child("LeftOccluder"), nullptr);
  ASSERT_NE(hands->rig(), nullptr);
  EXPECT_NE(hands->get_rig_skeleton(), nullptr);
  EXPECT_TRUE(hands->is_visible());
  // There is no way back.
  sim->set_hand_mesh_delivery(SimHandMeshDelivery::Ready);
  t.tree().step_frames(3, 16);
  EXPECT_EQ(hands->backend_mode(), "openxr_rig");
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(VendorHands, AMeshThatNeverComesGivesWayToTheRigAfterFiveFocusedSeconds) {
  start(SimHandMeshDelivery::Never);
  log::Capture lines(true);
  // Unfocused time does not count.
  sim->request_session_state(SessionState::Visible);
  // Longer than the five-second limit, so if unfocused time counted, the backend would already
  // have changed here.
  t.tree().step_frames(400, 16);  // 6.4 s
  EXPECT_EQ(hands->backend_mode(), "vendor_mesh");
  sim->request_session_state(SessionState::Focused);
  t.tree().step_frames(300, 16);  // 4.8 s
  EXPECT_EQ(hands->backend_mode(), "vendor_mesh");
  // Another 0.32 s brings the focused time to 5.12 s, just past the limit.
  t.tree().step_frames(20, 16);
  EXPECT_EQ(hands->backend_mode(), "openxr_rig");
  EXPECT_EQ(changes, std::vector<std::string>{"openxr_rig"});
  EXPECT_EQ(lines.matching("WARNING: hand occlusion: the runtime's hand mesh is not ready").size(), 1u);
}

TEST_F(VendorHands, AChangeOfWorldScaleRescalesBothHandMeshesNextFrame) {
  start(SimHandMeshDelivery::Ready);
  // One frame runs at the old scale first, so the change reaches nodes that are already in use.
  t.tree().step(16);
  ASSERT_EQ(server->set_world_scale(2.0f), Error::Ok);
  t.tree().step(16);
  for (int side : {0, 1}) EXPECT_TRUE(mesh(side)->transform().basis.is_equal_approx(Basis::from_scale(Vec3(2.0f))));
}

}  // namespace
}  // namespace orv::shell
