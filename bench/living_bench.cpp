// One frame of the living-scale flight's walker machine and mitochondria
// station: the motors, tip and cargo posed, and the synthases turned, on
// the stand-in protein kit.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/scene_tree.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace {

using orv::Vec3;
using orv::shell::CytoskeletonWalkers;
using orv::shell::Journey;
using orv::shell::Kit;
using orv::shell::MitoAtp;

struct Machines {
  Machines() {
    folder = (std::filesystem::temp_directory_path() / "orvane_living_bench_kit").string();
    orv::test::write_living_kit(folder);
    kit = std::make_unique<Kit>(folder, tree.paths());
    station = tree.root()->make_child<MitoAtp>();
    station->build(Vec3(-0.054f, -0.01f, 0.644f), 2.44f, Vec3(0.49f, 0.08f, 0.868f), kit.get());
    walkers = tree.root()->make_child<CytoskeletonWalkers>();
    (void)walkers->build(Journey::rail_points(), Vec3(0.086f, -0.02f, 0.473f), Vec3(0, 0, 1),
                         Vec3(0.019f, 0.048f, 0.75f), {}, nullptr, {}, station->companion_anchors(), {}, kit.get());
  }
  ~Machines() { std::filesystem::remove_all(folder); }
  orv::SceneTree tree;
  std::string folder;
  std::unique_ptr<Kit> kit;
  // Both machines are made as children of the tree's root; this struct keeps plain pointers and
  // never deletes them itself.
  MitoAtp* station = nullptr;
  CytoskeletonWalkers* walkers = nullptr;
};

// Built on the first call and shared by both benchmarks until the process exits. Each fetches its
// machine before its timed loop, so the build is not in the frame times.
Machines& machines() {
  static Machines m;
  return m;
}

void BM_WalkersFrame(benchmark::State& state) {
  CytoskeletonWalkers& w = *machines().walkers;
  double t = 11.0;
  for (auto _ : state) {
    // Time moves on before each pose, so no frame repeats the last: the first call gets about
    // 11.042 and 12.442.
    t += 1.0 / 24.0;
    w.animate(t, t + 1.4);
  }
}
BENCHMARK(BM_WalkersFrame);

void BM_StationFrame(benchmark::State& state) {
  MitoAtp& s = *machines().station;
  double t = 0.0;
  for (auto _ : state) {
    // Sixty iterations advance the station by one second.
    t += 1.0 / 60.0;
    s.animate(t);
  }
}
BENCHMARK(BM_StationFrame);

}  // namespace
