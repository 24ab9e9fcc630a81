// What a new user meets when the program starts: a missing package folder
// and a hub address the link can never dial are each said in one line, the
// version text is one, the frame loop wakes on a short slice, the drawing
// goes to the driver's own thread, and a start that changes no setting
// leaves the settings files as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <ctime>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "engine/core/time_slice.h"
#include "tests/shell/program/program_hub.h"
#include "tests/support/child_process.h"
#include "tests/support/driver_threads.h"
#include "tests/support/test_hub.h"

using orv::test::ChildProcess;

namespace {

std::vector<std::string> lines_holding(const ChildProcess& p, const std::string& needle) {
  std::vector<std::string> out;
  for (const auto& l : p.lines())
    if (l.find(needle) != std::string::npos) out.push_back(l);
  return out;
}

std::string said(const ChildProcess& p) {
  std::string out;
  for (const auto& l : p.lines()) out += l + "\n";
  return out;
}

// The settings file of the user folder under `home` holding `text`.
std::string write_user_settings(const std::string& home, const std::string& name, const std::string& text) {
  const std::string dir = orv::fs::join(home, "orvane-reality");
  EXPECT_EQ(orv::fs::make_dirs(dir), orv::Error::Ok);
  const std::string file = orv::fs::join(dir, name);
  EXPECT_EQ(orv::fs::write_file(file, text), orv::Error::Ok);
  return file;
}

}  // namespace

TEST(Program, AMissingPackageFolderIsNamedOnceWithTheVariableThatChoseItAndNothingStarts) {
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  const std::string plain_file = orv::fs::join(home, "plain-file");
  ASSERT_EQ(orv::fs::write_file(plain_file, "x"), orv::Error::Ok);
  struct Case {
    const char* name;
    std::string folder;
  };
  const Case cases[] = {{"a folder that is not there", orv::fs::join(home, "no-package")},
                        {"a file in its place", plain_file},
                        {"a name with a line break", orv::fs::join(home, "two\nlines")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"},
                        {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}, {"ORVANE_PACKAGE_DIR", c.folder}}));
    const auto status = p.wait_exit();
    ASSERT_TRUE(status) << "it kept running without its package";
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(lines_holding(p, "package folder"),
              (std::vector<std::string>{"ERROR: package folder " + orv::log::escape(c.folder) +
                                        " does not exist (set by ORVANE_PACKAGE_DIR); the shell cannot start without "
                                        "its shaders, fonts and textures"}))
        << said(p);
    EXPECT_TRUE(lines_holding(p, "WARNING").empty()) << "no line for each file it would have read:\n" << said(p);
    EXPECT_TRUE(lines_holding(p, "ORVANE_START").empty()) << "nothing of the shell runs";
  }
  (void)orv::fs::remove_all(home);
}

TEST(Program, AHubAddressThatIsNotWsOrWssIsRefusedInOneLineAndTheLinkStaysOff) {
  const std::vector<std::string> addresses = {"http://127.0.0.1:8770/zmp", "127.0.0.1:8770", "ws://", "ws//hub/zmp",
                                              "wss://hub.example/\x1b[2Jzmp",
                                              "http://ORVUSER:ORVPASS@127.0.0.1:8770/zmp?token=URLTOKEN123#FRAGSECRET"};
  for (const std::string& address : addresses) {
    SCOPED_TRACE(orv::log::escape(address));
    const std::string home = orv::fs::make_temp_dir("orvane-program");
    orv::Settings s;
    ASSERT_EQ(s.set("link", "hub_url", address), orv::Error::Ok);
    const std::string file = write_user_settings(home, "orvane-reality.cfg", "");
    ASSERT_EQ(s.save(file), orv::Error::Ok);
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
    // The room locks on the first frames, when the link would have dialled.
    ASSERT_TRUE(p.wait_for_line(R"("state":"locked")")) << said(p);
    ASSERT_TRUE(p.send_signal(SIGTERM));
    EXPECT_EQ(p.wait_exit().value_or(-1), 0);
    EXPECT_EQ(lines_holding(p, "hub address"),
              (std::vector<std::string>{"WARNING: hub address " + orv::log::url(address) + " ([link] hub_url of " +
                                        orv::log::escape(file) +
                                        ") is not a ws:// or wss:// address with a host; the hub link stays off"}))
        << said(p);
    for (const char* secret : {"ORVUSER", "ORVPASS", "URLTOKEN123", "FRAGSECRET"})
      EXPECT_TRUE(lines_holding(p, secret).empty()) << secret << " shows:\n" << said(p);
    EXPECT_TRUE(lines_holding(p, "ORVANE_LINK").empty()) << "never dialled:\n" << said(p);
    (void)orv::fs::remove_all(home);
  }
}

