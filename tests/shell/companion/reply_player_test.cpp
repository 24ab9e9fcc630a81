// The companion's reply player on a manual clock: what it takes, the heard
// position behind the output latency, the loudness for the mouth, flushing.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio/audio_server.h"
#include "engine/audio/audio_stream.h"
#include "engine/core/scene_tree.h"
#include "shell/companion/reply_player.h"
#include "tests/shell/companion/pcm.h"

using namespace orv;
using orv::shell::ReplyPlayer;
using orv::test::pcm_of;

namespace {

// Drives the reply player one 10 ms frame at a time on a manual clock, with a null audio output,
// so that each count below is exact. A reply is 24 kHz mono audio of two bytes a sample, waiting
// first as bytes in the player. From there it is pushed as frames into a generator, pulled out by
// the mixer, and counted as heard once the simulated latency has passed. The tests compare these
// stages: waiting bytes, pushed frames, mixed frames and played frames. One frame mixes 240 of the
// reply's samples.
constexpr double kFrameMs = 10.0;

struct PlayerRig {
  explicit PlayerRig(double latency = 0.0) {
    AudioServer::start(tree, {.output = AudioOutputKind::Null, .mix_rate = 48000, .simulated_latency = latency});
    player = tree.root()->add_child(std::make_unique<ReplyPlayer>());
  }
  void frames(int n) { tree.step_frames(n, kFrameMs); }
  // Frames the mixer has pulled from the generator.
  std::int64_t mixed() const { return player->pushed_frames() - player->generator()->frames_queued(); }

