#include "engine/audio/audio_bus.h"

#include <algorithm>
#include <cmath>

namespace orv {

AudioCapture::AudioCapture(double seconds, int mix_rate) {
  const double frames = std::isfinite(seconds) ? std::round(seconds * mix_rate) : 1.0;
  ring_.resize(static_cast<std::size_t>(std::clamp(frames, 1.0, 60.0 * mix_rate)));
  seconds_ = double(ring_.size()) / mix_rate;
}

std::vector<Vec2> AudioCapture::get_buffer(int frames) {
  const int n = std::clamp(frames, 0, queued_);
  std::vector<Vec2> out(n);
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

AudioCapture& AudioBus::add_capture(double seconds) {
  capture_ = std::make_unique<AudioCapture>(seconds, mix_rate_);
  return *capture_;
}

}  // namespace orv
