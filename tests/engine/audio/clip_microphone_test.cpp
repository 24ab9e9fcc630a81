// A recorded sound played as the microphone.
#include <gtest/gtest.h>

#include "engine/audio/clip_microphone.h"
#include "engine/core/file_io.h"
#include "tests/engine/audio/audio_fixture.h"

namespace orv::test {
namespace {

// A scene on the Null output: time moves through tree.step and nothing is rendered by hand.
// `capture` is a reference bound in the constructor, which needs `audio` to be declared before it.
// The bus is muted and the microphone is left stopped, so each test chooses when the input opens.
struct ClipMicScene {
  SceneTree tree{std::make_unique<ManualClock>()};
  AudioServer& audio = AudioServer::start(tree, {.output = AudioOutputKind::Null, .mix_rate = kRate});
  AudioCapture& capture;
  SoundPlayer* mic = nullptr;
  std::string dir = fs::make_temp_dir("orvane-clip-mic");

  ClipMicScene() : capture(audio.add_bus("VoiceMic").add_capture(2.0)) {
    audio.bus("VoiceMic")->set_mute(true);
    mic = tree.root()->make_child<SoundPlayer>();
    mic->set_stream(std::make_shared<AudioMicrophone>());
    mic->set_bus("VoiceMic");
  }
  ~ClipMicScene() { (void)fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = fs::join(dir, name);
    EXPECT_EQ(fs::write_file(path, bytes), Error::Ok);
    return path;
  }
  // Drains the buffer, so each call returns just what arrived since the last one. The left channel
  // is enough for a mono microphone.
  std::vector<float> take_left() {
    std::vector<float> out;
    for (const Vec2& f : capture.get_buffer(capture.frames_available())) out.push_back(f.x);
    return out;
  }
};

TEST(ClipMicrophone, EachOpeningPlaysTheClipFromItsStartAtTheClocksPaceThenSilence) {
  ClipMicScene s;
  // A quarter second of a stereo ramp at half the mix rate: the left side
  // rises, the right stays 0, so the mono sample is half the left.
  std::vector<std::int16_t> pcm;
  // The largest value is 5999 * 4 = 23996, which fits in 16 bits.
  for (int i = 0; i < 6000; ++i) {
    pcm.push_back(std::int16_t(i * 4));
    pcm.push_back(0);
  }
  ASSERT_EQ(ClipMicrophone::install(s.tree, s.write("ramp.wav", wav_bytes(pcm, kRate / 2, 2))), Error::Ok);
  auto* clip_mic = s.tree.service<ClipMicrophone>();
  ASSERT_TRUE(clip_mic);
  EXPECT_EQ(s.audio.input_feed(), clip_mic->feed());
  // Doubling the rate puts one new sample in each of the 5999 gaps between 6000 frames: 6000 +
  // 5999 = 11999.
  ASSERT_EQ(clip_mic->samples().size(), 11999u) << "resampled to the mix rate";
  // Sample 2 at the mix rate falls on frame 1 of the file, where the left side is 4 and the right
  // 0, so the mono value is 2 / 32768.
  EXPECT_NEAR(clip_mic->samples()[2], 0.5f * 4.0f / 32768.0f, 1e-6f) << "half way to the second frame";

  s.tree.step(10);
  EXPECT_EQ(clip_mic->plays(), 0) << "nothing plays while the input is closed";
  s.mic->play();
  std::vector<float> heard;
  // 40 steps of 10 ms cover 400 ms, enough for the quarter-second clip and some silence after it.
  for (int i = 0; i < 40; ++i) {
    s.tree.step(10);
    for (float v : s.take_left()) heard.push_back(v);
  }
  EXPECT_EQ(clip_mic->plays(), 1);
  // The clip, in order, somewhere after the input opened, then silence.
  std::size_t first = 0;
  while (first < heard.size() && heard[first] == 0.0f) ++first;
  ASSERT_LT(first, heard.size());
  // These two checks stop the test before the loops below could index past the end of `heard`.
  ASSERT_GE(heard.size(), first + clip_mic->samples().size());
  // The search above skipped zeros and the clip's sample 0 is 0, so heard[first] is sample 1. That
  // is why the two indexes differ by one.
  for (std::size_t i = 1; i < clip_mic->samples().size(); ++i)
    ASSERT_FLOAT_EQ(heard[first + i - 1], clip_mic->samples()[i]) << i;
  for (std::size_t i = first + clip_mic->samples().size(); i < heard.size(); ++i) ASSERT_EQ(heard[i], 0.0f) << i;
  EXPECT_LE(first - 1, 48u * 20) << "within two frames of the opening (the ramp's first sample is 0)";

  // Opening again starts over.
  s.mic->stop();
  s.tree.step(10);
  s.mic->play();
  s.tree.step(10);
  s.tree.step(10);
  EXPECT_EQ(clip_mic->plays(), 2);
  // The loop above drained the buffer after its last step, so this holds only what came later.
  // Some of it may be silence from before the clip began, hence the count of nonzero samples.
  const auto again = s.take_left();
  std::size_t nonzero = 0;
  for (float v : again) nonzero += v != 0.0f;
  EXPECT_GT(nonzero, 0u);
}

TEST(ClipMicrophone, AFileThatIsNotThereInstallsNothing) {
  ClipMicScene s;
  std::string why;
  EXPECT_EQ(ClipMicrophone::install(s.tree, fs::join(s.dir, "missing.wav"), &why), Error::FileNotFound);
  EXPECT_FALSE(s.tree.service<ClipMicrophone>());
  EXPECT_FALSE(s.audio.input_feed());
  // Unreadable content answers with another code than an absent file, and in both cases the server
  // is left without a feed.
  EXPECT_EQ(ClipMicrophone::install(s.tree, s.write("bad.wav", "RIFF\x04\x00\x00\x00WAVE"), &why), Error::ParseError);
  EXPECT_FALSE(s.audio.input_feed());
}

}  // namespace
}  // namespace orv::test
