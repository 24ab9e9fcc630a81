// The developer flight player as a program: the renderer (a window, else
// EGL offscreen), sound, the OpenXR interface for the player to start, and
// the player as the only scene. None of the shell's singletons are made.
#include <cstdio>
#include <memory>
#include <string_view>

#include "engine/audio/audio_server.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/gl/gl_backend.h"
#include "engine/gl/gl_xr.h"
#include "engine/xr/openxr_interface.h"
#include "engine/xr/xr_server.h"
#include "shell/showcase/living_scale/flight_player.h"

namespace {

constexpr const char* kHelp =
    "Usage: orvane-flight-player [--check-script] [--help]\n"
    "Plays the living-scale flight on the headset through the OpenXR runtime.\n"
    "  --check-script   builds the flight on the package, runs its self-check without a headset,\n"
    "                   prints V22_VR_SCRIPT_OK (status 0) or V22_VR_SCRIPT_FAIL (status 1)\n"
    "\n"
    "Environment:\n"
    "  XR_RUNTIME_JSON=file      the OpenXR runtime; the project's test runtime is\n"
    "                            build/ci/tests/support/openxr_test_runtime/orvane_test_runtime.json\n"
    "  ORVANE_PACKAGE_DIR=dir    a package other than the built one (build/ci/package, written\n"
    "                            with the protein kit by the build target orvane_sample_package)\n"
    "  V22_VR_SCALE=factor       the render scale of the eyes\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace orv;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  install_stop_signals();
  SceneTree tree(std::make_unique<RealClock>(), Paths::from_environment(), Os::from_build(argc, argv));
  gl::BackendOptions backend;
  backend.title = "Orvane Living-Scale Flight";
  (void)gl::install_backend(tree, backend);
  AudioServer::start(tree, {.output = AudioOutputKind::Device});
  OpenXRConfig config;
  config.prefer_passthrough = false;
  (void)gl::add_openxr_interface(tree, config);
  tree.root()->add_child(std::make_unique<shell::FlightPlayer>());
  MainLoopOptions loop;
  // The player measures the flight's own cost: frames are never held back.
  loop.target_fps = 0.0;
  loop.after_frame = gl::frame_hook(tree);
  return run_main_loop(tree, loop);
}
