#pragma once
// The real program against a test hub on 127.0.0.1 that grants Fun Mode
// and replays an empty scene once the room locks: the program benches that
// time Fun Mode's builds and frames drive it through this.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

namespace orv::bench {

struct FunModeProgram {
  using Clock = std::chrono::steady_clock;

  std::string home;
  test::TestHub hub;
  test::ChildProcess p;
  std::string failure;  // "" once the program is ready for ops
  long long seq = 0;
  // The showcases the hub grants, as the welcome's "caps" (JSON).
  std::string caps = R"(["showcase.matrix"])";

  explicit FunModeProgram(const char* home_name) : home(fs::make_temp_dir(home_name)) {}
  ~FunModeProgram() {
    if (p.running()) {
      p.send_signal(SIGTERM);
      (void)p.wait_exit();
    }
    hub.stop();
    (void)fs::remove_all(home);
  }

  // Starts the hub and the program (ORVANE_PROGRAM in the environment names
  // another build of it) with `args` and `env` beside its home; `failure`
  // says what did not start.
  void start(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
    if (!hub.start()) {
      failure = "the hub did not start";
      return;
    }
    hub.set_frame_handler([caps = caps](const std::string& text) -> std::vector<std::string> {
      const auto frame = rec::parse(text);
      if (!frame) return {};
      const std::string t = rec::get_string(*frame, "t");
      if (t == "hello") return {R"({"t":"welcome","v":0,"session":"mouse","caps":)" + caps + "}"};
      if (t == "event" && (*frame)["e"].value("ev", "") == "room" && (*frame)["e"].value("state", "") == "locked")
        return {R"({"t":"scene","room":"orvane-room-1","things":[]})"};
      return {};
    });
    Settings s;
    (void)s.set("link", "hub_url", hub.ws_url());
    (void)fs::make_dirs(fs::join(home, "orvane-reality"));
    (void)s.save(fs::join(home, "orvane-reality/orvane-reality.cfg"));
    const char* other = std::getenv("ORVANE_PROGRAM");
    const std::string program = other && *other ? other : ORVANE_PROGRAM;
    env["XDG_DATA_HOME"] = home;
    if (!p.start(program, args, env) || !p.wait_for_line("ORVANE_REPLAY end things=0", std::chrono::seconds(60)))
      failure = "the program did not become ready";
  }

  void drain(std::chrono::milliseconds ms) { (void)p.wait_for_line("\x01", ms); }
  // The first result of an op, or null when it was not answered in 30 s.
  Record run(Record op) {
    const long long n = ++seq;
    hub.send_to_all(Record{{"t", "ops"}, {"seq", n}, {"ops", Record::array({std::move(op)})}}.dump());
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < give_up) {
      for (const auto& f : hub.received_frames()) {
        auto r = rec::parse(f);
        if (r && rec::get_string(*r, "t") == "ack" && rec::get_int(*r, "seq", -1) == n) return (*r)["results"][0];
      }
      drain(std::chrono::milliseconds(2));
    }
    return nullptr;
  }
  Record matrix(const char* action) { return run(Record{{"op", "showcase.matrix"}, {"action", action}}); }
  // Asks `done` every 100 ms until it holds, for at most `cap`.
  bool until(const std::function<bool()>& done, std::chrono::seconds cap) {
    const auto give_up = Clock::now() + cap;
    while (Clock::now() < give_up) {
      if (done()) return true;
      drain(std::chrono::milliseconds(100));
    }
    return false;
  }
};

}  // namespace orv::bench
