/*
 * Bends progress along easing curves and plays a tween's groups of steps against a budget of
 * seconds. New steps are filed into groups_; advance passes its delta to run_round, which walks
 * the groups from current_ and takes off what a finished group used, so spare time reaches the
 * next group or loop. Step callbacks can kill the tween in the middle of a round, so killed_ is
 * read again after they return.
 */
#include "engine/core/tween.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orv {

namespace {

constexpr double kPi = std::numbers::pi;

// Each curve is written as its "in" form on [0, 1].
double ease_in(Trans trans, double t) {
  switch (trans) {
    case Trans::Linear: return t;
    case Trans::Sine: return 1.0 - std::cos(t * kPi / 2.0);
    case Trans::Quad: return t * t;
    case Trans::Cubic: return t * t * t;
    case Trans::Quart: return t * t * t * t;
    case Trans::Quint: return t * t * t * t * t;
    case Trans::Expo: return t <= 0.0 ? 0.0 : std::pow(2.0, 10.0 * (t - 1.0)) - 0.001;
    case Trans::Circ: return 1.0 - std::sqrt(std::max(0.0, 1.0 - t * t));
    case Trans::Back: {
      const double s = 1.70158;
      // Dips below 0 before it rises: at 0.5 it gives about -0.088, so setters must accept values
      // outside the range from start to end.
      return t * t * ((s + 1.0) * t - s);
    }
    case Trans::Elastic: {
      if (t <= 0.0 || t >= 1.0) return t;
      const double p = 0.3;
      const double s = p / 4.0;
      const double u = t - 1.0;
      return -(std::pow(2.0, 10.0 * u) * std::sin((u - s) * (2.0 * kPi) / p));
    }
    case Trans::Bounce: {
      // in = 1 - out(1 - t)
      double u = 1.0 - t;
      double out;
      if (u < 1.0 / 2.75) out = 7.5625 * u * u;
      else if (u < 2.0 / 2.75) { u -= 1.5 / 2.75; out = 7.5625 * u * u + 0.75; }
      else if (u < 2.5 / 2.75) { u -= 2.25 / 2.75; out = 7.5625 * u * u + 0.9375; }
      else { u -= 2.625 / 2.75; out = 7.5625 * u * u + 0.984375; }
      return 1.0 - out;
    }
    case Trans::Spring: {
      // A damped overshoot that settles at 1; mirrored to make it an "in" curve.
      double u = 1.0 - t;
      double out = (std::sin(u * kPi * (0.2 + 2.5 * u * u * u)) * std::pow(1.0 - u, 2.2) + u) * (1.0 + (1.2 * (1.0 - u)));
      return 1.0 - out;
    }
  }
  return t;
}

}  // namespace

double ease_value(Trans trans, Ease ease, double t) {
  t = std::clamp(t, 0.0, 1.0);
  if (trans == Trans::Linear) return t;
  // Expo's in-curve does not reach 0 exactly at 0; pin both ends.
  if (t <= 0.0) return 0.0;
  if (t >= 1.0) return 1.0;
  switch (ease) {
    case Ease::In: return ease_in(trans, t);
    case Ease::Out: return 1.0 - ease_in(trans, 1.0 - t);
    case Ease::InOut:
      // Both halves run the whole curve at half height and meet at 0.5: Quad gives 0.125 at 0.25
      // and 0.875 at 0.75.
      return t < 0.5 ? ease_in(trans, 2.0 * t) / 2.0 : 1.0 - ease_in(trans, 2.0 - 2.0 * t) / 2.0;
    case Ease::OutIn:
      return t < 0.5 ? (1.0 - ease_in(trans, 1.0 - 2.0 * t)) / 2.0 : 0.5 + ease_in(trans, 2.0 * t - 1.0) / 2.0;
  }
  return t;
}

