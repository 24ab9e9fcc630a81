/*
 * Copies an app's script modules out of its package into a cache folder on disk, in two passes
 * over the same list. The first pass picks the modules by extension and adds up their sizes, and
 * the second reads, compares and writes them one by one. A failure in the second pass leaves the
 * earlier copies in place, with `written` telling how many were new.
 */
#include "shell/apps/module_copies.h"

#include <vector>

#include "engine/core/file_io.h"
#include "engine/pack/package_files.h"

namespace orv::shell {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool module_file(const std::string& path) {
  for (const char* ext : {".js", ".mjs", ".cjs", ".json", ".ts"})
    if (ends_with(path, ext)) return true;
  return false;
}

ModuleCopies copy_modules(const PackageFiles& files, const std::string& pack_dir, const std::string& cache_dir,
                          std::uint64_t max_bytes) {
  ModuleCopies out;
  std::vector<std::string> modules;
  for (const std::string& rel : files.list(pack_dir)) {
    if (!module_file(rel)) continue;
    const std::optional<std::uint64_t> size = files.size(pack_dir + rel);
    // A size that cannot be read stops everything here, since the total would otherwise be too low
    // to hold against the limit.
    if (!size) {
      out.error = "could not read " + rel;
      return out;
    }
    out.bytes += *size;
    modules.push_back(rel);
  }
  if (out.bytes > max_bytes) {
    out.error = "its modules hold " + std::to_string(out.bytes) + " bytes, more than the " +
                std::to_string(max_bytes) + " an app may copy";
    return out;
  }
  for (const std::string& rel : modules) {
    const std::optional<std::string> bytes = files.read(pack_dir + rel);
    if (!bytes) {
      out.error = "could not read " + rel;
      return out;
    }
    const std::string target = fs::join(cache_dir, rel);
    std::string why;
    if (fs::make_dirs(fs::parent_dir(target), why) != Error::Ok) {
      out.error = "could not make the folder of " + rel + ": " + why;
      return out;
    }
    // A missing target reads as no value, which never equals the bytes, so it falls through to the
    // write.
    if (fs::read_file(target) == bytes) continue;
    if (fs::write_atomic(target, *bytes, ".tmp", why) != Error::Ok) {
      out.error = "could not copy " + rel + ": " + why;
      return out;
    }
    ++out.written;
  }
  return out;
}

}  // namespace orv::shell
