// The launcher in the desktop program: F4 opens its row of glass tiles in
// the window and closes it again; a click on a tile chooses it.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <thread>

#include "engine/core/file_io.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"
#include "tests/support/xvfb.h"

using orv::test::ChildProcess;

namespace {

// What a screenshot shows against the room without the launcher: the
// pixels that changed, how far across the window they reach and how many of
// them are white marks (icons, captions, glass rims).
struct Look {
  int changed = 0;
  int white = 0;
  int left = 1 << 30;
  int right = -1;
};

Look look_at(const orv::Image& shot, const orv::Image* room) {
  Look l;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) {
      const orv::Color c = shot.get_pixel(x, y);
      const orv::Color r = room->get_pixel(x, y);
      if (std::abs(c.r - r.r) + std::abs(c.g - r.g) + std::abs(c.b - r.b) < 0.12f) continue;
      ++l.changed;
      l.left = std::min(l.left, x);
      l.right = std::max(l.right, x);
      if (c.r > 0.8f && c.g > 0.8f && c.b > 0.8f) ++l.white;
    }
  return l;
}

bool poll(const std::function<bool()>& done) {
  return orv::test::poll_until(done, [] { std::this_thread::yield(); }, std::chrono::seconds(30));
}

}  // namespace

TEST(Program, FourOpensTheLauncherAsARowOfGlassTilesWithIconsAndCaptions) {
  orv::test::Xvfb x(1280, 720);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {}, {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_DESKTOP_READY"));
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(poll([&] { return (window = x.shown_window(width, height)) != 0; }));

  // The grey room as first drawn, before the intro emblem (it waits for a
  // settled head); then the emblem comes and goes.
  orv::Image room;
  ASSERT_TRUE(poll([&] {
    room = x.screenshot();
    return !room.is_empty() && look_at(room, &room).changed == 0 && room.get_pixel(width / 2, height / 2).r > 0.2f;
  }));
  orv::Image shot;
  (void)orv::test::poll_until(
      [&] {
        shot = x.screenshot();
        return look_at(shot, &room).changed > 0;
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(10));
  ASSERT_TRUE(poll([&] {
    shot = x.screenshot();
    return look_at(shot, &room).changed == 0;
  })) << "the intro never ended";

  ASSERT_TRUE(x.send_key(window, true, "F4"));
  ASSERT_TRUE(x.send_key(window, false, "F4"));
  Look open;
  const bool shown = poll([&] {
    shot = x.screenshot();
    open = look_at(shot, &room);
    return open.changed > 3000 && open.white > 200;
  });
  (void)orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR);
  if (!shot.is_empty()) (void)shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "launcher-open.png"));
  ASSERT_TRUE(shown) << "changed " << open.changed << ", white " << open.white;
  // Five tiles on a row across the middle of the window, as glass: the
  // room's grey still shows through most of what changed.
  EXPECT_LT(open.left, width * 4 / 10);
  EXPECT_GT(open.right, width * 6 / 10);
  EXPECT_LT(open.white, open.changed / 2);

  ASSERT_TRUE(x.send_key(window, true, "F4"));
  ASSERT_TRUE(x.send_key(window, false, "F4"));
  EXPECT_TRUE(poll([&] {
    shot = x.screenshot();
    return look_at(shot, &room).changed == 0;
  })) << "the launcher did not close";
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  (void)orv::fs::remove_all(home);
}

