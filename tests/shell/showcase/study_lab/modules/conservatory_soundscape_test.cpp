// The conservatory's soundscape on the loopback output, its bus read back:
// emitters, door filter and gain, thunder queue and line, switching, the
// drained clean-up, and the missing folder and files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/audio/audio_bus.h"
#include "engine/audio/audio_effect.h"
#include "engine/audio/audio_server.h"
#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "shell/showcase/study_lab/modules/conservatory_audio_v5.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using Audio = ConservatoryAudioV5;

// The position in this list sets each file's pitch in start(): rain_north.wav at index 0 gets 200
// Hz, thunder_2.wav at index 10 gets 600 Hz. There are as many names as the emitters the build
// test counts.
const char* const kFiles[] = {"rain_north.wav",    "rain_east.wav",     "rain_west.wav", "rain_south.wav",
                              "rain_vault.wav",    "puddle_drip_0.wav", "puddle_drip_1.wav", "oil_lamp.wav",
                              "thunder_0.wav",     "thunder_1.wav",     "thunder_2.wav"};

// A mono 16-bit WAV of a sine, `frames` long at 48 kHz.
std::string sine_wav(double hz, int frames) {
  std::string pcm;
  for (int i = 0; i < frames; ++i) {
    // The amplitude of 8000 is well inside the 16-bit limit of 32767, so the cast cannot overflow.
    // `hz` being a double keeps the division by 48000 from truncating.
    const auto v = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * hz * i / 48000.0));
    // WAV samples are little-endian, so the low byte goes first: 8000, or 0x1f40, is stored as 40
    // 1f.
    pcm.push_back(static_cast<char>(v & 0xff));
    pcm.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  // The braces pick the initializer-list constructor, which keeps zero bytes. A C string would end
  // at the first one and shorten the header.
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // The 36 is what follows the RIFF size field before the samples: 4 for WAVE, 24 for the fmt
  // chunk, 8 for the data header. With 4800 frames the samples take 9600 bytes, so the field holds
  // 9636. The byte rate is 48000 * 2 = 96000.
  return "RIFF" + u32(36 + static_cast<std::uint32_t>(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
         u32(48000) + u32(96000) + u16(2) + u16(16) + "data" + u32(static_cast<std::uint32_t>(pcm.size())) + pcm;
}

// The room is its own scene node, so the soundscape the module builds becomes its child and the
// tests can count it there.
class RoomStandIn : public Node3D, public SoundRoom {
 public:
  explicit RoomStandIn(std::string dir) : Node3D("Conservatory"), dir_(std::move(dir)) {}
  Node3D& room_node() override { return *this; }
  std::string asset_dir() const override { return dir_; }
  std::optional<bool> autoplay_audio() const override { return autoplay; }
  Vec3 wick_position(std::string_view) override { return wick; }

  // Left empty, the room states no preference, and on the loopback output the loops then play. It
  // has to be set before build(), as the autoplay test does.
  std::optional<bool> autoplay;
  // An infinite position stands for a room without a flame. The build test first expects the
  // fallback place for the lamp, then sets a finite wick and expects the lamp to follow at the
  // next tick.
  Vec3 wick{std::numeric_limits<float>::infinity()};

 private:
  std::string dir_;
};

// Each test calls start() first: until then `room` is null and no audio server has been started.
// The tree owns the room, so `room` is only a borrowed pointer.
class SoundscapeTest : public ::testing::Test {
 protected:
  test::ShowcaseTree t;
  RoomStandIn* room = nullptr;
  std::string audio_dir;

  void start(AudioOutputKind output = AudioOutputKind::Loopback, bool with_files = true) {
    AudioServer::start(t.tree(), {.output = output});
    const std::string assets = fs::join(t.user_dir(), "assets");
    // The recordings go into conservatory_v6/audio, a sibling of the "conservatory" folder the
    // room reports. The path is set even when no files are written.
    audio_dir = fs::join(assets, "conservatory_v6/audio");
    if (with_files) {
      (void)fs::make_dirs(audio_dir);
      // Each file gets its own pitch, 40 Hz above the one before, and lasts 4800 frames, 0.1 s.
      // The build test expects that length back as the loop end.
      int k = 0;
      for (const char* file : kFiles) (void)fs::write_file(fs::join(audio_dir, file), sine_wav(200.0 + 40 * k++, 4800));
    }
    room = t.tree().root()->make_child<RoomStandIn>(fs::join(assets, "conservatory"));
  }
  AudioServer& audio() { return AudioServer::of(t.tree()); }
  // Looked up afresh at each call, because cleanup() lets the node go and this must then give
  // null.
  Soundscape* sound() { return Audio::find(*room); }
  AudioBus* bus() { return sound() ? audio().bus(sound()->bus) : nullptr; }
  // Needs a live soundscape, as sound() is dereferenced here. The result is null when the child is
  // missing or is no 3D player.
  SoundPlayer3D* player(const char* name) { return dynamic_cast<SoundPlayer3D*>(sound()->find_child(name)); }
};

TEST_F(SoundscapeTest, BuildMakesElevenEmittersOnAPrivateBus) {
  start();
  Audio::build(*room);
  Soundscape* s = sound();
  ASSERT_NE(s, nullptr);
  // The node's id in the name keeps the buses of successive builds apart while an old one is still
  // draining.
  EXPECT_EQ(s->bus, "ConservatoryFoley_" + std::to_string(s->id()));
  ASSERT_NE(bus(), nullptr);
  EXPECT_EQ(audio().bus_index(s->bus), audio().bus_count() - 1);
  ASSERT_EQ(bus()->effect_count(), 2);
  EXPECT_NE(dynamic_cast<AudioLowPass*>(bus()->effect(0)), nullptr);
  // The low-pass is bypassed because the door mix starts at 1, fully open; the limiter after it
  // stays on.
  EXPECT_FALSE(bus()->is_effect_enabled(0));
  auto* limiter = dynamic_cast<AudioLimiter*>(bus()->effect(1));
  ASSERT_NE(limiter, nullptr);
  EXPECT_TRUE(bus()->is_effect_enabled(1));
  EXPECT_EQ(limiter->pre_gain_db(), 3.0f);
  EXPECT_EQ(limiter->ceiling_db(), -1.5f);
  EXPECT_EQ(bus()->volume_db(), 0.0f);
  EXPECT_EQ(s->child_count(), 11);
  EXPECT_EQ(s->loops.size(), 8u);
  EXPECT_EQ(s->thunder.size(), 3u);
  // `plays` serves twice below: an emitter that starts at build is also expected to loop, and a
  // thunder strike does neither.
  struct Case {
    const char* node;
    float unit, reach, gain, ceiling;
    bool plays;
  };
  const Case cases[] = {{"GlassRainNorth", 4.1f, 14, -6.0f, 0.0f, true},
                        {"GlassRainSouth", 3.6f, 14, -8.0f, 0.0f, true},
                        {"PuddleDrip1", 0.9f, 5, -16.0f, -8.0f, true},
                        {"OilLampChimney", 0.7f, 2.2f, -24.0f, -16.0f, true},
                        {"StormThunder2", 22.0f, 80, 3.0f, 6.0f, false}};
  for (const Case& c : cases) {
    SoundPlayer3D* p = player(c.node);
    ASSERT_NE(p, nullptr) << c.node;
    EXPECT_EQ(p->bus(), s->bus);
    EXPECT_FLOAT_EQ(p->unit_size(), c.unit) << c.node;
    EXPECT_FLOAT_EQ(p->max_distance(), c.reach) << c.node;
    EXPECT_FLOAT_EQ(p->volume_db(), c.gain) << c.node;
    EXPECT_FLOAT_EQ(p->max_db(), c.ceiling) << c.node;
    EXPECT_EQ(p->is_playing(), c.plays) << c.node;
    auto clip = std::dynamic_pointer_cast<AudioClip>(p->stream());
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->is_looping(), c.plays) << c.node;
    if (c.plays) {
      EXPECT_EQ(clip->loop_end(), 4800);
    }
  }
  // Without a flame the lamp sits where the fallback bench's flame stands.
  const Vec3 lamp = SoundRoom::bench_frame() * Vec3(-0.112f, 1.22f, -0.15f);
  EXPECT_EQ(player("OilLampChimney")->position(), lamp);
  room->wick = Vec3(-0.3f, 1.1f, 0.2f);
  Audio::tick(*room, 0.016, 0.1);
  EXPECT_EQ(player("OilLampChimney")->position(), room->wick);
  // A second build changes nothing.
  Audio::build(*room);
  // Still one child: the second build adds no further soundscape.
  EXPECT_EQ(room->child_count(), 1);
}

