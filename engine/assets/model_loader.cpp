/*
 * Reads and imports model files as jobs on the tree's pool and keeps each job's handle in a map
 * keyed by path. An entry is born in request, polled through status, and leaves through take or
 * collect; until then the same path is refused.
 */
#include "engine/assets/model_loader.h"

#include <filesystem>
#include <system_error>

#include "engine/core/file_io.h"

namespace orv {

ModelLoader& ModelLoader::of(SceneTree& tree) {
  if (auto* loader = tree.service<ModelLoader>()) return *loader;
  return *tree.add_service(std::make_unique<ModelLoader>(tree));
}

bool ModelLoader::request(const std::string& path, GltfImportOptions options) {
  if (path.empty() || loads_.count(path)) return false;
  // The job captures path and options by value, since it may still run after the caller's
  // arguments are gone.
  loads_.emplace(path, JobPool::of(tree_).submit<Result>("Model load", [path, options](const CancelFlag& cancel) {
    Result out;
    if (cancel.cancelled()) return out;
    std::string bytes;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // When the size can't be read, the check is skipped and read_file below reports the error, so
    // a missing file reads as "no such file".
    if (!ec && size > kMaxFileBytes) {
      out.error = path + ": the file is too large";
      return out;
    }
    if (const Error e = fs::read_file(path, bytes); e != Error::Ok) {
      out.error = path + ": " + (e == Error::FileNotFound ? std::string("no such file") : error_name(e));
      return out;
    }
    auto asset = std::make_shared<ModelAsset>();
    std::string why;
    if (import_gltf(bytes, *asset, &why, options) != Error::Ok) {
      out.error = path + ": " + why;
      return out;
    }
    out.asset = std::move(asset);
    return out;
  }));
  return true;
}

ModelLoader::Status ModelLoader::status(const std::string& path) const {
  const auto it = loads_.find(path);
  if (it == loads_.end()) return Status::None;
  if (!it->second.done()) return Status::Loading;
  return it->second.result().asset ? Status::Loaded : Status::Failed;
}

std::shared_ptr<const ModelAsset> ModelLoader::take(const std::string& path) {
  // Loaded implies that the entry exists, so the find below needs no end test. The pointer is
  // copied out before erase destroys the job holding it.
  if (status(path) != Status::Loaded) return nullptr;
  const auto it = loads_.find(path);
  std::shared_ptr<const ModelAsset> asset = it->second.result().asset;
  loads_.erase(it);
  return asset;
}

std::string ModelLoader::error(const std::string& path) const {
  if (status(path) != Status::Failed) return "";
  return loads_.find(path)->second.result().error;
}

void ModelLoader::collect(const std::string& path) {
  const auto it = loads_.find(path);
  if (it == loads_.end()) return;
  it->second.cancel();
  loads_.erase(it);
}

}  // namespace orv
