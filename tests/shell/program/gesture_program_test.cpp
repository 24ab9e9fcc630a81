// The headset program's hand gestures, the simulated hands scripted: the
// middle-finger pinch with the palm toward the face opens the launcher, a
// flick of that pinch chooses a tile, and the fingertip hints count the
// gesture into the input settings file.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <string>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "tests/shell/program/program_hub.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

namespace {

// The left hand (the menu hand) hangs in front of the wearer, palm toward
// the face. Every 3 s it pinches thumb to middle finger, holds the pinch
// well past the launcher's 220 ms, flicks it 7 cm up and to the left (the
// Browser tile's sector of the upper half circle) and lets go there. The
// room locks by its QR code meanwhile; a flick before that opens a local
// window, one after it asks the hub. (A flick that a slow frame made too
// short leaves the launcher open, and the next pinch closes it.)
std::string flicking_left_hand() {
  const auto wrist = [](float dx, float dy) {
    return R"("wrist": {"position": [)" + std::to_string(-0.2f + dx) + ", " + std::to_string(1.3f + dy) + ", -0.35]}";
  };
  const std::string pinch = R"("finger_gaps": {"middle": 0.010})";
  std::string keys;
  for (int cycle = 1; cycle <= 20; ++cycle) {
    const int s = cycle * 3000;
    auto key = [&](int at, const std::string& body, bool hold) {
      if (!keys.empty()) keys += ",";
      keys += R"({"at_ms": )" + std::to_string(s + at) + ", " + body + (hold ? R"(, "hold": true})" : "}");
    };
    key(0, wrist(0, 0), true);
    key(500, wrist(0, 0) + ", " + pinch, true);
    key(1200, wrist(0, 0) + ", " + pinch, false);
    key(1400, wrist(-0.041f, 0.057f) + ", " + pinch, true);
    key(1700, wrist(-0.041f, 0.057f), true);
  }
  return R"("hands": {"left": {"keys": [{"at_ms": 0, )" + wrist(0, 0) + R"(, "hold": true},)" + keys + "]}},";
}

std::size_t lines_with(const std::vector<std::string>& lines, const std::string& needle) {
  return std::size_t(std::count_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

}  // namespace

TEST(Program, OnTheSimulatedHeadsetAFlickOfTheLaunchersPinchAsksTheHubForABrowserAndTheHintsCountIt) {
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  orv::test::welcome_and_replay(hub);
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  // The pointer's own section of the input settings, which the hints' counters
  // must leave as it is.
  const std::string input_file = orv::fs::join(home, "orvane-reality/orvane-input.cfg");
  orv::Settings input;
  ASSERT_EQ(input.set("input", "mode", "hands"), orv::Error::Ok);
  ASSERT_EQ(input.set("input", "hints", "Always"), orv::Error::Ok);
  ASSERT_EQ(input.save(input_file), orv::Error::Ok);

  orv::test::ChildProcess p;
  ASSERT_TRUE(orv::test::start_in_qr_room(p, home, flicking_left_hand()));
  const bool asked = orv::test::poll_until(
      [&] { return !orv::test::app_events(hub, "shell:home", "browser").empty(); },
      [] { std::this_thread::yield(); }, std::chrono::seconds(90));
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  ASSERT_TRUE(asked) << "the hub never heard the flicked Browser tile";
  const std::int64_t opened = std::int64_t(lines_with(p.lines(), "ORVANE_BLOOM hand=left result=opened"));
  const std::int64_t closed = std::int64_t(lines_with(p.lines(), "ORVANE_BLOOM hand=left result=closed"));
  EXPECT_GE(opened, 1);
  EXPECT_LE(closed, opened);

  // Each pinch that opened or closed the launcher counted the menu hand's
  // middle finger; the count was saved by the time the program ended,
  // beside the pointer's own keys.
  orv::Settings saved;
  ASSERT_EQ(saved.load(input_file), orv::Error::Ok);
  EXPECT_EQ(saved.get_int("learning", "0.1", -1), std::min<std::int64_t>(opened + closed, 8));
  EXPECT_EQ(saved.get_int("learning", "1.1", -1), 0) << "the left hand is the menu hand, role 0";
  EXPECT_EQ(saved.get_string("input", "mode", ""), "hands");
  EXPECT_EQ(saved.get_string("input", "hints", ""), "Always");
  hub.stop();
  (void)orv::fs::remove_all(home);
}
