// The real program, headless, against a test hub on 127.0.0.1 that grants
// Fun Mode: how long each showcase build or opening takes, and the longest
// stretch of main-thread CPU while it runs. "on" creates Fun Mode over the
// scanned grey room; "build-cell" mounts the conservatory behind the zipper
// and runs until the study is attached; "prewarm" prepares a conservatory
// and the flight's world ahead until the program says it is warm.
//
// The program prints each frame's main-thread CPU over 2 ms
// (ORVANE_FRAME_CPU_LOG), what runs between frames counted with the frame
// after; the longest of those printed while a build runs is its longest
// frame. Counters in milliseconds, the one-minute load average beside them.
// ORVANE_PROGRAM in the environment measures another build of the program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/fun_mode_program.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

namespace {

using Clock = std::chrono::steady_clock;

// The frames' main-thread CPU printed in lines [from, to) of the program's output.
struct Frames {
  double longest = 0.0;
  int over_11 = 0;
};
Frames frames_in(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  Frames f;
  for (std::size_t i = from; i < to && i < lines.size(); ++i) {
    const auto at = lines[i].find("ORVANE_FRAME_CPU frame=");
    if (at == std::string::npos) continue;
    const auto ms = lines[i].find("ms=", at);
    if (ms == std::string::npos) continue;
    const double v = std::atof(lines[i].c_str() + ms + 3);
    f.longest = std::max(f.longest, v);
    if (v > 11.0) ++f.over_11;
  }
  return f;
}

// The program headless against its hub, each frame's CPU over 2 ms printed.
struct Running : orv::bench::FunModeProgram {
  Running() : FunModeProgram("orvane-showcase") {
    start({"--headless"}, {{"DISPLAY", ""}, {"ORVANE_FRAME_CPU_LOG", "2"}});
  }
};

void BM_ShowcaseBuilds(benchmark::State& state) {
  Running run;
  if (!run.failure.empty()) return state.SkipWithError(run.failure.c_str());
  const orv::Record unscanned{{"ok", false}, {"msg", "Lock and scan the room to use Fun Mode."}};
  const orv::Record unbuilt{{"ok", false}, {"msg", "Build a human cell in Fun Mode to open the Creative Studio."}};
  for (auto _ : state) {
    // Until the room is scanned there is nothing to paint; once on, off at
    // once, so the "on" timed below creates Fun Mode again.
    orv::Record on;
    if (!run.until([&] { return (on = run.matrix("on")) != unscanned; }, std::chrono::seconds(90)))
      return state.SkipWithError("the room was never scanned");
    (void)run.run(orv::Record{{"op", "showcase.matrix"}, {"action", "off"}, {"immediate", true}});
    run.drain(std::chrono::seconds(2));

    auto measure = [&](const char* name, const std::function<bool()>& work) {
      const std::size_t first = run.p.lines().size();
      const auto from = Clock::now();
      const bool ok = work();
      const auto to = Clock::now();
      run.drain(std::chrono::milliseconds(300));  // the frame in flight prints
      const Frames f = frames_in(run.p.lines(), first, run.p.lines().size());
      state.counters[std::string(name) + "_total_ms"] = std::chrono::duration<double, std::milli>(to - from).count();
      state.counters[std::string(name) + "_longest_main_cpu_ms"] = f.longest;
      state.counters[std::string(name) + "_frames_over_11ms"] = f.over_11;
      return ok;
    };
    const bool made = measure("on", [&] { return run.matrix("on") == orv::Record{{"ok", true}, {"msg", "Fun Mode on."}}; });
    if (!made) return state.SkipWithError("Fun Mode did not come on");
    run.drain(std::chrono::seconds(1));
    const bool attached = measure("build_cell", [&] {
      if (run.matrix("build-cell") != orv::Record{{"ok", true}, {"msg", "Building..."}}) return false;
      return run.until([&] { return run.matrix("split-cell") != unbuilt; }, std::chrono::seconds(90));
    });
    if (!attached) return state.SkipWithError("the study was never attached");
    // The flight's world builds in the frames after the study mounts.
    measure("after_mount_5s", [&] {
      run.drain(std::chrono::seconds(5));
      return true;
    });
    (void)run.run(orv::Record{{"op", "showcase.matrix"}, {"action", "off"}, {"immediate", true}});
    run.drain(std::chrono::seconds(1));
    const bool warm = measure("prewarm", [&] {
      return run.until(
          [&] {
            return run.matrix("prewarm")["msg"] == orv::Record("Conservatory and Living Scale already warm.");
          },
          std::chrono::seconds(90));
    });
    if (!warm) return state.SkipWithError("the prewarm never finished");
  }
  int flights = 0;
  for (const std::string& l : run.p.lines())
    if (l.find("ORVANE_FLIGHT machine=") != std::string::npos) ++flights;
  state.counters["flight_machine_lines"] = flights;
  state.counters["load_avg_1m"] = orv::bench::load_average_1m();
}
BENCHMARK(BM_ShowcaseBuilds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