TEST_F(SoundscapeTest, TheDoorMixFiltersAndLowersTheBus) {
  start();
  Audio::build(*room);
  Audio::set_door_mix(*room, 0.0f);
  auto* filter = dynamic_cast<AudioLowPass*>(bus()->effect(0));
  EXPECT_TRUE(bus()->is_effect_enabled(0));
  EXPECT_FLOAT_EQ(filter->cutoff_hz(), 1100.0f);
  EXPECT_FLOAT_EQ(bus()->volume_db(), -10.0f);
  Audio::set_door_mix(*room, 0.5f);
  EXPECT_TRUE(bus()->is_effect_enabled(0));
  // The cutoff moves by ratio, not by equal steps: 1100 * 17^mix gives 1100 at 0, about 4535 at
  // 0.5 and 18700 at 1. The volume is linear in decibels, -10 + 10 * mix, hence -5 here.
  EXPECT_NEAR(filter->cutoff_hz(), 1100.0f * std::sqrt(17.0f), 0.05f);
  EXPECT_FLOAT_EQ(bus()->volume_db(), -5.0f);
  Audio::set_door_mix(*room, 1.0f);
  // Fully open bypasses the filter, although its cutoff is still moved to the top of the range.
  EXPECT_FALSE(bus()->is_effect_enabled(0));
  EXPECT_NEAR(filter->cutoff_hz(), 18700.0f, 0.05f);
  EXPECT_FLOAT_EQ(bus()->volume_db(), 0.0f);
  EXPECT_FALSE(bus()->is_mute());
  // The door is left at 1, which adds 0 dB, so the bus volume now shows the gain alone. Zero gain
  // mutes the bus and puts -80 dB in place of minus infinity.
  Audio::set_gain(*room, 0.0f);
  EXPECT_TRUE(bus()->is_mute());
  EXPECT_FLOAT_EQ(bus()->volume_db(), -80.0f);
  Audio::set_gain(*room, 4.0f);  // clamped to 1
  EXPECT_FALSE(bus()->is_mute());
  EXPECT_FLOAT_EQ(bus()->volume_db(), 0.0f);
}

