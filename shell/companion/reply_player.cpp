/*
 * Moves queued PCM bytes into a streamed generator and works out from the generator's fill how
 * much has been heard. Absolute frame counts tie the stages together: `pushed_` leads, `played_`
 * follows, and `sampled_` marks what the loudness has covered. Each process step moves the heard
 * position before it measures, so the loudness belongs to what is heard, not to what was just
 * queued.
 */
#include "shell/companion/reply_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/audio_server.h"
#include "engine/audio/audio_stream.h"
#include "engine/core/scene_tree.h"

namespace orv::shell {

namespace {
// Reads a little-endian signed sample. The bytes pass through `std::uint8_t` so that a negative
// `char` cannot spread its sign into the high byte: 00 80 gives -32768, thus -1.0.
float sample_at(const std::string& bytes, std::size_t at) {
  const auto lo = std::uint8_t(bytes[at]);
  const auto hi = std::uint8_t(bytes[at + 1]);
  return float(std::int16_t(std::uint16_t(lo | (hi << 8)))) / 32768.0f;
}
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
}  // namespace

ReplyPlayer::ReplyPlayer() : SoundPlayer3D("Voice") {}
ReplyPlayer::~ReplyPlayer() = default;

void ReplyPlayer::_ready() {
  if (!generator_) {
    generator_ = std::make_shared<AudioGenerator>(RATE, BUFFER_SECONDS);
    set_stream(generator_);
    samples_.assign(HISTORY, 0.0f);
  }
  // Packets can be queued before this runs, so waiting bytes switch processing on too.
  set_process(output_ || waiting_bytes() > 0);
}

bool ReplyPlayer::enqueue(std::string_view pcm) {
  if (pcm.empty() || pcm.size() % 2 != 0) return false;
  if (waiting_bytes() + pcm.size() > MAX_PENDING_BYTES) return false;
  pending_.append(pcm.data(), pcm.size());
  set_process(true);
  return true;
}

bool ReplyPlayer::has_audio() const { return waiting_bytes() > 0 || played_ < pushed_; }

std::int64_t ReplyPlayer::played_ms() {
  update_cursor();
  return played_ * 1000 / RATE;
}

void ReplyPlayer::flush() {
  stop();
  output_ = false;
  pending_.clear();
  offset_ = 0;
  pushed_ = played_ = sampled_ = 0;
  last_mixed_ = last_advance_ = 0;
  level_ = 0.0;
  set_process(false);
}

void ReplyPlayer::_process(double delta) {
  if (!output_) start_output();
  update_cursor();
  const double energy = measure();
  const double rate = energy > level_ ? RISE_RATE : FALL_RATE;
  // The exponential keeps the smoothing independent of the frame rate.
  level_ += (energy - level_) * (1.0 - std::exp(-delta * rate));
  feed();
  settle();
}

void ReplyPlayer::start_output() {
  if (!generator_ || !tree()) return;
  play();
  output_ = is_playing();
  // Taken before this run's first push, as the baseline from which `update_cursor` derives the
  // frames still queued.
  capacity_ = generator_->frames_available();
  latency_ = AudioServer::of(*tree()).output_latency();
}

void ReplyPlayer::update_cursor() {
  if (!output_ || !tree()) return;
  // With 2000 pushed, a capacity of 2160 and 1160 free, 1000 are queued and 1000 mixed. At 0.04 s
  // latency and 0.01 s since the mix, the lead is 720 frames, so 280 are heard.
  const std::int64_t mixed = pushed_ - (capacity_ - generator_->frames_available());
  const std::int64_t now = tree()->now_us();
  if (mixed > last_mixed_) {
    last_advance_ = now - std::int64_t(std::llround(AudioServer::of(*tree()).time_since_last_mix() * 1e6));
    last_mixed_ = mixed;
  }
  const double lead = std::max(0.0, latency_ - double(now - last_advance_) / 1e6);
  played_ = std::max(played_, mixed - std::int64_t(std::ceil(lead * RATE)));
}

// Root mean square of the kept samples of the newest 20 ms heard since the
// last measure, four times over (a quarter of full scale measures 1).
double ReplyPlayer::measure() {
  if (played_ <= sampled_) return 0.0;
  const std::int64_t first = ceil_div(std::max(sampled_, played_ - MEASURE_FRAMES), ENVELOPE_STRIDE);
  const std::int64_t end = ceil_div(played_, ENVELOPE_STRIDE);
  sampled_ = played_;
  double sum = 0.0;
  for (std::int64_t i = first; i < end; ++i) {
    const double s = samples_[std::size_t(i % HISTORY)];
    sum += s * s;
  }
  return std::clamp(4.0 * std::sqrt(sum / double(std::max<std::int64_t>(1, end - first))), 0.0, 1.0);
}

void ReplyPlayer::feed() {
  if (!output_) return;
  const int count = int(std::min<std::size_t>(std::size_t(generator_->frames_available()), waiting_bytes() / 2));
  if (count <= 0) return;
  std::vector<Vec2> frames(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const float s = sample_at(pending_, offset_ + 2 * std::size_t(i));
    frames[std::size_t(i)] = Vec2(s, s);
    const std::int64_t f = pushed_ + i;
    // Slots follow the absolute frame number, so packet borders do not shift the stride, and a
    // frame offered again after a short push rewrites its own slot.
    if (f % ENVELOPE_STRIDE == 0) samples_[std::size_t((f / ENVELOPE_STRIDE) % HISTORY)] = s;
  }
  // A push that takes fewer frames advances by what it took; the rest is
  // tried again on a later frame.
  const int taken = generator_->push_frames(frames);
  pushed_ += taken;
  offset_ += 2 * std::size_t(taken);
}

void ReplyPlayer::settle() {
  if (offset_ >= pending_.size()) {
    pending_.clear();
    offset_ = 0;
    // The frame counts survive this stop, so a later packet continues the heard position; only
    // `flush` returns it to zero.
    if (played_ == pushed_ && level_ < SILENT_LEVEL) {
      stop();
      output_ = false;
      level_ = 0.0;
      set_process(false);
    }
  } else if (offset_ > COMPACT_BYTES && offset_ > pending_.size() / 2) {
    pending_.erase(0, offset_);
    offset_ = 0;
  }
}

}  // namespace orv::shell
