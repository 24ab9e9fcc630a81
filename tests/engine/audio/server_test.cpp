// The server's outputs: a device, the fallback to the null output, and the
// null output's pace. OpenAL Soft offers only its null backend in this suite.
#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "tests/engine/audio/audio_fixture.h"

namespace orv::test {
namespace {

// The tree takes ownership of the manual clock and hands it back by reference, so time moves only
// when a test steps or advances it. The member order matters: members are initialised in
// declaration order, and clock reads from tree.
struct TreeOn {
  SceneTree tree{std::make_unique<ManualClock>()};
  ManualClock& clock = *tree.manual_clock();
};

TEST(AudioServer, ADeviceIsFedAheadAsTheTreeRuns) {
  TreeOn t;
  auto& audio = AudioServer::start(t.tree, {.output = AudioOutputKind::Device});
  EXPECT_EQ(audio.output_kind(), AudioOutputKind::Device);
  EXPECT_EQ(audio.output_name(), "No Output");
  EXPECT_STREQ(audio.driver_name(), "OpenAL Soft");
  EXPECT_EQ(audio.output_device_list(), (std::vector<std::string>{"Default", "No Output"}));
  // Nothing has been mixed before the first step, so nothing waits in the device and the latency
  // is exactly zero.
  EXPECT_EQ(audio.output_latency(), 0.0);
  t.tree.step(16);
  EXPECT_GT(audio.mixed_frames(), 0);
  EXPECT_GT(audio.output_latency(), 0.0);
  // What still waits to be played cannot be longer than all that was ever mixed, which gives an
  // upper bound without knowing how far ahead the server feeds the device.
  EXPECT_LE(audio.output_latency(), double(audio.mixed_frames()) / audio.mix_rate());
}

TEST(AudioServer, ADeviceThatDoesNotOpenFallsBackToTheNullOutputWithOneWarning) {
  TreeOn t;
  log::Capture lines(true);
  auto& audio = AudioServer::start(t.tree, {.output = AudioOutputKind::Device, .output_device = "Gone Speakers"});
  EXPECT_EQ(audio.output_kind(), AudioOutputKind::Null);
  EXPECT_EQ(audio.output_name(), "Null Output");
  EXPECT_STREQ(audio.driver_name(), "null");
  EXPECT_EQ(audio.output_device(), "Gone Speakers") << "the choice is kept";
  ASSERT_EQ(lines.lines().size(), 1u);
  EXPECT_EQ(lines.lines()[0],
            "WARNING: audio: the output device \"Gone Speakers\" did not open; mixing to the null output");
  // At 48 frames per millisecond two steps of 10 ms make 960 frames, so the first step counts in
  // full here. It would not if the null output had begun only during that step.
  t.tree.step(10);
  t.tree.step(10);
  EXPECT_EQ(audio.mixed_frames(), 960) << "the null output plays at the clock's pace";

  // The name is refused although it is the choice the server still holds: a change is checked
  // against the listed devices, while start accepts an unknown name and falls back.
  EXPECT_EQ(audio.set_output_device("Gone Speakers"), Error::InvalidParameter) << "not a listed device";
  EXPECT_EQ(audio.set_output_device("No Output"), Error::Ok);
  EXPECT_EQ(audio.output_kind(), AudioOutputKind::Device) << "a listed device opens";
}

TEST(AudioServer, ADeviceOpenedInTheBackgroundAnswersAsOneOpenedAtOnce) {
  struct Case {
    const char* device;
    AudioOutputKind kind;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"Default", AudioOutputKind::Device, {}},
      {"Gone Speakers",
       AudioOutputKind::Null,
       {"WARNING: audio: the output device \"Gone Speakers\" did not open; mixing to the null output"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    TreeOn t;
    log::Capture lines(true);
    auto& audio = AudioServer::start(
        t.tree, {.output = AudioOutputKind::Device, .output_device = c.device, .open_in_background = true});
    // The kind is asked for straight after start, with no step between, so the question itself has
    // to settle the pending open. The warnings compared below must therefore be in the log
    // already.
    EXPECT_EQ(audio.output_kind(), c.kind);
    EXPECT_EQ(audio.output_name(), c.kind == AudioOutputKind::Device ? "No Output" : "Null Output");
    EXPECT_EQ(lines.lines(), c.warnings) << "one warning, once, when the device did not open";
    t.tree.step(10);
    t.tree.step(10);
    EXPECT_GT(audio.mixed_frames(), 0);
    EXPECT_EQ(lines.lines(), c.warnings);
  }
}

TEST(AudioServer, TheFirstMixTakesTheDeviceOpenedInTheBackground) {
  TreeOn t;
  log::Capture lines(true);
  auto& audio = AudioServer::start(
      t.tree, {.output = AudioOutputKind::Device, .output_device = "Gone Speakers", .open_in_background = true});
  // Nothing is asked of the server before these steps, so the mixing has to collect the failed
  // open by itself. The first step does that and the null output starts there; only the second
  // step's 10 ms then count, 10 x 48 = 480 frames.
  t.tree.step(10);
  t.tree.step(10);
  EXPECT_EQ(lines.lines().size(), 1u);
  EXPECT_EQ(audio.mixed_frames(), 480) << "the null output plays from the answer on, at the clock's pace";
  EXPECT_EQ(audio.output_kind(), AudioOutputKind::Null);
}

TEST(AudioServer, TheNullOutputMixesAsTheClockRunsAndSkipsAStall) {
  TreeOn t;
  auto& audio = AudioServer::of(t.tree);
  EXPECT_EQ(audio.output_kind(), AudioOutputKind::Null);
  t.tree.step(16);
  // The baseline is read after one step, so the counts below do not depend on how the very first
  // frame is treated. Ten steps of 10 ms then add 100 ms, or 4800 frames.
  const std::int64_t start = audio.mixed_frames();
  for (int i = 0; i < 10; ++i) t.tree.step(10);
  EXPECT_EQ(audio.mixed_frames() - start, 4800);
  // Advancing the clock alone runs no frame, so nothing is mixed and the 5 ms show up as time
  // since the last mix.
  t.clock.advance_ms(5);
  EXPECT_NEAR(audio.time_since_last_mix(), 0.005, 1e-9);
  // More than five seconds have passed since the last mix, but only 0.25 s x 48000 = 12000 frames
  // are added. The rest of the stall is dropped, not caught up later.
  t.tree.step(5000);
  EXPECT_EQ(audio.mixed_frames() - start, 4800 + 12000) << "a quarter second at most per frame";
}

TEST(AudioServer, TheNullAndLoopbackOutputsReportTheLatencyTheyWereGiven) {
  struct Case {
    AudioOutputKind output;
    double given;
    double reported;
  };
  // A negative or NaN latency is reported as zero, so callers that subtract the latency from a
  // play position never meet either.
  const Case cases[] = {
      {AudioOutputKind::Null, 0.0, 0.0},
      {AudioOutputKind::Null, 0.04, 0.04},
      {AudioOutputKind::Loopback, 0.025, 0.025},
      {AudioOutputKind::Loopback, -1.0, 0.0},
      {AudioOutputKind::Null, std::nan(""), 0.0},
  };
  for (const Case& c : cases) {
    TreeOn t;
    auto& audio = AudioServer::start(t.tree, {.output = c.output, .simulated_latency = c.given});
    t.tree.step(16);
    EXPECT_EQ(audio.output_latency(), c.reported) << audio_output_kind_name(c.output) << " given " << c.given;
  }
}

TEST(AudioServer, OnTheNullOutputAOneShotFreesItselfAsTimePasses) {
  TreeOn t;
  auto* p = t.tree.root()->make_child<SoundPlayer>();
  p->set_stream(dc_clip(0.5f, 4800));
  p->set_one_shot(true);
  // The player deletes itself, after which p dangles. The Ref turns false at that point and is the
  // only handle that may be looked at from then on.
  Ref<SoundPlayer> ref(p);
  t.tree.step(16);
  p->play();
  for (int i = 0; i < 5; ++i) t.tree.step(16);
  EXPECT_TRUE(ref) << "80 ms of a 100 ms sound";
  // Three more steps bring the total to 128 ms, past the end of the 4800 frames.
  for (int i = 0; i < 3; ++i) t.tree.step(16);
  EXPECT_FALSE(ref);
}

TEST(AudioServer, BusesAreMadeOnceAndListed) {
  TreeOn t;
  auto& audio = AudioServer::of(t.tree);
  AudioBus& a = audio.add_bus("VoiceMic");
  // Addresses are compared, since a second bus of the same name would leave earlier references
  // pointing at a bus that is no longer the one found by name.
  EXPECT_EQ(&audio.add_bus("VoiceMic"), &a);
  EXPECT_EQ(audio.bus("VoiceMic"), &a);
  EXPECT_EQ(audio.bus("Nope"), nullptr);
  EXPECT_EQ(audio.bus_names(), (std::vector<std::string>{"Master", "VoiceMic"}));
  a.set_volume_db(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(a.volume_db(), 0.0f);
}

TEST(AudioServer, ASecondStartKeepsTheFirstServer) {
  TreeOn t;
  auto& first = AudioServer::start(t.tree, {.output = AudioOutputKind::Loopback});
  // The capture opens after the first start, so the single line counted below comes from the
  // second call, whose options are ignored.
  log::Capture lines(true);
  auto& second = AudioServer::start(t.tree, {.output = AudioOutputKind::Null});
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.output_kind(), AudioOutputKind::Loopback);
  EXPECT_EQ(lines.lines().size(), 1u);
}


TEST(AudioServer, TheTimeToTheNextMixIsWhatIsLeftOfTheMixPeriod) {
  TreeOn t;
  auto& audio = AudioServer::of(t.tree);
  EXPECT_NEAR(audio.time_to_next_mix(), 512.0 / 48000.0, 1e-5) << "before any mix, one block";
  // Two steps are needed, because a period is the time between two mixes.
  t.tree.step(16);
  t.tree.step(16);
  EXPECT_NEAR(audio.time_to_next_mix(), 0.016, 1e-9) << "mixed at the end of each 16 ms frame";
  t.clock.advance_ms(5);
  EXPECT_NEAR(audio.time_to_next_mix(), 0.011, 1e-9);
  EXPECT_NEAR(audio.time_to_next_mix() + audio.time_since_last_mix(), 0.016, 1e-9);
  // 25 ms have now gone by in a 16 ms period; the result stops at zero instead of turning
  // negative.
  t.clock.advance_ms(20);
  EXPECT_EQ(audio.time_to_next_mix(), 0.0) << "overdue";
  // The mix in this step comes 25 + 4 = 29 ms after the one before it, and that becomes the new
  // period.
  t.tree.step(4);
  EXPECT_NEAR(audio.time_to_next_mix(), 0.029, 1e-9) << "the stall and the frame after it made one long period";
  t.tree.step(4);
  EXPECT_NEAR(audio.time_to_next_mix(), 512.0 / 48000.0, 1e-5) << "a period shorter than a block counts as one";
}

}  // namespace
}  // namespace orv::test
