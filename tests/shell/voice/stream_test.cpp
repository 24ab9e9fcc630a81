// The companion stream: resampling to 16 kHz, packets of 3200 bytes, the
// 30-second limits and a companion that fails mid-send.
#include <gtest/gtest.h>

#include <numeric>

#include "shell/voice/stream_resampler.h"
#include "tests/shell/voice/companion_stand_in.h"
#include "tests/shell/voice/voice_rig.h"

using namespace orv;
using orv::shell::StreamResampler;
using orv::test::CompanionStandIn;
using orv::test::VoiceRig;

namespace {

// The right channel is -0.25 times the left, so a frame's mean is 0.375 v. A resampler that took
// one channel, or the sum of both, would give other values. The peak of 0.5 keeps clamping out of
// it.
std::vector<Vec2> stereo_ramp(int frames, int offset = 0) {
  std::vector<Vec2> out(frames);
  for (int i = 0; i < frames; ++i) {
    const float v = 0.5f * float(std::sin(0.01 * (i + offset)));
    out[i] = Vec2(v, -0.25f * v);
  }
  return out;
}

TEST(StreamResampler, At48kHzThreeFramesMakeOneSampleOfTheirMean) {
  StreamResampler r;
  const auto frames = stereo_ramp(2400);
  const auto samples = r.push(frames, 48000);
  ASSERT_EQ(samples.size(), 800u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double six = 0.0;
    // Three frames of two channels make six values. Sample 0 comes from frames 0 to 2, sample 1
    // from frames 3 to 5, so 2400 frames give 800 samples.
    for (int k = 0; k < 3; ++k) six += double(frames[3 * i + k].x) + frames[3 * i + k].y;
    ASSERT_EQ(samples[i], StreamResampler::to_sample(six / 6.0)) << i;
  }
  EXPECT_EQ(r.phase(), 0) << "nothing left over";
}

TEST(StreamResampler, StateCarriesAcrossBlocksSoEverySecondGivesExactly16000Samples) {
  struct Case {
    int rate;
    std::vector<int> blocks;  // frame counts, summing to one second or more
  };
  const Case cases[] = {
      {44100, {44100}},
      {44100, {1000, 7, 33, 43060}},
      {44100, {441, 441, 441, 42777, 44100}},
      {48000, {1, 47999}},  // one frame breaks the three-to-one path; the rest still counts right
      {22050, {22050}},
  };
  for (const Case& c : cases) {
    const int total = std::accumulate(c.blocks.begin(), c.blocks.end(), 0);
    const auto frames = stereo_ramp(total);
    // Two resamplers, since each carries its own state: one gets all the frames at once, the other
    // gets them block by block.
    StreamResampler whole, pieces;
    const auto all = whole.push(frames, c.rate);
    std::vector<std::int16_t> joined;
    int at = 0;
    for (int n : c.blocks) {
      const auto part = pieces.push(std::span<const Vec2>(frames.data() + at, n), c.rate);
      joined.insert(joined.end(), part.begin(), part.end());
      at += n;
    }
    // The integer division counts whole seconds. The third row adds up to 88200 frames, which is 2
    // seconds and so 32000 samples.
    EXPECT_EQ(int(joined.size()), total / c.rate * 16000) << c.rate << " over " << c.blocks.size() << " blocks";
    // At 48000 Hz the single-frame block leaves the three-to-one path, so its sample values may
    // differ from those of the whole; just the count is held to.
    if (c.rate != 48000) {
      EXPECT_EQ(joined, all) << c.rate << ": blocks come out as the whole";
    }
  }
}

// The scale is 32768 steps to 1.0. Thus 1.0 comes to 32768, one more than 16 bits can hold, and is
// clamped to 32767, while -1.0 just fits.
TEST(StreamResampler, SamplesAreRoundedAndClamped) {
  EXPECT_EQ(StreamResampler::to_sample(1.0), 32767);
  EXPECT_EQ(StreamResampler::to_sample(-1.0), -32768);
  EXPECT_EQ(StreamResampler::to_sample(2.0), 32767);
  EXPECT_EQ(StreamResampler::to_sample(0.5 / 32768.0), 1) << "half a step rounds away from zero";
  EXPECT_EQ(StreamResampler::to_sample(-0.4 / 32768.0), 0);
}

// A shell whose microphone is mixed only when the test renders it.
struct StreamRig {
  // Must stay before `companion`: members are initialised in order, and the companion is installed
  // into this rig's tree.
  VoiceRig rig{VoiceRig::Options{.output = AudioOutputKind::Loopback}};
  CompanionStandIn* companion = CompanionStandIn::install(rig.tree());

