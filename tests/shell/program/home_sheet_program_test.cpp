// The home sheet in the desktop program: the launcher's Create tile opens
// it in the window, and a click on its Cube puts a shape the hub hears of.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "engine/core/file_io.h"
#include "tests/shell/program/program_runs.h"

namespace {

bool poll(const std::function<bool()>& done, std::chrono::milliseconds cap = std::chrono::seconds(30)) {
  return orv::test::poll_until(done, [] { std::this_thread::yield(); }, cap);
}

// How many of the pixels within 20 of `at` differ visibly, of the 441 looked at.
int changed_near(const orv::Image& a, const orv::Image& b, const orv::Vec2& at) {
  return orv::test::changed_pixels_in(a, b, at - orv::Vec2(20.0f), at + orv::Vec2(20.0f));
}

void keep(const orv::Image& shot, const char* name) {
  (void)orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR);
  if (!shot.is_empty()) (void)shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, name));
}

}  // namespace

TEST(Program, TheLaunchersCreateTileOpensTheHomeSheetWhoseCubeTheHubHearsOf) {
  orv::test::DesktopOnHub desktop;
  ASSERT_EQ(desktop.start(), "");
  // References rather than a structured binding: clang 14 lets no lambda
  // capture a binding.
  auto& x = desktop.x;
  auto& hub = desktop.hub;
  auto& p = desktop.p;
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(poll([&] { return (window = x.shown_window(width, height)) != 0; }));

  // The launcher opens 0.7 m ahead, its centre 0.098 m below eye level (the
  // sine of its elevation is 0.14 less than the level view's 0). The Create
  // tile is the first on the arc, 0.26 m left of the middle, standing a
  // little toward the wearer and turned to face the arc's centre.
  const float turn = std::atan2(0.26f, 0.86f);
  const float launcher_ahead = 0.7f * std::sqrt(1.0f - 0.14f * 0.14f);
  const float drop = 0.7f * 0.14f;
  const orv::Vec2 tile = orv::test::window_pixel_of(
      orv::Vec3(-0.26f + 0.0051f * std::sin(turn), -drop,
                -(launcher_ahead - 0.26f * 0.26f / (2.0f * 0.86f) - 0.0051f * std::cos(turn))),
      width, height);
  // The sheet stands 0.08 m beyond the launcher and 0.085 m above it, with
  // its basis. A canvas point (x, y) in millimetres lies at
  // ((x - 257) / 1000, -(y - 174) / 1000) in the sheet's frame; the Cube is
  // the first of four buttons from x 166 across 324 with gaps of 9, y 139,
  // 48 high, its face 4.5 mm out. The title's white letters stand from
  // (166, 34), where the launcher draws nothing.
  auto on_sheet = [&](float cx, float cy, float z) {
    return orv::test::window_pixel_of(orv::Vec3((cx - 257.0f) / 1000.0f, 0.085f - drop - (cy - 174.0f) / 1000.0f,
                                                -(launcher_ahead + 0.08f - z)),
                                      width, height);
  };
  const orv::Vec2 cube = on_sheet(166.0f + (324.0f - 27.0f) / 8.0f, 139.0f + 24.0f, 0.0045f);
  const orv::Vec2 title_lo = on_sheet(166.0f, 22.0f, 0.0f), title_hi = on_sheet(420.0f, 46.0f, 0.0f);
  const int tx = int(std::lround(tile.x)), ty = int(std::lround(tile.y));
  const int cx = int(std::lround(cube.x)), cy = int(std::lround(cube.y));

  ASSERT_TRUE(x.send_motion(window, tx, ty));
  const orv::Image room = orv::test::after_intro(x);
  ASSERT_FALSE(room.is_empty()) << "the intro never ended";
  auto title_marks = [&](const orv::Image& shot) { return orv::test::changed_pixels_in(shot, room, title_lo, title_hi); };
  ASSERT_TRUE(x.send_key(window, true, "F4"));
  ASSERT_TRUE(x.send_key(window, false, "F4"));
  orv::Image shot;
  ASSERT_TRUE(poll([&] {
    shot = x.screenshot();
    return changed_near(shot, room, tile) > 100;
  })) << "F4 did not open the launcher";
  EXPECT_LT(title_marks(shot), 10) << "the launcher leaves the sheet's place clear";

  // One click chooses the tile, however slow the frames: a click that came
  // and went between two of them still presses.
  ASSERT_TRUE(x.send_button(window, true, 1, tx, ty));
  ASSERT_TRUE(x.send_button(window, false, 1, tx, ty));
  const bool sheet_shown = poll([&] {
    shot = x.screenshot();
    return title_marks(shot) > 60;
  });
  keep(shot, "home-sheet-open.png");
  ASSERT_TRUE(sheet_shown) << "the Create tile did not open the home sheet; the program said:\n"
                                     << orv::test::lines_starting(p, {"ORVANE_LINK", "ORVANE_ROOM", "ORVANE_BLOOM",
                                                                      "WARNING"});
  EXPECT_TRUE(poll([&] { return changed_near(x.screenshot(), room, tile) < 20; }, std::chrono::seconds(5)))
      << "choosing the tile closed the launcher";

  ASSERT_TRUE(x.send_motion(window, cx, cy));
  ASSERT_TRUE(x.send_button(window, true, 1, cx, cy));
  ASSERT_TRUE(x.send_button(window, false, 1, cx, cy));
  const bool created = poll([&] { return !orv::test::app_events(hub, "shell:home", "create").empty(); });
  ASSERT_TRUE(created) << "the hub never heard the Cube; the program said:\n"
                       << orv::test::lines_starting(p, {"ORVANE_LINK", "ORVANE_ROOM", "ORVANE_PINCH", "WARNING"});
  const auto events = orv::test::app_events(hub, "shell:home", "create");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["data"]["type"], "box");
  ASSERT_TRUE(events[0]["data"]["pose"].is_object());
  EXPECT_TRUE(events[0]["data"]["pose"].contains("p"));
  shot = x.screenshot();
  keep(shot, "home-sheet-created.png");
  EXPECT_GT(title_marks(shot), 60) << "the sheet stays open for the next shape";
  EXPECT_TRUE(orv::test::hub_event(hub, "pinch").is_null()) << "a click on the sheet is no pinch on the room";
}

