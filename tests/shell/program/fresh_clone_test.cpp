// The suites run as on a fresh clone: the home folder is an empty one of
// the test process's own, not the account's, and no ORVANE_* variable
// points at an asset folder; the programs a test starts inherit both.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/core/file_io.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace {

bool asset_variable(const std::string& entry) {
  return entry.rfind("ORVANE_", 0) == 0 && entry.rfind("ORVANE_TEST_", 0) != 0 && entry.rfind("ORVANE_UPDATE_", 0) != 0;
}

}  // namespace

TEST(FreshClone, TestsAndTheProgramsTheyStartHaveAnEmptyHomeOfTheirOwnAndNoAssetVariable) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(orv::fs::is_dir(home)) << home;
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  EXPECT_NE(std::string(home), std::string(account->pw_dir)) << "the tests read the account's own home";
  // Whatever a test before this one wrote there, no showcase asset folder.
  EXPECT_FALSE(orv::fs::exists(orv::fs::join(home, "orvane-reality"))) << home;
  for (char** e = environ; *e; ++e) EXPECT_FALSE(asset_variable(*e)) << *e;

  // A program started with nothing of the test's own sees the same.
  orv::test::ChildProcess env;
  ASSERT_TRUE(env.start("/usr/bin/env", {}));
  ASSERT_TRUE(env.wait_for_line("HOME="));
  ASSERT_EQ(env.wait_exit().value_or(-1), 0);
  (void)env.wait_for_line("\n", std::chrono::milliseconds(100));  // the rest of what it printed
  int homes = 0;
  for (const std::string& line : env.lines()) {
    EXPECT_FALSE(asset_variable(line)) << line;
    if (line.rfind("HOME=", 0) == 0) {
      ++homes;
      EXPECT_EQ(line, std::string("HOME=") + home);
    }
  }
  EXPECT_EQ(homes, 1);
}