  // Mixes `frames` of the fed sound into the capture and lets the voice
  // service drain them, at most 1152 a frame (24 ms at 48 kHz).
  void mix(int frames) {
    // 49248 frames become 42 blocks of 1152 and a last one of 864. Each block moves the clock by 1
    // ms although it holds up to 24 ms of sound, so the audio runs far ahead of the time limits.
    while (frames > 0) {
      const int n = std::min(frames, 1152);
      (void)rig.audio->render(n);
      rig.frames(1, 1.0);
      frames -= n;
    }
  }
  // Bytes already sent plus those still waiting for a full packet, so the sum does not depend on
  // where the packets are cut.
  std::size_t streamed() const { return companion->bytes_sent() + rig.voice->recorded_bytes(); }
};

TEST(CompanionStream, TenAndAHalfPacketsOfAudioSendTenPacketsAndAHalfOneAtTheStop) {
  StreamRig s;
  s.rig.press_space();
  ASSERT_TRUE(s.rig.voice->streaming());
  ASSERT_EQ(s.companion->turns.size(), 1u);
  EXPECT_EQ(s.companion->turns[0]["target"], s.rig.voice->aim()["target"]) << "the turn gets the talk's aim";
  EXPECT_FALSE(s.rig.voice->desktop_caption()->field_visible()) << "a companion talk has no typed field";
  // 50400 frames at 48 kHz are 16800 samples at 16 kHz, or 33600 bytes: ten packets of 3200 and
  // 1600 bytes over.
  std::vector<float> tone(50400);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * float(std::sin(0.05 * double(i)));
  s.rig.hear(tone);
  // All but the last block gives 32832 bytes, so ten packets are out and 832 bytes wait. The last
  // block adds 768, which makes the 1600 sent at the release.
  s.mix(50400 - 1152);
  ASSERT_EQ(s.companion->packets.size(), 10u) << "full packets go out as soon as they are full";
  s.mix(1152);
  EXPECT_EQ(s.streamed(), 33600u);
  s.rig.release_space();
  ASSERT_EQ(s.companion->packets.size(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s.companion->packets[i].size(), 3200u) << i;
  EXPECT_EQ(s.companion->packets[10].size(), 1600u);
  EXPECT_EQ(s.companion->ended, 1);
  EXPECT_FALSE(s.rig.voice->capture_open());
  EXPECT_TRUE(s.rig.speech_requests().empty()) << "a companion talk makes no speech request";
  // The first packet is the tone, resampled.
  StreamResampler r;
  // 9600 frames give 6400 bytes, more than the first packet needs. Both channels get the same
  // value, so their mean is the tone itself.
  std::vector<Vec2> frames(9600);
  for (int i = 0; i < 9600; ++i) frames[i] = Vec2(tone[i]);
  std::string expected;
  shell::append_le16(r.push(frames, 48000), expected);
  EXPECT_EQ(s.companion->packets[0], expected.substr(0, 3200));
}

TEST(CompanionStream, AStreamHeldPast30SecondsStopsAt300PacketsAndSendsNothingMore) {
  StreamRig s;
  s.rig.press_space();
  // Audio ahead of the clock, so the stream budget runs out first.
  for (int second = 0; second < 31; ++second) {
    std::vector<float> loud(48000, 0.2f);
    s.rig.feed->push(loud);
    s.mix(48000);
    // The budget is 300 packets of 3200 bytes, which is 30 s at 32000 bytes a second. The loop
    // offers 31 s of sound, yet the clock moves by little more than a second.
    if (!s.rig.voice->recording()) break;
  }
  EXPECT_FALSE(s.rig.voice->recording()) << "the microphone stops at the budget";
  EXPECT_TRUE(s.rig.voice->streaming()) << "the turn stays open until the talk ends";
  EXPECT_EQ(s.companion->packets.size(), 300u);
  EXPECT_EQ(s.companion->bytes_sent(), 300u * 3200u);
  EXPECT_EQ(s.rig.voice->stream_remaining(), 0);
  EXPECT_EQ(s.rig.desktop_caption(), "Mic limit reached \u00b7 release to send");
  s.rig.release_space();
  EXPECT_EQ(s.companion->packets.size(), 300u) << "nothing more at the talk's end";
  EXPECT_EQ(s.companion->ended, 1);
}

TEST(CompanionStream, OnTheClockTheStreamPausesAt30SecondsAndDropsTheUnfinishedPacket) {
  VoiceRig rig;
  auto* companion = CompanionStandIn::install(rig.tree());
  rig.press_space();
  ASSERT_TRUE(rig.voice->streaming());
  const std::int64_t start = rig.tree().now_ms();
  // The cap of 4000 frames is 40 s, so the wait ends even if the limit does not take effect.
  // Frames of 10 ms land on 30000 ms exactly, which the next check relies on.
  ASSERT_TRUE(rig.frames_until([&] { return !rig.voice->recording(); }, 4000, 10.0));
  EXPECT_EQ(rig.tree().now_ms() - start, 30000);
  EXPECT_EQ(rig.voice->recorded_bytes(), 0u) << "the bytes of an unfinished packet are dropped";
  // Sound and clock need not line up, so the 300th packet may still be short when the time is up;
  // it is then dropped, not sent.
  EXPECT_GE(companion->packets.size(), 299u);
  EXPECT_LE(companion->packets.size(), 300u);
  EXPECT_EQ(rig.desktop_caption(), "Mic limit reached \u00b7 release to send");
  const std::size_t sent = companion->packets.size();
  rig.frames(50, 10.0);
  rig.release_space();
  EXPECT_EQ(companion->packets.size(), sent);
  EXPECT_EQ(companion->ended, 1);
}

TEST(CompanionStream, ACompanionThatFailsMidSendResetsTheCaptureAndNothingMoreIsSent) {
  StreamRig s;
  s.companion->fail_send = 3;
  s.rig.press_space();
  // One second of sound would make ten packets. The mixing goes on after the third send has
  // failed, so the count also shows that the rest is not sent later.
  s.rig.feed->push(std::vector<float>(48000, 0.2f));
  s.mix(48000);
  EXPECT_EQ(s.companion->packets.size(), 3u) << "the loop stops at the failed send";
  EXPECT_FALSE(s.rig.voice->capture_open());
  EXPECT_FALSE(s.rig.voice->streaming());
  EXPECT_GE(s.companion->cancelled_replies, 1);
  s.rig.release_space();
  EXPECT_EQ(s.companion->ended, 0) << "a reset turn is not ended";
}

TEST(CompanionStream, ABlockedCompanionFallsBackToASpeechRequest) {
  VoiceRig rig;
  auto* companion = CompanionStandIn::install(rig.tree());
  // Set before Space is pressed, because the choice between the stream and a speech request is
  // made as the talk starts.
  companion->blocked = "Companion is loading";
  rig.transcribe_as("hello");
  rig.press_space();
  EXPECT_FALSE(rig.voice->streaming());
  // The reply is cancelled once even though the companion does not take the talk.
  EXPECT_EQ(companion->cancelled_replies, 1);
  rig.hear(test::spoken_samples("hello", 48000));
  rig.let_it_play(0.8);
  rig.release_space();
  ASSERT_TRUE(rig.spin_until([&] { return !rig.says().empty(); }));
  EXPECT_TRUE(companion->packets.empty());
}

}  // namespace
