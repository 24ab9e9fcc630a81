/*
 * Checks the shell's settings files at start and turns what is wrong with them into warnings.
 * shell_settings_files builds a table of paths with the keys and kinds expected in each,
 * settings_problems loads each file and compares it with that table, and report_settings logs the
 * resulting texts. Only listed keys are looked at, so an unknown or misspelt key passes silently,
 * and a key newly read elsewhere has to be added to the table before its type is checked.
 */
#include "shell/host/settings_report.h"

#include <cstring>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/settings.h"
#include "shell/apps/app_disk.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "shell/xr/perf_readout.h"

namespace orv::shell {

namespace {

const char* kind_name(SettingKind kind) {
  switch (kind) {
    case SettingKind::Text: return "a text";
    case SettingKind::Boolean: return "true or false";
    case SettingKind::Integer: return "a whole number";
  }
  // Reached only by a value outside the three enumerators; holds() answers false for the same
  // case.
  return "";
}

const char* value_name(const Record& v) {
  if (v.is_string()) return "a text";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number_integer() || v.is_number_unsigned()) return "an integer";
  if (v.is_number_float()) return "a real number";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "a table";
  // Whatever matched no test above, a null value included.
  return "empty";
}

// The match is strict and converts nothing: the text "5" does not hold an Integer, nor does the
// number 1 hold a Boolean.
bool holds(const Record& v, SettingKind kind) {
  switch (kind) {
    case SettingKind::Text: return v.is_string();
    case SettingKind::Boolean: return v.is_boolean();
    case SettingKind::Integer: return v.is_number_integer() || v.is_number_unsigned();
  }
  return false;
}

}  // namespace

std::vector<SettingsFile> shell_settings_files(const Paths& paths) {
  using K = SettingKind;
  // Both the package's file and the user's may set these, so one list seeds both tables.
  // SettingKey stores bare pointers, so the names must outlive the tables, as string literals do.
  const std::vector<SettingKey> link = {{"link", "hub_url", K::Text}, {"link", "room", K::Text}};
  std::vector<SettingKey> local = link;
  // The browser's bounds: the package's defaults, the wearer's over them.
  const std::vector<SettingKey> web_bounds = {{"web", "page_memory_mb", K::Integer},
                                              {"web", "browser_memory_mb", K::Integer},
                                              {"web", "cache_mb", K::Integer},
                                              {"web", "load_timeout_s", K::Integer}};
  local.push_back({"web", "gallery_url", K::Text});
  local.push_back({"web", "search_host", K::Text});
  local.insert(local.end(), web_bounds.begin(), web_bounds.end());
  std::vector<SettingKey> user = link;
  user.push_back({"room", "mapping_enabled", K::Boolean});
  user.insert(user.end(), web_bounds.begin(), web_bounds.end());
  for (const char* key : {AppBounds::PACK_KEY, AppBounds::UNPACKED_KEY, AppBounds::MODULES_KEY, AppBounds::DISK_KEY,
                          AppBounds::DATA_KEY})
    user.push_back({AppBounds::SECTION, key, K::Integer});
  user.push_back({"windows", "max_windows", K::Integer});
  return {
      {paths.package("config/local.cfg"), local},
      {paths.user(Room::SETTINGS), user},
      {paths.user(Pointer::SETTINGS),
       {{"input", "mode", K::Text}, {"input", "menu_hand", K::Text}, {"input", "rays", K::Boolean},
        {"input", "hints", K::Text}}},
      {paths.user(PerfReadout::SETTINGS),
       {{PerfReadout::SECTION, "show_fps", K::Boolean}, {PerfReadout::SECTION, "sharpness", K::Integer}}},
  };
}

std::vector<std::string> settings_problems(const std::vector<SettingsFile>& files) {
  std::vector<std::string> out;
  for (const SettingsFile& file : files) {
    // A fresh object per file, so that no value of one file is taken for a value of the next.
    Settings s;
    const Error e = s.load(file.path);
    if (e == Error::FileNotFound) continue;
    const std::string path = log::escape(file.path);
    if (e == Error::ParseError) {
      out.push_back("settings file " + path + " does not parse (" + log::escape(s.last_error()) +
                    "); its settings are skipped");
      continue;
    }
    if (e != Error::Ok) {
      // The load gives only an engine error, so the file is read again for the system's own
      // reason. Without a system error number the engine's error name stands in.
      const fs::FileHead head = fs::read_head(file.path, 1);
      const std::string why = head.os_error ? std::strerror(head.os_error) : error_name(e);
      out.push_back("settings file " + path + " cannot be read (" + why + "); its settings are skipped");
      continue;
    }
    for (const SettingKey& k : file.keys) {
      if (!s.has_key(k.section, k.key)) continue;
      const Record v = s.get(k.section, k.key);
      if (holds(v, k.kind)) continue;
      // With rays = "yes" under [input] the text ends "[input] rays should be true or false, not a
      // text; it is ignored".
      out.push_back("settings file " + path + ": [" + k.section + "] " + k.key + " should be " + kind_name(k.kind) +
                    ", not " + value_name(v) + "; it is ignored");
    }
  }
  return out;
}

void report_settings(const Paths& paths) {
  // The text is passed as an argument, not as the format, because a path or key in it may contain
  // a percent sign.
  for (const std::string& problem : settings_problems(shell_settings_files(paths)))
    log::warn("%s", problem.c_str());
}

}  // namespace orv::shell
