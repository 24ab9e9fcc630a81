// The study room launcher as the developer runs it: its own program, flat
// in a window of a virtual X server or headless, or on the headset through
// the real OpenXR loader and the test runtime; and the program as built,
// with no study rooms of its own yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "engine/core/file_io.h"
#include "scripts/sample_assets/sample_package.h"
#include "scripts/sample_assets/study_props.h"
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
  // Without its architecture the rotunda reads nothing more, so the one
  // file it tried is the one named.
  EXPECT_EQ(line_with(p.lines(), "STUDY_VR_ROOM_MISSING"),
            "STUDY_VR_ROOM_MISSING room=observatory rotunda.glb missing in " + empty);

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

TEST(StudyLauncherProgram, ARoomWhoseModelIsThereButAPictureIsNotNamesThePictureAndThreeStillTakesTheConservatoryBack) {
  std::string why;
  orv::test::Xvfb x(960, 540);
  ASSERT_TRUE(x.start(why)) << why;
  const std::string home = orv::fs::make_temp_dir("orvane-study");
  // The rotunda's model is there, its honey glass asking for the amber
  // picture beside it, which is not; everything else comes from the samples.
  const std::string rotunda = orv::fs::make_temp_dir("orvane-rotunda");
  orv::test::PropModel::write(rotunda, "rotunda.glb",
                              {{.name = "Lamp", .material = "HoneyGlass", .lo = {-2.0f, 0.0f, -4.0f}, .hi = {2.0f, 3.0f, -3.8f}},
                               {.name = "Moon", .material = "Luna"}});
  std::map<std::string, std::string> env = launcher_env(home, "1", "", x.display());
  env["ORVANE_OBSERVATORY_ASSETS"] = rotunda;
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_STUDY_LAUNCHER_AS_BUILT, {}, env));
  ASSERT_TRUE(p.wait_for_line("STUDY_VR_ROOM_READY room=conservatory", std::chrono::seconds(30)));
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(poll([&] { return (window = x.shown_window(width, height)) != 0; }));
  const auto below_middle = [](const orv::Image& shot) {
    return warning_pixels(shot, shot.height() / 2 + 40, shot.height() - 20);
  };
  // The conservatory's own warm highlights there, with no line.
  orv::Image conservatory;
  ASSERT_TRUE(poll([&] {
    conservatory = x.screenshot();
    return !conservatory.is_empty() && !all_black(conservatory);
  })) << "the conservatory was never drawn";
  const int own = below_middle(conservatory);

  ASSERT_TRUE(x.send_key(window, true, "1"));
  const auto ready = p.wait_for_line("STUDY_VR_ROOM_READY room=observatory");
  ASSERT_TRUE(x.send_key(window, false, "1"));
  ASSERT_TRUE(ready) << "key 1 did not switch to the observatory";
  EXPECT_EQ(line_with(p.lines(), "Observatory architecture missing"), "") << "the rotunda was not built";
  EXPECT_EQ(line_with(p.lines(), "STUDY_VR_ROOM_MISSING"),
            "STUDY_VR_ROOM_MISSING room=observatory amber_transmission.jpg missing in " + rotunda);
  orv::Image shot;
  EXPECT_TRUE(poll([&] {
    shot = x.screenshot();
    return below_middle(shot) > 150;
  }, std::chrono::seconds(90))) << "no line naming the missing picture below the middle";

  // Key 3 still takes the wearer back: the conservatory stands again and
  // the line goes with the room it named.
  ASSERT_TRUE(x.send_key(window, true, "3"));
  const auto back = p.wait_for_line("STUDY_VR_ROOM_READY room=conservatory", std::chrono::seconds(60));
  ASSERT_TRUE(x.send_key(window, false, "3"));
  ASSERT_TRUE(back) << "key 3 did not switch back to the conservatory";
  EXPECT_TRUE(poll([&] {
    shot = x.screenshot();
    return !shot.is_empty() && !all_black(shot) && below_middle(shot) < own + 60;
  }, std::chrono::seconds(90))) << "the line stayed after the room changed: " << below_middle(shot) << " against "
                                 << own;
  (void)orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR);
  if (!shot.is_empty()) (void)shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "study-back-to-conservatory.png"));
  EXPECT_EQ(count_with(p.lines(), "STUDY_VR_ROOM_MISSING"), 1);

  ASSERT_TRUE(x.send_key(window, true, "Escape"));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  (void)orv::fs::remove_all(home);
  (void)orv::fs::remove_all(rotunda);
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

// The room's picture once two screenshots in a row barely differ (the
// stars and flames move on), or empty when it never settled.
orv::Image settled_room(orv::test::Xvfb& x) {
  orv::Image last, shot;
  int alike = 0;
  const bool settled = poll(
      [&] {
        shot = x.screenshot();
        const bool still = !last.is_empty() && !all_black(shot) &&
                           orv::test::changed_pixels(shot, last) * 100 < shot.width() * shot.height() / 4;
        alike = still ? alike + 1 : 0;
        last = shot;
        return alike >= 3;
      },
      std::chrono::seconds(60));
  return settled ? shot : orv::Image();
}

