#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/scene_tree.h"

namespace orv {

// Why a pack did not mount.
enum class MountError {
  Ok,
  CantOpen,     // the file is missing, unreadable or no zip archive
  OutsideRoot,  // an entry lies outside the pack's own root (or climbs with "..")
  TooLarge,     // its files would unpack to more than the bound, or there are too many
};

const char* mount_error_text(MountError error);

// The package namespace: files by package path ("config/local.cfg",
// "apps/spin/1.0.0/main.js"). The package folder comes first; zip archives
// mounted later add their files after it, in mount order, so a path that
// is already present is never replaced by a later archive.
//
// Package paths are relative and plain: an absolute path, a backslash, an
// empty segment or a "." or ".." segment names nothing. Main thread only.
class PackageFiles : public TreeService {
 public:
  // The largest file read from an archive; a larger entry reads as nothing.
  static constexpr std::size_t MAX_ENTRY_BYTES = 64u << 20;

  explicit PackageFiles(std::string package_dir);
  ~PackageFiles() override;

  // The tree's namespace over its package folder, made on first use.
  static PackageFiles& of(SceneTree& tree);

  // The most files one archive may hold.
  static constexpr std::size_t MAX_ENTRIES = 65536;

  // Mounts the zip archive at `archive` (a file-system path). Every file it
  // holds must lie under `root` (a package folder such as
  // "apps/spin/1.0.0/"); folders above the root are allowed. Its files'
  // sizes, as the archive states them (a file never reads as more), must
  // add up to at most `max_bytes`, and it may hold at most MAX_ENTRIES
  // entries. Mounting the same file again is Ok and changes nothing.
  [[nodiscard]] MountError mount(const std::string& archive, const std::string& root,
                                 std::uint64_t max_bytes = UINT64_MAX);
  // Takes the archive's files out again; false when it was not mounted.
  bool unmount(const std::string& archive);
  bool mounted(const std::string& archive) const;

  bool exists(const std::string& path) const;
  // The bytes of a file, or nothing when no source has it.
  std::optional<std::string> read(const std::string& path) const;
  // The size in bytes of the file `read` would answer, without reading it.
  std::optional<std::uint64_t> size(const std::string& path) const;
  // Every file under `folder` (a package folder, "" for all), as paths
  // relative to it, sorted, each once.
  std::vector<std::string> list(const std::string& folder) const;

  // Whether `path` is a plain relative package path (see above).
  static bool plain_path(const std::string& path);

  struct Archive;

 private:
  std::string package_dir_;
  std::vector<std::unique_ptr<Archive>> archives_;
};

}  // namespace orv
