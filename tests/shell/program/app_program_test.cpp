// Hub apps in the running program: packs served by the test hub over
// loopback HTTP, loaded by "app.load", started, and met with the mouse in
// the desktop window under an X server: the example pack that the build
// makes, pinched, and an app's own window, whose button is clicked.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "tests/shell/program/program_hub.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"
#include "tests/support/xvfb.h"
#include "tests/support/zip_writer.h"

namespace {

// The first "app" event of the app named `name`, waited for (capped).
orv::Record wait_app_event(const orv::test::TestHub& hub, const std::string& name,
                           std::chrono::seconds cap = std::chrono::seconds(20)) {
  orv::Record found;
  (void)orv::test::poll_until(
      [&] {
        for (const auto& f : hub.received_frames()) {
          auto r = orv::rec::parse(f);
          if (r && orv::rec::get_string(*r, "t") == "event" && (*r)["e"].value("ev", "") == "app" &&
              (*r)["e"].value("name", "") == name) {
            found = (*r)["e"];
            return true;
          }
        }
        return false;
      },
      [] { std::this_thread::yield(); }, cap);
  return found;
}

// Clicks with the mouse at a point of the window until the app tells the
// hub `name` (null when it never does). The program must see the press in a
// frame of its own before the release: screenshots between them let it draw
// at least one (more of them on a busy machine, where its frames come
// slower). A click it took as one event is tried again, a few times at most.
orv::Record click_until_event(orv::test::Xvfb& x, unsigned long window, int px, int py,
                              const orv::test::TestHub& hub, const std::string& name) {
  orv::Record heard;
  if (!x.send_motion(window, px, py)) return heard;
  for (int attempt = 0; attempt < 8 && heard.is_null(); ++attempt) {
    if (!x.send_button(window, true, 1, px, py)) return heard;
    for (int shots = 0; shots < 2 + attempt; ++shots) (void)x.screenshot();
    if (!x.send_button(window, false, 1, px, py)) return heard;
    heard = wait_app_event(hub, name, std::chrono::seconds(3));
  }
  return heard;
}

}  // namespace

TEST(AppProgram, TheExampleAppLoadsFromTheHubAndAnswersAPinch) {
  orv::test::Xvfb x{1280, 720};
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  orv::test::TestHub hub;
  hub.set_static_root(ORVANE_APP_PACKS_DIR);
  orv::test::welcome_and_replay(hub);
  ASSERT_TRUE(hub.start());
  const std::string home = orv::fs::make_temp_dir("orvane-app-program");
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  orv::test::ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {}, {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0").has_value());

  hub.send_to_all(R"({"t":"ops","seq":1,"ops":[{"op":"app.load","place":{"at":"front"},"app":{"id":"spinner",)"
                  R"("version":"1.0.0","entry":"apps/spinner/1.0.0/main.js","lang":"js",)"
                  R"("pack":"/packs/spinner-1.0.0.pck"}}]})");
  orv::Record ack;
  ASSERT_TRUE(orv::test::poll_until([&] { return !(ack = orv::test::hub_ack(hub, 1)).is_null(); },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)));
  ASSERT_EQ(ack["results"][0]["ok"], true) << ack;
  const orv::Record started = wait_app_event(hub, "shown");
  ASSERT_FALSE(started.is_null()) << "the app never ran after its commit";
  EXPECT_EQ(started["app"], "spinner");
  EXPECT_EQ(started["data"], (orv::Record{{"pinches", 0}}));
  const orv::Record state = orv::test::hub_event(hub, "app_state");
  EXPECT_EQ(state, (orv::Record{{"ev", "app_state"}, {"app", "spinner"}, {"state", "ready"}}));

  // A click on the block in the middle of the window is a pinch on it.
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(orv::test::poll_until([&] { return (window = x.shown_window(width, height)) != 0; },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)));
  const orv::Record pinched = click_until_event(x, window, width / 2, height / 2, hub, "pinched");
  ASSERT_FALSE(pinched.is_null()) << "the app never heard the pinch";
  EXPECT_EQ(pinched["data"]["hand"], "right");
  EXPECT_GE(pinched["data"]["pinches"].get<int>(), 1);

  // Its count is kept in the app's store for the room.
  bool stored = false;
  for (const auto& room : orv::fs::dir_entries(orv::fs::join(home, "orvane-reality/app-data"))) {
    const auto text =
        orv::fs::read_file(orv::fs::join(home, "orvane-reality/app-data/" + room.name + "/spinner/store.json"));
    if (text && orv::rec::parse(*text).value_or(orv::Record())["pinches"].is_number()) stored = true;
  }
  EXPECT_TRUE(stored);
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}