Tween::Step& Tween::add(std::unique_ptr<Step> s) {
  s->trans_ = default_trans_;
  s->ease_ = default_ease_;
  // A step joins only a group that has not been passed yet; with no such group it opens a new one,
  // even after parallel().
  bool join = (next_parallel_ || all_parallel_) && !groups_.empty() && current_ < groups_.size();
  next_parallel_ = false;
  // Taken before the move; the step keeps its heap address when the vectors grow, so callers may
  // go on configuring it.
  Step& ref = *s;
  if (join) groups_.back().push_back(std::move(s));
  else {
    groups_.emplace_back();
    groups_.back().push_back(std::move(s));
  }
  return ref;
}

Tween::Step& Tween::tween_method(std::function<void(double)> fn, double seconds) {
  auto s = std::make_unique<Step>();
  s->duration_ = std::max(0.0, seconds);
  s->apply_ = std::move(fn);
  return add(std::move(s));
}

Tween::Step& Tween::tween_interval(double seconds) {
  auto s = std::make_unique<Step>();
  s->duration_ = std::max(0.0, seconds);
  return add(std::move(s));
}

Tween::Step& Tween::tween_callback(std::function<void()> fn) {
  auto s = std::make_unique<Step>();
  s->begin_ = std::move(fn);
  return add(std::move(s));
}

Tween::Round Tween::run_round(double& budget) {
  while (current_ < groups_.size()) {
    auto& group = groups_[current_];
    double used_most = 0.0;
    bool all_done = true;
    for (std::size_t i = 0; i < group.size(); ++i) {
      Step& s = *group[i];
      if (s.finished_) continue;
      double before = s.elapsed_;
      // Elapsed time includes the delay: with a delay of 0.2 and a duration of 1, a budget of 0.5
      // leaves a progress of 0.3.
      s.elapsed_ += budget;
      if (s.elapsed_ < s.delay_) {
        all_done = false;
        used_most = budget;
        continue;
      }
      if (!s.begun_) {
        s.begun_ = true;
        if (s.begin_) s.begin_();
        if (killed_) return Round::Killed;
      }
      double run = s.elapsed_ - s.delay_;
      double progress = s.duration_ <= 0.0 ? 1.0 : std::min(1.0, run / s.duration_);
      if (s.apply_) {
        double eased = s.custom_ ? s.custom_(progress) : ease_value(s.trans_, s.ease_, progress);
        s.apply_(eased);
        if (killed_) return Round::Killed;
      }
      if (progress >= 1.0) {
        s.finished_ = true;
        double end_at = s.delay_ + s.duration_;
        // The step that ends last sets what the group used: one of 1 second at 0.9 given 0.3 uses
        // 0.1, and 0.2 goes to the next group.
        used_most = std::max(used_most, end_at - before);
      } else {
        all_done = false;
        used_most = budget;
      }
    }
    if (!all_done) return Round::Running;
    // The group ended inside this delta: the rest of the time goes on.
    budget = std::max(0.0, budget - used_most);
    ++current_;
  }
  return Round::Ended;
}

void Tween::restart_round() {
  for (auto& group : groups_)
    for (auto& step : group) {
      step->finished_ = false;
      // Lets begin_ fire again, so a step that reads its start value reads it anew in each loop.
      step->begun_ = false;
      step->elapsed_ = 0.0;
    }
  current_ = 0;
}

bool Tween::advance(double delta) {
  if (killed_ || finished_) return false;
  if (has_owner_ && !(owner_ && owner_->alive)) {
    // Marked killed rather than finished, so `finished` is not emitted for a tween whose owner has
    // gone.
    killed_ = true;
    return false;
  }
  double budget = delta;
  for (;;) {
    const double before = budget;
    switch (run_round(budget)) {
      case Round::Killed: return false;
      case Round::Running: return true;
      case Round::Ended: break;
    }
    ++loops_done_;
    if (loops_ != 0 && loops_done_ >= loops_) break;
    // Another round from the first step with what is left of this delta; a
    // round that took no time waits for the next advance.
    restart_round();
    // With a delta of 0.5 and rounds of 0.2 the budget goes 0.5, 0.3, 0.1, and the third round
    // stays running. Without the test against before, endless loops of no length would never
    // return.
    if (budget <= 0.0 || budget >= before) return true;
  }
  // Set before the signal, so a handler sees is_running() false and a nested advance does nothing.
  finished_ = true;
  finished.emit();
  return false;
}

}  // namespace orv
