// Coroutines on the tree: what resumes them, in what order, and when they die.
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"

using namespace orv;

namespace {

Task<int> after_two_frames(std::vector<std::string>* log, int value) {
  co_await next_frame();
  co_await next_frame();
  log->push_back("sub");
  co_return value;
}

}  // namespace

TEST(Task, AwaitersResumeInOrderOnAManualClock) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node* owner = tree.root()->make_child<Node>("Owner");
  Signal<int> opened;
  std::vector<std::string> log;
  std::int64_t resumed_at_ms = 0;
  const std::int64_t deadline = tree.now_ms() + 100;

  tree.spawn(owner, task_from([&]() -> Task<> {
    log.push_back("start");
    int code = co_await opened;
    log.push_back("signal " + std::to_string(code));
    co_await wait_until(deadline);
    resumed_at_ms = tree.now_ms();
    log.push_back("deadline");
    int v = co_await after_two_frames(&log, 42);
    log.push_back("value " + std::to_string(v));
    co_await next_physics_frame();
    log.push_back(tree.in_physics_pass() ? "physics pass" : "not physics");
  }));
  // Spawning runs the coroutine up to its first wait at once.
  EXPECT_EQ(log, (std::vector<std::string>{"start"}));
  tree.step(16);
  EXPECT_EQ(log.size(), 1u);
  opened.emit(7);  // signals resume synchronously, inside the emission
  EXPECT_EQ(log.back(), "signal 7");
  tree.step_frames(12, 10);
  EXPECT_EQ(log, (std::vector<std::string>{"start", "signal 7", "deadline", "sub", "value 42", "physics pass"}));
  // The deadline is absolute: the first frame at or after it resumes the wait.
  EXPECT_GE(resumed_at_ms, deadline);
  EXPECT_LT(resumed_at_ms, deadline + 10);
}

TEST(Task, WaitForSignalUntilADeadlineTakesWhicheverComesFirst) {
  SceneTree tree(std::make_unique<ManualClock>());
  Signal<std::string> opened;
  std::vector<std::string> results;
  auto wait_once = [&]() -> Task<> {
    auto got = co_await wait_for_until(opened, tree.now_ms() + 50);
    results.push_back(got ? *got : "timeout");
  };
  tree.spawn(nullptr, task_from(wait_once));
  tree.step_frames(2, 10);
  opened.emit("page");
  tree.spawn(nullptr, task_from(wait_once));
  tree.step_frames(10, 10);
  opened.emit("too late");  // nobody waits any more: must not resume anything
  tree.step_frames(2, 10);
  EXPECT_EQ(results, (std::vector<std::string>{"page", "timeout"}));
  EXPECT_EQ(opened.connection_count(), 0u);
}

TEST(Task, CancelledChainIsNeverResumedAndItsFramesAreDestroyed) {
  SceneTree tree(std::make_unique<ManualClock>());
  bool inner_resumed = false;
  int destroyed = 0;
  struct Probe {
    int* n;
    ~Probe() { ++*n; }
  };
  auto inner = [&]() -> Task<> {
    Probe p{&destroyed};
    co_await wait_ms(30);
    inner_resumed = true;
  };
  SpawnedTask t = tree.spawn(nullptr, task_from([&]() -> Task<> {
    Probe p{&destroyed};
    co_await task_from(inner);
  }));
  tree.step(10);
  t.cancel();
  tree.step_frames(10, 10);
  EXPECT_FALSE(inner_resumed);
  EXPECT_EQ(destroyed, 2);
  EXPECT_TRUE(t.ended());
  EXPECT_FALSE(t.done());
}

TEST(Task, PendingValueResumesEveryWaiterInOrder) {
  SceneTree tree(std::make_unique<ManualClock>());
  Pending<int> reply;
  std::vector<int> got;
  for (int i = 0; i < 3; ++i) {
    tree.spawn(nullptr, task_from([&, i]() -> Task<> {
      int v = co_await reply;
      got.push_back(v * 10 + i);
    }));
  }
  reply.set(4);
  reply.set(9);  // only the first value counts
  EXPECT_EQ(got, (std::vector<int>{40, 41, 42}));
  // Awaiting a value that is already there does not suspend.
  bool immediate = false;
  tree.spawn(nullptr, task_from([&]() -> Task<> {
    immediate = (co_await reply) == 4;
  }));
  EXPECT_TRUE(immediate);
}

