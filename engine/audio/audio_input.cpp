/*
 * Queues hand-fed samples while capturing; every way of stopping goes through one method, which
 * also empties the queue.
 */
#include "engine/audio/audio_input.h"

#include <algorithm>
#include <cmath>

namespace orv {

void AudioInputFeed::push(std::span<const float> samples) {
  if (!capturing_) return;
  for (float s : samples) queue_.push_back(std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f);
  // Trimmed after appending: with 479,900 queued, pushing 200 drops the 100 oldest.
  if (queue_.size() > kMaxFrames) queue_.erase(queue_.begin(), queue_.begin() + (queue_.size() - kMaxFrames));
}

bool AudioInputFeed::set_capturing(bool on) {
  const bool was = capturing_;
  capturing_ = on && available_;
  if (capturing_ && !was) ++capture_starts_;
  if (!capturing_) queue_.clear();
  // Switching off therefore answers true, even when it was off already.
  return capturing_ == on;
}

void AudioInputFeed::set_available(bool on) {
  available_ = on;
  // Becoming available again does not resume capture.
  if (!on) (void)set_capturing(false);
}

std::size_t AudioInputFeed::read(std::span<float> out) {
  const std::size_t n = std::min(out.size(), queue_.size());
  std::copy_n(queue_.begin(), n, out.begin());
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

}  // namespace orv
