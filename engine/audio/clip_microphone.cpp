/*
 * Plays a sound file as if it were microphone input. install loads the clip, adds the service to
 * the tree and hands its feed to the audio server. The constructor turns the clip into mono at the
 * server's mix rate and connects step to process_frame. While the feed is capturing, step pushes
 * the samples that have fallen due by the tree's clock, and each new capture starts the sound
 * again.
 */
#include "engine/audio/clip_microphone.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_server.h"
#include "engine/core/log.h"

namespace orv {

namespace {

// The clip's frames as mono samples at `rate`, linearly interpolated.
std::vector<float> mono_at(const AudioClip& clip, int rate) {
  const std::int64_t frames = clip.frames();
  const double step = double(clip.sample_rate()) / rate;
  // Counts the output positions up to the last frame: 5 frames at 8000 Hz read at 16000 give a
  // step of 0.5 and 4 / 0.5 + 1 = 9 samples.
  const auto count = static_cast<std::int64_t>(std::floor(double(frames - 1) / step)) + 1;
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  for (std::int64_t i = 0; i < count; ++i) {
    const double at = double(i) * step;
    const auto j = static_cast<std::int64_t>(at);
    const float t = float(at - double(j));
    const Vec2 a = clip.frame(j);
    const Vec2 b = j + 1 < frames ? clip.frame(j + 1) : a;
    const Vec2 f = a + (b - a) * t;
    out.push_back((f.x + f.y) * 0.5f);
  }
  return out;
}

}  // namespace

Error ClipMicrophone::install(SceneTree& tree, const std::string& path, std::string* why) {
  std::shared_ptr<AudioClip> clip;
  if (Error e = AudioClip::load(path, clip, why); e != Error::Ok) return e;
  AudioServer& server = AudioServer::of(tree);
  auto* mic = tree.add_service(std::make_unique<ClipMicrophone>(tree, server, *clip));
  server.set_input_feed(mic->feed());
  return Error::Ok;
}

ClipMicrophone::ClipMicrophone(SceneTree& tree, AudioServer& server, const AudioClip& clip)
    : tree_(tree), rate_(server.mix_rate()), samples_(mono_at(clip, server.mix_rate())) {
  tree.process_frame.connect(this, [this] { step(); });
}

void ClipMicrophone::step() {
  const bool capturing = feed_->is_capturing();
  if (capturing && !was_capturing_) {
    started_us_ = tree_.now_us();
    fed_ = 0;
    ++plays_;
  }
  was_capturing_ = capturing;
  if (!capturing || fed_ >= samples_.size()) return;
  // Worked out from the start of the capture, so rounding does not add up over steps: 10000
  // microseconds at 48000 Hz make 480 samples.
  const std::int64_t due = (tree_.now_us() - started_us_) * rate_ / 1'000'000;
  const std::size_t until = std::min(samples_.size(), static_cast<std::size_t>(std::max<std::int64_t>(due, 0)));
  if (until <= fed_) return;
  feed_->push(std::span<const float>(samples_.data() + fed_, until - fed_));
  fed_ = until;
  if (fed_ == samples_.size()) log::line("ORVANE_MIC", "file_end plays=%d", plays_);
}

}  // namespace orv
