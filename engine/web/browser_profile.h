#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/record.h"

// Housekeeping of a browser's profile folder, done while no browser runs on
// it (before each start): its preferences file and its caches.
namespace orv::browser_profile {

// The preferences file, relative to the profile folder.
inline constexpr const char* PREFERENCES = "Default/Preferences";

// What the check of the preferences file found.
enum class PrefsCheck {
  // A JSON object that already holds every required value; left as it is.
  Kept,
  // There was none: a new profile.
  Created,
  // Empty, unreadable or no JSON object (a write cut short): replaced by the
  // required values alone, since nothing in it can be trusted.
  Repaired,
  // A JSON object lacking a required value: the values set, the rest kept.
  Amended,
};
struct PrefsOutcome {
  PrefsCheck check = PrefsCheck::Kept;
  // The write's result when one was needed (the old file stays on failure).
  Error error = Error::Ok;
};

// Makes the preferences file a JSON object that holds `required` (an object
// merged in as a patch: nested objects by key, other values replaced),
// written atomically, so a process killed at any point leaves the old file
// or the new one, never a part.
[[nodiscard]] PrefsOutcome ensure_preferences(const std::string& profile_dir, const Record& required);

// The folders, relative to the profile, whose entries the cache bound holds:
// the HTTP cache and the script code caches. Each entry is a file of its own
// that the browser fetches or compiles again when it is missing (the index
// beside them is rebuilt once the folder is newer than it).
const std::vector<std::string>& cache_folders();

// What `trim_cache` did.
struct CacheTrim {
  std::size_t removed_files = 0;
  std::uint64_t freed_bytes = 0;
  // What the entries hold afterwards.
  std::uint64_t kept_bytes = 0;
};

// Removes cache entries, least recently written first, until those left
// hold at most `cap_bytes`. Nothing outside the cache folders is touched.
[[nodiscard]] CacheTrim trim_cache(const std::string& profile_dir, std::uint64_t cap_bytes);

}  // namespace orv::browser_profile
