// The study room launcher as the developer runs it: its own program, flat
// in a window of a virtual X server or headless, or on the headset through
// the real OpenXR loader and the test runtime; and the program as built,
// with no study rooms of its own yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "engine/core/file_io.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"
#include "tests/support/openxr_test_runtime/test_runtime.h"
#include "tests/support/xvfb.h"

namespace {

using orv::test::ChildProcess;

bool poll(const std::function<bool()>& done, std::chrono::milliseconds cap = std::chrono::seconds(30)) {
  return orv::test::poll_until(done, [] { std::this_thread::yield(); }, cap);
}

std::string line_with(const std::vector<std::string>& lines, const std::string& needle) {
  for (const auto& l : lines)
    if (l.find(needle) != std::string::npos) return l;
  return "";
}

int count_with(const std::vector<std::string>& lines, const std::string& needle) {
  int n = 0;
  for (const auto& l : lines) n += l.find(needle) != std::string::npos;
  return n;
}

// The launcher's environment: its two variables, a home of its own, no
// headset runtime unless one is named.
std::map<std::string, std::string> launcher_env(const std::string& home, const std::string& flat,
                                                const std::string& room, const std::string& display = "") {
  return {{"XDG_DATA_HOME", home},   {"HOME", home},
          {"DISPLAY", display},      {"ORVANE_STUDY_FLAT", flat},
          {"ORVANE_STUDY_ROOM_ID", room}, {"XR_RUNTIME_JSON", "/nonexistent.json"}};
}

TEST(StudyLauncherProgram, FlatInAWindowTheThreeKeyKeepsTheConservatoryFourShowsTheBelfryAndEscapeEndsIt) {
  std::string why;
  orv::test::Xvfb x(640, 360);
  ASSERT_TRUE(x.start(why)) << why;
  const std::string home = orv::fs::make_temp_dir("orvane-study");
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_STUDY_LAUNCHER, {}, launcher_env(home, "1 ", "", x.display())));
  const auto ready = p.wait_for_line("STUDY_VR_ROOM_READY", std::chrono::seconds(30));
  ASSERT_TRUE(ready) << "the launcher never showed its first room";
  EXPECT_EQ(*ready, "STUDY_VR_ROOM_READY room=conservatory flat=true origin=(0.00, 0.00, 0.00) yaw_deg=0.0");
  EXPECT_EQ(line_with(p.lines(), "STUDY_VR_OPENXR_READY"), "") << "flat mode never starts the headset";
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(poll([&] { return (window = x.shown_window(width, height)) != 0; }));

  // The launcher reads keys held at a frame. The conservatory's own key,
  // held while F starts the glide to the eyepiece (so frames are seen to
  // pass), reloads nothing.
  const orv::Image before = x.screenshot();
  ASSERT_TRUE(x.send_key(window, true, "3"));
  ASSERT_TRUE(x.send_key(window, true, "f"));
  EXPECT_TRUE(poll([&] { return orv::test::changed_pixels(x.screenshot(), before) > 200; }))
      << "F did not move the camera toward the eyepiece";
  ASSERT_TRUE(x.send_key(window, false, "f"));
  ASSERT_TRUE(x.send_key(window, false, "3"));

  ASSERT_TRUE(x.send_key(window, true, "4"));
  const auto belfry = p.wait_for_line("STUDY_VR_ROOM_READY room=belfry");
  ASSERT_TRUE(x.send_key(window, false, "4"));
  ASSERT_TRUE(belfry) << "key 4 did not show the belfry";
  EXPECT_EQ(*belfry, "STUDY_VR_ROOM_READY room=belfry flat=true origin=(0.00, 0.00, 0.00) yaw_deg=0.0");
  // Read up to the belfry's line: the conservatory was made once.
  EXPECT_EQ(count_with(p.lines(), "STUDY_VR_ROOM_READY room=conservatory"), 1);

  ASSERT_TRUE(x.send_key(window, true, "Escape"));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  EXPECT_NE(line_with(p.lines(), "STUDY_VR_EXIT status=0"), "");
  EXPECT_EQ(count_with(p.lines(), "STUDY_VR_ROOM_READY"), 2);
  (void)orv::fs::remove_all(home);
}

