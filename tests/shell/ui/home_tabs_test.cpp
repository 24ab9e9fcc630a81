// The Room, Display, Input and Tools tabs in the shell: the forget
// confirmation by a second pinch, the table probe, the occlusion settings in
// the shared settings file, the owners' settings, the build line and the
// display rate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "engine/core/settings.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "shell/core/rehearsal_host.h"
#include "shell/companion/companion.h"
#include "shell/ui/home_sheet.h"
#include "shell/xr/forearm_depth.h"
#include "shell/xr/hand_occlusion.h"
#include "tests/shell/ui/home_rig.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using orv::shell::Hand;
using orv::shell::home::Tab;
using orv::test::SheetShell;

namespace {

std::string label_of(const SheetShell& s, const std::string& key) {
  const auto* b = s.sheet->button(key);
  return b ? b->plan.label : "<none>";
}

}  // namespace

// ---- Room ---------------------------------------------------------------------------------

TEST(HomeRoom, TheFirstPinchArmsForgetAndCountsDownAndTheSameHandForgets) {
  SheetShell s;
  ASSERT_TRUE(s.open("room"));
  EXPECT_EQ(label_of(s, "forget_mesh"), "Forget Saved Room");
  s.tap("forget_mesh", Hand::Left);
  std::vector<std::string> labels;
  // The first label is read straight after the pinch and the others 60 frames apart, so the four
  // reads fall at about 0, 1, 2 and 3 seconds of a four-second countdown. A fifth read would come
  // after the lapse.
  for (int i = 0; i < 4; ++i) {
    if (i > 0) s.frames(60);  // one second
    labels.push_back(label_of(s, "forget_mesh"));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Pinch again to Forget Room (4s)", "Pinch again to Forget Room (3s)",
                                              "Pinch again to Forget Room (2s)", "Pinch again to Forget Room (1s)"}));
  EXPECT_TRUE(s.sheet->button("forget_mesh")->plan.selected);
  s.tap("forget_mesh", Hand::Right);
  EXPECT_TRUE(s.sheet->forget().active()) << "the other hand does nothing";
  // This still falls inside the fourth second, because no further second is stepped after the last
  // label was read.
  s.tap("forget_mesh", Hand::Left);
  EXPECT_EQ(s.toast(), "Saved room removed");
  EXPECT_EQ(label_of(s, "forget_mesh"), "Forget Saved Room");
}

TEST(HomeRoom, TheConfirmationLapsesAndAnotherControlOrARoomChangeDisarmsIt) {
  SheetShell s;
  ASSERT_TRUE(s.open("room"));
  s.tap("forget_mesh", Hand::Right);
  // Four seconds are 240 frames at 60 per second; the five extra frames put the check clearly past
  // the limit.
  s.frames(245);  // a little over four seconds
  EXPECT_FALSE(s.sheet->forget().active());
  EXPECT_EQ(label_of(s, "forget_mesh"), "Forget Saved Room");

  s.tap("forget_mesh", Hand::Right);
  // The state is read before the tap because the test needs only the change, not a particular
  // starting value.
  const bool occlusion = s.room->room_occlusion();
  s.tap("room_occlusion");
  EXPECT_FALSE(s.sheet->forget().active());
  EXPECT_NE(s.room->room_occlusion(), occlusion) << "the tap still acts";
  s.tap("forget_mesh", Hand::Right);
  // Had the confirmation survived the occlusion tap, this pinch would have been the second one and
  // the toast would read "Saved room removed".
  EXPECT_EQ(s.toast(), "") << "armed anew, nothing forgotten";

  s.room->set_room_id("another-room");
  // The sheet gets one frame to notice the new room id. Without the disarm, the next pinch would
  // forget a room other than the one the wearer was asked about.
  s.frames(1);
  EXPECT_FALSE(s.sheet->forget().active());
  EXPECT_EQ(label_of(s, "forget_mesh"), "Forget Saved Room");
}

