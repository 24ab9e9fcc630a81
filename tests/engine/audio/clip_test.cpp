// Clips from files, memory and raw PCM; bad data is refused by name.
#include <gtest/gtest.h>

#include "engine/core/base64.h"
#include "engine/core/file_io.h"
#include "tests/engine/audio/audio_fixture.h"

namespace orv::test {
namespace {

// Builds the value byte by byte, lowest first, so the result is the same on any host byte order.
// Going through uint8_t keeps a byte of 0x80 or more from sign-extending into the higher bits, and
// the last byte is widened to 32 unsigned bits before its shift because it can reach bit 31. Bytes
// e8 03 00 00 give 0xe8 + 3 * 256 = 1000. The index is unchecked, so at + 3 must lie inside b.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8 | std::uint8_t(b[at + 2]) << 16 |
         std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
// The inverse of le32: byte i takes bits 8i to 8i + 7, so 1000 goes in as e8 03 00 00. It
// overwrites in place and never grows the string, so a header field can be made to disagree with
// data that stays as it was.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
}

// Makes the directory as it is constructed and removes it with its contents in the destructor,
// which also runs when a failed ASSERT leaves the test early.
struct TempDir {
  std::string path = fs::make_temp_dir("orvane-audio");
  ~TempDir() { (void)fs::remove_all(path); }
  // A failed write is recorded by EXPECT and the path is returned all the same. ASSERT can't stand
  // here, because it returns without a value and needs a void function. Loops that pass the same
  // name again rely on the new bytes replacing the old ones.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string p = fs::join(path, name);
    EXPECT_EQ(fs::write_file(p, bytes), Error::Ok);
    return p;
  }
};

TEST(AudioClip, AWavFileDecodesToItsSamples) {
  const auto pcm = sine_pcm(440.0, 0.5, 2205, 22050);
  std::shared_ptr<AudioClip> clip;
  std::string why;
  // ASSERT rather than EXPECT: the lines below dereference clip, which would be null after a
  // failure.
  ASSERT_EQ(AudioClip::decode(wav_bytes(pcm, 22050, 1), "tone.wav", clip, &why), Error::Ok) << why;
  EXPECT_EQ(clip->sample_rate(), 22050);
  EXPECT_EQ(clip->channels(), 1);
  ASSERT_EQ(clip->frames(), 2205);
  // Dividing by 32768 maps the 16-bit range to -1 up to just under 1. The step of 97 frames is not
  // a multiple of the tone's period of about 50.1 frames, so the 23 samples compared fall at
  // different phases.
  for (int i = 0; i < 2205; i += 97) EXPECT_FLOAT_EQ(clip->samples()[i], pcm[i] / 32768.0f) << i;
}

TEST(AudioClip, AnOggVorbisFileFromDiskDecodesToItsTone) {
  TempDir dir;
  const std::string path = dir.write("tone.ogg", ogg_sine(440.0, 0.5, 48000));
  std::shared_ptr<AudioClip> clip;
  std::string why;
  ASSERT_EQ(AudioClip::load(path, clip, &why), Error::Ok) << why;
  EXPECT_EQ(clip->sample_rate(), 48000);
  // Half a second at 48000 Hz is 24000 frames exactly; padding from the codec's blocks must not
  // show up in the count.
  EXPECT_EQ(clip->frames(), 24000);
  EXPECT_NEAR(clip->length(), 0.5, 1e-9);
  // Lossy, but the same tone: its level and its zero crossings (440 Hz is
  // 880 crossings a second).
  float sum = 0;
  int crossings = 0;
  for (std::int64_t i = 1; i < clip->frames(); ++i) {
    sum += clip->samples()[i] * clip->samples()[i];
    // Zero counts as positive here, so a run such as -a, 0, +a is one crossing and not two.
    if ((clip->samples()[i - 1] < 0) != (clip->samples()[i] < 0)) ++crossings;
  }
  // The RMS of a sine is its amplitude over the square root of 2, here 0.354. The wide tolerance
  // leaves room for what the lossy codec changes.
  EXPECT_NEAR(std::sqrt(sum / clip->frames()), 0.5f / std::sqrt(2.0f), 0.02f);
  EXPECT_NEAR(crossings, 440, 6);
}

