// The head camera on a headset: a stereo camera whose eyes come from the
// runtime's views.
#include <gtest/gtest.h>

#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_camera.h"
#include "engine/xr/xr_nodes.h"
#include "tests/engine/xr/sim_fixture.h"

using namespace orv;
using orv::test::SimXR;

TEST(XRCameraEyes, OnTheHeadsetTheCameraDrawsEachEyeFromTheRuntimesViews) {
  SimXR x;
  x.start(R"({"ipd": 0.07, "events": [{"at_ms": 0, "session": "focused"}]})");
  Viewport* main = RenderServer::of(x.tree).main_viewport();
  main->set_use_xr(true);
  auto* origin = x.tree.root()->make_child<XROrigin>("Origin");
  auto* cam = origin->make_child<XRCamera>("Head");
  x.tree.step(16);
  ASSERT_EQ(cam->eyes().size(), 2u);
  EXPECT_NEAR(cam->eyes()[0].offset.origin.x, -0.035f, 1e-6f);
  EXPECT_NEAR(cam->eyes()[1].offset.origin.x, 0.035f, 1e-6f);
  ASSERT_TRUE(cam->eyes()[0].projection.has_value());
  const glm::mat4 want = x.sim->projection(0, cam->near(), cam->far());
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_FLOAT_EQ((*cam->eyes()[0].projection)[c][r], want[c][r]);

  // The eyes sit as far apart as the world is scaled.
  ASSERT_EQ(x.server->set_world_scale(2.0f), Error::Ok);
  x.tree.step(16);
  EXPECT_NEAR(cam->eyes()[1].offset.origin.x, 0.07f, 1e-6f);

  // On the desktop window it is one view again.
  main->set_use_xr(false);
  x.tree.step(16);
  EXPECT_TRUE(cam->eyes().empty());
}
