// The advert flavour's program as built (orvane-reality-pcvr-ad), on the
// project's OpenXR test runtime and a test hub that grants the lesson.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/math/plane.h"
#include "shell/room/mesh/room_mesh_store.h"
#include "shell/room/pcvr_alignment.h"
#include "tests/shell/program/program_hub.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"
#include "tests/support/xvfb.h"

using orv::test::ChildProcess;

namespace {

std::vector<std::string> starting_with(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

}  // namespace

// On the PC runtime the room prompt says "Preparing Orvane…" at once, then
// each step of the preload the hub's grant starts, and fades with the last,
// empty one; then the News window opens on its own: ahead of the head in a
// room without a TV, on the recorded room's TV at the TV's size, or in the
// frame the wearer last left it in, at that size.
TEST(AdvertProgram, ThePcvrStartShowsThePreloadOnThePillAndThenOpensTheNewsWhereItsRoomSays) {
  struct Case {
    const char* name;
    bool recorded_room;
    bool saved_frame;
    const char* size;
  };
  const Case cases[] = {
      {"a room without a TV", false, false, " size=0.720x0.450 "},
      {"the recorded room", true, false, " size=1.270x0.749 "},
      {"the recorded room with a saved frame", true, true, " size=1.100x0.650 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = orv::fs::make_temp_dir("orvane-advert");
    const std::string user_dir = orv::fs::join(home, "orvane-reality");
    ASSERT_EQ(orv::fs::make_dirs(user_dir), orv::Error::Ok);
    std::optional<orv::Transform3D> frame;
    if (c.recorded_room) {
      const orv::shell::RoomMeshStore store(user_dir);
      ASSERT_TRUE(store.stage_save("orvane-room-1", orv::shell::PcvrAlignment::ORVANE_ROOM_1_BINDING, {}, false,
                                   orv::Plane(orv::Vec3(0, 1, 0), -0.8f)));
      ASSERT_TRUE(store.publish_save("orvane-room-1"));
    }
    if (c.saved_frame) {
      // The wearer left the window a little left of the TV.
      const auto tv = orv::shell::PcvrAlignment::tv_pose("orvane-room-1", orv::shell::PcvrAlignment::ORVANE_ROOM_1_BINDING);
      ASSERT_TRUE(tv);
      frame = orv::Transform3D(tv->basis, tv->origin - orv::normalized(tv->basis[0]) * 0.3f);
      orv::shell::PcvrAlignment alignment(user_dir);
      alignment.load_saved();
      ASSERT_EQ(alignment.save_tv("orvane-room-1", orv::shell::PcvrAlignment::ORVANE_ROOM_1_BINDING, frame->origin, "",
                                  frame, orv::Vec2(1.1f, 0.65f)),
                orv::Error::Ok);
    }
    orv::test::TestHub hub;
    ASSERT_TRUE(hub.start());
    orv::test::welcome_and_replay(hub, "advert", orv::Record::array({"showcase.matrix"}));
    ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_PROGRAM_PCVR_AD, {"--headless", "--pcvr"},
                        {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}, {"XR_RUNTIME_JSON", ORVANE_OPENXR_TEST_RUNTIME_JSON}}));
    ASSERT_TRUE(p.wait_for_line("ORVANE_AD_LOAD step=complete", std::chrono::seconds(120)))
        << "the preload never completed";
    const auto news = p.wait_for_line("ORVANE_AD_TV source=News", std::chrono::seconds(20));
    std::string said;
    for (const std::string& l : p.lines())
      if (l.find("ORVANE_AD") != std::string::npos || l.find("WARNING") != std::string::npos ||
          l.find("ROOM") != std::string::npos)
        said += l + "\n";
    ASSERT_TRUE(news) << "the News window never opened:\n" << said;
    EXPECT_NE(news->find(c.size), std::string::npos) << *news << "\n" << said;
    ASSERT_TRUE(p.send_signal(SIGTERM));
    EXPECT_EQ(p.wait_exit().value_or(-1), 0);

    const std::vector<std::string> pill = starting_with(p.lines(), "ORVANE_AD_PILL text=");
    ASSERT_GE(pill.size(), 3u);
    EXPECT_EQ(pill.front(), "ORVANE_AD_PILL text=Preparing Orvane\u2026") << "at once, before any step";
    EXPECT_EQ(pill.back(), "ORVANE_AD_PILL text=") << "the last, empty message fades it";
    for (auto s = pill.begin() + 1; s != pill.end() - 1; ++s)
      EXPECT_NE(*s, "ORVANE_AD_PILL text=") << "no empty message before the end";
    // The pill's first line comes before the first preload step's line.
    const auto& lines = p.lines();
    const auto first_pill = std::find(lines.begin(), lines.end(), pill.front());
    const auto first_step = std::find_if(lines.begin(), lines.end(),
                                         [](const std::string& l) { return l.rfind("ORVANE_AD_LOAD step=", 0) == 0; });
    EXPECT_LT(first_pill - lines.begin(), first_step - lines.begin());
    hub.stop();
    (void)orv::fs::remove_all(home);
  }
}

// On the desktop under X, F4 opens the launcher; with the rehearsal's cues
// shown its advert row stands beside the main one, each tile captioned
// with the name of what it starts ("ad_sites" stays hidden while it would
// offer the sites the main row holds).
TEST(AdvertProgram, FourOpensTheLaunchersCaptionedAdvertRowOnceTheCuesAreShown) {
  orv::test::Xvfb x(1280, 720);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  const std::string home = orv::fs::make_temp_dir("orvane-advert");
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  orv::test::welcome_and_replay(hub);
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM_PCVR_AD, {}, {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0"));
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(orv::test::poll_until([&] { return (window = x.shown_window(width, height)) != 0; },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(30)));
  const orv::Image room = orv::test::after_intro(x);
  ASSERT_FALSE(room.is_empty()) << "the intro never ended";

  // F4 opens the launcher and shuts it again; the picture of the open one.
  const auto open_and_close = [&](int& changed) -> std::string {
    if (!x.send_key(window, true, "F4") || !x.send_key(window, false, "F4")) return "no key";
    const auto line = p.wait_for_line("ORVANE_BLOOM_ADS shown=");
    orv::Image shot;
    changed = 0;
    // The launcher fades in: the most that changed over two seconds of it
    // standing open.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      shot = x.screenshot();
      changed = std::max(changed, orv::test::changed_pixels(shot, room));
    }
    (void)x.send_key(window, true, "F4");
    (void)x.send_key(window, false, "F4");
    (void)orv::test::poll_until([&] { return orv::test::changed_pixels(x.screenshot(), room) < 200; },
                                [] { std::this_thread::yield(); }, std::chrono::seconds(20));
    return line.value_or("none");
  };
  int plain = 0, cued = 0;
  EXPECT_EQ(open_and_close(plain), "ORVANE_BLOOM_ADS shown=") << "no cues before the rehearsal asks";

  const orv::Record shown = orv::test::run_op(hub, 1, orv::Record{{"op", "toast"}, {"text", ""}, {"ad_control", "show-cues"}});
  ASSERT_EQ(shown.value("ok", false), true) << shown.dump();
  EXPECT_EQ(open_and_close(cued), "ORVANE_BLOOM_ADS shown=ad_backyard=Backyard; ad_lesson=Cell lesson");
  EXPECT_GT(cued, plain + 1000) << "the advert row adds its tiles to the picture: " << plain << " then " << cued;
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}
