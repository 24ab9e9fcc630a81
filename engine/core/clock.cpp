#include "engine/core/clock.h"

#include <chrono>

namespace orv {

namespace {
std::int64_t steady_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// The monotonic origin sits one second before the clock was made, so times
// read from it are never 0.
RealClock::RealClock() : origin_us_(steady_us() - 1'000'000) {}

std::int64_t RealClock::monotonic_us() const { return steady_us() - origin_us_; }

double RealClock::unix_time() const {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orv
