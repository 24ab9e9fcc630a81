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
// Measured on a shared 15-core machine, the program before and after one
// another in one sitting (twice, load 9.5-16), process / main thread CPU
// per frame:
//
//   room alone         197-203 ms / 0.57-0.62 ms before, 136-137 ms / 0.60-0.63 ms after
//   Fun Mode, cell     369-371 ms / 1.2-1.4 ms before,   233-235 ms / 1.4 ms after
//                      27 draws, 305 instances, 24.3k triangles either way;
//                      per draw 13.7 ms before, 8.7 ms after; per instance
//                      1.21 ms before, 0.77 ms after
//
// a factor of 1.58 on the Fun Mode frame and 1.45 on the room alone (an
// earlier pass had taken the Fun Mode frame from 431 to 386 ms at load 13-17).
//
// About 96% of the samples are the rasteriser's threads, nearly all in
// JIT'd fragment programs; in the room alone 94% of those in one program,
// inferred to be the lit surfaces' (the walls, floor and table), and 57% in
// the Fun Mode frame after. The rasteriser shades a group of pixels
// together and runs both sides of every branch for it; only a loop it
// leaves, once no pixel of the group goes on. So every light given to a
// draw costs every pixel of it the whole light loop, whatever the light's
// kind and range. What the frame gained, each measured before and after:
//
//   - a light is given to a draw only when its range reaches into the
//     draw's bounds, not the sphere around them: the orb's blue light
//     (1.15 m) no longer reaches the walls, floor and ceiling it floats
//     clear of; 371 -> 309 ms with the cell built;
//   - an area light's sixteen extra shadow taps were a loop of a known
//     count, unrolled and paid by every shadowed light (the room's sun);
//     a count the compiler cannot know makes it one pass: room 194 -> 131,
//     Fun Mode 295 -> 226 ms;
//   - an omni light's cube face picks the point's own coordinates in place
//     of looking up the face's axes: room 133-137 -> 130-132 ms.
//
// Left as they were, having gained nothing measurable: the rips' loops of
// the room's code rain, the curtains and the dome counted by the rips
// there are (228 -> 224 ms). Of the 95 ms Fun Mode adds to the room, the
// code rain painted over the scanned room takes about 48 and the rain
// curtains 26 (each left out of the main view in turn).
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