// A hub address may carry a user part, a token in its query and a fragment:
// the link dials it, yet no line of the program's output holds any of them,
// neither while connected nor once the hub is gone and the link retries.
TEST(Program, NoLineShowsTheSecretsOfAHubAddress) {
  orv::test::TestHub hub;
  orv::test::welcome_and_replay(hub);
  ASSERT_TRUE(hub.start());
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  const int port = hub.port();
  const std::string address = "ws://ORVUSER:ORVPASS@127.0.0.1:" + std::to_string(port) +
                              "/zmp?token=URLTOKEN123&room=kitchen#FRAGSECRET";
  ASSERT_TRUE(orv::test::write_hub_url(home, address));
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_LINK connected to")) << said(p);
  hub.stop();
  ASSERT_TRUE(p.wait_for_line("retrying in")) << said(p);
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  const std::string masked = "ws://***@127.0.0.1:" + std::to_string(port) + "/zmp?token=***&room=***#***";
  EXPECT_FALSE(lines_holding(p, "connected to " + masked).empty()) << said(p);
  for (const char* secret : {"ORVUSER", "ORVPASS", "URLTOKEN123", "kitchen", "FRAGSECRET"})
    EXPECT_TRUE(lines_holding(p, secret).empty()) << secret << " printed:\n" << said(p);
  (void)orv::fs::remove_all(home);
}

// The program started headless against its own hub, run until it said
// hello, stopped at the end (and its stop checked).
struct HelloRun {
  orv::test::TestHub hub;
  std::string home = orv::fs::make_temp_dir("orvane-program");
  ChildProcess p;

  bool start() {
    return hub.start() && orv::test::write_hub_url(home, hub.ws_url()) &&
           p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}) &&
           hub.wait_for_frames(1, [&] { (void)p.wait_for_line("\n", std::chrono::milliseconds(10)); });
  }
  ~HelloRun() {
    if (p.running()) {
      p.send_signal(SIGTERM);
      EXPECT_EQ(p.wait_exit().value_or(-1), 0);
    }
    hub.stop();
    (void)orv::fs::remove_all(home);
  }
};

TEST(Program, TheHellosShellIdIsTheTextVersionPrints) {
  ChildProcess version;
  ASSERT_TRUE(version.start(ORVANE_PROGRAM, {"--version"}, {{"DISPLAY", ""}}));
  ASSERT_EQ(version.wait_exit().value_or(-1), 0);
  ASSERT_EQ(version.lines().size(), 1u) << said(version);
  const std::string printed = version.lines()[0];

  HelloRun run;
  ASSERT_TRUE(run.start());
  const auto hello = orv::rec::parse(run.hub.received_frames()[0]);
  ASSERT_TRUE(hello);
  EXPECT_EQ(orv::rec::get_string(*hello, "t"), "hello");
  EXPECT_EQ(orv::rec::get_string(*hello, "shell"), printed);
}

