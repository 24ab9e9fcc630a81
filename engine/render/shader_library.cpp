#include "engine/render/shader_library.h"

#include "engine/core/log.h"

namespace orv {

ShaderLibrary& ShaderLibrary::of(SceneTree& tree) {
  if (auto* lib = tree.service<ShaderLibrary>()) return *lib;
  return *tree.add_service(std::make_unique<ShaderLibrary>(tree.paths().package_dir()));
}

std::shared_ptr<Shader> ShaderLibrary::load(std::string_view package_path) {
  if (auto it = shaders_.find(package_path); it != shaders_.end()) return it->second;
  std::shared_ptr<Shader> shader;
  const Error e = Shader::load(package_dir_, package_path, shader);
  if (e != Error::Ok || !shader || !shader->ok()) {
    const std::string why = shader && shader->error() ? shader->error()->message : std::string(error_name(e));
    log::warn("shader %s did not load: %s", std::string(package_path).c_str(), why.c_str());
    return nullptr;
  }
  shaders_.emplace(std::string(package_path), shader);
  return shader;
}

}  // namespace orv
