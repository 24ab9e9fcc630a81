// The flight world's build: each step's time, the world built a step (or a
// machine) a frame as the study's mount starts it, and the crowd step on the
// main thread: the motion bake, the
// three placement phases (each candidate tested against the nucleus, the
// organelles, the mitochondria, the motor lanes, the flight tube and the
// crowd placed so far) and the batches and the sea, in a world built up to
// it. The crowd's spacing through its grid of cells, and by the plain walk
// over every placed protein, for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/microscope_transition.h"
#include "scripts/sample_assets/living_kit_fixture.h"
#include "tests/support/tree_fixture.h"

namespace {

struct BuiltToCrowd {
  orv::test::TempTree t;
  orv::shell::LivingScaleWorld* world = nullptr;
  explicit BuiltToCrowd(bool grid) {
    const std::string kit = t.user_dir() + "/kit";
    orv::test::write_living_kit(kit);
    auto made = std::make_unique<orv::shell::LivingScaleWorld>(t.tree().paths());
    made->kit = orv::shell::Kit(kit, t.tree().paths());
    made->thermal_fps = 90.0;
    made->_crowd_grid = grid;
    world = t.tree().root()->add_child(std::move(made));
    auto steps = world->build_steps();
    for (int i = 0; i < 9; ++i) steps[i].run();
    // Made once per process; neither variant pays for it.
    (void)orv::shell::LivingScaleWorld::_chromatin_atlas();
  }
};

void crowd_step(benchmark::State& state, bool grid) {
  orv::log::Capture quiet(true);
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<BuiltToCrowd>(grid);
    state.ResumeTiming();
    world->world->_crowd();
    benchmark::DoNotOptimize(world->world->_crowd_points.data());
    state.PauseTiming();
    world.reset();
    state.ResumeTiming();
  }
}

void BM_CrowdStepGrid(benchmark::State& state) { crowd_step(state, true); }
void BM_CrowdStepPlainWalk(benchmark::State& state) { crowd_step(state, false); }

BENCHMARK(BM_CrowdStepGrid)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CrowdStepPlainWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {

// Each of the world's build steps in turn, in a fresh world each time (of
// the stand-in kit, or with argument 1 the built package's kit): the
// longest step is what one frame would carry when the world is built a step
// a frame. Counters: every step's milliseconds (median over the
// iterations) and the longest.
void BM_WorldBuildSteps(benchmark::State& state) {
  orv::log::Capture quiet(true);
  std::map<std::string, std::vector<double>> ms;
  for (auto _ : state) {
    state.PauseTiming();
    orv::test::TempTree t;
    const std::string kit = t.user_dir() + "/kit";
    orv::test::write_living_kit(kit);
    auto made = std::make_unique<orv::shell::LivingScaleWorld>(t.tree().paths());
    // Argument 1: the built package's own kit, as the program reads it.
    if (state.range(0) == 0) made->kit = orv::shell::Kit(kit, t.tree().paths());
    made->thermal_fps = 90.0;
    auto* world = t.tree().root()->add_child(std::move(made));
    if (world->kit.mesh_count() != 19) return state.SkipWithError("the kit is incomplete");
    state.ResumeTiming();
    for (const auto& step : world->build_steps()) {
      const auto from = std::chrono::steady_clock::now();
      step.run();
      ms[step.name].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count());
    }
  }
  double longest = 0.0;
  for (auto& [name, v] : ms) {
    std::sort(v.begin(), v.end());
    state.counters[name] = v[v.size() / 2];
    longest = std::max(longest, v[v.size() / 2]);
  }
  state.counters["longest_step_ms"] = longest;
}
BENCHMARK(BM_WorldBuildSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The flight's world as the study's mount starts it: a step a frame on the
// manual clock, the crowd's motion on workers meanwhile, against the same
// world built in one call (what a dive or an entry into the study did
// before). Counters: the longest frame's main-thread CPU and wall time, the
// frames and the wall time until the world is built, the one call's
// main-thread CPU, and each frame over 1 ms of a step's parts
// ("frame_<step>/<part>"). Argument 1
// builds from the built package's own kit.
void BM_SteppedWorldBuild(benchmark::State& state) {
  orv::log::Capture quiet(true);
  std::vector<double> longest_cpu, longest_wall, frames, total, one_call;
  std::map<std::string, std::vector<double>> per_step;
  for (auto _ : state) {
    for (const bool stepped : {true, false}) {
      orv::test::TempTree t;
      const std::string kit = t.user_dir() + "/kit";
      orv::test::write_living_kit(kit);
      auto made = std::make_unique<orv::shell::MicroscopeTransition>();
      const bool own_kit = state.range(0) == 1;
      made->world_maker = [&t, kit, own_kit] {
        auto w = std::make_unique<orv::shell::LivingScaleWorld>(t.tree().paths());
        if (!own_kit) w->kit = orv::shell::Kit(kit, t.tree().paths());
        return w;
      };
      auto* dive = t.tree().root()->add_child(std::move(made));
      t.tree().step(16);
      if (!stepped) {
        const double from = thread_cpu_ms();
        if (!dive->prewarm_living_scale()) state.SkipWithError("the one-call build failed");
        one_call.push_back(thread_cpu_ms() - from);
        continue;
      }
      dive->start_world_build();
      double cpu_max = 0.0, wall_max = 0.0;
      int n = 0, part = 0;
      const auto began = std::chrono::steady_clock::now();
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (dive->stepping() && std::chrono::steady_clock::now() < give_up) {
        const double cpu = thread_cpu_ms();
        const auto wall = std::chrono::steady_clock::now();
        const std::size_t ran = dive->living_scale() ? dive->living_scale()->steps_run.size() : 0;
        t.tree().step(16);
        const double spent = thread_cpu_ms() - cpu;
        cpu_max = std::max(cpu_max, spent);
        wall_max = std::max(wall_max,
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count());
        ++n;
        const orv::shell::LivingScaleWorld* w = dive->living_scale();
        // A frame is named by the step under way and how many frames it has
        // had: "_build_finale/2" is its third frame (a machine built in
        // stages takes a frame a stage).
        if (w && w->steps_run.size() > ran) part = 0;
        else ++part;
        if (!w || w->steps_run.empty()) continue;
        const std::string name = dive->stepping() ? w->steps_run.back() + "/" + std::to_string(part) : "finish";
        if (spent > 1.0) per_step[name].push_back(spent);
      }
      total.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
      if (!dive->prewarmed()) state.SkipWithError("the stepped build never finished");
      longest_cpu.push_back(cpu_max);
      longest_wall.push_back(wall_max);
      frames.push_back(n);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
  };
  state.counters["longest_frame_cpu_ms"] = median(longest_cpu);
  state.counters["longest_frame_wall_ms"] = median(longest_wall);
  state.counters["frames"] = median(frames);
  state.counters["stepped_total_ms"] = median(total);
  state.counters["one_call_cpu_ms"] = median(one_call);
  for (const auto& [name, ms] : per_step) state.counters["frame" + name] = median(ms);
  state.counters["load_avg_1m"] = [] {
    double l[1] = {-1.0};
    return getloadavg(l, 1) == 1 ? l[0] : -1.0;
  }();
}
BENCHMARK(BM_SteppedWorldBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
