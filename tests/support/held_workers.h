#pragma once
// Every worker of a job pool kept busy until let go, so that jobs submitted
// meanwhile wait in its queue: what a frame does while its workers are
// elsewhere (a machine busy with other work).
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/jobs/job_pool.h"

namespace orv::test {

class HeldWorkers {
 public:
  explicit HeldWorkers(JobPool& pool) : pool_(pool) {
    for (int k = 0; k < pool_.thread_count(); ++k)
      holds_.push_back(pool_.submit<int>("hold", [this](const CancelFlag&) {
        while (!go_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
      }));
  }
  ~HeldWorkers() {
    let_go();
    for (const Job<int>& hold : holds_) pool_.wait(hold);
  }
  HeldWorkers(const HeldWorkers&) = delete;
  HeldWorkers& operator=(const HeldWorkers&) = delete;

  void let_go() { go_ = true; }

 private:
  JobPool& pool_;
  std::atomic<bool> go_{false};
  std::vector<Job<int>> holds_;
};

}  // namespace orv::test