// A hub's op reaches a program whose every core may be busy with other
// work: its frame loop runs on a short slice, so a message that wakes it is
// handled without waiting for a neighbour's slice to run out.
TEST(Program, TheFrameLoopWakesOnAShortSliceAndItsOtherThreadsDoNot) {
  if (orv::time_slice().count() == 0) GTEST_SKIP() << "this kernel keeps one slice for every thread";
  HelloRun run;
  ASSERT_TRUE(run.start());
  const ChildProcess& p = run.p;
  const auto usual = orv::time_slice();
  EXPECT_EQ(orv::time_slice(p.pid()), std::chrono::microseconds(100));
  int others = 0;
  std::vector<std::string> tasks;
  const std::string task_dir = "/proc/" + std::to_string(p.pid()) + "/task";
  ASSERT_EQ(orv::fs::list_dir(task_dir, tasks), orv::Error::Ok);
  for (const std::string& task : tasks) {
    if (task == std::to_string(p.pid())) continue;
    std::string name;
    (void)orv::fs::read_file(task_dir + "/" + task + "/comm", name);
    // A library's background thread may run in the idle class, which has no slice.
    const auto slice = orv::time_slice(std::stoi(task));
    EXPECT_NE(slice, std::chrono::microseconds(100)) << "thread " << task << " " << name;
    if (slice == usual) ++others;
  }
  EXPECT_GT(others, 0) << "the program's other threads keep the usual slice";
}

// On Mesa's software renderer the program's drawing is carried out on the
// driver's own thread, so the frame loop only queues it; and the driver
// does not say so on the terminal.
TEST(Program, ItsDrawingIsCarriedOutOnTheDriversThreadAndTheDriverSaysNothingOfIt) {
  HelloRun run;
  ASSERT_TRUE(run.start());
  ChildProcess& p = run.p;
  ASSERT_TRUE(!lines_holding(p, "ORVANE_RENDER ").empty() || p.wait_for_line("ORVANE_RENDER ")) << said(p);
  const std::vector<std::string> render = lines_holding(p, "ORVANE_RENDER ");
  ASSERT_EQ(render.size(), 1u) << said(p);
  if (render[0].find("backend=egl") == std::string::npos || render[0].find("llvmpipe") == std::string::npos)
    GTEST_SKIP() << "not Mesa's software renderer: " << render[0];
  EXPECT_FALSE(orv::test::driver_threads(std::to_string(p.pid())).empty());
  EXPECT_TRUE(lines_holding(p, "ATTENTION").empty()) << said(p);
}

// The wearer's files in their own layout, with comments, the companion on:
// a run that changes no setting leaves every one of them to the byte and
// the second.
TEST(Program, AStartAndStopThatChangeNoSettingLeaveTheSettingsFilesAsTheyWere) {
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  orv::test::welcome_and_replay(hub);
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  const std::map<std::string, std::string> files = {
      {"orvane-reality.cfg", "# where my hub is\n[link]\nhub_url   =  \"" + hub.ws_url() +
                                 "\"\n\n[room]\nmapping_enabled = true\n[voice]\ncompanion = true   # talk to it\n"},
      {"orvane-input.cfg", "[input]\nmode = \"hands\"\nrays = true\n"},
      {"orvane-perf.cfg", "[display]\nshow_fps = false\nsharpness = 2\n"}};
  std::map<std::string, std::string> paths;
  for (const auto& [name, text] : files) paths[name] = write_user_settings(home, name, text);
  // An hour back, so that a rewrite cannot keep the time by chance.
  const std::time_t hour_ago = std::time(nullptr) - 3600;
  const timespec times[2] = {{hour_ago, 0}, {hour_ago, 0}};
  for (const auto& [name, path] : paths) ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << name;

  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  // The companion tells the hub it is on and the hub's scene comes in, in
  // either order.
  for (const char* line : {"ORVANE_REPLAY end things=0", "ORVANE_COMPANION mode_sent on=true"})
    ASSERT_TRUE(!lines_holding(p, line).empty() || p.wait_for_line(line)) << said(p);
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  for (const auto& [name, path] : paths) {
    SCOPED_TRACE(name);
    EXPECT_EQ(orv::fs::read_file(path).value_or(""), files.at(name));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, hour_ago);
  }
  hub.stop();
  (void)orv::fs::remove_all(home);
}