  SceneTree tree{std::make_unique<ManualClock>()};
  ReplyPlayer* player = nullptr;
};

TEST(ReplyPlayer, TakesWholeSamplesUpToTwelveSecondsWaiting) {
  PlayerRig r;
  const std::size_t cap = ReplyPlayer::MAX_PENDING_BYTES;
  // Twelve seconds of 24000 samples at two bytes each.
  ASSERT_EQ(cap, 576000u);
  struct Case {
    const char* name;
    std::size_t bytes;
    bool taken;
  };
  // The order matters, as one player takes all of them: the full cap must be accepted before one
  // more sample can find it full. The cap plus 2 is an even size, so it is refused for its length
  // and not as half a sample.
  const Case cases[] = {
      {"an empty packet", 0, false},
      {"an odd packet", 3, false},
      {"one packet past the cap", cap + 2, false},
      {"exactly the cap", cap, true},
      {"one more sample on a full player", 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.player->enqueue(std::string(c.bytes, '\0')), c.taken) << c.name;
    // The last packet is refused while the cap is still waiting, so the idle check does not apply
    // to it.
    if (!c.taken && r.player->waiting_bytes() == 0) {
      EXPECT_FALSE(r.player->is_processing()) << c.name << ": a refused packet leaves the player idle";
    }
  }
  EXPECT_EQ(r.player->waiting_bytes(), cap);
  r.frames(1);
  EXPECT_TRUE(r.player->playing()) << "the stream starts on the next frame";
  EXPECT_EQ(r.player->pushed_frames(), 2160) << "as much as the 0.09 s generator holds";
  // The frame moved 2160 samples, or 4320 bytes, out of the waiting store, so exactly that much
  // fits again.
  EXPECT_TRUE(r.player->enqueue(std::string(2 * 2160, '\0'))) << "pushed bytes no longer count as waiting";
}

TEST(ReplyPlayer, TheHeardPositionTrailsTheMixByTheLatencyAndNeverGoesBack) {
  PlayerRig r(0.05);
  ASSERT_TRUE(r.player->enqueue(pcm_of(test::sine(300.0, 0.3, 24000))));  // one second
  std::int64_t last = 0;
  // Shows that the exact check inside the loop ran at least once; without it, a mix that never
  // entered the window would pass unnoticed.
  bool trailed = false;
  for (int i = 0; i < 150; ++i) {
    r.frames(1);
    const std::int64_t heard = r.player->played_ms();
    ASSERT_GE(heard, last) << "frame " << i;
    last = heard;
    // Right after a mix the heard position is the mixed one less 50 ms.
    if (r.mixed() > 1200 && r.mixed() < 24000) {
      // 0.05 s at 24 kHz is 1200 frames. The window leaves out the start, where less than the
      // latency has been mixed, and the end, where the mix stops and the heard position closes the
      // gap.
      EXPECT_EQ(r.mixed() - r.player->played_frames(), 1200) << "frame " << i;
      trailed = true;
    }
  }
  EXPECT_TRUE(trailed);

  // As time passes after a mix, the heard position catches up with it.
  PlayerRig later(0.05);
  ASSERT_TRUE(later.player->enqueue(pcm_of(test::sine(300.0, 0.3, 24000))));
  later.frames(20);
  const std::int64_t before = later.player->played_frames();
  // Moves the clock without stepping a frame, so nothing new is mixed and a change in the heard
  // position comes from time alone: 20 ms is 480 frames.
  later.tree.manual_clock()->advance_ms(20);
  (void)later.player->played_ms();
  EXPECT_EQ(later.player->played_frames() - before, 480) << "20 ms of the 50 ms latency have passed";
  later.tree.manual_clock()->advance_ms(100);
  (void)later.player->played_ms();
  EXPECT_EQ(later.player->played_frames(), later.mixed()) << "the whole latency has passed";
}

TEST(ReplyPlayer, AudioLastsUntilTheLastFrameIsHeardThenThePlayerStops) {
  PlayerRig r(0.05);
  ASSERT_TRUE(r.player->enqueue(pcm_of(test::sine(300.0, 0.3, 4800))));  // 200 ms
  int pushed_at = -1, heard_at = -1;
  for (int i = 0; i < 100 && heard_at < 0; ++i) {
    r.frames(1);
    if (pushed_at < 0 && r.player->waiting_bytes() == 0) pushed_at = i;
    if (!r.player->has_audio()) heard_at = i;
  }
  ASSERT_GE(pushed_at, 0);
  ASSERT_GE(heard_at, 0);
  // A full generator holds 9 frames of sound and the latency adds 5, so about 14 lie between the
  // two events.
  EXPECT_GT(heard_at, pushed_at + 10) << "pushed is not heard: the generator and the latency still hold it";
  EXPECT_EQ(r.player->played_ms(), 200);
  EXPECT_TRUE(r.player->playing()) << "the level still falls";
  r.frames(60);
  EXPECT_FALSE(r.player->playing()) << "stopped once heard and quiet";
  EXPECT_FALSE(r.player->is_processing());
  EXPECT_EQ(r.player->level(), 0.0);
}

TEST(ReplyPlayer, LoudnessIsFourTimesTheRootMeanSquareOfWhatIsHeard) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    double settles_at;
  };
  // Four times the root mean square, held at 1: the tone has 0.354, which would give 1.41.
  const Case cases[] = {
      {"silence", std::vector<float>(24000, 0.0f), 0.0},
      {"a sixteenth of full scale", std::vector<float>(24000, 0.0625f), 0.25},
      {"a quarter of full scale", std::vector<float>(24000, 0.25f), 1.0},
      {"a tone at half of full scale", test::sine(300.0, 0.5, 24000), 1.0},
  };
  for (const Case& c : cases) {
    PlayerRig r;
    ASSERT_TRUE(r.player->enqueue(pcm_of(c.samples))) << c.name;
    r.frames(2);
    // The first frame pushes, its mix pulls 240 frames, the second hears them.
    const double first = std::min(1.0, c.settles_at);
    // One 10 ms step covers 1 - exp(-0.28), about 0.244 of the way to the target, so a target of
    // 0.25 reads 0.061.
    EXPECT_NEAR(r.player->level(), first * (1.0 - std::exp(-28.0 * 0.01)), 1e-3) << c.name << ": rises at 28 a second";
    r.frames(50);
    EXPECT_NEAR(r.player->level(), c.settles_at, 2e-3) << c.name;
  }
}

TEST(ReplyPlayer, AFlushSilencesAtOnceAndTheNextReplyStartsFromZero) {
  PlayerRig r(0.05);
  ASSERT_TRUE(r.player->enqueue(pcm_of(test::sine(300.0, 0.5, 24000))));
  r.frames(30);
  ASSERT_GT(r.player->played_ms(), 100);
  ASSERT_GT(r.player->level(), 0.5);
  // No frame runs between the flush and the checks after it, so the flush itself must clear the
  // state.
  r.player->flush();
  EXPECT_FALSE(r.player->playing());
  EXPECT_FALSE(r.player->has_audio());
  EXPECT_EQ(r.player->played_ms(), 0);
  EXPECT_EQ(r.player->level(), 0.0);
  EXPECT_EQ(r.player->generator()->frames_queued(), 0) << "nothing left to be mixed";
  ASSERT_TRUE(r.player->enqueue(pcm_of(test::sine(300.0, 0.5, 2400))));
  r.frames(1);
  EXPECT_EQ(r.player->pushed_frames(), 2160) << "counted from the flush";
  // At most 10 ms has been mixed since the flush, less than the 50 ms latency.
  EXPECT_EQ(r.player->played_ms(), 0);
}

}  // namespace
