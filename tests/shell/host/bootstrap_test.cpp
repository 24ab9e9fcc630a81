// The start-up scene as the shell starts: the XR path on the simulated
// runtime, the desktop fallback, the permission pump and the intro wait.
#include <gtest/gtest.h>

#include <deque>

#include "engine/audio/audio_server.h"
#include "engine/core/log.h"
#include "engine/input/input_state.h"
#include "engine/os/platform_services.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/host/shell_start.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "shell/ui/bloom.h"
#include "shell/ui/home_sheet.h"
#include "shell/ui/riser.h"
#include "shell/host/bootstrap.h"
#include "shell/xr/desktop_rig.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// The headset's permission service: answers when the test says so.
class PermissionsStandIn : public PermissionService {
 public:
  // What granted() reports; a test may fill it beforehand to stand for permissions given earlier.
  std::set<std::string> held;
  std::vector<std::string> asked;
  bool answer_at_once = false;
  bool granted(const std::string& p) const override { return held.count(p) > 0; }
  // A held permission is answered inside this call; otherwise the question stays open until the
  // test calls answer(). With answer_at_once the grant is emitted but not added to held.
  void request(const std::string& p) override {
    asked.push_back(p);
    if (held.count(p) || answer_at_once) permission_result.emit(p, true);
  }
  // Answers the latest question, so something must have been asked. The grant is recorded before
  // the signal goes out, so a listener that calls granted() already sees it.
  void answer(bool allowed) {
    if (allowed) held.insert(asked.back());
    permission_result.emit(asked.back(), allowed);
  }
};

// Each test gets a fresh tree. Calling start_simulated() before boot() gives the XR path; boot()
// alone gives the desktop fallback.
class Startup : public ::testing::Test {
 protected:
  // The XR path: an initialised simulated runtime with a focused session.
  SimulatedXR* start_simulated(bool alpha = true) {
    XRServer* server = XRServer::of(t.tree());
    SimulatedXRConfig config;
    if (!alpha) config.blend_modes = {EnvironmentBlendMode::Opaque};
    // The server takes ownership; the pointer returned is for steering the runtime while the tree
    // lives.
    SimulatedXR* sim = server->add_interface(std::make_unique<SimulatedXR>(config));
    EXPECT_EQ(sim->initialize(), Error::Ok);
    server->set_primary_interface(sim);
    sim->request_session_state(SessionState::Focused);
    sim->set_head_pose(Transform3D::from_origin(Vec3(0, 1.6f, 0)));
    t.tree().step(16);
    return sim;
  }
  Bootstrap* boot() {
    // The singletons go in before the node that starts the shell. No frame is stepped here, so the
    // caller must step the tree before checking what start-up did.
    install_singletons(t.tree());
    return t.tree().root()->add_child(std::make_unique<Bootstrap>());
  }
  test::TempTree t;
};

}  // namespace

TEST_F(Startup, DesktopFallbackWalksTheRigLocksTheRoomAndPointsWithTheMouse) {
  // Capturing begins before boot() so that lines logged while the node is being added are not
  // missed.
  log::Capture lines(true);
  Bootstrap* b = boot();
  t.tree().step_frames(3, 16);  // the pointer takes the mode at its next physics tick
  EXPECT_TRUE(b->desktop_fallback());
  EXPECT_EQ(lines.matching("ORVANE_DESKTOP_READY").size(), 1u);
  EXPECT_EQ(t.tree().singleton<Pointer>()->mode(), PointerMode::Desktop);
  Room* room = t.tree().singleton<Room>();
  EXPECT_EQ(room->state(), shell::RoomState::Locked);
  EXPECT_EQ(room->method(), "manual");
  EXPECT_NE(room->find_child("DesktopRoom"), nullptr);
  EXPECT_FALSE(room->surfaces().empty());
  EXPECT_EQ(b->origin(), nullptr);  // the tracking origin was freed
  DesktopRig* rig = b->desktop_rig();
  EXPECT_EQ(Viewport::of(rig)->camera(), rig->camera());
}

