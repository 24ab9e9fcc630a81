/*
 * Checks what the pointer records when a talk starts, and how the ways of ending a talk treat that
 * record. A test sets up boxes and a controller or eye ray, runs some frames so that the pointer
 * finds its target, and then starts the talk by a toggle or by emitting a gesture intent directly.
 * The left hand makes the gesture while the right controller, the eyes or the head does the
 * aiming. A normal end leaves the record readable, a cancel empties it. Every test removes the
 * voice service before its first talk.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/math/scalar.h"
#include "engine/scene/text_label.h"
#include "shell/host/scene.h"
#include "shell/room/surfaces.h"
#include "shell/voice/voice.h"
#include "tests/shell/input/pointer_rig.h"
#include "tests/shell/input/press_scene.h"

using namespace orv;
using orv::shell::Pointer;
using orv::shell::Hand;
using orv::shell::PinchPhase;
using orv::shell::PointerMode;
using orv::shell::PressPhase;
using orv::shell::RoomState;
using orv::test::add_box;
using orv::test::PointerRig;

namespace {

// Needs an array of at least three numbers. They are narrowed to float, so callers compare with a
// tolerance.
Vec3 vec_of(const Record& r) { return Vec3(r[0].get<float>(), r[1].get<float>(), r[2].get<float>()); }

// The pointer's talk on its own: without a hub the voice service would
// refuse every talk and end the pointer's talk state (its own suite covers
// that), so these tests take it away.
void without_voice(PointerRig& rig) {
  // A tree that has no voice service is fine too: there is then nothing to free.
  if (auto* voice = rig.tree().singleton<shell::Voice>()) voice->free_now();
}

}  // namespace

TEST(TalkCapture, BeforeTheRoomLocksATalkIsUnmapped) {
  PointerRig rig;
  without_voice(rig);
  Pointer& p = *rig.pointer;
  // The frames let the pointer run with mapping off. The check on the lock below guards the
  // premise, since a locked room would give a mapped record.
  ASSERT_EQ(rig.room->set_mapping_enabled(false), Error::Ok);
  rig.frames(2);
  ASSERT_FALSE(rig.room->locked());
  std::vector<std::string> started;
  p.talk_started.connect([&](const std::string& t) { started.push_back(t); });

  ASSERT_TRUE(p.toggle_gesture_talk(Hand::Left));
  EXPECT_TRUE(p.talking());
  EXPECT_EQ(p.pinch_phase(), shell::PointerPhase::Talk);
  // A missing target has two forms: the signal carries an empty string, the record a null.
  EXPECT_EQ(started, std::vector<std::string>{""});
  // The whole record is compared, so a ray or hit slipping into an unmapped capture would fail
  // here.
  EXPECT_EQ(p.talk_capture(), (Record{{"target", nullptr}, {"unmapped", true}}));
  EXPECT_EQ(p.talk_hand(), Hand::Left);

  // A second toggle ends it normally: the capture stays for the voice service.
  EXPECT_TRUE(p.toggle_gesture_talk(Hand::Left));
  EXPECT_FALSE(p.talking());
  EXPECT_EQ(p.talk_capture(), (Record{{"target", nullptr}, {"unmapped", true}}));
}

TEST(TalkCapture, AMappedCaptureHoldsTargetRayPlacementGazeAndHitInRoomCoordinates) {
  PointerRig rig;
  without_voice(rig);
  Pointer& p = *rig.pointer;
  // The room frame is turned and moved away from the tracking world.
  const Transform3D frame(Basis::from_axis_angle(Vec3(0, 1, 0), float(deg_to_rad(90.0))), Vec3(1.0f, 0.0f, 2.0f));
  rig.room->set_global_transform(frame);
  const Vec3 box_at(0.2f, 1.4f, -1.2f);
  // The box is a child of the room's content, so its position must be given in room coordinates to
  // end up at box_at in the world. A quarter turn leaves the cube aligned with the axes, its near
  // face at world z = -1.2 + 0.1 = -1.1.
  auto* box = add_box(rig.room->content(), "app:box", rig.room->world_to_room(box_at));
  ASSERT_TRUE(box);
  // The head's ray along x = 0, y = 1.6 passes the box, which spans x 0.1 to 0.3 and y 1.3 to 1.5,
  // and meets the wall's near face at z = -3.0 + 0.05 = -2.95.
  add_box(rig.tree().root(), "", Vec3(0, 1.6f, -3.0f), Vec3(8, 8, 0.1f), 1);  // a wall ahead of the head
  const Vec3 hand(0.2f, 1.4f, -0.2f);
  rig.controller(TrackerHand::Right, hand, Vec3(0, 0, -1));
  rig.frames(3);
  ASSERT_EQ(p.target(), "app:box");
  std::vector<std::string> started;
  Record copied;
  p.talk_started.connect([&](const std::string& t) { started.push_back(t); });

  ASSERT_TRUE(p.toggle_gesture_talk(Hand::Left));
  EXPECT_EQ(started, std::vector<std::string>{"app:box"});
  const Record c = p.talk_capture();
  EXPECT_EQ(c["target"], "app:box");
  EXPECT_TRUE(is_equal_approx(vec_of(c["ray"]["o"]), rig.room->world_to_room(hand), 1e-4f));
  // Directions are turned but not moved: the world's (0, 0, -1) becomes (1, 0, 0) in the turned
  // room. A capture left in world coordinates would therefore fail.
  const Vec3 d = frame.basis.inverse() * Vec3(0, 0, -1);
  EXPECT_TRUE(is_equal_approx(vec_of(c["ray"]["d"]), d, 1e-4f));
  ASSERT_TRUE(c.contains("hit"));
  EXPECT_TRUE(is_equal_approx(vec_of(c["hit"]), rig.room->world_to_room(Vec3(0.2f, 1.4f, -1.1f)), 1e-3f));
  // Without eyes the placement gaze follows the head, onto the wall ahead.
  const Record& pg = c["ray"]["placementGaze"];
  EXPECT_TRUE(is_equal_approx(vec_of(pg["ray"]["o"]), rig.room->world_to_room(Vec3(0, 1.6f, 0)), 1e-4f));
  EXPECT_TRUE(is_equal_approx(vec_of(pg["ray"]["d"]), d, 1e-4f));
  ASSERT_TRUE(pg["hit"].is_object());
  EXPECT_TRUE(is_equal_approx(vec_of(pg["hit"]["point"]), rig.room->world_to_room(Vec3(0, 1.6f, -2.95f)), 2e-3f));
}

TEST(TalkCapture, TheRoomsTableReachesTheCaptureRecord) {
  PointerRig rig;
  without_voice(rig);
  Pointer& p = *rig.pointer;
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.4f, -0.2f), Vec3(0, 0, -1));
  rig.frames(3);

  // No table: null with the reason.
  ASSERT_TRUE(rig.room->surface_frame_fresh());
  ASSERT_TRUE(p.toggle_gesture_talk(Hand::Left));
  EXPECT_TRUE(p.talk_capture()["ray"]["table"].is_null());
  EXPECT_EQ(p.talk_capture()["ray"]["table_retry"], shell::Room::TABLE_MISS);
  // Ends the first talk. Without it the next toggle would end that talk instead of starting one
  // with a new capture.
  ASSERT_TRUE(p.toggle_gesture_talk(Hand::Left));

  // A saved table: its centre.
  rig.room->surfaces_node()->table(Vec3(0.5f, 0.75f, -1.0f), Vec2(0.4f, 0.3f));
  ASSERT_TRUE(p.toggle_gesture_talk(Hand::Left));
  ASSERT_TRUE(p.talk_capture()["ray"]["table"].is_array());
  EXPECT_TRUE(is_equal_approx(vec_of(p.talk_capture()["ray"]["table"]), Vec3(0.5f, 0.75f, -1.0f), 1e-4f));
  // The reason goes with the null alone; a found table must not carry it.
  EXPECT_FALSE(p.talk_capture()["ray"].contains("table_retry"));
}

TEST(TalkCapture, LockingGesturesCancelsATalk) {
  PointerRig rig;
  without_voice(rig);
  Pointer& p = *rig.pointer;
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.4f, -0.2f), Vec3(0, 0, -1));
  rig.frames(3);
  std::vector<std::string> ended;
  p.talk_ended.connect([&](const std::string& t) { ended.push_back(t); });
  ASSERT_TRUE(p.toggle_gesture_talk(Hand::Left));
  // No real gesture is made here, so the test sets the flag itself before it emits the intent. The
  // flag stays set, which the refused toggle at the end relies on.
  p.gestures().locked = true;
  p.gestures().intent.emit("lock", Hand::Left);
  EXPECT_FALSE(p.talking());
  // The count also shows that one cancel signals the end just once.
  EXPECT_EQ(ended.size(), 1u);
  EXPECT_EQ(p.talk_capture(), Record::object()) << "a cancelled talk empties the capture";
  EXPECT_FALSE(p.toggle_gesture_talk(Hand::Left)) << "no talk while gestures are locked";
}

TEST(TalkCapture, SpeechIsNeverAboutTheShellsOwnUiOrAKeyboard) {
  PointerRig rig;
  without_voice(rig);
  Pointer& p = *rig.pointer;
  const Vec3 hand(0.2f, 1.4f, -0.2f);
  add_box(rig.tree().root(), "app:box", Vec3(0.2f, 1.4f, -1.5f));
  // A shell card in front of the box, on the session UI layer.
  auto* card = add_box(rig.tree().root(), "shell:card", Vec3(0.2f, 1.4f, -0.8f), Vec3(0.2f, 0.2f, 0.02f),
                       Pointer::SESSION_UI_LAYER);
  rig.controller(TrackerHand::Right, hand, Vec3(0, 0, -1));
  rig.frames(3);
  // Ordinary pointing does stop at the card, so the target below differs because of the talk's own
  // choice and not because the ray missed the card.
  ASSERT_EQ(p.pointer_hit().collider.get(), card);
  ASSERT_TRUE(p.toggle_gesture_talk(Hand::Left));
  EXPECT_EQ(p.talk_capture()["target"], "app:box") << "what lies behind the card";
  // The box's near face: -1.5 + 0.1 = -1.4. A hit on the card would be at about -0.79.
  EXPECT_NEAR(p.talk_capture()["hit"][2].get<double>(), -1.4, 1e-3);
  ASSERT_TRUE(p.toggle_gesture_talk(Hand::Left));

  // A keyboard: the talk starts (the head's ray is allowed) but carries no hit or target.
  card->free_now();
  // It takes the card's place with the box still behind it. Unlike the card, a keyboard is not
  // looked through: the null target below shows that the talk does not fall on app:box.
  auto* keys = add_box(rig.tree().root(), "app:keyboard", Vec3(0.2f, 1.4f, -0.8f), Vec3(0.2f, 0.2f, 0.02f));
  keys->set_meta("local_keyboard", true);
  // The pointer needs new frames to drop the freed card and find the keyboard.
  rig.frames(2);
  ASSERT_TRUE(p.is_keyboard(p.pointer_hit()));
  ASSERT_TRUE(p.toggle_gesture_talk(Hand::Left));
  EXPECT_TRUE(p.talk_capture()["target"].is_null());
  EXPECT_FALSE(p.talk_capture().contains("hit"));
}

TEST(TalkCapture, FromTheEyesThePlacementGazeFollowsTheEyes) {
  PointerRig rig;
  without_voice(rig);
  Pointer& p = *rig.pointer;
  add_box(rig.tree().root(), "app:box", Vec3(0.5f, 1.6f, -2.0f), Vec3(0.3f));
  add_box(rig.tree().root(), "", Vec3(0, 1.6f, -3.0f), Vec3(8, 8, 0.1f), 1);
  // The controller points straight down, away from the box, so app:box as the target can come only
  // from the eyes.
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.3f, -0.3f), Vec3(0, -1, 0));
  // From the head to the box's centre: (0.5, 0, -2.0) divided by its length 2.06 gives about
  // (0.243, 0, -0.970).
  const Vec3 eyes = normalized(Vec3(0.5f, 1.6f, -2.0f) - Vec3(0, 1.6f, 0));
  rig.eyes(eyes);
  rig.frames(5);
  ASSERT_TRUE(p.gesture_eyes());
  ASSERT_TRUE(p.toggle_gesture_talk(Hand::Left));
  const Record c = p.talk_capture();
  EXPECT_EQ(c["target"], "app:box");
  // Compared without a tolerance: with eyes, the talk's ray and the placement gaze must be the
  // same values.
  EXPECT_EQ(c["ray"]["placementGaze"]["ray"]["o"], c["ray"]["o"]);
  EXPECT_EQ(c["ray"]["placementGaze"]["ray"]["d"], c["ray"]["d"]);
  ASSERT_TRUE(c["ray"]["placementGaze"]["hit"].is_object());
  // The wall lies behind the box on this ray, so the nearer thing has to win.
  EXPECT_EQ(c["ray"]["placementGaze"]["hit"]["kind"], "thing");
  EXPECT_EQ(c["ray"]["placementGaze"]["hit"]["thingId"], "app:box");
  EXPECT_TRUE(is_equal_approx(vec_of(c["ray"]["d"]), eyes, 1e-4f));
}

TEST(TalkCapture, AHeldTalkEndsOnReleaseAndACancelledOneWarnsWhenTheHandIsLost) {
  PointerRig rig;
  without_voice(rig);
  Pointer& p = *rig.pointer;
  auto* scene = rig.tree().singleton<shell::Scene>();
  rig.controller(TrackerHand::Right, Vec3(0.2f, 1.4f, -0.2f), Vec3(0, 0, -1));
  rig.frames(3);
  std::vector<std::string> completed;
  // Hand and finger number are joined into one text, such as "left2".
  p.gesture_completed.connect(
      [&](Hand hand, int finger) { completed.push_back(shell::hand_name(hand) + std::to_string(finger)); });
  std::vector<bool> holding_at_start;
  // The flag is read inside the handler because the order matters: it must already be set when
  // talk_started is signalled, not just after the emit returns.
  p.talk_started.connect([&](const std::string&) { holding_at_start.push_back(p.gestures().holding_talk); });

  p.gestures().intent.emit("talk_hold", Hand::Left);
  EXPECT_TRUE(p.talking());
  EXPECT_EQ(holding_at_start, std::vector<bool>{true}) << "the voice service sees the held talk";
  // The refused toggle must also leave the talk running, as the release that follows still has to
  // complete it.
  EXPECT_FALSE(p.toggle_gesture_talk(Hand::Left)) << "no toggle during a held talk";
  p.gestures().intent.emit("talk_release", Hand::Left);
  EXPECT_FALSE(p.talking());
  EXPECT_EQ(completed, std::vector<std::string>{"left2"});
  EXPECT_FALSE(p.talk_capture().empty()) << "a normal end keeps the capture";

  p.gestures().intent.emit("talk_hold", Hand::Left);
  ASSERT_TRUE(p.talking());
  // Unlike a release, a cancel empties the capture and shows a toast.
  p.gestures().intent.emit("talk_cancel", Hand::Left);
  EXPECT_FALSE(p.talking());
  EXPECT_TRUE(p.talk_capture().empty());
  ASSERT_TRUE(scene->current_toast());
  EXPECT_EQ(scene->current_toast()->text(), "Hand tracking lost · hold again to talk");
  // A release without a held talk does nothing.
  p.gestures().intent.emit("talk_release", Hand::Left);
  // Still the one entry from the first release: neither the cancel nor this stray release counts
  // as a completed gesture.
  EXPECT_EQ(completed.size(), 1u);
}

TEST(TalkCapture, AnUnmappedTalkGoesOnWhenTheRoomLocksButNotWhenTrackingIsLost) {
  PointerRig rig;
  without_voice(rig);
  Pointer& p = *rig.pointer;
  ASSERT_EQ(rig.room->set_mapping_enabled(false), Error::Ok);
  rig.frames(2);
  // Starts while the room is unlocked, so the capture is the unmapped one.
  ASSERT_TRUE(p.toggle_gesture_talk(Hand::Left));

  ASSERT_EQ(rig.room->set_mapping_enabled(true), Error::Ok);
  ASSERT_TRUE(rig.tree().step_until([&] { return rig.room->locked(); }, PointerRig::kFrameMs, 120));
  EXPECT_TRUE(p.talking());
  // The record is fixed at the start of the talk: locking midway adds no ray or target to it.
  EXPECT_EQ(p.talk_capture(), (Record{{"target", nullptr}, {"unmapped", true}}));

  // Losing tracking cancels it.
  p.tracking_interrupted();
  EXPECT_FALSE(p.talking());
}
