#pragma once

// The running state of one effect in one bus slot: what the effect
// remembers from block to block. Owned by AudioBus; main thread only.

#include <span>

#include "engine/audio/audio_effect.h"
#include "engine/math/vector.h"

namespace orv::detail {

class EffectState {
 public:
  explicit EffectState(int mix_rate) : rate_(mix_rate) {}

  // Forgets what came before: a filter at rest, a limiter at unity gain.
  void reset();
  // Runs `effect` over `frames` in place.
  void process(const AudioEffect& effect, std::span<Vec2> frames);

 private:
  void low_pass(const AudioLowPass& filter, std::span<Vec2> frames);
  void limit(const AudioLimiter& limiter, std::span<Vec2> frames);
  void design_low_pass(double cutoff_hz);

  int rate_;
  // Low-pass: the biquad's coefficients for `designed_hz_` (a1 and a2 with
  // a0 divided out) and its two state values per channel (transposed
  // direct form II).
  double designed_hz_ = -1.0;
  double b0_ = 1.0, b1_ = 0.0, b2_ = 0.0, a1_ = 0.0, a2_ = 0.0;
  double s1_[2] = {0.0, 0.0};
  double s2_[2] = {0.0, 0.0};
  // Limiter: the gain of the last frame.
  float gain_ = 1.0f;
};

}  // namespace orv::detail