namespace {

// Where the launcher's tiles and the sheet it opens show on the window, as
// the Create test above works them out: main tile `index` (0 to 4) on the
// arc, and a canvas point (millimetres) of the sheet at depth z.
struct LauncherPlaces {
  int width, height;
  float ahead = 0.7f * std::sqrt(1.0f - 0.14f * 0.14f);
  float drop = 0.7f * 0.14f;

  orv::Vec2 tile(int index) const {
    const float x = float(index - 2) * 0.13f;
    const float turn = std::atan2(x, 0.86f);
    return orv::test::window_pixel_of(
        orv::Vec3(x - 0.0051f * std::sin(turn), -drop, -(ahead - x * x / (2.0f * 0.86f) - 0.0051f * std::cos(turn))),
        width, height);
  }
  orv::Vec2 sheet(float cx, float cy, float z) const {
    return orv::test::window_pixel_of(
        orv::Vec3((cx - 257.0f) / 1000.0f, 0.085f - drop - (cy - 174.0f) / 1000.0f, -(ahead + 0.08f - z)), width, height);
  }
  // The middle of the rail button of tab `i` ("Create", "Room", "Display"
  // ...), which stands 14 mm nearer than the content plate.
  orv::Vec2 rail(int i) const { return sheet(66.0f, 55.0f + 58.0f * float(i), 0.014f + 0.0045f); }
};

}  // namespace

