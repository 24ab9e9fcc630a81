// The flight's music against a loopback output with a simulated latency on
// the manual clock: where a cue starts, when drift is corrected and when the
// score falls silent.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio/audio_server.h"
#include "engine/core/file_io.h"
#include "shell/showcase/living_scale/flight_score.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "tests/support/tone_file.h"

namespace orv::shell {
namespace {

constexpr double kLatency = 0.04;

struct ScoreScene {
  test::ShowcaseTree t;
  FlightScore* score = nullptr;
  AudioServer* server = nullptr;

  explicit ScoreScene(AudioOutputKind output = AudioOutputKind::Loopback, bool with_score = true) {
    const std::string package = t.user("package");
    t.tree().paths().set_package_dir(package);
    if (with_score) {
      const std::string path = fs::join(package, FlightScore::SCORE);
      (void)fs::make_dirs(fs::parent_dir(path));
      EXPECT_TRUE(test::tone_file(path, 25.0));
    }
    AudioServerOptions options;
    options.output = output;
    options.simulated_latency = kLatency;
    server = &AudioServer::start(t.tree(), options);
    score = t.tree().root()->make_child<FlightScore>();
  }
  // One frame of playback: the mix renders `seconds` and the clock moves on.
  void play_for(double seconds) {
    if (server->output_kind() == AudioOutputKind::Loopback)
      (void)server->render(static_cast<int>(std::lround(seconds * server->mix_rate())));
    t.tree().step(seconds * 1000.0);
  }
};

TEST(FlightScore, EntersNamedWithTheOutputsLatencyAndLiveness) {
  ScoreScene loop;
  EXPECT_EQ(loop.score->name(), "FullRichBass");
  EXPECT_TRUE(loop.score->has_sound());
  EXPECT_DOUBLE_EQ(loop.score->latency(), kLatency);
  EXPECT_TRUE(loop.score->live_output());
  ScoreScene null(AudioOutputKind::Null);
  EXPECT_FALSE(null.score->live_output());
}

TEST(FlightScore, CueStartsAtTheFramesSecondAndTheLastFrameSilences) {
  ScoreScene s;
  s.score->cue(0);
  EXPECT_TRUE(s.score->is_playing());
  EXPECT_NEAR(s.score->playback_position(), 0.0, 1e-9);
  s.score->cue(240);
  EXPECT_NEAR(s.score->playback_position(), 10.0, 1e-4);
  EXPECT_TRUE(s.score->engaged());
  s.score->follow(1055.9);
  EXPECT_TRUE(s.score->engaged());
  s.score->follow(1056);
  EXPECT_FALSE(s.score->engaged());
  EXPECT_FALSE(s.score->is_playing());
  s.score->cue(1056);
  EXPECT_FALSE(s.score->is_playing());
}

TEST(FlightScore, OffSpeedPlaybackSilencesAndTheNextForwardFrameCuesAgain) {
  ScoreScene s;
  s.score->cue(100);
  s.score->follow(120, false);
  EXPECT_FALSE(s.score->is_playing());
  s.score->follow(120, true);
  EXPECT_TRUE(s.score->is_playing());
  EXPECT_NEAR(s.score->playback_position(), 5.0, 1e-4);
}

TEST(FlightScore, AJumpSeeksOnceAheadByTheLatency) {
  ScoreScene s;
  s.score->cue(100);
  s.play_for(1.0 / 24);
  s.score->follow(101);
  EXPECT_EQ(s.score->seeks(), 0);
  s.score->follow(500);
  EXPECT_EQ(s.score->seeks(), 1);
  EXPECT_NEAR(s.score->playback_position(), 500.0 / 24 + kLatency, 1e-4);
  s.score->follow(500);
  EXPECT_EQ(s.score->seeks(), 1);
}

TEST(FlightScore, FramesTwoAndAHalfPercentFastSeekOnceAfterAboutFourSeconds) {
  ScoreScene s;
  s.score->cue(0);
  double frame = 0.0, first_seek_at = -1.0;
  for (int i = 1; i <= 24 * 6; ++i) {
    s.play_for(1.0 / 24);
    frame += 1.025;
    s.score->follow(frame);
    if (s.score->seeks() == 1 && first_seek_at < 0) first_seek_at = i / 24.0;
  }
  EXPECT_EQ(s.score->seeks(), 1);
  EXPECT_NEAR(first_seek_at, 4.0, 0.25);
}

TEST(FlightScore, ADriftJustUnderTheToleranceNeverSeeksJustOverItSeeksAndTheNullDriverNeverSeeks) {
  struct Case {
    AudioOutputKind output;
    double frame;
    int seeks;
  };
  // Heard 10 s (the latency is taken back off what the cue lands on).
  // Frame 242.4 is 0.1 s ahead on paper, but in doubles a hair under the
  // tolerance, so it is let pass; 242.41 (0.1004 s ahead) seeks. A drift of
  // exactly the tolerance is the next test's.
  for (const Case& c : {Case{AudioOutputKind::Loopback, 242.4, 0}, Case{AudioOutputKind::Loopback, 242.41, 1},
                        Case{AudioOutputKind::Null, 500.0, 0}}) {
    ScoreScene s(c.output);
    s.score->cue(240 + kLatency * 24);
    s.score->follow(c.frame);
    EXPECT_EQ(s.score->seeks(), c.seeks) << c.frame;
  }
}

// A drift of exactly the tolerance, as the score itself computes it in
// doubles, is let pass; the next frame a double can hold beyond it seeks.
// Near 10 s no frame gives exactly 0.1 (the differences there fall on a grid
// 0.1 is not on), so this looks just after the start, heard at -latency.
TEST(FlightScore, ADriftOfExactlyTheToleranceInDoublesNeverSeeks) {
  const auto heard_of = [](ScoreScene& s) {
    return s.score->playback_position() + s.server->time_since_last_mix() - s.score->latency();
  };
  double exact = -1.0;
  {
    ScoreScene s;
    s.score->cue(0);
    const double heard = heard_of(s);
    double f = (heard + FlightScore::TOLERANCE) * 24.0;
    for (int i = 0; i < 64; ++i) f = std::nextafter(f, 0.0);
    for (int i = 0; i < 128 && exact < 0.0; ++i, f = std::nextafter(f, 10.0))
      if (std::abs(heard - f / 24.0) == FlightScore::TOLERANCE) exact = f;
    ASSERT_GT(exact, 0.0) << "no frame a double holds lies exactly the tolerance ahead";
    s.score->follow(exact);
    EXPECT_EQ(s.score->seeks(), 0);
  }
  double beyond = exact;
  {
    ScoreScene s;
    s.score->cue(0);
    const double heard = heard_of(s);
    while (!(std::abs(heard - beyond / 24.0) > FlightScore::TOLERANCE)) beyond = std::nextafter(beyond, 10.0);
    s.score->follow(beyond);
    EXPECT_EQ(s.score->seeks(), 1) << "drift " << std::abs(heard - beyond / 24.0);
  }
}

TEST(FlightScore, NoSeekPastTheSoundsEndAndAMissingScoreStaysSilent) {
  ScoreScene s;
  s.score->cue(590);  // 24.58 s of a 25 s tone
  s.score->follow(599.5);
  EXPECT_EQ(s.score->seeks(), 0);
  ScoreScene none(AudioOutputKind::Loopback, false);
  none.score->cue(0);
  none.score->follow(24);
  EXPECT_FALSE(none.score->is_playing());
  EXPECT_FALSE(none.score->engaged());
}

}  // namespace
}  // namespace orv::shell
