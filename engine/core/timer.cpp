/*
 * Keeps a one-shot timer's deadline as a clock time and shifts it by the gap between clock time
 * and counted time, so pause and scale need no separate tally.
 */
#include "engine/core/timer.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"

namespace orv {

double Timer::rate() const {
  ProcessMode mode = options_.process_mode;
  if (mode == ProcessMode::Inherit) {
    const bool owner_alive = owner_node_ && owner_ && owner_->alive;
    mode = owner_alive ? owner_node_->effective_process_mode() : ProcessMode::Pausable;
  }
  if (!runs_in(mode, tree_->is_paused())) return 0.0;
  return options_.ignore_time_scale ? 1.0 : tree_->time_scale();
}

std::int64_t Timer::deadline_at(std::int64_t now_us) const {
  const std::int64_t span = now_us - counted_us_;
  if (span <= 0) return deadline_us_;
  // The current rate covers the whole span since the last count: 10000 us at 0.5 moves the
  // deadline 5000 later, at 0 the full 10000.
  const double r = rate();
  if (r == 1.0) return deadline_us_;
  // The part of the span it did not count pushes the deadline on.
  return deadline_us_ + span - static_cast<std::int64_t>(std::llround(double(span) * r));
}

void Timer::count(std::int64_t now_us) {
  // Must precede the update of counted_us_, from whose old value deadline_at measures the span.
  deadline_us_ = deadline_at(now_us);
  counted_us_ = std::max(counted_us_, now_us);
}

std::int64_t Timer::deadline_us() const { return deadline_at(tree_->now_us()); }

double Timer::time_left_ms() const {
  if (!active_) return 0.0;
  const std::int64_t now = tree_->now_us();
  return std::max<double>(0.0, double(deadline_at(now) - now) / 1000.0);
}

}  // namespace orv
