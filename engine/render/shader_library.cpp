/*
 * Hands out package shaders from one cache per scene tree. A request is looked up under its
 * normalised key, and a miss goes on to Shader::load, whose result is stored if it is usable. The
 * folder walk yields names that can be passed straight back to load.
 */
#include "engine/render/shader_library.h"

#include <algorithm>
#include <filesystem>

#include "engine/core/log.h"

namespace orv {

ShaderLibrary& ShaderLibrary::of(SceneTree& tree) {
  if (auto* lib = tree.service<ShaderLibrary>()) return *lib;
  return *tree.add_service(std::make_unique<ShaderLibrary>(tree.paths().package_dir()));
}

namespace {

constexpr std::string_view kExtension = ".shader";

// "a/b" and "a/b.shader" load the same file and must share one shader.
std::string_view key_of(std::string_view path) {
  // The strict size test leaves a bare ".shader" whole instead of turning it into an empty key.
  if (path.size() > kExtension.size() && path.substr(path.size() - kExtension.size()) == kExtension)
    path.remove_suffix(kExtension.size());
  return path;
}

}  // namespace

std::vector<std::string> ShaderLibrary::package_shader_paths() const {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(package_dir_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == kExtension)
      out.push_back(std::filesystem::relative(it->path(), package_dir_, ec).generic_string());
  // Directory iteration promises no order, so without the sort the list could differ between
  // machines.
  std::sort(out.begin(), out.end());
  return out;
}

std::shared_ptr<Shader> ShaderLibrary::load(std::string_view package_path) {
  if (auto it = shaders_.find(key_of(package_path)); it != shaders_.end()) return it->second;
  std::shared_ptr<Shader> shader;
  const Error e = Shader::load(package_dir_, package_path, shader);
  if (e != Error::Ok || !shader || !shader->ok()) {
    // A shader object may exist and still not be ok; its own message then says more than the error
    // code's name.
    const std::string why = shader && shader->error() ? shader->error()->message : std::string(error_name(e));
    log::warn("shader %s did not load: %s", std::string(package_path).c_str(), why.c_str());
    return nullptr;
  }
  shaders_.emplace(std::string(key_of(package_path)), shader);
  return shader;
}

}  // namespace orv