TEST_F(SoundscapeTest, LightningQueuesStrikesInTurnAndTheyPlayWhenDue) {
  start();
  Audio::build(*room);
  for (double at : {8.2, 36.2, 64.2, 92.2}) Audio::on_lightning(*room, at);
  const auto& pending = sound()->pending;
  ASSERT_EQ(pending.size(), 4u);
  // The three strikes are taken in turn, so the fourth flash wraps round to strike 0.
  const int strikes[] = {0, 1, 2, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pending[i].strike, strikes[i]);
  // Each strike has its own delay after the flash: 1.35 s for strike 0 and 1.72 s for strike 1.
  EXPECT_DOUBLE_EQ(pending[0].at, 8.2 + 1.35);
  EXPECT_DOUBLE_EQ(pending[1].at, 36.2 + 1.72);
  testing::internal::CaptureStdout();
  // The first strike is due at 9.55, so the tick at 9.5 must stay silent and the one at 9.6 plays
  // it. Both ticks are captured together, so the single line of output proves this.
  Audio::tick(*room, 0.016, 9.5);
  Audio::tick(*room, 0.016, 9.6);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "CONSERVATORY_AUDIO_THUNDER strike=0 elapsed=9.600\n");
  EXPECT_TRUE(player("StormThunder0")->is_playing());
  EXPECT_EQ(sound()->pending.size(), 3u);
  // Deactivating clears the queue and silences the thunder.
  Audio::set_active(*room, false);
  EXPECT_TRUE(sound()->pending.empty());
  EXPECT_FALSE(player("StormThunder0")->is_playing());
  EXPECT_FALSE(player("GlassRainVault")->is_playing());
  Audio::on_lightning(*room, 100.0);
  EXPECT_TRUE(sound()->pending.empty()) << "an inactive soundscape takes no lightning";
  Audio::set_active(*room, true);
  EXPECT_TRUE(player("GlassRainVault")->is_playing());
}

