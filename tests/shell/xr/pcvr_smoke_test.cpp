/*
 * Drives PcvrSmoke and checks the text it logs: the tests compare whole lines or pick single
 * values out of them with field(). Static helpers are called directly, while the rest runs on a
 * tree whose clock is advanced by hand, so frame times are exact numbers and not measurements.
 * Headset supplies a simulated session with trackers filled in by the test, and Advert adds the
 * feature flag and stage host behind the advert statistics. A tick measures the time since the one
 * before, so a test must advance the clock and change the stage before the tick that should see
 * it.
 */
#include "shell/xr/pcvr_smoke.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/core/rehearsal_host.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// Searches for the key with its leading space and equals sign, so "ms" can't match the tail of a
// longer key; the +2 skips those two characters. The value runs to the next space. For the last
// key find() gives npos, and substr() clamps the huge length to the end of the line. A quoted
// value that holds a space is cut at that space.
std::string field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "<none>";
  const std::size_t from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

TEST(PcvrSmoke, FormatLineWritesEveryFieldInItsOrder) {
  // Quotes and backslashes in the runtime name come out escaped, so a reader can tell where the
  // quoted value ends. A frame time of 0.0 has to print fps=0.0 and not the result of a division
  // by zero.
  EXPECT_EQ(PcvrSmoke::format_line("startup", "Stream \"X\" \\ 2", "alpha", "STAGE", 26, 24, true, false, "Mic",
                                   "Out", true, 3, 4200, true, 0.0, "off"),
            "PCVR_SMOKE phase=startup runtime=\"Stream \\\"X\\\" \\\\ 2\" blend=alpha play_area=STAGE left=26 right=24 "
            "eye_tracker=yes eye_gaze=no audio_in=\"Mic\" audio_out=\"Out\" mic_capturing=true tiles=3 tris=4200 "
            "locked=true fps=0.0 ms=0.00 hand_occ=off");
}

TEST(PcvrSmoke, FormatLineFieldCases) {
  struct Case {
    const char* name;
    double frame_ms;
    const char* hand_occ;
    const char* input;
    const char* want_fps;
    const char* want_ms;
    const char* want_in;
    bool ends_with_hand_occ;
  };
  // In the 90 Hz row 5000 / 450 = 11.111 ms prints as 11.11, and 1000 / 11.111 gives 90.0 fps. An
  // empty hand_occ drops the key altogether. No input name here holds a space, since field() would
  // cut it there.
  const Case cases[] = {
      {"start-up line", 0.0, "off", "Mic", "0.0", "0.00", "\"Mic\"", true},
      {"90 Hz", 5000.0 / 450.0, "openxr_rig:on", "Mic", "90.0", "11.11", "\"Mic\"", true},
      {"a device with a backslash and a newline", 20.0, "", "a\\b\nc", "50.0", "20.00", "\"a\\\\b\\nc\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = PcvrSmoke::format_line("live", "R", "opaque", "LOCAL", 0, 0, false, false, c.input, "Out",
                                                    false, 0, 0, false, c.frame_ms, c.hand_occ);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(field(line, "fps"), c.want_fps);
    EXPECT_EQ(field(line, "ms"), c.want_ms);
    EXPECT_EQ(field(line, "audio_in"), c.want_in);
    EXPECT_EQ(line.find(" hand_occ=") != std::string::npos, c.ends_with_hand_occ) << line;
    if (c.ends_with_hand_occ) {
      EXPECT_EQ(field(line, "hand_occ"), c.hand_occ);
    }
  }
}

TEST(PcvrSmoke, PlayAreaWords) {
  EXPECT_STREQ(PcvrSmoke::play_area_word(PlayAreaMode::Stage), "STAGE");
  EXPECT_STREQ(PcvrSmoke::play_area_word(PlayAreaMode::RoomScale), "LOCAL_FLOOR");
  EXPECT_STREQ(PcvrSmoke::play_area_word(PlayAreaMode::Sitting), "LOCAL");
  // ThreeDof has no word of its own and shares this one with Unknown.
  EXPECT_STREQ(PcvrSmoke::play_area_word(PlayAreaMode::ThreeDof), "UNKNOWN");
  EXPECT_STREQ(PcvrSmoke::play_area_word(PlayAreaMode::Unknown), "UNKNOWN");
}

// A headset whose hands and eyes the test sets itself.
struct Headset {
  test::TempTree t;
  SimulatedXR* sim = nullptr;
  XRHandTracker* left = nullptr;
  XRHandTracker* right = nullptr;
  XRPositionalTracker* eyes = nullptr;

