#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/signal.h"

namespace orv {

class Node;
class SceneTree;

// Easing: a transition curve and how it is applied.
enum class Trans { Linear, Sine, Quint, Quart, Quad, Expo, Elastic, Cubic, Circ, Bounce, Back, Spring };
enum class Ease { In, Out, InOut, OutIn };

// The eased value of t in [0, 1].
double ease_value(Trans trans, Ease ease, double t);

// An animation of steps run one after another; steps added with `parallel()`
// (or after `set_parallel(true)`) run together with the step before them.
// Times are in seconds. The tween belongs to its owner: once the owner is
// freed the tween stops without running anything more; while the tree is
// paused it runs only when its owner is a node that may process then.
class Tween : public Object {
 public:
  class Step {
   public:
    // Starts this step later within its group.
    Step& set_delay(double seconds) { delay_ = seconds; return *this; }
    Step& set_trans(Trans t) { trans_ = t; return *this; }
    Step& set_ease(Ease e) { ease_ = e; return *this; }
    // A curve of our own replaces the transition: f(0..1) -> progress.
    Step& set_custom(std::function<double(double)> curve) { custom_ = std::move(curve); return *this; }

   private:
    friend class Tween;
    double delay_ = 0.0;
    double duration_ = 0.0;
    Trans trans_ = Trans::Linear;
    Ease ease_ = Ease::InOut;
    std::function<double(double)> custom_;
    // Fed the eased progress 0..1; called once more with 1 at the end.
    std::function<void(double)> apply_;
    // Fires once when the step begins (values that read their start then).
    std::function<void()> begin_;
    bool begun_ = false;
    bool finished_ = false;
    double elapsed_ = 0.0;
  };

  // Calls `fn` with the eased progress from 0 to 1 over `seconds`.
  Step& tween_method(std::function<void(double)> fn, double seconds);
  // Calls `setter` with values from `from` to `to`. T needs `a + (b - a) * t`.
  template <class T>
  Step& tween_value(T from, T to, double seconds, std::function<void(const T&)> setter) {
    return tween_method([from, to, setter = std::move(setter)](double t) { setter(from + (to - from) * t); }, seconds);
  }
  // Reads the start value when the step begins, not when it is added.
  template <class T>
  Step& tween_from_current(std::function<T()> getter, T to, double seconds, std::function<void(const T&)> setter) {
    auto start = std::make_shared<T>();
    Step& s = tween_method([start, to, setter](double t) { setter(*start + (to - *start) * t); }, seconds);
    s.begin_ = [start, getter = std::move(getter)] { *start = getter(); };
    return s;
  }
  Step& tween_interval(double seconds);
  Step& tween_callback(std::function<void()> fn);

  // The next step runs together with the previous one.
  Tween& parallel() { next_parallel_ = true; return *this; }
  // Every following step runs together with the previous one.
  Tween& set_parallel(bool on) { all_parallel_ = on; return *this; }
  // Defaults for steps added later.
  Tween& set_trans(Trans t) { default_trans_ = t; return *this; }
  Tween& set_ease(Ease e) { default_ease_ = e; return *this; }
  // Advance in the physics pass instead of the process pass.
  Tween& set_physics(bool on) { physics_ = on; return *this; }
  // Runs all its steps this many times (1 by default); 0 repeats them until
  // the tween is killed or its owner goes. A tween whose steps take no time
  // runs them once per advance however many loops it has.
  Tween& set_loops(int loops) { loops_ = loops < 0 ? 1 : loops; return *this; }
  int loops_done() const { return loops_done_; }

  // Stops at once: no further step runs and `finished` is not emitted.
  void kill() { killed_ = true; }
  bool is_running() const { return !killed_ && !finished_; }
  bool in_physics() const { return physics_; }

  // Emitted once after the last step ran.
  Signal<> finished;

  // Advances by `delta` seconds; false once it has ended. The tree calls it.
  bool advance(double delta);

 private:
  friend class SceneTree;
  Tween() = default;
  Step& add(std::unique_ptr<Step> s);
  enum class Round { Running, Ended, Killed };
  // Runs the steps from the current group with `budget` seconds, leaving
  // in it what the round did not use.
  Round run_round(double& budget);
  void restart_round();

  std::vector<std::vector<std::unique_ptr<Step>>> groups_;
  std::size_t current_ = 0;
  bool next_parallel_ = false;
  bool all_parallel_ = false;
  bool killed_ = false;
  bool finished_ = false;
  bool physics_ = false;
  int loops_ = 1;
  int loops_done_ = 0;
  Trans default_trans_ = Trans::Linear;
  Ease default_ease_ = Ease::InOut;
  bool has_owner_ = false;
  std::shared_ptr<detail::Life> owner_;
  // The owner when it is a node: the tween pauses with it. Read only while
  // `owner_` is alive.
  const Node* owner_node_ = nullptr;
};

}  // namespace orv
