// The Android export step as a build tool:
//   android_export <target> <project folder> <manifest>
// For the "android" target it stages the web view plug-in's source into the
// Android build project and registers the plug-in in the manifest; for any
// other target it does nothing. Exits 1 when a step failed.
#include <cstdio>
#include <string>

#include "scripts/android_export/android_export.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <target> <project folder> <manifest>\n", argv[0]);
    return 2;
  }
  const bool ok = orv::android_export::run_export(argv[1], argv[2], argv[3], [](const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", orv::android_export::DISPLAY_NAME, line.c_str());
  });
  return ok ? 0 : 1;
}
