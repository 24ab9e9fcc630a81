#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/scene_tree.h"

namespace orv {

// What one source of outside work wants the loop to wait for: its file
// descriptor (-1 while it has none) and whether it has bytes to write.
struct IoInterest {
  int fd = -1;
  bool write = false;
};

// The sources of outside work the main loop waits on between frames, so
// that work arriving between frames (a hub's op, a socket ready to take the
// rest of an answer) is handled when it arrives, not at the next frame.
// Everything runs on the main thread.
class IoWait final : public TreeService {
 public:
  static IoWait& of(SceneTree& tree);

  // While `owner` lives: `interest` is asked before each wait and `ready`
  // called on the main thread when its descriptor turns readable (or
  // writable, when it asked to write).
  void watch(const Object* owner, std::function<IoInterest()> interest, std::function<void()> ready);

  // Waits until `deadline`, handling each source that turns ready as it
  // does. A source still ready after it was handled many times in one wait
  // (it reads nothing more for now) is left until the next wait, so a
  // stalled source never spins the loop. Answers how many times a source
  // was handled.
  int wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  IoWait() = default;
  struct Watch {
    std::shared_ptr<detail::Life> owner;
    std::function<IoInterest()> interest;
    std::function<void()> ready;
    int handled = 0;
  };
  std::vector<Watch> watches_;
};

}  // namespace orv
