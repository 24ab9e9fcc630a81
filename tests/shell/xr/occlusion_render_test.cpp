// Hand occlusion drawn for real through EGL: a simulated open hand held in
// front of a coloured quad leaves the transparent background (passthrough)
// where its silhouette covers the quad.
#include <memory>

#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/xr/hand_occlusion.h"
#include "tests/support/backdrop.h"
#include "tests/support/focused_headset.h"
#include "tests/support/pixels.h"

namespace orv::shell {
namespace {

using test::Pixel;
using test::pixel;

class OcclusionRender : public ::testing::Test {
 protected:
  void SetUp() override {
    gl = gl::install_headless(tree, Vec2i(96, 96));
    ASSERT_NE(gl, nullptr) << "EGL (Mesa) must be available";
    viewport = RenderServer::of(tree).main_viewport();
    viewport->set_transparent_background(true);
    sim = test::start_focused_headset(tree);
    camera = tree.root()->make_child<Camera>("Camera");
    camera->look_at_from_position(Vec3(0, 1.6f, 0), Vec3(0, 1.45f, -1));
    camera->make_current();
    // A green wall a metre away.
    test::green_quad(tree.root(), Vec3(0, 1.45f, -1.0f));
    auto* origin = tree.root()->make_child<XROrigin>("XROrigin");
    hands = origin->add_child(std::make_unique<HandOcclusion>());
    hands->start(sim);
  }
  // An open right hand 45 cm ahead, palm toward the eyes, fingers up.
  void raise_hand() {
    const Basis palm_to_eyes(Vec3(-1, 0, 0), Vec3(0, 0, -1), Vec3(0, -1, 0));
    sim->push_hand_frame(TrackerHand::Right, SimulatedXR::open_hand(TrackerHand::Right,
                                                                    Transform3D(palm_to_eyes, Vec3(0, 1.38f, -0.45f))));
    tree.step_frames(3, 16);
  }
  Vec2 on_screen(HandJoint j) {
    const auto* hand = XRServer::of(tree)->tracker_as<XRHandTracker>(HandOcclusion::TRACKERS[1]);
    return camera->unproject_position(hand->joint_transform(j).origin);
  }

  SceneTree tree{std::make_unique<ManualClock>()};
  gl::GlRenderBackend* gl = nullptr;
  Viewport* viewport = nullptr;
  SimulatedXR* sim = nullptr;
  Camera* camera = nullptr;
  HandOcclusion* hands = nullptr;
};

TEST_F(OcclusionRender, TheHandsSilhouetteKeepsTheBackgroundWhereTheQuadWouldBe) {
  raise_hand();
  ASSERT_TRUE(hands->is_visible());
  ASSERT_TRUE(hands->get_arm_mesh(1)->is_visible());
  const Image img = render_viewport(tree, *viewport);
  ASSERT_FALSE(img.is_empty());
  EXPECT_EQ(gl->stats(viewport->id()).gl_errors, 0);
  for (HandJoint j : {HandJoint::Palm, HandJoint::MiddleProximal, HandJoint::IndexIntermediate}) {
    const Pixel p = pixel(img, on_screen(j));
    EXPECT_EQ(p.a, 0) << hand_joint_name(j);
    EXPECT_EQ(p.g, 0) << hand_joint_name(j);
  }
  // Beside the hand the quad is drawn as ever.
  const Pixel beside = pixel(img, on_screen(HandJoint::Palm) + Vec2(-30, 0));
  EXPECT_EQ(beside.a, 255);
  EXPECT_GT(beside.g, 200);

  // Without the cut-out the same pixels show the quad.
  hands->set_suppressed(true);
  const Image plain = render_viewport(tree, *viewport);
  const Pixel palm = pixel(plain, on_screen(HandJoint::Palm));
  EXPECT_EQ(palm.a, 255);
  EXPECT_GT(palm.g, 200);
}

}  // namespace
}  // namespace orv::shell
