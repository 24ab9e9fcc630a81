// The real program, headless, against a test hub on 127.0.0.1: how long a
// hub waits from sending an op batch to reading its ack, for one put and for
// a batch of 50 puts, each sent while the program is between frames. The
// figures are the counters (milliseconds, medians over the samples).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <csignal>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

namespace {

using Clock = std::chrono::steady_clock;

// When each ack arrived, by seq, as the hub's thread read it.
struct Acks {
  std::mutex mutex;
  std::condition_variable arrived;
  std::map<long long, Clock::time_point> at;
  bool room_told = false;

  void note(const std::string& text) {
    std::lock_guard lock(mutex);
    if (text.find("\"ev\":\"room\"") != std::string::npos) room_told = true;
    const auto key = text.find("\"seq\":");
    if (text.find("\"t\":\"ack\"") == std::string::npos || key == std::string::npos) return;
    at[std::atoll(text.c_str() + key + 6)] = Clock::now();
    arrived.notify_all();
  }
  bool wait_for(long long seq, std::chrono::milliseconds cap) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, cap, [&] { return at.count(seq) > 0; });
  }
};

std::string put_op(int n) {
  return R"({"op":"put","thing":{"id":"cube-)" + std::to_string(n) +
         R"(","kind":"node","shape":{"type":"box","size":[0.1,0.1,0.1]}},"place":{"at":"front"}})";
}

std::string batch(long long seq, int first, int puts) {
  std::string ops;
  for (int i = 0; i < puts; ++i) ops += (i ? "," : "") + put_op(first + i);
  return R"({"t":"ops","seq":)" + std::to_string(seq) + R"(,"ops":[)" + ops + "]}";
}

double median(std::vector<double> v) {
  if (v.empty()) return -1.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Reads what the program prints for a moment, so its output never blocks it.
void drain(orv::test::ChildProcess& p, std::chrono::milliseconds ms) { p.wait_for_line("\x01", ms); }

void BM_PutToAck(benchmark::State& state) {
  const int puts = int(state.range(0));
  const int samples = 40;
  const std::string home = orv::fs::make_temp_dir("orvane-ack");
  orv::test::TestHub hub;
  Acks acks;
  if (!hub.start()) return state.SkipWithError("the hub did not start");
  hub.set_frame_handler([&acks](const std::string& text) -> std::vector<std::string> {
    acks.note(text);
    if (text.find("\"hello\"") == std::string::npos) return {};
    return {R"({"t":"welcome","v":0,"session":"acks","caps":[]})"};
  });
  orv::Settings s;
  (void)s.set("link", "hub_url", hub.ws_url());
  (void)orv::fs::make_dirs(orv::fs::join(home, "orvane-reality"));
  (void)s.save(orv::fs::join(home, "orvane-reality/orvane-reality.cfg"));
  orv::test::ChildProcess p;
  // ORVANE_PROGRAM in the environment measures another build of the program.
  const char* other = std::getenv("ORVANE_PROGRAM");
  const std::string program = other && *other ? other : ORVANE_PROGRAM;
  if (!p.start(program, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}) ||
      !p.wait_for_line("ORVANE_DESKTOP_READY"))
    return state.SkipWithError("the program did not start");
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (!acks.room_told && Clock::now() < give_up) drain(p, std::chrono::milliseconds(5));
  hub.send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");

  std::vector<double> ms;
  long long seq = 1;
  for (auto _ : state) {
    for (int i = 0; i < samples; ++i, ++seq) {
      // Let a few frames pass, and land the batch at no fixed point of one.
      drain(p, std::chrono::milliseconds(23 + 7 * (i % 5)));
      const std::string text = batch(seq, int(seq) * 100, puts);
      const auto sent = Clock::now();
      hub.send_to_all(text);
      if (!acks.wait_for(seq, std::chrono::seconds(10))) return state.SkipWithError("an op batch was never answered");
      std::lock_guard lock(acks.mutex);
      ms.push_back(std::chrono::duration<double, std::milli>(acks.at[seq] - sent).count());
    }
  }
  state.counters["puts"] = puts;
  state.counters["ack_median_ms"] = median(ms);
  state.counters["ack_max_ms"] = ms.empty() ? -1.0 : *std::max_element(ms.begin(), ms.end());
  p.send_signal(SIGTERM);
  (void)p.wait_exit();
  hub.stop();
  (void)orv::fs::remove_all(home);
}
BENCHMARK(BM_PutToAck)->Arg(1)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
