/*
 * Takes the user folder's lock and then deletes the half-written files that interrupted writers
 * left there. clear_orphans_at_start holds the lock; sweep_orphans first reads the room records to
 * learn which .forget files they still name, then walks the folders once for each row of the kinds
 * table. The lock must come first, since a name alone cannot tell a leftover from a file that
 * another run is writing now.
 */
#include "shell/host/orphan_files.h"

#include <optional>
#include <set>

#include "engine/core/dir_lock.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "shell/room/room_record.h"

namespace orv::shell {

namespace {

bool matches(const std::string& name, const OrphanKind& kind) {
  const std::string_view prefix = kind.prefix, suffix = kind.suffix;
  // The length test keeps prefix and suffix from sharing characters: "perf-" with ".csv.tmp" needs
  // a name of at least 13.
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

// The forgotten files that room records still name: those of an unfinished
// forget (its record still has the old binding) and those staged for
// deletion ("forget_from"), which the room settles when it starts.
std::set<std::string> named_forgets(const std::string& room_dir) {
  std::set<std::string> out;
  for (const fs::DirEntry& e : fs::dir_entries(room_dir)) {
    if (e.is_dir || !e.name.ends_with(".cfg") || e.name.ends_with(".table.cfg")) continue;
    // Drops the four characters of ".cfg": "den.cfg" with the binding "b1" keeps
    // "den.mesh.b1.forget" and "den.b1.planes.json.forget".
    const std::string id = e.name.substr(0, e.name.size() - 4);
    Settings record;
    if (record.load(fs::join(room_dir, e.name)) != Error::Ok) continue;
    for (const char* key : {"mesh_binding", "forget_from"}) {
      const std::string binding = record.get_string(RoomRecord::SECTION, key, "");
      if (binding.empty()) continue;
      out.insert(id + ".mesh." + binding + ".forget");
      out.insert(id + "." + binding + ".planes.json.forget");
    }
  }
  return out;
}

void sweep(const std::string& user_dir, const std::string& rel, int depth, const OrphanKind& kind,
           const std::set<std::string>& keep, OrphansSwept& out) {
  const std::string dir = rel.empty() ? user_dir : fs::join(user_dir, rel);
  for (const fs::DirEntry& e : fs::dir_entries(dir)) {
    const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.is_dir) {
      // The depth counts the folder levels still allowed below this one: 0 stays in the kind's own
      // folder, while 2 from "apps" reaches files in "apps/a/b" and no deeper.
      if (depth > 0) sweep(user_dir, path, depth - 1, kind, keep, out);
      continue;
    }
    if (!matches(e.name, kind) || keep.count(e.name)) continue;
    // A file that cannot be removed is left out of the report, and the sweep goes on with the
    // next.
    if (fs::remove(fs::join(user_dir, path)) != Error::Ok) continue;
    out.files.push_back(path);
    out.writers.push_back(kind.writer);
    out.bytes += e.size;
  }
}

}  // namespace

const std::vector<OrphanKind>& orphan_kinds() {
  static const std::vector<OrphanKind> kinds = {
      {"settings", "", 0, "", ".cfg.tmp"},
      {"write probe", "", 0, ".write-probe", ""},
      {"frame-time trace", "", 0, "perf-", ".csv.tmp"},
      {"room record", "room", 0, "", ".new"},
      {"room file", "room", 0, "", ".tmp"},
      {"forgotten room file", "room", 0, "", ".forget"},
      {"model download", "models", 0, "", ".part"},
      {"app pack download", "apps", 2, "", "app.pck.part"},
      {"app module copy", "apps", 64, "", ".tmp"},
      {"app store", "app-data", 2, "", ".part"},
      {"saved cookies", "cef-data", 0, "", ".json.tmp"},
  };
  return kinds;
}

OrphansSwept sweep_orphans(const std::string& user_dir) {
  OrphansSwept out;
  const std::set<std::string> forgets = named_forgets(fs::join(user_dir, "room"));
  for (const OrphanKind& kind : orphan_kinds()) {
    // Only the forget row gets the names to keep; the other kinds are removed on their name alone.
    const bool forget = std::string_view(kind.suffix) == ".forget";
    sweep(user_dir, kind.folder, kind.depth, kind, forget ? forgets : std::set<std::string>(), out);
  }
  return out;
}

std::optional<DirLock> clear_orphans_at_start(const std::string& user_dir) {
  std::optional<DirLock> lock = DirLock::take(user_dir);
  if (!lock) {
    log::line("ORVANE_TIDY", "user folder %s is in use by another run; its temporary files stay",
              log::escape(user_dir).c_str());
    // The empty result tells the caller that it does not hold the folder; nothing has been swept.
    return lock;
  }
  const OrphansSwept swept = sweep_orphans(user_dir);
  if (swept.files.empty()) return lock;
  constexpr std::size_t kNamed = 8;
  std::string list;
  for (std::size_t i = 0; i < swept.files.size() && i < kNamed; ++i)
    list += (i ? ", " : "") + swept.files[i] + " (" + swept.writers[i] + ")";
  // With 11 files the first eight are named and the list ends in "and 3 more".
  if (swept.files.size() > kNamed) list += " and " + std::to_string(swept.files.size() - kNamed) + " more";
  log::line("ORVANE_TIDY", "removed %zu temporary files of earlier runs (%llu bytes): %s", swept.files.size(),
            static_cast<unsigned long long>(swept.bytes), log::escape(list).c_str());
  return lock;
}

}  // namespace orv::shell
