// Bus effects heard through the loopback device: the low-pass filter and the
// hard limiter, switched and changed while they play.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/audio/audio_fixture.h"

namespace orv::test {
namespace {

// A sine of 0.5 playing on the bus "Fx", which carries one effect.
struct EffectScene : LoopbackScene {
  // Initialised after the base class, so audio already exists when the bus is added. The reference
  // is valid no longer than the scene.
  AudioBus& fx = audio.add_bus("Fx");

  // Ten seconds of clip outlast the longest measurement here, about one second, so no level
  // includes the clip's end. The volume is applied by the player, ahead of the effects on the bus:
  // +12 dB reaches them as a peak near 2.
  SoundPlayer* tone(double hz, float volume_db = 0.0f) {
    auto* p = player(sine_clip(hz, 0.5f, 10 * kRate), volume_db, "Fx");
    p->play();
    return p;
  }
  // The level of the next `frames` frames relative to the tone's own, in
  // dB, after 480 frames for the effect to settle.
  float level_db(int frames = 4800) {
    (void)render(480);
    // The default 4800 frames are a tenth of a second, which holds whole periods of each tone
    // measured with it (30 of 300 Hz, 500 of 5000 Hz). A partial period would skew the RMS.
    const Vec2 level = rms(render(frames));
    // The clip is mono, so an effect that treats its two channels differently shows here.
    EXPECT_NEAR(level.x, level.y, 1e-6f);
    // 0 dB means the tone came through at its own 0.5 amplitude. A player volume is part of the
    // reading: +12 dB with no effect would read 12.
    return linear_to_db(level.x / (0.5f / std::sqrt(2.0f)));
  }
};

std::shared_ptr<AudioLowPass> low_pass(float cutoff_hz) {
  auto filter = std::make_shared<AudioLowPass>();
  filter->set_cutoff_hz(cutoff_hz);
  return filter;
}

std::shared_ptr<AudioLimiter> limiter(float pre_gain_db, float ceiling_db) {
  auto l = std::make_shared<AudioLimiter>();
  l->set_pre_gain_db(pre_gain_db);
  l->set_ceiling_db(ceiling_db);
  return l;
}

// The filter's response is -10 log10(1 + (tan(pi f / 48000) /
// tan(pi 1100 / 48000))^4) dB, worked out by hand for each tone.
TEST(AudioLowPass, A1100HzCutoffTakesEachToneDownByTheFiltersResponse) {
  struct Case {
    double hz;
    float expected_db;
  };
  // At the cutoff the ratio is 1, so the loss is 10 log10(2) = 3.010 dB. At 2200 Hz the ratio is
  // 2.010 and its fourth power 16.34, which gives 10 log10(17.34) = 12.390 dB. The 300 Hz tone is
  // well inside the pass band and barely moves.
  const Case cases[] = {{300.0, -0.024f}, {1100.0, -3.010f}, {2200.0, -12.390f}, {5000.0, -26.918f}};
  for (const Case& c : cases) {
    // A scene per case gives the filter a fresh state and keeps the previous tone off the bus.
    EffectScene s;
    ASSERT_EQ(s.fx.add_effect(low_pass(1100.0f)), Error::Ok);
    s.tone(c.hz);
    EXPECT_NEAR(s.level_db(), c.expected_db, 0.05f) << c.hz << " Hz";
  }
}

// The test and the bus share one filter object, so changing the cutoff through the test's pointer
// reaches the effect while it plays. One tone runs through all the steps. level_db() drops 480
// frames after each change, so the filter's settling doesn't count as level.
TEST(AudioLowPass, SwitchingAndRetuningWhilePlayingIsHeardFromTheNextBlock) {
  EffectScene s;
  auto filter = low_pass(1100.0f);
  // The second argument adds the effect switched off; it holds its slot but must leave the sound
  // alone.
  ASSERT_EQ(s.fx.add_effect(filter, false), Error::Ok);
  EXPECT_FALSE(s.fx.is_effect_enabled(0));
  s.tone(5000.0);
  EXPECT_NEAR(s.level_db(), 0.0f, 0.01f) << "added switched off";

  ASSERT_EQ(s.fx.set_effect_enabled(0, true), Error::Ok);
  EXPECT_NEAR(s.level_db(), -26.918f, 0.05f) << "switched on";
  filter->set_cutoff_hz(1100.0f * 17.0f);
  EXPECT_NEAR(s.level_db(), -0.001f, 0.01f) << "opened up to 18.7 kHz";
  filter->set_cutoff_hz(1100.0f);
  EXPECT_NEAR(s.level_db(), -26.918f, 0.05f) << "closed again";
  ASSERT_EQ(s.fx.set_effect_enabled(0, false), Error::Ok);
  EXPECT_NEAR(s.level_db(), 0.0f, 0.01f) << "switched off";

  // Removal frees the slot itself, unlike switching off, so slot 0 then answers null.
  ASSERT_EQ(s.fx.remove_effect(0), Error::Ok);
  EXPECT_EQ(s.fx.effect_count(), 0);
  EXPECT_EQ(s.fx.effect(0), nullptr);
}

TEST(AudioLowPass, BadSettingsAndSlotsAreRefused) {
  EffectScene s;
  auto filter = low_pass(800.0f);
  // The setter returns nothing, so the old 800 Hz still being there is the evidence that a bad
  // value was ignored. NaN needs care in such a check, because every ordered comparison with it is
  // false.
  for (float bad : {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    filter->set_cutoff_hz(bad);
  EXPECT_EQ(filter->cutoff_hz(), 800.0f);
  EXPECT_EQ(s.fx.add_effect(nullptr), Error::InvalidParameter);
  EXPECT_EQ(s.fx.effect_count(), 0);
  ASSERT_EQ(s.fx.add_effect(filter), Error::Ok);
  EXPECT_EQ(s.fx.effect(0), filter.get());
  EXPECT_EQ(s.fx.effect(0)->kind(), AudioEffectKind::LowPass);
  // With one effect in place the valid slot is 0, and these are its two neighbours. Queries answer
  // null or false for them, while calls that would change something return an error.
  for (int slot : {-1, 1}) {
    EXPECT_EQ(s.fx.effect(slot), nullptr) << slot;
    EXPECT_FALSE(s.fx.is_effect_enabled(slot)) << slot;
    EXPECT_EQ(s.fx.set_effect_enabled(slot, true), Error::InvalidParameter) << slot;
    EXPECT_EQ(s.fx.remove_effect(slot), Error::InvalidParameter) << slot;
  }
}

TEST(AudioLowPass, EffectsRunInSlotOrder) {
  // A limiter after a filter sees the filtered (quiet) tone and leaves it;
  // before the filter it flattens the loud tone first.
  struct Case {
    bool limiter_first;
    float expected_db;
  };
  // The tone peaks at 0.5, or -6 dB, and the player raises it to about +6 dB. Filter first: the
  // filter brings that to about -21 dB, under the -12 dB ceiling, so 12 - 26.918 remains. Limiter
  // first: the peak is cut to -12 dB, which is 6 below the tone's own level, and the filter then
  // takes its 26.918.
  for (const Case c : {Case{false, 12.0f - 26.918f}, Case{true, -6.0f - 26.918f}}) {
    EffectScene s;
    auto cut = low_pass(1100.0f);
    auto limit = limiter(0.0f, -12.0f);
    // The cast to the base pointer gives both arms of the conditional a common type; pointers to
    // the two effect classes don't convert to each other.
    ASSERT_EQ(s.fx.add_effect(c.limiter_first ? std::shared_ptr<AudioEffect>(limit) : cut), Error::Ok);
    ASSERT_EQ(s.fx.add_effect(c.limiter_first ? std::shared_ptr<AudioEffect>(cut) : limit), Error::Ok);
    s.tone(5000.0, 12.0f);
    EXPECT_NEAR(s.level_db(48000), c.expected_db, 0.5f) << (c.limiter_first ? "limiter first" : "filter first");
  }
}

TEST(AudioLimiter, ALoudInputIsHeldUnderTheCeilingAndAQuietOneOnlyTakesThePreGain) {
  struct Case {
    const char* what;
    float pre_gain_db;
    float ceiling_db;
    float input_db;  // the player's volume on a sine of 0.5
  };
  // Peaks after both gains, against the ceiling: 2.81 against 0.84, 1.99 against 0.50, 0.126
  // against 0.84 and 0.25 against 1.0. The first two must be limited, the last two must not.
  const Case cases[] = {
      {"+12 dB raised by +3 dB into a -1.5 dB ceiling", 3.0f, -1.5f, 12.0f},
      {"+12 dB into a -6 dB ceiling", 0.0f, -6.0f, 12.0f},
      {"-12 dB stays as it is", 0.0f, -1.5f, -12.0f},
      {"-12 dB raised by +6 dB", 6.0f, 0.0f, -12.0f},
  };
  for (const Case& c : cases) {
    EffectScene s;
    ASSERT_EQ(s.fx.add_effect(limiter(c.pre_gain_db, c.ceiling_db)), Error::Ok);
    s.tone(441.0, c.input_db);
    const auto out = s.render(9600);
    const float ceiling = db_to_linear(c.ceiling_db);
    const float wanted = 0.5f * db_to_linear(c.input_db + c.pre_gain_db);
    float peak = 0.0f;
    for (const Vec2& f : out) {
      // Checked from the first frame on, so a limiter that lets the opening peak through before it
      // reacts would fail. The factor allows for float rounding and nothing more.
      ASSERT_LE(std::abs(f.x), ceiling * (1.0f + 1e-6f)) << c.what;
      peak = std::max(peak, std::abs(f.x));
    }
    // Below the ceiling the waveform itself is compared from frame 0, so the limiter may neither
    // change the shape nor delay the sound.
    if (wanted < ceiling) {
      for (int i = 0; i < 9600; i += 7)
        ASSERT_NEAR(out[i].x, wanted * std::sin(2.0 * M_PI * 441.0 * i / kRate), 1e-5) << c.what << " frame " << i;
    } else {
      // The upper bound alone would be met by silence; the peak also has to come within 1% of the
      // ceiling.
      EXPECT_GT(peak, ceiling * 0.99f) << c.what << ": limited to the ceiling, not below it";
    }
  }
}

TEST(AudioLimiter, AfterAPeakTheGainRecovers) {
  LoopbackScene s;
  AudioBus& fx = s.audio.add_bus("Fx");
  ASSERT_EQ(fx.add_effect(limiter(0.0f, -1.5f)), Error::Ok);
  // A tenth of a second at full scale, then a second at a tenth of it.
  std::vector<float> samples(int(1.1 * kRate));
  for (int i = 0; i < int(samples.size()); ++i)
    samples[i] = (i < kRate / 10 ? 1.0f : 0.1f) * float(std::sin(2.0 * M_PI * 441.0 * i / kRate));
  // At +12 dB the loud part peaks near 3.98, far over the ceiling of 0.84, and the quiet part near
  // 0.40, under it. Whatever reduction is left in the quiet part is therefore the gain still on
  // its way back.
  s.player(AudioClip::from_samples(samples, kRate, 1), 12.0f, "Fx")->play();
  const auto out = s.render(int(samples.size()));
  const float quiet = 0.1f * db_to_linear(12.0f);
  float just_after = 0.0f;
  // 200 frames are nearly two periods of 441 Hz, enough to contain a real peak of the quiet tone.
  for (int i = kRate / 10; i < kRate / 10 + 200; ++i) just_after = std::max(just_after, std::abs(out[i].x));
  EXPECT_LT(just_after, 0.5f * quiet) << "just after the peak it is still held down";
  // From 24000 frames after the loud part on, the error may be at most 1% of the quiet peak, so
  // the gain has to be all but fully back by then.
  for (int i = kRate / 10 + kRate / 2; i < int(out.size()); i += 11)
    ASSERT_NEAR(out[i].x, db_to_linear(12.0f) * samples[i], 0.01f * quiet) << "half a second later, frame " << i;
}

}  // namespace
}  // namespace orv::test
