#pragma once

// The simulated runtime as the occlusion and rig suites start it: registered
// on the tree's XR server, made primary, initialised and with a focused
// session after one frame.
#include <memory>

#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"

namespace orv::test {

inline SimulatedXR* start_focused_headset(SceneTree& tree, SimulatedXRConfig config = SimulatedXRConfig()) {
  XRServer* server = XRServer::of(tree);
  SimulatedXR* sim = server->add_interface(std::make_unique<SimulatedXR>(std::move(config)));
  EXPECT_EQ(sim->initialize(), Error::Ok);
  server->set_primary_interface(sim);
  sim->request_session_state(SessionState::Focused);
  tree.step(16);
  return sim;
}

}  // namespace orv::test
