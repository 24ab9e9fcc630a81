#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace orv::android_export {

// The export step that puts the headset's web view plug-in into an Android
// package: it stages the plug-in's one source file from the project's
// "android" folder into the Android build project ("android/build") under
// its package path, and registers the plug-in in the package's manifest.
// Other targets are left alone.
inline constexpr const char* DISPLAY_NAME = "Orvane WebPanel";
inline constexpr const char* TARGET = "android";
inline constexpr const char* SINGLETON = "WebPanel";
inline constexpr const char* PLUGIN_CLASS = "com.quenvar.orvanereality.WebPanelPlugin";
inline constexpr const char* PACKAGE_PATH = "com/quenvar/orvanereality";
inline constexpr const char* SOURCE_FILE = "WebPanelPlugin.java";
// The manifest key under which the runtime looks up a plug-in of this
// registration version by its singleton name.
inline constexpr const char* REGISTRATION_PREFIX = "com.quenvar.orvanereality.plugin.v2.";

// Where things are, for a project folder.
std::filesystem::path plugin_source(const std::filesystem::path& project);
std::filesystem::path staging_folder(const std::filesystem::path& project);
std::string registration_key();

struct Staged {
  bool ok = false;
  // "Could not stage <source>: <the system's text for the error>" when not ok.
  std::string error;
  std::filesystem::path copy;
};

// Makes the staging folder (an absolute path, with every missing parent)
// and copies the plug-in's source into it, replacing an older copy.
Staged stage_plugin(const std::filesystem::path& project);

// The manifest with exactly one meta-data entry for the plug-in inside its
// application element (an earlier entry of the same name is replaced).
// False, leaving `manifest` as it was, when it has no application element.
bool add_manifest_entry(std::string& manifest);

// One export for `target`: for Android the staging and the manifest entry
// (the file at `manifest_path`, which must exist); for every other target
// nothing. Error lines go to `error`. False when a step failed: a package
// without a fresh copy of the plug-in would ship whatever copy was there.
bool run_export(const std::string& target, const std::filesystem::path& project,
                const std::filesystem::path& manifest_path, const std::function<void(const std::string&)>& error);

}  // namespace orv::android_export