TEST_F(SoundscapeTest, CuesDueInOneTickPlayTheLaterQueuedFirst) {
  start();
  Audio::build(*room);
  Audio::on_lightning(*room, 1.0);   // strike 0 due at 2.35
  // 0.65 + 1.72 = 2.37, so both cues have fallen due by the tick at 3.0, and the strike queued
  // second is printed first.
  Audio::on_lightning(*room, 0.65);  // strike 1 due at 2.37
  testing::internal::CaptureStdout();
  Audio::tick(*room, 0.016, 3.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CONSERVATORY_AUDIO_THUNDER strike=1 elapsed=3.000\nCONSERVATORY_AUDIO_THUNDER strike=0 elapsed=3.000\n");
  EXPECT_TRUE(sound()->pending.empty());
}

TEST_F(SoundscapeTest, CleanupDrainsBeforeTheBusGoes) {
  start();
  Audio::build(*room);
  // Copied now, since once the node has gone neither sound() nor bus() can lead to the bus.
  const std::string name = sound()->bus;
  Audio::cleanup(*room);
  // The bus is muted and the streams are dropped within cleanup() itself, before any frame has
  // passed.
  EXPECT_TRUE(audio().bus(name)->is_mute());
  for (Node* c : sound()->children()) EXPECT_EQ(dynamic_cast<SoundPlayer3D*>(c)->stream(), nullptr);
  t.tree().step(16);
  EXPECT_EQ(Audio::find(*room), nullptr) << "the node goes at the end of the frame";
  EXPECT_NE(audio().bus(name), nullptr) << "the bus outlives the node by the drain";
  // This brings the time since cleanup to 16 + 60 = 76 ms, still under 0.1 s. The ten steps below
  // take it to 236 ms, by when the bus must be gone.
  t.tree().step(60);
  EXPECT_NE(audio().bus(name), nullptr) << "no drain is shorter than 0.1 s";
  for (int i = 0; i < 10; ++i) t.tree().step(16);
  EXPECT_EQ(audio().bus(name), nullptr);
}

TEST_F(SoundscapeTest, TenBuildsAndCleanupsLeaveNoFoleyBus) {
  start();
  for (int round = 0; round < 10; ++round) {
    Audio::build(*room);
    ASSERT_NE(sound(), nullptr);
    (void)audio().render(480);  // the mix runs, so each drain stays a few mix periods
    Audio::cleanup(*room);
    // Ends the frame, so the old node has left the room before the next build. Its bus may still
    // be draining, which means several can exist at once.
    t.tree().step(16);
  }
  // 20 steps of 16 ms are 320 ms, time for the last drains to finish. One bus is left, the same
  // count as when nothing was ever built.
  for (int i = 0; i < 20; ++i) t.tree().step(16);
  for (const std::string& name : audio().bus_names()) EXPECT_EQ(name.rfind("ConservatoryFoley_", 0), std::string::npos) << name;
  EXPECT_EQ(audio().bus_count(), 1);
}

TEST_F(SoundscapeTest, AMissingFolderWarnsAndEveryCallDoesNothing) {
  start(AudioOutputKind::Loopback, false);
  testing::internal::CaptureStdout();
  Audio::build(*room);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Missing Conservatory field recordings. Run tools/study_lab/build_conservatory_audio_v5.py."),
            std::string::npos);
  EXPECT_EQ(sound(), nullptr);
  // With no soundscape in the room, each of these calls has to return without adding a bus or a
  // child.
  Audio::set_active(*room, true);
  Audio::set_gain(*room, 0.5f);
  Audio::set_door_mix(*room, 0.0f);
  Audio::on_lightning(*room, 1.0);
  Audio::tick(*room, 0.0, 5.0);
  Audio::cleanup(*room);
  EXPECT_EQ(audio().bus_count(), 1);
  EXPECT_EQ(room->child_count(), 0);
}

