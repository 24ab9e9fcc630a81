/*
 * Merges required values into the preferences JSON and deletes old cache entry files until a byte
 * cap is met. The two jobs share no state and each works straight on the disk, so either can run
 * without the other. Both measure first and return early, changing nothing, when the folder
 * already suits.
 */
#include "engine/web/browser_profile.h"

#include <algorithm>
#include <optional>

#include "engine/core/file_io.h"

namespace orv::browser_profile {

namespace {

// The browser keeps deeply nested preferences; the parse guard must not
// take a real file for a broken one.
constexpr int kPrefsDepth = 256;

// An entry file of the browser's simple cache: 16 hex digits, "_", then
// "0", "1" or "s" (the stream files of one entry).
bool cache_entry(const std::string& name) {
  // The length test comes first so that the indexing below stays in range. Names that fail,
  // "index" for one, are neither counted nor deleted.
  if (name.size() != 18 || name[16] != '_') return false;
  if (!std::all_of(name.begin(), name.begin() + 16, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      }))
    return false;
  return name[17] == '0' || name[17] == '1' || name[17] == 's';
}

struct Entry {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
};

}  // namespace

PrefsOutcome ensure_preferences(const std::string& profile_dir, const Record& required) {
  const std::string path = fs::join(profile_dir, PREFERENCES);
  PrefsOutcome out;
  // Stays empty both for a missing file and for an unusable one; `check` tells the two apart.
  std::optional<Record> held;
  if (!fs::exists(path)) {
    out.check = PrefsCheck::Created;
  } else {
    std::string text;
    if (fs::read_file(path, text) == Error::Ok) held = rec::parse(text, kPrefsDepth);
    if (!held || !held->is_object()) {
      held.reset();
      out.check = PrefsCheck::Repaired;
    }
  }
  Record wanted = held ? *held : Record::object();
  wanted.merge_patch(required);
  if (held) {
    // Patching a copy leaves `held` to compare with: equal means nothing was missing, so no write
    // happens.
    if (wanted == *held) return out;
    out.check = PrefsCheck::Amended;
  }
  std::string why;
  out.error = fs::make_dirs(fs::parent_dir(path), why);
  if (out.error == Error::Ok) out.error = fs::write_atomic(path, rec::dump(wanted), ".tmp", why, 0600);
  return out;
}

const std::vector<std::string>& cache_folders() {
  static const std::vector<std::string> folders = {"Default/Cache/Cache_Data", "Default/Code Cache/js",
                                                   "Default/Code Cache/wasm"};
  return folders;
}

CacheTrim trim_cache(const std::string& profile_dir, std::uint64_t cap_bytes) {
  std::vector<Entry> entries;
  CacheTrim out;
  for (const std::string& folder : cache_folders()) {
    const std::string dir = fs::join(profile_dir, folder);
    for (const fs::DirEntry& e : fs::dir_entries(dir)) {
      if (e.is_dir || !cache_entry(e.name)) continue;
      entries.push_back({fs::join(dir, e.name), e.size, e.modified_ns});
      out.kept_bytes += e.size;
    }
  }
  if (out.kept_bytes <= cap_bytes) return out;
  // Equal times fall back to the path, which keeps the order the same from run to run.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.modified_ns != b.modified_ns ? a.modified_ns < b.modified_ns : a.path < b.path;
  });
  for (const Entry& e : entries) {
    if (out.kept_bytes <= cap_bytes) break;
    // A file that can't be removed still counts in `kept_bytes`, so newer entries go in its place.
    // With a cap of 100 and sizes 60, 50, 40, removing the 60 leaves 90 and the loop stops.
    if (fs::remove(e.path) != Error::Ok) continue;
    ++out.removed_files;
    out.freed_bytes += e.size;
    out.kept_bytes -= e.size;
  }
  return out;
}

}  // namespace orv::browser_profile
