// Decoding of sound files into clips. The container is checked by our own
// walk before libsndfile sees the bytes: a WAV whose chunks claim more than
// the file holds, and an Ogg stream with a cut-short or damaged page or
// without its last page, are refused here, because the library would
// quietly play what it could of them.
#include <sndfile.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/audio/audio_stream.h"
#include "engine/audio/detail/ogg_crc.h"
#include "engine/core/base64.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"

namespace orv {
namespace {

enum class Container { Wav, Ogg };

// Fills `why` with "<name>: <text>" and answers ParseError.
Error refuse(std::string* why, std::string_view name, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
Error refuse(std::string* why, std::string_view name, const char* fmt, ...) {
  if (why) {
    // Longer messages are cut at 255 characters; the name is joined on afterwards and does not
    // count towards that.
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    *why = log::escape(name) + ": " + text;
  }
  return Error::ParseError;
}

// Reads four bytes, lowest first, so the caller must have made sure that at + 3 lies inside `b`.
// Going through uint8_t keeps a negative char from spreading its sign into the higher bytes: 10 01
// 00 00 in hex gives 272.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// ---- WAV -------------------------------------------------------------------

// The first loop of a sampler chunk, in frames, its last frame included (as
// the chunk stores it).
struct WavLoop {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// The sampler chunk: a header of nine 32-bit fields, the loop count at
// byte 28, then 24 bytes per loop (id, type, start, end, fraction, count).
Error read_sampler_loop(std::string_view body, std::string_view name, std::optional<WavLoop>& loop, std::string* why) {
  constexpr std::size_t kHeader = 36, kLoop = 24;
  if (body.size() < kHeader)
    return refuse(why, name, "the WAV sampler chunk holds %zu bytes, less than its header", body.size());
  // Held in 64 bits so that a huge count times 24 cannot wrap and pass the size check. One loop
  // needs 36 + 24 = 60 bytes, and its start and end are then read at bytes 44 and 48.
  const std::uint64_t loops = le32(body, 28);
  if (kHeader + loops * kLoop > body.size())
    return refuse(why, name, "the WAV sampler chunk claims %llu loops but holds %zu bytes", (unsigned long long)loops,
                  body.size());
  // Every loop type is played forward: that is the only way clips loop.
  if (loops > 0) loop = WavLoop{le32(body, kHeader + 8), le32(body, kHeader + 12)};
  return Error::Ok;
}

// The chunks that matter of a walk over the whole file.
struct WavChunks {
  // A view into the file's bytes, valid only as long as they are.
  std::optional<std::string_view> sampler;
};

// Walks the chunks by their claimed lengths without decoding anything. It reads bytes 4 to 7
// straight away, so the caller must already have matched the 12-byte RIFF/WAVE header.
Error check_wav(std::string_view b, std::string_view name, WavChunks& chunks, std::string* why) {
  const std::uint64_t riff = le32(b, 4);
  if (riff + 8 > b.size())
    return refuse(why, name, "the WAV header claims %llu bytes but the file holds %zu", (unsigned long long)(riff + 8),
                  b.size());
  // The walk stops where the header says the file ends, so bytes after that are ignored. A header
  // claiming fewer than 4 bytes gives an end before 12; the loop is then skipped and the missing
  // format is reported.
  const std::size_t end = static_cast<std::size_t>(riff + 8);
  bool format = false, data = false;
  for (std::size_t at = 12; at + 8 <= end;) {
    const std::string_view id = b.substr(at, 4);
    const std::uint64_t length = le32(b, at + 4);
    const std::size_t body = at + 8;
    // The loop condition guarantees that body is at most end, so the subtraction cannot wrap.
    // Comparing against what is left also avoids adding an untrusted length to a position.
    if (length > end - body)
      return refuse(why, name, "the WAV chunk \"%s\" claims %llu bytes but only %zu follow", log::escape(id).c_str(),
                    (unsigned long long)length, end - body);
    if (id == "fmt ") format = true;
    if (id == "data") {
      // The format must have been seen by the time the data chunk turns up, so the order of the
      // two matters as well as their presence.
      if (!format) return refuse(why, name, "the WAV data comes before its format");
      data = true;
    }
    if (id == "smpl" && !chunks.sampler) chunks.sampler = b.substr(body, static_cast<std::size_t>(length));
    // Chunks start on even offsets, so an odd length is followed by one padding byte: a 5-byte
    // chunk at 12 has its body at 20 and the next chunk at 26. If the padding is missing at the
    // very end, `at` passes `end` by one and the loop stops.
    at = body + static_cast<std::size_t>(length) + (length & 1);
  }
  if (!format) return refuse(why, name, "the WAV file has no format chunk");
  if (!data) return refuse(why, name, "the WAV file has no data chunk");
  return Error::Ok;
}

// A loop may end on the frame just past the clip: some writers store the
// end as the first frame after the loop.
Error apply_loop(AudioClip& clip, const WavLoop& loop, std::string_view name, std::string* why) {
  // The stored last frame is included in the loop while set_loop_points takes an exclusive end,
  // hence the + 1, done in 64 bits so the largest value cannot wrap to 0. In a clip of 100 frames,
  // 0..99 becomes [0, 100); 0..100 asks for 101, which is cut to 100. A loop 100..100 passes the
  // first two tests but is refused by set_loop_points.
  if (loop.first > loop.last || std::int64_t{loop.last} > clip.frames() ||
      clip.set_loop_points(loop.first, std::int64_t{loop.last} + 1) != Error::Ok)
    return refuse(why, name, "the WAV loop %u..%u does not lie within its %lld frames", loop.first, loop.last,
                  (long long)clip.frames());
  return Error::Ok;
}

// ---- Ogg -------------------------------------------------------------------

constexpr std::uint8_t kOggFirstPage = 0x02;
constexpr std::uint8_t kOggLastPage = 0x04;

// Every page whole, undamaged and in sequence from the stream's first page
// to its last.
Error check_ogg(std::string_view b, std::string_view name, std::string* why) {
  // Overwritten by each page, so after the walk it holds the flags of the final one, which the
  // last check needs.
  std::uint8_t flags = 0;
  for (std::size_t at = 0; at < b.size();) {
    const std::size_t left = b.size() - at;
    const std::string_view head = b.substr(at, 4);
    // When fewer than four bytes remain, only that much of the mark is compared: a tail of "Og"
    // goes on to be reported as cut short, other bytes as no page.
    if (std::string_view("OggS").substr(0, head.size()) != head) return refuse(why, name, "no Ogg page at byte %zu", at);
    // The fixed part of a page header is 27 bytes; past this test, the reads up to at + 26 stay in
    // bounds.
    if (left < 27) return refuse(why, name, "the Ogg data is cut short at byte %zu (truncated)", at);
    if (b[at + 4] != 0) return refuse(why, name, "unknown Ogg page version at byte %zu", at);
    const std::size_t segments = std::uint8_t(b[at + 26]);
    std::size_t size = 27 + segments;
    if (left < size) return refuse(why, name, "the Ogg data is cut short at byte %zu (truncated)", at);
    // The table after the header holds one size byte per segment, and their sum is the page's
    // body. Two segments of 255 and 10 bytes make a page of 27 + 2 + 265 = 294 bytes. The table
    // itself has to be checked against `left` before this loop reads it.
    for (std::size_t s = 0; s < segments; ++s) size += std::uint8_t(b[at + 27 + s]);
    if (left < size) return refuse(why, name, "the Ogg data is cut short at byte %zu (truncated)", at);
    // Runs only once the page is known to be whole, since substr would silently hand over a
    // shorter piece.
    if (detail::ogg_page_crc(b.substr(at, size)) != le32(b, at + 22))
      return refuse(why, name, "the Ogg page at byte %zu is damaged (checksum)", at);
    flags = std::uint8_t(b[at + 5]);
    if (at == 0 && !(flags & kOggFirstPage)) return refuse(why, name, "the Ogg data does not begin a stream");
    at += size;
  }
  if (!(flags & kOggLastPage)) return refuse(why, name, "the Ogg stream ends before its last page (truncated)");
  return Error::Ok;
}

// ---- Decoding through libsndfile ---------------------------------------------

struct MemoryFile {
  std::string_view bytes;
  sf_count_t at = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const sf_count_t size = static_cast<sf_count_t>(f->bytes.size());
  // Any `whence` other than SEEK_SET and SEEK_CUR counts from the end. A target outside the data
  // is moved to the nearest edge instead of failing, and the caller learns the real position from
  // the result.
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->at : size;
  f->at = std::clamp<sf_count_t>(base + offset, 0, size);
  return f->at;
}
sf_count_t mem_read(void* out, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  // Gives a short count near the end and 0 at it: with 10 bytes and `at` 8, a request for 4 copies
  // 2.
  const sf_count_t n = std::clamp<sf_count_t>(count, 0, static_cast<sf_count_t>(f->bytes.size()) - f->at);
  std::memcpy(out, f->bytes.data() + f->at, static_cast<std::size_t>(n));
  f->at += n;
  return n;
}
// Fills the table's write slot; the file is opened with SFM_READ, so 0 bytes written is the only
// answer needed.
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->at; }

// Owns a libsndfile handle that reads from memory. The library is given the address of file_, and
// the destructor closes the handle, so a copy would share that address and close twice. The bytes
// are not copied and must outlive the object. get() is null when opening failed, which callers
// have to test before anything else.
class SoundFile {
 public:
  explicit SoundFile(std::string_view bytes) : file_{bytes} {
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    sf_ = sf_open_virtual(&io, SFM_READ, &info_, &file_);
  }
  ~SoundFile() {
    if (sf_) sf_close(sf_);
  }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  SNDFILE* get() const { return sf_; }
  const SF_INFO& info() const { return info_; }

 private:
  MemoryFile file_;
  SF_INFO info_{};
  SNDFILE* sf_ = nullptr;
};

Error check_format(const SF_INFO& info, Container container, std::string_view name, std::string* why) {
  const int major = info.format & SF_FORMAT_TYPEMASK;
  // WAV files with the extensible format header report a type of their own, so both are accepted.
  if (container == Container::Wav && major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX)
    return refuse(why, name, "not a WAV file");
  if (container == Container::Ogg && (major != SF_FORMAT_OGG || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_VORBIS))
    return refuse(why, name, "the Ogg stream is not Vorbis");
  if (info.channels != 1 && info.channels != 2)
    return refuse(why, name, "%d channels (only mono and stereo clips are played)", info.channels);
  if (info.samplerate < 1 || info.samplerate > 384000)
    return refuse(why, name, "a sample rate of %d Hz is out of range", info.samplerate);
  // The limit is divided instead of multiplying the frame count, which could overflow. For stereo
  // it is 33554432 / 2 = 16777216 frames. The channel check has to come first, as it rules out a
  // division by zero.
  if (info.frames > AudioClip::kMaxSamples / info.channels)
    return refuse(why, name, "%lld frames is longer than a clip may be", (long long)info.frames);
  return Error::Ok;
}

// Appends the sound in blocks of 4096 frames, so memory grows with what was really decoded and not
// with the count the header gives.
Error read_samples(const SoundFile& file, std::string_view name, std::vector<float>& samples, std::string* why) {
  const int channels = file.info().channels;
  std::vector<float> chunk(4096 * static_cast<std::size_t>(channels));
  sf_count_t got = 0;
  while ((got = sf_readf_float(file.get(), chunk.data(), 4096)) > 0) {
    // The library counts in frames, the vectors in samples, hence the factor; the last block is
    // usually only partly filled.
    samples.insert(samples.end(), chunk.begin(), chunk.begin() + got * channels);
    // Tested inside the loop, so a stream that runs on past its stated length is dropped at most
    // one block beyond the limit.
    if (static_cast<std::int64_t>(samples.size()) > AudioClip::kMaxSamples)
      return refuse(why, name, "the sound is longer than a clip may be");
  }
  // A read of 0 frames can mean the end or a failure, and only the error state tells them apart.
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) return refuse(why, name, "%s", sf_strerror(file.get()));
  const std::int64_t frames = static_cast<std::int64_t>(samples.size()) / channels;
  if (frames < file.info().frames)
    return refuse(why, name, "holds %lld of the %lld frames its header gives (truncated)", (long long)frames,
                  (long long)file.info().frames);
  if (frames == 0) return refuse(why, name, "holds no sound");
  return Error::Ok;
}

Error decode_container(std::string_view bytes, Container container, std::string_view name,
                       std::shared_ptr<AudioClip>& out, std::string* why) {
  SoundFile file(bytes);
  // Without a handle, passing null asks the library for the error of the failed open.
  if (!file.get()) return refuse(why, name, "%s", sf_strerror(nullptr));
  if (Error e = check_format(file.info(), container, name, why); e != Error::Ok) return e;
  std::vector<float> samples;
  if (Error e = read_samples(file, name, samples, why); e != Error::Ok) return e;
  // check_format and read_samples have already covered every case in which from_samples answers
  // null, so `out` is set here and decode_wav may dereference it.
  out = AudioClip::from_samples(std::move(samples), file.info().samplerate, file.info().channels);
  return Error::Ok;
}

// The sampler chunk is parsed before decoding, so a bad one is refused early, but its loop can
// only be applied afterwards, when the clip's frame count is known.
Error decode_wav(std::string_view bytes, std::string_view name, std::shared_ptr<AudioClip>& out, std::string* why) {
  WavChunks chunks;
  if (Error e = check_wav(bytes, name, chunks, why); e != Error::Ok) return e;
  std::optional<WavLoop> loop;
  if (chunks.sampler)
    if (Error e = read_sampler_loop(*chunks.sampler, name, loop, why); e != Error::Ok) return e;
  if (Error e = decode_container(bytes, Container::Wav, name, out, why); e != Error::Ok) return e;
  if (loop)
    if (Error e = apply_loop(*out, *loop, name, why); e != Error::Ok) {
      // The clip is already in `out` by now; dropping it keeps the rule that a failed decode
      // leaves `out` null.
      out.reset();
      return e;
    }
  return Error::Ok;
}

}  // namespace

Error AudioClip::decode(std::string_view bytes, std::string_view name, std::shared_ptr<AudioClip>& out,
                        std::string* why) {
  out.reset();
  // The 12-byte minimum also covers the size field that check_wav reads without a test of its own.
  if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0)
    return decode_wav(bytes, name, out, why);
  if (bytes.size() >= 4 && bytes.compare(0, 4, "OggS") == 0) {
    if (Error e = check_ogg(bytes, name, why); e != Error::Ok) return e;
    return decode_container(bytes, Container::Ogg, name, out, why);
  }
  return refuse(why, name, "not a WAV or Ogg Vorbis file");
}

