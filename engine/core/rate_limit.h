#pragma once

#include <algorithm>
#include <cstdint>

namespace orv {

// A token bucket on the monotonic millisecond clock: it holds at most
// `burst` tokens, starts full, and refills at `per_second`. A caller that
// takes a token when none is left is refused until the bucket refills, so
// a steady caller gets `per_second` and a quiet one may spend a burst.
// A clock that goes back refills nothing.
class RateLimit {
 public:
  RateLimit() = default;
  RateLimit(double per_second, double burst) : per_ms_(per_second / 1000.0), burst_(burst), tokens_(burst) {}

  // Takes one token at `now_ms`; false (taking nothing) when none is left.
  [[nodiscard]] bool take(std::int64_t now_ms) {
    refill(now_ms);
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
  }
  double tokens(std::int64_t now_ms) {
    refill(now_ms);
    return tokens_;
  }

 private:
  void refill(std::int64_t now_ms) {
    if (started_ && now_ms > last_ms_) tokens_ = std::min(burst_, tokens_ + double(now_ms - last_ms_) * per_ms_);
    if (!started_ || now_ms > last_ms_) last_ms_ = now_ms;
    started_ = true;
  }

  double per_ms_ = 0.0;
  double burst_ = 0.0;
  double tokens_ = 0.0;
  std::int64_t last_ms_ = 0;
  bool started_ = false;
};

}  // namespace orv
