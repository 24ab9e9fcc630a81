/*
 * Keeps the times of recent deaths in a queue, oldest first, and turns their number into a delay.
 */
#include "shell/panels/restart_backoff.h"

#include <algorithm>

namespace orv::shell {

void RestartBackoff::forget_before(std::int64_t now_ms) {
  while (!deaths_.empty() && deaths_.front() <= now_ms - WINDOW_MS) deaths_.pop_front();
}

std::optional<std::int64_t> RestartBackoff::died(std::int64_t now_ms) {
  forget_before(now_ms);
  deaths_.push_back(now_ms);
  const int n = int(deaths_.size());
  if (n > MAX_RESTARTS) return std::nullopt;
  // Deaths at 0, 10 and 20 s give 1000, 2000 and 4000 ms.
  return FIRST_DELAY_MS << (n - 1);
}

int RestartBackoff::recent(std::int64_t now_ms) const {
  return int(std::count_if(deaths_.begin(), deaths_.end(), [&](std::int64_t t) { return t > now_ms - WINDOW_MS; }));
}

}  // namespace orv::shell
