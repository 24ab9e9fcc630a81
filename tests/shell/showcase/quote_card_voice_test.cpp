// What the quote card sounds and moves like while it speaks: the
// synthesized chime, its one flat player at -2 dB heard through the
// loopback device, the update clip, the speaking bars and the snapshot.
#include "shell/showcase/quote_card.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/audio/audio_server.h"
#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/render/image.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "tests/shell/showcase/quote_card_fixture.h"
#include "tests/support/tone_file.h"

using namespace orv;
using orv::shell::QuoteCard;
using State = QuoteCard::State;

namespace {

// Output rate of the loopback device, twice the chime's 24,000 Hz. The gain test scales its energy
// sum by that ratio, so it holds for another rate too, provided half a second still covers the
// chime.
constexpr int kMixRate = 48000;

void loopback(SceneTree& tree) {
  AudioServer::start(tree, {.output = AudioOutputKind::Loopback, .mix_rate = kMixRate});
}

// A package folder holding only what a test writes into it.
struct Package {
  std::string dir = fs::make_temp_dir("orvane-quote");
  // The cast drops the result of the removal, so a folder that cannot be deleted does not fail the
  // test.
  ~Package() { (void)fs::remove_all(dir); }
  // Creates the parent folders as well, so the caller can write to the returned path at once.
  std::string path(const std::string& rel) const {
    const std::string p = fs::join(dir, rel);
    // EXPECT rather than ASSERT: a GoogleTest ASSERT returns without a value, which does not
    // compile in a function returning a string.
    EXPECT_EQ(fs::make_dirs(fs::parent_dir(p)), Error::Ok);
    return p;
  }
};

}  // namespace

TEST(QuoteCardChime, IsTheSumOfTwoDecayingBells) {
  const std::vector<std::int16_t> pcm = QuoteCard::chime_pcm();
  // 8,160 samples at 24,000 Hz are 0.34 s.
  ASSERT_EQ(pcm.size(), 8160u);
  // Fixed values guard against the formula below and the code drifting together. Sample 240 is t =
  // 0.01 s: the first bell's envelope is exp(-0.11) = 0.896, its sine -0.715, so 0.55 * 0.896 *
  // -0.715 * 6000 gives about -2113. The second bell has not begun.
  const std::vector<std::pair<int, int>> samples = {{0, 0}, {240, -2113}, {1600, 2056}, {3000, -1203}};
  for (const auto& [n, value] : samples) EXPECT_NEAR(pcm[std::size_t(n)], value, 1) << "sample " << n;
  // Recomputed from the formula at a few more places, and never louder than 6,000.
  constexpr double kTau = 6.283185307179586;
  // The second bell enters 0.065 s in, at sample 1560, so 1559 to 1561 straddle its start. Sample
  // 10 lies in the attack, which reaches full level after 1/220 s (about sample 109), and 8159 is
  // the last sample.
  for (int n : {10, 1559, 1560, 1561, 4000, 8159}) {
    const double t = n / 24000.0, tb = std::max(0.0, t - 0.065);
    const double a = std::min(1.0, 220 * t) * std::exp(-11 * t), b = std::min(1.0, 220 * tb) * std::exp(-9.5 * tb);
    const double v = 0.55 * a * std::sin(kTau * 587.33 * t) +
                     b * (0.65 * std::sin(kTau * 880 * tb) + 0.22 * std::sin(kTau * 1318.5 * tb));
    EXPECT_NEAR(pcm[std::size_t(n)], std::round(std::clamp(v, -1.0, 1.0) * 6000), 1) << "sample " << n;
  }
  // ASSERT stops at the first sample that is too loud instead of reporting thousands of them.
  for (std::int16_t s : pcm) ASSERT_LE(std::abs(int(s)), 6000);
}

