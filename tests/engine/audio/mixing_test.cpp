// The mix as it comes out of the loopback device, sample by sample.
#include <gtest/gtest.h>

#include "engine/scene/camera.h"
#include "tests/engine/audio/audio_fixture.h"

namespace orv::test {
namespace {

// At 0 dB and the mix rate no gain or resampling applies, so a mono clip must come out sample for
// sample on both sides. The 200 frames rendered past its 1000 show the silence after it.
TEST(AudioMix, AClipPlaysThroughTheDeviceUnchanged) {
  LoopbackScene s;
  auto clip = ramp_clip(1000);
  s.player(clip)->play();
  const auto out = s.render(1200);
  ASSERT_EQ(out.size(), 1200u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_FLOAT_EQ(out[i].x, clip->samples()[i]) << "frame " << i;
    ASSERT_FLOAT_EQ(out[i].y, clip->samples()[i]) << "frame " << i;
  }
  EXPECT_EQ(sounding(out).end, 1000) << "silence after the clip's end";
}

TEST(AudioMix, VolumesInDecibelsScaleTheAmplitude) {
  struct Case {
    float player_db;
    float bus_db;
    float master_db;
    float gain;
  };
  // -6 dB is a factor of 0.501, close enough to 0.5 for the 1% tolerance. Player, bus and master
  // gains multiply, so two of them at -6 dB give a quarter. -120 dB is one millionth, which counts
  // as silence here.
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 1.0f},
      {-6.0f, 0.0f, 0.0f, 0.5f},
      {0.0f, -6.0f, 0.0f, 0.5f},
      {0.0f, 0.0f, -6.0f, 0.5f},
      {-6.0f, -6.0f, 0.0f, 0.25f},
      {-120.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    LoopbackScene s;
    s.audio.add_bus("Ui").set_volume_db(c.bus_db);
    s.audio.master().set_volume_db(c.master_db);
    s.player(sine_clip(440.0, 0.8f, 4800), c.player_db, "Ui")->play();
    // 4800 frames hold exactly 44 periods of 440 Hz, so the RMS has no partial period in it.
    const Vec2 level = rms(s.render(4800));
    const float full = 0.8f / std::sqrt(2.0f);
    EXPECT_NEAR(level.x, full * c.gain, 0.01f * full) << c.player_db << " " << c.bus_db << " " << c.master_db;
    EXPECT_NEAR(level.y, level.x, 1e-6f);
  }
}

TEST(AudioMix, AMutedBusRendersSilenceAndOtherBusesPlayOn) {
  LoopbackScene s;
  s.audio.add_bus("Quiet").set_mute(true);
  s.player(dc_clip(0.5f, 480), 0.0f, "Quiet")->play();
  // A first frame of -1 means that nothing sounded in the whole render.
  EXPECT_EQ(sounding(s.render(480)).first, -1);

  s.player(dc_clip(0.25f, 480))->play();
  const auto out = s.render(480);
  // If the muted player still got through, this would be 0.75.
  EXPECT_FLOAT_EQ(out[0].x, 0.25f) << "only the unmuted player";

  s.audio.master().set_mute(true);
  s.player(dc_clip(0.25f, 480))->play();
  EXPECT_EQ(sounding(s.render(480)).first, -1) << "a muted master silences everything";
}

TEST(AudioMix, PlayersOnAnUnknownBusGoToMasterAndTheSumIsClamped) {
  LoopbackScene s;
  // The sum of 1.4 is clamped to 1.0. Were the player with the unknown bus dropped, 0.7 would be
  // left, so the one value checks both the fallback and the clamp.
  s.player(dc_clip(0.7f, 100), 0.0f, "NoSuchBus")->play();
  s.player(dc_clip(0.7f, 100))->play();
  const auto out = s.render(100);
  EXPECT_FLOAT_EQ(out[0].x, 1.0f);
  EXPECT_FLOAT_EQ(out[99].y, 1.0f);
}

// The listener is the viewport's current camera: at the origin looking
// along -z unless a case turns it.
TEST(AudioMix, APositionalPlayerIsPannedAndAttenuatedFromTheListener) {
  struct Case {
    const char* what;
    Vec3 position;
    float camera_yaw;
    Vec2 gains;  // expected linear gain per channel
  };
  // A source straight ahead gives each side the square root of one half, so the power of both
  // together equals that of a source fully on one side.
  const float c45 = std::sqrt(0.5f);
  // The gain is one over the distance: 0.5 at 2 m and 0.25 at 4 m. At 0.5 m it would be 2, but the
  // cap holds it at 1.4125, which is +3 dB. Panning then splits that gain between the sides.
  const Case cases[] = {
      {"left at 2 m", {-2, 0, 0}, 0.0f, {0.5f, 0.0f}},
      {"left at 4 m is half as loud", {-4, 0, 0}, 0.0f, {0.25f, 0.0f}},
      {"right at 2 m", {2, 0, 0}, 0.0f, {0.0f, 0.5f}},
      {"ahead at 2 m", {0, 0, -2}, 0.0f, {0.5f * c45, 0.5f * c45}},
      {"closer than the unit size it rises up to max_db", {0, 0, -0.5f}, 0.0f, {1.4125f * c45, 1.4125f * c45}},
      {"a turned listener hears the left source on its right", {-2, 0, 0}, kPiF, {0.0f, 0.5f}},
  };
  for (const Case& c : cases) {
    LoopbackScene s;
    auto* camera = s.tree.root()->make_child<Camera>();
    camera->rotate_y(c.camera_yaw);
    auto* p = s.player<SoundPlayer3D>(dc_clip(0.5f, 480));
    p->set_position(c.position);
    p->play();
    const auto out = s.render(480);
    // The clip is a constant 0.5, so any frame inside it shows the gain directly, without a
    // waveform to allow for.
    EXPECT_NEAR(out[100].x, 0.5f * c.gains.x, 1e-4f) << c.what;
    EXPECT_NEAR(out[100].y, 0.5f * c.gains.y, 1e-4f) << c.what;
  }
}

TEST(AudioMix, APositionalLevelIsCappedAtMaxDbAndSilentBeyondMaxDistance) {
  LoopbackScene s;
  auto* near = s.player<SoundPlayer3D>(dc_clip(0.5f, 480));
  // At 1 m a unit size of 1.5 would give a gain of 1.5. The cap of -6 dB brings it to 0.5012, and
  // being straight ahead leaves 0.707 of that per side.
  near->set_unit_size(1.5f);
  near->set_max_db(-6.0f);
  near->set_position({0, 0, -1});
  near->play();
  const auto out = s.render(480);
  EXPECT_NEAR(out[10].x, 0.5f * 0.5012f * std::sqrt(0.5f), 1e-4f) << "capped at -6 dB";

  auto* far = s.player<SoundPlayer3D>(dc_clip(0.5f, 480));
  far->set_max_distance(12.0f);
  // Half a metre past the limit the sound is gone altogether; distance alone would still leave a
  // gain of about 0.08.
  far->set_position({0, 0, -12.5f});
  far->play();
  EXPECT_EQ(sounding(s.render(480)).first, -1);
}

// The holder is what moves; the player never gets a position of its own, so the pan must come from
// its place in the world. Each render is 512 frames, and within the second one the gains run from
// the old side to the new.
TEST(AudioMix, APositionalPlayerFollowsItsNodeAndGlidesToTheNewGains) {
  LoopbackScene s;
  auto* holder = s.tree.root()->make_child<Node3D>();
  auto* p = holder->add_child(std::make_unique<SoundPlayer3D>());
  p->set_stream(dc_clip(0.5f, 4800));
  holder->set_position({-2, 0, 0});
  p->play();
  auto out = s.render(512);
  EXPECT_NEAR(out[511].x, 0.25f, 1e-4f);
  holder->set_position({2, 0, 0});
  out = s.render(512);
  EXPECT_GT(out[0].x, 0.2f) << "the first frame is still near the old side";
  EXPECT_NEAR(out[511].y, 0.25f, 1e-4f) << "the block ends on the new side";
  EXPECT_NEAR(out[511].x, 0.0f, 1e-4f);
  // The left side may fall but never rise from one frame to the next. A jump would be heard as a
  // click, and the check on the first frame above rules out one at the very start.
  for (int i = 1; i < 512; ++i) ASSERT_LE(out[i].x, out[i - 1].x + 1e-6f) << "a smooth glide, frame " << i;
}

TEST(AudioMix, AStereoClipKeepsItsSidesOnAFlatPlayer) {
  LoopbackScene s;
  // Samples are interleaved, so this is two frames of (0.5, -0.25). Unequal values of opposite
  // sign would show sides that were swapped or averaged.
  s.player(AudioClip::from_samples({0.5f, -0.25f, 0.5f, -0.25f}, kRate, 2))->play();
  const auto out = s.render(2);
  EXPECT_FLOAT_EQ(out[1].x, 0.5f);
  EXPECT_FLOAT_EQ(out[1].y, -0.25f);
}

}  // namespace
}  // namespace orv::test