TEST(Program, AClickOnTheLaunchersBrowserTileAsksTheHubForABrowserWindow) {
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

  // The launcher opens 0.7 m ahead and a little below eye level (the
  // sine of its elevation is 0.14 less than the level view's 0); the Browser
  // tile is the second on the arc, 0.13 m left of the middle, standing a
  // little toward the wearer and turned to face the arc's centre.
  const float turn = std::atan2(0.13f, 0.86f);
  const float ahead = 0.7f * std::sqrt(1.0f - 0.14f * 0.14f) - 0.13f * 0.13f / (2.0f * 0.86f) -
                      0.0051f * std::cos(turn);
  const orv::Vec2 tile = orv::test::window_pixel_of(orv::Vec3(-0.13f + 0.0051f * std::sin(turn), -0.7f * 0.14f, -ahead),
                                         width, height);
  const int tx = int(std::lround(tile.x)), ty = int(std::lround(tile.y));
  ASSERT_TRUE(x.send_motion(window, tx, ty));
  const orv::Image before = orv::test::after_intro(x);
  ASSERT_FALSE(before.is_empty()) << "the intro never ended";
  ASSERT_TRUE(x.send_key(window, true, "F4"));
  ASSERT_TRUE(x.send_key(window, false, "F4"));
  orv::Image shot;
  ASSERT_TRUE(poll([&] {
    shot = x.screenshot();
    return look_at(shot, &before).changed > 3000;
  })) << "F4 did not open the launcher";
  (void)orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR);
  if (!shot.is_empty()) (void)shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "launcher-browser-hovered.png"));

  ASSERT_TRUE(x.send_button(window, true, 1, tx, ty));
  ASSERT_TRUE(x.send_button(window, false, 1, tx, ty));
  const bool asked = poll([&] { return !orv::test::app_events(hub, "shell:home", "browser").empty(); });
  ASSERT_TRUE(asked) << "the hub never heard the Browser tile; the program said:\n"
                     << orv::test::lines_starting(p, {"ORVANE_LINK", "ORVANE_ROOM", "ORVANE_PANEL", "ORVANE_PINCH",
                                                      "ORVANE_REPLAY", "WARNING"});
  const auto events = orv::test::app_events(hub, "shell:home", "browser");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0]["data"].is_null());
  // Choosing the tile closed the launcher: the band where the tiles and
  // their close button stood shows the room as before again (the room's
  // toasts and the table's outline, below the band, may come and go).
  auto changed_in_band = [&](const orv::Image& img) {
    return orv::test::changed_pixels_in(img, before, orv::Vec2(0.0f, float(ty - 60)), orv::Vec2(float(width - 1), float(ty + 60)));
  };
  // The pointer's own marks and the room's shading may differ a little
  // from the shot before: closed is a quarter of what the open tiles made.
  const int open = changed_in_band(shot);
  ASSERT_GT(open, 300) << "the open launcher stands in the band";
  EXPECT_TRUE(poll([&] {
    shot = x.screenshot();
    return !shot.is_empty() && changed_in_band(shot) * 4 < open;
  })) << "the launcher stayed open";
  if (!shot.is_empty()) (void)shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "launcher-browser-chosen.png"));
  EXPECT_TRUE(hub_event(hub, "pinch").is_null()) << "a click on a tile is no pinch on the room";
  // The hub opens the window it is asked for, or not: the shell opens none
  // of its own. Without a hub its blank window comes to stand ahead within
  // a few frames, its slate start card where the room's wall is seen.
  auto slate = [](const orv::Color& c) { return c.r < 0.36f && c.b > c.r + 0.04f; };
  EXPECT_FALSE(slate(before.get_pixel(width / 2, height / 2 + 20))) << "the wall ahead is grey before";
  const bool local = orv::test::poll_until(
      [&] {
        shot = x.screenshot();
        return !shot.is_empty() && slate(shot.get_pixel(width / 2, height / 2 + 20));
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(6));
  EXPECT_FALSE(local) << "a local Browser window opened besides the hub's event";
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
}

namespace {

// Where on the window the launcher's main tile `index` (0 to 4, left to
// right on its arc) shows its middle, as the Browser tile's test works it
// out.
orv::Vec2 tile_pixel(int index, int width, int height) {
  const float x = float(index - 2) * 0.13f;
  const float turn = std::atan2(x, 0.86f);
  const float ahead = 0.7f * std::sqrt(1.0f - 0.14f * 0.14f) - x * x / (2.0f * 0.86f) - 0.0051f * std::cos(turn);
  return orv::test::window_pixel_of(orv::Vec3(x - 0.0051f * std::sin(turn), -0.7f * 0.14f, -ahead), width, height);
}

// The pixels of a switch tile (around `at`, its middle on the window) in
// the cobalt that an active tile's glow, status pip and creative
// fill draw it with: a quiet tile's glass shows the room's grey.
int cobalt_on_tile(const orv::Image& shot, const orv::Vec2& at) {
  int n = 0;
  for (int y = int(at.y) - 14; y <= int(at.y) + 14; ++y)
    for (int x = int(at.x) - 40; x <= int(at.x) + 40; ++x) {
      if (x < 0 || y < 0 || x >= shot.width() || y >= shot.height()) continue;
      const orv::Color c = shot.get_pixel(x, y);
      n += c.b > 0.5f && c.b > c.r + 0.2f;
    }
  return n;
}

}  // namespace

