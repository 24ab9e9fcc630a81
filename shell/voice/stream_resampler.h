#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/math/vector.h"

namespace orv::shell {

// Turns the mixer's stereo frames into 16 kHz mono 16-bit samples for a
// companion stream, keeping its state from one frame's block to the next so
// that a stream cut into blocks comes out as if it were resampled whole.
//
// At exactly 48 kHz, while no partial sample is pending, frames go three at
// a time into one sample (the mean of their six values). Every other frame
// is added to a running sum that is emitted each time the phase passes the
// mix rate, so 44.1 kHz gives exactly 16000 samples per second of frames.
class StreamResampler {
 public:
  static constexpr int OUT_RATE = 16000;

  void reset();
  // Samples for `frames` at `mix_rate` (frames per second, above 0).
  std::vector<std::int16_t> push(std::span<const Vec2> frames, int mix_rate);

  int phase() const { return phase_; }
  double sum() const { return sum_; }
  int count() const { return count_; }

  // A value in -1..1 as a 16-bit sample: times 32768, rounded, clamped.
  static std::int16_t to_sample(double value);

 private:
  int phase_ = 0;
  double sum_ = 0.0;
  int count_ = 0;
};

// 16-bit samples as little-endian bytes, and back.
void append_le16(std::vector<std::int16_t> const& samples, std::string& out);

}  // namespace orv::shell
