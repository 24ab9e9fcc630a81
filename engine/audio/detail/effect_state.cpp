/*
 * Filters or limits a block of stereo frames in place, carrying filter memory and limiter gain
 * into the next block so that block edges are not heard. The effect object supplies the settings
 * on each call, and filter coefficients are recomputed only when the cutoff changes.
 */
#include "engine/audio/detail/effect_state.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_bus.h"

namespace orv::detail {

void EffectState::reset() {
  s1_[0] = s1_[1] = 0.0;
  s2_[0] = s2_[1] = 0.0;
  gain_ = 1.0f;
}

void EffectState::process(const AudioEffect& effect, std::span<Vec2> frames) {
  switch (effect.kind()) {
    case AudioEffectKind::LowPass: low_pass(static_cast<const AudioLowPass&>(effect), frames); return;
    case AudioEffectKind::Limiter: limit(static_cast<const AudioLimiter&>(effect), frames); return;
  }
}

// The bilinear transform of the two-pole Butterworth prototype, warped so
// that the cutoff lands where it is asked for.
void EffectState::design_low_pass(double cutoff_hz) {
  // Keeps the cutoff as requested, not as clamped below; otherwise a request above the clamp would
  // never compare equal in `low_pass` and would be redesigned every block.
  designed_hz_ = cutoff_hz;
  const double hz = std::min(cutoff_hz, 0.49 * rate_);
  const double w0 = 2.0 * M_PI * hz / rate_;
  const double alpha = std::sin(w0) / (2.0 * M_SQRT1_2);
  const double cosw = std::cos(w0);
  const double a0 = 1.0 + alpha;
  b0_ = (1.0 - cosw) / 2.0 / a0;
  b1_ = (1.0 - cosw) / a0;
  b2_ = b0_;
  a1_ = -2.0 * cosw / a0;
  a2_ = (1.0 - alpha) / a0;
}

void EffectState::low_pass(const AudioLowPass& filter, std::span<Vec2> frames) {
  if (filter.cutoff_hz() != designed_hz_) design_low_pass(filter.cutoff_hz());
  for (Vec2& f : frames) {
    for (int c = 0; c < 2; ++c) {
      const double x = f[c];
      const double y = b0_ * x + s1_[c];
      s1_[c] = b1_ * x - a1_ * y + s2_[c];
      s2_[c] = b2_ * x - a2_ * y;
      f[c] = static_cast<float>(y);
    }
  }
}

void EffectState::limit(const AudioLimiter& limiter, std::span<Vec2> frames) {
  const float pre = db_to_linear(limiter.pre_gain_db());
  const float ceiling = db_to_linear(limiter.ceiling_db());
  const float recover = 1.0f - std::exp(-1.0f / (AudioLimiter::kReleaseSeconds * float(rate_)));
  for (Vec2& f : frames) {
    f *= pre;
    const float peak = std::max(std::abs(f.x), std::abs(f.y));
    const float needed = peak > ceiling ? ceiling / peak : 1.0f;
    // The gain drops at once to what the peak needs but climbs back gradually. Both channels share
    // it, which keeps the stereo balance.
    gain_ = std::min(needed, gain_ + (1.0f - gain_) * recover);
    f *= gain_;
  }
}

}  // namespace orv::detail