TEST(Program, TheLaunchersCompanionTileTogglesTheCompanionCreativeKeepsItOpenAndItsCloseButtonCloses) {
  orv::test::DesktopOnHub desktop;
  ASSERT_EQ(desktop.start(), "");
  auto& x = desktop.x;
  auto& hub = desktop.hub;
  auto& p = desktop.p;
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(poll([&] { return (window = x.shown_window(width, height)) != 0; }));
  const orv::Image before = orv::test::after_intro(x);
  ASSERT_FALSE(before.is_empty()) << "the intro never ended";
  const orv::Vec2 centre = tile_pixel(2, width, height);
  auto changed_in_band = [&](const orv::Image& img) {
    return orv::test::changed_pixels_in(img, before, orv::Vec2(0.0f, centre.y - 60.0f),
                                        orv::Vec2(float(width - 1), centre.y + 60.0f));
  };
  auto click = [&](const orv::Vec2& at) {
    const int cx = int(std::lround(at.x)), cy = int(std::lround(at.y));
    return x.send_motion(window, cx, cy) && x.send_button(window, true, 1, cx, cy) &&
           x.send_button(window, false, 1, cx, cy);
  };
  ASSERT_TRUE(x.send_key(window, true, "F4"));
  ASSERT_TRUE(x.send_key(window, false, "F4"));
  orv::Image shot;
  ASSERT_TRUE(poll([&] {
    shot = x.screenshot();
    return changed_in_band(shot) > 3000;
  })) << "F4 did not open the launcher";
  const int open = changed_in_band(shot);

  // The window with the pointer resting on `at`, once the tile's hover is
  // drawn and settled.
  auto settled_on = [&](const orv::Vec2& at) {
    if (!x.send_motion(window, int(std::lround(at.x)), int(std::lround(at.y)))) return orv::Image();
    orv::Image last = x.screenshot();
    int alike = 0;
    const bool settled = poll([&] {
      const orv::Image next = x.screenshot();
      alike = orv::test::changed_pixels_in(next, last, at - orv::Vec2(50.0f), at + orv::Vec2(50.0f)) == 0 ? alike + 1 : 0;
      last = next;
      return alike >= 10;
    });
    return settled ? last : orv::Image();
  };

  // Companion switches the companion on, which the hub hears, and its tile
  // turns active: its glass takes the cobalt glow and its pip shows. The
  // pointer rests on the Settings tile for these pictures, so no hover
  // lights the Companion tile, while the hover keeps the launcher open.
  const orv::Vec2 companion = tile_pixel(2, width, height);
  const orv::Vec2 off_tiles = tile_pixel(4, width, height);
  const orv::Image before_companion = settled_on(off_tiles);
  ASSERT_FALSE(before_companion.is_empty()) << "the window never settled";
  const int companion_quiet = cobalt_on_tile(before_companion, companion);
  ASSERT_TRUE(click(companion));
  EXPECT_TRUE(poll([&] {
    const orv::Record e = orv::test::hub_event(hub, "companion");
    return !e.is_null() && e.value("on", false);
  })) << "the hub never heard the companion switched on";
  ASSERT_TRUE(x.send_motion(window, int(std::lround(off_tiles.x)), int(std::lround(off_tiles.y))));
  orv::Image companion_on;
  EXPECT_TRUE(poll([&] {
    companion_on = x.screenshot();
    return cobalt_on_tile(companion_on, companion) > companion_quiet + 150;
  })) << "the Companion tile did not turn active: " << cobalt_on_tile(companion_on, companion) << " cobalt pixels, "
      << companion_quiet << " before";
  (void)orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR);
  if (!companion_on.is_empty()) (void)companion_on.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "launcher-companion-on.png"));

  // Creative is a switch too: a click on it leaves the launcher standing,
  // so the next click finds the Companion tile still there. With creative
  // mode on the tile turns active: its glass glows cobalt, its status pip
  // shows near its right end and its creative fill rises.
  // The picture to compare with has the pointer on the tile already, its
  // hover drawn and settled.
  const orv::Vec2 fun = tile_pixel(3, width, height);
  ASSERT_TRUE(x.send_motion(window, int(std::lround(fun.x)), int(std::lround(fun.y))));
  orv::Image before_creative = x.screenshot();
  int alike = 0;
  ASSERT_TRUE(poll([&] {
    const orv::Image next = x.screenshot();
    alike = orv::test::changed_pixels_in(next, before_creative, fun - orv::Vec2(50.0f), fun + orv::Vec2(50.0f)) == 0
                ? alike + 1
                : 0;
    before_creative = next;
    return alike >= 10;
  })) << "the hovered tile never settled";
  const int quiet = cobalt_on_tile(before_creative, fun);
  ASSERT_TRUE(click(fun));
  orv::Image creative_on;
  const bool active = poll([&] {
    creative_on = x.screenshot();
    return cobalt_on_tile(creative_on, fun) > quiet + 300;
  });
  (void)orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR);
  if (!creative_on.is_empty()) (void)creative_on.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "launcher-creative-on.png"));
  EXPECT_TRUE(active) << "the Creative tile did not turn active: " << cobalt_on_tile(creative_on, fun)
                      << " cobalt pixels, " << quiet << " before";

  // A second click on Companion switches it off again (its figure leaves
  // the room); the hub hears that too, and only it: Creative sends nothing.
  auto companion_events = [&] {
    std::vector<bool> on;
    for (const auto& f : hub.received_frames()) {
      auto r = orv::rec::parse(f);
      if (r && orv::rec::get_string(*r, "t") == "event" && (*r)["e"].value("ev", "") == "companion")
        on.push_back((*r)["e"].value("on", false));
    }
    return on;
  };
  ASSERT_TRUE(click(tile_pixel(2, width, height)));
  EXPECT_TRUE(poll([&] {
    const std::vector<bool> on = companion_events();
    return on.size() >= 2 && !on.back();
  })) << "the hub never heard the companion switched off";
  ASSERT_TRUE(x.send_motion(window, int(std::lround(off_tiles.x)), int(std::lround(off_tiles.y))));
  orv::Image companion_off;
  EXPECT_TRUE(poll([&] {
    companion_off = x.screenshot();
    return cobalt_on_tile(companion_off, companion) < companion_quiet + 100;
  })) << "the Companion tile stays active: " << cobalt_on_tile(companion_off, companion) << " cobalt pixels, "
      << companion_quiet << " before";

  // A second click on Creative switches creative mode off: the tile is
  // quiet again.
  ASSERT_TRUE(click(fun));
  orv::Image creative_off;
  EXPECT_TRUE(poll([&] {
    creative_off = x.screenshot();
    return cobalt_on_tile(creative_off, fun) < quiet + 100;
  })) << "the Creative tile stays active: " << cobalt_on_tile(creative_off, fun) << " cobalt pixels, " << quiet
      << " before";

  // The close button, below the middle tile, closes the launcher.
  const orv::Vec2 close = orv::test::window_pixel_of(
      orv::Vec3(0.0f, -0.7f * 0.14f - 0.058f, -0.7f * std::sqrt(1.0f - 0.14f * 0.14f)), width, height);
  ASSERT_TRUE(click(close));
  EXPECT_TRUE(poll([&] {
    shot = x.screenshot();
    return !shot.is_empty() && changed_in_band(shot) * 4 < open;
  })) << "the close button left the launcher open";
  (void)orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR);
  if (!shot.is_empty()) (void)shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "launcher-closed.png"));
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
}