TEST_F(Startup, OnTheDesktopTheReadoutStartsTheHomeSheetAndFourTogglesTheLauncher) {
  Bootstrap* b = boot();
  t.tree().step_frames(3, 16);
  auto* home = b->find_descendant_of_type<HomeSheet>();
  auto* bloom = b->find_descendant_of_type<Bloom>();
  ASSERT_NE(home, nullptr);
  ASSERT_NE(bloom, nullptr);
  EXPECT_TRUE(home->started());
  EXPECT_TRUE(home->focused());
  EXPECT_EQ(bloom->home(), home);
  EXPECT_FALSE(bloom->is_visible_in_tree());
  InputState* input = InputState::of(t.tree());
  // No frame is stepped between the key and the checks: the toggle has to happen while the event
  // is delivered.
  input->press_key(Key::F4);
  EXPECT_TRUE(bloom->opened());
  EXPECT_TRUE(bloom->is_visible());
  // Held down, the key repeats: a repeat does nothing.
  input->repeat_key(Key::F4);
  // Had the repeat counted as a press, it would have closed the launcher again.
  EXPECT_TRUE(bloom->opened());
  input->release_key(Key::F4);
  // 0.7 m ahead of the desktop camera, facing it.
  const Transform3D eye = b->desktop_rig()->camera()->global_transform();
  EXPECT_NEAR(glm::length(bloom->global_position() - eye.origin), Bloom::DISTANCE, 1e-4f);
  input->press_key(Key::F4);
  input->release_key(Key::F4);
  EXPECT_FALSE(bloom->opened());
  // Closing changes opened() at once, but the node stays visible while it fades; 12 frames of 16
  // ms allow 192 ms for that.
  t.tree().step_frames(12, 16);
  EXPECT_FALSE(bloom->is_visible()) << "faded out and hidden";
}

TEST_F(Startup, DesktopRigWalksAtItsSpeedInsideTheRoomAndClampsThePitch) {
  Bootstrap* b = boot();
  t.tree().step(16);
  DesktopRig* rig = b->desktop_rig();
  InputState* input = InputState::of(t.tree());
  const Vec3 start = rig->camera()->position();
  input->press_key(Key::W);
  input->press_key(Key::D);
  t.tree().step_frames(10, 50);  // half a second
  const Vec3 moved = rig->camera()->position() - start;
  EXPECT_NEAR(glm::length(moved), 0.5f * DesktopRig::WALK_SPEED, 1e-3f);  // diagonals are not faster
  EXPECT_NEAR(moved.y, 0.0f, 1e-6f);
  // Ten more seconds with both keys held push the rig into a corner, so the limit is tested on x
  // and z together, with opposite signs.
  t.tree().step_frames(200, 50);
  EXPECT_NEAR(rig->camera()->position().x, DesktopRig::ROOM_LIMIT, 1e-5f);
  EXPECT_NEAR(rig->camera()->position().z, -DesktopRig::ROOM_LIMIT, 1e-5f);
  input->release_key(Key::W);
  input->release_key(Key::D);
  // Looking needs the right button; the pitch stops at 1.45 rad.
  input->move_mouse_by(Vec2(0, -100));
  EXPECT_FLOAT_EQ(rig->pitch(), 0.0f);
  input->press_mouse_button(MouseButton::Right);
  // One motion tests both axes: the upward part overshoots and is clamped, while the 50 to the
  // right must still reach the yaw in full.
  input->move_mouse_by(Vec2(50, -1000));
  EXPECT_NEAR(rig->pitch(), DesktopRig::PITCH_LIMIT, 1e-6f);
  EXPECT_NEAR(rig->yaw(), -50 * DesktopRig::LOOK_SENSITIVITY, 1e-6f);
}

