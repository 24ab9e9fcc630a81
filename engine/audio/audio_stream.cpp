/*
 * Makes clips out of float samples that are checked and cleaned once on entry, and runs the
 * fixed-size ring behind a generator. push_frames writes behind the queued frames and drop_front
 * moves the head past them, so both rest on head_ and queued_ staying within the ring's size.
 */
#include "engine/audio/audio_stream.h"

#include <algorithm>
#include <cmath>

namespace orv {

namespace {
float clean_sample(float s) { return std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f; }
}  // namespace

std::shared_ptr<AudioClip> AudioClip::from_samples(std::vector<float> interleaved, int sample_rate, int channels) {
  if (sample_rate < 1 || sample_rate > 384000 || (channels != 1 && channels != 2) || interleaved.empty() ||
      interleaved.size() % channels != 0)
    return nullptr;
  for (float& s : interleaved) s = clean_sample(s);
  return std::make_shared<AudioClip>(std::make_shared<const std::vector<float>>(std::move(interleaved)), sample_rate,
                                     channels);
}

Vec2 AudioClip::frame(std::int64_t index) const {
  const float* s = samples_->data() + index * channels_;
  return channels_ == 1 ? Vec2(s[0]) : Vec2(s[0], s[1]);
}

Error AudioClip::set_loop_points(std::int64_t begin, std::int64_t end) {
  // The end is cut first, so in a clip of 100 frames a loop 100..200 becomes 100..100 and is
  // refused.
  end = std::min(end, frames());
  if (begin < 0 || begin >= end) return Error::InvalidParameter;
  loop_mode_ = LoopMode::Forward;
  loop_begin_ = begin;
  loop_end_ = end;
  return Error::Ok;
}

std::shared_ptr<AudioClip> AudioClip::with_loop(bool loop) const {
  return std::make_shared<AudioClip>(samples_, sample_rate_, channels_, loop);
}

AudioGenerator::AudioGenerator(int mix_rate, double buffer_length) : rate_(std::clamp(mix_rate, 1, 384000)) {
  // A non-finite length gives one frame. The clamp below holds the ring between one frame and 60
  // seconds, so the modulo by its size never divides by zero.
  const double frames = std::isfinite(buffer_length) ? std::round(buffer_length * rate_) : 1.0;
  ring_.resize(static_cast<std::size_t>(std::clamp(frames, 1.0, 60.0 * rate_)));
  length_ = double(ring_.size()) / rate_;
}

int AudioGenerator::push_frames(std::span<const Vec2> frames) {
  const int n = std::min(frames_available(), static_cast<int>(frames.size()));
  for (int i = 0; i < n; ++i) {
    const Vec2 f = frames[i];
    // With 8 slots, head_ 6 and one frame queued, three new frames land in slots 7, 0 and 1.
    ring_[(head_ + queued_ + i) % ring_.size()] = Vec2(std::isfinite(f.x) ? f.x : 0.0f, std::isfinite(f.y) ? f.y : 0.0f);
  }
  queued_ += n;
  return n;
}

void AudioGenerator::clear() {
  head_ = 0;
  queued_ = 0;
}

void AudioGenerator::drop_front(int count) {
  const int n = std::clamp(count, 0, queued_);
  head_ = (head_ + n) % ring_.size();
  queued_ -= n;
}

}  // namespace orv
