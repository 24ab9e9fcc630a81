// Buses made and removed while the mix runs, found by name and by index,
// and the peaks they report after a mix.
#include <gtest/gtest.h>

#include "tests/engine/audio/audio_fixture.h"

namespace orv::test {
namespace {

TEST(AudioBuses, AreFoundByNameAndIndexAndMissingOnesAnswerSo) {
  LoopbackScene s;
  // Both references are compared by address, and `door` again after "Rain" is gone, so removing
  // one bus must not move another in memory.
  AudioBus& rain = s.audio.add_bus("Rain");
  AudioBus& door = s.audio.add_bus("Door");
  EXPECT_EQ(s.audio.bus_count(), 3);
  EXPECT_EQ(s.audio.bus_at(0), &s.audio.master());
  EXPECT_EQ(s.audio.bus_at(1), &rain);
  EXPECT_EQ(s.audio.bus_at(2), &door);
  EXPECT_EQ(s.audio.bus_index("Master"), 0);
  EXPECT_EQ(s.audio.bus_index("Rain"), 1);
  EXPECT_EQ(s.audio.bus_index("Nope"), std::nullopt);
  EXPECT_EQ(s.audio.bus_at(3), nullptr);
  EXPECT_EQ(s.audio.bus_at(-1), nullptr);

  // Two kinds of refusal: a name or index that matches nothing does not exist, while the main bus
  // exists but is not a valid thing to remove.
  EXPECT_EQ(s.audio.remove_bus("Nope"), Error::DoesNotExist);
  EXPECT_EQ(s.audio.remove_bus_at(3), Error::DoesNotExist);
  EXPECT_EQ(s.audio.remove_bus("Master"), Error::InvalidParameter);
  EXPECT_EQ(s.audio.remove_bus_at(0), Error::InvalidParameter);
  EXPECT_EQ(s.audio.bus_count(), 3) << "refusals remove nothing";

  // `rain` is not used after this line, as its bus has been removed.
  EXPECT_EQ(s.audio.remove_bus_at(1), Error::Ok);
  EXPECT_EQ(s.audio.bus_index("Rain"), std::nullopt);
  EXPECT_EQ(s.audio.bus("Rain"), nullptr);
  EXPECT_EQ(s.audio.bus_index("Door"), 1) << "the later bus moved down";
  EXPECT_EQ(s.audio.bus_at(1), &door);
  AudioBus& again = s.audio.add_bus("Rain");
  EXPECT_EQ(s.audio.bus_index("Rain"), 2) << "added again at the end";
  EXPECT_EQ(again.effect_count(), 0);
  EXPECT_EQ(s.audio.remove_bus("Door"), Error::Ok);
  EXPECT_EQ(s.audio.bus_names(), (std::vector<std::string>{"Master", "Rain"}));
}

// The player's bus is filtered and 10 dB down; the main bus is neither, so
// a cut-over on the spot would jump by a good part of the tone's swing.
TEST(AudioBuses, RemovingABusMidPlayMovesItsPlayersToTheMainBusWithoutAClick) {
  LoopbackScene s;
  AudioBus& door = s.audio.add_bus("Door");
  door.set_volume_db(-10.0f);
  auto filter = std::make_shared<AudioLowPass>();
  filter->set_cutoff_hz(1100.0f);
  ASSERT_EQ(door.add_effect(filter), Error::Ok);
  auto* p = s.player(sine_clip(440.0, 0.5f, 2 * kRate), 0.0f, "Door");
  p->play();
  // 4827 frames leave the tone near its crest when the bus goes.
  std::vector<Vec2> out = s.render(4827);
  // The filter takes 440 Hz down by 0.109 dB.
  EXPECT_NEAR(rms(out).x, 0.5f / std::sqrt(2.0f) * db_to_linear(-10.0f - 0.109f), 0.002f) << "heard through the bus";
  // The tone is 440 * 4827 / 48000 = 44.2475 cycles in, close to the crest at a quarter cycle.
  // There the two levels lie furthest apart, about 0.158 through the bus against 0.5 on the main
  // bus, so a switch at once would jump by roughly 0.34.
  ASSERT_EQ(s.audio.remove_bus("Door"), Error::Ok);
  const std::vector<Vec2> after = s.render(4800);
  // The two renders are joined so that the step across the removal is measured too.
  out.insert(out.end(), after.begin(), after.end());

  // A 440 Hz tone of 0.5 moves by at most 2 pi 440 / 48000 * 0.5 = 0.0288
  // from one frame to the next.
  EXPECT_LT(largest_step(out), 0.032f) << "no click anywhere, the cut-over included";
  EXPECT_TRUE(p->is_playing());
  EXPECT_EQ(p->bus(), "Door") << "the player keeps the name it was given";
  // The first 2400 frames (50 ms) are left for the cut-over to finish. The 2400 that remain hold
  // exactly 22 cycles of the tone, so their root mean square is that of whole cycles.
  const std::vector<Vec2> settled(after.begin() + 2400, after.end());
  EXPECT_NEAR(rms(settled).x, 0.5f / std::sqrt(2.0f), 0.005f) << "then plays on the main bus, unfiltered";
  // The expected phase counts from the start of play, 4827 frames before this render, so a player
  // that restarted or skipped during the move would fail here.
  for (int i = 2400; i < 4800; i += 13)
    ASSERT_NEAR(after[i].x, 0.5f * std::sin(2.0 * M_PI * 440.0 * (4827 + i) / kRate), 1e-5) << i;
}

TEST(AudioBuses, AMutedBusThatIsRemovedFadesItsPlayersIn) {
  LoopbackScene s;
  s.audio.add_bus("Gone").set_mute(true);
  // A constant has no movement of its own, so each change in the output is the fade itself. The
  // clip lasts 48000 frames and outlives both renders.
  s.player(dc_clip(0.5f, kRate), 0.0f, "Gone")->play();
  EXPECT_EQ(sounding(s.render(1000)).first, -1);
  ASSERT_EQ(s.audio.remove_bus("Gone"), Error::Ok);
  const auto out = s.render(1000);
  EXPECT_LT(out[0].x, 0.01f) << "from silence";
  // The limit is 0.00125 a frame, so the rise to 0.5 has to be spread over more than 400 frames,
  // yet it must be over by frame 999.
  EXPECT_LT(largest_step(out), 0.5f / 400.0f) << "a ramp, not a step";
  EXPECT_FLOAT_EQ(out[999].x, 0.5f) << "to the main bus's level";
}

TEST(AudioBuses, APeakReadsInDecibelsPerChannelAfterAMix) {
  struct Case {
    const char* what;
    float left;  // amplitudes of a 1 kHz sine, whose samples reach its crest
    float right;
    float left_db;
    float right_db;
  };
  // Zero amplitude has no finite decibel value; its logarithm goes to minus infinity.
  const float silent = -std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"full scale", 1.0f, 1.0f, 0.0f, 0.0f},
      {"half scale", 0.5f, 0.5f, -6.0206f, -6.0206f},
      {"full on the left, half on the right", 1.0f, 0.5f, 0.0f, -6.0206f},
      {"silent on the right", 0.5f, 0.0f, -6.0206f, silent},
  };
  for (const Case& c : cases) {
    LoopbackScene s;
    EXPECT_EQ(s.audio.master().peak_db(), Vec2(silent)) << "nothing mixed yet";
    std::vector<float> samples(2 * 4800);
    for (int i = 0; i < 4800; ++i) {
      // One cycle is 48 frames, so frame 12 falls on the crest and the highest sample is the
      // amplitude itself. At half scale that is 20 * log10(0.5) = -6.0206 dB.
      const float v = float(std::sin(2.0 * M_PI * 1000.0 * i / kRate));
      samples[2 * i] = c.left * v;
      samples[2 * i + 1] = c.right * v;
    }
    // The clip is as long as the first render, so the shorter render further down mixes silence
    // and must bring the peak back to minus infinity.
    s.player(AudioClip::from_samples(samples, kRate, 2))->play();
    (void)s.render(4800);
    const Vec2 peak = s.audio.master().peak_db();
    EXPECT_NEAR(peak.x, c.left_db, 1e-3f) << c.what;
    // Silence is compared for equality because the difference of two infinities is NaN, which
    // EXPECT_NEAR would reject.
    if (c.right_db == silent) {
      EXPECT_EQ(peak.y, silent) << c.what;
    } else {
      EXPECT_NEAR(peak.y, c.right_db, 1e-3f) << c.what;
    }
    (void)s.render(480);
    EXPECT_EQ(s.audio.master().peak_db(), Vec2(silent)) << c.what << ": the peak is of the last mix only";
  }
}

TEST(AudioBuses, EachBusReportsThePeakItPassesOn) {
  LoopbackScene s;
  // Both clips are at full scale, so the readings show that a peak is taken after the bus's volume
  // and mute. Were the muted bus to leak into the main mix, the crests would add up to about 1.25
  // and the main peak would read near +1.9 dB instead of -12.
  AudioBus& quiet = s.audio.add_bus("Quiet");
  quiet.set_volume_db(-12.0f);
  AudioBus& muted = s.audio.add_bus("Muted");
  muted.set_mute(true);
  s.player(sine_clip(1000.0, 1.0f, 4800), 0.0f, "Quiet")->play();
  s.player(sine_clip(1000.0, 1.0f, 4800), 0.0f, "Muted")->play();
  (void)s.render(4800);
  EXPECT_NEAR(quiet.peak_db().x, -12.0f, 1e-3f);
  EXPECT_EQ(muted.peak_db().x, -std::numeric_limits<float>::infinity());
  EXPECT_NEAR(s.audio.master().peak_db().y, -12.0f, 1e-3f) << "the main mix holds only the quiet bus";
}

}  // namespace
}  // namespace orv::test
