#include "shell/host/study_launcher.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "engine/audio/audio_server.h"
#include "engine/core/log.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/gl/gl_backend.h"
#include "engine/gl/gl_xr.h"
#include "engine/xr/openxr_interface.h"
#include "engine/xr/xr_server.h"
#include "shell/showcase/study_lab/launch_study_vr.h"

namespace orv::shell {

const char* const STUDY_LAUNCHER_HELP =
    "Usage: orvane-study-launcher [--help]\n"
    "Opens the study rooms: on the headset through the OpenXR runtime, or flat in a window.\n"
    "\n"
    "Environment:\n"
    "  ORVANE_STUDY_FLAT=1       a flat window instead of the headset\n"
    "  ORVANE_STUDY_ROOM_ID=id   the first room: observatory, veruz, conservatory (default) or belfry\n"
    "  XR_RUNTIME_JSON=file      the OpenXR runtime; the project's test runtime is\n"
    "                            build/ci/tests/support/openxr_test_runtime/orvane_test_runtime.json\n"
    "  ORVANE_PACKAGE_DIR=dir    a package other than the built one (build/ci/package)\n"
    "  ORVANE_STUDY_SHARED_ASSETS, ORVANE_STUDY_LIBRARY_ASSETS, ORVANE_CONSERVATORY_ASSETS,\n"
    "  ORVANE_OBSERVATORY_ASSETS, VERUZ_ASSET_DIR, ORVANE_BELFRY_ASSETS\n"
    "                            asset folders of your own; without them the rooms read\n"
    "                            ~/orvane-reality/.work/ad-assets, else the built package's samples\n"
    "\n"
    "Keys (flat): 1 to 4 choose a room in the order above; F examines the microscope;\n"
    "Space dives once it is aligned and in focus; 3 comes back from the living scale;\n"
    "Escape quits.\n";

int run_study_launcher(int argc, char** argv, const std::function<void(SceneTree&)>& add_rooms) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::fputs(STUDY_LAUNCHER_HELP, stdout);
      return 0;
    }
  }
  install_stop_signals();
  // The launcher reads no arguments of its own; the build's flavour flags
  // still come from the command line as for the shell.
  Os os = Os::from_build(argc, argv);
  SceneTree tree(std::make_unique<RealClock>(), Paths::from_environment(), std::move(os));
  gl::BackendOptions backend;
  backend.title = "Orvane Study Rooms";
  (void)gl::install_backend(tree, backend);  // a window, else EGL offscreen with a warning
  AudioServer::start(tree, {.output = AudioOutputKind::Device});
  // The launcher starts the headset's session itself, and only in XR mode.
  (void)gl::add_openxr_interface(tree, OpenXRConfig());
  // A room viewer of its own: none of the shell's singletons (no hub link,
  // no room frame), only the rooms and the launcher.
  if (add_rooms) add_rooms(tree);
  tree.root()->add_child(std::make_unique<LaunchStudyVr>());
  MainLoopOptions loop;
  // Frames as fast as the renderer and the headset allow (the swap never
  // waits for the display either): the launcher is where frame times are read.
  loop.target_fps = 0.0;
  loop.after_frame = gl::frame_hook(tree);
  const int status = run_main_loop(tree, loop);
  log::line("STUDY_VR_EXIT", "status=%d", status);
  return status;
}

}  // namespace orv::shell
