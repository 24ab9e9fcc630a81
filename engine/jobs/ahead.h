#pragma once

// A pure computation a build stage starts and a later stage takes: on the
// tree's workers when the node is in a tree (the frames between overlap
// it), at once otherwise. The work gets copies of what it reads and never
// touches a node; `take` hands the result over on the main thread, waiting
// for the worker if it is not done yet. Either way the result is the one
// computation's, so a world built in stages matches one built at once.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "engine/core/scene_tree.h"
#include "engine/jobs/job_pool.h"

namespace orv {

template <class T>
class Ahead {
 public:
  Ahead() = default;
  Ahead(SceneTree* tree, std::string name, std::function<T()> work) : tree_(tree) {
    if (!tree_) {
      value_.emplace(work());
      return;
    }
    job_.emplace(JobPool::of(*tree_).submit<T>(std::move(name), [work = std::move(work)](const CancelFlag&) {
      return work();
    }));
  }

  bool started() const { return value_.has_value() || job_.has_value(); }

  // The result, once; empty when nothing was started.
  std::optional<T> take() {
    if (job_) {
      JobPool::of(*tree_).wait(*job_);
      value_.emplace(job_->result());
      job_.reset();
    }
    return std::exchange(value_, std::nullopt);
  }

 private:
  SceneTree* tree_ = nullptr;
  std::optional<Job<T>> job_;
  std::optional<T> value_;
};

}  // namespace orv