TEST_F(Startup, XrPathSelectsAlphaBlendAndPlaysTheIntroOnceAfterASettledHead) {
  SimulatedXR* sim = start_simulated();
  log::Capture lines(true);
  Bootstrap* b = boot();
  t.tree().step(16);
  ASSERT_FALSE(b->desktop_fallback());
  EXPECT_EQ(lines.matching("ORVANE_XR_READY blend=2").size(), 1u);
  EXPECT_EQ(sim->environment_blend_mode(), EnvironmentBlendMode::AlphaBlend);
  EXPECT_TRUE(Viewport::of(b)->transparent_background());
  EXPECT_NE(b->origin()->find_child("HandOcclusion"), nullptr);
  EXPECT_NE(b->room_prompt(), nullptr);

  // 700 ms of valid poses, then a single frame without: the stretch restarts.
  t.tree().step_frames(44, 16);
  EXPECT_EQ(b->riser(), nullptr);
  sim->set_head_tracked(false);
  t.tree().step(16);
  sim->set_head_tracked(true);
  // If the lost frame had not restarted the stretch, the 704 ms before it would add to these 720
  // ms and the intro would already be showing.
  t.tree().step_frames(45, 16);
  EXPECT_EQ(b->riser(), nullptr);  // 720 ms into the new stretch
  // Eight more frames bring the stretch to 848 ms, so the head counts as settled somewhere between
  // 720 and 848 ms.
  t.tree().step_frames(8, 16);
  ASSERT_NE(b->riser(), nullptr);
  // -1 means the wait is over, whether the intro started or, as in the twenty-second test, was
  // given up.
  EXPECT_EQ(b->riser_wait_ms(), -1);
  EXPECT_TRUE(Riser::played(t.tree()));
  // It frees itself and never comes back by itself.
  t.tree().step_frames(250, 16);
  EXPECT_EQ(b->riser(), nullptr);
  // Searches the whole tree by name, since an empty riser() alone would not show that the node is
  // gone.
  EXPECT_EQ(t.tree().root()->find_descendant("Riser"), nullptr);
}

TEST_F(Startup, RuntimeWithoutAlphaBlendRunsOpaqueWithAWarning) {
  SimulatedXR* sim = start_simulated(false);
  log::Capture lines(true);
  Bootstrap* b = boot();
  t.tree().step(16);
  EXPECT_EQ(sim->environment_blend_mode(), EnvironmentBlendMode::Opaque);
  EXPECT_TRUE(lines.contains("WARNING: OpenXR runtime does not support alpha-blended passthrough"));
  // The node that the alpha-blended path adds under the origin must be absent when the runtime
  // offers opaque only.
  EXPECT_EQ(b->origin()->find_child("HandOcclusion"), nullptr);
}

TEST_F(Startup, IntroWaitCountsOnlyFocusedTimeAndGivesUpAtTwentySeconds) {
  SimulatedXR* sim = start_simulated();
  // With no tracked head the intro cannot start, which leaves the time limit as the way for the
  // wait to end.
  sim->set_head_tracked(false);  // never settles
  log::Capture lines(true);
  Bootstrap* b = boot();
  t.tree().step(16);
  t.tree().step_frames(600, 16);  // 9.6 s counted
  sim->request_session_state(SessionState::Visible);
  t.tree().step_frames(1000, 16);  // 16 s unfocused: not counted
  // Had the unfocused 16 s counted, the total would be 25.6 s and the wait would be over by now.
  EXPECT_GE(b->riser_wait_ms(), 0);
  sim->request_session_state(SessionState::Focused);
  // 700 frames add 11.2 s to the 9.6 s counted before, making 20.8 s.
  t.tree().step_frames(700, 16);  // past 20 s of counted time
  EXPECT_EQ(b->riser_wait_ms(), -1);
  EXPECT_EQ(lines.matching("ORVANE_RISER skipped: no settled head pose within 20 seconds").size(), 1u);
  EXPECT_EQ(b->riser(), nullptr);
}