TEST(Program, WithNoHubTheLaunchersBrowserTileOpensABlankBrowserWindowInTheRoom) {
  orv::test::Xvfb x(1280, 720);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {}, {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_DESKTOP_READY"));
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(poll([&] { return (window = x.shown_window(width, height)) != 0; }));
  const orv::Image before = orv::test::after_intro(x);
  ASSERT_FALSE(before.is_empty()) << "the intro never ended";

  ASSERT_TRUE(x.send_key(window, true, "F4"));
  ASSERT_TRUE(x.send_key(window, false, "F4"));
  orv::Image shot;
  ASSERT_TRUE(poll([&] {
    shot = x.screenshot();
    return look_at(shot, &before).changed > 3000;
  })) << "F4 did not open the launcher";
  const orv::Vec2 tile = tile_pixel(1, width, height);
  const int tx = int(std::lround(tile.x)), ty = int(std::lround(tile.y));
  ASSERT_TRUE(x.send_motion(window, tx, ty));
  ASSERT_TRUE(x.send_button(window, true, 1, tx, ty));
  ASSERT_TRUE(x.send_button(window, false, 1, tx, ty));
  // With no hub there is no scene to ask: the shell opens its own window
  // ahead, its blank page the slate start card where the room's grey wall
  // stood (the launcher closes with the choice).
  Look seen;
  auto slate = [](const orv::Color& c) { return c.r < 0.36f && c.b > c.r + 0.04f; };
  const bool opened = poll([&] {
    shot = x.screenshot();
    seen = look_at(shot, &before);
    return seen.changed > 8000 && slate(shot.get_pixel(width / 2, height / 2 + 20));
  });
  (void)orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR);
  if (!shot.is_empty()) (void)shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "launcher-browser-local.png"));
  EXPECT_FALSE(slate(before.get_pixel(width / 2, height / 2 + 20))) << "the wall ahead is grey before";
  EXPECT_TRUE(opened) << "no blank window ahead: changed " << seen.changed;
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  (void)orv::fs::remove_all(home);
}
