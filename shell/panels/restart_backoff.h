#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace orv::shell {

// When a process that died is started again: after a pause that doubles
// with each death still within the window (FIRST_DELAY_MS, then twice that,
// and so on), and not at all once more than MAX_RESTARTS deaths fall within
// WINDOW_MS, so a process that cannot live is not started without end.
class RestartBackoff {
 public:
  static constexpr int MAX_RESTARTS = 3;
  static constexpr std::int64_t WINDOW_MS = 60000;
  static constexpr std::int64_t FIRST_DELAY_MS = 1000;

  // A death at `now_ms` (monotonic): the pause before the next start, or
  // none when this death is one too many for the window.
  [[nodiscard]] std::optional<std::int64_t> died(std::int64_t now_ms);
  // Deaths within the window that ends at `now_ms`.
  [[nodiscard]] int recent(std::int64_t now_ms) const;

 private:
  void forget_before(std::int64_t now_ms);
  std::deque<std::int64_t> deaths_;
};

}  // namespace orv::shell
