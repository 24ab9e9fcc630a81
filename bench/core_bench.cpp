// Frame cost of the tree's passes and of reading hub frames.
#include <benchmark/benchmark.h>

#include "engine/core/record.h"
#include "engine/core/scene_tree.h"
#include "shell/core/zmp.h"

namespace {

class Spinner : public orv::Node {
 public:
  Spinner() : orv::Node("Spinner") {
    set_process(true);
    set_physics_process(true);
  }
  double angle = 0.0;

 protected:
  void _process(double delta) override { angle += delta; }
  void _physics_process(double delta) override { angle -= delta; }
};

// One frame of a tree with N processing nodes (at 60 Hz physics).
void BM_TreeFrame(benchmark::State& state) {
  orv::SceneTree tree(std::make_unique<orv::ManualClock>());
  for (int i = 0; i < state.range(0); ++i) tree.root()->make_child<Spinner>();
  tree.step(16.6667);
  for (auto _ : state) tree.step(16.6667);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TreeFrame)->Arg(100)->Arg(1000)->Arg(10000);

// An "ops" frame of 16 puts parsed and shape-checked, as the link does.
void BM_OpsFrameParseAndCheck(benchmark::State& state) {
  std::string frame = R"({"t":"ops","seq":7,"ops":[)";
  for (int i = 0; i < 16; ++i) {
    if (i) frame += ',';
    frame += R"({"op":"put","thing":{"id":"thing-)" + std::to_string(i) +
             R"(","kind":"node","shape":{"type":"box","size":[0.2,0.2,0.2]},"physics":"dynamic","pose":{"p":[0,1,-1],"q":[0,0,0,1]}},"place":{"at":"front","distance":1.2}})";
  }
  frame += "]}";
  for (auto _ : state) {
    auto parsed = orv::rec::parse(frame);
    bool all = true;
    for (const auto& op : (*parsed)["ops"]) all = all && orv::shell::ZMP::op_shape(op).passed();
    benchmark::DoNotOptimize(all);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_OpsFrameParseAndCheck);

}  // namespace
