#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/scene_tree.h"

namespace orv {

// The main thread's CPU time of each frame, from the end of one frame to the
// end of the next, so that what runs between two frames (a socket's wake
// handling a hub's op) counts with the frame after it. A frame over
// `threshold_ms` prints "ORVANE_FRAME_CPU frame=%llu ms=%.2f". For
// measuring the real program (ORVANE_FRAME_CPU_LOG=<ms> in its
// environment); nothing is printed below the threshold. Work that runs a
// piece a frame names its piece with `note`, and a long frame that had
// notes prints "ORVANE_FRAME_WORK frame=%llu did=<notes, comma-separated>"
// after its line, so the log says which piece made it long.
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

  // Names a piece of work the current frame runs (what runs between two
  // frames belongs to the frame after). Nothing without the log.
  static void note(SceneTree& tree, std::string_view what);
  // A frame keeps at most this many notes; the rest are counted.
  static constexpr std::size_t MAX_NOTES = 8;

 private:
  void on_frame_ended();

  SceneTree& tree_;
  double threshold_ms_;
  double mark_ms_;
  double last_ms_ = 0.0;
  double longest_ms_ = 0.0;
  std::vector<std::string> notes_;
  std::size_t notes_left_out_ = 0;
  Connection connection_;
};

}  // namespace orv