  explicit Headset(std::string runtime = "Orvane Simulated Runtime") {
    SimulatedXRConfig config;
    config.runtime_name = std::move(runtime);
    // Switched off because the trackers registered below take their place.
    config.hands = false;
    config.eyes = false;
    config.blend_mode = EnvironmentBlendMode::AlphaBlend;
    config.play_area = PlayAreaMode::Stage;
    XRServer* server = XRServer::of(t.tree());
    sim = server->add_interface(std::make_unique<SimulatedXR>(config));
    EXPECT_EQ(sim->initialize(), Error::Ok);
    server->set_primary_interface(sim);
    left = server->add_tracker(std::make_unique<XRHandTracker>("/user/hand_tracker/left", TrackerHand::Left));
    right = server->add_tracker(std::make_unique<XRHandTracker>("/user/hand_tracker/right", TrackerHand::Right));
    eyes = server->add_tracker(std::make_unique<XRPositionalTracker>("/user/eyes_ext", TrackerType::Eyes));
    left->set_has_tracking_data(true);
    right->set_has_tracking_data(true);
    XRJoint tracked;
    tracked.flags = kJointAllFlags;
    XRJoint inferred;
    // Valid without the tracked bits: a pose the runtime has inferred, which joint_count() must
    // leave out.
    inferred.flags = kJointPositionValid | kJointOrientationValid;
    for (int j = 0; j < kHandJointCount; ++j) {
      left->set_joint(static_cast<HandJoint>(j), tracked);
      // The right hand gets 20 tracked joints and 6 inferred ones, so the two hands give different
      // counts and swapped sides would show.
      right->set_joint(static_cast<HandJoint>(j), j < 20 ? tracked : inferred);
    }
  }
  // Gives the eyes a pose in whichever state is asked for, so a report without gaze comes from the
  // session state and not from a missing pose.
  void session(SessionState s) {
    sim->request_session_state(s);
    t.tree().step(16);
    eyes->set_pose("default", Transform3D());
  }
  std::string report(const char* phase = "startup", double ms = 0.0) {
    PcvrSmoke smoke(t.tree());
    log::Capture capture(true);
    smoke.report(sim, phase, ms);
    const auto lines = capture.matching("PCVR_SMOKE");
    return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
  }
};

TEST(PcvrSmoke, JointCountTakesOnlyTrackedPositions) {
  Headset h;
  EXPECT_EQ(PcvrSmoke::joint_count(h.left), 26);
  EXPECT_EQ(PcvrSmoke::joint_count(h.right), 20);
  EXPECT_EQ(PcvrSmoke::joint_count(nullptr), 0);
  // The joints keep their tracked flags; the tracker-wide flag alone takes the count from 26 to 0.
  h.left->set_has_tracking_data(false);
  EXPECT_EQ(PcvrSmoke::joint_count(h.left), 0);
}

TEST(PcvrSmoke, FocusedSessionReportsHandsAndGaze) {
  Headset h("Stream \"A\"\\B");
  h.session(SessionState::Focused);
  const std::string line = h.report();
  // rfind() from position 0 can match only at the start, so this is a prefix test that leaves the
  // audio devices and later values open.
  EXPECT_EQ(line.rfind("PCVR_SMOKE phase=startup runtime=\"Stream \\\"A\\\"\\\\B\" blend=alpha play_area=STAGE "
                       "left=26 right=20 eye_tracker=yes eye_gaze=yes ",
                       0),
            0u)
      << line;
  EXPECT_EQ(field(line, "fps"), "0.0");
  EXPECT_EQ(field(line, "ms"), "0.00");
  // Without passthrough the shell makes no hand-occlusion node.
  EXPECT_EQ(line.substr(line.size() - 13), " hand_occ=off") << line;
}

TEST(PcvrSmoke, UnfocusedSessionReportsNoHandsAndNoGaze) {
  Headset h;
  // The trackers still hold 26 and 20 tracked joints, so the zeros below come from the lack of
  // focus. The eye_tracker field doesn't depend on focus and stays "yes".
  h.session(SessionState::Visible);
  const std::string line = h.report();
  EXPECT_EQ(field(line, "left"), "0") << line;
  EXPECT_EQ(field(line, "right"), "0");
  EXPECT_EQ(field(line, "eye_tracker"), "yes");
  EXPECT_EQ(field(line, "eye_gaze"), "no");
}