TEST(HomeRoom, WithoutARoomMeshTheTableProbeRunsClosedAndMissesAfterEightSeconds) {
  SheetShell s;
  // The test rests on this state: with no room mesh the page offers the table options and labels
  // the capture button "Finish Room".
  ASSERT_FALSE(s.room->mesh_available());
  ASSERT_TRUE(s.open("room"));
  ASSERT_NE(s.sheet->button("table_options"), nullptr);
  EXPECT_EQ(label_of(s, "room_capture"), "Finish Room");
  s.tap("table_options");
  EXPECT_EQ(s.sheet->title(), "Table Setup");
  s.tap("set_table");
  // Starting the probe closes the sheet, so the wearer can aim at the table, while the probe keeps
  // running on the closed sheet.
  EXPECT_FALSE(s.sheet->open());
  EXPECT_TRUE(s.sheet->table_probe().running());
  EXPECT_EQ(s.toast(), "Look at the tabletop and hold your aim steady");
  // This is 485 frames, about 8.08 seconds, just past the eight-second limit at frame 480. A miss
  // reports itself by toast and does not bring the sheet back.
  s.frames(60 * 8 + 5);
  EXPECT_FALSE(s.sheet->table_probe().running());
  EXPECT_EQ(s.toast(), shell::Room::TABLE_MISS);
  EXPECT_FALSE(s.sheet->is_visible());

  ASSERT_TRUE(s.open("room"));
  s.tap("table_options");
  s.tap("set_table");
  // The return value tells whether a probe was running: the first call ends one and returns true,
  // the second finds none and returns false.
  EXPECT_TRUE(s.sheet->cancel_table()) << "the launcher's cancel ends it silently";
  EXPECT_FALSE(s.sheet->cancel_table());
  ASSERT_TRUE(s.open("room"));
  s.tap("table_options");
  // The page's own cancel button takes another path than the call above: it closes the sheet and
  // confirms with a toast.
  s.tap("cancel_table");
  EXPECT_FALSE(s.sheet->open());
  EXPECT_EQ(s.toast(), "Table setup cancelled");
}

namespace {

// A desk 1.5 x 0.85 m whose top, at 1.235 m, lies a metre ahead of the
// wearer and below the eye: the room's only face, as the grey room's table
// would give it.
void put_desk(SheetShell& s) {
  auto* grey = s.tree().root()->make_child<Node3D>("Grey");
  auto* table = grey->make_child<Node3D>("Table");
  // The box is 0.07 m high and centred at 1.2 m, so its top face lies at 1.2 + 0.035 = 1.235 m,
  // the height the tests aim at.
  auto top = std::make_unique<MeshInstance>(primitives::box({.size = Vec3(1.5f, 0.07f, 0.85f)}), "Top");
  // The position is set before the move below, which hands ownership to the table node and leaves
  // this pointer empty.
  top->set_position(Vec3(0.0f, 1.2f, -1.0f));
  table->add_child(std::move(top));
  s.room->surfaces_node()->desktop(grey);
}

// A copy: the room answers its surfaces by value.
std::optional<shell::SurfaceFace> table_face(const SheetShell& s) {
  // The bare desk does not count: the tests expect no "table" face while only the desk mesh is in
  // place, and one after the probe has saved it.
  for (const shell::SurfaceFace& f : s.room->surfaces())
    if (f.kind == "table") return f;
  return std::nullopt;
}

}  // namespace

