#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace orv {
class Settings;
}

namespace orv::shell {

// What apps may keep on disk, from the [apps] section of the user settings
// (whole megabytes above 0; a key that is missing or anything else keeps
// its default). Read once, when the app host starts.
struct AppBounds {
  static constexpr const char* SECTION = "apps";
  static constexpr const char* PACK_KEY = "pack_mb";          // one pack's download
  static constexpr const char* UNPACKED_KEY = "unpacked_mb";  // one pack's files together
  static constexpr const char* MODULES_KEY = "modules_mb";    // one app's module copies
  static constexpr const char* DISK_KEY = "disk_mb";          // every pack and copy together
  static constexpr const char* DATA_KEY = "data_mb";          // one app's data, all rooms together
  static constexpr std::uint64_t MB = 1024 * 1024;

  std::uint64_t pack_bytes = 64 * MB;
  std::uint64_t unpacked_bytes = 256 * MB;
  std::uint64_t module_bytes = 32 * MB;
  std::uint64_t disk_bytes = 1024 * MB;
  std::uint64_t data_bytes = 16 * MB;

  static AppBounds read(const Settings& settings);
};

// The folders apps keep in the user data folder, and the bounds on them.
// Oldest first means least recently used: a pack version by the time of
// its "app.pck" (set when it is fetched or loaded again), an app's data in
// a room by the newest time of its files.
namespace app_disk {

// One version of one app under apps/: apps/<id>/<version>/.
struct Version {
  std::string id;
  std::string version;
  std::uint64_t bytes = 0;
  std::int64_t used_ns = 0;

  std::string name() const { return id + "/" + version; }
};

// What a bound removed, oldest first ("" names nothing removed).
struct Removed {
  std::vector<std::string> names;
  std::uint64_t bytes = 0;
  bool empty() const { return names.empty(); }
  std::string list() const;
};

// A bound as the wearer sets it: whole megabytes ("16 MB"), else bytes.
std::string size_text(std::uint64_t bytes);

// Every file's bytes under a folder, at any depth.
std::uint64_t folder_bytes(const std::string& dir);

// The versions under `apps_dir`, oldest first.
std::vector<Version> versions(const std::string& apps_dir);

// Removes every version of `id` but `keep` and those named in `in_use`
// ("<id>/<version>").
Removed remove_other_versions(const std::string& apps_dir, const std::string& id, const std::string& keep,
                              const std::set<std::string>& in_use);
// At start: every app keeps only its most recently used version.
Removed keep_newest_versions(const std::string& apps_dir);
// Removes the oldest versions not in use until all fit in `bound` bytes.
Removed bound_versions(const std::string& apps_dir, std::uint64_t bound, const std::set<std::string>& in_use);

// The bytes an app's data holds in each room but `except_room` (folder
// names under `data_dir`, app-data/ of the user folder).
std::uint64_t data_bytes(const std::string& data_dir, const std::string& app_folder,
                         const std::string& except_room = "");
// Removes the app's data of the oldest rooms but `keep_room` until the rest
// holds at most `bound` bytes (`keep_room`'s own bytes counted as
// `keep_bytes` when it is given).
Removed bound_data(const std::string& data_dir, const std::string& app_folder, std::uint64_t bound,
                   const std::string& keep_room = "", std::uint64_t keep_bytes = 0);
// At start: every app's data within `bound`.
Removed bound_all_data(const std::string& data_dir, std::uint64_t bound);

}  // namespace app_disk

}  // namespace orv::shell
