// The real program, headless, against a test hub on 127.0.0.1: how long a
// hub waits from writing an op batch to reading its ack, for one put and for
// a batch of 50 puts, each sent while the program is between frames; and
// what the program costs in CPU while idle with nobody watching. The same
// put->ack again while another process keeps every core busy, beside the
// round trip of a bare WebSocket message over the same loopback. And how
// long the program takes from its start to its ready line, and its
// resident memory once at rest. The
// figures are the counters (milliseconds; medians over the samples).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"
#include "engine/net/websocket_peer.h"
#include "bench/bench_cpu.h"
#include "bench/mixed_things.h"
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

// The program started headless against its own test hub, with the room's
// scene told (so puts are placed), stopped at the end.
struct Running {
  std::string home = orv::fs::make_temp_dir("orvane-ack");
  orv::test::TestHub hub;
  Acks acks;
  orv::test::ChildProcess p;
  std::string failure;

  Running() {
    if (!hub.start()) {
      failure = "the hub did not start";
      return;
    }
    hub.set_frame_handler([this](const std::string& text) -> std::vector<std::string> {
      acks.note(text);
      if (text.rfind(R"({"t":"echo")", 0) == 0) return {text};
      if (text.find("\"hello\"") == std::string::npos) return {};
      return {R"({"t":"welcome","v":0,"session":"acks","caps":[]})"};
    });
    orv::Settings s;
    (void)s.set("link", "hub_url", hub.ws_url());
    (void)orv::fs::make_dirs(orv::fs::join(home, "orvane-reality"));
    (void)s.save(orv::fs::join(home, "orvane-reality/orvane-reality.cfg"));
    // ORVANE_PROGRAM in the environment measures another build of the program.
    const char* other = std::getenv("ORVANE_PROGRAM");
    const std::string program = other && *other ? other : ORVANE_PROGRAM;
    if (!p.start(program, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}) ||
        !p.wait_for_line("ORVANE_DESKTOP_READY")) {
      failure = "the program did not start";
      return;
    }
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (!acks.room_told && Clock::now() < give_up) drain(p, std::chrono::milliseconds(5));
    hub.send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
  }
  ~Running() {
    if (p.running()) {
      p.send_signal(SIGTERM);
      (void)p.wait_exit();
    }
    hub.stop();
    (void)orv::fs::remove_all(home);
  }
};

