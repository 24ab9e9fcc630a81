// The program's windows moved by the wearer: a hand on the simulated
// headset and the desktop mouse grab a window's bottom edge, carry it aside
// and let go, and the hub hears where it went.
#include <gtest/gtest.h>

#include <csignal>

#include <chrono>
#include <string>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "tests/shell/program/program_hub.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"
#include "tests/support/xvfb.h"

using orv::test::ChildProcess;
using orv::test::hub_ack;
using orv::test::hub_event;

namespace {

// A start-page window 0.8 x 0.5 m put 1.2 m in front of the wearer, facing
// them (the headset shows no other web page without its web view).
const char* kPutWindow =
    R"({"t":"ops","seq":1,"ops":[{"op":"put","thing":{"id":"notes","kind":"panel",)"
    R"("content":{"type":"web","url":"about:blank"},"size":[0.8,0.5]},"place":{"at":"front"}}]})";

bool poll(const std::function<bool()>& done, std::chrono::seconds cap = std::chrono::seconds(40)) {
  return orv::test::poll_until(done, [] { std::this_thread::yield(); }, cap);
}

// A hub that welcomes the shell and replays an empty scene once its room is
// locked, then puts the window.
void welcome_and_put_window(orv::test::TestHub& hub) {
  hub.set_frame_handler([](const std::string& text) -> std::vector<std::string> {
    const auto frame = orv::rec::parse(text);
    if (!frame) return {};
    const std::string t = orv::rec::get_string(*frame, "t");
    if (t == "hello") return {R"({"t":"welcome","v":0,"session":"move","caps":[]})"};
    if (t == "event" && (*frame)["e"].value("ev", "") == "room" && (*frame)["e"].value("state", "") == "locked")
      return {R"({"t":"scene","room":"orvane-room-1","things":[]})", kPutWindow};
    return {};
  });
}

// The right hand's controller track: every three seconds it rests at eye
// level less 25 cm (where the window's bottom edge lies 1.2 m ahead),
// aiming straight ahead, pinches, moves 15 cm to the right in a flick, lets
// go and comes back. The program takes the hand where it is in the frame
// that sees the pinch begin or end, so the hand stays still half a second
// before and after the flick and after letting go: however slowly frames
// come, the pinch is seen beginning at rest and ending aside, and the
// window is carried the whole way (a pinch first seen aside carries it
// nowhere). Whichever cycle first finds the window carries it.
std::string right_hand_cycles(int cycles) {
  const char* rest = R"({"aim": {"position": [0.05, 1.35, -0.3], "look_at": [0.05, 1.35, -5]},)"
                     R"( "pinch_pose": {"position": [0.05, 1.35, -0.3]}})";
  const char* aside = R"({"aim": {"position": [0.2, 1.35, -0.3], "look_at": [0.2, 1.35, -5]},)"
                      R"( "pinch_pose": {"position": [0.2, 1.35, -0.3]}})";
  std::string keys;
  for (int i = 0; i < cycles; ++i) {
    const int t = i * 3000;
    auto key = [&](int at, const char* pose, int trigger) {
      if (!keys.empty()) keys += ",";
      keys += R"({"at_ms": )" + std::to_string(at) + R"(, "poses": )" + pose + R"(, "trigger": )" +
              std::to_string(trigger) + "}";
    };
    key(t, rest, 0);
    key(t + 1000, rest, 0);
    key(t + 1050, rest, 1);
    key(t + 1600, rest, 1);
    key(t + 1650, aside, 1);
    key(t + 2200, aside, 1);
    key(t + 2250, aside, 0);
    key(t + 2800, aside, 0);
    key(t + 2900, rest, 0);
  }
  return R"("controllers": {"right": {"keys": [)" + keys + "]}},";
}

// Starts the program on the simulated headset in a room whose QR code
// hangs on the wall, the wearer standing still, without eye tracking.
bool start_on_headset(ChildProcess& p, const std::string& home, const std::string& fields) {
  const std::string script = orv::fs::join(home, "room.json");
  const std::string text = R"({"events": [{"at_ms": 0, "session": "focused"}], "devices": {"eyes": false},
      "play_area": "LOCAL_FLOOR", "head": {"keys": [{"at_ms": 0, "position": [0, 1.6, 0]}]},)" +
                           fields + R"("spatial": {"qr_codes": [{"id": "tv", "text": "orvane-room-1", "hz": 30,
        "keys": [{"at_ms": 0, "position": [0.3, 1.5, -2]}]}], "planes": []}})";
  if (orv::fs::write_file(script, text) != orv::Error::Ok) return false;
  return p.start(ORVANE_PROGRAM, {"--headless", "--simulated-headset=" + script},
                 {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}});
}

