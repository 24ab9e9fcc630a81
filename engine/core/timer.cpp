#include "engine/core/timer.h"

#include <algorithm>

#include "engine/core/scene_tree.h"

namespace orv {

double Timer::time_left_ms() const {
  if (!active_) return 0.0;
  return std::max<double>(0.0, double(deadline_us_ - tree_->now_us()) / 1000.0);
}

}  // namespace orv