TEST(PcvrSmoke, LiveLineComesAfterFiveSecondsWithTheMeanFrameTime) {
  Headset h;
  h.session(SessionState::Focused);
  PcvrSmoke smoke(h.t.tree());
  log::Capture capture(true);
  // 450 frames in exactly 5 s: the last one closes the interval.
  std::int64_t spent = 0;
  for (int frame = 1; frame <= 450; ++frame) {
    // The time is worked out from the frame number and only the difference is advanced, so
    // rounding can't pile up: steps are 11111 or 11112 us and frame 450 lands on exactly 5000000.
    // A fixed step of 11111 would end 50 us short and no line would come.
    const std::int64_t at = PcvrSmoke::INTERVAL_USEC * frame / 450;
    h.t.clock().advance_us(at - spent);
    spent = at;
    smoke.tick(h.sim);
    if (frame == 449) {
      EXPECT_TRUE(capture.matching("PCVR_SMOKE").empty());
    }
  }
  const auto lines = capture.matching("PCVR_SMOKE");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(field(lines[0], "phase"), "live");
  EXPECT_EQ(field(lines[0], "fps"), "90.0");
  EXPECT_EQ(field(lines[0], "ms"), "11.11");
  // The next interval starts over.
  h.t.clock().advance_us(PcvrSmoke::INTERVAL_USEC / 2);
  smoke.tick(h.sim);
  EXPECT_EQ(capture.matching("PCVR_SMOKE").size(), 1u);
  h.t.clock().advance_us(PcvrSmoke::INTERVAL_USEC / 2);
  smoke.tick(h.sim);
  const auto more = capture.matching("PCVR_SMOKE");
  ASSERT_EQ(more.size(), 2u);
  // Two ticks over 5000 ms give a mean of 2500 ms, so the 450 earlier frames are no longer in the
  // count.
  EXPECT_EQ(field(more[1], "ms"), "2500.00");
}

// The rehearsal's stage as the advert statistics read it.
class StageHost : public Node, public RehearsalHost {
 public:
  StageHost() : Node("Stage") {}
  std::string ad_stage() const override { return stage; }
  std::optional<AdFlightState> ad_flight() const override { return flight; }
  Record use_ad_shortcut(const std::string&) override { return Record(); }
  Record apply_sites_showcase(const Record&) override { return Record(); }
  // Public, like the flight below, so a test can change it between two ticks.
  std::string stage = "load_startup";
  std::optional<AdFlightState> flight;
};

struct Advert : Headset {
  StageHost* host = nullptr;
  explicit Advert(bool advert = true) {
    t.tree().os().set_feature("pcvr_ad", advert);
    // The tree owns the node, and `host` only borrows it. It is registered with the advert flag
    // off as well, so the flag alone separates the two flavours.
    host = t.tree().root()->add_child(std::make_unique<StageHost>());
    t.tree().register_singleton<RehearsalHost>(host, *host);
  }
};

TEST(PcvrSmoke, AdvertStatisticsCloseEachStage) {
  Advert a;
  PcvrSmoke smoke(a.t.tree());
  log::Capture capture(true);
  // With no earlier tick to measure from, this one adds no interval: 22 ticks in this test make
  // n=21.
  smoke.tick(a.sim);
  // The first frame prints only the loading stage's line.
  ASSERT_EQ(capture.matching("ORVANE_AD_").size(), 1u);
  const std::string scene = capture.matching("ORVANE_AD_SCENE")[0];
  EXPECT_EQ(scene, "ORVANE_AD_SCENE stage=load_startup ms=" + std::to_string(a.t.tree().now_us() / 1000) +
                       " eye=1832x1920 scale=1.000 internal=1832x1920");
  // Twenty intervals of 1 to 20 ms (in shuffled order), then a new stage.
  const int order[20] = {7, 3, 20, 1, 15, 9, 12, 2, 19, 5, 11, 18, 4, 14, 8, 17, 6, 13, 10, 16};
  // The shuffle catches a percentile taken without sorting: the 20th value as listed is 16. The
  // sum is 210 ms, well short of the 1 s window.
  for (int ms : order) {
    a.t.clock().advance_us(ms * 1000);
    smoke.tick(a.sim);
  }
  EXPECT_TRUE(capture.matching("ORVANE_AD_FRAMES").empty()) << "a window closes after 1 s or on a change of stage";
  a.host->stage = "room";
  a.t.clock().advance_us(1000);
  // The 1 ms interval that ends here still counts for the old stage, so n is 20 + 1 and the mean
  // is 211 / 21 = 10.05 ms.
  smoke.tick(a.sim);
  const auto frames = capture.matching("ORVANE_AD_FRAMES");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(field(frames[0], "stage"), "load_startup");
  EXPECT_EQ(field(frames[0], "n"), "21");
  EXPECT_EQ(field(frames[0], "p95_ms"), "19.00") << "the 20th of 21 sorted (ceil(0.95 x 21))";
  EXPECT_EQ(field(frames[0], "max_ms"), "20.00");
  EXPECT_EQ(field(frames[0], "avg_ms"), "10.05");
  // Not derived from the intervals: a mean of 10.05 ms would give about 99.5.
  EXPECT_EQ(field(frames[0], "hz"), "90.0");
  ASSERT_EQ(capture.matching("ORVANE_AD_SCENE").size(), 2u);
  EXPECT_EQ(field(capture.matching("ORVANE_AD_SCENE")[1], "stage"), "room");
}

