// The runtime's own hand mesh as a node, and the modifier that poses a hand
// skeleton from a hand tracker, on the simulated runtime.
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_hand_mesh.h"
#include "engine/xr/xr_hand_modifier3d.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"

using namespace orv;

namespace {

// A tree with a simulated runtime as its primary interface, initialised but without a requested
// session, so a test can look at the state before and after the session runs.
struct MeshRuntime {
  SceneTree tree{std::make_unique<ManualClock>()};
  XRServer* server = XRServer::of(tree);
  SimulatedXR* sim = nullptr;

  explicit MeshRuntime(bool extension, SimHandMeshDelivery delivery = SimHandMeshDelivery::Ready) {
    SimulatedXRConfig config;
    config.hand_tracking_mesh = extension;
    config.hand_mesh_delivery = delivery;
    sim = server->add_interface(std::make_unique<SimulatedXR>(config));
    // This cannot be a fatal assertion, because those return from the function and a constructor
    // does not allow that.
    EXPECT_EQ(sim->initialize(), Error::Ok);
    server->set_primary_interface(sim);
  }
  // Requests focus and then steps, since the request alone does not move the mesh on from pending.
  void run() {
    sim->request_session_state(SessionState::Focused);
    tree.step(16);
  }
};

struct Notices {
  int ready = 0, unavailable = 0;
  // The handlers count through a pointer to this object, so it must stay in place once it watches
  // a node.
  void watch(XRHandMeshNode* node) {
    node->mesh_ready.connect(node, [this] { ++ready; });
    node->mesh_unavailable.connect(node, [this] { ++unavailable; });
  }
};

TEST(XRHandMesh, TheRuntimesStatusFollowsItsSettingAndTheSession) {
  // The first status is read after initialising and the second after the session has run. Without
  // the extension both are NotOffered, whatever the delivery setting; with it the wait starts as
  // Pending and may never end.
  const struct {
    bool extension;
    SimHandMeshDelivery delivery;
    XRHandMeshStatus before, running;
  } cases[] = {
      {false, SimHandMeshDelivery::Ready, XRHandMeshStatus::NotOffered, XRHandMeshStatus::NotOffered},
      {true, SimHandMeshDelivery::Ready, XRHandMeshStatus::Pending, XRHandMeshStatus::Ready},
      {true, SimHandMeshDelivery::Unavailable, XRHandMeshStatus::Pending, XRHandMeshStatus::Unavailable},
      {true, SimHandMeshDelivery::Never, XRHandMeshStatus::Pending, XRHandMeshStatus::Pending},
  };
  for (const auto& c : cases) {
    MeshRuntime r(c.extension, c.delivery);
    EXPECT_EQ(r.sim->hand_tracking_mesh_enabled(), c.extension);
    EXPECT_EQ(r.sim->hand_mesh_status(TrackerHand::Left), c.before);
    r.run();
    EXPECT_EQ(r.sim->hand_mesh_status(TrackerHand::Right), c.running);
    // The mesh data exists exactly when the status is Ready; in the other states the pointer is
    // null.
    EXPECT_EQ(r.sim->hand_mesh(TrackerHand::Right) != nullptr, c.running == XRHandMeshStatus::Ready);
  }
}

TEST(XRHandMesh, TheNodeBuildsItsSkinnedMeshOnceTheRuntimeDeliversIt) {
  MeshRuntime r(true);
  auto* node = r.tree.root()->add_child(std::make_unique<XRHandMeshNode>("RightHandMesh"));
  // Hand 1 is the right hand and 0 the left; the vertices are compared with the runtime's right
  // mesh below.
  node->set_hand(1);
  auto material = std::make_shared<StandardMaterial>();
  node->set_material(material);
  Notices seen;
  seen.watch(node);
  r.tree.step(16);
  EXPECT_FALSE(node->ready()) << "no session yet";
  r.run();
  // More frames than the delivery needs, so that a node signalling on every frame would be caught
  // by the count of one.
  r.tree.step_frames(3, 16);
  ASSERT_TRUE(node->ready());
  EXPECT_EQ(seen.ready, 1);
  EXPECT_EQ(seen.unavailable, 0);
  EXPECT_EQ(node->bone_count(), kHandJointCount);
  // Bones are numbered by joint, so a joint's value serves directly as its bone index. The
  // modifier test below relies on this too.
  EXPECT_EQ(node->find_bone("index_tip"), int(HandJoint::IndexTip));
  EXPECT_EQ(node->bone_parent(int(HandJoint::IndexTip)), int(HandJoint::IndexDistal));
  MeshInstance* mesh = node->made_mesh();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->name(), "HandMesh");
  EXPECT_EQ(mesh->parent(), node);
  EXPECT_EQ(mesh->material_override(), material);
  // The node is itself the skeleton that its child mesh is skinned to, with one bind for each
  // joint.
  EXPECT_EQ(mesh->skeleton(), node);
  ASSERT_NE(mesh->skin(), nullptr);
  EXPECT_EQ(mesh->skin()->bind_count(), kHandJointCount);
  // At rest the skinned mesh lies where the runtime modelled it.
  const DeformedVertices d = mesh->deformed_surface(0);
  const XRHandMeshData* data = r.sim->hand_mesh(TrackerHand::Right);
  ASSERT_EQ(d.positions.size(), data->surface.positions.size());
  // Every 17th vertex is sampled. The sizes were asserted equal first, so one index fits both
  // lists.
  for (std::size_t i = 0; i < d.positions.size(); i += 17)
    EXPECT_TRUE(is_equal_approx(d.positions[i], data->surface.positions[i], 1e-5f)) << i;
}

