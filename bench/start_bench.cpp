// The real program's start: from its start to its ready line while another
// process keeps every core busy (the way a loaded machine starts it), and
// its resident memory at rest, headless and in a window (Xvfb, 1280 x 720),
// broken down by what holds it: the heap and other anonymous memory, the
// GL driver's libraries, the other libraries and files, and the rest.
// The window's share is broken down further by what the GL backend holds
// for it (the program's "ORVANE_GL_MEMORY" line): the views' targets, the
// shadow maps, the glow's levels, the spot lights' pictures and the
// shaders' programs (counted; the software driver keeps one to two
// megabytes for each), the rest of the anonymous memory beside them (the
// driver's code for those programs, its threads, the window's buffers,
// textures and meshes). Counters in milliseconds and megabytes, the
// one-minute load average beside them. ORVANE_PROGRAM in the environment
// measures another build.
//
// Measured on the shared 15-core machine, one run after the other at load
// 12-14, idle RSS headless / in a window, and the window's share:
//
//   before   116 / 238 MB, +122 MB: 84 anonymous, 17 heap, 15 driver code
//   after    116 / 198 MB, +82 MB: 46 anonymous, 14 heap, 15 driver code;
//            of it the backend holds 7.0 MB for the main view's target (an
//            8-bit image and its depth at 1280 x 720), 16 MB for the sun's
//            shadow map (2048 texels square) and 4 programs (the room's).
//
// What went: the programs the start's prewarm built for the 28 package
// shaders (some 40 MB), which it now lets go of once nothing has drawn
// them, and the window's own depth and stencil buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_cpu.h"
#include "engine/core/file_io.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string program() {
  const char* other = std::getenv("ORVANE_PROGRAM");
  return other && *other ? other : ORVANE_PROGRAM;
}

double load_average() {
  double l[1] = {-1.0};
  return getloadavg(l, 1) == 1 ? l[0] : -1.0;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void drain(orv::test::ChildProcess& p, std::chrono::milliseconds ms) { (void)p.wait_for_line("\x01", ms); }

// The last line the program printed that holds `needle`, or "".
std::string last_line(const orv::test::ChildProcess& p, const std::string& needle) {
  const std::vector<std::string>& lines = p.lines();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->find(needle) != std::string::npos) return *it;
  return "";
}

// The number after `key` in a line, or -1 without it.
double field(const std::string& line, const char* key) {
  const auto at = line.find(key);
  return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + std::string(key).size());
}
double field_mb(const std::string& line, const char* key_kb) {
  const double kb = field(line, key_kb);
  return kb < 0.0 ? -1.0 : kb / 1024.0;
}

// Resident memory by what holds it, from the process's mappings.
std::map<std::string, double> rss_by_holder(int pid) {
  std::map<std::string, double> mb{{"anon", 0.0}, {"heap", 0.0}, {"gl_driver", 0.0}, {"libraries", 0.0},
                                   {"files", 0.0}, {"total", 0.0}};
  std::ifstream maps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, holder = "anon";
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "Rss:") {
      double kb = 0;
      fields >> kb;
      mb[holder] += kb / 1024.0;
      mb["total"] += kb / 1024.0;
      continue;
    }
    // A mapping's header: "start-end perms offset dev inode [path]".
    if (first.find('-') == std::string::npos || first.back() == ':') continue;
    std::string perms, offset, dev, inode, path;
    fields >> perms >> offset >> dev >> inode;
    std::getline(fields, path);
    path.erase(0, path.find_first_not_of(' '));
    if (path == "[heap]") holder = "heap";
    else if (path.empty() || path[0] == '[') holder = "anon";
    else if (path.find("dri") != std::string::npos || path.find("gallium") != std::string::npos ||
             path.find("LLVM") != std::string::npos || path.find("libGL") != std::string::npos ||
             path.find("libEGL") != std::string::npos || path.find("glapi") != std::string::npos ||
             path.find("/memfd:") == 0)
      holder = "gl_driver";
    else if (path.find(".so") != std::string::npos) holder = "libraries";
    else holder = "files";
  }
  return mb;
}

