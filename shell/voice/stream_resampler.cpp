/*
 * Turns stereo float frames into mono 16-bit samples at OUT_RATE by averaging the frames that fall
 * into each output sample. A sample left unfinished by one push is carried in phase_, sum_ and
 * count_ to the next, so a stream may be cut into blocks anywhere; reset drops that remainder.
 */
#include "shell/voice/stream_resampler.h"

#include <algorithm>
#include <cmath>

namespace orv::shell {

void StreamResampler::reset() {
  phase_ = 0;
  sum_ = 0.0;
  count_ = 0;
}

std::int16_t StreamResampler::to_sample(double value) {
  const double scaled = std::round(value * 32768.0);
  // Full scale 1.0 gives 32768, one more than the type holds, hence the clamp before the cast.
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

std::vector<std::int16_t> StreamResampler::push(std::span<const Vec2> frames, int mix_rate) {
  std::vector<std::int16_t> out;
  if (mix_rate <= 0 || frames.empty()) return out;
  out.reserve(static_cast<std::size_t>(std::ceil(double(frames.size()) * OUT_RATE / mix_rate)));
  std::size_t i = 0;
  // A shortcut for whole groups of three frames, allowed only when no partial sample is pending.
  // Of 100 frames, 99 give 33 samples here and the last goes to the loop below.
  if (mix_rate == 48000 && phase_ == 0) {
    const std::size_t whole = frames.size() / 3 * 3;
    for (; i < whole; i += 3) {
      const double six = double(frames[i].x) + frames[i].y + frames[i + 1].x + frames[i + 1].y + frames[i + 2].x +
                         frames[i + 2].y;
      out.push_back(to_sample(six / 6.0));
    }
  }
  for (; i < frames.size(); ++i) {
    sum_ += (double(frames[i].x) + frames[i].y) * 0.5;
    ++count_;
    phase_ += OUT_RATE;
    if (phase_ >= mix_rate) {
      // Keeping the excess instead of zeroing it stops the output rate from drifting when the
      // rates don't divide evenly.
      phase_ -= mix_rate;
      out.push_back(to_sample(sum_ / count_));
      sum_ = 0.0;
      count_ = 0;
    }
  }
  return out;
}

void append_le16(const std::vector<std::int16_t>& samples, std::string& out) {
  out.reserve(out.size() + samples.size() * 2);
  for (std::int16_t s : samples) {
    // Unsigned, so the shift brings in no sign bits: -2 is 0xFFFE, written FE FF.
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(char(u & 0xFF));
    out.push_back(char(u >> 8));
  }
}

}  // namespace orv::shell
