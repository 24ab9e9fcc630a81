/*
 * Generates random integers and reals from one 64-bit state that next_u32 advances at every draw.
 * The constructor seeds it; the other methods scale draws, or reject those that would skew an
 * integer range, so the number of draws per call can vary.
 */
#include "engine/math/rng.h"

#include <cmath>
#include <utility>

namespace orv {

void Rng::seed_with(std::uint64_t seed, std::uint64_t stream) {
  state_ = 0;
  // The increment must be odd for the generator to reach its full period.
  inc_ = (stream << 1u) | 1u;
  next_u32();
  state_ += seed;
  next_u32();
}

std::uint32_t Rng::next_u32() {
  std::uint64_t old = state_;
  state_ = old * 6364136223846793005ULL + inc_;
  auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
  auto rot = static_cast<std::uint32_t>(old >> 59u);
  // The mask turns a left shift by 32, undefined when rot is 0, into a shift by 0.
  return (xorshifted >> rot) | (xorshifted << ((-rot) & 31u));
}

std::uint32_t Rng::bounded(std::uint32_t bound) {
  if (bound == 0) return 0;
  // Unsigned wraparound makes this 2^32 mod bound. For bound 6 it is 4: draws 0 to 3 are refused,
  // leaving a multiple of 6.
  std::uint32_t threshold = (-bound) % bound;
  while (true) {
    std::uint32_t r = next_u32();
    if (r >= threshold) return r % bound;
  }
}

double Rng::randf() { return next_u32() * (1.0 / 4294967296.0); }

double Rng::randf_range(double a, double b) { return a + (b - a) * (next_u32() * (1.0 / 4294967295.0)); }

std::int64_t Rng::randi_range(std::int64_t a, std::int64_t b) {
  if (a > b) std::swap(a, b);
  // Subtracted as unsigned because b - a can overflow the signed type.
  std::uint64_t span = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  if (span < 0xffffffffULL) return a + static_cast<std::int64_t>(bounded(static_cast<std::uint32_t>(span + 1)));
  // Wide ranges: two draws, rejection on the 64-bit span.
  std::uint64_t limit = span == UINT64_MAX ? 0 : (UINT64_MAX - span) % (span + 1);
  while (true) {
    std::uint64_t r = (std::uint64_t(next_u32()) << 32) | next_u32();
    if (span == UINT64_MAX) return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + r);
    if (r >= limit) return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + r % (span + 1));
  }
}

double Rng::randfn(double mean, double deviation) {
  // 1 - randf() lies in (0, 1], so the log never sees 0.
  double u1 = 1.0 - randf();
  double u2 = randf();
  // The sine partner of the pair is not kept, so each call spends two fresh draws.
  return mean + deviation * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
}

}  // namespace orv
