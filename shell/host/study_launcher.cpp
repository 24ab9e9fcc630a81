#include "shell/host/study_launcher.h"

#include <memory>

#include "engine/audio/audio_server.h"
#include "engine/core/log.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/gl/gl_backend.h"
#include "engine/xr/openxr_interface.h"
#include "engine/xr/xr_server.h"
#include "shell/showcase/study_lab/launch_study_vr.h"

namespace orv::shell {

int run_study_launcher(int argc, char** argv, const std::function<void(SceneTree&)>& add_rooms) {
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
  OpenXRConfig config;
  config.graphics.kind = OpenXRGraphicsBinding::Kind::Headless;
  XRServer::of(tree)->add_interface(std::make_unique<OpenXRInterface>(config));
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
