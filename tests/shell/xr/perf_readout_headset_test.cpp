// The readout's layer count on a real OpenXR session: the window's GL
// context bound to the test runtime (through the real loader, the core
// validation layer on) under an X server of the test's own.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openxr/openxr.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/gl/gl_backend.h"
#include "engine/gl/gl_xr.h"
#include "engine/scene/node3d.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_quad_layer.h"
#include "engine/xr/xr_server.h"
#include "shell/xr/perf_readout.h"
#include "tests/support/openxr_test_runtime/core_validation.h"
#include "tests/support/openxr_test_runtime/runtime_state.h"
#include "tests/support/openxr_test_runtime/test_runtime.h"
#include "tests/support/tree_fixture.h"
#include "tests/support/xvfb.h"

using namespace orv;
using orv::shell::PerfReadout;

namespace {

// Puts the library's handle in `lib`, which the caller must close once it has finished with the
// returned state.
xrtest::TestRuntimeState* open_runtime(void*& lib) {
  return orv::xrtest::open_runtime_state(ORVANE_OPENXR_TEST_RUNTIME_LIB, lib);
}

}  // namespace

TEST(PerfReadoutHeadset, CountsTheQuadLayersTheSessionSubmits) {
  test::Xvfb x{320, 240};
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  test::ScopedEnv display("DISPLAY", x.display().c_str());
  const std::string dir = fs::make_temp_dir("orvane_perf_headset");
  const std::string validation_file = fs::join(dir, "core_validation.txt");
  // Held by pointer in a vector because the number of settings is known only at run time. They
  // have to last until the session below is over.
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  for (const auto& [name, value] : xrtest::core_validation_env(validation_file))
    env.push_back(std::make_unique<test::ScopedEnv>(name.c_str(), value.c_str()));
  // The OpenXR loader takes the runtime from this manifest instead of the system's active one.
  test::ScopedEnv runtime_json("XR_RUNTIME_JSON", ORVANE_OPENXR_TEST_RUNTIME_JSON);
  void* lib = nullptr;
  xrtest::TestRuntimeState* runtime = open_runtime(lib);
  ASSERT_NE(runtime, nullptr) << dlerror();
  {
    // The inner scope ends the tree's life before the validation file is read and the library
    // closed.
    test::TempTree t;
    SceneTree& tree = t.tree();
    ASSERT_EQ(gl::install_backend(tree, {false, "Orvane readout test", Vec2i(160, 120)}), Error::Ok);
    OpenXRConfig config;
    OpenXRInterface* xr = gl::add_openxr_interface(tree, config);
    ASSERT_EQ(xr->set_render_target_scale(0.25), Error::Ok);
    ASSERT_EQ(xr->initialize(), Error::Ok) << xr->last_result_name();
    ASSERT_FALSE(xr->is_headless());
    XRServer::of(tree)->set_primary_interface(xr);
    ASSERT_TRUE(tree.step_until([&] { return xr->session_state() == SessionState::Focused; }, 16, 20));

    Node* root = tree.root();
    auto* origin = root->add_child(std::make_unique<XROrigin>("XROrigin"));
    auto* anchor = origin->add_child(std::make_unique<Node3D>("WristReadout"));
    auto* right = origin->add_child(std::make_unique<XRTrackedNode>("RightHand", xr_names::kRightController, "default"));
    auto* perf = root->add_child(std::make_unique<PerfReadout>());
    auto* quad = root->make_child<XRQuadLayer>(Vec2i(32, 32));
    quad->set_position(Vec3(0.0f, 1.5f, -1.0f));
    log::Capture quiet(true);
    perf->start_xr(xr, anchor, right);
    ASSERT_EQ(perf->set_show_fps(true), Error::Ok);
    perf->toggle_readout();
    tree.step_frames(30, 20);
    // The runtime's own record of the last frame comes first, so the readout is compared with what
    // was really submitted. One quad while the readout is on also means that the readout adds none
    // itself.
    ASSERT_EQ(runtime->frames.back().quads.size(), 1u);
    EXPECT_EQ(perf->layer_count(), 1);
    // The spaces before the digit keep a count such as 11 from matching, and the newline requires
    // the line to end here.
    EXPECT_NE(perf->text().find("  |  1 extra XR layers\n"), std::string::npos) << perf->text();

    // Hidden, it is neither submitted nor counted.
    quad->hide();
    // Stepping again lets frames without the quad reach the runtime and the readout's text catch
    // up before either is read.
    tree.step_frames(30, 20);
    EXPECT_TRUE(runtime->frames.back().quads.empty());
    EXPECT_EQ(perf->layer_count(), 0);
    EXPECT_NE(perf->text().find("  |  0 extra XR layers\n"), std::string::npos) << perf->text();
    // Ending the session here puts its teardown calls under the validation layer too, in time for
    // the check below.
    xr->uninitialize();
  }
  // Has to come before the directory that holds the file is removed.
  EXPECT_EQ(xrtest::core_validation_messages(validation_file), "") << "the core validation layer found invalid calls";
  (void)fs::remove_all(dir);
  // `runtime` came from this library and must not be read after this.
  dlclose(lib);
}