TEST_F(SoundscapeTest, AMissingStemLeavesItsEmitterSilent) {
  start();
  (void)fs::remove(fs::join(audio_dir, "rain_east.wav"));
  testing::internal::CaptureStdout();
  Audio::build(*room);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Missing recorded Conservatory stem: rain_east.wav"),
            std::string::npos);
  ASSERT_NE(player("GlassRainEast"), nullptr);
  // The emitter node is still made, only without a stream, and its neighbours play as usual.
  EXPECT_EQ(player("GlassRainEast")->stream(), nullptr);
  EXPECT_TRUE(player("GlassRainWest")->is_playing());
}

TEST_F(SoundscapeTest, ARoomThatDoesNotAutoplayBuildsSilent) {
  start();
  // Set before build(), so the soundscape starts inactive: it refuses lightning until set_active()
  // switches it on.
  room->autoplay = false;
  Audio::build(*room);
  EXPECT_FALSE(sound()->active);
  EXPECT_FALSE(player("GlassRainNorth")->is_playing());
  Audio::on_lightning(*room, 8.2);
  EXPECT_TRUE(sound()->pending.empty());
  Audio::set_active(*room, true);
  EXPECT_TRUE(player("GlassRainNorth")->is_playing());
}

TEST_F(SoundscapeTest, UnmixedAudioOnlyRecordsTheSwitch) {
  start(AudioOutputKind::Null);
  // A headless run counts as mixed by itself, so it is turned off here to leave none of the three
  // conditions true.
  t.tree().os().set_headless(false);
  ASSERT_FALSE(Audio::_mix_audio(t.tree()));
  Audio::build(*room);
  EXPECT_FALSE(player("GlassRainNorth")->is_playing());
  Audio::set_active(*room, false);
  Audio::set_active(*room, true);
  // The switch is remembered although no player starts. Lightning is refused too, even with the
  // soundscape active.
  EXPECT_TRUE(sound()->active);
  EXPECT_FALSE(player("GlassRainNorth")->is_playing());
  Audio::on_lightning(*room, 8.2);
  EXPECT_TRUE(sound()->pending.empty());
}

TEST(AudioMix, AnyOfItsThreeConditionsMixes) {
  struct Case {
    AudioOutputKind output;
    bool movie, headless, mixed;
  };
  // The first row has none of the conditions; each of the others has exactly one, so each is shown
  // to be enough alone.
  const Case cases[] = {{AudioOutputKind::Null, false, false, false},
                        {AudioOutputKind::Null, true, false, true},
                        {AudioOutputKind::Null, false, true, true},
                        {AudioOutputKind::Loopback, false, false, true}};
  for (const Case& c : cases) {
    // A fresh tree for each row keeps the movie file of one case from leaking into the next.
    test::ShowcaseTree t;
    AudioServer::start(t.tree(), {.output = c.output});
    if (c.movie) t.tree().os().set_movie_file("/tmp/run.avi");
    t.tree().os().set_headless(c.headless);
    EXPECT_EQ(Audio::_mix_audio(t.tree()), c.mixed) << c.movie << c.headless;
  }
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

TEST_F(SoundscapeTest, OutOfTheTreeTheMixCallsChangeNothing) {
  // As the room leaves the tree its host may still switch the sound off.
  start();
  Audio::build(*room);
  ASSERT_NE(sound(), nullptr);
  // `owned` keeps the detached room and its soundscape alive, so `room` stays valid to the end of
  // the test.
  std::unique_ptr<Node> owned = t.tree().root()->remove_child(room);
  ASSERT_NE(sound(), nullptr);
  ASSERT_EQ(sound()->tree(), nullptr);
  Audio::set_active(*room, false);
  Audio::set_gain(*room, 0.3f);
  Audio::set_door_mix(*room, 0.2f);
  Audio::on_lightning(*room, 1.0);
  // These are the values the soundscape was built with; none of the four calls above has touched
  // them.
  EXPECT_TRUE(sound()->active);
  EXPECT_EQ(sound()->level, 1.0f);
  EXPECT_EQ(sound()->door_mix, 1.0f);
  EXPECT_TRUE(sound()->pending.empty());
}

}  // namespace
}  // namespace orv::shell
