#pragma once

// A reduction of a mesh of the caller's whose levels of detail are made on
// the tree's workers (at once out of a tree), so no build frame spends the
// second or more the levels of a large mesh take. Once they are in, the kit
// keeps them under the id, as `Kit::reduce_mesh` would have, and reduces.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/core/scene_tree.h"
#include "engine/jobs/job_pool.h"
#include "shell/showcase/living_scale/pdb_kit.h"

namespace orv::shell {

class ReductionAhead {
 public:
  // The kit outlives the reduction (both belong to the world being built).
  ReductionAhead(SceneTree* tree, Kit& kit, std::string id, std::shared_ptr<Mesh> source, int triangle_target)
      : tree_(tree), kit_(&kit), id_(std::move(id)), source_(std::move(source)), target_(triangle_target) {
    const Surface* first = source_ ? source_->surface(0) : nullptr;
    if (tree && first)
      levels_.emplace(JobPool::of(*tree).submit<std::optional<LodChain>>(
          "kit-levels", [arrays = first->arrays](const CancelFlag&) { return Kit::lod_chain(arrays); }));
    else
      reduced_ = kit_->reduce_mesh(id_, source_, target_);
  }

  // The reduced mesh once the levels are delivered (the source itself when
  // they shed nothing), null until then.
  std::shared_ptr<Mesh> take() {
    if (reduced_ || !levels_ || !levels_->done()) return reduced_;
    adopt();
    reduced_ = kit_->reduce_mesh(id_, source_, target_);
    return reduced_;
  }

  // The reduction to a target of the caller's, waiting for the levels if the
  // workers are not done with them: for a build that cannot go on without
  // the mesh (a build finished at once among them).
  std::shared_ptr<Mesh> wait(int triangle_target) {
    if (levels_) {
      JobPool::of(*tree_).wait(*levels_);
      adopt();
    }
    return kit_->reduce_mesh(id_, source_, triangle_target);
  }

 private:
  void adopt() {
    kit_->adopt_lods_of(id_, source_, levels_->result());
    levels_.reset();
  }

  SceneTree* tree_;
  Kit* kit_;
  std::string id_;
  std::shared_ptr<Mesh> source_;
  int target_;
  std::optional<Job<std::optional<LodChain>>> levels_;
  std::shared_ptr<Mesh> reduced_;
};

}  // namespace orv::shell
