// The glass kit's interface sounds: their samples, their streams, and the
// silent play call that leaves a player alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_server.h"
#include "engine/audio/sound_player.h"
#include "shell/widgets/spatial.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using orv::shell::Spatial;

namespace {

// Widened to int before the absolute value, since 32768, the magnitude of the lowest sample, does
// not fit in 16 bits.
int peak(const std::vector<std::int16_t>& s) {
  int p = 0;
  for (std::int16_t v : s) p = std::max(p, std::abs(int(v)));
  return p;
}

// Root mean square of samples [from, to).
double rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  // An empty range would divide zero by zero, so `to` has to be greater than `from`.
  return std::sqrt(sum / double(to - from));
}

}  // namespace

TEST(UiSound, TheTickAndTheSelectChimeHaveTheirLengthsAndStayWithinTheirPeaks) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> samples;
    std::size_t count;
    int peak_below;
    int peak_above;
  };
  // At 24000 samples a second, 863 samples last about 36 ms and 2760 last 115 ms. The two peak
  // bounds catch both a sound that is too loud and one that came out nearly silent.
  const Case cases[] = {
      {"tick", Spatial::glass_tick_pcm(), 863, 2600, 1000},
      {"select", Spatial::glass_select_pcm(), 2760, 4300, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.samples.size(), c.count);
    EXPECT_LT(peak(c.samples), c.peak_below);
    EXPECT_GT(peak(c.samples), c.peak_above) << "audible, not silence";
    EXPECT_EQ(c.samples.front(), 0) << "the attack starts from silence";
    // Both die away: the last tenth is far quieter than the loudest tenth.
    const std::size_t tenth = c.count / 10;
    double loudest = 0.0;
    // For the tick a tenth is 86 samples. Ten whole windows end at 860 and the last 3 samples are
    // left out here, but the tail window below is measured back from the end and includes them.
    for (std::size_t i = 0; i + tenth <= c.count; i += tenth) loudest = std::max(loudest, rms(c.samples, i, i + tenth));
    // A quarter of the amplitude is a drop of about 12 dB.
    EXPECT_LT(rms(c.samples, c.count - tenth, c.count), loudest / 4.0);
  }
  EXPECT_EQ(Spatial::glass_tick_pcm(), Spatial::glass_tick_pcm()) << "the same every time";
}

TEST(UiSound, TheSelectChimesSecondVoiceEntersEighteenMillisecondsIn) {
  // Before 0.018 s only the first voice (1046.5 Hz with its octave) plays;
  // the second voice brings 1568 Hz. Correlate each window with 1568 Hz.
  const auto s = Spatial::glass_select_pcm();
  auto strength = [&](std::size_t from, std::size_t to) {
    // Correlating with both cosine and sine makes the result independent of the voice's phase;
    // with one of them alone a strong tone could cancel to nothing.
    double re = 0.0, im = 0.0;
    for (std::size_t i = from; i < to; ++i) {
      const double w = 6.283185307179586 * 1567.98 * double(i) / 24000.0;
      re += s[i] * std::cos(w);
      im += s[i] * std::sin(w);
    }
    return std::hypot(re, im) / double(to - from);
  };
  // 0.018 s is sample 432, so the windows are the 300 samples before the entry and the 300 after
  // it. Equal lengths let through equal amounts of the first voice, which keeps the comparison
  // fair.
  EXPECT_LT(strength(132, 432), strength(432, 732) / 4.0);
}

TEST(UiSound, TheStreamsAreMonoSixteenBitClipsMadeOncePerRun) {
  test::TempTree t;
  auto tick = Spatial::glass_tick_stream(t.tree());
  auto select = Spatial::glass_select_stream(t.tree());
  ASSERT_NE(tick, nullptr);
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(Spatial::glass_tick_stream(t.tree()), tick);
  EXPECT_NE(tick, select);
  EXPECT_EQ(tick->sample_rate(), 24000);
  EXPECT_EQ(tick->channels(), 1);
  EXPECT_FALSE(tick->is_looping());
  EXPECT_EQ(tick->frames(), 863);
  EXPECT_EQ(select->frames(), 2760);
  const auto pcm = Spatial::glass_tick_pcm();
  // Dividing by 32768 maps 16384 to 0.5 and the lowest sample to exactly -1. A stride of 37 checks
  // 24 samples spread over the whole clip.
  for (std::size_t i = 0; i < pcm.size(); i += 37) EXPECT_FLOAT_EQ(tick->samples()[i], float(pcm[i]) / 32768.0f) << i;
}

TEST(UiSound, PlayingAUiSoundLeavesThePlayerUntouchedAndTheMixSilent) {
  test::TempTree t;
  AudioServer& audio = AudioServer::start(t.tree(), {.output = AudioOutputKind::Loopback, .mix_rate = 48000});
  auto* idle = t.tree().root()->make_child<SoundPlayer>("Idle");
  // Set to a value other than the -16 passed below, so that a play call writing its volume to the
  // player would be noticed.
  idle->set_volume_db(-3.0f);
  auto* busy = t.tree().root()->make_child<SoundPlayer>("Busy");
  auto tone = AudioClip::from_samples(std::vector<float>(48000, 0.25f), 48000, 1);
  busy->set_stream(tone);
  busy->play();
  (void)audio.render(480);
  // Read after 480 frames, 10 ms, have been mixed, and compared after the calls to show that none
  // of them restarted or moved the player.
  const double position = busy->playback_position();

  Spatial::play_ui_sound(idle, Spatial::glass_tick_stream(t.tree()), -16.0f);
  Spatial::play_ui_sound(busy, Spatial::glass_select_stream(t.tree()));
  // A null player has to be accepted as well.
  Spatial::play_ui_sound(nullptr, Spatial::glass_select_stream(t.tree()));

  EXPECT_EQ(idle->stream(), nullptr);
  EXPECT_FLOAT_EQ(idle->volume_db(), -3.0f);
  EXPECT_FALSE(idle->is_playing());
  EXPECT_EQ(busy->stream(), tone);
  EXPECT_FLOAT_EQ(busy->volume_db(), 0.0f);
  EXPECT_TRUE(busy->is_playing());
  EXPECT_DOUBLE_EQ(busy->playback_position(), position);
  // Only the tone the busy player had is heard.
  for (const Vec2& f : audio.render(4800)) {
    ASSERT_FLOAT_EQ(f.x, 0.25f);
    ASSERT_FLOAT_EQ(f.y, 0.25f);
  }
}
