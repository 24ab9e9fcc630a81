/*
 * Drives presses from a trigger, mouse button or tracked hand through the pointer and checks what
 * comes out: phase signals, taps, key presses, grabs and holds by a stage. A press starts when an
 * open pinch closes, so the tests run frames with the trigger open, then closed, then open again;
 * a changed pose has no effect until frames run. Receivers answer inside the down and up signals
 * by claiming, rejecting or confirming, so they must be connected before the press. PressLog keeps
 * phases, pinches and keys apart, because a press can report its phases without becoming a tap.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/input/input_state.h"
#include "engine/math/scalar.h"
#include "engine/scene/text_label.h"
#include "shell/host/scene.h"
#include "shell/panels/ar_panel.h"
#include "shell/core/fun_mode.h"
#include "shell/showcase/sites_showcase.h"
#include "tests/shell/input/pointer_rig.h"
#include "tests/shell/input/press_scene.h"
#include "tests/support/link_fixture.h"
#include "tests/support/showcase_stages.h"

using namespace orv;
using orv::shell::Pointer;
using orv::shell::Hand;
using orv::shell::PinchPhase;
using orv::shell::PointerMode;
using orv::shell::PressPhase;
using orv::shell::RoomState;
using orv::test::add_box;
using orv::test::PointerRig;
using orv::test::PressLog;

namespace {

// Many targets below stand at (0.2, 1.4, -1.2), exactly 1 m ahead of this point along kForward.
const Vec3 kHand(0.2f, 1.4f, -0.2f);
const Vec3 kForward(0, 0, -1);

// The right controller aims at `toward` from kHand; a trigger edge presses.
void aim_right(PointerRig& rig, const Vec3& toward, float trigger) {
  // toward must differ from kHand, since a zero vector has no direction to normalise.
  rig.controller(TrackerHand::Right, kHand, normalized(toward - kHand), trigger);
}

}  // namespace

TEST(PressDispatch, AnXrTapMustBeReleasedBefore350Ms) {
  struct Case {
    int hold_ms;
    bool tap;
  };
  // 349 and 350 ms straddle the limit: a hold of exactly 350 ms is already too long.
  const std::vector<Case> cases = {{120, true}, {349, true}, {350, false}, {600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("held " + std::to_string(c.hold_ms) + " ms");
    PointerRig rig;
    // One tick per millisecond, with frames of 1 ms below, lets the release fall on any chosen
    // millisecond. Frames of a 60th of a second would step over the 349 to 350 boundary.
    rig.tree().set_physics_ticks_per_second(1000);
    Pointer& p = *rig.pointer;
    const Vec3 box_at(0.2f, 1.4f, -1.2f);
    add_box(rig.tree().root(), "app:box", box_at);
    PressLog log;
    log.follow(p);
    std::vector<std::int64_t> phase_ms;
    p.pinch_phase_changed.connect([&](PinchPhase, Hand, const std::string&) {
      // Keeps the time of each signal, so the test can prove when the release was really seen.
      phase_ms.push_back(rig.now());
    });
    aim_right(rig, box_at, 0.0f);
    rig.frames(5, 1.0);
    aim_right(rig, box_at, 1.0f);
    rig.frames(1, 1.0);
    ASSERT_EQ(p.hand(Hand::Right).phase, PressPhase::Down);
    ASSERT_EQ(p.hand(Hand::Right).onset_target, "app:box");
    // The hold is counted from the pointer's own start time. The loop stops one millisecond short:
    // for 120 it ends with 119 ms passed, and the release frame below is the 120th.
    const std::int64_t started = p.hand(Hand::Right).started_ms;
    while (rig.now() + 1 - started < c.hold_ms) rig.frames(1, 1.0);
    aim_right(rig, box_at, 0.0f);
    rig.frames(1, 1.0);

    ASSERT_EQ(phase_ms.size(), 2u);
    ASSERT_EQ(phase_ms[1] - started, c.hold_ms) << "the release fell on the intended millisecond";
    EXPECT_EQ(log.phases, (std::vector<std::string>{"down right app:box", "up right app:box"}));
    const std::vector<std::string> taps = {"down right app:box", "up right app:box"};
    // The pinch pair is sent once the release has settled the tap. After a long hold not even the
    // down is there, so listeners never have to take one back.
    EXPECT_EQ(log.pinches, c.tap ? taps : std::vector<std::string>{});
    EXPECT_EQ(p.hand(Hand::Right).phase, PressPhase::Idle);
  }
}

TEST(PressDispatch, OnTheDesktopAPressOfAnyLengthTaps) {
  PointerRig rig({.xr = false});
  Pointer& p = *rig.pointer;
  InputState* input = InputState::of(rig.tree());
  p.set_mode(PointerMode::Desktop);
  // The wall is 6 m wide and high, so the mouse position need not be exact to hit it.
  add_box(rig.tree().root(), "app:wall", Vec3(0, 1.6f, -2.0f), Vec3(6, 6, 0.1f));
  input->move_mouse_to(Vec2(64, 64));
  rig.frames(2);
  ASSERT_EQ(p.target(), "app:wall");
  PressLog log;
  log.follow(p);
  input->press_mouse_button(MouseButton::Left);
  rig.frames(1);
  // Far longer than the 350 ms that ends a tap in XR, so a tap here shows that the limit does not
  // apply to the mouse.
  rig.frames(120);  // two seconds
  input->release_mouse_button(MouseButton::Left);
  rig.frames(1);
  EXPECT_EQ(log.pinches, (std::vector<std::string>{"down right app:wall", "up right app:wall"}));
}

TEST(PressDispatch, TheFirstClaimWinsAndAClaimedPressTapsOnlyWhenConfirmed) {
  struct Case {
    const char* name;
    bool may_tap;
    bool confirm;
    bool tap;
  };
  const std::vector<Case> cases = {
      {"a plain drag", false, false, false},
      {"a drag that may tap but is not confirmed", true, false, false},
      {"a drag that may tap and is confirmed", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerRig rig;
    Pointer& p = *rig.pointer;
    const Vec3 box_at(0.2f, 1.4f, -1.2f);
    add_box(rig.tree().root(), "app:box", box_at);
    PressLog log;
    log.follow(p);
    std::vector<bool> claims;
    // Connected after the log, so the log has already noted a phase when this receiver claims it.
    p.pinch_phase_changed.connect([&](PinchPhase phase, Hand, const std::string& id) {
      if (id != "app:box") return;
      if (phase == PinchPhase::Down) {
        claims.push_back(p.claim_drag(true, false, c.may_tap));
        // The press already belongs to the first claim, so this returns false and must not change
        // its terms.
        claims.push_back(p.claim_drag());  // a second receiver
      }
      // The confirmation has to arrive during the up signal, because the tap is decided once that
      // signal returns.
      if (phase == PinchPhase::Up && c.confirm) p.confirm_drag_tap();
    });
    aim_right(rig, box_at, 0.0f);
    rig.frames(2);
    aim_right(rig, box_at, 1.0f);
    rig.frames(1);
    EXPECT_EQ(claims, (std::vector<bool>{true, false}));
    EXPECT_EQ(p.hand(Hand::Right).phase, PressPhase::Drag);
    EXPECT_TRUE(p.hand(Hand::Right).grabbed) << "claimed by hand with a pinch position";
    EXPECT_TRUE(p.has_active_grab());
    // The pointer's overall phase follows the hand that is dragging.
    EXPECT_EQ(p.pinch_phase(), shell::PointerPhase::Drag);
    aim_right(rig, box_at, 0.0f);
    rig.frames(1);
    // A tap counts as two entries, its down and its up.
    EXPECT_EQ(log.pinches.size(), c.tap ? 2u : 0u);
    EXPECT_FALSE(p.has_active_grab());
  }
}

TEST(PressDispatch, CancelDragEndsOnlyClaimedPressesOnThatTarget) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  const Vec3 box_at(0.2f, 1.4f, -1.2f);
  add_box(rig.tree().root(), "app:box", box_at);
  PressLog log;
  log.follow(p);
  // Off for the first press and on for the later ones, so one listener serves both the unclaimed
  // and the claimed case.
  bool claim = false;
  p.pinch_phase_changed.connect([&](PinchPhase phase, Hand, const std::string&) {
    if (phase == PinchPhase::Down && claim) p.claim_drag();
  });
  aim_right(rig, box_at, 0.0f);
  rig.frames(2);
  aim_right(rig, box_at, 1.0f);
  rig.frames(1);
  // The id matches, but nobody has claimed the press, so there is no drag to end.
  p.cancel_drag("app:box");
  EXPECT_EQ(p.hand(Hand::Right).phase, PressPhase::Down) << "an unclaimed press goes on";

  aim_right(rig, box_at, 0.0f);
  rig.frames(1);
  claim = true;
  aim_right(rig, box_at, 1.0f);
  rig.frames(1);
  ASSERT_EQ(p.hand(Hand::Right).phase, PressPhase::Drag);
  // A claimed press is left alone as well when the id is another one.
  p.cancel_drag("app:other");
  EXPECT_EQ(p.hand(Hand::Right).phase, PressPhase::Drag);
  p.cancel_drag("app:box");
  EXPECT_EQ(p.hand(Hand::Right).phase, PressPhase::Idle);
  // Only the last entry is compared, because the first press has already logged its own down and
  // up.
  EXPECT_EQ(log.phases.back(), "cancel right app:box");
  // The pinch is still closed: it must open before it presses again.
  rig.frames(3);
  EXPECT_EQ(p.hand(Hand::Right).phase, PressPhase::Idle);
  // Opening for one frame arms the hand again. The listener still claims, so the new press goes
  // straight to Drag.
  aim_right(rig, box_at, 0.0f);
  rig.frames(1);
  aim_right(rig, box_at, 1.0f);
  rig.frames(1);
  EXPECT_EQ(p.hand(Hand::Right).phase, PressPhase::Drag);
}

TEST(PressDispatch, WhileTheRoomIsUnlockedOnlySessionWindowsCanBeClaimedAndClicked) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  shell::Scene* scene = rig.tree().singleton<shell::Scene>();
  // Switching mapping off leaves the room unlocked, the state that all the rules below depend on.
  ASSERT_EQ(rig.room->set_mapping_enabled(false), Error::Ok);
  rig.frames(2);
  ASSERT_FALSE(rig.room->locked());

  // A session window 1 m ahead, and a shell card (session UI, no session id) beside it.
  ASSERT_TRUE(scene->open_session_window("Notes", shell::ARPanel::BLANK_URL));
  shell::ARPanel* window = scene->session_panel("shell:session/1");
  ASSERT_TRUE(window);
  const Vec3 card_at(0.2f, 2.3f, -1.0f);
  // The session UI layer makes the card pointable while the room is unlocked. The box below is
  // added without it and cannot be hit.
  add_box(rig.tree().root(), "shell:card", card_at, Vec3(0.2f, 0.2f, 0.02f), Pointer::SESSION_UI_LAYER);
  const Vec3 box_at(-0.6f, 1.0f, -1.0f);
  add_box(rig.tree().root(), "app:box", box_at);

  std::vector<std::string> window_phases, window_clicks;
  std::vector<bool> claims;
  // A session window hears presses through its own signals. It claims on down with leave to tap
  // and confirms on up, which together give it a click.
  window->press_phase.connect([&](PinchPhase phase, Hand hand) {
    window_phases.push_back(shell::pinch_phase_name(phase) + std::string(" ") + shell::hand_name(hand));
    if (phase == PinchPhase::Down) claims.push_back(p.claim_drag(false, false, true));
    if (phase == PinchPhase::Up) p.confirm_drag_tap();
  });
  window->press_click.connect([&](PinchPhase phase, Hand hand) {
    window_clicks.push_back(shell::pinch_phase_name(phase) + std::string(" ") + shell::hand_name(hand));
  });
  PressLog log;
  log.follow(p);
  // This listener claims too, but it runs just for presses reported by the pointer's general
  // signal, so of the two claims recorded the second is the card's.
  p.pinch_phase_changed.connect([&](PinchPhase phase, Hand, const std::string&) {
    if (phase == PinchPhase::Down) claims.push_back(p.claim_drag());
  });

  // Leaves the trigger open at the end, so each call starts a fresh press.
  auto press_and_release = [&](const Vec3& at) {
    aim_right(rig, at, 0.0f);
    rig.frames(2);
    aim_right(rig, at, 1.0f);
    rig.frames(1);
    aim_right(rig, at, 0.0f);
    rig.frames(1);
  };
  press_and_release(window->global_position());
  EXPECT_EQ(window_phases, (std::vector<std::string>{"down right", "up right"}));
  // The click comes as a down and up pair on the window itself, and the log below shows no trace
  // of it on the pointer's signals.
  EXPECT_EQ(window_clicks, (std::vector<std::string>{"down right", "up right"}));

  press_and_release(card_at);
  EXPECT_EQ(log.phases, (std::vector<std::string>{"down right shell:card", "up right shell:card"}));
  EXPECT_EQ(claims, (std::vector<bool>{true, false})) << "the window's claim works, the card's is refused";
  EXPECT_TRUE(log.pinches.empty()) << "no pinch events while the room is unlocked";

  // A room thing is not pointable, and a press on nothing is dropped.
  press_and_release(box_at);
  // Still the two entries from the card: the press aimed at the box found no target and was not
  // reported.
  EXPECT_EQ(log.phases.size(), 2u);
}

TEST(PressDispatch, AQuickPressOnNothingReachesTheHubWithTargetNull) {
  // Uses the link fixture in place of PointerRig, whose link points at a port with no hub, because
  // the event has to arrive at one.
  test::LinkFixture fx(false);
  SceneTree& tree = fx.tree();
  XRServer* server = XRServer::of(tree);
  auto* sim = server->add_interface(std::make_unique<SimulatedXR>());
  ASSERT_EQ(sim->load_script(R"({"events": [{"at_ms": 0, "session": "focused"}]})"), Error::Ok);
  ASSERT_EQ(sim->initialize(), Error::Ok);
  // The address and the reply to hello must be ready before install, which starts the singletons
  // that connect.
  fx.write_link_settings(fx.hub().ws_url());
  fx.welcome_on_hello();
  fx.install();
  auto* origin = tree.root()->make_child<XROrigin>("Origin");
  origin->make_child<Camera>("Camera")->set_position(Vec3(0, 1.6f, 0));
  ASSERT_TRUE(fx.wait_connected());
  shell::Room* room = tree.singleton<shell::Room>();
  // Pinch events are held back while the room is unlocked, so the press has to wait for the lock.
  ASSERT_TRUE(fx.spin_until([&] { return room->locked(); }));
  Pointer& p = *tree.singleton<Pointer>();
  PressLog log;
  log.follow(p);

  // The aim goes straight up into empty space, so the press has no target.
  auto hand = [&](float trigger) {
    sim->set_controller_pose(TrackerHand::Right, "aim", PointerRig::looking(kHand, Vec3(0, 1, 0)));
    sim->set_controller_pose(TrackerHand::Right, "pinch_pose", Transform3D::from_origin(kHand));
    sim->set_controller_trigger(TrackerHand::Right, trigger);
    sim->set_controller_active(TrackerHand::Right, true);
  };
  hand(0.0f);
  tree.step_frames(3, PointerRig::kFrameMs);
  // Two frames are about 33 ms, well inside the tap limit.
  hand(1.0f);
  tree.step_frames(2, PointerRig::kFrameMs);
  hand(0.0f);
  tree.step_frames(1, PointerRig::kFrameMs);
  // The id is empty, so each entry ends in a space after the hand.
  EXPECT_EQ(log.phases, (std::vector<std::string>{"down right ", "up right "}));
  EXPECT_EQ(log.pinches, (std::vector<std::string>{"down right ", "up right "}));

  // The events cross a real connection and arrive some time after the frame that sent them.
  ASSERT_TRUE(fx.spin_until([&] { return fx.events_of("pinch").size() >= 2; }));
  const std::vector<Record> events = fx.events_of("pinch");
  ASSERT_EQ(events.size(), 2u);
  // The empty id becomes null on the wire, not an empty string, so the hub can tell that nothing
  // was hit.
  EXPECT_EQ(events[0], (Record{{"ev", "pinch"}, {"phase", "down"}, {"hand", "right"}, {"target", nullptr}}));
  EXPECT_EQ(events[1], (Record{{"ev", "pinch"}, {"phase", "up"}, {"hand", "right"}, {"target", nullptr}}));
}

TEST(PressDispatch, AKeyboardTapNeedsThePressAndReleaseOnTheSameKey) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  auto* keyboard = rig.tree().root()->make_child<test::StandInKeyboard>();
  keyboard->set_position(Vec3(0.0f, 1.4f, -1.0f));
  keyboard->build(Vec3(0.6f, 0.2f, 0.02f));
  // The keyboard is 0.6 m wide around x = 0 and so ends at 0.3. The key lies inside it and the box
  // at 0.9 is well clear.
  const Vec3 key(-0.1f, 1.4f, -1.0f);
  const Vec3 box_at(0.9f, 1.4f, -1.0f);
  add_box(rig.tree().root(), "app:box", box_at);
  PressLog log;
  log.follow(p);

  aim_right(rig, key, 0.0f);
  rig.frames(2);
  // Makes sure the ray rests on the keyboard. A miss would otherwise look like a lost key tap.
  ASSERT_TRUE(p.is_keyboard(p.live_hit(Hand::Right)));
  aim_right(rig, key, 1.0f);
  rig.frames(1);
  aim_right(rig, key, 0.0f);
  rig.frames(1);
  EXPECT_EQ(log.keys, std::vector<std::string>{"app:keyboard right"});
  EXPECT_TRUE(log.pinches.empty()) << "a key tap is no pinch";

  // Pressed on the key, released over the box: no tap of either kind.
  aim_right(rig, key, 1.0f);
  rig.frames(1);
  // The aim moves with the trigger still closed, so the same press now ends over another thing.
  aim_right(rig, box_at, 1.0f);
  rig.frames(1);
  aim_right(rig, box_at, 0.0f);
  rig.frames(1);
  // The count stays at the one tap from before: neither the key nor the box gets this press.
  EXPECT_EQ(log.keys.size(), 1u);
  EXPECT_TRUE(log.pinches.empty());
}

TEST(PressDispatch, APinchWithinReachTakesAHandGrabbableThing) {
  struct Case {
    const char* name;
    bool grabbable;
    float distance;
    const char* target;
  };
  const std::vector<Case> cases = {
      {"grabbable within 6 cm", true, 0.05f, "app:ball"},
      {"grabbable beyond reach", true, 0.2f, ""},
      {"not grabbable", false, 0.05f, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerRig rig;
    Pointer& p = *rig.pointer;
    // The cube is 4 cm wide, so its near face is exactly distance from the hand. At 0.05 it is
    // within the 6 cm reach and at 0.2 it is not.
    auto* ball = add_box(rig.tree().root(), "app:ball", kHand + Vec3(c.distance + 0.02f, 0, 0), Vec3(0.04f));
    if (c.grabbable) ball->set_meta("hand_grabbable", true);
    PressLog log;
    log.follow(p);
    // Aimed up at nothing.
    rig.controller(TrackerHand::Right, kHand, Vec3(0, 1, 0), 0.0f);
    rig.frames(2);
    rig.controller(TrackerHand::Right, kHand, Vec3(0, 1, 0), 1.0f);
    rig.frames(1);
    ASSERT_EQ(log.phases.size(), 1u);
    // Without a thing in reach the press still goes down, with an empty target.
    EXPECT_EQ(log.phases[0], std::string("down right ") + c.target);
    EXPECT_FALSE(p.hand(Hand::Right).onset_aim) << "a reach uses no adjusted aim";
  }
}

TEST(PressDispatch, AFreedPressedThingCancelsItsPress) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  const Vec3 box_at(0.2f, 1.4f, -1.2f);
  auto* box = add_box(rig.tree().root(), "app:box", box_at);
  PressLog log;
  log.follow(p);
  aim_right(rig, box_at, 0.0f);
  rig.frames(2);
  aim_right(rig, box_at, 1.0f);
  rig.frames(1);
  ASSERT_EQ(p.hand(Hand::Right).phase, PressPhase::Down);
  // The thing goes while the press is held. The next frame must notice and end the press before
  // anything uses the dead node.
  box->free_now();
  rig.frames(1);
  // The cancel still carries the id, because the press keeps its target as text and not as a
  // reference to the node.
  EXPECT_EQ(log.phases, (std::vector<std::string>{"down right app:box", "cancel right app:box"}));
  EXPECT_EQ(p.hand(Hand::Right).phase, PressPhase::Idle);
  EXPECT_TRUE(p.hand(Hand::Right).onset_target.empty());
}

TEST(PressDispatch, ARejectedTapComesBackWithAClaimThatMayTap) {
  struct Case {
    const char* name;
    bool claim_after_reject;
    std::size_t pinches;
  };
  for (const Case& c : {Case{"rejected", false, 0}, Case{"rejected then claimed with may_tap", true, 2}}) {
    SCOPED_TRACE(c.name);
    PointerRig rig;
    Pointer& p = *rig.pointer;
    const Vec3 box_at(0.2f, 1.4f, -1.2f);
    add_box(rig.tree().root(), "app:box", box_at);
    PressLog log;
    log.follow(p);
    p.pinch_phase_changed.connect([&](PinchPhase phase, Hand, const std::string&) {
      if (phase == PinchPhase::Down) {
        // The order matters: the rejection takes the tap away and a later claim with leave to tap
        // restores it.
        p.reject_tap();
        if (c.claim_after_reject) p.claim_drag(false, false, true);
      }
      // Confirming does nothing for the rejected press, which has no claim to confirm. In the
      // second row it completes the claimed tap.
      if (phase == PinchPhase::Up) p.confirm_drag_tap();
    });
    aim_right(rig, box_at, 0.0f);
    rig.frames(2);
    aim_right(rig, box_at, 1.0f);
    rig.frames(1);
    aim_right(rig, box_at, 0.0f);
    rig.frames(1);
    EXPECT_EQ(log.pinches.size(), c.pinches);
  }
}

TEST(PressDispatch, TheLockGestureCancelsBothPressesThenToasts) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  shell::Scene* scene = rig.tree().singleton<shell::Scene>();
  const Vec3 box_at(0.2f, 1.4f, -1.2f);
  add_box(rig.tree().root(), "app:box", box_at);
  PressLog log;
  log.follow(p);
  std::vector<std::string> completed;
  // Reports the finished gesture as hand and finger number, so the lock gesture appears as left3.
  p.gesture_completed.connect(
      [&](Hand hand, int finger) { completed.push_back(shell::hand_name(hand) + std::to_string(finger)); });
  bool toast_before_cancel = false;
  // Looks for a toast at the moment of the cancel, which a check after the gesture could no longer
  // tell.
  p.pinch_phase_changed.connect([&](PinchPhase phase, Hand, const std::string&) {
    if (phase == PinchPhase::Cancel && scene->current_toast()) toast_before_cancel = true;
  });
  aim_right(rig, box_at, 0.0f);
  rig.frames(2);
  aim_right(rig, box_at, 1.0f);
  rig.frames(1);
  ASSERT_EQ(p.hand(Hand::Right).phase, PressPhase::Down);

  // The recogniser's flag has to be set before the intent is sent, since the toast's words follow
  // its value. No frame runs in between, so the whole answer comes within the emit.
  p.gestures().locked = true;
  p.gestures().intent.emit("lock", Hand::Left);
  // The gesture was made by the left hand, yet the right hand's press is cancelled too.
  EXPECT_EQ(log.phases.back(), "cancel right app:box");
  EXPECT_FALSE(toast_before_cancel);
  ASSERT_TRUE(scene->current_toast());
  EXPECT_EQ(scene->current_toast()->text(), "Gestures locked");
  EXPECT_EQ(completed, std::vector<std::string>{"left3"});
  p.gestures().locked = false;
  p.gestures().intent.emit("lock", Hand::Left);
  // The same intent with the flag off gives the other text, so locking and unlocking share one
  // path.
  EXPECT_EQ(scene->current_toast()->text(), "Gestures unlocked");
}

TEST(PressDispatch, TheHandRayIsHelpedOntoASmallGrabbableThing) {
  struct Case {
    const char* name;
    float width;
    double degrees;
    const char* target;
  };
  const std::vector<Case> cases = {
      {"small, 1 degree beside", 0.05f, 1.0, "app:bead"},
      {"small, 2 degrees beside", 0.05f, 2.0, ""},
      {"too large for the assist", 0.4f, 1.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerRig rig;
    Pointer& p = *rig.pointer;
    const Vec3 bead_at(0.2f, 1.4f, -1.2f);
    auto* bead = add_box(rig.tree().root(), "app:bead", bead_at, Vec3(0.04f));
    bead->set_meta("hand_grabbable", true);
    // The assist judges size by this metadata and not by the shape. The row with 0.4 has the same
    // 4 cm box and is refused all the same.
    bead->set_meta("primitive_width", c.width);
    std::vector<std::string> downs;
    p.pinch_phase_changed.connect([&](PinchPhase phase, Hand, const std::string& id) {
      if (phase == PinchPhase::Down) downs.push_back(id);
    });
    // The hand's ray passes beside the bead's left edge.
    const float distance = 1.0f - 0.02f;
    // The front face is 0.98 m away and its edge 0.02 m to the side, about 1.17 degrees. The
    // case's angle is added to that, so 1 degree beside means a ray at about 2.17 degrees.
    const double edge = rad_to_deg(std::atan2(0.02f, distance));
    // A positive turn about +y swings -z towards -x, the left side.
    const Vec3 dir = Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(edge + c.degrees))).xform(Vec3(0, 0, -1));
    rig.controller(TrackerHand::Right, kHand, dir, 0.0f);
    rig.frames(2);
    // The plain ray misses, so any target in the down signal comes from the help given at the
    // press.
    ASSERT_FALSE(p.live_hit(Hand::Right));
    rig.controller(TrackerHand::Right, kHand, dir, 1.0f);
    rig.frames(1);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0], c.target);
    if (std::string(c.target) == "app:bead") {
      EXPECT_TRUE(p.hand(Hand::Right).onset_aim) << "the press keeps the assisted aim";
    }
  }
}

TEST(PressDispatch, LookingAtAWindowTheOtherHandHoldsDoesNotJoinTheHold) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  auto* window = rig.tree().root()->make_child<test::StandInWindow>("app:win");
  window->set_position(Vec3(0, 1.6f, -1.5f));
  window->build();
  const Vec3 right_hand(0.25f, 1.3f, -0.3f), left_hand(-0.25f, 1.3f, -0.3f);
  // The left hand points at the floor throughout, so it can reach the window by the eyes alone.
  auto hands = [&](const Vec3& right_aim, float right_trigger, float left_trigger) {
    rig.controller(TrackerHand::Right, right_hand, right_aim, right_trigger);
    rig.controller(TrackerHand::Left, left_hand, Vec3(0, -1, 0), left_trigger);
  };
  std::vector<std::string> downs;
  p.pinch_phase_changed.connect([&](PinchPhase phase, Hand hand, const std::string& id) {
    if (phase != PinchPhase::Down) return;
    downs.push_back(shell::hand_name(hand) + std::string(" ") + id);
    // The left hand's claim leaves the hold open to a second hand, which pairable shows below.
    if (hand == Hand::Left) p.claim_drag(true, true, false, true);
  });
  rig.eyes(Vec3(0, 0, -1));
  hands(Vec3(0, -1, 0), 0.0f, 0.0f);
  rig.frames(3);
  // If this hand were not aiming by gaze, the rest of the test would not be about looking at all.
  ASSERT_EQ(p.hand_mode(Hand::Left), PointerMode::Gaze);
  // The left hand takes the window by the eyes.
  hands(Vec3(0, -1, 0), 0.0f, 1.0f);
  rig.frames(1);
  ASSERT_EQ(p.hand(Hand::Left).phase, PressPhase::Drag);
  ASSERT_TRUE(p.hand(Hand::Left).pairable);

  // The right hand pinches while the eyes rest on the window: a press on nothing.
  hands(Vec3(0, -1, 0), 1.0f, 1.0f);
  rig.frames(1);
  ASSERT_EQ(downs.size(), 2u);
  // The empty id shows that gaze alone does not bring a second hand into a hold. Otherwise any
  // pinch made while looking at the window would start to move it with two hands.
  EXPECT_EQ(downs[1], "right ");
  // Its own ray aimed at the window joins.
  hands(Vec3(0, -1, 0), 0.0f, 1.0f);
  // The right hand opens first, so that its next pinch is a new press with the new aim.
  rig.frames(1);
  hands(normalized(window->global_position() - right_hand), 1.0f, 1.0f);
  rig.frames(1);
  ASSERT_EQ(downs.size(), 3u);
  EXPECT_EQ(downs[2], "right app:win");
  EXPECT_TRUE(p.hand(Hand::Right).onset_aim) << "paired by its own aim";
}

TEST(PressDispatch, HomeButtonsComeFirstGoToTheSheetAndNeedItOpen) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  auto* home = rig.tree().root()->make_child<test::StandInHome>();
  // The button is 0.6 m ahead of the hand on the line of its forward ray, in front of the box
  // added below.
  home->set_position(Vec3(0.2f, 1.4f, -0.8f));
  home->build();
  // Presses on the sheet go to this object directly, so the pointer has to know it before the
  // first one.
  p.set_home(home);
  // A room thing behind the button.
  add_box(rig.tree().root(), "app:box", Vec3(0.2f, 1.4f, -1.5f));
  PressLog log;
  log.follow(p);
  auto press = [&]() {
    rig.controller(TrackerHand::Right, kHand, kForward, 0.0f);
    rig.frames(2);
    rig.controller(TrackerHand::Right, kHand, kForward, 1.0f);
    rig.frames(1);
    rig.controller(TrackerHand::Right, kHand, kForward, 0.0f);
    rig.frames(1);
  };
  press();
  EXPECT_EQ(home->phases, (std::vector<std::string>{"down right shell:home/mic", "up right shell:home/mic"}));
  EXPECT_TRUE(log.phases.empty()) << "the sheet is called directly";
  EXPECT_EQ(log.keys, std::vector<std::string>{"shell:home/mic right"}) << "a home button taps like a key";

  // A room window between the hand and the button covers it.
  auto* window = rig.tree().root()->make_child<test::StandInWindow>("app:win");
  window->set_position(Vec3(0.2f, 1.4f, -0.5f));
  window->build();
  rig.frames(1);
  // The window is 0.3 m ahead and the button 0.6 m, so the nearer one takes the ray.
  EXPECT_EQ(p.hit_target(p.live_hit(Hand::Right)), "app:win");
  window->free_now();

  // A button of a closed sheet still under the ray takes no press at all.
  home->open = false;
  rig.frames(1);
  // The ray still finds the button, so the silence below comes from the closed sheet and not from
  // a miss.
  ASSERT_TRUE(p.is_home(p.live_hit(Hand::Right)));
  // Drops the entries of the first press, so that empty means this press reached nobody.
  home->phases.clear();
  press();
  EXPECT_TRUE(home->phases.empty());
  EXPECT_TRUE(log.phases.empty());
  EXPECT_EQ(log.keys.size(), 1u);
}

namespace {

// Fun Mode with the advert student, as the pointer asks it.
struct LessonFun : Node, shell::FunMode {
  // A node and a FunMode in one object, so a test can put it in the tree and hand it over as the
  // mode too. Most calls give neutral answers; the student's state and the snap count are what the
  // tests use.
  LessonFun() : Node("MatrixMode") {}
  bool voice_commands_enabled() const override { return true; }
  bool try_voice_command(const std::string&, bool) override { return false; }
  void set_enabled(bool) override {}
  void set_origin(const Vec3&) override {}
  void cancel() override {}
  bool start_sphere_build() override { return false; }
  bool start_cell_build() override { return false; }
  std::string current_build_status() const override { return ""; }
  Record split_studio_cell() override { return Record{{"ok", false}}; }
  Record enter_microscopic_world() override { return Record{{"ok", false}}; }
  bool has_student() const override { return student; }
  bool student_waiting() const override { return waiting; }
  bool room_hidden() const override { return in_study; }
  // Returning true says the snap was taken. The count shows whether it happened once or several
  // times.
  bool snap_lesson() override {
    ++snaps;
    return true;
  }
  // These are plain fields behind the getters, so a test can change the lesson's state without a
  // real lesson running.
  bool student = true, waiting = true, in_study = false;
  int snaps = 0;
};

// A sites stage that takes every pinch and notes what it is given.
struct HoldingStage : shell::SitesShowcase {
  // The stage never reports itself as closing, so the pointer goes on offering it the hands.
  bool is_closing() const override { return false; }
  // Answering true takes the pinch away from the pointer's own presses until the hand is released.
  bool claim_hand(Hand hand, const Vec3& point, const Vec3& aim) override {
    claims.push_back({hand, point, aim});
    return true;
  }
  // completed tells a pinch that was let go from one that was broken off.
  void release_hand(Hand hand, bool completed) override { releases.emplace_back(hand, completed); }
  void swipe(Hand hand, const Vec3&, bool, const Vec3& right, std::int64_t) override {
    ++swipes;
    last_right = right;
    (void)hand;
  }
  struct Claim {
    Hand hand;
    Vec3 point, aim;
  };
  std::vector<Claim> claims;
  std::vector<std::pair<Hand, bool>> releases;
  int swipes = 0;
  Vec3 last_right{0.0f};
};

}  // namespace

TEST(PressDispatch, TheLessonSnapIntentReachesFunModesSnap) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  shell::Scene* scene = rig.tree().singleton<shell::Scene>();
  p.gestures().intent.emit("lesson_snap", Hand::Right);  // no Fun Mode: nothing to reach
  auto* fun = scene->session_windows()->make_child<LessonFun>();
  // The object is passed twice, once as the node and once as the mode interface.
  test::matrix_stage(*scene).set_mode(fun, fun);
  p.gestures().intent.emit("lesson_snap", Hand::Right);
  // Two intents were sent, but the first came before the mode was set, so just one counts.
  EXPECT_EQ(fun->snaps, 1);
}

// A real right middle pinch, held as long as a launcher pinch and then
// let go: with the advert student waiting in the room it is the lesson's
// snap and never the launcher; inside the study it is an ordinary pinch.
TEST(PressDispatch, ARightMiddlePinchWithTheStudentWaitingSnapsTheLessonAndOpensNoLauncher) {
  // snaps and blooms are the expected counts of the two meanings one middle pinch can have. No row
  // expects both.
  struct Case {
    const char* name;
    bool in_study;
    bool waiting;
    float gap;  // middle fingertip to thumb tip, metres
    int snaps;
    int blooms;
  };
  // While the student waits, a looser middle pinch counts as the snap.
  const Case cases[] = {
      {"student waiting in the room", false, true, 0.010f, 1, 0},
      {"a loose pinch while the student waits", false, true, 0.020f, 1, 0},
      {"a loose pinch before the student waits", false, false, 0.020f, 0, 0},
      {"wearer inside the study", true, true, 0.010f, 0, 1},
  };
  // Given for each finger that is not pinching, in place of a measured gap.
  constexpr float kRestGap = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerRig rig;
    Pointer& p = *rig.pointer;
    shell::Scene* scene = rig.tree().singleton<shell::Scene>();
    auto* fun = scene->session_windows()->make_child<LessonFun>();
    // The lesson's state is set before the mode is handed over, so the first frame already sees
    // it.
    fun->in_study = c.in_study;
    fun->waiting = c.waiting;
    test::matrix_stage(*scene).set_mode(fun, fun);
    std::vector<std::string> intents;
    // Records the intents by name, so the test can also show that the launcher's intent did not
    // appear.
    p.gestures().intent.connect([&](const std::string& action, Hand hand) {
      intents.push_back(action + ":" + shell::hand_name(hand));
    });
    const Transform3D wrist = Transform3D::from_origin(Vec3(0.2f, 1.3f, -0.35f));
    // Pushes one hand frame for each frame stepped, so tracking never pauses in the middle of a
    // pinch.
    const auto hand = [&](float middle, int frames) {
      for (int i = 0; i < frames; ++i) {
        rig.sim->push_hand_frame(TrackerHand::Right,
                                 SimulatedXR::open_hand(TrackerHand::Right, wrist, {kRestGap, middle, kRestGap, kRestGap}));
        rig.frames(1);
      }
    };
    // The open hand comes first, so that the pinch is seen as closing and not as already closed.
    hand(kRestGap, 5);
    hand(c.gap, 45);  // 0.75 s: past the launcher's hold
    // The release belongs to the test: a launcher pinch might act when it opens, and these frames
    // would show it.
    hand(kRestGap, 5);
    EXPECT_EQ(fun->snaps, c.snaps);
    // Checks the intent as well as the call, so a snap that reached the lesson by another way
    // would not pass.
    EXPECT_EQ(std::count(intents.begin(), intents.end(), "lesson_snap:right"), c.snaps);
    EXPECT_EQ(std::count(intents.begin(), intents.end(), "bloom:right"), c.blooms);
  }
}

TEST(PressDispatch, AStandingSitesStageHoldsAPinchWithTheViewsRayAndHearsItsRelease) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  shell::Scene* scene = rig.tree().singleton<shell::Scene>();
  HoldingStage* stage = nullptr;
  // The maker must be set before the stage is opened below. The scene owns what it returns, and
  // stage only borrows it to read the notes.
  test::sites_stage(*scene).set_maker([&](const Record&) {
    auto made = std::make_unique<HoldingStage>();
    stage = made.get();
    return made;
  });
  ASSERT_EQ(scene->apply_sites_showcase(Record{{"op", "showcase.sites"}, {"action", "open"}})["ok"], true);
  ASSERT_NE(stage, nullptr);
  PressLog log;
  log.follow(p);
  rig.controller(TrackerHand::Right, kHand, kForward, 0.0f);
  rig.frames(3);
  EXPECT_GT(stage->swipes, 0) << "the stage hears the hands every frame";
  // The camera is not turned, so the right direction given with each swipe is +x.
  EXPECT_TRUE(orv::test::near(stage->last_right, Vec3(1, 0, 0)));
  rig.controller(TrackerHand::Right, kHand, kForward, 1.0f);
  rig.frames(2);
  // Two frames with the trigger closed still make a single claim: the stage is asked once for each
  // pinch.
  ASSERT_EQ(stage->claims.size(), 1u);
  EXPECT_EQ(stage->claims[0].hand, Hand::Right);
  EXPECT_TRUE(orv::test::near(stage->claims[0].point, kHand, 1e-3f));
  EXPECT_TRUE(orv::test::near(stage->claims[0].aim, kForward, 1e-3f)) << "no gaze: the camera's forward ray";
  EXPECT_TRUE(p.hand(Hand::Right).sites_grabbed);
  // The hold is kept in its own flag while the press phase stays Idle, so no tap, drag or cancel
  // can come from this pinch.
  EXPECT_EQ(p.hand(Hand::Right).phase, PressPhase::Idle);
  EXPECT_TRUE(log.phases.empty()) << "a held hand dispatches nothing";
  rig.controller(TrackerHand::Right, kHand, kForward, 0.0f);
  rig.frames(2);
  ASSERT_EQ(stage->releases.size(), 1u);
  // An ordinary release reports true, so the stage may treat the gesture as finished.
  EXPECT_EQ(stage->releases[0], std::make_pair(Hand::Right, true));
  EXPECT_FALSE(p.hand(Hand::Right).sites_grabbed);
}
