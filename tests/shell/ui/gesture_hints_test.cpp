// The fingertip hints: which labels a pose shows, when a hint shows, and
// the learning counters in the input settings file.
#include "shell/ui/gesture_hints.h"

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/input/pointer.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using orv::shell::GestureHints;
using orv::shell::Hand;
using orv::shell::HandGestures;
using orv::shell::HintLabels;
using orv::shell::HintPose;
using orv::shell::LearningCounters;

// Rows start from a base pose, the palm or the pointing one, and mostly change a single flag, so a
// failing row points at the flag that hint_labels mishandled.
TEST(GestureHints, EachPoseNamesWhatItsPinchesWouldDo) {
  struct Case {
    const char* what;
    HintPose pose;
    // Four labels in finger order: index, middle, ring, pinky. The last test reads the second
    // through MIDDLE as ORVANE, and the lock test reads the fourth through PINKY as HOLD UNLOCK.
    HintLabels labels;
  };
  HintPose menu_palm;
  menu_palm.menu_hand = true;
  menu_palm.palm_toward = true;
  // The copy has to come after both flags of menu_palm are set, or the variant would no longer be
  // a palm-up menu hand.
  HintPose locked = menu_palm;
  locked.locked = true;
  HintPose talking = menu_palm;
  talking.talking = true;
  HintPose matrix = menu_palm;
  matrix.matrix = true;
  HintPose overlap = menu_palm;
  overlap.menus_overlap = true;
  HintPose refused = menu_palm;
  // Recovery and the talk block are set together here, and only TALK goes; HOLD LOCK stays. For
  // the pointing hand, recovery alone takes UNDO away.
  refused.recovery = true;
  refused.talk_blocked = true;
  HintPose action_palm;
  action_palm.palm_toward = true;
  HintPose pointing;
  pointing.in_view = true;
  pointing.targeted = true;
  HintPose recovering = pointing;
  recovering.recovery = true;
  HintPose untargeted = pointing;
  untargeted.targeted = false;
  // The overlap flag that blanks the menu hand's palm hints must leave the pointing labels alone,
  // so it is tried on both base poses.
  HintPose pointing_over_menu = pointing;
  pointing_over_menu.menus_overlap = true;
  const Case cases[] = {
      {"menu hand, palm up", menu_palm, {"", "ORVANE", "TALK", "HOLD LOCK"}},
      {"locked: only the unlock", locked, {"", "", "", "HOLD UNLOCK"}},
      {"while talking the ring stops", talking, {"", "ORVANE", "STOP", "HOLD LOCK"}},
      {"creative mode on the right hand", matrix, {"", "MATRIX", "TALK", "HOLD LOCK"}},
      {"an open menu removes the palm hints", overlap, {"", "", "", ""}},
      {"no talk hint where talk without a room is refused", refused, {"", "ORVANE", "", "HOLD LOCK"}},
      {"action hand, palm up", action_palm, {"", "ORVANE", "", ""}},
      {"action hand pointing at something", pointing, {"SELECT", "", "UNDO", "BACK"}},
      {"no undo before the room is locked", recovering, {"SELECT", "", "", "BACK"}},
      {"pointing at nothing", untargeted, {"", "", "", ""}},
      {"pointing over an open launcher still selects", pointing_over_menu, {"SELECT", "", "UNDO", "BACK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The four labels are compared as a whole, so an extra label fails the row just as a missing
    // one does.
    EXPECT_EQ(shell::hint_labels(c.pose), c.labels);
  }
}

TEST(GestureHints, AHintShowsAfterItsLabelsStoodAndWhileTheWearerIsLearning) {
  struct Case {
    const char* what;
    const char* mode;
    int uses;
    // Both in milliseconds: how long the labels have stood unchanged, and how long the wearer has
    // hesitated over the pinch.
    std::int64_t elapsed, hesitation;
    bool unlock, shown;
  };
  // The rows at 199 and 200 ms fix the delay as inclusive. Eight uses end the learning, after
  // which 5000 ms of standing is not enough but 1200 ms of hesitation is. The unlock passes even
  // in Off mode.
  const Case cases[] = {
      {"learning, new", "Learning", 0, 200, 0, false, true},
      {"not before 200 ms", "Learning", 0, 199, 0, false, false},
      {"learnt after eight uses", "Learning", 8, 5000, 0, false, false},
      {"learnt, hesitating", "Learning", 8, 5000, 1200, false, true},
      {"always", "Always", 8, 200, 0, false, true},
      {"off hides", "Off", 0, 5000, 1200, false, false},
      {"off still shows the unlock", "Off", 8, 200, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The call takes unlock before hesitation, the reverse of the struct's order. Bool and
    // integers convert into each other, so a swap could compile unnoticed.
    EXPECT_EQ(shell::show_hint(c.mode, c.uses, c.elapsed, c.unlock, c.hesitation), c.shown);
  }
}

TEST(GestureHints, TheCountersLiveInTheLearningSectionAndLeaveEverythingElse) {
  test::TempTree t;
  const std::string path = fs::join(t.user_dir(), "orvane-input.cfg");
  LearningCounters c;
  EXPECT_EQ(c.load(path), Error::Ok) << "a missing file counts nothing";
  // A key is the first index, a dot and the finger, so "0.1" fills uses[0][1]. The values lie on
  // either side of the range 0 to 8: 12 loads as 8 and -2 as 0.
  ASSERT_EQ(fs::write_file(path, "[input]\nmode = \"hands\"\n\n[learning]\n\"0.1\" = 12\n\"1.3\" = -2\n"), Error::Ok);
  ASSERT_EQ(c.load(path), Error::Ok);
  EXPECT_EQ(c.uses[0][1], 8) << "clamped";
  EXPECT_EQ(c.uses[1][3], 0) << "clamped";
  c.uses[1][0] = 5;
  ASSERT_EQ(c.save(path), Error::Ok);
  // A separate Settings object reads the result, so the checks see what reached the disk and not
  // what c still holds in memory.
  Settings s;
  ASSERT_EQ(s.load(path), Error::Ok);
  EXPECT_EQ(s.get_string("input", "mode", ""), "hands") << "the pointer's section is kept";
  EXPECT_EQ(s.get_int("learning", "1.0", -1), 5);
  EXPECT_EQ(s.get_int("learning", "0.1", -1), 8);
  // This key was neither in the file nor set by the test. The fallback of -1 is outside the
  // counter range, so reading 0 proves that save wrote it.
  EXPECT_EQ(s.get_int("learning", "1.2", -1), 0) << "all eight keys are written";

  const std::string broken = "[input]\nrays = tru\n";
  ASSERT_EQ(fs::write_file(path, broken), Error::Ok);
  // c still holds 5 in uses[1][0] from the steps above, so the 0 expected next shows that a failed
  // load resets the counters.
  EXPECT_NE(c.load(path), Error::Ok);
  EXPECT_EQ(c.uses[1][0], 0) << "an unreadable file leaves every counter at 0";
  // A fresh count gives save something to write, yet it must refuse, because it cannot keep the
  // other sections of a file it cannot parse.
  c.uses[1][0] = 3;
  EXPECT_NE(c.save(path), Error::Ok);
  std::string text;
  ASSERT_EQ(fs::read_file(path, text), Error::Ok);
  EXPECT_EQ(text, broken) << "a file that does not read is never written over";
}

namespace {

// The hints over the shell's pointer, whose recogniser samples the test
// sets itself (the pointer's own frame is held).
struct Hints {
  test::LinkFixture f;
  Camera* camera = nullptr;
  shell::Pointer* pointer = nullptr;
  GestureHints* hints = nullptr;
  Hints() {
    camera = f.tree().root()->make_child<Camera>("Camera");
    camera->set_global_transform(Transform3D(Basis(), Vec3(0, 1.6f, 0)));
    Viewport::of(f.tree().root())->set_current_camera(camera);
    pointer = f.tree().singleton<shell::Pointer>();
    // Must precede the writing of samples, or the pointer's own physics frame could replace the
    // hand data that a test has set.
    pointer->set_physics_process(false);
    hints = f.tree().root()->make_child<GestureHints>();
    f.tree().step(16);
  }
  // Returns a reference into the recogniser, so later writes through it change the hand that the
  // hints read on the next frame.
  HandGestures::Sample& menu() { return pointer->gestures().sample(pointer->gestures().menu_hand()); }
  // Frames last 16.67 ms: 11 make 183 ms, and two more make 217 ms, which is past the 200 ms
  // delay.
  void frames(int n) { f.tree().step_frames(n, 1000.0 / 60.0); }
};

}  // namespace

TEST(GestureHints, WithGesturesLockedTheUnlockHintShowsInOffModeAfter200Ms) {
  Hints h;
  h.pointer->gestures().hints = "Off";
  h.pointer->gestures().locked = true;
  HandGestures::Sample& s = h.menu();
  s.valid = true;
  s.palm_toward = true;
  s.tips[HandGestures::PINKY] = Vec3(0.05f, 1.4f, -0.35f);
  // The finger points straight up, so the offset of the pill shows in y alone: 1.4 m at the tip,
  // about 1.416 m for the pill.
  s.directions[HandGestures::PINKY] = Vec3(0, 1, 0);
  h.frames(11);  // 183 ms
  EXPECT_EQ(h.hints->pill(0, HandGestures::PINKY), nullptr) << "not before 200 ms";
  h.frames(2);
  const GestureHints::Pill* pill = h.hints->pill(0, HandGestures::PINKY);
  ASSERT_NE(pill, nullptr);
  EXPECT_EQ(pill->text, "HOLD UNLOCK");
  EXPECT_GT(pill->alpha, 0.0f);
  EXPECT_TRUE(pill->node->is_visible());
  EXPECT_NEAR(pill->node->global_position().y, 1.416f, 0.003f) << "just beyond the fingertip";
  EXPECT_EQ(h.hints->pill(0, HandGestures::MIDDLE), nullptr) << "only the unlock while locked";
  // Losing the hand hides it at once.
  s.valid = false;
  h.frames(1);
  // Read through the pointer fetched earlier: hiding a pill must leave its node in place, not
  // destroy it.
  EXPECT_FALSE(pill->node->is_visible());
}

TEST(GestureHints, AfterEightUsesAHintWaitsForHesitationAndCountsAreSavedAtOnce) {
  Hints h;
  HandGestures::Sample& s = h.menu();
  const Hand menu = h.pointer->gestures().menu_hand();
  // Index 0 of the counters stands for the menu hand, whichever hand that is. Nine completions
  // against a limit of eight show that counting stops there.
  for (int i = 0; i < 9; ++i) h.pointer->gesture_completed.emit(menu, HandGestures::MIDDLE);
  h.pointer->gesture_completed.emit(menu, HandGestures::INDEX);
  EXPECT_EQ(h.hints->counters().uses[0][HandGestures::MIDDLE], 8) << "stops at eight";
  EXPECT_EQ(h.hints->counters().uses[0][HandGestures::INDEX], 0) << "the menu hand's index never counts";
  // The counters change as the signal is emitted, but the file is looked at only after a frame has
  // run.
  h.frames(1);
  Settings saved;
  ASSERT_EQ(saved.load(h.hints->settings_path()), Error::Ok) << "the first change is saved at once";
  EXPECT_EQ(saved.get_int("learning", "0.1", -1), 8);

  s.valid = true;
  s.palm_toward = true;
  // 500 ms is well beyond the 200 ms delay, so the missing middle pill is due to its eight uses
  // and not to the wait.
  h.frames(30);
  EXPECT_NE(h.hints->pill(0, HandGestures::RING), nullptr) << "TALK is still being learnt";
  EXPECT_EQ(h.hints->pill(0, HandGestures::MIDDLE), nullptr) << "learnt";
  s.tentative_finger = HandGestures::MIDDLE;
  // Hesitation is timed from the tentative pinch, not from when the palm came up: 1000 ms is still
  // short of 1200, and 15 more frames bring it to 1250.
  h.frames(60);  // 1 s
  EXPECT_EQ(h.hints->pill(0, HandGestures::MIDDLE), nullptr);
  h.frames(15);
  const GestureHints::Pill* pill = h.hints->pill(0, HandGestures::MIDDLE);
  ASSERT_NE(pill, nullptr) << "1.2 s of hesitation brings it back";
  EXPECT_EQ(pill->text, "ORVANE");
}
