// A pure computation handed to the tree's workers gives the result it gives
// at once.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/jobs/ahead.h"
#include "engine/core/clock.h"
#include "engine/core/scene_tree.h"

namespace orv {
namespace {

// Both forms must return the same value while the thread differs. ran_on is the probe: the closure
// stores the id of the thread it runs on.
TEST(Ahead, WorkRunsOnAWorkerInATreeAndAtOnceWithout) {
  const auto work = [] {
    std::vector<int> v;
    for (int i = 0; i < 1000; ++i) v.push_back(i * i);
    return v;
  };
  SceneTree tree(std::make_unique<ManualClock>());
  const std::thread::id main = std::this_thread::get_id();
  // Shared ownership, because the closure keeps its own copy of the pointer and writes through it
  // from another thread.
  auto ran_on = std::make_shared<std::thread::id>();
  Ahead<std::vector<int>> on_worker(&tree, "test-ahead", [work, ran_on] {
    *ran_on = std::this_thread::get_id();
    return work();
  });
  EXPECT_TRUE(on_worker.started());
  const std::optional<std::vector<int>> made = on_worker.take();
  ASSERT_TRUE(made.has_value());
  // Read after take(), which hands over a result once the work has finished, so the worker's write
  // is complete.
  EXPECT_NE(*ran_on, main) << "a tree's pool ran it";
  EXPECT_EQ(*made, work());
  EXPECT_FALSE(on_worker.take().has_value()) << "a result is handed over once";

  Ahead<std::vector<int>> at_once(nullptr, "test-ahead", [work, ran_on] {
    *ran_on = std::this_thread::get_id();
    return work();
  });
  // Read before take(): the constructor itself has already run the work.
  EXPECT_EQ(*ran_on, main) << "without a tree it runs at once, on the caller";
  EXPECT_EQ(at_once.take(), std::optional<std::vector<int>>(work()));

  Ahead<int> never;
  EXPECT_FALSE(never.started());
  EXPECT_FALSE(never.take().has_value());
}

}  // namespace
}  // namespace orv
