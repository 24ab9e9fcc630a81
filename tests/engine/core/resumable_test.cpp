// A coroutine run a piece at a time computes what it computes in one call.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/resumable.h"

namespace orv {
namespace {

// Appends its pieces to `out`, pausing after each of the first three.
Resumable counting(std::vector<int>& out, std::shared_ptr<int> held) {
  std::vector<int> local{1, 2, 3, 4};
  for (int v : local) {
    out.push_back(v * *held);
    if (v < 4) co_yield 0;
  }
}

TEST(Resumable, APausedCoroutineRunsAPieceAResumeAndEndsAsOneCallDoes) {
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

}  // namespace
}  // namespace orv