TEST(HomeRoom, TheTableProbeSavesACandidateHeldStillForItsHoldAndAWanderRestartsIt) {
  struct Case {
    const char* what;
    Vec3 shift;             // the aim's move at 1000 ms
    // These two times bracket the save from both sides, 50 ms before and 50 ms after the expected
    // moment, counted from the tap that starts the probe.
    double quiet_until_ms;  // no table yet
    double saved_by_ms;
  };
  // An undisturbed hold ends at 750 + 450 = 1200 ms, hence the bracket 1150 to 1250. A restart at
  // 1050 ms ends at 1500 ms, hence 1450 to 1550. The wander limit therefore lies somewhere between
  // 5 and 10 cm.
  const Case cases[] = {
      {"a still aim: the first look at 750 ms, saved 450 ms later", Vec3(0.0f), 1150.0, 1250.0},
      {"a move of 5 cm keeps the remembered centre", Vec3(0.05f, 0.0f, 0.0f), 1150.0, 1250.0},
      {"a move of 10 cm restarts the hold from the look at 1050 ms", Vec3(0.1f, 0.0f, 0.0f), 1450.0, 1550.0},
  };
  // The aim is 5 cm off the desk's centre, far more than the 2 mm tolerance below, so a probe that
  // saved the middle of the desk instead of the aimed point would fail.
  const Vec3 aim(0.05f, 1.235f, -1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SheetShell s;
    put_desk(s);
    s.point_mouse_at(aim);
    ASSERT_TRUE(s.open("room"));
    s.tap("table_options");
    // The clock is read before the tap, so any time the tap itself takes is counted in the probe's
    // run.
    const double start = s.tree().now_ms();
    s.tap("set_table");
    ASSERT_TRUE(s.sheet->table_probe().running());
    // Whole frames are stepped until the clock reaches the mark. The overshoot stays under one
    // frame, about 17 ms, which fits in the 50 ms margins of the cases.
    auto run_to = [&](double ms) {
      while (s.tree().now_ms() < start + ms) s.frames(1);
    };
    run_to(1000.0);
    // The shifted world point is turned into a screen position and the mouse is put there, so the
    // pointer's ray passes through the new point on the desk.
    InputState::of(s.tree())->move_mouse_to(s.camera->unproject_position(aim + c.shift));
    run_to(c.quiet_until_ms);
    EXPECT_FALSE(table_face(s));
    EXPECT_TRUE(s.sheet->table_probe().running());
    run_to(c.saved_by_ms);
    EXPECT_FALSE(s.sheet->table_probe().running());
    EXPECT_EQ(s.toast(), "Table saved");
    const std::optional<shell::SurfaceFace> table = table_face(s);
    ASSERT_TRUE(table);
    // The saved centre is the latest aim, even where the hold was not restarted: in the 5 cm case
    // the table lies at x = 0.05 + 0.05 = 0.10, not at the 0.05 of the first look.
    EXPECT_TRUE(is_equal_approx(table->center, aim + c.shift, 2e-3f))
        << table->center.x << ", " << table->center.y << ", " << table->center.z;
    // Half the desk would be 0.75 by 0.425 m, so the saved extent is not measured from the desk
    // mesh.
    EXPECT_NEAR(table->extent.x, 0.4f, 1e-4f);
    EXPECT_NEAR(table->extent.y, 0.25f, 1e-4f);
    Settings file;
    // The table is stored per room, under the room's id, and the file is read back from disk to
    // prove that the face is more than a value in memory.
    ASSERT_EQ(file.load(fs::join(fs::join(s.f.user_dir(), "room"), s.room->room_id() + ".table.cfg")), Error::Ok);
    EXPECT_NEAR(rec::to_double(file.get("table", "height")), aim.y, 1e-3);
  }
}

TEST(HomeRoom, ATableTheRoomCannotSaveShowsTheRoomsReason) {
  SheetShell s;
  put_desk(s);
  // A folder where the table file goes.
  ASSERT_EQ(fs::make_dirs(fs::join(fs::join(s.f.user_dir(), "room"), s.room->room_id() + ".table.cfg")), Error::Ok);
  s.point_mouse_at(Vec3(0.05f, 1.235f, -1.0f));
  ASSERT_TRUE(s.open("room"));
  s.tap("table_options");
  s.tap("set_table");
  // Eighty frames are about 1333 ms, past the 1200 ms at which a steady aim would be saved, yet
  // far from the eight-second miss, so the toast can only come from the save.
  s.frames(80);
  EXPECT_FALSE(s.sheet->table_probe().running());
  EXPECT_EQ(s.toast(), "Could not save the table config");
  EXPECT_FALSE(table_face(s));
}

// ---- Display ------------------------------------------------------------------------------

TEST(HomeDisplay, SavingOcclusionKeepsTheOtherSectionsAndAMissingFileGetsOnlyTheKey) {
  SheetShell s;
  const std::string path = s.user_file("orvane-reality.cfg");
  ASSERT_TRUE(s.open("settings"));
  ASSERT_FALSE(s.sheet->arm_occlusion_on());
  s.tap("arm_occlusion");
  EXPECT_TRUE(s.sheet->arm_occlusion_on());
  EXPECT_TRUE(s.sheet->button("arm_occlusion")->plan.selected);
  // A separate Settings object loads the file from disk, so the check does not depend on what the
  // sheet remembers.
  Settings file;
  ASSERT_EQ(file.load(path), Error::Ok);
  EXPECT_EQ(file.get("display", "arm_occlusion"), Record(true));
  EXPECT_EQ(file.get_string("link", "hub_url", ""), s.f.link().hub_url()) << "the link section stays";

  // With the file gone, the next save starts from nothing. The arm setting, still on in the sheet,
  // must not be written along with the tapped one, which is why exactly one section with one key
  // is expected.
  ASSERT_EQ(fs::remove(path), Error::Ok);
  ASSERT_TRUE(s.sheet->hand_occlusion_on());
  s.tap("hand_occlusion");
  EXPECT_FALSE(s.sheet->hand_occlusion_on());
  Settings fresh;
  ASSERT_EQ(fresh.load(path), Error::Ok);
  EXPECT_EQ(fresh.sections(), std::vector<std::string>{"display"});
  EXPECT_EQ(fresh.keys("display"), std::vector<std::string>{"hand_occlusion"});
  EXPECT_EQ(fresh.get("display", "hand_occlusion"), Record(false));
}

