#pragma once

#include <cstdint>
#include <string>

namespace orv {
class PackageFiles;
}

namespace orv::shell {

// What copying an app's modules came to: "" or why it stopped, and the
// bytes the modules hold.
struct [[nodiscard]] ModuleCopies {
  std::string error;
  std::uint64_t bytes = 0;
  // Copies written (a copy that already held its bytes is left alone).
  int written = 0;

  bool ok() const { return error.empty(); }
};

// Whether a pack file is a module the script runtime imports (by its
// extension, at any folder depth).
bool module_file(const std::string& path);

// Copies every module under the package folder `pack_dir` to the same
// relative path under the folder `cache_dir`. The modules' sizes are added
// up first: when they hold more than `max_bytes` nothing is copied. Each
// copy is written to a ".tmp" sibling, synced and renamed over its target,
// so a copy is always its former bytes or its new ones, whole, however
// the shell is stopped; a copy that already holds its bytes is not
// written again. The first failure stops the copy.
ModuleCopies copy_modules(const PackageFiles& files, const std::string& pack_dir, const std::string& cache_dir,
                          std::uint64_t max_bytes);

}  // namespace orv::shell
