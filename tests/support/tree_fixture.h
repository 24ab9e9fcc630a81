#pragma once

#include <memory>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"

namespace orv::test {

// A tree on a manual clock with a fresh temporary user folder, removed
// again when the fixture ends.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  SceneTree& tree() { return *tree_; }
  ManualClock& clock() { return *tree_->manual_clock(); }
  const std::string& user_dir() const { return user_dir_; }

 private:
  std::string user_dir_;
  std::unique_ptr<SceneTree> tree_;
};

}  // namespace orv::test
