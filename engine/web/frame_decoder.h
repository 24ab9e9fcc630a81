#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/image.h"

namespace orv {

// Page frames decoded off the owner's thread: the base64 text of a JPEG or
// PNG in, RGBA8 pixels out (what the GPU takes as it is). Twenty windows
// take about sixty frames a second, and decoding one costs several
// milliseconds, which the frame cannot spare.
//
// Everything but the decoding happens on the thread that made the decoder:
// `decode` and `deliver` are called there, and each result's `Done` runs
// there, from `deliver`. `ready_fd` turns readable when a result waits, so
// the owner's loop can wait on it beside its other descriptors.
class FrameDecoder {
 public:
  // The pixels (empty when `decoded` is false: the text or the image was
  // malformed).
  using Done = std::function<void(Image frame, bool decoded)>;

  // `threads` workers, at least one.
  explicit FrameDecoder(int threads);
  // Waits for the decodes that are running; results not yet delivered are
  // dropped with their `Done`.
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // Decodes `base64` on a worker; `done` runs in a later `deliver`.
  void decode(std::string base64, Done done);
  // Runs the `Done` of every decode finished since the last call, in the
  // order they finished; answers how many ran.
  int deliver();
  // Readable while finished results wait for `deliver` (it may also turn
  // readable with none waiting).
  int ready_fd() const { return event_fd_; }
  // Decodes submitted and not yet delivered.
  int pending() const { return int(waiting_.size()); }

 private:
  struct Work {
    std::uint64_t id = 0;
    std::string base64;
  };
  struct Result {
    std::uint64_t id = 0;
    Image frame;
    bool decoded = false;
  };
  void worker_loop();

  int event_fd_ = -1;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work> queue_;
  std::vector<Result> finished_;
  bool stopping_ = false;
  // The owner's thread only.
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Done> waiting_;
};

}  // namespace orv
