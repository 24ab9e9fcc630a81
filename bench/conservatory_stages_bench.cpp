// The conservatory built a stage a frame, in process, as "build-cell" builds
// it: the program's own sample study assets, the headless GL backend
// drawing each frame, the sound started as the program starts it, the
// tree's worker pool. Each stage's main-thread CPU
// is listed ("stage_NN_ms", in build order) beside the longest stage and the
// longest whole frame (the stage, the frame's processing and its drawing).
// The first build in a process pays for what is then kept for the process
// (the folio's painted plate, the moon's caustic frames); a second build
// ("warm") is measured after it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_cpu.h"
#include "engine/audio/audio_server.h"
#include "engine/core/scene_tree.h"
#include "engine/core/staged_build.h"
#include "engine/gl/headless.h"
#include "shell/showcase/study_lab/rooms/conservatory_room.h"
#include "shell/showcase/study_lab/study_room_base.h"

namespace {

struct Built {
  std::vector<double> stages;
  double longest_stage = 0.0;
  double longest_frame = 0.0;
};

Built build_a_stage_a_frame() {
  orv::SceneTree tree;
  (void)orv::gl::install_headless(tree, orv::Vec2i(320, 240));
  // The sound started as the program starts it, before any room.
  orv::AudioServer::start(tree, {.output = orv::AudioOutputKind::Device, .open_in_background = true});
  auto* room = tree.root()->add_child(std::make_unique<orv::shell::ConservatoryRoom>());
  room->folders = orv::shell::study_folders();
  tree.step(16);
  std::deque<std::function<void()>> stages;
  for (std::function<void()>& stage : room->build_stages()) stages.push_back(std::move(stage));
  orv::StagedBuild build(tree, std::move(stages));
  Built out;
  while (!build.done()) {
    const double start = orv::bench::thread_cpu_ms();
    build.run_next();
    const double staged = orv::bench::thread_cpu_ms();
    tree.step(16);
    const double end = orv::bench::thread_cpu_ms();
    out.stages.push_back(staged - start);
    out.longest_stage = std::max(out.longest_stage, staged - start);
    out.longest_frame = std::max(out.longest_frame, end - start);
  }
  // The frame after the last stage runs what the stages deferred.
  const double start = orv::bench::thread_cpu_ms();
  tree.step(16);
  out.longest_frame = std::max(out.longest_frame, orv::bench::thread_cpu_ms() - start);
  return out;
}

void BM_ConservatoryStages(benchmark::State& state) {
  Built cold, warm;
  for (auto _ : state) {
    cold = build_a_stage_a_frame();
    warm = build_a_stage_a_frame();
  }
  for (std::size_t i = 0; i < cold.stages.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "stage_%02zu_ms", i);
    state.counters[name] = cold.stages[i];
  }
  state.counters["stages"] = double(cold.stages.size());
  state.counters["longest_stage_ms"] = cold.longest_stage;
  state.counters["longest_frame_ms"] = cold.longest_frame;
  state.counters["warm_longest_stage_ms"] = warm.longest_stage;
  state.counters["warm_longest_frame_ms"] = warm.longest_frame;
  state.counters["load_avg_1m"] = orv::bench::load_average_1m();
}
BENCHMARK(BM_ConservatoryStages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