// User and system CPU time the process has used, in milliseconds; with a
// `thread`, that thread's alone (the main thread's id is the process's).
double cpu_ms(int pid, int thread = 0) {
  std::ifstream stat(thread ? "/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/stat"
                            : "/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// A bare client socket to the hub, which echoes what it sends: the round
// trip of a small text message over the same loopback, the floor under
// any put->ack, sampled when asked (between the puts, so floor and puts see
// the same load).
struct Loopback {
  orv::WebSocketPeer peer;
  std::vector<double> ms;

  explicit Loopback(orv::test::TestHub& hub) {
    if (peer.connect(hub.ws_url()) != orv::Error::Ok) return;
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (peer.state() != orv::WebSocketPeer::State::Open && Clock::now() < give_up) peer.poll();
  }
  ~Loopback() { peer.close(); }
  bool open() const { return peer.state() == orv::WebSocketPeer::State::Open; }

  // One round trip; false when it did not come back.
  bool sample() {
    if (!open()) return false;
    const auto sent = Clock::now();
    if (peer.send_text(R"({"t":"echo","n":)" + std::to_string(ms.size()) + "}") != orv::Error::Ok) return false;
    while (Clock::now() - sent < std::chrono::seconds(2)) {
      peer.poll();
      if (peer.pop_packet()) {
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        return true;
      }
    }
    return false;
  }
};

// Sends `samples` batches of `puts` puts from `seq` on, each after a few
// frames and at no fixed point of one, adding each put-to-ack time to `ms`.
// False when a batch was never answered.
bool time_batches(Running& run, int samples, int puts, long long& seq, std::vector<double>& ms,
                  Loopback* loopback = nullptr) {
  for (int i = 0; i < samples; ++i, ++seq) {
    drain(run.p, std::chrono::milliseconds(23 + 7 * (i % 5)));
    // The floor's sample, a moment before the put, under the same load.
    if (loopback && !loopback->sample()) return false;
    drain(run.p, std::chrono::milliseconds(2));
    const std::string text = batch(seq, int(seq) * 100, puts);
    // The wait starts when the hub's thread writes the batch, as in a hub
    // that sends from its own loop: this thread handing the batch over to it
    // is not part of the wait.
    auto sent = std::make_shared<std::atomic<Clock::rep>>(0);
    run.hub.send_to_all(text, [sent] { sent->store(Clock::now().time_since_epoch().count()); });
    if (!run.acks.wait_for(seq, std::chrono::seconds(10))) return false;
    std::lock_guard lock(run.acks.mutex);
    const Clock::time_point written{Clock::duration(sent->load())};
    ms.push_back(std::chrono::duration<double, std::milli>(run.acks.at[seq] - written).count());
  }
  return true;
}

void BM_PutToAck(benchmark::State& state) {
  const int puts = int(state.range(0));
  const int samples = 40;
  Running run;
  if (!run.failure.empty()) return state.SkipWithError(run.failure.c_str());
  std::vector<double> ms;
  long long seq = 1;
  for (auto _ : state) {
    if (!time_batches(run, samples, puts, seq, ms)) return state.SkipWithError("an op batch was never answered");
  }
  state.counters["puts"] = puts;
  state.counters["ack_median_ms"] = median(ms);
  state.counters["ack_max_ms"] = ms.empty() ? -1.0 : *std::max_element(ms.begin(), ms.end());
  state.counters["load_1m"] = orv::bench::load_average_1m();
}
BENCHMARK(BM_PutToAck)->Arg(1)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return -1.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

void BM_PutToAckUnderLoad(benchmark::State& state) {
  const int puts = int(state.range(0));
  // Enough single puts that the p95 is not a handful of samples; the batches
  // stop at 3000 things, as every put costs a little more in a fuller room.
  const int samples = puts == 1 ? 200 : 60;
  Running run;
  if (!run.failure.empty()) return state.SkipWithError(run.failure.c_str());
  drain(run.p, std::chrono::seconds(1));
  orv::bench::CoreLoad load;
  if (load.pid < 0) return state.SkipWithError("the load could not start");
  Loopback loopback(run.hub);
  if (!loopback.open()) return state.SkipWithError("the loopback socket did not open");
  std::vector<double> ms;
  long long seq = 1;
  for (auto _ : state) {
    if (!time_batches(run, samples, puts, seq, ms, &loopback))
      return state.SkipWithError("an op batch or a loopback message was never answered");
  }
  state.counters["load_1m"] = orv::bench::load_average_1m();
  state.counters["puts"] = puts;
  state.counters["ack_median_ms"] = median(ms);
  state.counters["ack_p95_ms"] = percentile(ms, 0.95);
  state.counters["ack_max_ms"] = ms.empty() ? -1.0 : *std::max_element(ms.begin(), ms.end());
  // Where a put's time goes: the program's own "ack ... ms=" line gives the
  // time from reading the batch to acking it (whole ms); the rest of the
  // wait is the batch waiting to be read (the program not running, or in a
  // frame) and the ack's way back.
  std::vector<double> work;
  drain(run.p, std::chrono::milliseconds(50));
  for (const std::string& line : run.p.lines()) {
    const auto key = line.find(" ms=");
    if (line.find("ORVANE_OP ack seq=") == std::string::npos || key == std::string::npos) continue;
    work.push_back(std::atof(line.c_str() + key + 4));
  }
  state.counters["work_median_ms"] = median(work);
  state.counters["work_p95_ms"] = percentile(work, 0.95);
  state.counters["loopback_median_ms"] = median(loopback.ms);
  state.counters["loopback_p95_ms"] = percentile(loopback.ms, 0.95);
  state.counters["p95_over_loopback_p95"] = percentile(ms, 0.95) / std::max(1e-6, percentile(loopback.ms, 0.95));
}
BENCHMARK(BM_PutToAckUnderLoad)->Arg(1)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three seconds of the connected program doing nothing, headless: its CPU
// time over that span, per frame at the loop's 60 frames a second.
void BM_HeadlessIdle(benchmark::State& state) {
  Running run;
  if (!run.failure.empty()) return state.SkipWithError(run.failure.c_str());
  drain(run.p, std::chrono::seconds(2));  // the opening animation and first draws
  double per_frame = 0, main_per_frame = 0;
  for (auto _ : state) {
    const int pid = run.p.pid();
    const double before = cpu_ms(pid), main_before = cpu_ms(pid, pid);
    drain(run.p, std::chrono::seconds(3));
    per_frame = (cpu_ms(pid) - before) / (3.0 * 60.0);
    main_per_frame = (cpu_ms(pid, pid) - main_before) / (3.0 * 60.0);
  }
  state.counters["cpu_ms_per_frame"] = per_frame;
  // The rest is the other threads': the rasteriser's, the hub link's.
  state.counters["main_ms_per_frame"] = main_per_frame;
  state.counters["other_threads_ms_per_frame"] = per_frame - main_per_frame;
}
BENCHMARK(BM_HeadlessIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The headless program with 1000 mixed hub things: its resident memory, and
// its CPU per frame over three seconds once they have come to rest.
void BM_ThousandThings(benchmark::State& state) {
  Running run;
  if (!run.failure.empty()) return state.SkipWithError(run.failure.c_str());
  drain(run.p, std::chrono::seconds(2));
  double per_frame = 0, main_per_frame = 0;
  for (auto _ : state) {
    long long seq = 1;
    for (int first = 0; first < 1000; first += 50, ++seq) {
      orv::Record ops = orv::Record::array();
      for (int i = first; i < first + 50; ++i) ops.push_back(orv::bench::mixed_put(i));
      run.hub.send_to_all(orv::rec::dump(orv::Record{{"t", "ops"}, {"seq", seq}, {"ops", ops}}));
      if (!run.acks.wait_for(seq, std::chrono::seconds(20))) return state.SkipWithError("a batch of puts was never answered");
      drain(run.p, std::chrono::milliseconds(1));
    }
    drain(run.p, std::chrono::seconds(5));  // drops come to rest and sleep
    const int pid = run.p.pid();
    const double before = cpu_ms(pid), main_before = cpu_ms(pid, pid);
    drain(run.p, std::chrono::seconds(3));
    per_frame = (cpu_ms(pid) - before) / (3.0 * 60.0);
    main_per_frame = (cpu_ms(pid, pid) - main_before) / (3.0 * 60.0);
  }
  state.counters["rss_MB"] = orv::bench::rss_mb(std::to_string(run.p.pid()));
  state.counters["cpu_ms_per_frame"] = per_frame;
  state.counters["main_ms_per_frame"] = main_per_frame;
}
BENCHMARK(BM_ThousandThings)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program started headless, five times: from its start to the ready
// line, and its resident memory at rest three seconds later (the start's
// background work done).
void BM_StartToReady(benchmark::State& state) {
  std::vector<double> ready_ms, rss;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      const std::string home = orv::fs::make_temp_dir("orvane-start");
      const char* other = std::getenv("ORVANE_PROGRAM");
      const std::string program = other && *other ? other : ORVANE_PROGRAM;
      orv::test::ChildProcess p;
      const auto started = Clock::now();
      if (!p.start(program, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}) ||
          !p.wait_for_line("ORVANE_DESKTOP_READY")) {
        (void)orv::fs::remove_all(home);
        return state.SkipWithError("the program did not start");
      }
      ready_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      drain(p, std::chrono::seconds(3));
      rss.push_back(orv::bench::rss_mb(std::to_string(p.pid())));
      p.send_signal(SIGTERM);
      (void)p.wait_exit();
      (void)orv::fs::remove_all(home);
    }
  }
  state.counters["ready_median_ms"] = median(ready_ms);
  state.counters["ready_max_ms"] = ready_ms.empty() ? -1.0 : *std::max_element(ready_ms.begin(), ready_ms.end());
  state.counters["idle_rss_MB"] = median(rss);
  state.counters["load_1m"] = orv::bench::load_average_1m();
}
BENCHMARK(BM_StartToReady)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
