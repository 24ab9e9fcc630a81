#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "engine/core/frame_cpu_log.h"
#include "engine/core/scene_tree.h"

namespace orv {

// The stages of one build, run over frames (`run_next` once a frame) or the
// rest at once (`run_rest`), leaving what one call running them all would:
// the deferred calls the stages queue are held until the last stage has
// run, then queued for the end of that frame in the order they were made.
class StagedBuild {
 public:
  StagedBuild() = default;
  // A named build notes "<name>/<stage>" for the frame each stage runs in.
  StagedBuild(SceneTree& tree, std::deque<std::function<void()>> stages, std::string name = {})
      : tree_(&tree), stages_(std::move(stages)), name_(std::move(name)) {}

  bool done() const { return stages_.empty(); }
  std::size_t stages_left() const { return stages_.size(); }

  // Runs the next stage; after the last, the held calls go back to the queue.
  void run_next() {
    if (stages_.empty() || !tree_) return;
    std::function<void()> stage = std::move(stages_.front());
    stages_.pop_front();
    if (!name_.empty()) FrameCpuLog::note(*tree_, name_ + "/" + std::to_string(ran_));
    ++ran_;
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
  std::string name_;
  std::size_t ran_ = 0;
};

}  // namespace orv
