// Fun Mode drawn by the real program in a window (Xvfb, 1280 x 720, Mesa's
// software rasteriser) against a test hub on 127.0.0.1 that grants the
// mode: the scanned grey room alone, then Fun Mode on with the cell built
// (the study attached behind the zipper). For each, over five seconds of
// frames: the whole process's CPU and the main thread's per frame, the
// frames per second, the main view's draw calls, multimesh instances and
// triangles (and the draw calls and triangles of every view drawn for the
// frame), and the CPU per draw call and per instance of the main view. Counters in
// milliseconds (microseconds per draw and per instance), the one-minute
// load average beside them. ORVANE_PROGRAM in the environment measures
// another build of the program.
//
// The program prints each frame's main-thread CPU (ORVANE_FRAME_CPU_LOG=0)
// and the main view's counts (ORVANE_FRAME_DRAW_LOG=1); the process's CPU
// comes from /proc.
//
// Measured on a shared 15-core machine, one run after the other at load
// 13-17, process / main thread CPU per frame:
//
//   room alone         236 ms / 0.55 ms before, 213 ms / 0.66 ms after
//   Fun Mode, cell     431 ms / 1.41 ms before, 386 ms / 1.52 ms after
//                      27 draws, 305 instances, 24.3k triangles
//
// Nearly all of it is the rasteriser's threads shading pixels, and 40% of
// their samples one function: the shadow map's filtered compare, nine taps
// a pixel of every lit surface under a soft light. The six rain curtains
// cost some 8 ms of the 431 (none of them drawn: 426).
//
// Where the rest goes (one run each at load 14-37, process CPU per frame
// with the cell built; 359 ms as built, the room alone 196): without the
// void dome drawn 359, without the zipper and the curtains 336 (15 draws,
// 1.3k triangles left), without the hands and the orb 343, without any of
// Fun Mode's own nodes drawn 316, without shadow maps 352; without the
// orb's blue omni light on the items it reaches (the floor, the walls) 284.
// That light, 1.15 m of range, is shaded on every pixel of each item it
// reaches, and a test of the light's range in the shader's light loop
// saved nothing measurable (371 against 359; the rasteriser seems to run
// a pixel group's masked branches all the same). Nearly all samples (99%)
// are the rasteriser's threads, 70% in one JIT'd fragment program.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_cpu.h"
#include "bench/fun_mode_program.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"
#include "tests/support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

// User and system CPU of a /proc stat file, in milliseconds.
double stat_cpu_ms(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::atof(f.c_str());
    if (i == 15) {
      stime = std::atof(f.c_str());
      break;
    }
  }
  return (utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// A value after `key` in a line, or -1.
double field(const std::string& line, const char* key) {
  const auto at = line.find(key);
  return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + std::string(key).size());
}

// The program in its window on the Xvfb display, printing each frame's
// CPU and the main view's counts.
struct Window : orv::bench::FunModeProgram {
  orv::test::Xvfb x{1280, 720};

  Window() : FunModeProgram("orvane-fun-frame") {
    std::string why;
    if (!x.start(why)) {
      failure = "no Xvfb: " + why;
      return;
    }
    start({}, {{"DISPLAY", x.display()}, {"ORVANE_FRAME_CPU_LOG", "0"}, {"ORVANE_FRAME_DRAW_LOG", "1"}});
  }
  // The program ends before its display does.
  ~Window() {
    if (p.running()) {
      p.send_signal(SIGTERM);
      (void)p.wait_exit();
    }
  }

  // Five seconds of frames: their CPU and the main view's counts, under `name`.
  void measure(benchmark::State& state, const std::string& name) {
    const std::string proc = "/proc/" + std::to_string(p.pid());
    const std::size_t first = p.lines().size();
    const double process_before = stat_cpu_ms(proc + "/stat");
    const auto from = Clock::now();
    drain(std::chrono::seconds(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    const double process_ms = stat_cpu_ms(proc + "/stat") - process_before;
    const std::vector<std::string>& lines = p.lines();
    double main_ms = 0.0, draws = 0.0, instances = 0.0, triangles = 0.0, all_draws = 0.0, all_triangles = 0.0;
    int frames = 0, counted = 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
      if (lines[i].find("ORVANE_FRAME_CPU frame=") != std::string::npos) {
        main_ms += field(lines[i], "ms=");
        ++frames;
      } else if (lines[i].find("ORVANE_FRAME_DRAWS frame=") != std::string::npos) {
        draws += field(lines[i], "draws=");
        instances += field(lines[i], "instances=");
        triangles += field(lines[i], " triangles=");
        all_draws += field(lines[i], "all_views_draws=");
        all_triangles += field(lines[i], "all_views_triangles=");
        ++counted;
      }
    }
    if (frames == 0) return;
    const double per_frame = process_ms / frames;
    const double d = counted ? draws / counted : 0.0, n = counted ? instances / counted : 0.0;
    state.counters[name + "_process_cpu_ms_per_frame"] = per_frame;
    state.counters[name + "_main_cpu_ms_per_frame"] = main_ms / frames;
    state.counters[name + "_fps"] = frames / seconds;
    state.counters[name + "_draw_calls"] = d;
    state.counters[name + "_instances"] = n;
    state.counters[name + "_triangles"] = counted ? triangles / counted : 0.0;
    // Every view of the frame: the main one and those drawn offscreen for it.
    state.counters[name + "_all_views_draw_calls"] = counted ? all_draws / counted : 0.0;
    state.counters[name + "_all_views_triangles"] = counted ? all_triangles / counted : 0.0;
    if (d > 0) state.counters[name + "_process_cpu_us_per_draw"] = per_frame * 1000.0 / d;
    if (n > 0) state.counters[name + "_process_cpu_us_per_instance"] = per_frame * 1000.0 / n;
  }
};

void BM_FunModeFrame(benchmark::State& state) {
  Window w;
  if (!w.failure.empty()) return state.SkipWithError(w.failure.c_str());
  const orv::Record unscanned{{"ok", false}, {"msg", "Lock and scan the room to use Fun Mode."}};
  const orv::Record unbuilt{{"ok", false}, {"msg", "Build a human cell in Fun Mode to open the Creative Studio."}};
  for (auto _ : state) {
    // The room is scanned once "on" is refused no more; off at once, so the
    // room alone is measured first.
    orv::Record on;
    if (!w.until([&] { return (on = w.matrix("on")) != unscanned; }, std::chrono::seconds(90)))
      return state.SkipWithError("the room was never scanned");
    (void)w.run(orv::Record{{"op", "showcase.matrix"}, {"action", "off"}, {"immediate", true}});
    w.drain(std::chrono::seconds(2));
    w.measure(state, "room");
    if (w.matrix("on") != orv::Record{{"ok", true}, {"msg", "Fun Mode on."}})
      return state.SkipWithError("Fun Mode did not come on");
    if (w.matrix("build-cell") != orv::Record{{"ok", true}, {"msg", "Building..."}})
      return state.SkipWithError("the cell did not start building");
    if (!w.until([&] { return w.matrix("split-cell") != unbuilt; }, std::chrono::seconds(120)))
      return state.SkipWithError("the study was never attached");
    w.drain(std::chrono::seconds(3));  // the flight's world builds after the study mounts
    w.measure(state, "fun_cell");
  }
  state.counters["load_avg_1m"] = orv::bench::load_average_1m();
}
BENCHMARK(BM_FunModeFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
