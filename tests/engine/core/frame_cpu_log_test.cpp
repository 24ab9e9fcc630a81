/*
 * Steps real SceneTrees frame by frame with nodes that burn a set amount of thread CPU, then reads
 * the captured log to see which frames FrameCpuLog reports. The log is a tree service built with a
 * threshold in milliseconds: a frame above it prints a CPU line, and a WORK line too if work was
 * noted for it. The stepping tests open their log::Capture before the first frame and never empty
 * it, so later counts include the lines of earlier frames.
 */
#include "engine/core/frame_cpu_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/scene_tree.h"
#include "engine/core/staged_build.h"

namespace orv {
namespace {

// Spends `ms` of its thread's CPU in each frame it is asked to.
class Burner final : public Node {
 public:
  Burner() : Node("Burner") { set_process(true); }
  void _process(double) override {
    const double until = FrameCpuLog::thread_cpu_ms() + ms;
    // Spins on the thread's CPU time rather than on a wall clock, so time spent descheduled does
    // not count and the frame really costs at least `ms`.
    while (FrameCpuLog::thread_cpu_ms() < until) {
    }
    // One burn per request: with 0 the loop above ends at once, so later frames are short again.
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
  // Skips the three characters of "ms="; stod then stops at the first character that is not part
  // of the number.
  const double printed = std::stod(over[0].substr(over[0].find("ms=") + 3));
  EXPECT_NEAR(printed, cpu->last_ms(), 0.01);
  tree.step_frames(2, 16);
  EXPECT_EQ(lines.matching("ORVANE_FRAME_CPU").size(), 1u);
  // The last frame's figure is replaced by short frames too, although they print nothing.
  EXPECT_LT(cpu->last_ms(), 8.0);
}

// Notes what it burns for, as a build run a piece a frame does.
class NotedBurner final : public Node {
 public:
  NotedBurner() : Node("NotedBurner") { set_process(true); }
  void _process(double) override {
    // Notes go through the tree, so this node must be inside one when it runs.
    for (const std::string& n : notes) FrameCpuLog::note(*tree(), n);
    notes.clear();
    const double until = FrameCpuLog::thread_cpu_ms() + ms;
    while (FrameCpuLog::thread_cpu_ms() < until) {
    }
    ms = 0.0;
  }
  std::vector<std::string> notes;
  double ms = 0.0;
};

TEST(FrameCpuLog, ALongFrameNamesTheWorkNotedInItAndOnlyThatFrame) {
  SceneTree tree;
  auto* burner = tree.root()->add_child(std::make_unique<NotedBurner>());
  log::Capture lines(true);
  tree.add_service(std::make_unique<FrameCpuLog>(tree, 8.0));
  // Noted in a short frame: nothing printed, and the note is not carried on.
  burner->notes = {"walkers/3"};
  tree.step(16);
  EXPECT_TRUE(lines.matching("ORVANE_FRAME_WORK").empty());
  // A long frame without notes prints only its CPU line.
  burner->ms = 12.0;
  tree.step(16);
  EXPECT_EQ(lines.matching("ORVANE_FRAME_CPU frame=").size(), 1u);
  EXPECT_TRUE(lines.matching("ORVANE_FRAME_WORK").empty());
  // Noted between frames, then in the frame: both belong to it.
  FrameCpuLog::note(tree, "stage/0");
  burner->notes = {"walkers/22"};
  burner->ms = 12.0;
  tree.step(16);
  const auto cpu = lines.matching("ORVANE_FRAME_CPU frame=");
  const auto work = lines.matching("ORVANE_FRAME_WORK frame=");
  ASSERT_EQ(cpu.size(), 2u);
  ASSERT_EQ(work.size(), 1u);
  // Cuts out "frame=N" from the second CPU line, so the WORK line must carry the same frame number
  // as the CPU line.
  const std::string frame = cpu[1].substr(cpu[1].find("frame="), cpu[1].find(" ms=") - cpu[1].find("frame="));
  EXPECT_NE(work[0].find(frame + " did=stage/0,walkers/22"), std::string::npos) << work[0];
  // Past the cap the rest are counted.
  for (std::size_t i = 0; i < FrameCpuLog::MAX_NOTES + 3; ++i) burner->notes.push_back("n" + std::to_string(i));
  burner->ms = 12.0;
  tree.step(16);
  const auto capped = lines.matching("ORVANE_FRAME_WORK frame=");
  ASSERT_EQ(capped.size(), 2u);
  // The literals fit a MAX_NOTES of 8: eleven notes n0 to n10 are made, n0 to n7 are named, and
  // the other three become "+3".
  EXPECT_NE(capped[1].find(",n7,+3"), std::string::npos) << capped[1];
  EXPECT_EQ(capped[1].find("n8"), std::string::npos) << capped[1];
}

// A named staged build notes each stage it runs, by number, in its frame.
TEST(FrameCpuLog, ANamedStagedBuildNotesEachStage) {
  SceneTree tree;
  log::Capture lines(true);
  // A threshold of 0 lets ordinary short frames print, so no CPU has to be burned here.
  tree.add_service(std::make_unique<FrameCpuLog>(tree, 0.0));
  int ran = 0;
  StagedBuild build(tree, {[&] { ++ran; }, [&] { ++ran; }, [&] { ++ran; }}, "room");
  while (!build.done()) {
    // The stage runs between frames, so its note falls to the step that follows; one stage per
    // step gives one WORK line per stage.
    build.run_next();
    tree.step(16);
  }
  EXPECT_EQ(ran, 3);
  std::vector<std::string> did;
  for (const std::string& l : lines.matching("ORVANE_FRAME_WORK frame=")) did.push_back(l.substr(l.find("did=") + 4));
  EXPECT_EQ(did, (std::vector<std::string>{"room/0", "room/1", "room/2"}));
  // Unnamed, it notes nothing.
  StagedBuild quiet(tree, {[&] { ++ran; }});
  quiet.run_next();
  tree.step(16);
  // Still the three lines from "room".
  EXPECT_EQ(lines.matching("ORVANE_FRAME_WORK").size(), 3u);
}

TEST(FrameCpuLog, TheEnvironmentInstallsItOnlyForANumber) {
  for (const auto& [value, installed] : {std::pair{"11", true}, std::pair{"0.5", true}, std::pair{"", false},
                                         std::pair{"fast", false}, std::pair{"-3", false}, std::pair{"4ms", false}}) {
    // A new tree for each value, so a service installed for an earlier one cannot be found here.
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
