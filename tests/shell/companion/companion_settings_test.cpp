// The companion's switch and avatar choice in the user's settings, loading
// the avatar in the background, its failures, and where each avatar goes.
#include <gtest/gtest.h>

#include <functional>

#include "engine/core/settings.h"
#include "shell/companion/pipsel_flight.h"
#include "tests/shell/companion/companion_rig.h"

using namespace orv;
using orv::shell::Companion;
using orv::test::AvatarPackage;
using orv::test::CompanionRig;

namespace {

// A file that can't be read gives a marker text, so that tests can compare absence like any other
// content.
std::string read_text(const std::string& path) { return fs::read_file(path).value_or("<missing>"); }

// Reads the file afresh from disk, so it shows what was stored and not what the companion holds in
// memory. A key that was never written compares equal to an empty Record.
Record voice_setting(const std::string& path, const char* key) {
  Settings s;
  EXPECT_EQ(s.load(path), Error::Ok);
  return s.get("voice", key);
}

TEST(CompanionSettings, SwitchingStoresTheChoiceAnnouncesItAndTheSameValueWritesNothing) {
  CompanionRig r(CompanionRig::Options{.voice = Record{{"companion", false}}, .ready = false});
  EXPECT_FALSE(r.companion->enabled());
  EXPECT_EQ(r.companion->status_text(), "");
  const std::string before = read_text(r.settings_path());
  // Comparing contents would not notice a rewrite of the same text. With the file gone, any write
  // would bring it back. It is restored afterwards because the later steps store into it and the
  // last check needs its link section.
  ASSERT_EQ(fs::remove(r.settings_path()), Error::Ok);
  EXPECT_EQ(r.companion->set_enabled(false), Error::Ok);
  EXPECT_EQ(read_text(r.settings_path()), "<missing>") << "the current value writes nothing";
  ASSERT_EQ(fs::write_file(r.settings_path(), before), Error::Ok);

  ASSERT_EQ(r.companion->set_enabled(true), Error::Ok);
  EXPECT_EQ(voice_setting(r.settings_path(), "companion"), true);
  // Switched on but not yet confirmed: the avatar is placed only after the hub reports ready.
  EXPECT_EQ(r.companion->mode(), Companion::Mode::Pending);
  ASSERT_TRUE(r.hears(1, "companion"));
  EXPECT_EQ(r.heard("companion").back()["on"], true);
  r.hub_says({{"state", "ready"}});
  ASSERT_TRUE(r.wait_placed());

  ASSERT_EQ(r.companion->set_enabled(false), Error::Ok);
  EXPECT_EQ(voice_setting(r.settings_path(), "companion"), false);
  EXPECT_EQ(r.companion->actor(), nullptr) << "switching off removes the avatar";
  EXPECT_EQ(r.companion->mode(), Companion::Mode::Off);
  // Waits for the second event before reading the last one, since until then back() could still be
  // the event from switching on.
  ASSERT_TRUE(r.v.spin_until([&] { return r.heard("companion").size() >= 2; }));
  EXPECT_EQ(r.heard("companion").back()["on"], false);
  Settings s;
  ASSERT_EQ(s.load(r.settings_path()), Error::Ok);
  EXPECT_EQ(s.get_string("link", "hub_url", ""), r.v.hub().ws_url()) << "the other sections are kept";
}

TEST(CompanionSettings, OnlyTheTwoAvatarsMayBeChosenAndPipselOnlyWhenItIsThere) {
  CompanionRig r(CompanionRig::Options{.ready = false});
  EXPECT_FALSE(r.companion->pipsel_available()) << "the package has no hovering avatar";
  EXPECT_EQ(r.companion->avatar_name(), "Tavelle");
  const std::string before = read_text(r.settings_path());
  // Three different refusals: a known avatar whose file is absent, an unknown name, and an empty
  // name.
  for (const char* name : {"Pipsel", "Bob", ""}) {
    EXPECT_EQ(r.companion->set_avatar(name), Error::Unavailable) << name;
    EXPECT_EQ(read_text(r.settings_path()), before) << name << ": nothing is written";
  }
  // Unlike set_enabled(), choosing the current avatar does write, which pins the choice in a file
  // that had no such key.
  EXPECT_EQ(r.companion->set_avatar("Tavelle"), Error::Ok);
  EXPECT_EQ(voice_setting(r.settings_path(), "companion_avatar"), "Tavelle") << "written even when already in use";
}

TEST(CompanionSettings, ASettingsFileThatDoesNotParseIsNeverReplaced) {
  CompanionRig r(CompanionRig::Options{.voice = Record{{"companion", false}}, .ready = false});
  // The damage is appended to good settings, so replacing the file would lose real content. The
  // final comparison is of the whole text, after both setters have been tried.
  const std::string broken = read_text(r.settings_path()) + "\n[voice\ncompanion = ???\n";
  ASSERT_EQ(fs::write_file(r.settings_path(), broken), Error::Ok);
  EXPECT_NE(r.companion->set_enabled(true), Error::Ok);
  // A choice that could not be stored must not take effect either, or the running state and the
  // file would disagree.
  EXPECT_FALSE(r.companion->enabled());
  EXPECT_NE(r.companion->set_avatar("Tavelle"), Error::Ok);
  EXPECT_EQ(read_text(r.settings_path()), broken);
}

TEST(CompanionSettings, AnAvatarThatFailsToLoadIsNamedStopsTheProbeAndIsTriedAgainWhenSwitchedOn) {
  // The broken text isn't empty, so the file exists and fails while loading. The empty second text
  // leaves the hovering avatar out, so there is nothing else to fall back on.
  AvatarPackage package(AvatarPackage::kBroken, "");
  CompanionRig r(CompanionRig::Options{.package_dir = package.dir, .ready = false});
  r.hub_says({{"state", "ready"}});
  ASSERT_TRUE(r.v.spin_until([&] { return r.companion->avatar_failed(); }));
  EXPECT_EQ(r.companion->status_text(), Companion::AVATAR_UNAVAILABLE);
  EXPECT_EQ(r.toast(), Companion::AVATAR_UNAVAILABLE);
  // A good file now is not picked up: the probe rests.
  package.write(Companion::TAVELLE, avatar::companion_avatar_vrm());
  // Frames give a scheduled probe time to run, sync() lets the hub catch up with whatever was
  // sent, and the last frames let any result appear. Without them the null actor could just mean
  // the test looked too early.
  r.v.frames(60);
  r.sync();
  r.v.frames(10);
  EXPECT_EQ(r.actor(), nullptr);
  EXPECT_EQ(r.companion->probe_at(), 0) << "no further probe was scheduled";

  // Only going off and on again clears the failure. The hub then has to say ready once more, as
  // after any switching on in these tests.
  ASSERT_EQ(r.companion->set_enabled(false), Error::Ok);
  ASSERT_EQ(r.companion->set_enabled(true), Error::Ok);
  EXPECT_FALSE(r.companion->avatar_failed());
  r.hub_says({{"state", "ready"}});
  ASSERT_TRUE(r.wait_placed()) << "switching on tries again";
  EXPECT_EQ(r.companion->status_text(), "Companion ready");
}

TEST(CompanionSettings, TheHoveringAvatarIsShownBesideTheHeadByItsFlight) {
  const std::string figure = avatar::companion_avatar_vrm();
  // Both avatars get the same figure, so whatever differs here comes from which one was chosen and
  // not from the model.
  AvatarPackage package(figure, figure);
  CompanionRig r(CompanionRig::Options{.package_dir = package.dir, .ready = false});
  // In the middle of the room the desk leaves no space; nearer the back wall
  // the first slot is clear.
  r.v.camera->set_position(Vec3(0.0f, 1.6f, 1.2f));
  EXPECT_TRUE(r.companion->pipsel_available());
  EXPECT_EQ(r.companion->avatar_name(), "Pipsel") << "preferred by default";
  EXPECT_FALSE(r.companion->needs_floor());
  r.hub_says({{"state", "ready"}});
  ASSERT_TRUE(r.run_until([&] { return r.actor() != nullptr; }));
  ASSERT_NE(r.actor()->flight(), nullptr);
  // The actor exists before it is shown, so loading and placing are awaited separately, the second
  // within 30 frames.
  ASSERT_TRUE(r.v.frames_until([&] { return r.actor()->is_visible(); }, 30));
  EXPECT_EQ(r.companion->status_text(), "Companion ready");
  EXPECT_EQ(r.companion->talk_blocked(), "");
  // Beside the head: 35 degrees to the right, 0.9 m from the point below
  // the eye, bobbing a little about it.
  r.v.frames(120);
  // With the camera at (0, 1.6, 1.2) the point is (0, 1.45, 1.2). The slot adds 0.9 * sin 35° =
  // 0.516 in x and takes 0.9 * cos 35° = 0.737 from z, giving about (0.516, 1.45, 0.463). The 4.5
  // cm allowed below covers the bobbing.
  const Vec3 below_eye = r.v.camera->global_position() - Vec3(0.0f, 0.15f, 0.0f);
  const float side = 35.0f * float(M_PI) / 180.0f;
  const Vec3 slot = below_eye + Vec3(std::sin(side), 0.0f, -std::cos(side)) * 0.9f;
  EXPECT_LT(glm::length(r.actor()->global_position() - slot), 0.045f);
}

TEST(CompanionSettings, AHoveringAvatarThatFailsToLoadFallsBackToTheStandingOneForTheRun) {
  AvatarPackage package(avatar::companion_avatar_vrm(), AvatarPackage::kBroken);
  CompanionRig r(CompanionRig::Options{.package_dir = package.dir, .ready = false});
  r.hub_says({{"state", "ready"}});
  ASSERT_TRUE(r.run_until([&] { return r.companion->avatar_name() == "Tavelle"; }));
  EXPECT_FALSE(r.companion->pipsel_available());
  EXPECT_TRUE(r.companion->needs_floor());
  ASSERT_TRUE(r.wait_placed());
  EXPECT_EQ(r.actor()->flight(), nullptr) << "standing on the floor";
  // The rig's settings hold no avatar key, and there must still be none: the fallback lasts for
  // the run and is not stored as the user's choice.
  EXPECT_EQ(voice_setting(r.settings_path(), "companion_avatar"), Record()) << "the setting is left alone";
  // The file is still in the package, but having failed once it counts as unavailable, so even an
  // explicit choice is refused.
  EXPECT_EQ(r.companion->set_avatar("Pipsel"), Error::Unavailable);
}

TEST(CompanionSettings, LosingTheSurfaceFrameRemovesTheAvatarAndCancelsUntilItIsFreshAgain) {
  CompanionRig r;
  // A turn is left open so that losing the frame has something to cancel. Its id is kept because
  // turn() is empty afterwards.
  ASSERT_TRUE(r.companion->start_turn(CompanionRig::aim()));
  const std::string turn = r.companion->turn();
  r.v.room->set_app_focus(false, false);
  r.v.frames(1);
  // Read right after the frame that removed the avatar, as the start of the wait that PROBE_MS is
  // measured against below.
  const std::int64_t removed = r.v.tree().now_ms();
  EXPECT_EQ(r.actor(), nullptr);
  EXPECT_EQ(r.companion->turn(), "");
  ASSERT_TRUE(r.hears(1, "companion_turn", "cancel"));
  EXPECT_EQ(r.heard("companion_turn", "cancel")[0]["turn"], turn);
  EXPECT_EQ(r.companion->talk_blocked(), "Companion needs a clear, tracked floor");
  r.v.frames(3);
  EXPECT_EQ(r.actor(), nullptr) << "nothing is placed while the frame is stale";

  r.v.room->set_app_focus(true, false);
  ASSERT_TRUE(r.v.frames_until([&] { return r.actor() != nullptr; }, 60));
  EXPECT_GE(r.v.tree().now_ms() - removed, Companion::PROBE_MS) << "no sooner than the next probe";
  EXPECT_EQ(r.companion->status_text(), "Companion ready");
}

TEST(CompanionSettings, TheStandingAvatarIsPlacedAgainWhenItsFloorMovesOrChanges) {
  struct Case {
    // The change gets the rig because each case starts a new one, and the actor it may move exists
    // only there.
    const char* what;
    std::function<void(CompanionRig&)> change;
  };
  const Case cases[] = {
      // The floor under it is now 5 cm away: the probe under the avatar
      // misses its origin by more than 4 cm.
      {"the floor is 5 cm off", [](CompanionRig& r) { r.actor()->set_position(r.actor()->position() + Vec3(0.0f, 0.05f, 0.0f)); }},
      {"the room measured a new floor", [](CompanionRig& r) { r.v.room->floor_changed.emit(); }},
  };
  for (const Case& c : cases) {
    CompanionRig r;
    // Kept to show a fresh placement: the first case lifts the avatar itself by 5 cm, so coming
    // back to this point means it was placed anew and the offset was not carried along.
    const Vec3 first = r.actor()->global_position();
    r.v.frames(20);  // past the next probe, which finds it standing
    // Still standing after an undisturbed probe, so the removal that follows is due to the change.
    ASSERT_NE(r.actor(), nullptr) << c.what;
    c.change(r);
    ASSERT_TRUE(r.v.frames_until([&] { return r.actor() == nullptr; }, 20)) << c.what;
    // Taken in the frame where the actor is first seen gone, so the wait below is not overstated
    // by the time the probe took to notice.
    const std::int64_t removed = r.v.tree().now_ms();
    ASSERT_TRUE(r.v.frames_until([&] { return r.actor() != nullptr; }, 60)) << c.what;
    EXPECT_GE(r.v.tree().now_ms() - removed, Companion::PROBE_MS) << c.what << ": at the probe 250 ms later";
    EXPECT_LT(glm::length(r.actor()->global_position() - first), 1e-4f) << c.what << ": on the first free candidate";
  }
}

}  // namespace