double x_of(const orv::Record& pose) { return pose["p"][0].get<double>(); }

}  // namespace

TEST(Program, OnTheSimulatedHeadsetAHandCarriesAWindowByItsBottomEdgeAndTheHubHearsTheMove) {
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  welcome_and_put_window(hub);
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  ChildProcess p;
  ASSERT_TRUE(start_on_headset(p, home, right_hand_cycles(60)));
  ASSERT_TRUE(poll([&] { return !hub_ack(hub, 1).is_null(); })) << "the window was never put";
  const orv::Record put = hub_ack(hub, 1)["results"][0];
  ASSERT_EQ(put["ok"], true) << put;

  ASSERT_TRUE(poll([&] { return !hub_event(hub, "moved").is_null(); })) << "the hub never heard the move";
  const orv::Record moved = hub_event(hub, "moved");
  EXPECT_EQ(moved["id"], "notes");
  EXPECT_NEAR(moved["size"][0].get<double>(), 0.8, 1e-6);
  EXPECT_NEAR(moved["size"][1].get<double>(), 0.5, 1e-6);
  // 15 cm of hand travel, gained by the reach of a window three times
  // farther away than the hand, across the room's frame.
  const orv::Vec3 from(float(put["pose"]["p"][0].get<double>()), float(put["pose"]["p"][1].get<double>()),
                       float(put["pose"]["p"][2].get<double>()));
  const orv::Vec3 to(float(x_of(moved["pose"])), float(moved["pose"]["p"][1].get<double>()),
                     float(moved["pose"]["p"][2].get<double>()));
  EXPECT_GT(orv::length(to - from), 0.3f);
  EXPECT_TRUE(hub_event(hub, "pinch").is_null()) << "a carry is no tap";
  EXPECT_TRUE(p.wait_for_line("ORVANE_GRAB hand=right down window=notes raw=move adjusted=move"));
  EXPECT_TRUE(p.wait_for_line("ORVANE_GRAB hand=right up window=notes raw=move adjusted=move"));
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}

TEST(Program, TheDesktopMouseDragsAWindowByItsBottomEdgeAndTheHubHearsTheMove) {
  orv::test::Xvfb x(1280, 720);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  welcome_and_put_window(hub);
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {}, {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}}));
  ASSERT_TRUE(poll([&] { return !hub_ack(hub, 1).is_null(); })) << "the window was never put";
  ASSERT_EQ(hub_ack(hub, 1)["results"][0]["ok"], true);
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(poll([&] { return (window = x.shown_window(width, height)) != 0; }));

  // Just below the window's lower edge, in the grip band, 1.2 m ahead of a
  // camera of 75 degrees: about 110 pixels below the middle of the view.
  const int cx = width / 2, cy = height / 2 + 110 * height / 720;
  ASSERT_TRUE(x.send_motion(window, cx, cy));
  // The program may take the press before the motion that led to it: the
  // press is repeated until it holds the window.
  bool grabbed = false;
  for (int attempt = 0; attempt < 20 && !grabbed; ++attempt) {
    ASSERT_TRUE(x.send_motion(window, cx, cy));
    ASSERT_TRUE(x.send_button(window, true, 1, cx, cy));
    grabbed = p.wait_for_line("ORVANE_GRAB hand=right down window=notes raw=move adjusted=move",
                              std::chrono::seconds(2))
                  .has_value();
    if (!grabbed) { ASSERT_TRUE(x.send_button(window, false, 1, cx, cy)); }
  }
  ASSERT_TRUE(grabbed) << "the press never took the window's edge";
  // The release takes the window to where the last motion aims, unsmoothed.
  for (int step = 1; step <= 20; ++step) ASSERT_TRUE(x.send_motion(window, cx + 10 * step, cy));
  ASSERT_TRUE(x.send_button(window, false, 1, cx + 200, cy));
  ASSERT_TRUE(poll([&] { return !hub_event(hub, "moved").is_null(); })) << "the hub never heard the move";
  const orv::Record moved = hub_event(hub, "moved");
  EXPECT_EQ(moved["id"], "notes");
  EXPECT_GT(x_of(moved["pose"]), x_of(hub_ack(hub, 1)["results"][0]["pose"]) + 0.2) << "moved to the right";
  EXPECT_TRUE(p.wait_for_line("ORVANE_GRAB hand=right up window=notes raw=move adjusted=move"));
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}
