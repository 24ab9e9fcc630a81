/*
 * Submits work to a JobPool and checks how results come back. Workers compute them, but a Job
 * turns done, and a coroutine awaiting it resumes, when the submitting thread collects the result
 * through wait() or wait_all(). Cancelling sets a flag that the running job has to look at itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "engine/jobs/job_pool.h"

using namespace orv;

TEST(JobPool, ResultsArriveOnTheMainThreadInAFrameAndAreAwaitable) {
  SceneTree tree(std::make_unique<ManualClock>());
  JobPool& pool = JobPool::of(tree);
  const auto main_thread = std::this_thread::get_id();
  std::vector<int> input{1, 2, 3, 4};  // the job gets a copy
  Job<int> job = pool.submit<int>([input](const CancelFlag&) {
    int sum = 0;
    for (int v : input) sum += v;
    return sum;
  });
  int awaited = 0;
  std::thread::id resumed_on;
  tree.spawn(nullptr, task_from([&]() -> Task<> {
    awaited = co_await job.finished();
    resumed_on = std::this_thread::get_id();
  }));
  // Nothing is delivered outside a frame, however fast the worker is.
  pool.wait_all();
  EXPECT_TRUE(job.done());
  EXPECT_EQ(job.result(), 10);
  EXPECT_EQ(awaited, 10);
  EXPECT_EQ(resumed_on, main_thread);
}

TEST(JobPool, CancelFlagIsSeenByARunningJob) {
  SceneTree tree(std::make_unique<ManualClock>());
  JobPool pool(tree, 1);
  std::atomic<bool> started{false};
  // Cancelling interrupts nothing; the job has to poll the flag. The loop is bounded at 100000
  // sleeps of 50 microseconds, at least 5 seconds, so a cancel that never arrives ends in a failed
  // check and not in a hang.
  Job<std::string> job = pool.submit<std::string>([&](const CancelFlag& cancel) {
    started = true;
    for (int i = 0; i < 100000 && !cancel.cancelled(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(50));
    return std::string(cancel.cancelled() ? "stopped" : "ran to the end");
  });
  while (!started) std::this_thread::yield();
  job.cancel();
  pool.wait_all();
  ASSERT_TRUE(job.done());
  EXPECT_EQ(job.result(), "stopped");
}

TEST(JobPool, ManyJobsAllComplete) {
  SceneTree tree(std::make_unique<ManualClock>());
  JobPool pool(tree, 3);
  std::vector<Job<int>> jobs;
  for (int i = 0; i < 200; ++i) jobs.push_back(pool.submit<int>([i](const CancelFlag&) { return i * i; }));
  pool.wait_all();
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(jobs[i].done());
    EXPECT_EQ(jobs[i].result(), i * i);
  }
  EXPECT_EQ(pool.pending(), 0);
}

TEST(JobPool, WaitBlocksForOneJobAndHandsOverOnlyIt) {
  SceneTree tree(std::make_unique<ManualClock>());
  // Two workers are needed: slow occupies one until the gate opens, and with a single worker quick
  // would never start and wait(quick) would not return.
  JobPool pool(tree, 2);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  Job<int> slow = pool.submit<int>("slow", [gate](const CancelFlag&) {
    gate.wait();
    return 1;
  });
  Job<int> quick = pool.submit<int>("Room mesh tiles", [](const CancelFlag&) { return 2; });
  EXPECT_EQ(quick.name(), "Room mesh tiles");
  EXPECT_EQ(Job<int>().name(), "");

  pool.wait(quick);
  ASSERT_TRUE(quick.done());
  EXPECT_EQ(quick.result(), 2);
  EXPECT_FALSE(slow.done()) << "a wait for one job hands over no other";

  // Must come before wait(slow), which would otherwise block on a job that is itself waiting for
  // the gate.
  release.set_value();
  pool.wait(slow);
  EXPECT_TRUE(slow.done());
  EXPECT_EQ(slow.result(), 1);
  pool.poll();
  EXPECT_EQ(pool.pending(), 0) << "jobs handed over by a wait leave the delivery list";
}
