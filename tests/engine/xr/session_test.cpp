/*
 * Drives a simulated XR runtime on a manual clock and checks how its session state, reference
 * frame and play area mode change. A JSON script or direct calls on the simulator ask for changes,
 * and the lifecycle and recentre tests step the tree by fixed milliseconds to let them take
 * effect. Signal handlers write what they see into local vectors, so the checks cover the order of
 * notices as well as the final state. The lifecycle and play area name tables call plain functions
 * and need no runtime.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "tests/engine/xr/sim_fixture.h"

using namespace orv;
using orv::test::SimXR;

namespace {

// Every session notice of an interface, by name, in the order emitted.
void record_session(XRInterface* xr, std::vector<std::string>& log) {
  // The handlers append to the caller's vector by reference. Connecting after start still catches
  // "begun", because that notice comes with the first tree step and not during initialisation.
  xr->session_begun.connect([&] { log.push_back("begun"); });
  xr->session_synchronized.connect([&] { log.push_back("synchronized"); });
  xr->session_visible.connect([&] { log.push_back("visible"); });
  xr->session_focused.connect([&] { log.push_back("focused"); });
  xr->session_stopping.connect([&] { log.push_back("stopping"); });
  xr->session_loss_pending.connect([&] { log.push_back("loss_pending"); });
  xr->instance_exiting.connect([&] { log.push_back("exiting"); });
}

}  // namespace

TEST(SimulatedXRSession, ScriptedSessionWalksTheLifecycleAtItsTimes) {
  SimXR x;
  x.start(R"({"events": [
      {"at_ms": 0, "session": "synchronized"},
      {"at_ms": 100, "session": "visible"},
      {"at_ms": 200, "session": "focused"},
      {"at_ms": 1000, "session": "stopping"}]})");
  std::vector<std::string> events;
  record_session(x.sim, events);
  std::vector<double> focused_at;
  x.sim->session_focused.connect([&] { focused_at.push_back(x.sim->script_time_ms()); });

  // The event at 0 ms has not been applied yet: starting leaves the session idle, and scripted
  // events take effect while the tree steps.
  EXPECT_EQ(x.sim->session_state(), SessionState::Idle);
  x.tree.step(16);
  EXPECT_EQ(x.sim->session_state(), SessionState::Synchronized);
  // The clock goes from 16 to 16 + 6 * 16 = 112 ms, which is past the event at 100 and short of
  // the one at 200, so exactly one more state is reached.
  x.tree.step_frames(6, 16);  // 112 ms
  EXPECT_EQ(x.sim->session_state(), SessionState::Visible);
  // The limit is 100 steps of 16 ms, or 1600 ms, which leaves room for the stop at 1000 ms and
  // still ends the test if it does not come.
  x.tree.step_until([&] { return x.sim->session_state() == SessionState::Stopping; }, 16, 100);

  // Stopping a focused session passes back through visible and synchronized,
  // so every listener that tracks focus sees it go.
  EXPECT_EQ(events, (std::vector<std::string>{"begun", "synchronized", "visible", "focused", "visible", "synchronized",
                                           "stopping"}));
  ASSERT_EQ(focused_at.size(), 1u);
  // An event fires on the first step at or after its time, so it can be late by less than one 16
  // ms step. Focus at 200 ms arrives at 13 * 16 = 208 ms, and the stop at 1000 ms arrives at 63 *
  // 16 = 1008 ms.
  EXPECT_GE(focused_at[0], 200.0);
  EXPECT_LT(focused_at[0], 216.0);
  EXPECT_GE(x.sim->script_time_ms(), 1000.0);
  EXPECT_LT(x.sim->script_time_ms(), 1016.0);
}

TEST(SimulatedXRSession, LifecycleStepsTable) {
  using S = SessionState;
  struct Case {
    S from, to;
    std::vector<S> path;  // empty: unreachable, nothing happens
  };
  const Case cases[] = {
      {S::Unknown, S::Focused, {S::Idle, S::Ready, S::Synchronized, S::Visible, S::Focused}},
      {S::Focused, S::Stopping, {S::Visible, S::Synchronized, S::Stopping}},
      {S::Focused, S::Idle, {S::Visible, S::Synchronized, S::Stopping, S::Idle}},
      {S::Stopping, S::Visible, {S::Idle, S::Ready, S::Synchronized, S::Visible}},
      {S::Visible, S::Synchronized, {S::Synchronized}},
      {S::Focused, S::Exiting, {S::Visible, S::Synchronized, S::Stopping, S::Idle, S::Exiting}},
      {S::Visible, S::LossPending, {S::LossPending}},
      {S::LossPending, S::Exiting, {S::Exiting}},
      {S::LossPending, S::Focused, {}},
      {S::Idle, S::Stopping, {}},
      {S::Exiting, S::Idle, {}},
  };
  for (const Case& c : cases) {
    std::vector<S> path;
    S at = c.from;
    // The step function gives one state at a time and nothing once the target is reached or cannot
    // be reached. From visible to synchronized it yields synchronized and then ends. From idle to
    // stopping it yields nothing at once, which matches an empty path.
    while (auto next = next_session_step(at, c.to)) {
      path.push_back(*next);
      at = *next;
      // The longest path in the table has five states, so reaching 16 means the steps run in a
      // circle; without this check the loop would hang.
      ASSERT_LT(path.size(), 16u) << "no end from " << session_state_name(c.from);
    }
    EXPECT_EQ(path, c.path) << session_state_name(c.from) << " -> " << session_state_name(c.to);
  }
}

TEST(SimulatedXRSession, LossPendingThenExitAndRequestsFromCpp) {
  SimXR x;
  x.start("{}");
  std::vector<std::string> events;
  record_session(x.sim, events);
  // A request is carried out by the next step, and that single step walks through the states in
  // between: the log gains begun, synchronized and visible before focused.
  x.sim->request_session_state(SessionState::Focused);
  x.tree.step(16);
  EXPECT_EQ(x.sim->session_state(), SessionState::Focused);
  // Both requests wait for the same step and are handled in order. The first reaches loss_pending,
  // so the second starts from there and is refused with a log line, leaving the state as it is.
  x.sim->request_session_state(SessionState::LossPending);
  x.sim->request_session_state(SessionState::Focused);  // cannot come back from a lost session
  {
    orv::log::Capture capture(true);
    x.tree.step(16);
    EXPECT_TRUE(capture.contains("cannot go from loss_pending to focused"));
  }
  EXPECT_EQ(x.sim->session_state(), SessionState::LossPending);
  x.sim->request_session_state(SessionState::Exiting);
  x.tree.step(16);
  EXPECT_EQ(events, (std::vector<std::string>{"begun", "synchronized", "visible", "focused", "loss_pending", "exiting"}));
}

TEST(SimulatedXRSession, RecentreMovesTheReferenceFrameOntoTheHead) {
  // The wearer stands at (1, 1.6, -2) facing +x (turned 90 degrees right).
  struct Case {
    const char* play_area;
    float expected_height;  // floor-relative spaces keep the head's height
  };
  for (const Case c : {Case{"LOCAL_FLOOR", 1.6f}, Case{"LOCAL", 0.0f}}) {
    SimXR x;
    // The single head key holds the head still, so a change in the adjusted pose can come from the
    // recentre at 500 ms alone. The ten frames stepped first end at 160 ms, well before it.
    x.start(std::string(R"({"play_area": ")") + c.play_area + R"(",
        "head": {"keys": [{"at_ms": 0, "position": [1, 1.6, -2], "euler_deg": [10, -90, 0]}]},
        "events": [{"at_ms": 0, "session": "focused"}, {"at_ms": 500, "recenter": true}]})");
    std::vector<std::string> order;
    x.server->reference_frame_changed.connect([&] { order.push_back("reference_frame_changed"); });
    x.sim->pose_recentered.connect([&] {
      order.push_back("pose_recentered");
      // Handlers of the notice already see the new frame.
      EXPECT_FALSE(x.server->reference_frame().is_equal_approx(Transform3D()));
    });
    x.tree.step_frames(10, 16);
    const XRPose* head = x.positional(xr_names::kHead)->pose("default");
    ASSERT_TRUE(head && head->has_tracking_data());
    // Until the recentre the reference frame is the identity, so adjusted and raw poses agree.
    EXPECT_TRUE(head->adjusted_transform().is_equal_approx(head->transform()));
    EXPECT_TRUE(order.empty());

    x.tree.step_until([&] { return !order.empty(); }, 16, 100);
    EXPECT_EQ(order, (std::vector<std::string>{"reference_frame_changed", "pose_recentered"})) << c.play_area;
    Transform3D adjusted = head->adjusted_transform();
    EXPECT_TRUE(orv::test::near(adjusted.origin, Vec3(0.0f, c.expected_height, 0.0f), 1e-4f)) << c.play_area;
    // The heading is gone, the upward tilt of 10 degrees stays.
    Vec3 forward = -adjusted.basis[2];
    EXPECT_NEAR(forward.x, 0.0f, 1e-4f);
    // Forward is the negated z axis, so its elevation is atan2(y, -z). The script's pitch of 10
    // degrees must come out as about 0.1745 radians.
    EXPECT_NEAR(std::atan2(forward.y, -forward.z), 10.0f * kPiF / 180.0f, 1e-4f);
    // The raw pose does not jump: the runtime's space stayed where it was.
    EXPECT_TRUE(orv::test::near(head->transform().origin, Vec3(1.0f, 1.6f, -2.0f)));
  }
}

TEST(SimulatedXRSession, RefusedPlayAreaRequestLeavesTheModeUnchanged) {
  SimXR x;
  x.start(R"({"play_area_modes": ["LOCAL", "LOCAL_FLOOR", "STAGE"], "play_area": "LOCAL_FLOOR",
              "refuse_play_areas": ["STAGE"]})");
  std::vector<PlayAreaMode> changes;
  x.sim->play_area_changed.connect([&](PlayAreaMode m) { changes.push_back(m); });

  // Two different refusals: STAGE is offered but set to be refused, which gives Failed, while
  // ThreeDof is not among the offered modes, which gives Unavailable. Neither changes the mode or
  // sends a notice.
  EXPECT_EQ(x.sim->set_play_area_mode(PlayAreaMode::Stage), Error::Failed);
  EXPECT_EQ(x.sim->play_area_mode(), PlayAreaMode::RoomScale);
  EXPECT_EQ(x.sim->set_play_area_mode(PlayAreaMode::ThreeDof), Error::Unavailable);
  EXPECT_EQ(x.sim->play_area_mode(), PlayAreaMode::RoomScale);
  EXPECT_TRUE(changes.empty());

  EXPECT_EQ(x.sim->set_play_area_mode(PlayAreaMode::Sitting), Error::Ok);
  EXPECT_EQ(x.sim->play_area_mode(), PlayAreaMode::Sitting);
  EXPECT_EQ(x.sim->set_play_area_mode(PlayAreaMode::Sitting), Error::Ok);  // no change, no notice
  EXPECT_EQ(changes, std::vector<PlayAreaMode>{PlayAreaMode::Sitting});

  // Refusal can be lifted while running.
  x.sim->set_play_area_refused(PlayAreaMode::Stage, false);
  EXPECT_EQ(x.sim->set_play_area_mode(PlayAreaMode::Stage), Error::Ok);
  EXPECT_EQ(changes.back(), PlayAreaMode::Stage);
}

TEST(SimulatedXRSession, PlayAreaNamesAndFloorRelativeModes) {
  struct Case {
    PlayAreaMode mode;
    const char* name;
    bool floor;
  };
  const Case cases[] = {{PlayAreaMode::Sitting, "LOCAL", false},
                        {PlayAreaMode::RoomScale, "LOCAL_FLOOR", true},
                        {PlayAreaMode::Stage, "STAGE", true},
                        {PlayAreaMode::ThreeDof, "VIEW", false},
                        {PlayAreaMode::Unknown, "UNKNOWN", false},
                        {static_cast<PlayAreaMode>(42), "UNKNOWN", false}};
  // The cast value 42 matches no enumerator and must take the same fallback as Unknown: the name
  // "UNKNOWN" and not floor-relative.
  for (const Case& c : cases) {
    EXPECT_STREQ(play_area_mode_name(c.mode), c.name);
    EXPECT_EQ(is_floor_relative(c.mode), c.floor) << c.name;
  }
}
