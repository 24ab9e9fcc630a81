/*
 * Tests how the pointer picks a thing from a ray and when the picked thing may change. Cast tests
 * place windows, boxes and keyboards and query the pointer directly. Gaze and press tests set the
 * eyes or a controller, step frames, then read the target, hovers or signals, so a pose has to be
 * set before the frames that should see it. GazeTiming is also driven alone with clock values
 * passed in, and one test follows the changes over a link to a hub.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/math/scalar.h"
#include "engine/physics/physics_world.h"
#include "shell/host/scene.h"
#include "shell/showcase/kit/portal_gate.h"
#include "tests/shell/input/pointer_rig.h"
#include "tests/shell/input/press_scene.h"
#include "tests/support/link_fixture.h"
#include "tests/support/showcase_stages.h"

using namespace orv;
using orv::shell::AimRay;
using orv::shell::GazeCandidates;
using orv::shell::GazeTiming;
using orv::shell::Pointer;
using orv::shell::Hand;
using orv::shell::PinchPhase;
using orv::shell::PointerMode;
using orv::shell::PressPhase;
using orv::shell::RoomState;
using orv::shell::PointerHit;
using orv::test::add_box;
using orv::test::PointerRig;
using orv::test::StandInKeyboard;
using orv::test::StandInWindow;

namespace {

const Vec3 kEye(0, 1.6f, 0);

// A positive angle turns forward, -Z, toward -X, which is the wearer's left: at 90 degrees (0, 0,
// -1) becomes (-1, 0, 0). A negative angle turns right.
Vec3 turned_about_y(const Vec3& v, double degrees) {
  return Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(degrees))).xform(v);
}

// The direction from the eye that passes `degrees` beside the left edge of
// a box centred straight ahead.
Vec3 beside_left_edge(float distance, float half_width, double degrees) {
  // The distance is to the front face, since the front corner is the outline seen from the eye. A
  // 0.2 m box centred at 2.0 m gives atan2(0.1, 1.9), about 3.0 degrees, so 1.0 beside it is about
  // 4.0 degrees left.
  const double edge = rad_to_deg(std::atan2(half_width, distance));
  return turned_about_y(Vec3(0, 0, -1), edge + degrees);
}

}  // namespace

TEST(PointerCast, AControlStripGivesWayToTheWindowBehindIt) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  auto* front = rig.tree().root()->make_child<StandInWindow>("app:front");
  front->set_position(Vec3(0, 1.6f, -1.0f));
  front->build();
  auto* back = rig.tree().root()->make_child<StandInWindow>("app:back", Vec2(2.0f, 2.0f));
  back->set_position(Vec3(0, 1.6f, -2.0f));
  back->build();
  auto* wall = add_box(rig.tree().root(), "", Vec3(0, 1.6f, -4.0f), Vec3(8, 8, 0.1f), 1);

  const Vec3 strip = front->strip->global_position();
  auto cast_at = [&](const Vec3& point) { return p.cast(kEye, normalized(point - kEye)); };
  // In front of another window the strip gives way.
  PointerHit hit = cast_at(strip);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit.collider.get()->parent(), back) << "the window behind takes the ray";
  EXPECT_EQ(p.hit_target(hit), "app:back");

  // In front of its own window's page, or the room, the strip takes it.
  back->free_now();
  // What is left behind the strip is its own window and the wall, and neither makes it give way.
  hit = cast_at(strip);
  EXPECT_EQ(hit.collider.get(), front->strip);
  EXPECT_EQ(p.hit_target(hit), "app:front");
  // A strip that is hidden passes the ray on.
  front->strip_shown = false;
  hit = cast_at(strip);
  EXPECT_EQ(hit.collider.get(), front->band) << "the grip band always takes hits";
  front->band->free_now();
  EXPECT_EQ(cast_at(strip).collider.get(), wall);
  // The exclusions the strip cast adds stay in the caller's query.
  RayQuery q;
  q.from = kEye;
  q.to = kEye + normalized(strip - kEye) * 10.0f;
  q.collide_with_areas = true;
  // The strip is still hidden here, so the cast has to look past it and leaves its body id in q.
  p.cast_with_strip(PhysicsWorld::of(rig.tree()), q);
  EXPECT_TRUE(q.exclude.contains(front->strip->body_id()));
}

TEST(PointerCast, ARayBetweenKeysReachesTheWindowsBottomEdgeBehindTheKeyboard) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  auto* window = rig.tree().root()->make_child<StandInWindow>("app:win");
  window->set_position(Vec3(0, 1.6f, -1.2f));
  window->build();
  auto* keyboard = window->make_child<StandInKeyboard>();
  keyboard->set_position(Vec3(0, -0.15f, 0.3f));
  keyboard->build(Vec3(0.6f, 0.2f, 0.01f));

  // The keyboard's centre is at (0, 1.45, -0.9) in the world. The ray through the gap at x 0.1
  // goes on to about (0.13, 1.4) in the window's plane at z -1.2, which is 0.2 m below the
  // window's centre.
  const Vec3 gap = keyboard->global_position() + Vec3(0.1f, 0, 0);
  const Vec3 key = keyboard->global_position() + Vec3(-0.1f, 0, 0);
  auto cast_at = [&](const Vec3& point) { return p.cast(kEye, normalized(point - kEye)); };

  PointerHit hit = cast_at(gap);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit.collider.get()->parent(), window) << "through the gap to the window";
  EXPECT_EQ(cast_at(key).collider.get(), keyboard->keys) << "a key takes the ray";
  window->bottom_zone = false;
  EXPECT_EQ(cast_at(gap).collider.get(), keyboard->keys) << "away from the bottom zone the keyboard stands";
}

TEST(GazeSnap, OneDegreeBesideAThingTargetsItTwoDegreesDoesNot) {
  struct Case {
    double degrees;
    bool targeted;
  };
  for (const Case c : {Case{1.0, true}, Case{2.0, false}}) {
    SCOPED_TRACE(std::to_string(c.degrees) + " degrees beside");
    PointerRig rig;
    Pointer& p = *rig.pointer;
    // The controller points straight down, away from the cube, so the eyes stay the source that
    // decides. The mode check below makes sure of that.
    rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0));
    add_box(rig.tree().root(), "app:cube", Vec3(0, 1.6f, -2.0f), Vec3(0.2f));
    rig.eyes(beside_left_edge(1.9f, 0.1f, c.degrees));
    rig.frames(20);
    ASSERT_EQ(p.mode(), PointerMode::Gaze);
    // A snapped target comes without a hit: pointer_hit() tells what the gaze ray itself meets,
    // while target() also takes the thing nearby.
    EXPECT_FALSE(p.pointer_hit()) << "the eyes themselves miss";
    EXPECT_EQ(p.target(), c.targeted ? "app:cube" : "");
  }
}

TEST(GazeSnap, AThingBehindTheSurfaceLookedAtIsNeverSnappedTo) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0));
  add_box(rig.tree().root(), "app:cube", Vec3(0, 1.6f, -2.0f), Vec3(0.2f));
  // A room wall in front of the cube and beside it, where the eyes rest.
  add_box(rig.tree().root(), "", Vec3(-0.5f, 1.6f, -1.5f), Vec3(0.8f, 2, 0.05f), 1);
  // About 4.0 degrees left, the ray crosses the wall's front face at z -1.475 near x -0.103. The
  // wall's right edge is at -0.5 + 0.4 = -0.1, so the ray meets it by a mere 3 mm. A small change
  // to the angle or the wall breaks this setup.
  rig.eyes(beside_left_edge(1.9f, 0.1f, 1.0));
  rig.frames(20);
  ASSERT_TRUE(p.pointer_hit());
  EXPECT_EQ(p.target(), "");
}

TEST(GazeTiming, AGlanceOf80MsNeverMovesTheFocusButAMajorityDoes) {
  GazeTiming vote;
  const ObjectId a = 7, b = 9;
  std::int64_t now = 1000;
  for (int i = 0; i < 30; ++i, now += 16) EXPECT_EQ(vote.update(now, a), a);
  for (int i = 0; i < 5; ++i, now += 16) EXPECT_EQ(vote.update(now, b), a) << "after " << i * 16 << " ms of the glance";
  // Ten samples are 160 ms, so the end of the glance is still within the last 200 ms when the
  // longer look starts. The lower bound of 6 frames has to hold even with that head start.
  for (int i = 0; i < 10; ++i, now += 16) EXPECT_EQ(vote.update(now, a), a);
  // A longer look wins once it holds most of the last 200 ms.
  int frames = 0;
  // now moves on only after a sample that did not win, so when the loop ends it is still the time
  // of the change, and the +50 and +130 below count from there. The limit of 20 frames makes a
  // vote that never changes fail instead of looping for good.
  while (vote.update(now, b) != b) {
    now += 16;
    ASSERT_LT(++frames, 20);
  }
  EXPECT_GE(frames, 6);
  EXPECT_EQ(vote.previous(), a) << "a focus held 100 ms becomes the previous one";
  // Right after the change a press may still take the earlier thing.
  shell::GazeCandidateMap visible;
  visible[a] = shell::GazeCandidate{AimRay(), PointerHit(), 0.0, true};
  visible[b] = shell::GazeCandidate{AimRay(), PointerHit(), 0.0, true};
  // Both things are candidates, so age alone decides: 50 ms after the change a press still goes to
  // a, 130 ms after it goes to b.
  EXPECT_EQ(vote.snapshot(now + 50, visible, b), a);
  EXPECT_EQ(vote.snapshot(now + 130, visible, b), b);
  // 200 ms without any candidate clears the focus.
  for (int i = 0; i < 13; ++i, now += 16) vote.update(now, 0);
  // The 13 empty samples start at the change itself and end 12 * 16 = 192 ms later, just short of
  // 200, so b is kept. The next one comes at 13 * 16 + 20 = 228 ms and clears it.
  EXPECT_EQ(vote.focus(), b);
  vote.update(now + 20, 0);
  EXPECT_EQ(vote.focus(), 0u);
}

TEST(GazeTiming, PickPrefersTheDirectThingThenTheSmallestEdgeThenTheSmallerKey) {
  shell::GazeCandidateMap c;
  c[5] = shell::GazeCandidate{AimRay(), PointerHit(), 1.2, true};
  c[3] = shell::GazeCandidate{AimRay(), PointerHit(), 1.2, true};
  c[8] = shell::GazeCandidate{AimRay(), PointerHit(), 0.4, true};
  c[9] = shell::GazeCandidate{AimRay(), PointerHit(), std::nullopt, true};
  EXPECT_EQ(GazeTiming::pick(11, c), 11u);
  // 8 has the smallest edge angle, 0.4. 9 has none, which does not count as zero, so it is passed
  // over here and in the calls below.
  EXPECT_EQ(GazeTiming::pick(0, c), 8u);
  c.erase(8);
  // 5 and 3 tie at 1.2 degrees and the smaller key decides, so the order of insertion does not
  // matter.
  EXPECT_EQ(GazeTiming::pick(0, c), 3u);
  EXPECT_EQ(GazeTiming::pick(0, c, 1.0), 0u) << "beyond the limit";
}

TEST(GazeSnap, GazeEventsReachTheHubOncePerChangeOfTarget) {
  test::LinkFixture fx(false);
  SceneTree& tree = fx.tree();
  auto* sim = XRServer::of(tree)->add_interface(std::make_unique<SimulatedXR>());
  ASSERT_EQ(sim->load_script(R"({"events": [{"at_ms": 0, "session": "focused"}]})"), Error::Ok);
  ASSERT_EQ(sim->initialize(), Error::Ok);
  fx.write_link_settings(fx.hub().ws_url());
  fx.welcome_on_hello();
  fx.install();
  auto* origin = tree.root()->make_child<XROrigin>("Origin");
  origin->make_child<Camera>("Camera")->set_position(kEye);
  ASSERT_TRUE(fx.wait_connected());
  shell::Room* room = tree.singleton<shell::Room>();
  // An unlocked room gives no target, so looks made before the lock would send no gaze events and
  // the count of four would not come out.
  ASSERT_TRUE(fx.spin_until([&] { return room->locked(); }));
  add_box(tree.root(), "app:a", Vec3(-0.5f, 1.6f, -2.0f), Vec3(0.3f));
  add_box(tree.root(), "app:b", Vec3(0.5f, 1.6f, -2.0f), Vec3(0.3f));
  auto look = [&](const Vec3& at, int frames) {
    sim->set_eye_gaze(PointerRig::looking(kEye, normalized(at - kEye)));
    tree.step_frames(frames, PointerRig::kFrameMs);
  };
  look(Vec3(-0.5f, 1.6f, -2.0f), 30);
  look(Vec3(0.5f, 1.6f, -2.0f), 30);
  look(Vec3(0.5f, 3.6f, -2.0f), 30);  // at nothing
  Pointer& p = *tree.singleton<Pointer>();
  EXPECT_EQ(p.target(), "");
  // A session card, then nothing again: neither is reported.
  add_box(tree.root(), "shell:card", Vec3(0, 2.0f, -1.0f), Vec3(0.2f, 0.2f, 0.02f), Pointer::SESSION_UI_LAYER);
  look(Vec3(0, 2.0f, -1.0f), 10);
  ASSERT_TRUE(p.pointer_hit());
  look(Vec3(0.5f, 3.6f, -2.0f), 10);

  ASSERT_TRUE(fx.spin_until([&] { return fx.events_of("gaze").size() >= 4; }));
  // A condition that never holds spins for another 100 ms, so a surplus event has time to arrive
  // and fail the exact count below.
  fx.spin_until([] { return false; }, std::chrono::milliseconds(100));
  const std::vector<Record> events = fx.events_of("gaze");
  for (const Record& e : events) SCOPED_TRACE(rec::dump(e));
  // a, then b; looking away, the hit goes at once while the vote keeps b
  // for 200 ms, then the target goes too.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["target"], "app:a");
  EXPECT_EQ(events[1]["target"], "app:b");
  EXPECT_EQ(events[2]["target"], "app:b");
  EXPECT_TRUE(events[3]["target"].is_null());
  ASSERT_TRUE(events[1].contains("point"));
  // b is 0.3 m deep and centred at z -2.0, so its front face is at -2.0 + 0.15 = -1.85.
  EXPECT_NEAR(events[1]["point"][2].get<double>(), -1.85, 0.02) << "the hit on b's front face, in room coordinates";
  EXPECT_FALSE(events[2].contains("point"));
  EXPECT_FALSE(events[3].contains("point"));
}

TEST(PointerCast, AWindowCoversAMenuButtonButTheRoomNeverDoes) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  auto* window = rig.tree().root()->make_child<StandInWindow>("app:win");
  window->set_position(Vec3(0, 1.6f, -0.8f));
  window->build();
  const Vec3 button(0, 1.6f, -1.2f);
  EXPECT_TRUE(p.menu_occluded(kEye, button));
  window->free_now();
  add_box(rig.tree().root(), "", Vec3(0, 1.6f, -0.8f), Vec3(1, 1, 0.05f), 1);
  EXPECT_FALSE(p.menu_occluded(kEye, button)) << "the room layer never covers a menu";
  // The wall at 0.8 m is still there, in front of the new box at 1.0 m. The check has to look
  // through the room to find the box instead of stopping at the nearest surface.
  add_box(rig.tree().root(), "app:box", Vec3(0, 1.6f, -1.0f), Vec3(0.2f));
  EXPECT_TRUE(p.menu_occluded(kEye, button));
}

TEST(PointerTargets, UnlockedRoomsAndSessionUiGiveNoTargetAndNoGazeEvent) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0));
  add_box(rig.tree().root(), "app:box", Vec3(0, 1.6f, -2.0f), Vec3(0.3f));
  add_box(rig.tree().root(), "shell:card", Vec3(0.6f, 1.6f, -1.0f), Vec3(0.2f, 0.2f, 0.02f), Pointer::SESSION_UI_LAYER);
  std::vector<std::string> changes;
  p.target_changed.connect([&](const std::string& t) { changes.push_back(t); });
  rig.eyes(Vec3(0, 0, -1));
  rig.frames(3);
  EXPECT_EQ(p.target(), "app:box");

  // Session UI is pointable but never the pointer's target.
  rig.eyes(normalized(Vec3(0.6f, 1.6f, -1.0f) - kEye));
  rig.frames(3);
  EXPECT_TRUE(p.pointer_hit());
  EXPECT_EQ(p.target(), "");

  // Unlocked, room things are not pointable at all.
  ASSERT_EQ(rig.room->set_mapping_enabled(false), Error::Ok);
  rig.eyes(Vec3(0, 0, -1));
  rig.frames(3);
  EXPECT_FALSE(p.pointer_hit());
  EXPECT_EQ(p.target_for_collider(nullptr), "");
  EXPECT_EQ(p.target(), "");
  // Two entries: the box was gained, then lost to the card. Unlocking finds the target already
  // empty and adds no third.
  EXPECT_EQ(changes, (std::vector<std::string>{"app:box", ""}));
}

TEST(GazeSnap, TheEyesGrabAGrabbableThingWithinThreeDegrees) {
  struct Case {
    double degrees;
    bool grabbable;
    const char* target;
  };
  // 2.5 degrees is beyond the snap limit of a plain thing but within that of a grabbable one, and
  // 3.5 is beyond both. The first two rows differ in the flag alone, so the flag is what widens
  // the limit.
  const std::vector<Case> cases = {{2.5, true, "app:ball"}, {2.5, false, ""}, {3.5, true, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.degrees) + (c.grabbable ? " grabbable" : " fixed"));
    PointerRig rig;
    Pointer& p = *rig.pointer;
    rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0));
    auto* ball = add_box(rig.tree().root(), "app:ball", Vec3(0, 1.6f, -2.0f), Vec3(0.2f));
    if (c.grabbable) ball->set_meta("hand_grabbable", true);
    rig.eyes(beside_left_edge(1.9f, 0.1f, c.degrees));
    rig.frames(10);
    EXPECT_EQ(p.target(), c.target);
  }
}

TEST(GazeSnap, APressRightAfterTheEyesMovedOnTakesTheEarlierThing) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0), 0.0f);
  add_box(rig.tree().root(), "app:a", Vec3(-0.5f, 1.6f, -2.0f), Vec3(0.3f));
  add_box(rig.tree().root(), "app:b", Vec3(0.5f, 1.6f, -2.0f), Vec3(0.3f));
  std::vector<std::string> downs;
  p.pinch_phase_changed.connect([&](PinchPhase phase, Hand, const std::string& id) {
    if (phase == PinchPhase::Down) downs.push_back(id);
  });
  rig.eyes(normalized(Vec3(-0.5f, 1.6f, -2.0f) - kEye));
  rig.frames(20);
  ASSERT_EQ(p.target(), "app:a");
  // The eyes land just beside b (snapped to it); the vote follows after about 100 ms.
  const Vec3 b_edge = normalized(Vec3(0.65f, 0.0f, -1.85f));
  // b_edge points at b's right front corner: 0.5 + 0.15 = 0.65 across and 2.0 - 0.15 = 1.85 ahead,
  // with y 0 because it is relative to the eye. The negative turn goes 1 degree further right, off
  // the box but within the snap limit.
  rig.eyes(turned_about_y(b_edge, -1.0));
  int frames = 0;
  // Stepping one frame at a time stops right at the change, so the press that follows comes well
  // within 120 ms of it.
  while (p.target() != "app:b") {
    rig.frames(1);
    ASSERT_LT(++frames, 30);
  }
  ASSERT_FALSE(p.pointer_hit()) << "the eyes themselves rest on nothing";
  // Pressed straight away, the press is about a, which is still in view.
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0), 1.0f);
  rig.frames(1);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0], "app:a");

  // Once the change is older than 120 ms a press takes b.
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0), 0.0f);
  // The release has to be seen for the next pinch to count as a new Down, and the ten frames also
  // carry the time past 120 ms.
  rig.frames(10);
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0), 1.0f);
  rig.frames(1);
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[1], "app:b");
}

TEST(GazeSnap, ASnappedWindowPressGrabsOnlyAfterTheEyesDwelt150Ms) {
  struct Case {
    int dwell_frames;
    bool can_grab;
  };
  for (const Case& c : {Case{3, false}, Case{12, true}}) {
    SCOPED_TRACE(c.dwell_frames);
    PointerRig rig;
    Pointer& p = *rig.pointer;
    rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0), 0.0f);
    auto* window = rig.tree().root()->make_child<StandInWindow>("app:win");
    window->set_position(Vec3(0, 1.6f, -1.5f));
    window->build();
    std::vector<bool> answers;
    p.pinch_phase_changed.connect([&](PinchPhase phase, Hand, const std::string& id) {
      // Asked inside the Down handler, so the answer is the one for the moment of the press.
      // Comparing the whole list below also checks that there was exactly one Down.
      if (phase == PinchPhase::Down) answers.push_back(p.window_miss_can_grab(id));
    });
    // Looking straight up first keeps the window out of the gaze, so the dwell starts with the
    // turn to the front.
    rig.eyes(Vec3(0, 1, 0));
    rig.frames(3);
    rig.eyes(Vec3(0, 0, -1));
    rig.frames(c.dwell_frames);
    EXPECT_EQ(p.gaze_window(), "app:win");
    rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0), 1.0f);
    rig.frames(1);
    EXPECT_EQ(answers, std::vector<bool>{c.can_grab});
  }
}

namespace {

// Fun Mode and its mounted study, as far as the pointer reads them.
class StudyStandIn : public Node, public shell::StudioHolder, public shell::StudioPortal {
 public:
  // The gate is made as a child, so the tree owns it and gate_ merely points to it.
  StudyStandIn() : Node("FunMode") { gate_ = make_child<shell::PortalGate>(); }
  Node* studio() const override { return const_cast<StudyStandIn*>(this); }
  shell::PortalGate* gate() const override { return gate_; }

 private:
  shell::PortalGate* gate_ = nullptr;
};

}  // namespace

TEST(PointerTargets, InsideTheStudyOnlyTheShellsOwnUiIsPointable) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  auto* scene = rig.tree().singleton<shell::Scene>();
  auto* study = rig.tree().root()->make_child<StudyStandIn>();
  test::matrix_stage(*scene).set_mode(study, nullptr);
  const Vec3 box_at(0.2f, 1.4f, -1.2f);
  add_box(rig.tree().root(), "app:box", box_at);
  const Vec3 card_at(-0.3f, 1.4f, -1.0f);
  add_box(rig.tree().root(), "shell:card", card_at, Vec3(0.2f, 0.2f, 0.02f), Pointer::SESSION_UI_LAYER);
  std::vector<std::string> downs;
  p.pinch_phase_changed.connect([&](PinchPhase phase, Hand, const std::string& id) {
    if (phase == PinchPhase::Down) downs.push_back(id);
  });
  const Vec3 hand(0.0f, 1.4f, -0.2f);
  // Aims with the pinch open, closes it for one frame and opens it again. Beginning and ending
  // open gives each call its own Down, and the two frames let the pointer take up the aim first.
  auto press = [&](const Vec3& at) {
    rig.controller(TrackerHand::Right, hand, normalized(at - hand), 0.0f);
    rig.frames(2);
    rig.controller(TrackerHand::Right, hand, normalized(at - hand), 1.0f);
    rig.frames(1);
    rig.controller(TrackerHand::Right, hand, normalized(at - hand), 0.0f);
    rig.frames(1);
  };

  EXPECT_TRUE(p.interaction_mask() & Pointer::ROOM_AND_THINGS);
  study->gate()->set_inside(true);
  EXPECT_EQ(p.interaction_mask(), Pointer::SESSION_UI_LAYER);
  EXPECT_FALSE(p.cast(kEye, normalized(box_at - kEye), true)) << "a world-only cast sees nothing inside";
  press(box_at);
  EXPECT_TRUE(downs.empty()) << "a press on the room is dropped";
  press(card_at);
  EXPECT_EQ(downs, std::vector<std::string>{"shell:card"});

  // The press that was dropped inside goes through after leaving, so the drop came from the gate
  // and not from the aim.
  study->gate()->set_inside(false);
  press(box_at);
  EXPECT_EQ(downs.back(), "app:box");
}

TEST(GazeSnap, AGlanceAtAnotherThingNeverChangesThePointersTarget) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0));
  add_box(rig.tree().root(), "app:a", Vec3(-0.5f, 1.6f, -2.0f), Vec3(0.3f));
  add_box(rig.tree().root(), "app:b", Vec3(0.5f, 1.6f, -2.0f), Vec3(0.3f));
  std::vector<std::string> changes;
  p.target_changed.connect([&](const std::string& t) { changes.push_back(t); });
  const Vec3 a = normalized(Vec3(-0.5f, 1.6f, -2.0f) - kEye), b = normalized(Vec3(0.5f, 1.6f, -2.0f) - kEye);
  rig.eyes(a);
  rig.frames(30);
  rig.eyes(b);
  rig.frames(5, 16.0);  // 80 ms
  EXPECT_EQ(p.target(), "app:a");
  rig.eyes(a);
  rig.frames(30);
  // A single entry after the glance and the return shows that b was not announced even for one
  // frame, which reading target() at the end could not show.
  EXPECT_EQ(changes, std::vector<std::string>{"app:a"});
  // A look that lasts wins.
  rig.eyes(b);
  rig.frames(15);
  EXPECT_EQ(changes, (std::vector<std::string>{"app:a", "app:b"}));
}

TEST(PointerTargets, EachSourceFeedsTheFrameHoverAndWithdrawsItOnce) {
  PointerRig rig;
  Pointer& p = *rig.pointer;
  auto* window = rig.tree().root()->make_child<StandInWindow>("app:win");
  window->set_position(Vec3(0, 1.6f, -1.5f));
  window->build();
  const Vec3 hand(0.2f, 1.4f, -0.2f);
  rig.controller(TrackerHand::Right, hand, normalized(window->global_position() - hand));
  rig.controller(TrackerHand::Left, Vec3(-0.2f, 1.4f, -0.2f), Vec3(0, -1, 0));
  rig.frames(3);
  ASSERT_EQ(p.hand_mode(Hand::Right), PointerMode::Hands);
  EXPECT_EQ(window->hovers, (std::vector<std::string>{"right on", "right on", "right on"})) << "fed every tick";
  window->hovers.clear();
  rig.controller(TrackerHand::Right, hand, Vec3(0, -1, 0));
  rig.frames(3);
  // Three frames without the ray give one withdrawal, so a source that has already let go stays
  // quiet.
  EXPECT_EQ(window->hovers, std::vector<std::string>{"right off"});

  // The eyes snapped beside the window's band feed the gaze source, snapped.
  window->hovers.clear();
  // Half a width of 0.44 m seen at 1.52 m is about 16.1 degrees, so the eyes look about 17.1
  // degrees left, 1 degree outside the edge.
  const double edge = rad_to_deg(std::atan2(0.44f, 1.52f));
  rig.eyes(turned_about_y(Vec3(0, 0, -1), edge + 1.0));
  rig.frames(2);
  ASSERT_EQ(p.mode(), PointerMode::Gaze);
  ASSERT_FALSE(p.pointer_hit());
  ASSERT_FALSE(window->hovers.empty());
  EXPECT_EQ(window->hovers.back(), "gaze snapped");
  EXPECT_EQ(p.gaze_window(), "app:win");
}