TEST(PcvrSmoke, AdvertPercentileOfTwentyAndOfOne) {
  Advert a;
  PcvrSmoke smoke(a.t.tree());
  smoke.tick(a.sim);
  a.host->stage = "room";
  log::Capture capture(true);
  // The stage already reads "room" at the first of these ticks, so the 20 ms interval closes the
  // load_startup window alone, and ceil(0.95 x 1) = 1 picks it. The intervals of 19 down to 1 ms
  // then belong to "room".
  for (int ms = 20; ms >= 1; --ms) {
    a.t.clock().advance_us(ms * 1000);
    smoke.tick(a.sim);
  }
  // No tick has seen this change yet, so the "room" window is still open and one frames line
  // exists.
  a.host->stage = "yard_grasses";
  auto frames = capture.matching("ORVANE_AD_FRAMES");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(field(frames[0], "n"), "1") << "the stage change after one interval closes its window";
  EXPECT_EQ(field(frames[0], "p95_ms"), "20.00");
  capture.clear();
  // Twenty intervals, 1 to 20 ms, closed by the next change.
  for (int ms = 1; ms <= 20; ++ms) {
    // The first pass closes the "room" window with its 1 ms interval, which leaves 2 to 20 ms for
    // the grasses stage.
    a.host->stage = "yard_grasses";
    a.t.clock().advance_us(ms * 1000);
    smoke.tick(a.sim);
  }
  a.host->stage = "flight";
  a.host->flight = AdFlightState{12.5, true, false, true, true};
  a.t.clock().advance_us(5000);
  smoke.tick(a.sim);
  frames = capture.matching("ORVANE_AD_FRAMES");
  ASSERT_GE(frames.size(), 2u);
  // The window of the grasses stage: 19 intervals of 2..20 ms and the 5 ms one.
  EXPECT_EQ(field(frames.back(), "stage"), "yard_grasses");
  EXPECT_EQ(field(frames.back(), "n"), "20");
  // ceil(0.95 x 20) = 19, and the sorted window 2, 3, 4, 5, 5, 6 ... 20 has 19 in 19th place. A
  // rank one too high would give 20.00.
  EXPECT_EQ(field(frames.back(), "p95_ms"), "19.00") << frames.back();
  EXPECT_EQ(capture.matching("ORVANE_AD_FLIGHT"),
            std::vector<std::string>{"ORVANE_AD_FLIGHT frame=12.5 visible=true controller=false transparent=true "
                                     "score=true"});
}

TEST(PcvrSmoke, NoAdvertLinesOutsideTheAdvertFlavour) {
  Advert a(false);
  a.host->stage = "flight";
  PcvrSmoke smoke(a.t.tree());
  log::Capture capture(true);
  // 400 ticks of 20 ms make 8 s, which passes the 5 s interval once and not twice; hence the
  // single PCVR_SMOKE line.
  for (int i = 0; i < 400; ++i) {
    a.t.clock().advance_us(20000);
    if (i == 200) a.host->stage = "room";
    smoke.tick(a.sim);
  }
  EXPECT_TRUE(capture.matching("ORVANE_AD_").empty());
  EXPECT_EQ(capture.matching("PCVR_SMOKE").size(), 1u);
  // Nothing may be gathered either, not just nothing printed.
  EXPECT_TRUE(smoke.intervals().empty());
}

}  // namespace
}  // namespace orv::shell
