/*
 * Checks that a thread can shorten its own scheduler slice, read it back, and not hand it on to
 * threads it starts. The work happens on a separate thread that writes to captured locals, and
 * these are read only after the join.
 */
#include "engine/core/time_slice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using std::chrono::microseconds;

// The kernel's number for the calling thread, which std::thread::id does not offer.
int own_thread_id() { return int(syscall(SYS_gettid)); }

// A kernel that keeps one slice for every thread reports none.
bool slices_per_thread() { return orv::time_slice().count() > 0; }

// Each case on a thread of its own, so the test runner's thread keeps the
// usual slice whatever happens.
TEST(TimeSlice, AThreadThatAsksKeepsItsShortSliceAndWhatItStartsDoesNot) {
  if (!slices_per_thread()) GTEST_SKIP() << "this kernel keeps one slice for every thread";
  microseconds usual{0}, after{0}, seen_from_outside{0}, child{0};
  bool taken = false;
  std::thread worker([&] {
    usual = orv::time_slice();
    taken = orv::ask_short_time_slice(microseconds(100));
    after = orv::time_slice();
    seen_from_outside = orv::time_slice(own_thread_id());
    std::thread([&] { child = orv::time_slice(); }).join();
  });
  worker.join();
  // If the usual slice were already this short, the checks below could not tell a granted request
  // from an ignored one.
  ASSERT_GT(usual, microseconds(100)) << "the kernel's usual slice is longer";
  ASSERT_TRUE(taken);
  EXPECT_EQ(after, microseconds(100));
  EXPECT_EQ(seen_from_outside, microseconds(100));
  EXPECT_EQ(child, usual) << "a thread started afterwards takes the usual slice";
}

TEST(TimeSlice, ASliceOfNothingIsRefusedAndTheKernelKeepsItsBounds) {
  if (!slices_per_thread()) GTEST_SKIP() << "this kernel keeps one slice for every thread";
  bool none = true, tiny = false;
  microseconds usual{0}, after_none{0}, held{0};
  std::thread([&] {
    usual = orv::time_slice();
    none = orv::ask_short_time_slice(microseconds(0));
    after_none = orv::time_slice();
    tiny = orv::ask_short_time_slice(microseconds(1));
    held = orv::time_slice();
  }).join();
  EXPECT_FALSE(none);
  EXPECT_EQ(after_none, usual);
  // A request for 1 us is accepted but raised to 100 us, while zero is refused and changes
  // nothing.
  ASSERT_TRUE(tiny);
  EXPECT_EQ(held, microseconds(100)) << "the kernel's shortest slice";
}

}  // namespace
