// Typing in the desktop program: the hub focuses a window, the desktop
// keyboard types an address into its bar, and the hub hears which site the
// window then shows.
#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "tests/shell/program/program_hub.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"
#include "tests/support/xvfb.h"

using orv::test::ChildProcess;
using orv::test::hub_ack;

namespace {

bool poll(const std::function<bool()>& done) {
  return orv::test::poll_until(done, [] { std::this_thread::yield(); }, std::chrono::seconds(30));
}

// The origins of every "site" report the hub heard for that window.
std::vector<std::string> sites_of(const orv::test::TestHub& hub, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& f : hub.received_frames()) {
    auto r = orv::rec::parse(f);
    if (!r || orv::rec::get_string(*r, "t") != "event") continue;
    const orv::Record& e = (*r)["e"];
    if (e.value("ev", "") == "app" && e.value("app", "") == "shell:browser" && e.value("name", "") == "site" &&
        e["data"].value("id", "") == id)
      out.push_back(e["data"].value("origin", ""));
  }
  return out;
}

struct DesktopRun {
  orv::test::Xvfb x{1280, 720};
  orv::test::TestHub hub;
  ChildProcess program;
  std::string home = orv::fs::make_temp_dir("orvane-program");
  unsigned long window = 0;
  std::int64_t seq = 0;

  bool start(std::string& why) {
    if (!x.start(why)) return false;
    if (!hub.start()) return (why = "the hub did not start"), false;
    orv::test::welcome_and_replay(hub);
    if (!orv::test::write_hub_url(home, hub.ws_url())) return (why = "no settings"), false;
    if (!program.start(ORVANE_PROGRAM, {}, {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}}))
      return (why = "the program did not start"), false;
    if (!program.wait_for_line("ORVANE_REPLAY end things=0")) return (why = "no replay"), false;
    int w = 0, h = 0;
    if (!poll([&] { return (window = x.shown_window(w, h)) != 0; })) return (why = "no window"), false;
    return true;
  }
  ~DesktopRun() {
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait_exit().value_or(-1), 0);
    hub.stop();
    (void)orv::fs::remove_all(home);
  }
  orv::Record run(orv::Record op) { return orv::test::run_op(hub, ++seq, std::move(op)); }
  void type(std::initializer_list<const char*> keysyms) {
    for (const char* k : keysyms) {
      EXPECT_TRUE(x.send_key(window, true, k));
      EXPECT_TRUE(x.send_key(window, false, k));
    }
  }
};

TEST(ProgramTyping, TheHubFocusesAWindowAndDesktopKeysTypeItsAddressUntilItOpens) {
  DesktopRun run;
  std::string why;
  ASSERT_TRUE(run.start(why)) << why;
  const orv::Record put = run.run(orv::Record{
      {"op", "put"},
      {"thing",
       {{"id", "browser"},
        {"kind", "panel"},
        {"content", {{"type", "web"}, {"url", "about:blank"}}},
        {"size", {0.8, 0.5}},
        {"pose", {{"p", {0.0, 1.5, -1.2}}}}}}});
  ASSERT_EQ(put["ok"], true) << put.dump();

  // Without focus there is no field to type into.
  orv::Record typed = run.run(orv::Record{{"op", "type"}, {"id", "browser"}, {"text", "hello"}});
  EXPECT_EQ(typed["ok"], false);
  EXPECT_EQ(typed["msg"], "no focused field in a visible web panel");

  ASSERT_EQ(run.run(orv::Record{{"op", "focus"}, {"id", "browser"}})["ok"], true);
  // The start page reported itself when it was put.
  ASSERT_EQ(sites_of(run.hub, "browser"), std::vector<std::string>{"about:blank"});
  run.type({"d", "o", "c", "s", "period", "e", "x", "a", "m", "p", "l", "e", "x", "BackSpace", "slash", "g", "Return"});
  ASSERT_TRUE(poll([&] { return sites_of(run.hub, "browser").size() == 2; })) << "the typed address never opened";
  EXPECT_EQ(sites_of(run.hub, "browser").back(), "https://docs.example");

  // The page's own history answers the hub's navigation.
  ASSERT_EQ(run.run(orv::Record{{"op", "browse"}, {"id", "browser"}, {"action", "load"},
                                {"url", "https://news.example:8443/today"}})["ok"],
            true);
  ASSERT_TRUE(poll([&] { return sites_of(run.hub, "browser").size() == 3; }));
  EXPECT_EQ(sites_of(run.hub, "browser").back(), "https://news.example:8443");
  ASSERT_EQ(run.run(orv::Record{{"op", "browse"}, {"id", "browser"}, {"action", "back"}})["ok"], true);
  ASSERT_TRUE(poll([&] { return sites_of(run.hub, "browser").size() == 4; }));
  EXPECT_EQ(sites_of(run.hub, "browser").back(), "https://docs.example");
  const orv::Record refused =
      run.run(orv::Record{{"op", "browse"}, {"id", "browser"}, {"action", "load"}, {"url", "http://plain.example/"}});
  EXPECT_EQ(refused["msg"], "no visible web panel or unsupported address");
}

TEST(ProgramTyping, AClickOnTheStartPagesFieldFocusesTheWindowAndDesktopKeysTypeItsAddress) {
  DesktopRun run;
  std::string why;
  ASSERT_TRUE(run.start(why)) << why;
  const orv::Record put = run.run(orv::Record{
      {"op", "put"},
      {"thing",
       {{"id", "browser"},
        {"kind", "panel"},
        {"content", {{"type", "web"}, {"url", "about:blank"}}},
        {"size", {0.8, 0.5}}}},
      {"place", {{"at", "front"}}}});
  ASSERT_EQ(put["ok"], true) << put.dump();
  int width = 0, height = 0;
  ASSERT_NE(run.x.shown_window(width, height), 0u);

  // The window is put 1.2 m ahead of the wearer with its middle at eye
  // height; its start page's field lies a third of the way down the page,
  // 7 cm above the middle: about 27 pixels above the middle of a view of
  // 75 degrees.
  const int cx = width / 2, cy = height / 2 - 27 * height / 720;
  // The program may take the press before the motion that led to it: the
  // click is repeated until it lands on the field. The pointer reads the
  // button once a frame, so the button stays down over two hub round trips.
  const orv::Record still{{"op", "patch"}, {"id", "browser"}, {"set", {{"title", "Browser"}}}};
  bool clicked = false;
  for (int attempt = 0; attempt < 20 && !clicked; ++attempt) {
    ASSERT_TRUE(run.x.send_motion(run.window, cx, cy));
    ASSERT_TRUE(run.x.send_button(run.window, true, 1, cx, cy));
    for (int trip = 0; trip < 2; ++trip) ASSERT_EQ(run.run(still)["ok"], true);
    ASSERT_TRUE(run.x.send_button(run.window, false, 1, cx, cy));
    clicked = run.program
                  .wait_for_line("ORVANE_POINTER hand=right raw=start:address adjusted=start:address action=address",
                                 std::chrono::seconds(2))
                  .has_value();
  }
  ASSERT_TRUE(clicked) << "the click never reached the start page's field";
  run.type({"d", "o", "c", "s", "period", "e", "x", "a", "m", "p", "l", "e", "Return"});
  ASSERT_TRUE(poll([&] { return sites_of(run.hub, "browser").size() == 2; })) << "the typed address never opened";
  EXPECT_EQ(sites_of(run.hub, "browser").back(), "https://docs.example");
}

}  // namespace
