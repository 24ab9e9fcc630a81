// The developer flight player in its own tree: transport, the pinch
// recogniser on chosen microsecond times, the refresh choice, the GPU text,
// the command file in a folder of the test's own, the session's end, and
// the self-check on a fixture package.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "engine/gl/gl_backend.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/scene/viewport.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_action_map.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/showcase/living_scale/flight_player.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"
#include "tests/support/recording_gl_context.h"

namespace orv::shell {
namespace {

namespace stdfs = std::filesystem;

// Gives each test a player in a tree of its own whose clock stands still, so time passes only
// through the steps and timestamps the test hands in.
class Player : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never started: the transport and the recogniser are driven directly.
    auto made = std::make_unique<FlightPlayer>();
    // The clock is replaced before the player joins the tree, so nothing that runs on joining
    // reads the real one.
    made->clock_us = [] { return std::int64_t(0); };
    p = t.tree().root()->add_child(std::move(made));
  }
  // The countdown over, playing forward at frame `at`.
  void playing_at(double at) {
    p->set_paused(false);
    p->frame = at;
  }
  test::ShowcaseTree t;
  // Owned by the tree in t, so it must not be deleted here.
  FlightPlayer* p = nullptr;
};

TEST_F(Player, TheCountdownStartsPlaybackATenthIntoTheStepAndTheStickBeyondItsDeadZoneScrubs) {
  p->advance(1.9, 0.0);
  EXPECT_TRUE(p->paused);
  EXPECT_EQ(p->frame, 0.0);
  // The countdown lasts 2 s. With 1.9 s gone this step spends 0.1 s on the rest of it and plays
  // for the other 0.5 s, which is 12 frames at 24 a second.
  p->advance(0.6, 0.0);
  EXPECT_FALSE(p->paused);
  EXPECT_NEAR(p->frame, 12.0, 1e-9);
  EXPECT_TRUE(p->score_forward);

  struct Case {
    double stick;
    bool cancels;
    double frame;
  };
  // A deflection of exactly 0.18 still lies in the dead zone. Beyond it, half a stick moves 18
  // frames in a second, and moving back from frame 0 stops at 0. A countdown below zero means it
  // was cancelled.
  for (const Case& c : {Case{0.18, false, 0.0}, Case{-0.18, false, 0.0}, Case{0.5, true, 18.0}, Case{-0.5, true, 0.0}}) {
    SCOPED_TRACE(c.stick);
    FlightPlayer fresh;
    fresh.advance(1.0, c.stick);
    EXPECT_EQ(fresh.countdown < 0.0, c.cancels);
    EXPECT_TRUE(fresh.paused) << "scrubbing leaves the pause as it was";
    EXPECT_NEAR(fresh.frame, c.frame, 1e-9);
  }
}

TEST_F(Player, SpeedTwoIsCappedAtThirtySixFramesASecondAndReversingRampsThroughZeroInTwoThirdsOfASecond) {
  playing_at(100.0);
  p->speed = 2.0;
  p->advance(1.0, 0.0);
  EXPECT_NEAR(p->frame, 136.0, 1e-9) << "2 x 24 frames a second is held to 36";
  // Playing forward at twice the speed does not count as score_forward, although playing at normal
  // speed after the countdown did.
  EXPECT_FALSE(p->score_forward);

  p->speed = 1.0;
  p->reverse();
  EXPECT_EQ(p->direction, -1.0);
  // The velocity goes from 1 to -1 in 2/3 s, a rate of 3 a second, so it passes zero after 1/3 s.
  // One microsecond before the end it is still short of -1.
  p->advance(1.0 / 3.0, 0.0);
  EXPECT_NEAR(p->velocity, 0.0, 1e-9);
  p->advance(1.0 / 3.0 - 1e-6, 0.0);
  EXPECT_GT(p->velocity, -1.0);
  p->advance(1e-6, 0.0);
  // Compared exactly: the ramp has to land on -1 and not merely come near it, or rounding would
  // leave the flight drifting slightly off speed.
  EXPECT_EQ(p->velocity, -1.0);
  const double before = p->frame;
  p->advance(0.5, 0.0);
  EXPECT_NEAR(p->frame, before - 12.0, 1e-9);
}

TEST_F(Player, ToggleOrReplayRestartsAtEitherEndAndPausesElsewhere) {
  struct Case {
    double frame, direction;
    bool restarts;
  };
  // Half a frame from an end counts as being there, but only at the end the flight is heading for:
  // 0.5 going forward and 1056 going backward merely pause.
  for (const Case& c : {Case{1055.5, 1.0, true}, Case{1055.4, 1.0, false}, Case{0.5, -1.0, true},
                        Case{0.6, -1.0, false}, Case{0.5, 1.0, false}, Case{1056.0, -1.0, false}}) {
    SCOPED_TRACE(c.frame);
    FlightPlayer q;
    q.set_paused(false);
    q.frame = c.frame;
    q.direction = c.direction;
    q.toggle_or_replay();
    EXPECT_EQ(q.seeking(), c.restarts);
    if (c.restarts) {
      EXPECT_EQ(q.seek_target, 0.0);
      EXPECT_TRUE(q.seek_resume);
      // A restart always plays forward, even when it was asked for at the start of a backward
      // flight.
      EXPECT_EQ(q.direction, 1.0);
    }
    EXPECT_TRUE(q.paused) << "a restart pauses behind its fade, a toggle pauses";
  }
}