TEST(Program, TheLaunchersSettingsTileOpensTheHomeSheetOnItsDisplayTab) {
  orv::test::DesktopOnHub desktop;
  ASSERT_EQ(desktop.start(), "");
  auto& x = desktop.x;
  auto& p = desktop.p;
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(poll([&] { return (window = x.shown_window(width, height)) != 0; }));
  const LauncherPlaces at{width, height};
  const orv::Vec2 tile = at.tile(4);
  const int tx = int(std::lround(tile.x)), ty = int(std::lround(tile.y));
  const orv::Vec2 title_lo = at.sheet(166.0f, 22.0f, 0.0f), title_hi = at.sheet(420.0f, 46.0f, 0.0f);
  ASSERT_TRUE(x.send_motion(window, tx, ty));
  const orv::Image room = orv::test::after_intro(x);
  ASSERT_FALSE(room.is_empty()) << "the intro never ended";
  auto title_marks = [&](const orv::Image& shot) { return orv::test::changed_pixels_in(shot, room, title_lo, title_hi); };
  ASSERT_TRUE(x.send_key(window, true, "F4"));
  ASSERT_TRUE(x.send_key(window, false, "F4"));
  orv::Image shot;
  ASSERT_TRUE(poll([&] {
    shot = x.screenshot();
    return changed_near(shot, room, tile) > 100;
  })) << "F4 did not open the launcher";

  ASSERT_TRUE(x.send_button(window, true, 1, tx, ty));
  ASSERT_TRUE(x.send_button(window, false, 1, tx, ty));
  orv::Image settings;
  const bool sheet_shown = poll([&] {
    settings = x.screenshot();
    return title_marks(settings) > 60;
  });
  keep(settings, "home-sheet-settings.png");
  ASSERT_TRUE(sheet_shown) << "the Settings tile did not open the home sheet; the program said:\n"
                           << orv::test::lines_starting(p, {"ORVANE_BLOOM", "ORVANE_ROOM", "WARNING"});
  EXPECT_TRUE(poll([&] { return changed_near(x.screenshot(), room, tile) < 20; }, std::chrono::seconds(5)))
      << "choosing the tile closed the launcher";
  // Let the sheet's fade-in end on the rail before the picture that is
  // compared.
  auto rail_alike = [&](const orv::Image& a, const orv::Image& b) {
    for (int i = 0; i < 3; ++i)
      if (changed_near(a, b, at.rail(i)) > 0) return false;
    return true;
  };
  ASSERT_TRUE(poll([&] {
    const orv::Image next = x.screenshot();
    const bool same = rail_alike(next, settings);
    settings = next;
    return same;
  })) << "the sheet's rail never settled";

  // The rail's Create button takes the sheet to the Create tab: the
  // selection leaves the Display button (the third) for Create's (the
  // first), and the Room button between them looks as it did.
  const orv::Vec2 create = at.rail(0);
  const int rx = int(std::lround(create.x)), ry = int(std::lround(create.y));
  ASSERT_TRUE(x.send_motion(window, rx, ry));
  ASSERT_TRUE(x.send_button(window, true, 1, rx, ry));
  ASSERT_TRUE(x.send_button(window, false, 1, rx, ry));
  // Away from the rail again, so no hover stands on the buttons compared.
  ASSERT_TRUE(x.send_motion(window, tx, ty));
  orv::Image created;
  const bool switched = poll([&] {
    created = x.screenshot();
    return changed_near(created, settings, at.rail(2)) > 40 && changed_near(created, settings, at.rail(0)) > 40;
  });
  keep(created, "home-sheet-create-after-settings.png");
  EXPECT_TRUE(switched) << "the Display button " << changed_near(created, settings, at.rail(2)) << ", the Create button "
                        << changed_near(created, settings, at.rail(0));
  EXPECT_LT(changed_near(created, settings, at.rail(1)), 20) << "the Room button was not selected either time";
  EXPECT_GT(orv::test::changed_pixels_in(created, settings, title_lo, title_hi), 20)
      << "the title stays \"Display & Voice\"";
}