TEST(AudioClip, ATruncatedOggFileIsRefusedWithItsName) {
  TempDir dir;
  const std::string whole = ogg_sine(440.0, 0.5, 48000);
  // Cut inside a page, and cut cleanly between pages before the last one.
  const std::size_t last_page = whole.rfind("OggS");
  // The cuts lose one byte of the last page, half the file, the whole last page, and all but the
  // start of the first page; three bytes don't even hold the "OggS" that opens a page. With
  // last_page every page kept is intact, so the cut shows just by the stream having no final page.
  for (std::size_t keep : {whole.size() - 1, whole.size() / 2, last_page, std::size_t(30), std::size_t(3)}) {
    const std::string path = dir.write("cut.ogg", whole.substr(0, keep));
    std::shared_ptr<AudioClip> clip;
    std::string why;
    EXPECT_EQ(AudioClip::load(path, clip, &why), Error::ParseError) << keep;
    EXPECT_FALSE(clip);
    // rfind with a start of 0 can match at position 0 and nowhere else, which makes it a
    // starts-with test.
    EXPECT_EQ(why.rfind(path + ": ", 0), 0u) << why;
    // Three bytes can't be recognised as Ogg, so for that cut no particular reason is asked for,
    // just the error and the path in front.
    if (keep > 4) {
      EXPECT_NE(why.find("truncated"), std::string::npos) << why;
    }
  }
}

TEST(AudioClip, ADamagedOggPageIsRefused) {
  std::string bytes = ogg_sine(440.0, 0.5, 48000);
  // XOR with a non-zero value is sure to change the byte, and the length stays the same. The
  // page's checksum is then what gives the damage away, not a missing end.
  bytes[bytes.size() / 2] ^= 0x5a;
  std::shared_ptr<AudioClip> clip;
  std::string why;
  EXPECT_EQ(AudioClip::decode(bytes, "damaged.ogg", clip, &why), Error::ParseError);
  EXPECT_NE(why.find("damaged (checksum)"), std::string::npos) << why;
}

