// What a new user meets when the program starts: the version text is one.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "tests/shell/program/program_hub.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

using orv::test::ChildProcess;

namespace {

std::string said(const ChildProcess& p) {
  std::string out;
  for (const auto& l : p.lines()) out += l + "\n";
  return out;
}

}  // namespace

TEST(Program, TheHellosShellIdIsTheTextVersionPrints) {
  ChildProcess version;
  ASSERT_TRUE(version.start(ORVANE_PROGRAM, {"--version"}, {{"DISPLAY", ""}}));
  ASSERT_EQ(version.wait_exit().value_or(-1), 0);
  ASSERT_EQ(version.lines().size(), 1u) << said(version);
  const std::string printed = version.lines()[0];

  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  ASSERT_TRUE(hub.wait_for_frames(1, [&] { (void)p.wait_for_line("\n", std::chrono::milliseconds(10)); }));
  const auto hello = orv::rec::parse(hub.received_frames()[0]);
  ASSERT_TRUE(hello);
  EXPECT_EQ(orv::rec::get_string(*hello, "t"), "hello");
  EXPECT_EQ(orv::rec::get_string(*hello, "shell"), printed);
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}
