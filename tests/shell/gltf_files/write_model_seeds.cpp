// Writes the model seeds of the fuzz corpus from the tests' own writers:
//   orvane-write-model-seeds tests/fuzz/corpus
#include <cstdio>

#include "engine/core/file_io.h"
#include "tests/shell/gltf_files/fixture_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  for (const orv::test::FixtureFile& seed : orv::test::fuzz_model_seeds()) {
    const std::string path = orv::fs::join(argv[1], seed.path);
    seed.write(path);
    if (!orv::fs::exists(path)) {
      std::fprintf(stderr, "could not write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
