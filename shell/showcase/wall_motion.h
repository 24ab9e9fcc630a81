#pragma once

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace orv::shell {

// One motion of the apps wall: parts that run in parallel, each after its
// own delay for its own length, fed their linear progress 0..1 (exactly 1
// at their end), and an end step once every part is done. A motion that is
// dropped before its end never runs its end step.
class WallMotion {
 public:
  // `begin` runs when the part's delay has passed, before its first value.
  void add(double delay, double seconds, std::function<void(double)> apply, std::function<void()> begin = {}) {
    parts_.push_back(Part{delay, seconds, std::move(apply), std::move(begin)});
  }
  void on_end(std::function<void()> end) { end_ = std::move(end); }
  // The longest delay plus length of its parts (seconds).
  double length() const {
    double l = 0.0;
    for (const Part& p : parts_) l = std::max(l, p.delay + p.seconds);
    return l;
  }
  double elapsed() const { return elapsed_; }

  // Advances every part; true once all have ended (the caller then takes
  // and runs the end step).
  bool step(double delta) {
    elapsed_ += delta;
    bool all = true;
    for (Part& p : parts_) {
      if (p.done) continue;
      if (elapsed_ < p.delay) {
        all = false;
        continue;
      }
      if (!p.begun) {
        p.begun = true;
        if (p.begin) p.begin();
      }
      const double u = p.seconds > 0.0 ? std::min(1.0, (elapsed_ - p.delay) / p.seconds) : 1.0;
      if (p.apply) p.apply(u);
      if (u >= 1.0)
        p.done = true;
      else
        all = false;
    }
    return all;
  }
  std::function<void()> take_end() { return std::exchange(end_, nullptr); }

 private:
  struct Part {
    double delay = 0.0;
    double seconds = 0.0;
    std::function<void(double)> apply;
    std::function<void()> begin;
    bool begun = false;
    bool done = false;
  };
  std::vector<Part> parts_;
  std::function<void()> end_;
  double elapsed_ = 0.0;
};

}  // namespace orv::shell
