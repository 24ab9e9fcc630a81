// The flight world's crowd step on the main thread: the motion bake, the
// three placement phases (each candidate tested against the nucleus, the
// organelles, the mitochondria, the motor lanes, the flight tube and the
// crowd placed so far) and the batches and the sea, in a world built up to
// it. The crowd's spacing through its grid of cells, and by the plain walk
// over every placed protein, for comparison.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/core/log.h"
#include "shell/showcase/living_scale/living_scale_world.h"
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
