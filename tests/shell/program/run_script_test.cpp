// scripts/run as a user starts it from a clone: the first time, before the
// long compile, it says that a first build takes long; once the program is
// built it says nothing and starts it. The script runs as it is, copied into
// a clone-shaped folder, with a stand-in for cmake on the path that notes
// its calls and "builds" a program that prints its arguments: a real first
// build is half an hour of compiling.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "tests/support/child_process.h"

using orv::test::ChildProcess;

namespace {

constexpr const char* kFirstBuild = "First build:";

// The cmake stand-in: every call goes to calls.txt; a build prints a ninja
// count and leaves the program where the preset builds it.
constexpr const char* kCmake = R"(#!/usr/bin/env bash
echo "$*" >> "$CALLS"
if [ "$1" = "--build" ]; then
  echo "[1/1] Linking CXX executable shell/orvane-reality"
  mkdir -p build/ci/shell
  printf '#!/usr/bin/env bash\necho "program started with: $*"\n' > build/ci/shell/orvane-reality
  chmod +x build/ci/shell/orvane-reality
fi
)";

struct Clone {
  std::string root = orv::fs::make_temp_dir("orvane-run-script");
  std::string bin = orv::fs::join(root, "bin");
  std::string calls = orv::fs::join(root, "calls.txt");
  std::string clone = orv::fs::join(root, "clone");
  ~Clone() { (void)orv::fs::remove_all(root); }

  bool make() {
    if (orv::fs::make_dirs(orv::fs::join(clone, "scripts")) != orv::Error::Ok ||
        orv::fs::make_dirs(bin) != orv::Error::Ok)
      return false;
    std::error_code ec;
    std::filesystem::copy_file(std::string(ORVANE_TEST_DATA_DIR) + "/../../scripts/run",
                               orv::fs::join(clone, "scripts/run"), ec);
    return !ec && orv::fs::write_file(orv::fs::join(bin, "cmake"), kCmake) == orv::Error::Ok &&
           ::chmod(orv::fs::join(bin, "cmake").c_str(), 0755) == 0;
  }

  // Runs the script from outside the clone, as `clone/scripts/run --headless`.
  std::vector<std::string> run(int& status) {
    ChildProcess p;
    const char* path = std::getenv("PATH");
    status = -1;
    if (!p.start("/bin/bash", {orv::fs::join(clone, "scripts/run"), "--headless"},
                 {{"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}, {"CALLS", calls}}))
      return {};
    status = p.wait_exit().value_or(-1);
    return p.lines();
  }
};

int index_of(const std::vector<std::string>& lines, const std::string& part) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(part) != std::string::npos) return int(i);
  return -1;
}

}  // namespace

TEST(RunScript, AFirstBuildSaysSoBeforeTheCompileAndALaterRunStartsTheProgramWithoutIt) {
  Clone c;
  ASSERT_TRUE(c.make());

  int status = -1;
  const std::vector<std::string> first = c.run(status);
  EXPECT_EQ(status, 0);
  const int said = index_of(first, kFirstBuild);
  const int counted = index_of(first, "[1/1]");
  const int started = index_of(first, "program started with: --headless");
  ASSERT_GE(said, 0) << "a fresh clone's run says nothing before compiling";
  EXPECT_NE(first[std::size_t(said)].find("about 640 steps"), std::string::npos) << first[std::size_t(said)];
  EXPECT_LT(said, counted) << "the line comes before ninja's count";
  EXPECT_LT(counted, started);
  std::string calls;
  ASSERT_EQ(orv::fs::read_file(c.calls, calls), orv::Error::Ok);
  EXPECT_NE(calls.find("--preset ci\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("--build --preset ci --target orvane-reality orvane-test-hub orvane_app_packs"),
            std::string::npos)
      << calls;

  const std::vector<std::string> again = c.run(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(index_of(again, kFirstBuild), -1) << "a built tree still hears of a first build";
  EXPECT_GE(index_of(again, "program started with: --headless"), 0);
}
