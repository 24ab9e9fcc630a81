#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"

namespace orv::test {

// A tree on a manual clock with an XR server and a simulated runtime
// registered (not yet initialised).
struct SimXR {
  SceneTree tree{std::make_unique<ManualClock>()};
  XRServer* server = XRServer::of(tree);
  SimulatedXR* sim = server->add_interface(std::make_unique<SimulatedXR>());

  // Loads the script and initialises the runtime; fails the test otherwise.
  void start(const std::string& script) {
    ASSERT_EQ(sim->load_script(script), Error::Ok);
    ASSERT_EQ(sim->initialize(), Error::Ok);
  }
  XRPositionalTracker* positional(const char* name) const { return server->tracker_as<XRPositionalTracker>(name); }
  XRHandTracker* hand(const char* name) const { return server->tracker_as<XRHandTracker>(name); }
};

inline bool near(const Vec3& a, const Vec3& b, float eps = 1e-5f) { return is_equal_approx(a, b, eps); }

}  // namespace orv::test
