// The hub's session token is the one credential the program holds: a whole
// run of the real program (connect, ops, a spoken say event, a reconnection)
// prints it nowhere.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <string>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "tests/shell/program/program_hub.h"
#include "tests/support/child_process.h"
#include "tests/support/spoken_wav.h"
#include "tests/support/test_hub.h"
#include "tests/support/xvfb.h"

using orv::test::ChildProcess;

namespace {

// A token no other text of the run could hold by chance.
constexpr const char* kToken = "tok-Zq81-credential-4f2a";

bool poll(const std::function<bool()>& done) {
  return orv::test::poll_until(done, [] { std::this_thread::yield(); }, std::chrono::seconds(20));
}

int connected_lines(const ChildProcess& p) {
  return int(std::count_if(p.lines().begin(), p.lines().end(), [](const std::string& l) {
    return l.rfind("ORVANE_LINK connected to ", 0) == 0;
  }));
}

}  // namespace

TEST(Program, NoLineOfAWholeRunHoldsTheHubsSessionToken) {
  const std::string wav = orv::test::spoken_wav_file("hello");
  ASSERT_FALSE(wav.empty()) << "espeak-ng made no speech";
  orv::test::Xvfb x(640, 480);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  orv::test::welcome_and_replay(hub, kToken);
  hub.set_speech_reply({200, {{"Content-Type", "application/json"}}, R"({"text":" hello "})", false});
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));

  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {},
                      {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}, {"ALSOFT_DRIVERS", "null"}, {"ORVANE_MIC_FILE", wav}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0")) << "the room never became ready";

  // Ops: a box in front of the wearer, and one the scene refuses.
  hub.send_to_all(R"({"t":"ops","seq":1,"ops":[{"op":"put","thing":{"id":"cup","kind":"node",)"
                  R"("shape":{"type":"box","size":[0.1,0.1,0.1]}},"place":{"at":"front","distance":1.2}},)"
                  R"({"op":"remove","id":"shell:session/1"}]})");
  orv::Record ack;
  ASSERT_TRUE(poll([&] { return !(ack = orv::test::hub_ack(hub, 1)).is_null(); })) << "the ops were not acknowledged";
  EXPECT_EQ(ack["results"][0]["ok"], true) << ack;

  // The wearer holds Space while the microphone (the file) speaks: a say event.
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(poll([&] { return (window = x.shown_window(width, height)) != 0; }));
  ASSERT_TRUE(x.send_motion(window, width / 2, height / 2));
  ASSERT_TRUE(x.send_key(window, true, "space"));
  ASSERT_TRUE(p.wait_for_line("ORVANE_MIC file_end"));
  ASSERT_TRUE(x.send_key(window, false, "space"));
  ASSERT_TRUE(poll([&] { return !orv::test::hub_event(hub, "say").is_null(); })) << "no say event reached the hub";
  EXPECT_EQ(orv::test::hub_event(hub, "say")["text"], "hello");

  // The hub drops the link; the program comes back and is welcomed again.
  hub.close_all(1000, "bye");
  ASSERT_TRUE(poll([&] {
    (void)p.wait_for_line("\n", std::chrono::milliseconds(1));
    return connected_lines(p) == 2;
  })) << "no second welcome";
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();

  // Standard output and standard error, every line of them.
  EXPECT_EQ(connected_lines(p), 2);
  EXPECT_GT(p.lines().size(), 20u);
  for (const std::string& line : p.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  (void)orv::fs::remove_all(home);
}
