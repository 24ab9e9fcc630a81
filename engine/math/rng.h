#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace orv {

// PCG32 (XSH RR): small, fast and the same sequence on every machine, so
// procedural layouts built from a fixed seed come out identical each run.
class Rng {
 public:
  explicit Rng(std::uint64_t seed = 0, std::uint64_t stream = 0xda3e39cb94b95bdbULL) { seed_with(seed, stream); }

  void seed_with(std::uint64_t seed, std::uint64_t stream = 0xda3e39cb94b95bdbULL);
  std::uint64_t state() const { return state_; }
  void set_state(std::uint64_t s) { state_ = s; }

  std::uint32_t next_u32();
  // Uniform in [0, bound) without modulo bias; 0 for bound 0.
  std::uint32_t bounded(std::uint32_t bound);
  // Uniform in [0, 1).
  double randf();
  // Uniform in [a, b], both ends reachable.
  double randf_range(double a, double b);
  // Uniform integer in [a, b] inclusive; the order of a and b does not matter.
  std::int64_t randi_range(std::int64_t a, std::int64_t b);
  // Normally distributed (Box-Muller).
  double randfn(double mean = 0.0, double deviation = 1.0);

 private:
  std::uint64_t state_ = 0;
  std::uint64_t inc_ = 1;
};

// Shuffles in place by the Fisher-Yates walk: for i from the last index
// down to 1, j = rng.randi_range(0, i) and items i and j swap. One draw per
// step in that order, so a layout built from a fixed seed takes the same
// draws (and the same order) on every machine.
template <class T>
void shuffle(std::span<T> items, Rng& rng) {
  for (std::size_t i = items.size(); i-- > 1;) {
    auto j = static_cast<std::size_t>(rng.randi_range(0, static_cast<std::int64_t>(i)));
    std::swap(items[i], items[j]);
  }
}
template <class T>
void shuffle(std::vector<T>& items, Rng& rng) {
  shuffle(std::span<T>(items), rng);
}

}  // namespace orv
