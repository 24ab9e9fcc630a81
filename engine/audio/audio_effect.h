#pragma once

#include <cmath>

namespace orv {

enum class AudioEffectKind { LowPass, Limiter };

// The settings of an effect that a bus runs on what it carries (AudioBus::
// add_effect). Settings are read at the start of every mix block, so a
// change is heard from the next block on. The running state (a filter's
// memory, a limiter's gain) belongs to the bus's slot, not to the effect:
// one effect may sit on several buses, and the caller that made it keeps it
// (std::shared_ptr) to change its settings while it plays.
class AudioEffect {
 public:
  virtual ~AudioEffect() = default;
  virtual AudioEffectKind kind() const = 0;
};

// A second-order low-pass (12 dB per octave) with a maximally flat pass
// band: 3 dB down at the cutoff, and at a frequency f above it down by
// 10 log10(1 + (tan(pi f / rate) / tan(pi cutoff / rate))^4) dB, rate being
// the mix rate. Cutoffs at or above 0.49 of the mix rate are run at that.
class AudioLowPass final : public AudioEffect {
 public:
  static constexpr float kDefaultCutoffHz = 2000.0f;

  AudioEffectKind kind() const override { return AudioEffectKind::LowPass; }
  float cutoff_hz() const { return cutoff_hz_; }
  // Hertz; values that are not finite and above 0 are ignored.
  void set_cutoff_hz(float hz) {
    if (std::isfinite(hz) && hz > 0.0f) cutoff_hz_ = hz;
  }

 private:
  float cutoff_hz_ = kDefaultCutoffHz;
};

// A hard limiter: the signal is raised by the pre-gain, and wherever it
// would then pass the ceiling, both channels are turned down together at
// once (on that very frame, so no frame leaves above the ceiling). The gain
// then recovers toward 1 with a time constant of kReleaseSeconds. Below the
// ceiling it only applies the pre-gain.
class AudioLimiter final : public AudioEffect {
 public:
  static constexpr float kReleaseSeconds = 0.1f;

  AudioEffectKind kind() const override { return AudioEffectKind::Limiter; }
  float pre_gain_db() const { return pre_gain_db_; }
  // Values that are not finite are ignored.
  void set_pre_gain_db(float db) {
    if (std::isfinite(db)) pre_gain_db_ = db;
  }
  float ceiling_db() const { return ceiling_db_; }
  // The largest level that leaves the limiter, in dB of full scale; values
  // that are not finite are ignored.
  void set_ceiling_db(float db) {
    if (std::isfinite(db)) ceiling_db_ = db;
  }

 private:
  float pre_gain_db_ = 0.0f;
  float ceiling_db_ = 0.0f;
};

}  // namespace orv