TEST_F(Startup, PermissionPumpAsksOneAtATimeOnlyWhileFocused) {
  struct Case {
    const char* what;
    bool preview;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"full list, scene skipped nowhere", false,
       {Bootstrap::EYE_FINE_PERMISSION, Bootstrap::EYE_COARSE_PERMISSION, Bootstrap::SCENE_PERMISSION, Bootstrap::MIC_PERMISSION}},
      {"gallery preview", true, {Bootstrap::EYE_FINE_PERMISSION}},
  };
  for (const auto& c : cases) {
    // Each case builds its own tree, because the features, the permission service and the
    // singletons set here belong to one tree.
    test::TempTree tt;
    tt.tree().os().set_feature("android", true);
    tt.tree().os().set_feature("vistel_preview", c.preview);
    auto perms = std::make_unique<PermissionsStandIn>();
    // Kept because ownership moves to the platform services below, while the test still has to
    // read the questions and answer them.
    PermissionsStandIn* p = perms.get();
    p->held.insert(Bootstrap::HAND_PERMISSION);  // already held: skipped at once
    PlatformServices::of(tt.tree()).set_permissions(std::move(perms));
    XRServer* server = XRServer::of(tt.tree());
    SimulatedXR* sim = server->add_interface(std::make_unique<SimulatedXR>());
    ASSERT_EQ(sim->initialize(), Error::Ok);
    server->set_primary_interface(sim);
    // The session is running but not focused, so the pump has something to wait for.
    sim->request_session_state(SessionState::Visible);
    tt.tree().step(16);
    install_singletons(tt.tree());
    tt.tree().root()->add_child(std::make_unique<Bootstrap>());
    tt.tree().step_frames(5, 16);
    EXPECT_TRUE(p->asked.empty()) << c.what << ": asked while unfocused";
    sim->request_session_state(SessionState::Focused);
    tt.tree().step_frames(2, 16);
    std::vector<std::string> order;
    // Each pass records the newest question, answers it and gives the pump two frames to ask the
    // next. The loop ends when an answer brings no new question; the guard stops a pump that never
    // finishes.
    for (int guard = 0; guard < 10 && !p->asked.empty() && order.size() < p->asked.size(); ++guard) {
      order.push_back(p->asked.back());
      // The order has just grown by one, so equal sizes mean exactly one new question; two asked
      // together would give 2 against 1.
      EXPECT_EQ(p->asked.size(), order.size()) << c.what << ": more than one question open";
      p->answer(true);
      tt.tree().step_frames(2, 16);
    }
    EXPECT_EQ(order, c.expected) << c.what;
  }
}

TEST_F(Startup, AGrantedMicrophoneOpensTheAudioInputOnceAndReleasesIt) {
  struct Case {
    const char* what;
    bool allowed;
    bool capturing_before;  // the input already held by someone
    int starts;             // capture starts the answer made
    bool line;
  };
  const Case cases[] = {
      {"granted", true, false, 1, true},
      {"denied", false, false, 0, false},
      {"granted while the input already captures", true, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempTree tt;
    tt.tree().os().set_feature("android", true);
    auto perms = std::make_unique<PermissionsStandIn>();
    PermissionsStandIn* p = perms.get();
    PlatformServices::of(tt.tree()).set_permissions(std::move(perms));
    AudioServer& audio = AudioServer::of(tt.tree());
    auto mic = std::make_shared<AudioInputFeed>();
    audio.set_input_feed(mic);
    // This start comes before the count is read below, so it is not charged to the answer.
    if (c.capturing_before) {
      ASSERT_EQ(audio.set_input_capture(true), Error::Ok);
    }
    install_singletons(tt.tree());
    tt.tree().root()->add_child(std::make_unique<Bootstrap>());
    tt.tree().step_frames(2, 16);
    // No XR interface is added in this test, so the hand, eye and scene permissions must not be
    // asked for.
    ASSERT_EQ(p->asked, std::vector<std::string>{Bootstrap::MIC_PERMISSION}) << "without XR only the microphone";
    const int before = mic->capture_starts();
    log::Capture lines(true);
    // The checks follow without a frame step, so the input must be opened and released again
    // before answer() returns.
    p->answer(c.allowed);
    // The count reveals a capture that has already ended, which is_input_capturing() can no longer
    // show.
    EXPECT_EQ(mic->capture_starts() - before, c.starts);
    // In the third case this means still capturing: the answer must not stop an input that was
    // running before it.
    EXPECT_EQ(audio.is_input_capturing(), c.capturing_before) << "the input is as it was";
    // The line is expected in the third case too, where no capture was started, so it cannot stand
    // in for the count above.
    EXPECT_EQ(lines.matching("ORVANE_MIC permission granted; released engine input").size(), c.line ? 1u : 0u);
  }
}
