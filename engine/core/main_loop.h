#pragma once

#include <functional>

#include "engine/core/scene_tree.h"

namespace orv {

struct MainLoopOptions {
  // Frames per second when nothing else paces the loop (no vsync headless);
  // 0 or less: no cap, each frame starts as soon as the last one ends.
  double target_fps = 60.0;
  // Called once a frame after the tree's frame, e.g. to present a window.
  // Returning false means the window asks to close: the tree hears it
  // (`notify_close_request`) once per run of false answers.
  std::function<bool()> after_frame;
};

// Runs the tree on its own clock until it quits (a window's close request
// quits it unless the tree's automatic quit is off), or
// the process gets SIGINT or SIGTERM (which end it cleanly with status 0).
// Returns the exit status.
int run_main_loop(SceneTree& tree, const MainLoopOptions& options = {});

// True once SIGINT or SIGTERM arrived (after `install_stop_signals`).
bool stop_signal_received();
void install_stop_signals();

}  // namespace orv
