#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/assets/gltf_importer.h"
#include "engine/assets/model_asset.h"
#include "engine/core/scene_tree.h"
#include "engine/jobs/job_pool.h"

namespace orv {

// Model files loaded in the background: a request reads and imports one
// file on a worker of the tree's job pool, and the main thread polls for it
// (each poll sees what the pool has delivered, once per frame). One load per
// path at a time; a finished load waits, loaded or failed, until it is taken
// or collected. Main thread only, apart from the work itself, which touches
// nothing but its copies.
class ModelLoader : public TreeService {
 public:
  enum class Status { None, Loading, Loaded, Failed };

  // Files larger than this are refused unread (a failed load).
  static constexpr std::size_t kMaxFileBytes = std::size_t(256) << 20;

  // The tree's loader, made on first use.
  static ModelLoader& of(SceneTree& tree);
  explicit ModelLoader(SceneTree& tree) : tree_(tree) {}

  // Starts loading the file at `path` (a full path) with these import
  // options. False, and nothing started, for an empty path or while a load
  // of that path is running or waits to be taken or collected.
  [[nodiscard]] bool request(const std::string& path, GltfImportOptions options = {});
  Status status(const std::string& path) const;
  // The model of a finished load, which forgets the entry; null unless the
  // status is Loaded.
  std::shared_ptr<const ModelAsset> take(const std::string& path);
  // Why the load failed ("<path>: <why>"), "" unless the status is Failed.
  std::string error(const std::string& path) const;
  // Forgets a finished load, loaded or failed; a running one is cancelled
  // and its result dropped when it comes.
  void collect(const std::string& path);

 private:
  struct Result {
    std::shared_ptr<const ModelAsset> asset;
    std::string error;
  };
  SceneTree& tree_;
  std::map<std::string, Job<Result>, std::less<>> loads_;
};

}  // namespace orv
