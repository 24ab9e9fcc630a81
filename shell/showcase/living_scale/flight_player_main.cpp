// The developer flight player as a program: the renderer (a window, else
// EGL offscreen), sound, the OpenXR interface for the player to start, and
// the player as the only scene. None of the shell's singletons are made.
#include <memory>

#include "engine/audio/audio_server.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/gl/gl_backend.h"
#include "engine/gl/gl_xr.h"
#include "engine/xr/openxr_interface.h"
#include "engine/xr/xr_server.h"
#include "shell/showcase/living_scale/flight_player.h"

int main(int argc, char** argv) {
  using namespace orv;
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