TEST(QuoteCardChime, PlaysOnOneFlatPlayerAtMinusTwoDecibels) {
  test::CardTree t(false, loopback);
  t.card->present(State::Ready, test::head_pose(), true);
  const SoundPlayer* voice = t.card->voice();
  ASSERT_NE(voice, nullptr);
  EXPECT_FLOAT_EQ(voice->volume_db(), -2.0f);
  ASSERT_TRUE(voice->is_playing());
  const auto clip = std::dynamic_pointer_cast<AudioClip>(voice->stream());
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->sample_rate(), 24000);
  EXPECT_EQ(clip->frames(), 8160);

  // Heard through the loopback device: the energy ratio of what came out
  // to the chime itself (at twice the rate) gives the player's gain.
  const std::vector<Vec2> out = AudioServer::of(t.tree()).render(kMixRate / 2);
  const std::vector<std::int16_t> pcm = QuoteCard::chime_pcm();
  double heard = 0.0, made = 0.0;
  for (const Vec2& f : out) heard += double(f.x) * f.x;
  for (std::int16_t s : pcm) made += (s / 32768.0) * (s / 32768.0);
  // At twice the rate the same sound has twice as many samples and so twice the summed energy,
  // which the rate ratio cancels. The square root turns energy into amplitude: -2 dB is 10^(-2/20)
  // = 0.794, and the tolerance is about two percent of that.
  const double gain = std::sqrt(heard / (made * double(kMixRate) / 24000.0));
  EXPECT_NEAR(gain, 0.794, 0.016);
  // The gain above is measured on the left channel alone; an exact match between the channels
  // makes it hold for both.
  float right_left = 0.0f;
  for (const Vec2& f : out) right_left = std::max(right_left, std::abs(f.x - f.y));
  EXPECT_EQ(right_left, 0.0f) << "a flat player is the same on both channels";
}

TEST(QuoteCardChime, EachStateHasItsSound) {
  // Declared before the card tree, so it is destroyed after it and the folder outlives the card.
  Package package;
  ASSERT_TRUE(test::tone_file(package.path(QuoteCard::UPDATE_VOICE), 0.2));
  test::CardTree t(false, [&](SceneTree& tree) {
    loopback(tree);
    tree.paths().set_package_dir(package.dir);
  });
  // Fetched once and used to the end: the test expects one player whose stream changes, not a new
  // player for each state.
  const SoundPlayer* voice = t.card->voice();
  t.card->present(State::Ready, test::head_pose(), false);
  EXPECT_FALSE(voice->is_playing()) << "silent unless asked to speak";
  t.card->present(State::Updated, test::head_pose(), true);
  ASSERT_TRUE(voice->is_playing());
  const auto update = std::dynamic_pointer_cast<AudioClip>(voice->stream());
  ASSERT_NE(update, nullptr);
  EXPECT_NE(update->frames(), 8160) << "the update clip, not the chime";
  // Sending while the update clip plays swaps that clip for the chime, recognised by its 8,160
  // frames.
  ASSERT_TRUE(t.card->send(true));
  ASSERT_TRUE(voice->is_playing());
  EXPECT_EQ(std::dynamic_pointer_cast<AudioClip>(voice->stream())->frames(), 8160);
  EXPECT_TRUE(t.card->dismiss());
  EXPECT_FALSE(voice->is_playing()) << "a dismiss stops the voice";
}

// The chime is synthesized but the update clip comes from the package. With an empty package the
// card stays silent and does not fall back to the chime.
TEST(QuoteCardChime, AMissingUpdateClipPlaysNothing) {
  Package package;
  test::CardTree t(false, [&](SceneTree& tree) {
    loopback(tree);
    tree.paths().set_package_dir(package.dir);
  });
  t.card->present(State::Updated, test::head_pose(), true);
  EXPECT_FALSE(t.card->voice()->is_playing());
}

TEST(QuoteCardChime, TheAdvertCardNeverSpeaksItself) {
  test::CardTree t(true, loopback);
  for (State s : {State::Ready, State::Updated}) {
    t.card->present(s, test::head_pose(), true);
    EXPECT_FALSE(t.card->voice()->is_playing()) << quote_state_name(s);
  }
  // The send itself still succeeds on the advert card; just the sound is left out.
  ASSERT_TRUE(t.card->send(true));
  EXPECT_FALSE(t.card->voice()->is_playing());
}