TEST_F(Player, ASeekDuringTheFadeInFadesOutFromTheSameOpacityAndOneAtBlackJumpsAtOnce) {
  p->jump(100.0);
  // The whole fade takes 0.36 s. Progress 0.5 is black, and the frame changes there, not when the
  // seek is asked for.
  p->fade_step(0.18);
  EXPECT_EQ(p->seek_progress, 0.5);
  EXPECT_EQ(p->frame, 100.0);
  p->fade_step(0.09);
  EXPECT_NEAR(p->fade_alpha(), 0.5, 1e-9);
  p->jump(200.0);
  // Progress 0.75 on the way in and 0.25 on the way out have the same opacity of 0.5. Mirroring
  // the progress lets a new seek begin without a visible jump in brightness.
  EXPECT_NEAR(p->seek_progress, 0.25, 1e-9);
  EXPECT_NEAR(p->fade_alpha(), 0.5, 1e-9);
  EXPECT_EQ(p->frame, 100.0);
  // Half a fade added to 0.25 would reach 0.75, but the step stops at black once the target is
  // taken. That is why the next seek can act at once and the last 0.18 s ends it.
  p->fade_step(0.18);
  EXPECT_EQ(p->frame, 200.0) << "the new target is taken at black";
  p->jump(300.0);
  EXPECT_EQ(p->frame, 300.0) << "a seek at black jumps";
  p->fade_step(0.18);
  EXPECT_FALSE(p->seeking());
  EXPECT_TRUE(p->paused);
}

