#pragma once

#include <deque>
#include <functional>
#include <utility>

#include "engine/core/scene_tree.h"

namespace orv {

// The stages of one build, run over frames (`run_next` once a frame) or the
// rest at once (`run_rest`), leaving what one call running them all would:
// the deferred calls the stages queue are held until the last stage has
// run, then queued for the end of that frame in the order they were made.
class StagedBuild {
 public:
  StagedBuild() = default;
  StagedBuild(SceneTree& tree, std::deque<std::function<void()>> stages)
      : tree_(&tree), stages_(std::move(stages)) {}

  bool done() const { return stages_.empty(); }
  std::size_t stages_left() const { return stages_.size(); }

  // Runs the next stage; after the last, the held calls go back to the queue.
  void run_next() {
    if (stages_.empty() || !tree_) return;
    std::function<void()> stage = std::move(stages_.front());
    stages_.pop_front();
    const std::size_t mark = tree_->deferred_mark();
    stage();
    tree_->hold_deferred(mark, held_);
    if (stages_.empty()) tree_->release_deferred(held_);
  }
  void run_rest() {
    while (!stages_.empty()) run_next();
  }

 private:
  SceneTree* tree_ = nullptr;
  std::deque<std::function<void()>> stages_;
  SceneTree::HeldCalls held_;
};

}  // namespace orv
