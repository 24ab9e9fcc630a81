// Writes the companion avatar into the package:
//   make_companion_avatar [output path]
#include <cstdio>
#include <string>

#include "engine/core/file_io.h"
#include "scripts/companion_avatar/companion_avatar_model.h"

// Takes the output path from the first argument or else the build's default, writes the generated
// avatar in one call, and returns 1 if the write fails.
int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : ORVANE_COMPANION_AVATAR_PATH;
  if (orv::fs::write_file(path, orv::avatar::companion_avatar_vrm()) != orv::Error::Ok) {
    std::fprintf(stderr, "make_companion_avatar: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return 0;
}
