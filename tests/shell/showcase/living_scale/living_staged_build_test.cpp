// The two helpers a staged flight build rests on: a coroutine run a piece at
// a time computes what it computes in one call, and a pure computation
// handed to the tree's workers gives the same result it gives at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/jobs/job_pool.h"
#include "shell/showcase/living_scale/detail/ahead.h"
#include "shell/showcase/living_scale/detail/resumable.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// Appends its pieces to `out`, pausing after each of the first three.
Resumable counting(std::vector<int>& out, std::shared_ptr<int> held) {
  std::vector<int> local{1, 2, 3, 4};
  for (int v : local) {
    out.push_back(v * *held);
    if (v < 4) co_yield 0;
  }
}

TEST(LivingStagedBuild, APausedCoroutineRunsAPieceAResumeAndEndsAsOneCallDoes) {
  std::vector<int> at_once, in_pieces;
  auto held = std::make_shared<int>(10);
  Resumable whole = counting(at_once, held);
  whole.finish();
  EXPECT_TRUE(whole.done());

  Resumable pieces = counting(in_pieces, held);
  EXPECT_TRUE(in_pieces.empty()) << "nothing runs before the first resume";
  std::vector<std::size_t> sizes;
  while (pieces.resume()) sizes.push_back(in_pieces.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_TRUE(pieces.done());
  EXPECT_FALSE(pieces.resume()) << "a finished coroutine does not run again";
  EXPECT_EQ(in_pieces, at_once);
  EXPECT_EQ(at_once, (std::vector<int>{10, 20, 30, 40}));

  // One left half-way is destroyed with its locals (the shared count drops).
  std::vector<int> dropped;
  const long before = held.use_count();
  {
    Resumable left = counting(dropped, held);
    (void)left.resume();
    EXPECT_EQ(held.use_count(), before + 1);
  }
  EXPECT_EQ(held.use_count(), before);
  EXPECT_EQ(dropped, (std::vector<int>{10}));
}

TEST(LivingStagedBuild, AheadWorkRunsOnAWorkerInATreeAndAtOnceWithout) {
  const auto work = [] {
    std::vector<int> v;
    for (int i = 0; i < 1000; ++i) v.push_back(i * i);
    return v;
  };
  test::TempTree t;
  const std::thread::id main = std::this_thread::get_id();
  auto ran_on = std::make_shared<std::thread::id>();
  Ahead<std::vector<int>> on_worker(&t.tree(), "test-ahead", [work, ran_on] {
    *ran_on = std::this_thread::get_id();
    return work();
  });
  EXPECT_TRUE(on_worker.started());
  const std::optional<std::vector<int>> made = on_worker.take();
  ASSERT_TRUE(made.has_value());
  EXPECT_NE(*ran_on, main) << "a tree's pool ran it";
  EXPECT_EQ(*made, work());
  EXPECT_FALSE(on_worker.take().has_value()) << "a result is handed over once";

  Ahead<std::vector<int>> at_once(nullptr, "test-ahead", [work, ran_on] {
    *ran_on = std::this_thread::get_id();
    return work();
  });
  EXPECT_EQ(*ran_on, main) << "without a tree it runs at once, on the caller";
  EXPECT_EQ(at_once.take(), std::optional<std::vector<int>>(work()));

  Ahead<int> never;
  EXPECT_FALSE(never.started());
  EXPECT_FALSE(never.take().has_value());
}

}  // namespace
}  // namespace orv::shell
