/*
 * Steps a simulated rig through frames and checks what the pointer makes of controllers, hand
 * joints, eyes, head, mouse and room state. A test sets the simulated devices, runs frames so that
 * the pointer samples them, then reads modes, rays, targets and phases back. Several tests write a
 * press or grab straight into the pointer's HandState, which isolates how a later frame keeps or
 * cancels it from how it began. Input set after the last frame call has not been sampled yet, so
 * the order of setting, stepping and checking matters.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/input/input_state.h"
#include "engine/math/scalar.h"
#include "engine/physics/collision_object.h"
#include "tests/shell/input/pointer_rig.h"

using namespace orv;
using orv::shell::AimRay;
using orv::shell::Pointer;
using orv::shell::Hand;
using orv::shell::PinchPhase;
using orv::shell::PointerMode;
using orv::shell::PressPhase;
using orv::shell::RoomState;
using orv::test::near;
using orv::test::PointerRig;

namespace {

const Vec3 kForward(0, 0, -1);

double degrees_between(const Vec3& a, const Vec3& b) { return rad_to_deg(angle_between(a, b)); }

// Turns v about the vertical axis, so a gaze along -Z stays level and the angle between the old
// and new direction equals the requested degrees.
Vec3 turned_about_y(const Vec3& v, double degrees) {
  return Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(degrees))).xform(v);
}

// Records phase changes as text made of phase, hand and target id, such as "cancel right app:box".
// The connected lambda captures this, so a log must stay at its address for as long as the pointer
// can emit.
struct PhaseLog {
  std::vector<std::string> entries;
  void follow(Pointer& p) {
    p.pinch_phase_changed.connect([this](PinchPhase phase, Hand hand, const std::string& id) {
      entries.push_back(shell::pinch_phase_name(phase) + std::string(" ") + shell::hand_name(hand) + " " + id);
    });
  }
};

// The rig's pointer on the desktop, the mouse at `at`, one frame on.
InputState* desktop_mouse_at(PointerRig& rig, const Vec2& at) {
  // The mode is set and the mouse moved before the frame runs, so the first desktop frame already
  // aims through the given pixel. The input comes back so that a test can go on to press buttons
  // and keys.
  InputState* input = InputState::of(rig.tree());
  rig.pointer->set_mode(PointerMode::Desktop);
  input->move_mouse_to(at);
  rig.frames();
  return input;
}

}  // namespace

// Asking for gaze is not enough: without tracked eyes the pointer falls back to hand rays. Asking
// for hands wins even when the eyes are tracked.
TEST(PointerFrame, ThePreferenceDecidesWhetherTheEyesLead) {
  struct Case {
    const char* preference;
    bool eyes_tracked;
    PointerMode mode;
  };
  const std::vector<Case> cases = {
      {"hands", true, PointerMode::Hands},
      {"gaze", true, PointerMode::Gaze},
      {"gaze", false, PointerMode::Hands},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preference) + (c.eyes_tracked ? ", eyes tracked" : ", no eyes"));
    PointerRig rig;
    Pointer& p = *rig.pointer;
    ASSERT_EQ(p.set_gesture_setting("mode", c.preference), Error::Ok);
    // The controllers point sideways, right along -X and left along +X, while the eyes look along
    // -Z. A ray taken from the wrong source therefore shows up in the direction checks.
    rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(-1, 0, 0));
    rig.controller(TrackerHand::Left, Vec3(-0.2f, 1.3f, -0.3f), Vec3(1, 0, 0));
    if (c.eyes_tracked) rig.eyes(kForward);
    rig.frames(5);

    EXPECT_EQ(p.mode(), c.mode);
    const bool gaze = c.mode == PointerMode::Gaze;
    for (const Hand hand : shell::HANDS) {
      EXPECT_EQ(p.hand_mode(hand), c.mode) << shell::hand_name(hand);
      ASSERT_TRUE(p.live_ray(hand)) << shell::hand_name(hand);
    }
    EXPECT_EQ(bool(p.live_gaze_ray()), gaze);
    EXPECT_EQ(bool(p.gesture_eyes()), gaze);
    if (gaze) {
      EXPECT_TRUE(near(p.live_gaze_ray().direction, kForward));
      EXPECT_EQ(p.live_ray(Hand::Right), p.live_gaze_ray()) << "both hands aim along the gaze";
      EXPECT_EQ(p.live_ray(Hand::Left), p.live_gaze_ray());
    } else {
      EXPECT_FALSE(p.filtered_gaze()) << "the eye tracker is not read";
      EXPECT_TRUE(near(p.live_ray(Hand::Right).direction, Vec3(-1, 0, 0)));
      EXPECT_TRUE(near(p.live_ray(Hand::Right).origin, Vec3(0.2f, 1.3f, -0.3f)));
      EXPECT_TRUE(near(p.live_ray(Hand::Left).direction, Vec3(1, 0, 0)));
    }
    EXPECT_TRUE(near(p.head_position(), Vec3(0, 1.6f, 0)));
  }
}

// A press without keep_gaze is cancelled on the first frame without eyes. One with keep_gaze stays
// in gaze mode for up to CONSENSUS_MS, without a ray, and goes on if the eyes return in time.
TEST(PointerFrame, AnEyeDropoutCancelsPressesExceptAGazePressThatKeepsTheGaze) {
  struct Case {
    const char* name;
    bool keep_gaze;
    double eyes_back_after_ms;  // 0: the eyes stay lost
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {"a press that does not keep the gaze", false, 0, true},
      {"a gaze press rides out 200 ms, no more", true, 0, true},
      {"a gaze press survives a 150 ms dropout", true, 150, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerRig rig;
    Pointer& p = *rig.pointer;
    rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), kForward);
    rig.controller(TrackerHand::Left, Vec3(-0.2f, 1.3f, -0.3f), kForward);
    rig.eyes(kForward);
    rig.frames(5);
    ASSERT_EQ(p.hand_mode(Hand::Right), PointerMode::Gaze);

    // A press on a thing, as the press dispatch records it.
    Pointer::HandState& right = p.hand(Hand::Right);
    right.phase = PressPhase::Down;
    right.onset_target = "app:box";
    right.onset_aim = p.live_ray(Hand::Right);
    right.keep_gaze = c.keep_gaze;
    PhaseLog log;
    log.follow(p);

    rig.sim->set_eye_gaze_tracked(false);
    rig.frames();
    const std::int64_t lost_at = rig.now();
    if (!c.keep_gaze) {
      EXPECT_EQ(log.entries, std::vector<std::string>{"cancel right app:box"});
      EXPECT_EQ(p.hand_mode(Hand::Right), PointerMode::Hands);
    } else {
      EXPECT_EQ(right.eyes_lost_since, lost_at);
      std::int64_t last_riding = lost_at;
      // The 400 ms bound ends the loop even if the press is never cancelled, so a failure shows in
      // the checks instead of hanging the test.
      while (p.hand_mode(Hand::Right) == PointerMode::Gaze && rig.now() - lost_at < 400) {
        EXPECT_TRUE(log.entries.empty());
        EXPECT_FALSE(p.live_ray(Hand::Right)) << "riding out the dropout without an aim";
        // Holds the last time at which the hand was seen in gaze mode. Together with the time
        // after the loop it brackets the cancellation: the last riding frame is at most 200 ms
        // after the loss, the next one is past it.
        last_riding = rig.now();
        // The eyes return on the first frame at or past 150 ms, still inside the 200 ms allowance.
        // Ten more frames then let the gaze come back before the state is checked.
        if (c.eyes_back_after_ms > 0 && rig.now() - lost_at >= c.eyes_back_after_ms) {
          rig.sim->set_eye_gaze_tracked(true);
          rig.frames(10);
          break;
        }
        rig.frames();
      }
      if (c.cancelled) {
        EXPECT_LE(last_riding - lost_at, Pointer::CONSENSUS_MS);
        EXPECT_GT(rig.now() - lost_at, Pointer::CONSENSUS_MS) << "cancelled on the first tick past 200 ms";
        EXPECT_EQ(log.entries, std::vector<std::string>{"cancel right app:box"});
        EXPECT_EQ(p.hand_mode(Hand::Right), PointerMode::Hands);
      } else {
        EXPECT_TRUE(log.entries.empty());
        EXPECT_EQ(right.phase, PressPhase::Down);
        EXPECT_EQ(p.hand_mode(Hand::Right), PointerMode::Gaze);
        // -1 marks eyes that are not lost. A stale time left here would count against the next
        // dropout.
        EXPECT_EQ(right.eyes_lost_since, -1);
      }
    }
    if (c.cancelled) {
      // Cancelling also empties the recorded target and aim, so nothing of the old press can shape
      // a later ray.
      EXPECT_EQ(right.phase, PressPhase::Idle);
      EXPECT_TRUE(right.onset_target.empty());
      EXPECT_FALSE(right.onset_aim);
    }
    // The idle hand switched too, without a phase of its own in the log.
    if (c.cancelled) {
      EXPECT_EQ(p.hand_mode(Hand::Left), PointerMode::Hands);
    }
  }
}

TEST(PointerFrame, HandVelocitySmoothsAndAFrameGapOver100MsZeroesIt) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  const Vec3 start(0.2f, 1.3f, -0.3f);
  const Vec3 speed(0.6f, 0.0f, 0.0f);
  double t = 0.0;
  // Time accumulates over every move, so the hand stays on one straight line at 0.6 m/s whatever
  // the frame length. A 1/60 s step covers 10 mm and a 200 ms step 120 mm, which means that a zero
  // velocity can only come from the gap rule.
  const auto move = [&](double seconds) {
    t += seconds;
    rig.controller(TrackerHand::Right, start + speed * float(t), kForward);
    rig.frames(1, seconds * 1000.0);
  };
  // The velocity is smoothed, so it takes a run of frames to settle within 1e-3 of the true speed.
  for (int i = 0; i < 40; ++i) move(1.0 / 60.0);
  EXPECT_TRUE(near(p.hand_velocity(Hand::Right), speed, 1e-3f));

  struct Gap {
    int hz;
    bool zero;
  };
  // The limit itself is still accepted: 10 Hz gives a 100 ms frame and keeps the velocity, 5 Hz
  // gives 200 ms and zeroes it.
  for (const Gap& g : {Gap{10, false}, Gap{5, true}}) {
    SCOPED_TRACE(std::to_string(1000 / g.hz) + " ms frame");
    // The tick rate follows the frame length so that the gap arrives as one long tick. At 60 ticks
    // per second a 200 ms frame would be split into short steps.
    rig.tree().set_physics_ticks_per_second(g.hz);
    move(1.0 / g.hz);
    EXPECT_EQ(p.hand_velocity(Hand::Right) == Vec3(0.0f), g.zero);
    rig.tree().set_physics_ticks_per_second(60);
    // Builds the velocity up again, so that the next gap, and the lost controller after the loop,
    // start from a hand that is moving.
    for (int i = 0; i < 40; ++i) move(1.0 / 60.0);
  }
  // A hand that loses its pinch position has no velocity.
  rig.sim->set_controller_active(TrackerHand::Right, false);
  rig.frames();
  EXPECT_FALSE(p.pinch_position(Hand::Right));
  EXPECT_EQ(p.hand_velocity(Hand::Right), Vec3(0.0f));
}

TEST(PointerFrame, TheGazeFilterSmoothsSmallMovesAndJumpsOnSaccadesAndGaps) {
  struct Case {
    const char* name;
    int hz;
    double turn_degrees;
    double lag_degrees;  // how far the filtered gaze stays behind the eyes
  };
  // The share of a move that the filter takes in one 60 Hz frame with a 15 ms time constant: 1 -
  // exp(-16.67 / 15) is about 0.67. After a 5 degree turn the filtered gaze therefore trails by
  // about 1.65 degrees. The third case repeats that turn with a 200 ms frame, so only the gap can
  // explain its zero lag.
  const double alpha = 1.0 - std::exp(-(1.0 / 60.0) / 0.015);
  const std::vector<Case> cases = {
      {"a small move is smoothed", 60, 5.0, 5.0 * (1.0 - alpha)},
      {"a saccade of 20 degrees jumps", 60, 20.0, 0.0},
      {"a 200 ms frame jumps", 5, 5.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerRig rig;
    Pointer& p = *rig.pointer;
    rig.tree().set_physics_ticks_per_second(c.hz);
    const double frame_ms = 1000.0 / c.hz;
    rig.eyes(kForward);
    // The filter must have settled on the forward gaze first, or the lag measured after the turn
    // would include an older remainder.
    rig.frames(30, frame_ms);
    ASSERT_LT(degrees_between(p.filtered_gaze().direction, kForward), 1e-3);
    const Vec3 turned = turned_about_y(kForward, c.turn_degrees);
    rig.eyes(turned);
    rig.frames(1, frame_ms);
    EXPECT_NEAR(degrees_between(p.filtered_gaze().direction, turned), c.lag_degrees, 0.01);
    // Blending two unit directions gives a shorter vector, so the result has to be normalized
    // again to serve as a ray direction.
    EXPECT_NEAR(length(p.filtered_gaze().direction), 1.0f, 1e-5f);
  }
}

// An interruption takes away the rays, cancels the press and disarms the pinch. Under the PC-VR
// rule the loss of window focus is ignored, but a pause still interrupts.
TEST(PointerFrame, FocusPauseAndSessionStateInterruptTracking) {
  struct Case {
    const char* name;
    bool pcvr;
    const char* notice;  // "focus", "pause" or "session"
    bool interrupted;
  };
  const std::vector<Case> cases = {
      {"window focus lost", false, "focus", true},
      {"window focus lost under the PC-VR rule", true, "focus", false},
      {"paused under the PC-VR rule", true, "pause", true},
      {"the session is only visible", false, "session", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointerRig rig;
    Pointer& p = *rig.pointer;
    rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), kForward);
    rig.frames(3);
    ASSERT_TRUE(p.live_ray(Hand::Right));
    if (c.pcvr) p.use_pcvr_focus();
    Pointer::HandState& right = p.hand(Hand::Right);
    right.phase = PressPhase::Down;  // a press under way
    PhaseLog log;
    log.follow(p);

    InputState* input = InputState::of(rig.tree());
    // The notices have opposite senses: notify_focus takes whether the window has focus, hence the
    // negation, while notify_pause takes whether the application is paused.
    const auto lose = [&](bool lost) {
      if (std::string(c.notice) == "focus") input->notify_focus(!lost);
      else if (std::string(c.notice) == "pause") input->notify_pause(lost);
      else rig.sim->request_session_state(lost ? SessionState::Visible : SessionState::Focused);
    };
    lose(true);
    rig.frames(3);
    EXPECT_EQ(!p.live_ray(Hand::Right), c.interrupted);
    EXPECT_EQ(!p.pointer_ray(), c.interrupted);
    // In the case that does not interrupt, the press must come through untouched and the log must
    // stay empty. Otherwise exactly one change is logged.
    EXPECT_EQ(right.phase, c.interrupted ? PressPhase::Idle : PressPhase::Down);
    EXPECT_EQ(log.entries.size(), c.interrupted ? 1u : 0u);
    if (c.interrupted) {
      EXPECT_FALSE(right.pinch.armed) << "a closed pinch must reopen after the interruption";
    }
    lose(false);
    rig.frames(3);
    EXPECT_TRUE(p.live_ray(Hand::Right)) << "tracking comes back";
    EXPECT_TRUE(p.focused());
  }
}

// Losing the head normally stops both hands. A grab keeps the frame running, but only the grabbing
// hand keeps a ray.
TEST(PointerFrame, AGrabSurvivesALossOfHeadTracking) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  ASSERT_EQ(p.set_gesture_setting("mode", "hands"), Error::Ok);
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), kForward);
  rig.controller(TrackerHand::Left, Vec3(-0.2f, 1.3f, -0.3f), kForward);
  rig.frames(3);
  p.hand(Hand::Right).grabbed = true;  // claimed by hand

  rig.sim->set_head_tracked(false);
  rig.frames(3);
  EXPECT_TRUE(p.live_ray(Hand::Right)) << "the grabbing hand keeps its ray";
  EXPECT_FALSE(p.live_ray(Hand::Left)) << "the other hand gets none";
  EXPECT_TRUE(near(p.head_position(), Vec3(0, 1.6f, 0))) << "the last valid head position stays";
  EXPECT_TRUE(p.pinch_position(Hand::Left)) << "the frame still runs for the other hand";

  // With the grab over and the head still lost, nothing holds the frame up any more. Even the
  // pinch position of the left hand goes, although its controller is still active.
  p.hand(Hand::Right).grabbed = false;
  rig.frames();
  EXPECT_FALSE(p.live_ray(Hand::Right));
  EXPECT_FALSE(p.pinch_position(Hand::Left));
  EXPECT_FALSE(p.pointer_ray());
}

TEST(PointerFrame, DesktopAimsTheMouseRayAndTheTalkKeyHoldsOffPresses) {
  // Without XR there is no tracked hand: the mouse aims for the right hand and its left button
  // stands in for the pinch.
  PointerRig rig({.xr = false});
  Pointer& p = *rig.pointer;
  InputState* input = desktop_mouse_at(rig, Vec2(256, 256));
  EXPECT_EQ(p.mode(), PointerMode::Desktop);
  EXPECT_EQ(p.hand_mode(Hand::Right), PointerMode::Desktop);
  ASSERT_TRUE(p.pointer_ray());
  EXPECT_TRUE(near(p.pointer_ray().origin, rig.camera->project_ray_origin(Vec2(256, 256))));
  EXPECT_TRUE(near(p.live_ray(Hand::Right).direction, rig.camera->project_ray_normal(Vec2(256, 256))));
  // With no fingers to measure, the gap is NaN rather than 0, which would read as a closed pinch.
  EXPECT_TRUE(std::isnan(p.pinch_gap_mm(Hand::Right)));
  Pointer::HandState& right = p.hand(Hand::Right);

  input->press_mouse_button(MouseButton::Left);
  rig.frames();
  EXPECT_TRUE(right.pinch.pressed);
  input->release_mouse_button(MouseButton::Left);
  rig.frames();
  EXPECT_FALSE(right.pinch.pressed);

  // While the talk key is held, no press is sampled.
  input->press_key(Key::Space);
  input->press_mouse_button(MouseButton::Left);
  rig.frames(3);
  EXPECT_FALSE(right.pinch.pressed);
  input->release_key(Key::Space);
  rig.frames();
  // The talk cancelled the mouse press: the button must open before it presses again.
  EXPECT_FALSE(right.pinch.pressed);
  input->release_mouse_button(MouseButton::Left);
  rig.frames();
  input->press_mouse_button(MouseButton::Left);
  rig.frames();
  EXPECT_TRUE(right.pinch.pressed);
  input->release_mouse_button(MouseButton::Left);

  // Without a camera there is no aim.
  rig.camera->clear_current();
  rig.frames();
  EXPECT_FALSE(p.pointer_ray());

  // Leaving the desktop saves the aim preference.
  p.set_mode(PointerMode::Hands);
  EXPECT_FALSE(p.desktop());
  // A separate Settings object loads the file from disk, so this proves that the preference was
  // written and not merely held in memory.
  Settings saved;
  ASSERT_EQ(saved.load(rig.input_path()), Error::Ok);
  EXPECT_EQ(saved.get_string("input", "mode", ""), "hands");
  // An unknown name is refused without side effects: neither the mode nor the stored preference
  // moves.
  EXPECT_EQ(p.set_input_preference("sideways"), Error::InvalidParameter);
  EXPECT_FALSE(p.desktop());
  EXPECT_EQ(p.preference(), PointerMode::Hands);
}

// Button changes are queued between frames and handed out one per frame, so a click shorter than a
// frame still gives a down and then an up.
TEST(PointerFrame, EveryChangeOfTheMouseButtonBetweenTwoFramesIsSampledUnlessTheWindowLostFocusMeanwhile) {
  PointerRig rig({.xr = false});
  Pointer& p = *rig.pointer;
  InputState* input = desktop_mouse_at(rig, Vec2(256, 256));
  PhaseLog log;
  log.follow(p);

  // Both halves of the click reach the input before the next frame samples it.
  input->press_mouse_button(MouseButton::Left);
  input->release_mouse_button(MouseButton::Left);
  rig.frames();
  EXPECT_TRUE(p.hand(Hand::Right).pinch.pressed);
  rig.frames();
  EXPECT_FALSE(p.hand(Hand::Right).pinch.pressed);
  rig.frames(3);
  ASSERT_EQ(log.entries.size(), 2u);
  // rfind with position 0 matches only at the start of the string, so this checks phase and hand
  // and leaves the target id open.
  EXPECT_EQ(log.entries[0].rfind("down right", 0), 0u) << log.entries[0];
  EXPECT_EQ(log.entries[1].rfind("up right", 0), 0u) << log.entries[1];

  // Letting go of a hold and clicking again before the next frame is a
  // release and a whole click, not a hold that goes on.
  input->press_mouse_button(MouseButton::Left);
  rig.frames();
  // The hold has already logged its down. The three queued changes add up, down and up over the
  // next frames, which brings the log from two entries to six.
  input->release_mouse_button(MouseButton::Left);
  input->press_mouse_button(MouseButton::Left);
  input->release_mouse_button(MouseButton::Left);
  rig.frames(4);
  ASSERT_EQ(log.entries.size(), 6u);
  for (std::size_t i = 2; i < 6; ++i)
    EXPECT_EQ(log.entries[i].rfind(i % 2 == 0 ? "down right" : "up right", 0), 0u) << i << ": " << log.entries[i];
  log.entries.clear();

  // A burst of clicks within one frame costs at most two clicks' frames, and
  // the pinch ends where the button is.
  for (int i = 0; i < 10; ++i) {
    input->press_mouse_button(MouseButton::Left);
    input->release_mouse_button(MouseButton::Left);
  }
  input->press_mouse_button(MouseButton::Left);
  rig.frames(5);
  EXPECT_TRUE(p.hand(Hand::Right).pinch.pressed);
  EXPECT_LE(log.entries.size(), 5u);
  input->release_mouse_button(MouseButton::Left);
  rig.frames();
  EXPECT_FALSE(p.hand(Hand::Right).pinch.pressed);
  log.entries.clear();

  // The wheel and the other button are no pinch.
  input->scroll(MouseButton::WheelUp, 1.0f);
  input->press_mouse_button(MouseButton::Right);
  input->release_mouse_button(MouseButton::Right);
  rig.frames(2);
  EXPECT_TRUE(log.entries.empty());

  // A click before the window lost focus does not press once it is back.
  input->press_mouse_button(MouseButton::Left);
  input->release_mouse_button(MouseButton::Left);
  // Focus is lost and regained before a frame runs, so no frame sees the window unfocused. The
  // notice itself has to make the queued click void.
  input->notify_focus(false);
  input->notify_focus(true);
  rig.frames(2);
  EXPECT_TRUE(log.entries.empty());
  EXPECT_FALSE(p.hand(Hand::Right).pinch.pressed);
}

// The ray of a hand and the pointer's own ray follow different rules. Session UI answers the ray
// of the hand that points at it, but it never becomes the target and gives the pointer's own ray
// nothing.
TEST(PointerFrame, RayAndTargetFollowTheRoomStateAndSessionUi) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  ASSERT_EQ(p.set_gesture_setting("mode", "hands"), Error::Ok);
  // Each hand has one body straight ahead: the thing before the right hand, the session window
  // before the left. Their collision layers tell them apart.
  auto* thing = rig.tree().root()->make_child<StaticBody>("Thing");
  thing->add_shape(Shape::box(Vec3(0.4f)));
  thing->set_position(Vec3(0.2f, 1.3f, -2.0f));
  thing->set_collision_layer(Pointer::THINGS_LAYER);
  thing->set_meta("thing_id", "app:box");
  auto* window = rig.tree().root()->make_child<StaticBody>("SessionWindow");
  window->add_shape(Shape::box(Vec3(0.4f)));
  window->set_position(Vec3(-0.2f, 1.3f, -2.0f));
  window->set_collision_layer(Pointer::SESSION_UI_LAYER);
  window->set_meta("thing_id", "shell:session/w1");
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), kForward);
  rig.controller(TrackerHand::Left, Vec3(-0.2f, 1.3f, -0.3f), kForward);
  std::vector<std::string> targets;
  p.target_changed.connect([&](const std::string& t) { targets.push_back(t); });
  rig.frames(2);

  // Locked: the thing is the target; the session window is pointable but never a target.
  ASSERT_EQ(p.primary(), Hand::Right);
  EXPECT_EQ(p.target(), "app:box");
  EXPECT_TRUE(p.ray());
  EXPECT_TRUE(p.ray(Hand::Right));
  EXPECT_TRUE(p.ray(Hand::Left));
  EXPECT_EQ(p.live_hit(Hand::Left).collider.get(), window);
  ASSERT_TRUE(p.gaze_point());
  // The box is 0.4 deep and centred at z = -2, so its front face, where the ray lands, is at -1.8.
  EXPECT_NEAR(p.gaze_point()->z, -1.8f, 1e-4f);

  // Not locked: room things are out of the interaction mask; the session
  // window still answers its hand's ray.
  ASSERT_EQ(rig.room->set_mapping_enabled(false), Error::Ok);
  rig.frames(2);
  EXPECT_EQ(rig.room->state(), RoomState::SessionOnly);
  EXPECT_EQ(p.target(), "");
  EXPECT_FALSE(p.live_hit(Hand::Right));
  EXPECT_FALSE(p.ray());
  EXPECT_FALSE(p.ray(Hand::Right));
  EXPECT_TRUE(p.ray(Hand::Left));
  // The signal fires on changes only: four frames gave one entry for gaining the target and one
  // for losing it.
  EXPECT_EQ(targets, (std::vector<std::string>{"app:box", ""}));

  // The pointer's own ray on session UI answers nothing even when locked.
  ASSERT_EQ(rig.room->set_mapping_enabled(true), Error::Ok);
  // With the right controller gone the left hand becomes primary, and that hand points at the
  // session window.
  rig.sim->set_controller_active(TrackerHand::Right, false);
  rig.frames(2);
  ASSERT_TRUE(rig.room->locked());
  EXPECT_EQ(p.primary(), Hand::Left);
  EXPECT_EQ(p.target(), "");
  EXPECT_FALSE(p.ray());
  EXPECT_FALSE(p.gaze_point());
  EXPECT_TRUE(p.ray(Hand::Left));
}

// A tracking frame can span several physics ticks. Down and Up must still show in one tick only,
// or code that reads the phase per tick would act twice on one pinch.
TEST(PointerFrame, JointEdgesLastOnePhysicsTickAtTwoTicksPerTrackingFrame) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  rig.tree().set_physics_ticks_per_second(90);
  // The right hand at 45 Hz: open, an index pinch from 300 ms to 700 ms, open again.
  ASSERT_EQ(rig.sim->load_script(R"({"hands": {"right": {"hz": 45, "keys": [
      {"at_ms": 0, "wrist": {"position": [0.2, 1.3, -0.35]}, "hold": true},
      {"at_ms": 300, "wrist": {"position": [0.2, 1.3, -0.35]}, "finger_gaps": {"index": 0.010}, "hold": true},
      {"at_ms": 700, "wrist": {"position": [0.2, 1.3, -0.35]}, "hold": true}]}}})"),
            Error::Ok);
  std::vector<shell::FingerPhase> phases;
  // Samples the phase once per physics tick, which would reveal an edge repeated on the second
  // tick of a tracking frame.
  rig.tree().physics_stepped.connect([&](double) { phases.push_back(p.gestures().sample(Hand::Right).phase); });
  int started = 0;
  p.pinch_started.connect([&](Hand hand) { started += hand == Hand::Right; });
  const std::uint64_t ticks_before = rig.tree().physics_frames();
  // 45 frames of 22.2 ms make one second, long enough for the whole pinch from 300 to 700 ms, and
  // 90 ticks at 90 Hz.
  rig.frames(45, 1000.0 / 45.0);
  EXPECT_EQ(rig.tree().physics_frames() - ticks_before, 90u) << "two physics ticks per tracking frame";

  int downs = 0, ups = 0;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    if (phases[i] == shell::FingerPhase::Down) {
      ++downs;
      // Guards the read of the following entry, and also demands that the edge is not the last
      // sample.
      ASSERT_LT(i + 1, phases.size());
      EXPECT_EQ(phases[i + 1], shell::FingerPhase::Held);
    }
    if (phases[i] == shell::FingerPhase::Up) {
      ++ups;
      ASSERT_LT(i + 1, phases.size());
      EXPECT_EQ(phases[i + 1], shell::FingerPhase::Idle);
    }
  }
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(p.gestures().sample(Hand::Right).optical);
  ASSERT_TRUE(p.physical_pinch_position(Hand::Right));
  EXPECT_TRUE(near(*p.physical_pinch_position(Hand::Right), p.gestures().sample(Hand::Right).pinch_point));
}

// While the live ray is on the pressed thing, the hand's ray is the live one. Once it leaves the
// thing, the aim recorded at the press takes over until the press ends.
TEST(PointerFrame, APressAimedOffTheLiveRayKeepsItsAimUntilThePressedThingGoes) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  ASSERT_EQ(p.set_gesture_setting("mode", "hands"), Error::Ok);
  auto* thing = rig.tree().root()->make_child<StaticBody>("Thing");
  thing->add_shape(Shape::box(Vec3(0.4f)));
  thing->set_position(Vec3(0.2f, 1.3f, -2.0f));
  thing->set_collision_layer(Pointer::THINGS_LAYER);
  thing->set_meta("thing_id", "app:box");
  const Vec3 hand_at(0.2f, 1.3f, -0.3f);
  rig.controller(TrackerHand::Right, hand_at, kForward);
  rig.frames(2);
  PhaseLog log;
  log.follow(p);

  // A press made along an adjusted aim (a gaze pick, say), as the press dispatch records it.
  const AimRay pressed_aim = AimRay::of(hand_at, normalized(Vec3(0.02f, 0.0f, -1.0f)));
  Pointer::HandState& right = p.hand(Hand::Right);
  right.phase = PressPhase::Down;
  right.onset_target = "app:box";
  right.onset_hit = thing;
  right.onset_aim = pressed_aim;
  rig.frames();
  EXPECT_EQ(p.ray(Hand::Right), p.live_ray(Hand::Right)) << "the live ray is still on the pressed thing";

  // Turning the hand to +X takes the live ray off the box while the press goes on.
  rig.controller(TrackerHand::Right, hand_at, Vec3(1, 0, 0));
  rig.frames();
  EXPECT_EQ(p.ray(Hand::Right), pressed_aim);
  EXPECT_EQ(p.ray(), pressed_aim) << "the primary hand's press shapes the pointer's ray too";

  // The body is freed during the frames that follow, not at once. The pointer must notice that the
  // pressed thing is gone and cancel the press.
  thing->queue_free();
  rig.frames(2);
  EXPECT_EQ(log.entries, std::vector<std::string>{"cancel right app:box"});
  EXPECT_EQ(p.ray(Hand::Right), p.live_ray(Hand::Right));

  // A press on a session window answers its hand's ray in any room state.
  ASSERT_EQ(rig.room->set_mapping_enabled(false), Error::Ok);
  rig.frames();
  EXPECT_FALSE(p.ray(Hand::Right));
  right.phase = PressPhase::Down;
  // No window body exists in this scene, so the recorded press alone must bring the ray back while
  // the room is not locked.
  right.onset_target = "shell:session/w1";
  EXPECT_EQ(p.ray(Hand::Right), p.live_ray(Hand::Right));
}

// Positions leave the pointer in world space, while pinch distances are judged in tracking space.
TEST(PointerFrame, JointsAreCarriedByTheOriginTheReferenceFrameAndTheWorldScale) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  rig.origin->set_position(Vec3(1.0f, 0.0f, 0.0f));
  ASSERT_EQ(rig.server->set_world_scale(2.0f), Error::Ok);
  ASSERT_EQ(rig.server->set_reference_frame(Transform3D::from_origin(Vec3(0.0f, 0.0f, -1.0f))), Error::Ok);
  const Transform3D wrist = Transform3D::from_origin(Vec3(0.2f, 1.3f, -0.35f));
  SimFingerGaps closed = sim_rest_gaps();
  closed[0] = 0.010f;
  // The hand starts open, so the closed frames that follow count as a new pinch.
  for (const SimFingerGaps& g : {sim_rest_gaps(), closed, closed}) {
    rig.sim->push_hand_frame(TrackerHand::Right, SimulatedXR::open_hand(TrackerHand::Right, wrist, g));
    rig.frames();
  }
  // Thresholds are in tracking space: 10 mm engages although it is 20 mm in the world.
  ASSERT_EQ(p.gestures().sample(Hand::Right).active_finger, 0);
  const SimHandFrame raw = SimulatedXR::open_hand(TrackerHand::Right, wrist, closed);
  const Vec3 mid = (raw[int(HandJoint::ThumbTip)].transform.origin + raw[int(HandJoint::IndexTip)].transform.origin) * 0.5f;
  // The scale applies to the joint position only. The offsets of origin and reference frame are
  // added unscaled; scaling them too would put x one unit too far.
  const Vec3 expected = Vec3(1.0f, 0.0f, 0.0f) + Vec3(0.0f, 0.0f, -1.0f) + mid * 2.0f;
  ASSERT_TRUE(p.pinch_position(Hand::Right));
  EXPECT_TRUE(near(*p.pinch_position(Hand::Right), expected));
  EXPECT_TRUE(near(*p.physical_pinch_position(Hand::Right), expected));
  EXPECT_NEAR(p.pinch_gap_mm(Hand::Right), 10.0, 0.01);
  // The head follows the same rule: a height of 1.6 doubled is 3.2, and the two offsets give x = 1
  // and z = -1.
  EXPECT_TRUE(near(p.head_position(), Vec3(1.0f, 3.2f, -1.0f)));
}