TEST(Task, AnExceptionReachesTheAwaitingCoroutineThenStopsTheChain) {
  SceneTree tree(std::make_unique<ManualClock>());
  std::string caught;
  auto failing = []() -> Task<int> {
    co_await next_frame();
    throw std::runtime_error("bad frame");
  };
  tree.spawn(nullptr, task_from([&]() -> Task<> {
    try {
      co_await failing();
    } catch (const std::exception& e) {
      caught = e.what();
    }
  }));
  tree.step_frames(2, 16);
  EXPECT_EQ(caught, "bad frame");
  EXPECT_EQ(tree.running_tasks(), 0);
}

TEST(Task, FramesCountsProcessPasses) {
  SceneTree tree(std::make_unique<ManualClock>());
  std::uint64_t start = 0, end = 0;
  tree.spawn(nullptr, task_from([&]() -> Task<> {
    start = tree.process_frames();
    co_await frames(3);
    end = tree.process_frames();
  }));
  tree.step_frames(5, 16);
  EXPECT_EQ(end - start, 3u);
}

namespace {

// Depth `n` of tasks, each awaiting the next; the innermost waits a frame
// first when `wait`, or throws when `fail`.
Task<long> nested(int n, bool wait, bool fail) {
  if (n == 0) {
    if (wait) co_await next_frame();
    if (fail) throw std::runtime_error("bottom");
    co_return 0;
  }
  const long below = co_await nested(n - 1, wait, fail);
  co_return below + 1;
}

Task<long> echo(int i) { co_return i; }

}  // namespace

// Every hand-over between tasks (a task starting the one it awaits, a
// finished task resuming its awaiter) comes back to one loop, so neither a
// deep chain nor a long run of tasks that finish at once grows the stack.
TEST(Task, ChainsOfAnyLengthRunInConstantStack) {
  constexpr int kDepth = 100000;
  struct Case {
    const char* what;
    std::function<Task<long>()> make;
    long want;
    const char* error;
  };
  const Case cases[] = {
      {"a deep chain that finishes at once", [] { return nested(kDepth, false, false); }, kDepth, ""},
      {"a deep chain whose bottom waits a frame", [] { return nested(kDepth, true, false); }, kDepth, ""},
      {"a deep chain whose bottom throws", [] { return nested(kDepth, false, true); }, -1, "bottom"},
      {"a long loop of tasks that finish at once",
       [] {
         return task_from([]() -> Task<long> {
           long sum = 0;
           for (int i = 0; i < kDepth; ++i) sum += co_await echo(i);
           co_return sum;
         });
       },
       long(kDepth) * (kDepth - 1) / 2, ""},
  };
  for (const auto& c : cases) {
    SceneTree tree(std::make_unique<ManualClock>());
    Node* owner = tree.root()->make_child<Node>("Owner");
    std::optional<long> got;
    std::string error;
    tree.spawn(owner, task_from([&]() -> Task<> {
      try {
        got = co_await c.make();
      } catch (const std::exception& e) {
        error = e.what();
      }
    }));
    tree.step_frames(2, 16);
    EXPECT_EQ(error, c.error) << c.what;
    if (c.want >= 0) EXPECT_EQ(got, c.want) << c.what;
    else EXPECT_FALSE(got) << c.what;
    EXPECT_EQ(tree.running_tasks(), 0) << c.what;
  }
}

// An owner freed while a deep chain waits takes every frame of it, and no
// frame runs again.
TEST(Task, AnOwnerFreedUnderADeepChainDestroysItsFramesUnresumed) {
  SceneTree tree(std::make_unique<ManualClock>());
  Node* owner = tree.root()->make_child<Node>("Owner");
  bool finished = false;
  tree.spawn(owner, task_from([&]() -> Task<> {
    (void)co_await nested(100000, true, false);
    finished = true;
  }));
  owner->free_now();
  tree.step_frames(3, 16);
  EXPECT_FALSE(finished);
  EXPECT_EQ(tree.running_tasks(), 0);
}