// The room `id` as the launcher as built draws it flat in the window, on
// `package` ("" for its own).
orv::Image room_picture(orv::test::Xvfb& x, const char* id, const std::string& package) {
  const std::string home = orv::fs::make_temp_dir("orvane-study");
  std::map<std::string, std::string> env = launcher_env(home, "1", id, x.display());
  env["ORVANE_PACKAGE_DIR"] = package;
  ChildProcess p;
  orv::Image shot;
  int width = 0, height = 0;
  if (p.start(ORVANE_STUDY_LAUNCHER_AS_BUILT, {}, env) &&
      p.wait_for_line("STUDY_VR_ROOM_READY", std::chrono::seconds(60)) &&
      poll([&] { return x.shown_window(width, height) != 0; }))
    shot = settled_room(x);
  EXPECT_EQ(count_with(p.lines(), "missing GLB"), 0) << line_with(p.lines(), "missing GLB");
  EXPECT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)).value_or(-1), 0);
  (void)orv::fs::remove_all(home);
  return shot;
}

float hue_of(const orv::Color& c) {
  const float hi = std::max({c.r, c.g, c.b}), d = hi - std::min({c.r, c.g, c.b});
  if (d <= 0.0f) return 0.0f;
  if (hi == c.r) return std::fmod((c.g - c.b) / d + 6.0f, 6.0f) / 6.0f;
  if (hi == c.g) return ((c.b - c.r) / d + 2.0f) / 6.0f;
  return ((c.r - c.g) / d + 4.0f) / 6.0f;
}

// How many of every fourth pixel show a surface of `model`'s colour: the
// coloured picture divided, channel by channel, by the picture of the same
// room with every model grey takes the room's light out and leaves the
// surface's own colour, saturated and within 25 degrees of the model's hue
// (the light's tone curve bends it a little). Only the models differ
// between the two pictures, so only they give saturated quotients.
int model_pixels(const orv::Image& coloured, const orv::Image& grey, const std::string& model) {
  const float want = hue_of(orv::samples::room_model_colour(model));
  int n = 0;
  for (int y = 0; y < coloured.height() && y < grey.height(); y += 2)
    for (int x = 0; x < coloured.width() && x < grey.width(); x += 2) {
      const orv::Color c = coloured.get_pixel(x, y), g = grey.get_pixel(x, y);
      if (std::max({g.r, g.g, g.b}) < 0.06f) continue;  // unlit
      const orv::Color q(c.r / std::max(g.r, 0.02f), c.g / std::max(g.g, 0.02f), c.b / std::max(g.b, 0.02f));
      const float hi = std::max({q.r, q.g, q.b});
      if (hi <= 0.0f || (hi - std::min({q.r, q.g, q.b})) / hi < 0.5f) continue;
      const float apart = std::abs(hue_of(q) - want);
      n += std::min(apart, 1.0f - apart) < 25.0f / 360.0f;
    }
  return n;
}

// Flat in a window with an empty home, each room shows the sample models
// that stand in its view in their own colours: the conservatory its
// glasshouse and the table's candelabrum, the observatory its rotunda, the
// Veruz room its chamber and the belfry the skyline beyond its windows.
TEST(StudyLauncherProgram, FlatInAWindowARoomShowsItsSampleModelsInTheirOwnColours) {
  orv::test::Xvfb x(640, 360);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  ASSERT_EQ(orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR), orv::Error::Ok);
  // The built package with every room model grey.
  const std::string grey = orv::fs::make_temp_dir("orvane-grey-package");
  std::error_code copied;
  std::filesystem::copy(ORVANE_PACKAGE_DIR, grey, std::filesystem::copy_options::recursive, copied);
  ASSERT_FALSE(copied) << copied.message();
  ASSERT_EQ(orv::samples::write_plain_room_models(grey), "");
  struct Case {
    const char* room;
    std::vector<const char*> models;
  };
  const Case cases[] = {
      {"conservatory", {"conservatory_v2/glasshouse.glb", "conservatory_v4/table/candelabrum.glb"}},
      {"observatory", {"observatory/rotunda.glb"}},
      {"veruz", {"veruz/veruz.glb"}},
      {"belfry", {"belfry_v3/veruz_skyline.glb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    const orv::Image coloured = room_picture(x, c.room, "");
    const orv::Image plain = room_picture(x, c.room, grey);
    ASSERT_FALSE(coloured.is_empty() || plain.is_empty()) << "the room never settled";
    EXPECT_EQ(coloured.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, std::string("study-") + c.room + ".png")),
              orv::Error::Ok);
    for (const char* model : c.models)
      EXPECT_GT(model_pixels(coloured, plain, model), 300) << model << " does not show in its colour";
  }
  (void)orv::fs::remove_all(grey);
}

}  // namespace
