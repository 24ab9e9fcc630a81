#include "engine/core/frame_cpu_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/scene_tree.h"

namespace orv {
namespace {

// Spends `ms` of its thread's CPU in each frame it is asked to.
class Burner final : public Node {
 public:
  Burner() : Node("Burner") { set_process(true); }
  void _process(double) override {
    const double until = FrameCpuLog::thread_cpu_ms() + ms;
    while (FrameCpuLog::thread_cpu_ms() < until) {
    }
    ms = 0.0;
  }
  double ms = 0.0;
};

TEST(FrameCpuLog, AFrameOverTheThresholdPrintsItsCpuAndOthersPrintNothing) {
  SceneTree tree;
  auto* burner = tree.root()->add_child(std::make_unique<Burner>());
  log::Capture lines(true);
  auto* cpu = tree.add_service(std::make_unique<FrameCpuLog>(tree, 8.0));
  tree.step_frames(3, 16);
  EXPECT_TRUE(lines.matching("ORVANE_FRAME_CPU").empty());
  burner->ms = 20.0;
  tree.step(16);
  const auto over = lines.matching("ORVANE_FRAME_CPU frame=");
  ASSERT_EQ(over.size(), 1u);
  EXPECT_GE(cpu->last_ms(), 20.0);
  EXPECT_GE(cpu->longest_ms(), 20.0);
  const double printed = std::stod(over[0].substr(over[0].find("ms=") + 3));
  EXPECT_NEAR(printed, cpu->last_ms(), 0.01);
  tree.step_frames(2, 16);
  EXPECT_EQ(lines.matching("ORVANE_FRAME_CPU").size(), 1u);
  EXPECT_LT(cpu->last_ms(), 8.0);
}

TEST(FrameCpuLog, TheEnvironmentInstallsItOnlyForANumber) {
  for (const auto& [value, installed] : {std::pair{"11", true}, std::pair{"0.5", true}, std::pair{"", false},
                                         std::pair{"fast", false}, std::pair{"-3", false}, std::pair{"4ms", false}}) {
    SceneTree tree;
    tree.os().set_env("ORVANE_FRAME_CPU_LOG", std::string(value));
    log::Capture lines(true);
    FrameCpuLog::install_from_environment(tree);
    EXPECT_EQ(tree.service<FrameCpuLog>() != nullptr, installed) << value;
  }
  SceneTree unset;
  unset.os().set_env("ORVANE_FRAME_CPU_LOG", std::nullopt);
  FrameCpuLog::install_from_environment(unset);
  EXPECT_EQ(unset.service<FrameCpuLog>(), nullptr);
}

}  // namespace
}  // namespace orv
