/*
 * Checks how the pointer loads its input settings at start, writes single keys back and applies
 * them to the running gesture recogniser. The rig writes the given text before it installs the
 * singletons, so the pointer's first load already sees it. The tests then call the setters and
 * compare the live values with what is on disk, read through a separate Settings object or as raw
 * text when the file cannot be parsed. A setter loads the file, changes one key, saves and
 * reloads, so a failed load or save must leave the gesture settings as they were.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"
#include "tests/shell/input/pointer_rig.h"

using namespace orv;
using orv::shell::Pointer;
using orv::shell::Hand;
using orv::shell::PinchPhase;
using orv::shell::PointerMode;
using orv::shell::PressPhase;
using orv::shell::RoomState;
using orv::test::PointerRig;

namespace {

// An empty cfg makes the rig write no file at all, so it tests a missing file and not an empty
// one.
PointerRig::Options desktop_with(const std::string& cfg, bool ad_flavour = false) {
  PointerRig::Options o;
  o.xr = false;
  o.input_cfg = cfg;
  o.ad_flavour = ad_flavour;
  return o;
}

// A failed read becomes the text <missing>, so a comparison shows a readable difference.
std::string read(const std::string& path) { return fs::read_file(path).value_or("<missing>"); }

}  // namespace

TEST(PointerSettings, EveryInputSettingIsReadWithItsDefaultForValuesOutsideItsSet) {
  // menu_choice is the stored word and menu_hand the hand the recogniser ends up with. They part
  // company for "both", which names no single hand.
  struct Case {
    const char* name;
    const char* cfg;
    bool ad_flavour;
    PointerMode preference;
    const char* menu_choice;
    Hand menu_hand;
    bool rays;
    const char* hints;
  };
  // Matching is exact: "HANDS" is not "hands", and the text "yes" is not a boolean. The fallback
  // for hints depends on the flavour, Learning normally and Off with adverts, which is why a bad
  // hints value appears under both.
  const std::vector<Case> cases = {
      {"no file", "", false, PointerMode::Gaze, "left", Hand::Left, false, "Learning"},
      {"no file, advert flavour", "", true, PointerMode::Gaze, "left", Hand::Left, false, "Off"},
      {"every key set", "[input]\nmode = \"hands\"\nmenu_hand = \"right\"\nrays = true\nhints = \"Always\"\n", false,
       PointerMode::Hands, "right", Hand::Right, true, "Always"},
      {"values outside their sets", "[input]\nmode = \"HANDS\"\nmenu_hand = \"up\"\nrays = \"yes\"\nhints = \"Sometimes\"\n",
       false, PointerMode::Gaze, "left", Hand::Left, false, "Learning"},
      {"a number for a text", "[input]\nmode = 1\nhints = 2\n", true, PointerMode::Gaze, "left", Hand::Left, false,
       "Off"},
      {"both hands keep the recogniser's menu hand", "[input]\nmenu_hand = \"both\"\n", false, PointerMode::Gaze,
       "both", Hand::Left, false, "Learning"},
      {"a file that is not a settings file", "[input\nmode = \"hands\"\n", false, PointerMode::Gaze, "left",
       Hand::Left, false, "Learning"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own rig, because the feature flag and the file must be in place before
    // the pointer starts.
    PointerRig rig(desktop_with(c.cfg, c.ad_flavour));
    const Pointer& p = *rig.pointer;
    EXPECT_EQ(p.preference(), c.preference);
    EXPECT_EQ(p.menu_hand_choice(), c.menu_choice);
    EXPECT_EQ(p.gestures().menu_hand(), c.menu_hand);
    EXPECT_EQ(p.gestures().rays, c.rays);
    EXPECT_EQ(p.gestures().hints, c.hints);
  }
}

TEST(PointerSettings, WritersKeepEveryOtherKeyAndTheLearningSection) {
  // The learning keys contain a dot and are quoted in the file. A writer that split or dropped
  // them would lose the hint counts.
  PointerRig rig(desktop_with(
      "[input]\nmode = \"hands\"\nrays = true\n\n[learning]\n\"0.1\" = 3\n\"1.2\" = 8\n"));
  Pointer& p = *rig.pointer;
  ASSERT_EQ(p.set_gesture_setting("hints", "Off"), Error::Ok);
  EXPECT_EQ(p.gestures().hints, "Off") << "reloaded from the file";
  // The second write has to carry the first one's change as well as the original keys.
  ASSERT_EQ(p.set_input_preference("gaze"), Error::Ok);
  EXPECT_EQ(p.preference(), PointerMode::Gaze);

  // A fresh object reads from disk, so it shows what was saved and not what the pointer remembers.
  Settings saved;
  ASSERT_EQ(saved.load(rig.input_path()), Error::Ok);
  EXPECT_EQ(saved.get_string("input", "mode", ""), "gaze");
  EXPECT_EQ(saved.get_bool("input", "rays", false), true);
  EXPECT_EQ(saved.get_string("input", "hints", ""), "Off");
  EXPECT_EQ(saved.keys("learning"), (std::vector<std::string>{"0.1", "1.2"}));
  EXPECT_EQ(saved.get_int("learning", "0.1", -1), 3);
  EXPECT_EQ(saved.get_int("learning", "1.2", -1), 8);

  // A missing file starts empty; an aim preference outside its set writes nothing.
  ASSERT_EQ(fs::remove(rig.input_path()), Error::Ok);
  EXPECT_EQ(p.set_input_preference("sideways"), Error::InvalidParameter);
  EXPECT_FALSE(fs::exists(rig.input_path()));
  EXPECT_EQ(p.preference(), PointerMode::Gaze);
  // With no file to start from, the new one holds just this key. The gaze preference still in
  // memory is not written along with it.
  ASSERT_EQ(p.set_gesture_setting("rays", false), Error::Ok);
  ASSERT_EQ(saved.load(rig.input_path()), Error::Ok);
  EXPECT_EQ(saved.keys("input"), std::vector<std::string>{"rays"});
  // rays was true in the first file, so false shows that the new file was reloaded.
  EXPECT_FALSE(p.gestures().rays);
}

TEST(PointerSettings, AFileThatCannotBeReadIsNeitherOverwrittenNorApplied) {
  // Written by hand with a typo: the gesture-hint counts must survive.
  const std::string broken = "[input]\nrays = false\nmenu_hand = \"left\n\n[learning]\n\"0.1\" = 7\n";
  PointerRig rig(desktop_with(broken));
  Pointer& p = *rig.pointer;
  // The missing quote after left spoils the whole file, so each setter stops at the load and never
  // reaches its save.
  EXPECT_EQ(p.set_input_preference("hands"), Error::ParseError);
  EXPECT_EQ(p.set_gesture_setting("rays", true), Error::ParseError);
  EXPECT_EQ(p.set_gesture_setting("menu_hand", "right"), Error::ParseError);
  EXPECT_EQ(read(rig.input_path()), broken);
  EXPECT_FALSE(p.gestures().rays);
  EXPECT_EQ(p.gestures().menu_hand(), Hand::Left);
  EXPECT_EQ(p.preference(), PointerMode::Hands) << "the chosen aim still applies to this run";

  // A save that fails is returned and reloads nothing.
  const std::string blocker = fs::join(fs::parent_dir(rig.input_path()), "blocker");
  // No file can be created beneath a regular file, which makes the save fail without relying on
  // permissions.
  ASSERT_EQ(fs::write_file(blocker, "a file, not a folder"), Error::Ok);
  const Error e = p.set_gesture_setting("rays", true, fs::join(blocker, Pointer::SETTINGS));
  EXPECT_NE(e, Error::Ok);
  EXPECT_FALSE(p.gestures().rays);
}

TEST(PointerSettings, ChangingTheMenuHandCancelsGesturesAndBothFollowsTheLauncher) {
  PointerRig rig(desktop_with(""));
  Pointer& p = *rig.pointer;
  int interruptions = 0;
  p.gestures().interrupted.connect([&] { ++interruptions; });
  std::vector<std::string> phases;
  p.pinch_phase_changed.connect([&](PinchPhase phase, Hand hand, const std::string& target) {
    phases.push_back(shell::pinch_phase_name(phase) + std::string(" ") + shell::hand_name(hand) + " " + target);
  });
  // The press is set up directly, without a device: the cancel needs just the phase and the target
  // id.
  p.hand(Hand::Right).phase = PressPhase::Down;
  p.hand(Hand::Right).onset_target = "app:box";

  ASSERT_EQ(p.set_gesture_setting("menu_hand", "right"), Error::Ok);
  EXPECT_EQ(phases, std::vector<std::string>{"cancel right app:box"});
  EXPECT_EQ(p.gestures().menu_hand(), Hand::Right);
  EXPECT_EQ(p.gestures().action_hand(), Hand::Left);
  EXPECT_GE(interruptions, 1);

  // "both" keeps the current menu hand until a hand opens the launcher.
  ASSERT_EQ(p.set_gesture_setting("menu_hand", "both"), Error::Ok);
  EXPECT_EQ(p.menu_hand_choice(), "both");
  EXPECT_EQ(p.gestures().menu_hand(), Hand::Right);
  // Taken after the switch to "both", since a changed choice may interrupt by itself. The checks
  // below want no further interruption.
  const int before = interruptions;
  ASSERT_EQ(p.set_gesture_setting("rays", true), Error::Ok);
  EXPECT_EQ(interruptions, before) << "an unchanged menu-hand choice cancels nothing";

  p.menu_invoked(Hand::Left);
  EXPECT_EQ(p.gestures().menu_hand(), Hand::Left);
  EXPECT_EQ(interruptions, before) << "taken over without a reset";
  p.gestures().sample(Hand::Left).active_finger = 0;  // the left hand is pinching
  // A menu hand in the middle of a pinch keeps its role, so the right hand's launcher does not
  // take it over.
  p.menu_invoked(Hand::Right);
  EXPECT_EQ(p.gestures().menu_hand(), Hand::Left);

  ASSERT_EQ(p.set_gesture_setting("menu_hand", "right"), Error::Ok);
  // The pinch is cleared first, so that the refusal below comes from the stored choice and not
  // from a busy hand.
  p.gestures().sample(Hand::Left).active_finger = -1;
  p.menu_invoked(Hand::Left);
  EXPECT_EQ(p.gestures().menu_hand(), Hand::Right) << "a single-hand choice ignores the launcher";
}