TEST(AppProgram, AnAppOpensAWindowFromItsPackAndAClickOnItsButtonReachesTheApp) {
  orv::test::Xvfb x{1280, 720};
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  const std::string packs = orv::fs::make_temp_dir("orvane-panel-packs");
  // One button over the whole window, so a click anywhere on the page is on it.
  ASSERT_TRUE(orv::test::write_zip(
      orv::fs::join(packs, "card-1.pck"),
      {{"apps/card/1/main.js",
        "export function app_start(kit) {\n"
        "  const w = kit.panel('card', { type: 'native', scene: 'ui/card.json' }, [0.5, 0.35],\n"
        "                      { local: { p: [0, 0, 0] } });\n"
        "  if (!w) return false;\n"
        "  let presses = 0, shown = false;\n"
        "  kit.on_frame(() => { if (!shown) { shown = true; kit.emit('opened', { window: w }); } });\n"
        "  kit.on_panel(w, (kind, control) => {\n"
        "    if (kind === 'pressed') kit.emit('pressed', { control, presses: ++presses });\n"
        "  });\n"
        "  return true;\n"
        "}\n"},
       {"apps/card/1/ui/card.json",
        R"({"size": [500, 350], "root": {"type": "button", "name": "go", "text": "Go", "font_size": 60,)"
        R"( "anchors": [0, 0, 1, 1]}})"}}));
  orv::test::TestHub hub;
  hub.set_static_root(packs);
  orv::test::welcome_and_replay(hub);
  ASSERT_TRUE(hub.start());
  const std::string home = orv::fs::make_temp_dir("orvane-panel-program");
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  orv::test::ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {}, {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0").has_value());

  hub.send_to_all(R"({"t":"ops","seq":1,"ops":[{"op":"app.load","place":{"at":"front"},"app":{"id":"card",)"
                  R"("version":"1","entry":"apps/card/1/main.js","lang":"js","pack":"/packs/card-1.pck"}}]})");
  orv::Record ack;
  ASSERT_TRUE(orv::test::poll_until([&] { return !(ack = orv::test::hub_ack(hub, 1)).is_null(); },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)));
  ASSERT_EQ(ack["results"][0]["ok"], true) << ack;
  const orv::Record opened = wait_app_event(hub, "opened");
  ASSERT_FALSE(opened.is_null()) << "the app never ran after its commit";
  EXPECT_EQ(opened["data"]["window"], "app:card/card");

  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(orv::test::poll_until([&] { return (window = x.shown_window(width, height)) != 0; },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)));
  const orv::Record pressed = click_until_event(x, window, width / 2, height / 2, hub, "pressed");
  ASSERT_FALSE(pressed.is_null()) << "the app never heard its button";
  EXPECT_EQ(pressed["data"]["control"], "go");
  EXPECT_GE(pressed["data"]["presses"].get<int>(), 1);

  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
  (void)orv::fs::remove_all(packs);
}

TEST(AppProgram, AHubLoadWithoutAPlaceOpensWhereAThingPutInFrontStands) {
  orv::test::TestHub hub;
  hub.set_static_root(ORVANE_APP_PACKS_DIR);
  orv::test::welcome_and_replay(hub);
  ASSERT_TRUE(hub.start());
  const std::string home = orv::fs::make_temp_dir("orvane-app-program");
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  orv::test::ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0").has_value());

  hub.send_to_all(R"({"t":"ops","seq":1,"ops":[)"
                  R"({"op":"put","place":{"at":"front"},"thing":{"id":"marker","kind":"node",)"
                  R"("shape":{"type":"box","size":[0.1,0.1,0.1]}}},)"
                  R"({"op":"app.load","app":{"id":"spinner","version":"1.0.0",)"
                  R"("entry":"apps/spinner/1.0.0/main.js","lang":"js","pack":"/packs/spinner-1.0.0.pck"}}]})");
  orv::Record ack;
  ASSERT_TRUE(orv::test::poll_until([&] { return !(ack = orv::test::hub_ack(hub, 1)).is_null(); },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)));
  const orv::Record& results = ack["results"];
  ASSERT_EQ(results[0]["ok"], true) << ack;
  ASSERT_EQ(results[1]["ok"], true) << ack;
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(results[1]["pose"]["p"][i].get<double>(), results[0]["pose"]["p"][i].get<double>(), 1e-3) << ack;
  // The load is committed with the batch's ack.
  orv::Record state;
  EXPECT_TRUE(orv::test::poll_until([&] { return !(state = orv::test::hub_event(hub, "app_state")).is_null(); },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)));
  EXPECT_EQ(state, (orv::Record{{"ev", "app_state"}, {"app", "spinner"}, {"state", "ready"}}));
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}
