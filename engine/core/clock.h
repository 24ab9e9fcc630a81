#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace orv {

// The longest duration a timer or a wait takes: a century, in milliseconds.
inline constexpr double kLongestDurationMs = 100.0 * 365.25 * 24 * 3600 * 1000;

// Microseconds of a duration given in milliseconds, which may come from
// outside (a toast's seconds from the hub): NaN and negative durations are
// 0, longer ones than a century are a century. So converting never
// overflows an integer, and neither does adding the result to a clock time.
constexpr std::int64_t duration_us(double ms) {
  if (!(ms > 0.0)) return 0;
  return static_cast<std::int64_t>(std::min(ms, kLongestDurationMs) * 1000.0);
}

// Time source of a tree. Deadlines everywhere are absolute milliseconds of
// `monotonic_ms()`; tests use a ManualClock and step it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t monotonic_us() const = 0;
  std::int64_t monotonic_ms() const { return monotonic_us() / 1000; }
  // Seconds since the Unix epoch.
  virtual double unix_time() const = 0;
  virtual bool is_manual() const { return false; }
};

class RealClock final : public Clock {
 public:
  RealClock();
  std::int64_t monotonic_us() const override;
  double unix_time() const override;

 private:
  std::int64_t origin_us_;
};

// A clock that moves only when told to. Starts at a non-zero monotonic time
// so that "0" can mean "never" in the code that stores times. Worker jobs
// read it for their deadlines while the main thread moves it, so reading
// is safe from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_us = 1'000'000, double unix_start = 1'800'000'000.0)
      : now_us_(start_us), unix_origin_(unix_start), start_us_(start_us) {}
  std::int64_t monotonic_us() const override { return now_us_.load(std::memory_order_relaxed); }
  double unix_time() const override { return unix_origin_ + double(monotonic_us() - start_us_) / 1e6; }
  bool is_manual() const override { return true; }

  void advance_us(std::int64_t us) { now_us_.fetch_add(us, std::memory_order_relaxed); }
  void advance_ms(double ms) { advance_us(duration_us(ms)); }
  void set_unix_time(double seconds) { unix_origin_ = seconds - double(monotonic_us() - start_us_) / 1e6; }

 private:
  std::atomic<std::int64_t> now_us_;
  double unix_origin_;
  std::int64_t start_us_;
};

}  // namespace orv