// Five starts under a full core load: the ready line's median and longest.
void BM_StartToReadyUnderLoad(benchmark::State& state) {
  std::vector<double> ready_ms;
  orv::bench::CoreLoad load;
  if (load.pid < 0) return state.SkipWithError("the load could not start");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the spinners run
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      const std::string home = orv::fs::make_temp_dir("orvane-start");
      orv::test::ChildProcess p;
      const auto started = Clock::now();
      if (!p.start(program(), {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}) ||
          !p.wait_for_line("ORVANE_DESKTOP_READY", std::chrono::seconds(60))) {
        (void)orv::fs::remove_all(home);
        return state.SkipWithError("the program did not start");
      }
      ready_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      p.send_signal(SIGTERM);
      (void)p.wait_exit();
      (void)orv::fs::remove_all(home);
    }
  }
  state.counters["ready_median_ms"] = median(ready_ms);
  state.counters["ready_max_ms"] = ready_ms.empty() ? -1.0 : *std::max_element(ready_ms.begin(), ready_ms.end());
  state.counters["load_avg_1m"] = load_average();
}
BENCHMARK(BM_StartToReadyUnderLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program at rest five seconds after its ready line, headless and in a
// window: resident memory by holder, and the window's share beside it.
void BM_IdleRssHeadlessAndWindow(benchmark::State& state) {
  std::map<std::string, double> headless, window;
  std::string held;
  for (auto _ : state) {
    for (const bool in_window : {false, true}) {
      orv::test::Xvfb x(1280, 720);
      std::string why;
      if (in_window && !x.start(why)) return state.SkipWithError(("no Xvfb: " + why).c_str());
      const std::string home = orv::fs::make_temp_dir("orvane-rss");
      orv::test::ChildProcess p;
      std::vector<std::string> args;
      if (!in_window) args.push_back("--headless");
      if (!p.start(program(), args,
                   {{"XDG_DATA_HOME", home}, {"DISPLAY", in_window ? x.display() : ""}, {"ORVANE_GL_MEMORY_LOG", "1"}}) ||
          !p.wait_for_line("ORVANE_DESKTOP_READY", std::chrono::seconds(60))) {
        (void)orv::fs::remove_all(home);
        return state.SkipWithError("the program did not start");
      }
      drain(p, std::chrono::seconds(5));
      (in_window ? window : headless) = rss_by_holder(p.pid());
      if (in_window) held = last_line(p, "ORVANE_GL_MEMORY ");
      p.send_signal(SIGTERM);
      (void)p.wait_exit();
      (void)orv::fs::remove_all(home);
    }
  }
  for (const auto& [holder, mb] : headless) {
    state.counters["headless_" + holder + "_MB"] = mb;
    state.counters["window_" + holder + "_MB"] = window[holder];
    state.counters["window_extra_" + holder + "_MB"] = window[holder] - mb;
  }
  // What the backend holds for the window, and the anonymous memory beside it.
  const double targets = field_mb(held, "targets_kb="), maps = field_mb(held, "shadow_maps_kb="),
               glow = field_mb(held, "glow_kb="), pictures = field_mb(held, "projectors_kb=");
  state.counters["window_gl_views"] = field(held, "views=");
  state.counters["window_gl_view_targets_MB"] = targets;
  state.counters["window_gl_shadow_maps_MB"] = maps;
  state.counters["window_gl_glow_levels_MB"] = glow;
  state.counters["window_gl_projector_pictures_MB"] = pictures;
  state.counters["window_gl_shader_programs"] = field(held, "programs=");
  state.counters["window_extra_anon_beside_gl_MB"] =
      window["anon"] + window["heap"] - headless["anon"] - headless["heap"] - targets - maps - glow - pictures;
  state.counters["load_avg_1m"] = load_average();
}
BENCHMARK(BM_IdleRssHeadlessAndWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
