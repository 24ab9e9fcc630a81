// The build's own study rooms through the developer's launcher, flat in a
// window of a virtual X server, each on fixture asset folders of its own:
// the conservatory, the belfry attic, the veruz glassworks and the
// observatory rotunda.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/render/image.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/study_props.h"
#include "tests/support/xvfb.h"

namespace {

using orv::test::ChildProcess;
using orv::test::PropModel;

// The shared props and each room's architecture under `root`, and the
// variables that point the rooms at them.
std::map<std::string, std::string> fixture_folders(const std::string& root) {
  namespace fs = orv::fs;
  const std::string shared = fs::join(root, "shared");
  orv::test::write_shared_props(shared);
  PropModel::write(fs::join(root, "belfry_v3"), "belfry.glb",
                   {{.name = "Belfry_old_wood_floor", .lo = {-3.0f, -0.05f, -4.0f}, .hi = {3.0f, 0.0f, 4.5f}},
                    {.name = "Belfry_VeruzBrick", .lo = {-3.0f, 0.0f, -3.3f}, .hi = {3.0f, 5.0f, -3.1f}},
                    {.name = "BelfryWindowGlass", .lo = {-3.3f, 1.0f, 0.5f}, .hi = {-3.25f, 2.5f, 1.5f}}});
  const std::string veruz = fs::join(root, "veruz");
  PropModel::write(veruz, "veruz.glb",
                   {{.name = "Paving", .material = "Pavement", .lo = {-3.0f, -0.05f, -3.0f}, .hi = {3.0f, 0.0f, 3.0f}},
                    {.name = "Wall", .material = "Limewash", .lo = {-3.0f, 0.0f, -3.0f}, .hi = {3.0f, 4.0f, -2.8f}}});
  const std::string rotunda = fs::join(root, "observatory");
  PropModel::write(rotunda, "rotunda.glb",
                   {{.name = "Floor", .material = "Iron", .lo = {-3.0f, -0.05f, -3.0f}, .hi = {3.0f, 0.0f, 3.0f}},
                    {.name = "Drum", .material = "Plaster", .lo = {-3.0f, 0.0f, -3.0f}, .hi = {3.0f, 4.0f, -2.8f}}});
  orv::test::write_picture(fs::join(rotunda, "amber_transmission.jpg"));
  const std::string glasshouse = fs::join(root, "conservatory_v2");
  PropModel::write(glasshouse, "glasshouse.glb",
                   {{.name = "WetSlate", .lo = {-3.0f, -0.05f, -4.0f}, .hi = {3.0f, 0.0f, 4.0f}},
                    {.name = "MossStone", .lo = {-3.0f, 0.0f, -4.0f}, .hi = {3.0f, 0.7f, -3.8f}},
                    {.name = "ConservatoryGlass", .lo = {-3.0f, 0.7f, -4.0f}, .hi = {3.0f, 4.0f, -3.95f}}});
  return {{"ORVANE_STUDY_SHARED_ASSETS", shared},
          {"ORVANE_CONSERVATORY_ASSETS", glasshouse},
          {"ORVANE_BELFRY_ASSETS", fs::join(root, "belfry_v2")},
          {"VERUZ_ASSET_DIR", veruz},
          {"ORVANE_OBSERVATORY_ASSETS", rotunda}};
}

TEST(StudyRoomsProgram, EveryRoomStandsFlatInAWindowOnItsFixtureFolders) {
  for (const char* id : {"conservatory", "belfry", "veruz", "observatory"}) {
    SCOPED_TRACE(id);
    std::string why;
    orv::test::Xvfb x(320, 180);
    ASSERT_TRUE(x.start(why)) << why;
    const std::string home = orv::fs::make_temp_dir("orvane-study-rooms");
    std::map<std::string, std::string> env = fixture_folders(orv::fs::join(home, "study"));
    env.insert({{"XDG_DATA_HOME", home},
                {"HOME", home},
                {"DISPLAY", x.display()},
                {"ORVANE_STUDY_FLAT", "1"},
                {"ORVANE_STUDY_ROOM_ID", id},
                {"XR_RUNTIME_JSON", "/nonexistent.json"}});
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_STUDY_LAUNCHER_AS_BUILT, {}, env));
    const auto ready = p.wait_for_line("STUDY_VR_ROOM_READY", std::chrono::seconds(60));
    ASSERT_TRUE(ready) << "the launcher never showed the room";
    EXPECT_EQ(*ready, std::string("STUDY_VR_ROOM_READY room=") + id + " flat=true origin=(0.00, 0.00, 0.00) yaw_deg=0.0");
    for (const std::string& line : p.lines()) {
      EXPECT_EQ(line.find("shell is missing"), std::string::npos) << line;
      EXPECT_EQ(line.find("could not be loaded"), std::string::npos) << line;
    }
    // The room's architecture fills the window once it has drawn.
    int width = 0, height = 0;
    ASSERT_TRUE(orv::test::poll_until([&] { return x.shown_window(width, height) != 0; },
                                      [] { std::this_thread::yield(); }, std::chrono::seconds(30)));
    orv::Image shot;
    const orv::Image black = [&] {
      orv::Image b = x.screenshot();
      b.fill(orv::Color(0.0f, 0.0f, 0.0f));
      return b;
    }();
    EXPECT_TRUE(orv::test::poll_until(
        [&] {
          shot = x.screenshot();
          return orv::test::changed_pixels(shot, black) > 2000;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }, std::chrono::seconds(30)))
        << "the window stayed black";
    ASSERT_EQ(orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR), orv::Error::Ok);
    EXPECT_EQ(shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, std::string("study_room_") + id + ".png")),
              orv::Error::Ok);
    ASSERT_TRUE(p.send_signal(SIGTERM));
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(30)).value_or(-1), 0);
    (void)orv::fs::remove_all(home);
  }
}

}  // namespace