// Starts from one good file and spoils one thing per case. The offsets are those of a plain
// 44-byte WAV header: RIFF size at 4, channel count at 22, sample rate at 24, the data chunk at 36
// and its size at 40.
TEST(AudioClip, AWavWithALyingHeaderIsRefusedWithItsName) {
  const std::string good = wav_bytes(sine_pcm(440.0, 0.5, 1000, 8000), 8000, 1);
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  std::string long_data = good;
  // 1000 mono frames of 16 bits are 2000 bytes, so the chunk now claims 3000 with 2000 behind it.
  put32(long_data, 40, le32(good, 40) + 1000);
  std::string long_riff = good;
  // The RIFF size counts what follows its own first 8 bytes; 64 more puts the claimed end past the
  // file's.
  put32(long_riff, 4, le32(good, 4) + 64);
  // Both size fields keep their old values while 100 bytes, or 50 frames, are gone.
  std::string cut = good.substr(0, good.size() - 100);
  // The first 36 bytes are the 12-byte RIFF header and the 24-byte format chunk.
  std::string no_data = good.substr(0, 36);
  // 36 - 8 = 28 makes the RIFF size true again. Without it the file would be refused for its size
  // before the absent chunk mattered.
  put32(no_data, 4, 28);
  std::string bad_format = good;
  put32(bad_format, 24, 0);  // a sample rate of 0
  std::string many_channels = good;
  // This is the low byte of a two-byte count whose high byte is already 0 in a mono file, so the
  // count reads 6.
  many_channels[22] = 6;
  const Case cases[] = {
      {"data chunk longer than the file", long_data, "claims"},
      {"RIFF size beyond the file", long_riff, "claims"},
      {"file cut inside its data", cut, "claims"},
      {"no data chunk", no_data, "no data chunk"},
      {"a format of rate 0", bad_format, ""},
      {"six channels", many_channels, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("lying.wav", c.bytes);
    std::shared_ptr<AudioClip> clip;
    std::string why;
    EXPECT_EQ(AudioClip::load(path, clip, &why), Error::ParseError) << c.what;
    EXPECT_FALSE(clip) << c.what;
    EXPECT_EQ(why.rfind(path + ": ", 0), 0u) << c.what << ": " << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

TEST(AudioClip, WhatIsNotASoundFileIsRefused) {
  // The binary cases pass an explicit length because a string built from a bare literal stops at
  // its first zero byte. The RIFF size of 4 covers exactly the word "WAVE", so that header tells
  // the truth and is refused for having nothing after it.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "hello, this is not a sound"},
      {"a PNG", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0')},
      {"a RIFF header with no chunks", std::string("RIFF\x04\0\0\0WAVE", 12)},
  };
  for (const auto& [what, bytes] : cases) {
    std::shared_ptr<AudioClip> clip;
    std::string why;
    EXPECT_EQ(AudioClip::decode(bytes, "input", clip, &why), Error::ParseError) << what;
    EXPECT_EQ(why.rfind("input: ", 0), 0u) << what << ": " << why;
  }
}

TEST(AudioClip, AMissingFileIsNotFound) {
  std::shared_ptr<AudioClip> clip;
  std::string why;
  EXPECT_EQ(AudioClip::load("/nonexistent/clip.ogg", clip, &why), Error::FileNotFound);
  // The whole message is compared, so a missing file can't pass as one that was read and failed to
  // parse.
  EXPECT_EQ(why, "/nonexistent/clip.ogg: no such file");
}

// Base64 text goes through the same WAV decoding as a file, with the given name standing where a
// path would in messages. Text that isn't base64 has to fail with a reason of its own, before
// anything looks for a sound format.
TEST(AudioClip, ABase64ClipIsDecodedFromMemory) {
  const auto pcm = sine_pcm(300.0, 0.25, 800, 16000);
  std::shared_ptr<AudioClip> clip;
  std::string why;
  ASSERT_EQ(AudioClip::decode_base64(base64::encode(wav_bytes(pcm, 16000, 1)), "embedded", clip, &why), Error::Ok)
      << why;
  EXPECT_EQ(clip->frames(), 800);
  EXPECT_FLOAT_EQ(clip->samples()[123], pcm[123] / 32768.0f);
  EXPECT_EQ(AudioClip::decode_base64("not base64!", "embedded", clip, &why), Error::ParseError);
  EXPECT_EQ(why, "embedded: not valid base64");
}

TEST(AudioClip, RawPcmIsTakenInWholeFrames) {
  std::shared_ptr<AudioClip> clip;
  std::string why;
  // Little-endian pairs: 00 40 is 16384, 00 c0 is -16384, ff 7f is 32767 and 00 80 is -32768. The
  // length of 8 is needed because the first byte is already zero.
  const std::string stereo("\x00\x40\x00\xc0\xff\x7f\x00\x80", 8);  // (0.5, -0.5), (max, min)
  ASSERT_EQ(AudioClip::from_pcm16(stereo, 24000, 2, clip), Error::Ok);
  EXPECT_EQ(clip->frames(), 2);
  EXPECT_EQ(clip->frame(0), Vec2(0.5f, -0.5f));
  // Both ends are divided by 32768, so the lowest value reaches -1 while the highest stops one
  // step short of 1.
  EXPECT_EQ(clip->frame(1), Vec2(32767.0f / 32768.0f, -1.0f));
  struct Case {
    std::string bytes;
    int rate;
    int channels;
  };
  // Three bytes are one and a half mono samples, and two bytes are half a stereo frame. Six bytes
  // are one whole frame of three channels, so there it is the channel count that is refused and
  // not the length.
  const Case bad[] = {{"\x01\x02\x03", 24000, 1}, {"\x01\x02", 24000, 2}, {"", 24000, 1}, {"\x01\x02", 0, 1},
                      {"\x01\x02\x03\x04\x05\x06", 24000, 3}};
  for (const Case& c : bad) {
    EXPECT_EQ(AudioClip::from_pcm16(c.bytes, c.rate, c.channels, clip, &why), Error::InvalidParameter)
        << c.bytes.size() << " bytes, " << c.channels << " channels";
    // On the first pass clip still holds the stereo clip decoded above, so this also shows that a
    // refusal clears the output.
    EXPECT_FALSE(clip);
  }
}


// A WAV sampler chunk stores the last frame of a loop, while loop_end() is one past it: 599 in the
// file becomes 600. A stored end of 1000 would become 1001 and is held to the clip's 1000 frames.
// With no loop the points still span the whole clip and the mode is Off.
TEST(AudioClip, AWavSamplerLoopIsReadAsItsLoopPoints) {
  const std::string plain = wav_bytes(sine_pcm(440.0, 0.5, 1000, 8000), 8000, 1);
  struct Case {
    const char* what;
    std::string bytes;
    AudioClip::LoopMode mode;
    std::int64_t begin;
    std::int64_t end;
  };
  const Case cases[] = {
      {"no sampler chunk", plain, AudioClip::LoopMode::Off, 0, 1000},
      {"a sampler chunk without loops", with_sampler_loops(plain, {}), AudioClip::LoopMode::Off, 0, 1000},
      {"a loop over frames 100..599", with_sampler_loops(plain, {{100, 599}}), AudioClip::LoopMode::Forward, 100, 600},
      {"only the first of two loops", with_sampler_loops(plain, {{10, 19}, {500, 899}}), AudioClip::LoopMode::Forward,
       10, 20},
      {"a whole-clip loop", with_sampler_loops(plain, {{0, 999}}), AudioClip::LoopMode::Forward, 0, 1000},
      {"a loop whose end is stored one past the last frame", with_sampler_loops(plain, {{0, 1000}}),
       AudioClip::LoopMode::Forward, 0, 1000},
  };
  for (const Case& c : cases) {
    std::shared_ptr<AudioClip> clip;
    std::string why;
    // A failure ends the test at this case, since the checks below need a clip.
    ASSERT_EQ(AudioClip::decode(c.bytes, "loop.wav", clip, &why), Error::Ok) << c.what << ": " << why;
    EXPECT_EQ(clip->frames(), 1000) << c.what;
    EXPECT_EQ(clip->loop_mode(), c.mode) << c.what;
    EXPECT_EQ(clip->loop_begin(), c.begin) << c.what;
    EXPECT_EQ(clip->loop_end(), c.end) << c.what;
  }
}

// The neighbours of the accepted loops above. Each case is a complete WAV whose sampler chunk
// alone is wrong, so the message has to blame that and not the file's size.
TEST(AudioClip, AWavWithALyingSamplerLoopIsRefusedWithItsName) {
  const std::string plain = wav_bytes(sine_pcm(440.0, 0.5, 1000, 8000), 8000, 1);
  // The chunk's size of 8 matches the 8 bytes that follow it, but a sampler chunk has 36 bytes of
  // fixed fields before its loops.
  std::string short_chunk = plain + std::string("smpl\x08\0\0\0", 8) + std::string(8, '\0');
  // The appended chunk made the file longer, so the RIFF size is brought up to date to keep it
  // from being the reason for refusal.
  put32(short_chunk, 4, std::uint32_t(short_chunk.size() - 8));
  // The extra argument 3 claims three loops where one is stored. A stored end of 1000 is tolerated
  // and 1001 is not, while a beginning must be a real frame, so 1000 is refused there.
  const std::pair<const char*, std::string> cases[] = {
      {"a sampler chunk shorter than its header", short_chunk},
      {"more loops claimed than held", with_sampler_loops(plain, {{0, 10}}, 3)},
      {"a loop that ends before it begins", with_sampler_loops(plain, {{500, 499}})},
      {"a loop past the clip's end", with_sampler_loops(plain, {{900, 1001}})},
      {"a loop that begins past the clip", with_sampler_loops(plain, {{1000, 1000}})},
  };
  for (const auto& [what, bytes] : cases) {
    std::shared_ptr<AudioClip> clip;
    std::string why;
    EXPECT_EQ(AudioClip::decode(bytes, "loop.wav", clip, &why), Error::ParseError) << what;
    EXPECT_FALSE(clip) << what;
    EXPECT_EQ(why.rfind("loop.wav: the WAV ", 0), 0u) << what << ": " << why;
  }
}

TEST(AudioClip, LoopPointsAreCheckedAndAnEndPastTheClipClosesOnItsLastFrame) {
  struct Case {
    std::int64_t begin;
    std::int64_t end;
    Error result;
    std::int64_t loop_begin;  // what the clip holds afterwards
    std::int64_t loop_end;
  };
  // A begin must lie in 0..999 and below its end; an end past the clip is pulled back to 1000. So
  // 999..5000 becomes a loop of one frame, while 1000..1200 has no frame to begin on.
  const Case cases[] = {
      {0, 1000, Error::Ok, 0, 1000},
      {250, 750, Error::Ok, 250, 750},
      {0, 2000, Error::Ok, 0, 1000},  // a length in seconds times another rate
      {999, 5000, Error::Ok, 999, 1000},
      {-1, 500, Error::InvalidParameter, 0, 1000},
      {500, 500, Error::InvalidParameter, 0, 1000},
      {1000, 1200, Error::InvalidParameter, 0, 1000},
  };
  for (const Case& c : cases) {
    // A new clip per case, so a refused call is judged against points nothing has touched: still
    // 0..1000 and not looping.
    auto clip = ramp_clip(1000);
    EXPECT_EQ(clip->set_loop_points(c.begin, c.end), c.result) << c.begin << ".." << c.end;
    EXPECT_EQ(clip->is_looping(), c.result == Error::Ok) << c.begin << ".." << c.end;
    EXPECT_EQ(clip->loop_begin(), c.loop_begin) << c.begin << ".." << c.end;
    EXPECT_EQ(clip->loop_end(), c.loop_end) << c.begin << ".." << c.end;
  }
  auto looped = ramp_clip(1000);
  ASSERT_EQ(looped->set_loop_points(100, 200), Error::Ok);
  auto plain = looped->with_loop(false);
  EXPECT_FALSE(plain->is_looping());
  // Asking for a loop this way covers the whole clip; the 100..200 set on the source is not
  // carried over.
  auto whole = looped->with_loop(true);
  EXPECT_EQ(whole->loop_begin(), 0);
  EXPECT_EQ(whole->loop_end(), 1000);
  // Equal data pointers mean that changing the loop makes a new clip object around the same sample
  // storage.
  EXPECT_EQ(whole->samples().data(), looped->samples().data()) << "copies share the samples";
}

}  // namespace
}  // namespace orv::test
