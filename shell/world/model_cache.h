#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/assets/model_asset.h"
#include "engine/core/node.h"
#include "engine/core/task.h"

namespace orv::shell {

// Turns the address of a model file into a ModelAsset that node things show.
// Downloads over HTTP(S), checks the file against the model budgets and
// imports it on the worker pool (one job at a time), and keeps finished
// assets for as long as something shows them, so a second thing of the same
// address does not download again. It also performs the application's quit,
// so that no worker job outlives the application.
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
  // The cache folder's size bound: `cache_mb` (MiB, a positive number) in
  // the section `models` of the wearer's settings file. Past it, the files
  // used least recently are removed.
  static constexpr const char* SETTINGS = "orvane-reality.cfg";
  static constexpr const char* SETTINGS_SECTION = "models";
  static constexpr const char* CACHE_LIMIT_KEY = "cache_mb";
  static constexpr double DEFAULT_CACHE_MB = 512.0;

  // {"asset"} or {"error"} of the hub's words: exactly one is set.
  struct Result {
    std::shared_ptr<const ModelAsset> asset;
    std::string error;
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
  bool job_running() const;
  // Assets held in memory now (living ones).
  int cached_count() const;
  // The size bound of the cache folder, read when the cache enters the tree.
  std::uint64_t cache_limit_bytes() const { return cache_limit_bytes_; }

  struct Cook;

 protected:
  void _enter_tree() override;
  void _process(double delta) override;
  void _exit_tree() override;

 private:
  std::string stop_reason(std::int64_t deadline, const std::function<bool()>& valid) const;
  std::shared_ptr<const ModelAsset> living(const std::string& url) const;
  Task<Result> download(std::string url, std::int64_t deadline, std::function<bool()> valid, std::string* bytes);
  // Checks and imports downloaded bytes, or with empty bytes the cache file.
  Task<Result> prepare(std::string url, std::string bytes, std::int64_t deadline, std::function<bool()> valid);
  void write_cache_file(const std::string& url, const std::string& bytes);
  void sweep();
  // Once per run: reads the size bound, removes what killed downloads left
  // and brings the folder within its bound.
  void tidy_disk();
  // Removes the least recently used files until the folder is within its
  // bound; `keep` (a file name) is never removed.
  void evict(const std::string& keep);
  // Marks a cache file as just used.
  void mark_used(const std::string& url) const;

  std::unordered_map<std::string, std::weak_ptr<const ModelAsset>> assets_;
  std::shared_ptr<Cook> job_;
  int cold_loads_ = 0;
  bool closing_ = false;
  double since_sweep_ms_ = 0.0;
  bool disk_tidied_ = false;
  std::uint64_t cache_limit_bytes_ = static_cast<std::uint64_t>(DEFAULT_CACHE_MB * 1024 * 1024);
};

}  // namespace orv::shell
