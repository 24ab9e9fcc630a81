#pragma once

// A tree for the showcase figure suites: a fresh user data folder, a fresh
// home folder, the source package (the built one's samples would stand in
// for every missing file) and none of the asset variables of the machine
// running the tests, so every search starts from nothing.
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "shell/showcase/guide_models.h"
#include "scripts/sample_assets/humanoid_gltf.h"
#include "tests/support/tree_fixture.h"

namespace orv::test {

class ShowcaseTree : public TempTree {
 public:
  ShowcaseTree() {
    home_ = fs::join(user_dir(), "home");
    (void)fs::make_dirs(home_);
    tree().os().set_env("HOME", home_);
    tree().paths().set_package_dir(std::string(ORVANE_SOURCE_DIR) + "/package");
    for (const char* name : {"ORVANE_VERITH_MODEL", "ORVANE_ALABASTER_MODEL", "ORVANE_MATRIX_AVATAR",
                             "ORVANE_MATRIX_SEATED_MOTION", "ORVANE_CONTENDER_ARKIT", "ORVANE_CONTENDER_VOICE"})
      tree().os().set_env(name, std::nullopt);
  }
  const std::string& home() const { return home_; }
  // The asset root under the home folder.
  std::string root() const { return shell::GuideModels::root(const_cast<ShowcaseTree*>(this)->tree()); }
  std::string matrix() const { return fs::join(root(), "matrix"); }
  std::string lab() const { return fs::join(home_, shell::GuideModels::LAB_DIR); }
  std::string user(const std::string& name) const { return fs::join(user_dir(), name); }

 private:
  std::string home_;
};

// A file that exists (its content does not matter to a search).
inline std::string touch(const std::string& path, const std::string& bytes = "x") {
  (void)fs::make_dirs(fs::parent_dir(path));
  (void)fs::write_file(path, bytes);
  return path;
}

}  // namespace orv::test