TEST(HomeDisplay, AnUnreadableSettingsFileFailsBothSwitchesAndIsLeftUntouched) {
  SheetShell s;
  const std::string path = s.user_file("orvane-reality.cfg");
  // The section header is never closed and the entry has two equals signs, so the file cannot be
  // parsed. Writing a new file over it would lose whatever the user had in it.
  const std::string garbage = "[display\nhand_occlusion = = yes\n";
  ASSERT_EQ(fs::write_file(path, garbage), Error::Ok);
  ASSERT_TRUE(s.open("settings"));
  for (const char* key : {"hand_occlusion", "arm_occlusion"}) {
    SCOPED_TRACE(key);
    s.tap(key);
    EXPECT_EQ(s.toast(), "Could not save Display setting");
    EXPECT_EQ(fs::read_file(path).value_or(""), garbage);
  }
  // A switch whose save failed keeps its old value, here on for hands and off for arms, so the
  // page never shows a state that is not stored.
  EXPECT_TRUE(s.sheet->hand_occlusion_on());
  EXPECT_FALSE(s.sheet->arm_occlusion_on());
}

TEST(HomeDisplay, TheReadoutsSettingsAreItsOwnAndItMeasuresForTheToolsPageOnly) {
  SheetShell s(SheetShell::Options{.perf = true});
  ASSERT_TRUE(s.open("settings"));
  ASSERT_NE(s.sheet->button("sharpness:0"), nullptr);
  EXPECT_EQ(s.sheet->button("sharpness:0")->plan.label, "High\n1.3\u00d7");
  EXPECT_TRUE(s.sheet->button("sharpness:1")->plan.selected);
  s.tap("sharpness:3");
  EXPECT_EQ(s.perf->sharpness(), 3);
  EXPECT_TRUE(s.sheet->button("sharpness:3")->plan.selected);
  s.tap("show_fps");
  EXPECT_TRUE(s.perf->show_fps());
  EXPECT_TRUE(s.sheet->button("show_fps")->plan.selected);
  EXPECT_NE(s.sheet->button("companion"), nullptr);
  // The readout keeps measuring for the Tools page only while it shows.
  s.tap("tab:Tools");
  EXPECT_TRUE(s.perf->tools_visible());
  ASSERT_NE(s.sheet->button("capture"), nullptr);
  // The first caption on the Tools page carries the readout's own text, which is why the readout
  // has to measure while that page shows.
  EXPECT_EQ(s.sheet->page().captions.at(0).text, s.perf->tools_readout_text());
  s.tap("tab:Display");
  EXPECT_FALSE(s.perf->tools_visible());
  s.tap("tab:Tools");
  // Dismissing the sheet leaves the Tools page without a change of tab, so this way out has to
  // stop the measuring as well.
  s.sheet->dismiss();
  EXPECT_FALSE(s.perf->tools_visible());
}

// ---- Input --------------------------------------------------------------------------------

TEST(HomeInput, SegmentsSetThePointersSettingsAndShowThemSelected) {
  SheetShell s;
  ASSERT_TRUE(s.open("settings"));
  s.tap("tab:Input");
  EXPECT_EQ(s.sheet->title(), "Gaze & Hands");
  s.tap("menu_hand:right");
  EXPECT_EQ(s.pointer->menu_hand_choice(), "right");
  EXPECT_TRUE(s.sheet->button("menu_hand:right")->plan.selected);
  s.tap("hints:Off");
  EXPECT_EQ(s.pointer->gestures().hints, "Off");
  // Only the flip matters here, so the test does not depend on the default for hand rays.
  const bool rays = s.pointer->gestures().rays;
  s.tap("rays");
  EXPECT_NE(s.pointer->gestures().rays, rays);
  Settings file;
  ASSERT_EQ(file.load(s.pointer->settings_path()), Error::Ok);
  EXPECT_EQ(file.get_string("input", "menu_hand", ""), "right");
  EXPECT_EQ(file.get_string("input", "hints", ""), "Off");
}

