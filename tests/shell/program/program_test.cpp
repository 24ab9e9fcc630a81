// The program as its users start and stop it.
#include <gtest/gtest.h>

#include <csignal>

#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

using orv::test::ChildProcess;

TEST(Program, HeadlessRunEndsCleanlyOnSigintAndSigterm) {
  for (int sig : {SIGINT, SIGTERM}) {
    std::string home = orv::fs::make_temp_dir("orvane-program");
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
    auto started = p.wait_for_line("ORVANE_START");
    ASSERT_TRUE(started) << "the program never reported its start";
    EXPECT_NE(started->find("headless=true"), std::string::npos);
    EXPECT_NE(started->find(home), std::string::npos);
    ASSERT_TRUE(p.send_signal(sig));
    auto status = p.wait_exit();
    ASSERT_TRUE(status) << "the program did not stop after signal " << sig;
    EXPECT_EQ(*status, 0) << "signal " << sig;
    orv::fs::remove_all(home);
  }
}

TEST(Program, PcvrWithoutAnXrSessionExitsWithStatusOne) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless", "--pcvr"}, {{"XDG_DATA_HOME", home}, {"XR_RUNTIME_JSON", "/nonexistent.json"}}));
  auto status = p.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  bool said = false;
  for (const auto& l : p.lines())
    said = said || l.find("PCVR launch requires an initialized OpenXR session. Connect the headset to WiVRn and retry.") !=
                       std::string::npos;
  EXPECT_TRUE(said);
  orv::fs::remove_all(home);
}

TEST(Program, HeadlessDesktopConnectsToTheHubAndReportsItsLockedRoom) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  hub.set_frame_handler([](const std::string& text) -> std::vector<std::string> {
    if (text.find("\"hello\"") == std::string::npos) return {};
    return {R"({"t":"welcome","v":0,"session":"e2e","caps":[]})"};
  });
  orv::Settings s;
  s.set("link", "hub_url", hub.ws_url());
  orv::fs::make_dirs(orv::fs::join(home, "orvane-reality"));
  ASSERT_EQ(s.save(orv::fs::join(home, "orvane-reality/orvane-reality.cfg")), orv::Error::Ok);
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_DESKTOP_READY"));
  // The room event answers the welcome: locked, by hand, for the default room.
  bool locked = orv::test::poll_until(
      [&] {
        for (const auto& f : hub.received_frames()) {
          auto r = orv::rec::parse(f);
          if (r && orv::rec::get_string(*r, "t") == "event" && (*r)["e"].value("ev", "") == "room" &&
              (*r)["e"].value("state", "") == "locked" && (*r)["e"].value("method", "") == "manual" &&
              (*r)["e"].value("room", "") == "orvane-room-1")
            return true;
        }
        return false;
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(20));
  EXPECT_TRUE(locked);
  auto frames = hub.received_frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames[0].find("\"device\":\"desktop\""), std::string::npos);
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  orv::fs::remove_all(home);
}
