#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/core/task.h"

namespace orv {

// Thread priority of a worker: Low asks the OS to schedule it behind the
// frame (nice), Normal leaves it as it is.
enum class ThreadPriority { Low, Normal };

// A job's cancel flag: set by the main thread, read by the job between steps.
class CancelFlag {
 public:
  void cancel() { flag_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return flag_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> flag_{false};
};

// Handle of one submitted job. The result is published by the worker and
// taken over on the main thread by `JobPool::poll` (each frame), which then
// completes `finished` so coroutines can await it.
template <class T>
class Job {
 public:
  bool done() const { return state_ && state_->delivered; }
  void cancel() {
    if (state_) state_->cancel->cancel();
  }
  bool cancel_requested() const { return state_ && state_->cancel->cancelled(); }
  // The name the job was submitted under ("" when none was given).
  const std::string& name() const {
    static const std::string none;
    return state_ ? state_->name : none;
  }
  // Valid once done().
  const T& result() const { return *state_->value; }
  // Awaitable: `T value = co_await job.finished();`
  Pending<T> finished() const { return state_->pending; }

  struct State {
    std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>();
    std::string name;
    std::unique_ptr<T> value;  // written by the worker before `ready` is set
    std::atomic<bool> ready{false};
    bool delivered = false;
    Pending<T> pending;
  };
  explicit Job(std::shared_ptr<State> s = nullptr) : state_(std::move(s)) {}

 private:
  friend class JobPool;
  std::shared_ptr<State> state_;
};

// A worker pool on the tree. Jobs run on worker threads with copies of their
// inputs and never touch nodes; their results come back on the main thread.
class JobPool : public TreeService {
 public:
  explicit JobPool(SceneTree& tree, int threads = 0, ThreadPriority priority = ThreadPriority::Normal);
  ~JobPool() override;

  // The tree's pool, made on first use.
  static JobPool& of(SceneTree& tree);

  // Runs `work(cancel)` on a worker. `work` gets the job's cancel flag and
  // returns the result.
  template <class T>
  Job<T> submit(std::function<T(const CancelFlag&)> work) {
    return submit<T>(std::string(), std::move(work));
  }
  // The same, under a name that diagnostics and tests can read back.
  template <class T>
  Job<T> submit(std::string name, std::function<T(const CancelFlag&)> work) {
    auto state = std::make_shared<typename Job<T>::State>();
    state->name = std::move(name);
    auto run = [state, work = std::move(work)] {
      state->value = std::make_unique<T>(work(*state->cancel));
      state->ready.store(true, std::memory_order_release);
    };
    auto deliver = [state]() -> bool {
      if (state->delivered) return true;
      if (!state->ready.load(std::memory_order_acquire)) return false;
      state->delivered = true;
      state->pending.set(*state->value);
      return true;
    };
    enqueue(std::move(run), std::move(deliver));
    return Job<T>(state);
  }

  // Hands finished results to the main thread; called every process frame.
  void poll();
  // Blocks until this one job has run (a job still queued runs first, on a
  // worker as always), then hands its result over, so `done()` is true on
  // return. Other jobs keep their place; nothing else is delivered early
  // (the job's own entry leaves the delivery list at the next `poll`).
  template <class T>
  void wait(const Job<T>& job) {
    auto state = job.state_;
    if (!state || state->delivered) return;
    wait_until([&state] { return state->ready.load(std::memory_order_acquire); });
    state->delivered = true;
    state->pending.set(*state->value);
  }
  // Blocks until every submitted job has run and was delivered (reset, exit).
  void wait_all();
  int pending() const;
  int thread_count() const { return static_cast<int>(workers_.size()); }

 private:
  void enqueue(std::function<void()> run, std::function<bool()> deliver);
  void wait_until(const std::function<bool()>& ready);
  void worker_loop();

  SceneTree& tree_;
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  int running_ = 0;
  bool stopping_ = false;
  // Main thread only.
  std::vector<std::function<bool()>> deliveries_;
  Connection poll_connection_;
};

// Lowers the calling thread's priority (used by long readers on their own thread).
void set_current_thread_priority(ThreadPriority priority);

}  // namespace orv