TEST_F(Player, TheRestartHoldTheTapAndTheSampleGapAreCountedInMicroseconds) {
  // Gaps between thumb and finger in metres: open at 5 cm, pinched at 1 cm.
  const double O = 0.05, P = 0.01;
  struct Hold {
    std::int64_t last;  // the last pinched sample, from 100,000 on every 100,000
    bool restarts;
  };
  // The pinch starts at 100,000, so the last samples make holds of 1.9 s and exactly 2 s; the
  // second is enough to restart.
  for (const Hold& h : {Hold{2'000'000, false}, Hold{2'100'000, true}}) {
    SCOPED_TRACE(h.last);
    FlightPlayer q;
    q.set_paused(false);
    q.frame = 400.0;
    // An open sample comes first, which gives the recogniser an earlier time to measure the next
    // gap from.
    q.pinch_update(0, O, O);
    // The samples are 100,000 us apart, the longest gap that does not break a hold, as the gap
    // cases below show.
    for (std::int64_t t = 100'000; t <= h.last; t += 100'000) q.pinch_update(t, P, P);
    EXPECT_EQ(q.seeking(), h.restarts) << "held " << h.last - 100'000 << " us";
  }
  struct Release {
    std::int64_t at;
    bool toggles;
  };
  // Held from 100,000, the releases come after 640 ms and 650 ms. The limit for a tap is
  // exclusive: 650 ms no longer toggles.
  for (const Release& r : {Release{740'000, true}, Release{750'000, false}}) {
    SCOPED_TRACE(r.at);
    FlightPlayer q;
    q.set_paused(false);
    q.pinch_update(0, O, O);
    for (std::int64_t t = 100'000; t <= 700'000; t += 100'000) q.pinch_update(t, P, P);
    q.pinch_update(r.at, O, O);
    EXPECT_EQ(q.paused, r.toggles) << "released after " << r.at - 100'000 << " us";
  }
  struct Gap {
    std::int64_t after;
    bool holds;
  };
  // A gap of exactly 100,000 us still starts a hold; one microsecond more does not.
  for (const Gap& g : {Gap{100'001, false}, Gap{100'000, true}, Gap{91'000, true}}) {
    SCOPED_TRACE(g.after);
    FlightPlayer q;
    q.pinch_update(0, O, O);
    q.pinch_update(g.after, P, P);
    // A hold_start of zero or above is the time the running hold began; a negative one means that
    // no hold is running.
    EXPECT_EQ(q.hold_start >= 0, g.holds);
  }
  struct Logo {
    double frame;
    bool restarts;
  };
  // From frame 994 on, a pinch restarts the flight as soon as it is seen and starts no hold; one
  // frame earlier it begins an ordinary hold.
  for (const Logo& l : {Logo{993.0, false}, Logo{994.0, true}}) {
    SCOPED_TRACE(l.frame);
    FlightPlayer q;
    q.set_paused(false);
    q.frame = l.frame;
    q.pinch_update(0, O, O);
    q.pinch_update(50'000, P, P);
    EXPECT_EQ(q.seeking(), l.restarts);
    EXPECT_EQ(q.hold_start >= 0, !l.restarts);
  }
}

TEST_F(Player, AHandIsMeasuredOnlyWhenTrackedOpticallyWithBothFingertipsPlacedRaisedInFront) {
  XRServer* server = XRServer::of(t.tree());
  // The head is 1.65 m up and the thumb 0.26 m below it, 0.42 m in front and 0.19 m to the right,
  // a place that counts as raised. The cases then differ only in source, flags and tracking.
  const Transform3D head(Basis(), Vec3(0.0f, 1.65f, 0.0f));
  const Vec3 thumb(0.19f, 1.39f, -0.42f);
  struct Case {
    HandTrackingSource source;
    std::uint32_t index_flags;
    bool tracked;
    bool valid;
  };
  for (const Case& c : {Case{HandTrackingSource::Unobstructed, kJointAllFlags, true, true},
                        Case{HandTrackingSource::Unknown, kJointAllFlags, true, true},
                        Case{HandTrackingSource::Controller, kJointAllFlags, true, false},
                        Case{HandTrackingSource::Unobstructed, kJointPositionValid, true, false},
                        Case{HandTrackingSource::Unobstructed, kJointPositionTracked, true, false},
                        Case{HandTrackingSource::Unobstructed, kJointAllFlags, false, false}}) {
    SCOPED_TRACE(int(c.source) * 100 + int(c.index_flags));
    auto* hand = server->add_tracker(std::make_unique<XRHandTracker>(FlightPlayer::HANDS[1], TrackerHand::Right));
    hand->set_has_tracking_data(true);
    hand->set_source(c.source);
    hand->set_joint(HandJoint::ThumbTip, XRJoint{Transform3D(Basis(), thumb), 0.01f, kJointAllFlags});
    hand->set_joint(HandJoint::IndexTip,
                    XRJoint{Transform3D(Basis(), thumb + Vec3(0.02f, 0, 0)), 0.01f, c.index_flags});
    // Tracking is dropped after the joints are set, so the old fingertip positions are still there
    // and must not be measured.
    if (!c.tracked) hand->set_has_tracking_data(false);
    // The result is the distance between the fingertips, or a negative number when the hand does
    // not qualify.
    const double gap = p->pinch_gap(1, head);
    if (c.valid) {
      EXPECT_NEAR(gap, 0.02, 1e-5);
    } else {
      EXPECT_LT(gap, 0.0);
    }
    EXPECT_LT(p->pinch_gap(0, head), 0.0) << "no left hand is registered";
    // The tracker is removed after each case, so that no source or flag carries over to the next.
    server->remove_tracker(FlightPlayer::HANDS[1]);
  }
}

TEST(FlightPlayerChoices, RefreshRatesAndTheGpuPercentiles) {
  struct Rates {
    std::vector<float> listed;
    double chosen;
  };
  for (const Rates& r : {Rates{{72, 90}, 90}, Rates{{72}, 72}, Rates{{120, 144}, 120}, Rates{{}, 0},
                         Rates{{60, 80, 72}, 80}, Rates{{-90, 0, std::nanf("")}, 0}}) {
    // The answers agree with taking the valid rate nearest to 90, wherever it stands in the list.
    // Negative, zero and NaN rates count as not listed, and with none left the result is 0, as for
    // an empty list.
    EXPECT_NEAR(FlightPlayer::choose_refresh_rate(r.listed), r.chosen, 1e-4);
  }
  struct Gpu {
    std::vector<double> samples;
    const char* text;
  };
  // Four samples: 0.5 x 3 = 1.5 rounds away from zero to index 2.
  for (const Gpu& g : {Gpu{{}, "samples=0"}, Gpu{{4, 1, 3, 2}, "samples=4 p50=3.000 p95=4.000 p99=4.000 max=4.000"},
                       Gpu{{2.5}, "samples=1 p50=2.500 p95=2.500 p99=2.500 max=2.500"},
                       Gpu{{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 11},
                           "samples=11 p50=6.000 p95=11.000 p99=11.000 max=11.000"}}) {
    // Percentiles pick a sorted sample at p times the count less one, rounded. With 11 samples p95
    // falls on 0.95 x 10 = 9.5, which rounds to index 10, so it equals the maximum.
    EXPECT_EQ(FlightPlayer::gpu_text(g.samples), g.text);
  }
  struct Scale {
    std::optional<std::string> value;
    double scale;
  };
  for (const Scale& s : {Scale{std::nullopt, 0.76}, Scale{"0.9", 0.9}, Scale{" 2 ", 1.0}, Scale{"0.1", 0.5},
                         Scale{"fast", 0.76}, Scale{"nan", 0.76}}) {
    // The scale is held between 0.5 and 1. Spaces around the number are ignored, while a missing
    // value, a word or NaN gives the default of 0.76.
    EXPECT_NEAR(FlightPlayer::render_scale_from(s.value), s.scale, 1e-12);
  }
}

TEST(FlightPlayerChoices, AGripIsDigitalOnlyWhenEveryGripClickOfThatSideIsTheSqueezeClick) {
  // The action set is added first because the profiles bind actions by the names it declares.
  XRActionMap map;
  ASSERT_EQ(map.add_action_set({"set", 0, {{"grip_click", XRActionType::Bool}, {"trigger", XRActionType::Float}}}),
            Error::Ok);
  ASSERT_EQ(map.add_profile({"/interaction_profiles/a/clicky",
                             {{"grip_click", "/user/hand/left/input/squeeze/click"},
                              {"grip_click", "/user/hand/right/input/squeeze/value"}}}),
            Error::Ok);
  ASSERT_EQ(map.add_profile({"/interaction_profiles/a/none", {{"trigger", "/user/hand/left/input/trigger/value"}}}),
            Error::Ok);
  EXPECT_TRUE(FlightPlayer::digital_grip(map, "/interaction_profiles/a/clicky", "left"));
  EXPECT_FALSE(FlightPlayer::digital_grip(map, "/interaction_profiles/a/clicky", "right"));
  // A side with no grip binding at all is not digital: the rule needs at least one click, so an
  // empty set of bindings does not pass.
  EXPECT_FALSE(FlightPlayer::digital_grip(map, "/interaction_profiles/a/none", "left"));
  EXPECT_FALSE(FlightPlayer::digital_grip(map, "/interaction_profiles/a/missing", "left"));
}

// ---- The command file ----------------------------------------------------------------------

class CommandFile : public Player {
 protected:
  void SetUp() override {
    Player::SetUp();
    dir = t.user("run");
    // The folder has to be closed to others, or command_file_place would refuse it. The second
    // folder given below does not exist, so the path can only come from this one.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const CommandFilePlace place = command_file_place(dir, "/nonexistent");
    ASSERT_EQ(place.why, "");
    path = place.path;
    EXPECT_EQ(path, dir + "/v11_vr_cmd");
    p->command_path = path;
  }
  // The stream is a temporary that closes at the end of the statement, so the whole text is on
  // disk before the next poll.
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // The name a command file is given while it is being read: the path, a dot and the process id.
  std::string claimed() const { return path + "." + std::to_string(::getpid()); }
  std::string dir, path;
};

TEST_F(CommandFile, EachFileCarriesOneCommandIsClaimedByItsPidAndIsDeleted) {
  struct Case {
    const char* text;
    double seek_target;  // -1: no seek
    double speed;
  };
  // A `u` is a share of the whole flight, so 0.5 becomes 0.5 x 1056 = 528. Frames are held to 0 to
  // 1056 and speeds to 0.01 to 2. A missing, extra or non-finite argument, a second line or an
  // unknown word changes nothing.
  for (const Case& c : {Case{"u 0.5", 528, 1}, Case{"frame -10", 0, 1}, Case{"  frame  2000 \n", 1056, 1},
                        Case{"speed 5", -1, 2}, Case{"speed 0", -1, 0.01}, Case{"speed", -1, 1},
                        Case{"speed x", -1, 1}, Case{"speed 1 2", -1, 1}, Case{"frame inf", -1, 1},
                        Case{"frame nan", -1, 1}, Case{"u 0.5\nframe 3", -1, 1}, Case{"", -1, 1},
                        Case{"dance 3", -1, 1}}) {
    SCOPED_TRACE(c.text);
    // The player is shared by all cases, so the target and speed are put back before each;
    // otherwise an ignored command would show the values of the one before.
    p->seek_target = FlightPlayer::NONE;
    p->speed = 1.0;
    write(c.text);
    p->poll_command_file();
    EXPECT_EQ(p->seek_target, c.seek_target);
    EXPECT_EQ(p->speed, c.speed);
    // Ignored commands are deleted as well, so a malformed file cannot come back at every poll.
    EXPECT_FALSE(stdfs::exists(path));
    EXPECT_FALSE(stdfs::exists(claimed()));
    EXPECT_FALSE(p->seek_resume) << "a command's seek does not resume";
  }
  p->poll_command_file();  // no file: nothing
  EXPECT_FALSE(t.tree().quit_requested());
  // Unlike `speed`, `quit` is obeyed with extra words after it.
  write("quit extra words");
  p->poll_command_file();
  EXPECT_TRUE(t.tree().quit_requested());
  EXPECT_EQ(t.tree().exit_code(), 0);
}

TEST_F(CommandFile, ALinkAFifoAndAnOversizedFileAreDeletedUnreadWithOneLine) {
  const std::string target = t.user("elsewhere");
  std::ofstream(target) << "u 0.5";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // Opening a fifo for reading normally blocks until someone writes to it, so an ordinary read of
  // this path would hang the player. The link leads to a valid command, which would cause a seek
  // if it were followed.
  for (const Case& c : {Case{"link", [&] { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); }},
                        Case{"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
                        Case{"large", [&] { write("u 0.5" + std::string(1 << 20, ' ')); }},
                        Case{"257 bytes", [&] { write("u 0.5" + std::string(252, ' ')); }}}) {
    SCOPED_TRACE(c.what);
    c.make();
    ::testing::internal::CaptureStderr();
    p->poll_command_file();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(p->seeking());
    EXPECT_NE(err.find("V22 command file refused"), std::string::npos) << err;
    // symlink_status looks at the link itself. Asking about the path alone would follow the link
    // and answer for its target.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(path)));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(claimed())));
  }
  EXPECT_TRUE(stdfs::exists(target)) << "the link's target is never touched";
  // The five characters of the command and 251 spaces make 256 bytes, the largest size accepted;
  // the refused case above has one more.
  write("u 0.5" + std::string(251, ' '));
  p->poll_command_file();
  EXPECT_EQ(p->seek_target, 528.0) << "256 bytes are still a command";
}

TEST(CommandFilePlace, OnlyAFolderOfOurOwnThatNoOneElseMayEnterHoldsTheFile) {
  test::ShowcaseTree t;
  const std::string open = t.user("open"), mine = t.user("mine"), temp = t.user("temp");
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  // The umask can take bits away from the mode given to mkdir, so the open mode is set with chmod,
  // which ignores it.
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(temp.c_str(), 0755), 0);
  EXPECT_EQ(command_file_place(mine, temp).path, mine + "/v11_vr_cmd");
  EXPECT_EQ(command_file_place(open, temp).path, "");
  EXPECT_NE(command_file_place(open, temp).why.find("open to others"), std::string::npos);
  // Someone else's folder: one we give away when we may, else the root's.
  std::string foreign = "/";
  // Only root may give a folder away. Any other user is given `/`, which normally belongs to root
  // and so also has another owner.
  if (::geteuid() == 0) {
    foreign = t.user("foreign");
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  EXPECT_NE(command_file_place(foreign, temp).why.find("another owner"), std::string::npos);
  // No runtime folder: one of our own under the temp folder, made 0700.
  const CommandFilePlace fallback = command_file_place(std::nullopt, temp);
  const std::string own = temp + "/orvane-flight-" + std::to_string(::geteuid());
  EXPECT_EQ(fallback.path, own + "/v11_vr_cmd");
  struct stat st {};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  // The new folder must have exactly the mode 0700, whatever the umask of the process.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The folder now exists and is ours, but an existing folder is checked again on each call rather
  // than trusted for its name.
  ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
  EXPECT_EQ(command_file_place(std::nullopt, temp).path, "") << "a widened folder is refused";
  EXPECT_EQ(command_file_place(std::string("  "), temp).path, "") << "a blank runtime folder means the temp one";
}

TEST(CommandFilePlace, APlayerWhoseRuntimeFolderIsOpenToOthersReadsNoCommandsAndSaysSoOnce) {
  test::ShowcaseTree t;
  const std::string open = t.user("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  // The variable is set before the player exists. Its command_path is left alone here, so the
  // player has to work out the place for itself.
  t.tree().os().set_env("XDG_RUNTIME_DIR", open);
  auto* p = t.tree().root()->add_child(std::make_unique<FlightPlayer>());
  std::ofstream(open + "/v11_vr_cmd") << "u 0.5";
  ::testing::internal::CaptureStderr();
  p->poll_command_file();
  p->poll_command_file();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Comparing the whole text, after two polls, shows that the message appears once and that
  // nothing else was printed.
  EXPECT_EQ(err, "V22 command file disabled: " + open + ": open to others\n");
  EXPECT_FALSE(p->seeking());
  EXPECT_TRUE(stdfs::exists(open + "/v11_vr_cmd")) << "a file in a folder we do not trust is left alone";
}

// ---- The program's start and end on a fixture package ------------------------------------------------

// A copy of the package with the kit fixture (19 meshes, or fewer) in it.
std::string fixture_package(const std::string& at, int meshes = 19) {
  // The copy leaves the real package untouched, so meshes can be written and removed freely.
  stdfs::copy(Paths::from_environment().package_dir(), at, stdfs::copy_options::recursive);
  const std::string assets = at + "/showcase/living_scale/assets";
  test::write_living_kit(assets);
  // Removes the meshes from index `meshes` up, so 18 drops just the last of the 19 and the default
  // drops none.
  for (int i = meshes; i < 19; ++i) stdfs::remove(assets + "/" + test::kLivingKitAssets[i].id + ".glb");
  return at;
}

// Starts a whole player on a fixture package and steps its tree. Unlike the Player fixture,
// joining the tree here is a real start, so everything the start reads is set up beforehand.
class Started : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args, bool simulated, int meshes = 19) {
    t.tree().paths().set_package_dir(fixture_package(t.user("package"), meshes));
    t.tree().os().set_user_args(std::move(args));
    if (simulated) {
      SimulatedXRConfig config;
      // Both 72 and 120 stand beside 90, so a choice of the first or the highest rate would be
      // noticed.
      config.refresh_rates = {72.0f, 90.0f, 120.0f};
      sim = XRServer::of(t.tree())->add_interface(std::make_unique<SimulatedXR>(std::move(config)));
    }
    auto made = std::make_unique<FlightPlayer>();
    made->xr_interface = SimulatedXR::kName;
    made->command_path = t.user("cmd");
    // The hook runs before the player joins the tree, so a fixture's changes are in place when the
    // start happens.
    tune(*made);
    p = t.tree().root()->add_child(std::move(made));
  }
  virtual void tune(FlightPlayer&) {}
  // Steps until the tree quits (or `frames` run out).
  void run(int frames = 400) {
    // Each step is 1/90 s, about 11.1 ms, so the default of 400 steps covers at most 4.4 s. The
    // loop ends early once the tree is asked to quit.
    for (int i = 0; i < frames && !t.tree().quit_requested(); ++i) t.tree().step(1000.0 / 90.0);
  }
  // Started on the simulated runtime with its session focused; what the
  // start printed is dropped.
  void start_focused() {
    ::testing::internal::CaptureStdout();
    start({}, true);
    run(2);
    // The session is given two steps to start before focus is requested, then 30 more for the
    // player to react and calibrate.
    sim->request_session_state(SessionState::Focused);
    run(30);
    (void)::testing::internal::GetCapturedStdout();
  }
  test::ShowcaseTree t;
  // Null unless the test started with `simulated` true.
  SimulatedXR* sim = nullptr;
  FlightPlayer* p = nullptr;
};

TEST_F(Started, OnTheSimulatedRuntimeTheFlightCalibratesPrintsItsReadyLineAndEndsWithTheSession) {
  ::testing::internal::CaptureStdout();
  start({}, true);
  run(2);
  sim->request_session_state(SessionState::Focused);
  run(30);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(p->active);
  EXPECT_TRUE(p->calibrated);
  EXPECT_NE(out.find("V22_VR_READY eye_size="), std::string::npos) << out;
  EXPECT_NEAR(sim->display_refresh_rate(), 90.0, 1e-4) << "90 Hz is asked for when listed";
  EXPECT_FALSE(t.tree().quit_requested());
  ::testing::internal::CaptureStderr();
  // A session that is stopped in the ordinary way ends with status 0 and no loss line; a pending
  // loss ends with 1.
  sim->request_session_state(SessionState::Stopping);
  run(20);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(t.tree().quit_requested());
  EXPECT_EQ(t.tree().exit_code(), 0);
  EXPECT_EQ(err.find("V22_XR_SESSION_LOST"), std::string::npos);
}

TEST_F(Started, TheStartAsksTheWindowNotToWaitForVerticalSyncAndTheViewForTwoSamples) {
  std::string why;
  auto egl = gl::create_egl_context(why);
  ASSERT_NE(egl, nullptr) << why;
  std::vector<int> asked;
  // The wrapper passes on to the real EGL context and notes each swap interval asked for in
  // `asked`.
  auto backend = gl::GlRenderBackend::create_on(t.tree(), std::make_unique<test::RecordingGlContext>(std::move(egl), &asked),
                                                Vec2i(64, 48), &why);
  ASSERT_NE(backend, nullptr) << why;
  // As a desktop that set vertical sync before the player started.
  backend->set_swap_interval(1);
  // The list is emptied after the test's own request, so what it holds later came from the start.
  asked.clear();
  ASSERT_NE(install_render_backend(t.tree(), std::move(backend)), nullptr);
  start_focused();
  ASSERT_TRUE(p->active);
  // Exactly one request, for no waiting. The headset paces the frames, and a wait for the window's
  // refresh would hold up the loop as well.
  EXPECT_EQ(asked, std::vector<int>{0});
  EXPECT_EQ(gl::backend_of(t.tree())->swap_interval(), 0);
  EXPECT_EQ(Viewport::of(t.tree().root())->msaa(), 2);
  EXPECT_EQ(Viewport::of(t.tree().root())->screen_space_aa, Viewport::ScreenSpaceAA::Disabled);
}

TEST_F(Started, ControllerButtonsActOnlyFocusedFromRealControllersWithACooldownAndADigitalGrip) {
  start_focused();
  ASSERT_TRUE(p->calibrated);
  XRServer* server = XRServer::of(t.tree());
  auto* right = server->add_tracker(std::make_unique<XRPositionalTracker>("right_hand", TrackerType::Controller));
  // Sets the profile first, since the player judges a press by the profile of the controller it
  // came from, then delivers the action directly.
  const auto press = [&](const char* profile, const char* action) {
    right->set_profile(profile);
    p->button(action, "right");
  };
  p->set_paused(false);
  p->frame = 400.0;
  press("/interaction_profiles/ext/hand_interaction_ext", "trigger_click");
  EXPECT_FALSE(p->paused) << "a press derived from a tracked hand is no button";
  press("/interaction_profiles/oculus/touch_controller", "a_button");
  EXPECT_TRUE(p->paused);
  EXPECT_NEAR(p->button_cooldown, 0.24, 1e-12);
  press("/interaction_profiles/oculus/touch_controller", "a_button");
  EXPECT_TRUE(p->paused) << "ignored while the cooldown runs";
  // The cooldown is cleared by hand because no steps are run between these presses to count it
  // down.
  p->button_cooldown = 0.0;
  press("/interaction_profiles/oculus/touch_controller", "b_button");
  EXPECT_FALSE(p->paused);
  // From a pause, this button starts playing backwards.
  EXPECT_EQ(p->direction, -1.0);
  press("/interaction_profiles/oculus/touch_controller", "grip_click");
  EXPECT_FALSE(p->slow) << "the touch grip is analogue";
  press("/interaction_profiles/htc/vive_controller", "grip_click");
  EXPECT_TRUE(p->slow) << "the vive grip clicks, and grips have no cooldown";
  auto* hand = server->add_tracker(std::make_unique<XRHandTracker>(FlightPlayer::HANDS[1], TrackerHand::Right));
  hand->set_has_tracking_data(true);
  hand->set_source(HandTrackingSource::Unobstructed);
  press("/interaction_profiles/htc/vive_controller", "grip_click");
  EXPECT_TRUE(p->slow) << "a grip is ignored while that hand is seen free";
  p->button_cooldown = 0.0;
  press("/interaction_profiles/htc/vive_controller", "menu_button");
  EXPECT_TRUE(p->seeking());
  EXPECT_EQ(p->seek_target, 0.0);
  // Visible is a running session without focus. A few steps let the change reach the player, and
  // the cooldown is cleared again so that it cannot be the reason the press is ignored.
  sim->request_session_state(SessionState::Visible);
  run(3);
  p->button_cooldown = 0.0;
  const bool was = p->paused;
  press("/interaction_profiles/htc/vive_controller", "trigger_click");
  EXPECT_EQ(p->paused, was) << "only a focused session takes buttons";
}

TEST_F(Started, ALossPendingSessionIsReportedAndEndsWithStatusOne) {
  start_focused();
  ASSERT_TRUE(p->active);
  ::testing::internal::CaptureStderr();
  sim->request_session_state(SessionState::LossPending);
  run(20);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(t.tree().quit_requested());
  EXPECT_EQ(t.tree().exit_code(), 1);
  EXPECT_NE(err.find("V22_XR_SESSION_LOST"), std::string::npos) << err;
}

TEST_F(Started, AKitOfEighteenMeshesEndsTheSelfCheckBeforeAnyCheckWithStatusOne) {
  ::testing::internal::CaptureStderr();
  start({"--check-script"}, false, 18);
  run(20);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(t.tree().quit_requested());
  EXPECT_EQ(t.tree().exit_code(), 1);
  EXPECT_NE(err.find("V22 could not load all 19 PDB meshes."), std::string::npos) << err;
  // The second sentence says how to get the kit: the build target that
  // writes it, or the variable naming a package that holds it.
  EXPECT_NE(err.find("Build the target orvane_sample_package"), std::string::npos) << err;
  EXPECT_NE(err.find("set ORVANE_PACKAGE_DIR"), std::string::npos) << err;
  EXPECT_EQ(err.find("Import the project"), std::string::npos) << "no such importer exists: " << err;
  EXPECT_EQ(err.find("V22_VR_SCRIPT"), std::string::npos);
  // An empty check_done means that the checks never ran to a result, which differs from a false
  // one, where a check failed.
  EXPECT_FALSE(p->check_done.has_value());
}

// Every group passes on the fixture package, in order, the finale's
// closing hold and teardown last: the world's own finale is then gone and
// nothing it held outlives it.
TEST_F(Started, TheSelfCheckRunsItsGroupsInOrderUpToTheFinaleTeardown) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  start({"--check-script"}, false);
  run(60);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(p->check_done.has_value()) << err;
  EXPECT_TRUE(*p->check_done) << err;
  // check_group keeps the name of the last group entered, so this shows that the run got as far as
  // the final one.
  EXPECT_EQ(p->check_group, "finale teardown") << err;
  EXPECT_TRUE(p->slow) << "slow motion stays on after the playback group";
  EXPECT_FALSE(p->active) << "the self-check never becomes active";
  EXPECT_EQ(XRServer::of(t.tree())->tracker("head"), nullptr) << "its synthetic trackers are removed";
  EXPECT_TRUE(t.tree().quit_requested());
  // The result line ends the output, once (log lines from the world's
  // build share standard output).
  EXPECT_TRUE(out.size() >= 17 && out.compare(out.size() - 17, 17, "V22_VR_SCRIPT_OK\n") == 0) << out;
  // The first and last places where the text is found are the same, so it appears once.
  EXPECT_EQ(out.find("V22_VR_SCRIPT_OK"), out.rfind("V22_VR_SCRIPT_OK")) << out;
  EXPECT_EQ(t.tree().exit_code(), 0);
  EXPECT_EQ(err.find("V22 gesture check failed"), std::string::npos) << err;
  EXPECT_EQ(err.find("V22 finale teardown retained"), std::string::npos) << err;
  EXPECT_EQ(err.find("V22_VR_SCRIPT"), std::string::npos) << err;
  // The teardown freed the world's own finale; the check reported the
  // twelve machines it stood on first, every one built.
  ASSERT_NE(p->world(), nullptr);
  EXPECT_FALSE(p->world()->_quantum);
  // Twelve machines were built; with the finale freed, eleven are left.
  EXPECT_EQ(p->world()->machines().size(), 11u);
  std::size_t reported = 0;
  // The search goes on one character past each match, so each line is counted once and the loop
  // ends at npos.
  for (std::size_t at = err.find("V22 machine "); at != std::string::npos; at = err.find("V22 machine ", at + 1))
    ++reported;
  EXPECT_EQ(reported, 12u) << err;
  EXPECT_NE(err.find("V22 machine QuantumOrvaneFinale built\n"), std::string::npos) << err;
  EXPECT_NE(err.find("V22 machine LivingCytoplasmFX built\n"), std::string::npos) << err;
  EXPECT_EQ(err.find(" unbuilt"), std::string::npos) << err;
}

// Makes a hold restart the flight 0.1 s early, to show that the self-check notices a wrong time
// and does not merely report success.
class ShortHold : public Started {
 protected:
  void tune(FlightPlayer& player) override { player.hold_restart_us = 1'900'000; }
};

TEST_F(ShortHold, ARestartAfterOnePointNineSecondsFailsTheSelfCheck) {
  ::testing::internal::CaptureStderr();
  start({"--check-script"}, false);
  run(60);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(p->check_done.has_value());
  EXPECT_FALSE(*p->check_done);
  EXPECT_NE(err.find("V22 gesture check failed: restart acted before 2 seconds\n"), std::string::npos) << err;
  EXPECT_NE(err.find("V22_VR_SCRIPT_FAIL"), std::string::npos) << err;
  EXPECT_EQ(t.tree().exit_code(), 1);
}

class ShortTitle : public Started {
 protected:
  // The title mesh one triangle short of what its caps and edges make.
  void tune(FlightPlayer& player) override {
    // Called once the world is built, which is when the finale and its title exist to be altered.
    // A failed ASSERT leaves only this lambda, not the test.
    player.on_world_built = [](LivingScaleWorld& w) {
      auto* finale = dynamic_cast<QuantumOrvaneFinale*>(w._quantum.get());
      ASSERT_NE(finale, nullptr);
      ASSERT_NE(finale->_title, nullptr);
      const std::shared_ptr<Mesh> mesh = finale->_title->mesh();
      // This is a copy, so shortening its indices changes nothing until surface_set_arrays puts it
      // back on the mesh.
      SurfaceArrays a = mesh->surface(0)->arrays;
      ASSERT_GE(a.indices.size(), 3u);
      // Three indices make one triangle. The vertices stay as they were, so only the triangle
      // count is wrong.
      a.indices.resize(a.indices.size() - 3);
      ASSERT_EQ(mesh->surface_set_arrays(0, a), Error::Ok);
    };
  }
};

TEST_F(ShortTitle, ATitleOneTriangleShortFailsTheSelfCheckAtTheHold) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  start({"--check-script"}, false);
  run(60);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(p->check_done.has_value()) << err;
  EXPECT_FALSE(*p->check_done);
  // The group is the same as in a passing run, because the hold is checked within it; the result
  // and the message tell the two apart.
  EXPECT_EQ(p->check_group, "finale teardown");
  // Both streams are searched together, so the check does not depend on which of them carries the
  // result line.
  EXPECT_NE((out + err).find("V22_VR_SCRIPT_FAIL"), std::string::npos) << err;
  EXPECT_EQ((out + err).find("V22_VR_SCRIPT_OK"), std::string::npos);
  EXPECT_NE(err.find("three-draw Orvane Vistel hold"), std::string::npos) << err;
  EXPECT_EQ(t.tree().exit_code(), 1);
}

}  // namespace
}  // namespace orv::shell