TEST(QuoteCardBars, OneUpdateFollowsTheCadence) {
  for (double clock : {0.0, 0.5, 1.3, 7.25}) {
    SCOPED_TRACE(clock);
    test::CardTree t;
    t.card->present(State::Ready, test::head_pose());
    // No frame is stepped before the checks, so this call must itself advance the bars by one 1/60
    // s update. That is why the expected values use clock + dt.
    t.card->set_voice_visualizer_active(true, clock);
    const double dt = 1.0 / 60.0;
    const double c = clock + dt;
    const double cadence = 0.72 + 0.18 * std::sin(7.8 * c) + 0.1 * std::sin(13.4 * c + 0.7);
    // The cadence swings between 0.44 and 1.0, so the clamp trims its deepest dips. Energy eases
    // up from zero: one step covers 1 - exp(-16/60) = 0.234 of the way, so clock 0 gives 0.823 *
    // 0.234 = 0.193.
    const double energy = std::clamp(cadence, 0.48, 1.0) * (1.0 - std::exp(-dt * 16.0));
    EXPECT_NEAR(t.card->voice_energy(), energy, 1e-5);
    for (int i = 0; i < 5; ++i) {
      const double wave = 0.5 + 0.5 * std::sin(c * QuoteCard::VOICE_BAR_RATES[i] + QuoteCard::VOICE_BAR_PHASES[i]);
      const double harmonic = 0.5 + 0.5 * std::sin(c * 0.57 * QuoteCard::VOICE_BAR_RATES[i] + 1.7 * i);
      const double shaped = (0.24 + 0.76 * (0.7 * wave + 0.3 * harmonic)) * QuoteCard::VOICE_BAR_WEIGHTS[i];
      // Uses the energy already updated in this step, not the previous one.
      const double target = std::clamp(0.28 + shaped * (0.42 + 0.65 * energy), 0.26, 1.15);
      // Bars rest at 0.24 and ease towards the target, covering 1 - exp(-20/60) = 0.283 of the
      // distance in the first step.
      const double level = 0.24 + (target - 0.24) * (1.0 - std::exp(-dt * 20.0));
      EXPECT_NEAR(t.card->voice_bar_level(i), level, 1e-4) << "bar " << i;
      EXPECT_NEAR(t.card->voice_bar(i)->scale().y, level, 1e-4) << "bar " << i;
      EXPECT_TRUE(t.card->voice_bar(i)->is_visible());
    }
  }
}

TEST(QuoteCardBars, SilentBarsSettleAtRestAndHide) {
  test::CardTree t;
  t.card->present(State::Ready, test::head_pose());
  t.card->set_voice_visualizer_active(true, 0.0);
  t.seconds(1.0);
  EXPECT_GT(t.card->voice_energy(), 0.4f);
  t.card->set_voice_visualizer_active(false);
  bool hid = false;
  for (int i = 0; i < 180; ++i) {
    t.frames(1);
    const bool shown = t.card->voice_bar(2)->is_visible();
    // Visibility must follow the energy threshold on every frame, including the one where it is
    // crossed. Bar 2 stands in for the five.
    EXPECT_EQ(shown, t.card->voice_energy() > 0.03f) << "frame " << i << " energy " << t.card->voice_energy();
    hid |= !shown;
  }
  // Without this the loop could pass with the energy never falling to 0.03 and the bars never
  // hiding.
  EXPECT_TRUE(hid);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(t.card->voice_bar_level(i), 0.24f, 1e-3f) << "bar " << i;
}

TEST(QuoteCardSnapshot, ShowsTheLargestCentredWidescreenRegion) {
  struct Case {
    int w, h;
    int crop_w, crop_h;
  };
  // Outside the centred 16:9 region the picture is red, inside it green.
  for (const Case& c : {Case{64, 24, 42, 24}, Case{32, 40, 32, 18}, Case{160, 90, 160, 90}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Package package;
    Image img(c.w, c.h, ImageFormat::RGBA8);
    img.fill(Color(1, 0, 0, 1));
    const int x0 = (c.w - c.crop_w) / 2, y0 = (c.h - c.crop_h) / 2;
    for (int y = y0; y < y0 + c.crop_h; ++y)
      for (int x = x0; x < x0 + c.crop_w; ++x) ASSERT_EQ(img.set_pixel(x, y, Color(0, 1, 0, 1)), Error::Ok);
    // A PNG under the snapshot's name: the picture is read by its content.
    ASSERT_EQ(fs::write_file(package.path("showcase/quote_assets/hydrangeas_3d.jpg"), img.encode_png()), Error::Ok);
    test::CardTree t(false, [&](SceneTree& tree) { tree.paths().set_package_dir(package.dir); });
    // The thumbnail is there without a present() or set_variant() call, read from the hydrangea
    // picture.
    const auto& texture = t.card->thumbnail();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width(), c.crop_w);
    EXPECT_EQ(texture->height(), c.crop_h);
    EXPECT_TRUE(texture->image().has_mipmaps());
    int red = 0;
    for (int y = 0; y < c.crop_h; ++y)
      for (int x = 0; x < c.crop_w; ++x) red += texture->image().get_pixel(x, y).r > 0.5f;
    // One red pixel would mean the crop is shifted or too large.
    EXPECT_EQ(red, 0);
    // Grasses has no picture here: the thumbnail empties.
    t.card->set_variant("grasses");
    EXPECT_EQ(t.card->thumbnail(), nullptr);
  }
}
