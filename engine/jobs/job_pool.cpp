#include "engine/jobs/job_pool.h"

#include <algorithm>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/core/log.h"

namespace orv {

void set_current_thread_priority(ThreadPriority priority) {
  if (priority != ThreadPriority::Low) return;
  // On Linux nice values are per thread; 10 keeps the job behind the frame.
  pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 10);
}

JobPool::JobPool(SceneTree& tree, int threads, ThreadPriority priority) : tree_(tree) {
  if (threads <= 0) threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 1, 4);
  for (int i = 0; i < threads; ++i) {
    workers_.emplace_back([this, priority] {
      set_current_thread_priority(priority);
      worker_loop();
    });
  }
  poll_connection_ = tree_.process_frame.connect([this] { poll(); });
}

JobPool::~JobPool() {
  poll_connection_.disconnect();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Jobs not yet started are dropped; running ones finish first.
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& w : workers_) w.join();
}

JobPool& JobPool::of(SceneTree& tree) {
  if (JobPool* p = tree.service<JobPool>()) return *p;
  return *tree.add_service(std::make_unique<JobPool>(tree));
}

void JobPool::enqueue(std::function<void()> run, std::function<bool()> deliver) {
  deliveries_.push_back(std::move(deliver));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(run));
  }
  wake_.notify_one();
}

void JobPool::worker_loop() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_ && queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    job();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }
}

void JobPool::poll() {
  // Deliveries may submit new jobs (which append); take a snapshot first.
  auto pending = std::move(deliveries_);
  deliveries_.clear();
  std::vector<std::function<bool()>> keep;
  for (auto& d : pending)
    if (!d()) keep.push_back(std::move(d));
  keep.insert(keep.end(), std::make_move_iterator(deliveries_.begin()), std::make_move_iterator(deliveries_.end()));
  deliveries_ = std::move(keep);
}

void JobPool::wait_all() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
  }
  poll();
}

void JobPool::wait_until(const std::function<bool()>& ready) {
  // Workers notify `idle_` after every job, under the same mutex, so a
  // job that becomes ready cannot slip past this wait.
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, ready);
}

int JobPool::pending() const { return static_cast<int>(deliveries_.size()); }

}  // namespace orv
