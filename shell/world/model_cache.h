#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/core/node.h"
#include "engine/core/task.h"
#include "shell/core/user_settings.h"
#include "shell/world/asset.h"
#include "shell/world/model_geometry.h"

namespace orv::shell {

// Turns the address of a model file into an Asset that node things show and
// collide with. Downloads over HTTP(S) into a file named by the SHA-256 of
// the address, checks the file against the model budgets, imports it, builds
// its collision hulls on the worker pool and keeps finished assets weakly,
// for as long as something shows them (swept once a second). It also
// performs the application's quit, so that no worker job outlives it.
//
// One model job runs at a time, in the order inspect (worker), import
// (main), collision preparation (worker), bake (main) and finish; the
// supervision of every frame moves it on, so a job whose caller gave up
// still ends cleanly once its worker task has returned.
class ModelCache : public Node {
 public:
  static constexpr std::int64_t BODY_LIMIT = 32 * 1024 * 1024;
  static constexpr int COLD_LOAD_SLOTS = 3;
  static constexpr int READ_CHUNK = 512 * 1024;
  static constexpr const char* CACHE_DIR = "models";
  // A cache file is read up to one byte past the geometry budget, so an
  // oversized file fails the budget instead of being read whole.
  static constexpr std::uint64_t DISK_READ_LIMIT = 16 * 1024 * 1024 + 1;
  static constexpr double SWEEP_MS = 1000.0;
  static constexpr const char* CANCELLED = "model load cancelled";
  static constexpr const char* TIMED_OUT = "model load timed out";
  static constexpr const char* INSPECT_TASK = "Inspect GLB model";
  static constexpr const char* COLLISION_TASK = "Prepare GLB collision";
  // The imported arrays of all meshes together, blend shapes included.
  static constexpr std::uint64_t GEOMETRY_BYTES = 16777216;
  // The cache folder's size bound: `cache_mb` (MiB, a positive number) in
  // the section `models` of the wearer's settings file. Past it, the files
  // used least recently are removed.
  static constexpr const char* SETTINGS = USER_SETTINGS;
  static constexpr const char* SETTINGS_SECTION = "models";
  static constexpr const char* CACHE_LIMIT_KEY = "cache_mb";
  static constexpr double DEFAULT_CACHE_MB = 512.0;

  // {"asset"} or {"error"} of the hub's words: exactly one is set. A model
  // the importer refused also has the importer's own reason in `detail`
  // ("position accessor runs past its buffer view"), which the hub's text
  // leaves out.
  struct Result {
    std::shared_ptr<const Asset> asset;
    std::string error;
    std::string detail;
  };

  ModelCache();
  ~ModelCache() override;

  // `url` is an absolute http(s) address (hub paths are completed by the
  // caller); `deadline` an absolute monotonic millisecond time; `valid` is
  // asked after every wait and the load stops as soon as it answers false.
  Task<Result> get_model(std::string url, std::int64_t deadline, std::function<bool()> valid);

  // Quits at once, or, while a model job runs, cancels it and quits once it
  // has ended. A second request is ignored.
  void request_quit();

  bool closing() const { return closing_; }
  // The cache file of an address: the SHA-256 of the URL, ".glb", in the
  // user folder's CACHE_DIR.
  std::string cache_file(const std::string& url) const;
  bool job_running() const { return job_ != nullptr; }
  // 0 while inspecting, 1 while collision is prepared; -1 without a job.
  int job_phase() const;
  // Assets held in memory now (living ones) and entries of the map.
  int cached_count() const;
  // The size bound of the cache folder, read when the cache enters the tree.
  std::uint64_t cache_limit_bytes() const { return cache_limit_bytes_; }
  std::size_t map_size() const { return assets_.size(); }

  // The collision parts of an imported model: its triangle-list surfaces
  // where its node tree places them, each mesh at one transform once, or
  // the geometry budget's message.
  struct Parts {
    std::vector<CollisionPart> parts;
    std::string error;
  };
  static Parts collision_parts(const ModelAsset& model);

  struct Cook;

 protected:
  void _enter_tree() override;
  void _process(double delta) override;
  void _exit_tree() override;

 private:
  std::string stop_reason(std::int64_t deadline, const std::function<bool()>& valid) const;
  std::shared_ptr<const Asset> living(const std::string& url) const;
  Task<Result> download(std::string url, std::int64_t deadline, std::function<bool()> valid, std::string* bytes);
  // Checks, imports and cooks downloaded bytes, or with empty bytes the
  // cache file.
  Task<Result> prepare(std::string url, std::string bytes, std::int64_t deadline, std::function<bool()> valid);

  // The steps of the current job, moved on by `supervise`.
  void supervise();
  void start_inspect(const std::shared_ptr<Cook>& cook);
  void import(const std::shared_ptr<Cook>& cook);
  Result bake(Cook& cook);
  void finish(const std::shared_ptr<Cook>& cook, Result result);
  // "" when written (or not written for a reason that leaves the load
  // whole), else the stop reason that now holds.
  std::string write_cache_file(Cook& cook);
  void sweep();
  // Once per run: reads the size bound, removes what killed downloads left
  // and brings the folder within its bound.
  void tidy_disk();
  // Removes the least recently used files until the folder is within its
  // bound; `keep` (a file name) is never removed.
  void evict(const std::string& keep);
  // Marks a cache file as just used.
  void mark_used(const std::string& url) const;

  std::unordered_map<std::string, std::weak_ptr<const Asset>> assets_;
  std::shared_ptr<Cook> job_;
  int cold_loads_ = 0;
  bool closing_ = false;
  double since_sweep_ms_ = 0.0;
  bool disk_tidied_ = false;
  std::uint64_t cache_limit_bytes_ = static_cast<std::uint64_t>(DEFAULT_CACHE_MB * 1024 * 1024);
};

}  // namespace orv::shell
