#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/render/shader.h"

namespace orv {

// The tree's package shaders, each read and parsed once and then shared by
// every material that draws with it (a window's chrome, every pill). A path
// is the package-relative name as `Shader::load` takes it ("panels/window_chrome"
// or with ".shader").
class ShaderLibrary : public TreeService {
 public:
  // The tree's library, made on first use with the tree's package folder.
  static ShaderLibrary& of(SceneTree& tree);
  explicit ShaderLibrary(std::string package_dir) : package_dir_(std::move(package_dir)) {}

  // The shader, or null (with one warning line) when the file is missing or
  // does not parse; a failed path is tried again on the next request.
  std::shared_ptr<Shader> load(std::string_view package_path);

  // Every ".shader" file under the package folder, package-relative and in
  // name order, so a start-up pass can load (and compile) them all.
  std::vector<std::string> package_shader_paths() const;

 private:
  std::string package_dir_;
  std::map<std::string, std::shared_ptr<Shader>, std::less<>> shaders_;
};

}  // namespace orv
