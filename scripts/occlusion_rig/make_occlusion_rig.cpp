// Writes the hand occlusion rig, package/xr/assets/UpperBodyOcclusion.gltf:
//   make_occlusion_rig [output path]
#include <cstdio>
#include <string>

#include "engine/core/file_io.h"
#include "scripts/occlusion_rig/occlusion_rig_model.h"

// Generates the rig's glTF text and writes it to the first argument's path, or to the build's
// default path; a failed write goes to stderr and returns 1.
int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : ORVANE_OCCLUSION_RIG_PATH;
  if (orv::fs::write_file(path, orv::rig::occlusion_rig_gltf()) != orv::Error::Ok) {
    std::fprintf(stderr, "make_occlusion_rig: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return 0;
}