Error AudioClip::decode_base64(std::string_view text, std::string_view name, std::shared_ptr<AudioClip>& out,
                               std::string* why) {
  out.reset();
  const auto bytes = base64::decode(text);
  if (!bytes) return refuse(why, name, "not valid base64");
  // The clip holds its own floats, so the decoded bytes may go when this returns.
  return decode(*bytes, name, out, why);
}

Error AudioClip::load(const std::string& path, std::shared_ptr<AudioClip>& out, std::string* why) {
  out.reset();
  std::string bytes;
  const Error e = fs::read_file(path, bytes);
  if (e != Error::Ok) {
    if (why) *why = log::escape(path) + ": " + (e == Error::FileNotFound ? "no such file" : "cannot be read");
    return e;
  }
  return decode(bytes, path, out, why);
}

Error AudioClip::from_pcm16(std::string_view bytes, int sample_rate, int channels, std::shared_ptr<AudioClip>& out,
                            std::string* why) {
  out.reset();
  // Two bytes per sample, so 4 for stereo. The max keeps the divisor below at 2 or more even for a
  // channel count of 0.
  const std::size_t frame_bytes = 2 * static_cast<std::size_t>(std::max(channels, 1));
  if (sample_rate < 1 || sample_rate > 384000 || (channels != 1 && channels != 2) || bytes.empty() ||
      bytes.size() % frame_bytes != 0 || static_cast<std::int64_t>(bytes.size() / 2) > kMaxSamples) {
    if (why) *why = "PCM: " + std::to_string(bytes.size()) + " bytes are not whole 16-bit frames of a valid clip";
    return Error::InvalidParameter;
  }
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The bytes are joined unsigned and only then read as signed: 00 80 in hex becomes -32768,
    // which the division turns into exactly -1.0, while 32767 ends just below 1.0.
    const auto v = static_cast<std::int16_t>(std::uint16_t(std::uint8_t(bytes[2 * i])) |
                                             std::uint16_t(std::uint8_t(bytes[2 * i + 1])) << 8);
    samples[i] = float(v) / 32768.0f;
  }
  out = from_samples(std::move(samples), sample_rate, channels);
  return Error::Ok;
}

}  // namespace orv
