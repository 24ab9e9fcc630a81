// The program as its users start and stop it.
#include <gtest/gtest.h>

#include <csignal>

#include "engine/core/file_io.h"
#include "tests/support/child_process.h"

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
