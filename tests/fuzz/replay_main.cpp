// Without libFuzzer (a gcc build) each fuzz target runs as a regression test:
// every file of its corpus, then a fixed number of deterministic mutations
// of them, so CI keeps exercising the target on every build.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/math/rng.h"

// Holds the whole corpus in memory, feeds the target each seed unchanged, then feeds it edited
// copies. The targets report a broken rule by trapping, which ends the process, so exit code 0
// means every input passed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus dir> [mutations]\n", argv[0]);
    return 2;
  }
  // An argument that is not a number reads as 0, which runs the seeds alone.
  const int mutations = argc > 2 ? std::atoi(argv[2]) : 20000;
  std::vector<std::string> seeds;
  if (DIR* d = opendir(argv[1])) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (auto text = orv::fs::read_file(orv::fs::join(argv[1], e->d_name))) seeds.push_back(*text);
    }
    closedir(d);
  }
  // A folder that cannot be opened also ends here, so a wrong path fails instead of passing with
  // nothing run.
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds in %s\n", argv[1]);
    return 2;
  }
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  const char alphabet[] = "{}[]\":,0123456789.-+eE truefalsnul\\\x01\xff\xc3";
  orv::Rng rng(20261231);
  for (int i = 0; i < mutations; ++i) {
    std::string s = seeds[rng.bounded(static_cast<std::uint32_t>(seeds.size()))];
    const int edits = 1 + static_cast<int>(rng.bounded(6));
    // An erase can empty the string, leaving no position to pick, so the edits stop early.
    for (int k = 0; k < edits && !s.empty(); ++k) {
      std::size_t at = rng.bounded(static_cast<std::uint32_t>(s.size()));
      switch (rng.bounded(4)) {
        // The - 1 keeps the literal's terminating zero out of the draw.
        case 0: s[at] = alphabet[rng.bounded(sizeof alphabet - 1)]; break;
        case 1: s.erase(at, 1 + rng.bounded(4)); break;
        case 2: s.insert(at, 1, alphabet[rng.bounded(sizeof alphabet - 1)]); break;
        // Copies 1 to 12 bytes, fewer near the end, before the insert shifts the string.
        default: s.insert(at, s.substr(rng.bounded(static_cast<std::uint32_t>(s.size())), 1 + rng.bounded(12))); break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  std::printf("%zu seeds, %d mutations: no failure\n", seeds.size(), mutations);
  return 0;
}