// Pixels of the note's warning red in the rows [top, bottom) of `shot`:
// its letters, a colour none of the rooms' night scenes has.
int warning_pixels(const orv::Image& shot, int top, int bottom) {
  int n = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, shot.height()); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const orv::Color c = shot.get_pixel(x, y);
      n += c.r > 0.7f && c.g < 0.45f && c.b < 0.45f;
    }
  return n;
}

bool all_black(const orv::Image& shot) {
  for (int y = 0; y < shot.height(); y += 4)
    for (int x = 0; x < shot.width(); x += 4) {
      const orv::Color c = shot.get_pixel(x, y);
      if (c.r + c.g + c.b > 0.05f) return false;
    }
  return true;
}

TEST(StudyLauncherProgram, ARoomWhoseFilesAreMissingIsDrawnWithALineNamingThemAndTheFolder) {
  std::string why;
  orv::test::Xvfb x(960, 540);
  ASSERT_TRUE(x.start(why)) << why;
  const std::string home = orv::fs::make_temp_dir("orvane-study");
  // An empty folder for every asset the rooms read, whatever a package
  // beside the program or the home folder may hold.
  const std::string empty = orv::fs::make_temp_dir("orvane-study-assets");
  std::map<std::string, std::string> env = launcher_env(home, "1", "", x.display());
  for (const char* v : {"ORVANE_STUDY_SHARED_ASSETS", "ORVANE_STUDY_LIBRARY_ASSETS", "ORVANE_OBSERVATORY_ASSETS"})
    env[v] = empty;
  // The program as built, with its own rooms.
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_STUDY_LAUNCHER_AS_BUILT, {}, env));
  ASSERT_TRUE(p.wait_for_line("STUDY_VR_ROOM_READY room=conservatory", std::chrono::seconds(30)));
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(poll([&] { return (window = x.shown_window(width, height)) != 0; }));
  // The first frames may be black while the room warms up.
  orv::Image conservatory;
  ASSERT_TRUE(poll([&] {
    conservatory = x.screenshot();
    return !conservatory.is_empty() && !all_black(conservatory);
  })) << "the conservatory was never drawn";
  EXPECT_LT(warning_pixels(conservatory, 0, conservatory.height()), 20) << "the conservatory has all it needs";

  ASSERT_TRUE(x.send_key(window, true, "1"));
  const auto ready = p.wait_for_line("STUDY_VR_ROOM_READY room=observatory");
  ASSERT_TRUE(x.send_key(window, false, "1"));
  ASSERT_TRUE(ready) << "key 1 did not switch to the observatory";
  EXPECT_EQ(line_with(p.lines(), "STUDY_VR_ROOM_MISSING"),
            "STUDY_VR_ROOM_MISSING room=observatory rotunda.glb, amber_transmission.jpg missing in " + empty);

  // The observatory is drawn, not the conservatory's last frame: the
  // note's letters come to stand in the band below the middle, and the
  // rest of the picture is no longer the conservatory's. A new room's first
  // frames take long on a software renderer.
  orv::Image observatory;
  const auto below_middle = [](const orv::Image& shot) {
    return warning_pixels(shot, shot.height() / 2 + 40, shot.height() - 20);
  };
  const bool noted = poll([&] {
    observatory = x.screenshot();
    return below_middle(observatory) > 150;
  }, std::chrono::seconds(90));
  EXPECT_TRUE(noted) << "no line naming the missing files below the middle";
  EXPECT_GT(orv::test::changed_pixels(observatory, conservatory), observatory.width() * observatory.height() / 6)
      << "the window kept the conservatory's picture";
  EXPECT_LT(warning_pixels(observatory, 0, observatory.height() / 2), 20) << "the note stands in one line";

  ASSERT_TRUE(x.send_key(window, true, "Escape"));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  (void)orv::fs::remove_all(home);
  (void)orv::fs::remove_all(empty);
}

