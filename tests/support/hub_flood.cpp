/*
 * Measures how a program copes with a stream of frames from a local test hub: its resident memory,
 * its connections and the delay before it answers one later op. The program finds the hub through
 * a settings file in a temporary folder, and the flood starts only after it has reported its room.
 * Its output is drained during every wait. A failed step after the launch records its text and
 * still passes through the counting and shutdown at the end.
 */
#include "tests/support/hub_flood.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

namespace orv::test {

namespace {

constexpr const char* kFloodFrame = R"({"t":"ops","seq":1,"ops":[]})";
constexpr const char* kAfterFlood = R"({"t":"ops","seq":424242,"ops":[{"op":"snapshot"}]})";
constexpr const char* kAnswer = R"("seq":424242)";

// Reads the VmRSS figure from /proc, skipping the rest of each other line. The result is 0 when
// the process is gone or the line is absent.
std::size_t resident_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::size_t kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// Both texts must occur in the same frame; finding them in two different frames does not count.
bool hub_got(const TestHub& hub, const char* a, const char* b) {
  for (const auto& f : hub.received_frames())
    if (f.find(a) != std::string::npos && f.find(b) != std::string::npos) return true;
  return false;
}

bool answered(const TestHub& hub) { return hub_got(hub, kAnswer, "\"ack\""); }

// The link is up once the shell has told the hub its room (its answer to
// the welcome).
bool welcomed(const TestHub& hub) { return hub_got(hub, "\"event\"", "\"ev\":\"room\""); }

// Reads what the program prints for a moment, so its output never blocks it.
void drain(ChildProcess& p, std::chrono::milliseconds ms) { p.wait_for_line("\x01", ms); }

// Drains the program's output while `pending` holds; false when `cap` ran out.
template <class Pending>
bool wait_while(ChildProcess& p, Pending pending, std::chrono::milliseconds cap) {
  const auto give_up = std::chrono::steady_clock::now() + cap;
  // The condition is tested before the clock, so one met just as the cap runs out still counts as
  // success.
  while (pending()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    drain(p, std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

FloodFigures flood_program(const std::string& program, int per_second, std::chrono::milliseconds duration) {
  FloodFigures out;
  const std::string home = fs::make_temp_dir("orvane-flood");
  TestHub hub;
  if (!hub.start()) {
    out.failure = "the hub did not start";
    return out;
  }
  // The handler's copy shares ownership of this flag, so it stays valid for as long as the hub
  // keeps the handler.
  auto resend = std::make_shared<std::atomic<bool>>(false);
  hub.set_frame_handler([resend](const std::string& text) -> std::vector<std::string> {
    if (text.find("\"hello\"") == std::string::npos) return {};
    std::vector<std::string> reply{R"({"t":"welcome","v":0,"session":"flood","caps":[]})"};
    if (*resend) reply.emplace_back(kAfterFlood);
    return reply;
  });
  Settings s;
  // A settings file that cannot be written shows as a program that never meets the hub.
  (void)s.set("link", "hub_url", hub.ws_url());
  (void)fs::make_dirs(fs::join(home, "orvane-reality"));
  (void)s.save(fs::join(home, "orvane-reality/orvane-reality.cfg"));

  ChildProcess p;
  // The empty DISPLAY removes that variable from the child, and XDG_DATA_HOME leads it to the
  // settings saved above.
  if (!p.start(program, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}) ||
      !p.wait_for_line("ORVANE_DESKTOP_READY")) {
    out.failure = "the program did not start";
  } else if (!wait_while(p, [&] { return !welcomed(hub); }, std::chrono::seconds(20))) {
    out.failure = "the program never reported its room to the hub";
  } else {
    out.rss_before_kb = resident_kb(p.pid());
    hub.flood(kFloodFrame, per_second, duration);
    const auto start = std::chrono::steady_clock::now();
    // Sampling lasts until the hub has finished and the full duration has passed, whichever is
    // later.
    while (hub.flooding() || std::chrono::steady_clock::now() < start + duration) {
      drain(p, std::chrono::milliseconds(20));
      // Keeping the maximum means a reading of 0 from an ended program cannot lower the peak.
      out.rss_peak_kb = std::max(out.rss_peak_kb, resident_kb(p.pid()));
    }
    // The clock starts before the op is sent, so a reconnection needed to deliver it counts
    // towards answer_ms.
    const auto ended = std::chrono::steady_clock::now();
    *resend = true;
    hub.send_to_all(kAfterFlood);
    if (wait_while(p, [&] { return !answered(hub); }, std::chrono::seconds(30)))
      out.answer_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ended).count();
    else
      out.failure = "the op sent after the flood was never answered";
  }
  out.frames_sent = hub.flood_sent();
  // 1008 is the WebSocket close code for a policy violation.
  for (int code : hub.close_codes()) out.policy_closes += code == 1008 ? 1 : 0;
  for (const auto& r : hub.recorded_requests()) out.connections += r.path == "/zmp" ? 1 : 0;
  if (p.running()) {
    p.send_signal(SIGTERM);
    // The status stays -1 when the program had to be killed at the cap or was already reaped
    // before this block.
    out.exit_status = p.wait_exit().value_or(-1);
  }
  // Copied after the wait, whose reads also collect what the program printed while shutting down.
  out.lines = p.lines();
  hub.stop();
  (void)fs::remove_all(home);
  return out;
}

}  // namespace orv::test