TEST(XRHandMesh, AMeshTheRuntimeCannotMakeIsReportedOnce) {
  MeshRuntime r(true, SimHandMeshDelivery::Unavailable);
  auto* node = r.tree.root()->add_child(std::make_unique<XRHandMeshNode>());
  Notices seen;
  seen.watch(node);
  r.run();
  // Further frames after the failure must not repeat the signal.
  r.tree.step_frames(5, 16);
  EXPECT_FALSE(node->ready());
  EXPECT_EQ(seen.unavailable, 1);
  EXPECT_EQ(seen.ready, 0);
}

TEST(XRHandModifier, BonesTakeTheirJointsPosesInThePalmsFrame) {
  MeshRuntime r(true);
  r.run();
  auto* node = r.tree.root()->add_child(std::make_unique<XRHandMeshNode>());
  node->set_hand(0);
  r.tree.step_frames(2, 16);
  ASSERT_TRUE(node->ready());
  auto* modifier = node->add_child(std::make_unique<XRHandModifier3D>("TrackedHand"));
  modifier->set_hand_tracker(xr_names::kLeftHand);
  // A hand bent at the index finger, somewhere in the room.
  const Transform3D wrist(Basis::from_axis_angle(Vec3(0, 1, 0), 0.7f), Vec3(-0.2f, 1.2f, -0.4f));
  SimHandFrame frame = SimulatedXR::open_hand(TrackerHand::Left, wrist);
  XRJoint& tip = frame[int(HandJoint::IndexTip)];
  // Multiplying on the right applies the change in the tip's own frame: a turn of -0.8 radians
  // about its x axis and a shift of 0.01 down its y axis. The tip is a reference into the frame,
  // so this has to happen before the frame is pushed.
  tip.transform = tip.transform * Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), -0.8f), Vec3(0, -0.01f, 0));
  r.sim->push_hand_frame(TrackerHand::Left, frame);
  r.tree.step_frames(2, 16);
  const XRHandTracker* hand = r.server->tracker_as<XRHandTracker>(xr_names::kLeftHand);
  // The hand's default pose is the palm. Its inverse takes the place in the room out of each
  // joint, leaving the pose that the skeleton should hold.
  const Transform3D to_palm = hand->pose("default")->transform().affine_inverse();
  for (HandJoint j : {HandJoint::Wrist, HandJoint::IndexTip, HandJoint::LittleDistal}) {
    EXPECT_TRUE(node->final_bone_global_pose(int(j)).is_equal_approx(to_palm * hand->joint_transform(j), 1e-5f))
        << hand_joint_name(j);
  }
  // Rotations only: the skeleton keeps its own bone lengths.
  modifier->set_bone_update(XRHandModifier3D::BoneUpdate::RotationOnly);
  r.tree.step(16);
  const int index_tip = int(HandJoint::IndexTip);
  // The tip was shifted by 0.01 in the pushed frame, so a copied position would miss the rest
  // position by far more than the tolerance.
  EXPECT_TRUE(is_equal_approx(node->final_bone_pose(index_tip).position, node->bone_rest(index_tip).origin, 1e-6f));
}

}  // namespace