TEST(HomeInput, TheAdvertFlavourPairsHandRaysWithTheCueButtonsSwitch) {
  for (const bool advert : {false, true}) {
    SCOPED_TRACE(advert ? "advert flavour" : "standard flavour");
    SheetShell s;
    // The flavour is set before the sheet opens, so the pages are laid out under it.
    s.tree().os().set_feature("pcvr_ad", advert);
    ASSERT_TRUE(s.open("settings"));
    EXPECT_EQ(s.sheet->button("companion") != nullptr, !advert) << "the advert Display tab has no companion";
    s.tap("tab:Input");
    const auto* rays = s.sheet->button("rays");
    ASSERT_NE(rays, nullptr);
    // Hand rays give up half of their row to the cue switch in the advert flavour and fill the
    // whole width otherwise.
    EXPECT_EQ(rays->plan.rect.w, advert ? shell::home::HALF : shell::home::WIDTH);
    const auto* cues = s.sheet->button("ad_cues");
    ASSERT_EQ(cues != nullptr, advert);
    if (!advert) continue;
    EXPECT_EQ(cues->plan.label, "Cue buttons");
    EXPECT_FALSE(cues->plan.selected);
    s.tap("ad_cues");
    EXPECT_TRUE(shell::RehearsalHost::of(&s.tree())->ad_cue_buttons());
    EXPECT_TRUE(s.sheet->button("ad_cues")->plan.selected);
    EXPECT_EQ(s.toast(), "") << "the switch is not stored, so nothing can fail";
    // A change made elsewhere shows within the 200 ms comparison.
    shell::RehearsalHost::of(&s.tree())->set_ad_cue_buttons(false);
    // Fifteen frames are 250 ms, enough for the page to compare its state with the host once and
    // redraw the switch.
    s.frames(15);
    EXPECT_FALSE(s.sheet->button("ad_cues")->plan.selected);
  }
}

// ---- Tools --------------------------------------------------------------------------------

TEST(HomeTools, TheBuildLineRefreshLabelAndRoomLabelShareACaptionAndGrovikGoesToTheHub) {
  SheetShell s;
  ASSERT_TRUE(s.open("tools"));
  const auto& captions = s.sheet->page().captions;
  // The guard must stop the test here: with fewer than two captions the unsigned size() - 2 below
  // would wrap round and index far out of range.
  ASSERT_GE(captions.size(), 2u);
  EXPECT_EQ(captions[captions.size() - 2].text, "Build Info");
  // Without a headset there is no display rate to show, so the middle part falls back to the same
  // words as an unusable rate.
  EXPECT_EQ(captions.back().text, s.sheet->build_line() + "  \u00b7  Display Hz unavailable  \u00b7  Room Locked");
  s.tap("Grovik");
  EXPECT_FALSE(s.sheet->open());
  // The app event is read after the queue is flushed; it carries null as its data.
  s.flush_events();
  ASSERT_EQ(s.app_events("grovik").size(), 1u);
  EXPECT_TRUE(s.app_events("grovik")[0]["data"].is_null());
}

