/*
 * Makes the sounds the audio tests play and measures the frames a mix gives back. The clip makers
 * fill a float vector and hand it to AudioClip::from_samples as one channel, while the file makers
 * return whole WAV or Ogg files as byte strings. WAV fields go through put_le; Ogg data is encoded
 * by libsndfile into a Sink through the sink_ callbacks. The measuring functions take rendered
 * stereo frames and keep no state between calls. The OpenAL driver is chosen during static
 * initialisation, before a test body runs.
 */
#include "tests/engine/audio/audio_fixture.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orv::test {
namespace {

// The suite means the same on every machine: OpenAL Soft is told to offer
// only its null backend (a playback device that plays nothing in real time,
// and no capture device). Set before the first call into the library.
[[maybe_unused]] const bool kNullDriver = [] {
  // The last argument overwrites a value already in the environment, so a setting on the
  // developer's machine does not win.
  setenv("ALSOFT_DRIVERS", "null", 1);
  return true;
}();

// Appends the low `bytes` bytes of v, lowest first, whatever the host's byte order: put_le(out,
// 0x1234, 2) appends 0x34, then 0x12. `bytes` must not exceed 4, since a shift by 32 or more is
// undefined for a 32-bit value.
void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

// A file in memory for libsndfile's virtual I/O. `at` is the one position that reading, writing
// and seeking share.
struct Sink {
  std::string bytes;
  sf_count_t at = 0;
};
sf_count_t sink_length(void* u) { return static_cast<sf_count_t>(static_cast<Sink*>(u)->bytes.size()); }
sf_count_t sink_seek(sf_count_t offset, int whence, void* u) {
  auto* s = static_cast<Sink*>(u);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : sf_count_t(s->bytes.size());
  s->at = base + offset;
  return s->at;
}
sf_count_t sink_read(void* out, sf_count_t n, void* u) {
  auto* s = static_cast<Sink*>(u);
  // Cuts a read to what is left and gives 0 at or past the end: with 10 bytes, at 8, a request for
  // 5 yields 2.
  const sf_count_t m = std::max<sf_count_t>(0, std::min<sf_count_t>(n, sf_count_t(s->bytes.size()) - s->at));
  std::memcpy(out, s->bytes.data() + s->at, size_t(m));
  s->at += m;
  return m;
}
sf_count_t sink_write(const void* in, sf_count_t n, void* u) {
  auto* s = static_cast<Sink*>(u);
  // Grows only when the write passes the end, so going back to overwrite an early part keeps the
  // bytes after it. A gap left by a seek past the end is filled with zeros.
  if (sf_count_t(s->bytes.size()) < s->at + n) s->bytes.resize(size_t(s->at + n));
  std::memcpy(s->bytes.data() + s->at, in, size_t(n));
  s->at += n;
  return n;
}
sf_count_t sink_tell(void* u) { return static_cast<Sink*>(u)->at; }

}  // namespace

std::shared_ptr<AudioClip> dc_clip(float value, int frames, int rate) {
  return AudioClip::from_samples(std::vector<float>(frames, value), rate, 1);
}

std::shared_ptr<AudioClip> sine_clip(double hz, float amplitude, int frames, int rate) {
  std::vector<float> s(frames);
  for (int i = 0; i < frames; ++i) s[i] = amplitude * float(std::sin(2.0 * M_PI * hz * i / rate));
  return AudioClip::from_samples(std::move(s), rate, 1);
}

std::shared_ptr<AudioClip> ramp_clip(int frames, int rate) {
  std::vector<float> s(frames);
  // The ramp stops one step short of 1 (4 frames give 0, 0.25, 0.5, 0.75), and each value tells
  // which frame it came from.
  for (int i = 0; i < frames; ++i) s[i] = float(i) / float(frames);
  return AudioClip::from_samples(std::move(s), rate, 1);
}

Span sounding(const std::vector<Vec2>& frames) {
  Span s;
  for (int i = 0; i < int(frames.size()); ++i) {
    // The test for silence is exact, with no threshold. A silent gap between sounding frames stays
    // inside the span: if only frames 2 and 4 sound, first is 2 and end is 5.
    if (frames[i].x == 0.0f && frames[i].y == 0.0f) continue;
    if (s.first < 0) s.first = i;
    s.end = i + 1;
  }
  return s;
}

