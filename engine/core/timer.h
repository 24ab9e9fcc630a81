#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/core/object.h"
#include "engine/core/signal.h"

namespace orv {

class SceneTree;

// A one-shot timer kept by the tree. It fires once, in the process pass (or
// the physics pass when made for it) at the first frame whose clock has
// reached its deadline. `timeout` passes the timer itself, so one handler
// can serve several timers and still tell which one fired.
class Timer : public Object {
 public:
  Signal<Timer*> timeout;

  std::int64_t deadline_us() const { return deadline_us_; }
  // Milliseconds until it fires (0 once due or stopped).
  double time_left_ms() const;
  bool active() const { return active_; }
  bool in_physics() const { return physics_; }
  // Stops it without firing. The tree drops it at the next pass.
  void stop() { active_ = false; }

 private:
  friend class SceneTree;
  Timer(SceneTree* tree, std::int64_t deadline_us, bool physics) : tree_(tree), deadline_us_(deadline_us), physics_(physics) {}
  SceneTree* tree_;
  std::int64_t deadline_us_;
  bool physics_;
  bool active_ = true;
  bool has_owner_ = false;
  std::shared_ptr<detail::Life> owner_;
};

}  // namespace orv
