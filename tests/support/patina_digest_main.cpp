// Prints one line, "PATINA_DIGEST plate0=<sha> plate1=<sha> plate-3=<sha>
// rug=<sha> cookie=<sha>", the SHA-256 of each painting's pixels.
#include <cstdio>
#include <string>

#include "engine/assets/sha256.h"
#include "shell/showcase/creative_studio/study_patina.h"

namespace {

std::string digest(const orv::Image& img) {
  const auto& bytes = img.data();
  return orv::sha256::hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

int main() {
  using orv::shell::StudyPatina;
  std::string line = "PATINA_DIGEST";
  for (int index : {0, 1, -3}) line += " plate" + std::to_string(index) + "=" + digest(StudyPatina::paint_plate(index));
  line += " rug=" + digest(StudyPatina::paint_rug());
  line += " cookie=" + digest(StudyPatina::paint_window_projection());
  std::printf("%s\n", line.c_str());
  return 0;
}