Vec2 rms(const std::vector<Vec2>& frames) {
  double l = 0, r = 0;
  for (const Vec2& f : frames) {
    l += double(f.x) * f.x;
    r += double(f.y) * f.y;
  }
  // Dividing by 1 when there are no frames gives 0 instead of NaN.
  const double n = frames.empty() ? 1.0 : double(frames.size());
  return Vec2(float(std::sqrt(l / n)), float(std::sqrt(r / n)));
}

float largest_step(const std::vector<Vec2>& frames) {
  float step = 0.0f;
  // Compares frames within this vector only, so a jump between two renders shows up only once they
  // are joined. Fewer than two frames give 0.
  for (std::size_t i = 1; i < frames.size(); ++i)
    step = std::max({step, std::abs(frames[i].x - frames[i - 1].x), std::abs(frames[i].y - frames[i - 1].y)});
  return step;
}

std::string wav_bytes(const std::vector<std::int16_t>& samples, int rate, int channels) {
  const std::uint32_t data = std::uint32_t(samples.size() * 2);
  std::string out = "RIFF";
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of format chunk, 8 of data header,
  // then the samples.
  put_le(out, 36 + data, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, std::uint32_t(channels), 2);
  put_le(out, std::uint32_t(rate), 4);
  // Bytes per second, then bytes per frame: 48000 Hz stereo gives 192000 and 4.
  put_le(out, std::uint32_t(rate * channels * 2), 4);
  put_le(out, std::uint32_t(channels * 2), 2);
  put_le(out, 16, 2);
  out += "data";
  put_le(out, data, 4);
  // The cast keeps the two's complement bits, so -2 is written as FE FF.
  for (std::int16_t s : samples) put_le(out, std::uint16_t(s), 2);
  return out;
}

std::string with_sampler_loops(std::string wav, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& loops,
                               int claimed) {
  std::string body;
  for (int field = 0; field < 7; ++field) put_le(body, 0, 4);  // maker, product, period, note, fraction, SMPTE
  put_le(body, std::uint32_t(claimed < 0 ? int(loops.size()) : claimed), 4);
  put_le(body, 0, 4);  // no sampler data
  for (std::size_t i = 0; i < loops.size(); ++i) {
    put_le(body, std::uint32_t(i), 4);  // cue id
    put_le(body, 0, 4);                 // forward
    put_le(body, loops[i].first, 4);
    put_le(body, loops[i].second, 4);
    put_le(body, 0, 4);  // fraction
    put_le(body, 0, 4);  // endless
  }
  wav += "smpl";
  // The size follows the records really written, 36 bytes plus 24 for each loop, even when
  // `claimed` states another count.
  put_le(wav, std::uint32_t(body.size()), 4);
  wav += body;
  std::string riff_size;
  // The file has grown, so the size at byte 4 is written again; it leaves out the 8 bytes of
  // "RIFF" and the size itself.
  put_le(riff_size, std::uint32_t(wav.size() - 8), 4);
  wav.replace(4, 4, riff_size);
  return wav;
}

std::vector<std::int16_t> sine_pcm(double hz, double amplitude, int frames, int rate) {
  std::vector<std::int16_t> s(frames);
  // With an amplitude of at most 1 the rounded value stays within 16 bits.
  for (int i = 0; i < frames; ++i) s[i] = std::int16_t(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * i / rate)));
  return s;
}

std::string ogg_sine(double hz, double seconds, int rate) {
  Sink sink;
  SF_VIRTUAL_IO io{sink_length, sink_seek, sink_read, sink_write, sink_tell};
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
  if (!sf) return {};
  const int frames = int(seconds * rate);
  std::vector<float> s(frames);
  for (int i = 0; i < frames; ++i) s[i] = 0.5f * float(std::sin(2.0 * M_PI * hz * i / rate));
  sf_writef_float(sf, s.data(), frames);
  // Closing writes out what the encoder still holds, so the bytes are complete only after this
  // call.
  sf_close(sf);
  return sink.bytes;
}

}  // namespace orv::test
