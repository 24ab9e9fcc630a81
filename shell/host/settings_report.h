#pragma once

#include <string>
#include <vector>

namespace orv {
class Paths;
}

namespace orv::shell {

// What a known settings key holds.
enum class SettingKind { Text, Boolean, Integer };

struct SettingKey {
  const char* section;
  const char* key;
  SettingKind kind;
};

// A settings file the shell reads at start, and the keys it reads there.
struct SettingsFile {
  std::string path;
  std::vector<SettingKey> keys;
};

// The package's and the user's settings files, with every key the shell reads.
std::vector<SettingsFile> shell_settings_files(const Paths& paths);

// One warning text per file that exists but does not load (with the parse
// error and its line; its readers then skip it) and per known key whose
// value has another type (its readers then ignore it). A missing file is
// no problem: the defaults apply.
std::vector<std::string> settings_problems(const std::vector<SettingsFile>& files);

// Prints those warnings, once, at start.
void report_settings(const Paths& paths);

}  // namespace orv::shell