TEST(StudyLauncherProgram, TheRoomVariableIsTrimmedAndLowerCasedAndAnythingElseMeansTheConservatory) {
  struct Case {
    const char* value;
    const char* room;
  };
  for (const Case& c : {Case{" BELFRY ", "belfry"}, Case{"attic", "conservatory"}}) {
    SCOPED_TRACE(c.value);
    const std::string home = orv::fs::make_temp_dir("orvane-study");
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_STUDY_LAUNCHER, {}, launcher_env(home, "1", c.value)));
    const auto ready = p.wait_for_line("STUDY_VR_ROOM_READY", std::chrono::seconds(30));
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, std::string("STUDY_VR_ROOM_READY room=") + c.room + " flat=true origin=(0.00, 0.00, 0.00) yaw_deg=0.0");
    ASSERT_TRUE(p.send_signal(SIGTERM));
    EXPECT_EQ(p.wait_exit().value_or(-1), 0);
    (void)orv::fs::remove_all(home);
  }
}

TEST(StudyLauncherProgram, WithoutAHeadsetRuntimeTheWordTrueMeansXrAndTheLauncherExitsWithStatusOne) {
  const std::string home = orv::fs::make_temp_dir("orvane-study");
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_STUDY_LAUNCHER, {}, launcher_env(home, "true", "belfry")));
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)).value_or(-1), 1);
  EXPECT_EQ(count_with(p.lines(), "STUDY_VR_ERROR OpenXR failed to initialize. Connect the headset to WiVRn and retry."), 1);
  EXPECT_EQ(line_with(p.lines(), "STUDY_VR_ROOM_READY"), "") << "no room is loaded before the headset starts";
  (void)orv::fs::remove_all(home);
}

TEST(StudyLauncherProgram, OnTheHeadsetRuntimeAWidePanelIsCappedAndTheRoomStandsAtItsHeadsetPreset) {
  namespace xrtest = orv::xrtest;
  struct Case {
    const char* width;
    const char* ready;  // the OpenXR ready line from "native_rt=" on
  };
  // The runtime's images are 1584 pixels high; the multiplier scales both sides.
  for (const Case& c : {Case{"2880", "native_rt=2880x1584 rt=2160x1188 scale=0.7500"},
                        Case{"2200", "native_rt=2200x1584 rt=2200x1584 scale=1.0000"}}) {
    SCOPED_TRACE(c.width);
    const std::string home = orv::fs::make_temp_dir("orvane-study");
    std::map<std::string, std::string> env = launcher_env(home, "", "belfry");
    env["XR_RUNTIME_JSON"] = ORVANE_OPENXR_TEST_RUNTIME_JSON;
    env[xrtest::kWidthVariable] = c.width;
    env[xrtest::kReportVariable] = "1";
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_STUDY_LAUNCHER, {}, env));
    const auto ready = p.wait_for_line("STUDY_VR_ROOM_READY", std::chrono::seconds(30));
    ASSERT_TRUE(ready) << line_with(p.lines(), "STUDY_VR_ERROR");
    // The base presets' headset eye (0.15, 1.62, 2.05) looking at
    // (-0.12, 1.18, 0.35): a turn of atan2(0.27, 1.70).
    EXPECT_EQ(*ready, "STUDY_VR_ROOM_READY room=belfry flat=false origin=(0.15, 0.00, 2.05) yaw_deg=9.0");
    const std::string openxr = line_with(p.lines(), "STUDY_VR_OPENXR_READY");
    EXPECT_NE(openxr.find(std::string(" ") + c.ready), std::string::npos) << openxr;
    EXPECT_EQ(openxr.rfind("STUDY_VR_OPENXR_READY blend=0 ", 0), 0u) << openxr;
    // The headset draws frames of the room, opaque.
    const auto frame = p.wait_for_line(std::string(xrtest::kReportPrefix) + " frame=" +
                                           std::to_string(xrtest::kReportedFrames),
                                       std::chrono::seconds(30));
    ASSERT_TRUE(frame) << "the launcher never submitted its first frames";
    EXPECT_NE(frame->find("blend=opaque"), std::string::npos) << *frame;
    ASSERT_TRUE(p.send_signal(SIGTERM));
    EXPECT_EQ(p.wait_exit().value_or(-1), 0);
    (void)orv::fs::remove_all(home);
  }
}

