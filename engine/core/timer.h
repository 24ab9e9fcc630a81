#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/core/object.h"
#include "engine/core/process_mode.h"
#include "engine/core/signal.h"

namespace orv {

class Node;
class SceneTree;

// How a timer counts its time. The defaults are a timer that ignores both
// the tree's pause and its time scale: it fires once its time has passed on
// the clock, whatever the tree does meanwhile.
struct TimerOptions {
  // Pausable holds the timer's time while the tree is paused; WhenPaused
  // counts only then; Inherit follows the owner node's mode (Pausable
  // without an owner node); Disabled never counts.
  ProcessMode process_mode = ProcessMode::Always;
  // Fire in the physics pass instead of the process pass.
  bool in_physics = false;
  // False counts each frame's time after the tree's time scale, so at 0.5
  // the timer takes twice as long on the clock.
  bool ignore_time_scale = true;
};

// A one-shot timer kept by the tree. It fires once, in the process pass (or
// the physics pass when made for it) at the first frame whose clock has
// reached its deadline. `timeout` passes the timer itself, so one handler
// can serve several timers and still tell which one fired.
class Timer : public Object {
 public:
  Signal<Timer*> timeout;

  // The clock time it fires at if from now on it counts at the clock's
  // pace; every span it did not count in full (held by the pause, slowed by
  // the time scale) has moved it later.
  std::int64_t deadline_us() const;
  // Milliseconds of its own time until it fires (0 once due or stopped).
  double time_left_ms() const;
  bool active() const { return active_; }
  bool in_physics() const { return physics_; }
  const TimerOptions& options() const { return options_; }
  // Stops it without firing. The tree drops it at the next pass.
  void stop() { active_ = false; }

 private:
  friend class SceneTree;
  Timer(SceneTree* tree, std::int64_t deadline_us, TimerOptions options)
      : tree_(tree), deadline_us_(deadline_us), counted_us_(0), physics_(options.in_physics), options_(options) {}
  // How fast it counts now: 1 on the clock, the time scale, or 0 (held).
  double rate() const;
  // The deadline with the time since the last count taken in at `rate()`.
  std::int64_t deadline_at(std::int64_t now_us) const;
  // Takes the time since the last count in, moving the deadline.
  void count(std::int64_t now_us);

  SceneTree* tree_;
  std::int64_t deadline_us_;
  std::int64_t counted_us_;
  bool physics_;
  TimerOptions options_;
  bool active_ = true;
  bool has_owner_ = false;
  std::shared_ptr<detail::Life> owner_;
  // The owner when it is a node (for ProcessMode::Inherit); read only while
  // `owner_` is alive.
  const Node* owner_node_ = nullptr;
};

}  // namespace orv