TEST(HomeTools, ARateOfZeroOrNotANumberShowsDisplayHzUnavailable) {
  SheetShell s(SheetShell::Options{.xr = true});
  ASSERT_NE(s.sim, nullptr);
  struct Case {
    float hz;
    const char* label;
  };
  // The rate is shown without decimals, so 72.4 reads "72 Hz". Infinity is refused along with zero
  // and NaN, since it is no usable rate either.
  const Case cases[] = {{90.0f, "90 Hz"},
                        {72.4f, "72 Hz"},
                        {0.0f, "Display Hz unavailable"},
                        {std::numeric_limits<float>::quiet_NaN(), "Display Hz unavailable"},
                        {std::numeric_limits<float>::infinity(), "Display Hz unavailable"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    s.sim->set_runtime_refresh_rate(c.hz);
    s.frames(1);
    EXPECT_EQ(s.sheet->refresh_label(), c.label);
  }
}

TEST(HomeTools, TheBuildLineComesFromThePackagesBuildFile) {
  struct Case {
    const char* file;  // nullptr: no file
    const char* line;
  };
  // The number, when present, goes before the commit. A file that cannot be parsed is treated like
  // a missing one, and both give "Build dev".
  const Case cases[] = {{"[build]\ncommit = \"abc123\"\n", "Build abc123"},
                        {"[build]\ncommit = \"abc123\"\nnumber = \"42\"\n", "Build 42 \u00b7 abc123"},
                        {"[build\n", "Build dev"},
                        {nullptr, "Build dev"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    test::TempTree t;
    const std::string package = fs::join(t.user_dir(), "package");
    ASSERT_EQ(fs::make_dirs(fs::join(package, "config")), Error::Ok);
    if (c.file) {
      ASSERT_EQ(fs::write_file(fs::join(package, "config/build.cfg"), c.file), Error::Ok);
    }
    // The package folder has to be set before the sheet is made and started, because the build
    // line comes from the file in it.
    t.tree().paths().set_package_dir(package);
    auto* sheet = t.tree().root()->make_child<shell::HomeSheet>();
    sheet->start(nullptr, nullptr);
    EXPECT_EQ(sheet->build_line(), c.line);
  }
}

TEST(HomeDisplay, ArmOcclusionGoesToTheForearmsOnlyWhileTheHandNodeDrawsNoArms) {
  SheetShell s(SheetShell::Options{.xr = true});
  // The two occlusion nodes become siblings of the camera under its parent, and the tree owns
  // them; the test keeps plain pointers.
  auto* origin = s.camera->parent();
  auto* hand = origin->add_child(std::make_unique<shell::HandOcclusion>());
  auto* arms = origin->add_child(std::make_unique<shell::ForearmDepth>());
  hand->start(s.sim);
  arms->start(s.sim);
  // Either may come first; without the setting on, neither draws arms.
  s.sheet->set_forearm_depth(arms);
  s.sheet->set_hand_occlusion(hand);
  EXPECT_TRUE(hand->enabled());
  EXPECT_FALSE(hand->arms_enabled());
  EXPECT_FALSE(arms->enabled());
  ASSERT_TRUE(s.open("settings"));
  s.tap("arm_occlusion");
  ASSERT_TRUE(s.sheet->arm_occlusion_on());
  EXPECT_TRUE(hand->arms_enabled());
  // The arms are drawn by one of the two nodes at a time: the forearms take them only when the
  // hand node's current backend does not include them.
  EXPECT_EQ(arms->enabled(), !hand->uses_integrated_arms());
  // Without the runtime's hand mesh the hand node falls back to its rig,
  // which draws the arms itself: the forearms follow without a tap.
  s.frames(60 * 6);
  // The six seconds stepped above give the hand node time to give up waiting for a runtime mesh
  // and change its backend.
  EXPECT_EQ(hand->backend(), shell::OcclusionBackend::OpenXRRig);
  EXPECT_FALSE(arms->enabled());
  s.tap("hand_occlusion");
  EXPECT_FALSE(hand->enabled());
}

TEST(HomeDisplay, WithoutATrackedRoomTheCompanionSwitchIsMutedAndSaysWhy) {
  SheetShell s;
  // Turning mapping off is what makes the room lose its lock; the two frames after it let that
  // state spread before the sheet opens.
  ASSERT_EQ(s.room->set_mapping_enabled(false), Error::Ok);
  s.frames(2);
  ASSERT_FALSE(s.room->locked());
  ASSERT_TRUE(s.open("settings"));
  const auto* voice = s.sheet->button("companion");
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice->ink, *Color::from_hex("a6b0c4"));
  s.tap("companion");
  // A muted switch still takes the tap and answers with the reason, while the companion itself
  // stays off.
  EXPECT_EQ(s.toast(), "Companion needs a tracked room. Open Settings \u2192 Room to resume mapping.");
  EXPECT_FALSE(s.tree().singleton<shell::Companion>()->enabled());
  EXPECT_EQ(s.sheet->button("companion")->plan.selected, false);
}