TEST(StudyLauncherProgram, TheHelpNamesTheFlatVariableTheRoomsTheKeysAndTheTestRuntimeAndStartsNothing) {
  const std::string home = orv::fs::make_temp_dir("orvane-study");
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_STUDY_LAUNCHER_AS_BUILT, {"--help"}, launcher_env(home, "1", "")));
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)).value_or(-1), 0);
  for (const char* needle : {"Usage: orvane-study-launcher", "ORVANE_STUDY_FLAT=1", "ORVANE_STUDY_ROOM_ID",
                             "observatory, veruz, conservatory (default) or belfry", "XR_RUNTIME_JSON",
                             "orvane_test_runtime.json", "Escape quits", "Space dives"})
    EXPECT_GE(count_with(p.lines(), needle), 1) << needle;
  EXPECT_EQ(count_with(p.lines(), "STUDY_VR_ROOM_READY"), 0) << "help opens no room";
  (void)orv::fs::remove_all(home);
}

// Flat in a window with an empty home: every model the room reads comes
// from the built package's samples, none is missing.
TEST(StudyLauncherProgram, FlatInAWindowTheBuiltRoomsReadEveryModelFromTheSamples) {
  orv::test::Xvfb x(640, 360);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  for (const char* id : {"conservatory", "observatory", "veruz", "belfry"}) {
    SCOPED_TRACE(id);
    const std::string home = orv::fs::make_temp_dir("orvane-study");
    std::map<std::string, std::string> env = launcher_env(home, "1", id, x.display());
    env["ORVANE_PACKAGE_DIR"] = "";
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_STUDY_LAUNCHER_AS_BUILT, {}, env));
    ASSERT_TRUE(p.wait_for_line("STUDY_VR_ROOM_READY", std::chrono::seconds(60)));
    EXPECT_EQ(count_with(p.lines(), "missing GLB"), 0) << line_with(p.lines(), "missing GLB");
    EXPECT_EQ(count_with(p.lines(), "Missing Conservatory field recordings"), 0);
    ASSERT_TRUE(p.send_signal(SIGTERM));
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)).value_or(-1), 0);
    (void)orv::fs::remove_all(home);
  }
}

TEST(StudyLauncherProgram, FlatWithoutAHubTheLauncherShowsItsRoomAndStartsNoLinkOrRoomFrame) {
  // The launcher is a room viewer of its own: nothing on the hub's port,
  // and still its room, with no line of the shell's link or room frame.
  for (const char* program : {ORVANE_STUDY_LAUNCHER, ORVANE_STUDY_LAUNCHER_AS_BUILT}) {
    SCOPED_TRACE(program);
    const std::string home = orv::fs::make_temp_dir("orvane-study");
    ChildProcess p;
    ASSERT_TRUE(p.start(program, {}, launcher_env(home, "1", "")));
    const auto ready = p.wait_for_line("STUDY_VR_ROOM_READY", std::chrono::seconds(60));
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, "STUDY_VR_ROOM_READY room=conservatory flat=true origin=(0.00, 0.00, 0.00) yaw_deg=0.0");
    ASSERT_TRUE(p.send_signal(SIGTERM));
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)).value_or(-1), 0);
    for (const char* shell_line : {"ORVANE_LINK", "ORVANE_ROOM ", "ROOM_MESH_CACHE"})
      EXPECT_EQ(line_with(p.lines(), shell_line), "") << shell_line;
    (void)orv::fs::remove_all(home);
  }
}

TEST(StudyLauncherProgram, TheProgramAsBuiltShowsItsOwnRooms) {
  // The build's own rooms, with no assets on this machine: each is shown
  // all the same, the conservatory (the default room) through its portal.
  for (const char* id : {"", "belfry", "observatory", "veruz"}) {
    SCOPED_TRACE(id);
    const std::string home = orv::fs::make_temp_dir("orvane-study");
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_STUDY_LAUNCHER_AS_BUILT, {}, launcher_env(home, "1", id)));
    const auto ready = p.wait_for_line("STUDY_VR_ROOM_READY", std::chrono::seconds(60));
    ASSERT_TRUE(ready) << line_with(p.lines(), "Cannot load");
    const std::string room = *id ? id : "conservatory";
    EXPECT_EQ(*ready, "STUDY_VR_ROOM_READY room=" + room + " flat=true origin=(0.00, 0.00, 0.00) yaw_deg=0.0");
    EXPECT_EQ(count_with(p.lines(), "Cannot load room script"), 0);
    ASSERT_TRUE(p.send_signal(SIGTERM));
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)).value_or(-1), 0);
    (void)orv::fs::remove_all(home);
  }
}

}  // namespace
