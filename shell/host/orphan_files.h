#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/dir_lock.h"

namespace orv::shell {

// One kind of file that a writer of the shell leaves beside its target
// only while it writes (or, for a forget, until the room record says it is
// done): found in `folder` of the user folder ("" for the folder itself)
// or up to `depth` folders below it, by the start and end of its name.
struct OrphanKind {
  const char* writer;
  const char* folder;
  int depth;
  const char* prefix;
  const char* suffix;
};

// Every such kind: settings, the folder's write probe, frame-time traces,
// room records, room files and the room mesh's staging file, forgotten
// room files, model downloads, app pack downloads, app module copies, app
// stores and the browser's saved cookies.
const std::vector<OrphanKind>& orphan_kinds();

// What a sweep removed: the files' paths under the user folder, by kind.
struct OrphansSwept {
  std::vector<std::string> files;
  std::vector<std::string> writers;  // each file's kind, in the same order
  std::uint64_t bytes = 0;
};

// Removes every file of those kinds under `user_dir`, except a forgotten
// room file that its room's record still names (the room undoes or
// finishes that forget when it starts). Only for a folder whose writers
// are all gone: the caller holds the folder and has started none of them.
OrphansSwept sweep_orphans(const std::string& user_dir);

// At start, before any writer: takes the user folder for this run and
// sweeps it, with one line saying what went; the caller keeps the lock for
// the run. A folder that another run holds keeps its files (its writers
// live), and one line says so.
[[nodiscard]] std::optional<DirLock> clear_orphans_at_start(const std::string& user_dir);

}  // namespace orv::shell
