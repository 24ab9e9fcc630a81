/*
 * Builds a scene tree over a temporary user folder and tears both down.
 */
#include "tests/support/tree_fixture.h"

namespace orv::test {

TempTree::TempTree() : user_dir_(fs::make_temp_dir("orvane-test")) {
  Paths paths = Paths::from_environment();
  paths.set_user_dir(user_dir_);
  tree_ = std::make_unique<SceneTree>(std::make_unique<ManualClock>(), paths, Os::from_build());
}

TempTree::~TempTree() {
  // Left to member destruction, the tree would outlive its folder.
  tree_.reset();
  if (!user_dir_.empty()) (void)fs::remove_all(user_dir_);
}

}  // namespace orv::test
