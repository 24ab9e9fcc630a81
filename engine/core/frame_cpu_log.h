#pragma once

#include <cstdint>

#include "engine/core/scene_tree.h"

namespace orv {

// The main thread's CPU time of each frame, from the end of one frame to the
// end of the next, so that what runs between two frames (a socket's wake
// handling a hub's op) counts with the frame after it. A frame over
// `threshold_ms` prints "ORVANE_FRAME_CPU frame=%llu ms=%.2f". For
// measuring the real program (ORVANE_FRAME_CPU_LOG=<ms> in its
// environment); nothing is printed below the threshold.
class FrameCpuLog : public TreeService {
 public:
  FrameCpuLog(SceneTree& tree, double threshold_ms);
  ~FrameCpuLog() override;
  // Installs the log when ORVANE_FRAME_CPU_LOG holds a number >= 0.
  static void install_from_environment(SceneTree& tree);

  // The last frame's main-thread CPU in milliseconds; the longest so far.
  double last_ms() const { return last_ms_; }
  double longest_ms() const { return longest_ms_; }
  // The calling thread's CPU time in milliseconds.
  static double thread_cpu_ms();

 private:
  void on_frame_ended();

  SceneTree& tree_;
  double threshold_ms_;
  double mark_ms_;
  double last_ms_ = 0.0;
  double longest_ms_ = 0.0;
  Connection connection_;
};

}  // namespace orv
