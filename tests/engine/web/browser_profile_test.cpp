// The browser profile's housekeeping before a start: the preferences file
// made, repaired or amended (and never left empty by a kill mid-write), and
// the caches trimmed to their bound, least recently written first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/math/rng.h"
#include "engine/web/browser_profile.h"
#include "tests/engine/web/helper_process.h"

namespace {

namespace profile = orv::browser_profile;
using orv::Record;

const Record kOff{{"credentials_enable_service", false}, {"profile", {{"password_manager_enabled", false}}}};

std::optional<Record> read_prefs(const std::string& dir) {
  std::string text;
  if (orv::fs::read_file(orv::fs::join(dir, profile::PREFERENCES), text) != orv::Error::Ok) return std::nullopt;
  return orv::rec::parse(text, 256);
}

bool saving_off(const Record& prefs) {
  return prefs.is_object() && prefs.value("credentials_enable_service", true) == false && prefs.contains("profile") &&
         prefs["profile"].is_object() && prefs["profile"].value("password_manager_enabled", true) == false;
}

TEST(BrowserProfile, ThePreferencesFileEndsAsAnObjectWithPasswordSavingOffWhateverItHeld) {
  struct Case {
    const char* name;
    std::optional<std::string> held;  // none: no file
    profile::PrefsCheck check;
    // Keys of the old file that must still be there, with their values.
    Record kept;
  };
  const Case cases[] = {
      {"a new profile", std::nullopt, profile::PrefsCheck::Created, Record::object()},
      {"an empty file", "", profile::PrefsCheck::Repaired, Record::object()},
      {"a write cut short", R"({"profile":{"name":"P")", profile::PrefsCheck::Repaired, Record::object()},
      {"a list", "[]", profile::PrefsCheck::Repaired, Record::object()},
      {"null", "null", profile::PrefsCheck::Repaired, Record::object()},
      {"saving on", R"({"credentials_enable_service":true,"zoom":2,"profile":{"name":"P"}})",
       profile::PrefsCheck::Amended, Record{{"zoom", 2}, {"profile", {{"name", "P"}}}}},
      {"already off", R"({"credentials_enable_service":false,"zoom":3,"profile":{"password_manager_enabled":false}})",
       profile::PrefsCheck::Kept, Record{{"zoom", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = orv::fs::make_temp_dir("orvane-profile");
    const std::string path = orv::fs::join(dir, profile::PREFERENCES);
    if (c.held) {
      ASSERT_EQ(orv::fs::make_dirs(orv::fs::parent_dir(path)), orv::Error::Ok);
      ASSERT_EQ(orv::fs::write_file(path, *c.held), orv::Error::Ok);
    }
    const profile::PrefsOutcome out = profile::ensure_preferences(dir, kOff);
    EXPECT_EQ(out.check, c.check);
    EXPECT_EQ(out.error, orv::Error::Ok);
    const std::optional<Record> prefs = read_prefs(dir);
    ASSERT_TRUE(prefs.has_value());
    EXPECT_TRUE(saving_off(*prefs)) << prefs->dump();
    for (const auto& [key, value] : c.kept.items()) {
      if (value.is_object()) {
        for (const auto& [inner, v] : value.items()) EXPECT_EQ((*prefs)[key][inner], v) << key << "." << inner;
      } else {
        EXPECT_EQ((*prefs)[key], value) << key;
      }
    }
    if (c.check == profile::PrefsCheck::Kept) {
      EXPECT_EQ(orv::fs::read_file(path).value_or(""), *c.held) << "not rewritten";
    }
    EXPECT_EQ(profile::ensure_preferences(dir, kOff).check, profile::PrefsCheck::Kept) << "a second start finds it in order";
    (void)orv::fs::remove_all(dir);
  }
}

TEST(BrowserProfile, AWriterKilledAtAnyPointLeavesNoFileOrAWholeOne) {
  // The writer makes a new profile's preferences, then replaces them over
  // and over; each kill lands somewhere in that, seeded so a failure can be
  // replayed. A file is never left empty or cut short.
  orv::Rng rng(54);
  const std::string root = orv::fs::make_temp_dir("orvane-profile-kills");
  int whole = 0, absent = 0;
  std::vector<std::string> broken;
  for (int kill = 0; kill < 200; ++kill) {
    const std::string dir = orv::fs::join(root, std::to_string(kill));
    const std::string path = orv::fs::join(dir, profile::PREFERENCES);
    orv::test::HelperProcess writer({"prefs", dir});
    ASSERT_TRUE(writer.wait_for("ready")) << "kill " << kill;
    // A random moment within the first rounds (a round with its syncs takes
    // milliseconds): where the kill lands is the point, not how long
    // anything takes, so a slow machine only moves it to earlier rounds.
    const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds(rng.bounded(30000));
    while (std::chrono::steady_clock::now() < at) {
    }
    writer.kill();
    if (!orv::fs::exists(path)) {
      ++absent;
      continue;
    }
    const std::optional<Record> prefs = read_prefs(dir);
    if (prefs && saving_off(*prefs)) {
      ++whole;
    } else {
      broken.push_back("kill " + std::to_string(kill) + ": \"" + orv::fs::read_file(path).value_or("?") + "\"");
    }
  }
  EXPECT_TRUE(broken.empty()) << broken.size() << " broken files, first " << broken.front();
  // Kills fell while files were being replaced, not only before the first.
  EXPECT_GT(whole, 0) << absent << " kills came before the first file";
  (void)orv::fs::remove_all(root);
}

TEST(BrowserProfile, TheCacheIsTrimmedLeastRecentlyWrittenFirstAndNothingElseIsTouched) {
  struct File {
    const char* path;
    std::size_t size;
    std::int64_t age_s;  // how long ago it was written
  };
  const std::vector<File> files = {
      {"Default/Cache/Cache_Data/00000000000000a1_0", 4000, 500},
      {"Default/Cache/Cache_Data/00000000000000a2_s", 3000, 400},
      {"Default/Code Cache/js/00000000000000b1_0", 2000, 300},
      {"Default/Code Cache/wasm/00000000000000c1_1", 1000, 200},
      {"Default/Cache/Cache_Data/00000000000000a3_0", 500, 100},
      // Not entries: the browser's own index files, an entry-like name in
      // another folder, and the pages' stored data.
      {"Default/Cache/Cache_Data/index", 8000, 900},
      {"Default/Cache/Cache_Data/index-dir/the-real-index", 8000, 900},
      {"Default/Local Storage/00000000000000d1_0", 9000, 900},
      {"Default/Cookies", 9000, 900},
  };
  struct Case {
    const char* name;
    std::uint64_t cap;
    std::vector<const char*> gone;
    std::uint64_t kept;
  };
  const std::vector<Case> cases = {
      {"within the bound", 20000, {}, 10500},
      {"at the bound", 10500, {}, 10500},
      {"the oldest goes", 7000, {"Default/Cache/Cache_Data/00000000000000a1_0"}, 6500},
      {"until it fits",
       1500,
       {"Default/Cache/Cache_Data/00000000000000a1_0", "Default/Cache/Cache_Data/00000000000000a2_s",
        "Default/Code Cache/js/00000000000000b1_0"},
       1500},
      {"nothing may stay",
       0,
       {"Default/Cache/Cache_Data/00000000000000a1_0", "Default/Cache/Cache_Data/00000000000000a2_s",
        "Default/Code Cache/js/00000000000000b1_0", "Default/Code Cache/wasm/00000000000000c1_1",
        "Default/Cache/Cache_Data/00000000000000a3_0"},
       0},
  };
  const std::int64_t now = ::time(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = orv::fs::make_temp_dir("orvane-profile-cache");
    for (const File& f : files) {
      const std::string path = orv::fs::join(dir, f.path);
      ASSERT_EQ(orv::fs::make_dirs(orv::fs::parent_dir(path)), orv::Error::Ok);
      ASSERT_EQ(orv::fs::write_file(path, std::string(f.size, 'x')), orv::Error::Ok);
      const timespec times[2] = {{now - f.age_s, 0}, {now - f.age_s, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    const profile::CacheTrim trim = profile::trim_cache(dir, c.cap);
    EXPECT_EQ(trim.removed_files, c.gone.size());
    EXPECT_EQ(trim.kept_bytes, c.kept);
    EXPECT_EQ(trim.freed_bytes, 10500 - c.kept);
    for (const File& f : files) {
      const bool gone = std::find_if(c.gone.begin(), c.gone.end(), [&](const char* g) {
                          return std::string(g) == f.path;
                        }) != c.gone.end();
      EXPECT_EQ(orv::fs::exists(orv::fs::join(dir, f.path)), !gone) << f.path;
    }
    (void)orv::fs::remove_all(dir);
  }
}

}  // namespace
