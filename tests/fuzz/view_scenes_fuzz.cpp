// Window scene files come inside app packs, written by anyone: whatever the
// text, reading answers either a scene or one "where: why" error, never
// both, never a crash or a throw, and a scene that reads builds its controls
// within the file's limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/assets/view_scene.h"
#include "engine/render/image.h"

using namespace orv;

namespace {

// A path the loader asks for never leaves the scene's folder.
bool inside(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view seg(path.data() + start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

int count(const ViewSceneItem& item, int depth, int& deepest) {
  deepest = std::max(deepest, depth);
  int n = 1;
  for (const ViewSceneItem& c : item.children) n += count(c, depth + 1, deepest);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string picture = Image(2, 2, ImageFormat::RGBA8).encode_png();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ViewSceneRead read = read_view_scene(text, [](const std::string& path) -> std::optional<std::string> {
    if (!inside(path)) __builtin_trap();
    if (path == "a.png") return picture;
    return std::nullopt;
  });
  if (read.scene.has_value() == !read.error.empty()) __builtin_trap();
  if (!read.scene) {
    if (read.error.find(": ") == std::string::npos) __builtin_trap();
    return 0;
  }
  int deepest = 0;
  if (count(read.scene->root, 1, deepest) > kViewSceneMaxControls || deepest > kViewSceneMaxDepth) __builtin_trap();
  const Vec2i s = read.scene->size;
  if (s.x < 64 || s.y < 64 || s.x > 4096 || s.y > 4096) __builtin_trap();
  ViewSceneRoot built(*read.scene);
  (void)built.find("a");
  return 0;
}
