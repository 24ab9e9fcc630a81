#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/audio/audio_effect.h"
#include "engine/audio/detail/effect_state.h"
#include "engine/core/error.h"
#include "engine/math/vector.h"

namespace orv {

// Decibels to a linear amplitude factor and back: -6 dB is about 0.5, minus
// infinity is 0.
inline float db_to_linear(float db) { return std::pow(10.0f, db / 20.0f); }
inline float linear_to_db(float linear) {
  return linear > 0.0f ? 20.0f * std::log10(linear) : -std::numeric_limits<float>::infinity();
}

// A capture effect: keeps what its bus carries in a queue of stereo frames
// at the mix rate, for a reader that drains it every frame (the voice
// recorder). When the queue is full, newly mixed frames are discarded and
// counted, so a reader that falls behind loses the newest sound, never
// the order of what it already has.
class AudioCapture {
 public:
  // `seconds` of frames at `mix_rate` (at least one frame).
  AudioCapture(double seconds, int mix_rate);

  double buffer_length() const { return seconds_; }
  int capacity() const { return static_cast<int>(ring_.size()); }
  int frames_available() const { return queued_; }
  // Takes up to `frames` of the oldest frames, in order (fewer when fewer
  // are queued; none for a count of 0 or less).
  std::vector<Vec2> get_buffer(int frames);
  // Forgets every queued frame (the discarded count is kept).
  void clear_buffer() {
    head_ = 0;
    queued_ = 0;
  }
  // Frames that did not fit, since the capture was made.
  std::int64_t discarded_frames() const { return discarded_; }

  // For the mixer: appends what the bus carried this block.
  void record(std::span<const Vec2> frames);

 private:
  double seconds_;
  std::vector<Vec2> ring_;
  std::size_t head_ = 0;
  int queued_ = 0;
  std::int64_t discarded_ = 0;
};

// A named mix bus. Players send to a bus by name; every bus but "Master"
// (index 0) is summed into "Master", whose sum is the output. What a bus
// carries runs through its effects in slot order (each one that is
// switched on), then its volume applies, then its capture effect records,
// then its mute silences what it passes on, so a muted bus can still be
// captured (the microphone's bus is muted this way so that nothing of it is
// heard). Last, its peak is taken.
class AudioBus {
 public:
  AudioBus(std::string name, int mix_rate) : name_(std::move(name)), mix_rate_(mix_rate) {}

  const std::string& name() const { return name_; }
  float volume_db() const { return volume_db_; }
  // NaN is ignored; minus infinity silences.
  void set_volume_db(float db) {
    if (!std::isnan(db)) volume_db_ = db;
  }
  float volume_linear() const { return db_to_linear(volume_db_); }
  bool is_mute() const { return mute_; }
  void set_mute(bool mute) { mute_ = mute; }

  // ---- Effects -------------------------------------------------------------
  // Slots are numbered from 0 in the order the effects were added.
  int effect_count() const { return static_cast<int>(slots_.size()); }
  // Appends `effect` in a new slot, switched on or off. InvalidParameter
  // for a null effect.
  [[nodiscard]] Error add_effect(std::shared_ptr<AudioEffect> effect, bool enabled = true);
  // The effect in slot `index`, or null when there is no such slot.
  AudioEffect* effect(int index) const;
  // False for a slot that does not exist.
  bool is_effect_enabled(int index) const;
  // Switches the effect of a slot on or off; switched on, it starts from
  // rest (nothing it held before it was off is heard). InvalidParameter
  // for a slot that does not exist.
  [[nodiscard]] Error set_effect_enabled(int index, bool enabled);
  // Later slots move down by one. InvalidParameter for a slot that does
  // not exist.
  [[nodiscard]] Error remove_effect(int index);

  // The bus's capture effect, or null.
  AudioCapture* capture() const { return capture_.get(); }
  // Adds the capture effect, holding `seconds` of frames (a second call
  // replaces it with an empty one of the new length).
  AudioCapture& add_capture(double seconds);
  void remove_capture() { capture_.reset(); }

  // The largest absolute value per channel (left, right) of what the bus
  // passed on in the server's last mix, in dB of full scale (minus
  // infinity for silence, and before any mix). Master's is taken before the
  // output's clamp, so it reads above 0 dB while the sum clips.
  Vec2 peak_db() const { return Vec2(linear_to_db(peak_.x), linear_to_db(peak_.y)); }

  // ---- For the mixer -------------------------------------------------------
  // Runs the switched-on effects over one block, in slot order.
  void run_effects(std::span<Vec2> frames);
  void clear_peak() { peak_ = Vec2(0.0f); }
  void note_peak(std::span<const Vec2> frames);

 private:
  struct EffectSlot {
    std::shared_ptr<AudioEffect> effect;
    bool enabled;
    detail::EffectState state;
  };

  std::string name_;
  int mix_rate_;
  float volume_db_ = 0.0f;
  bool mute_ = false;
  std::vector<EffectSlot> slots_;
  std::unique_ptr<AudioCapture> capture_;
  Vec2 peak_{0.0f};
};

}  // namespace orv
