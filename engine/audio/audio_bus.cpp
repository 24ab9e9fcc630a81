/*
 * Keeps a mix bus's effect slots, peak level and capture queue. For each mixed block the effects
 * work on the frames in place, and the peak only grows until it is cleared. The capture is a ring
 * buffer: recording appends behind the queued frames and reading takes from the front, so both
 * share the head and the count.
 */
#include "engine/audio/audio_bus.h"

#include <algorithm>
#include <cmath>

namespace orv {

AudioCapture::AudioCapture(double seconds, int mix_rate) {
  // A length that is not finite gives one frame; others are held between one frame and 60 seconds.
  const double frames = std::isfinite(seconds) ? std::round(seconds * mix_rate) : 1.0;
  ring_.resize(static_cast<std::size_t>(std::clamp(frames, 1.0, 60.0 * mix_rate)));
  // Taken from the real ring size, so a request for 0 seconds at 48000 reports 1/48000.
  seconds_ = double(ring_.size()) / mix_rate;
}

std::vector<Vec2> AudioCapture::get_buffer(int frames) {
  const int n = std::clamp(frames, 0, queued_);
  std::vector<Vec2> out(n);
  // Indices wrap: with 4 slots, head 3 and 3 queued, slots 3, 0 and 1 are read and head becomes 2.
  for (int i = 0; i < n; ++i) out[i] = ring_[(head_ + i) % ring_.size()];
  head_ = (head_ + n) % ring_.size();
  queued_ -= n;
  return out;
}

void AudioCapture::record(std::span<const Vec2> frames) {
  const int room = capacity() - queued_;
  const int n = std::min(room, static_cast<int>(frames.size()));
  for (int i = 0; i < n; ++i) ring_[(head_ + queued_ + i) % ring_.size()] = frames[i];
  queued_ += n;
  discarded_ += static_cast<std::int64_t>(frames.size()) - n;
}

Error AudioBus::add_effect(std::shared_ptr<AudioEffect> effect, bool enabled) {
  if (!effect) return Error::InvalidParameter;
  slots_.push_back({std::move(effect), enabled, detail::EffectState(mix_rate_)});
  return Error::Ok;
}

AudioEffect* AudioBus::effect(int index) const {
  return index >= 0 && index < effect_count() ? slots_[index].effect.get() : nullptr;
}

bool AudioBus::is_effect_enabled(int index) const {
  return index >= 0 && index < effect_count() && slots_[index].enabled;
}

Error AudioBus::set_effect_enabled(int index, bool enabled) {
  if (index < 0 || index >= effect_count()) return Error::InvalidParameter;
  EffectSlot& slot = slots_[index];
  // Only a switch from off to on resets; enabling a running effect again leaves its state alone.
  if (enabled && !slot.enabled) slot.state.reset();
  slot.enabled = enabled;
  return Error::Ok;
}

Error AudioBus::remove_effect(int index) {
  if (index < 0 || index >= effect_count()) return Error::InvalidParameter;
  slots_.erase(slots_.begin() + index);
  return Error::Ok;
}

void AudioBus::run_effects(std::span<Vec2> frames) {
  for (EffectSlot& slot : slots_)
    if (slot.enabled) slot.state.process(*slot.effect, frames);
}

void AudioBus::note_peak(std::span<const Vec2> frames) {
  for (const Vec2& f : frames) peak_ = glm::max(peak_, glm::abs(f));
}

AudioCapture& AudioBus::add_capture(double seconds) {
  // Destroys any earlier capture, so references to it dangle.
  capture_ = std::make_unique<AudioCapture>(seconds, mix_rate_);
  return *capture_;
}

}  // namespace orv
