// Window scene files come inside app packs, written by anyone: whatever the
// text, reading answers either a scene or one "where: why" error, never
// both, never a crash or a throw, and a scene that reads builds its controls
// within the file's limits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/assets/view_scene.h"
#include "engine/core/scene_tree.h"
#include "engine/render/image.h"
#include "engine/scene/view2d.h"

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
  // Laid out in a view of the scene's size, as a window shows it: layout
  // must end and leave no rectangle infinite or NaN.
  SceneTree tree{std::make_unique<ManualClock>()};
  auto* view = tree.root()->make_child<View2D>();
  view->set_size(s);
  auto* built = view->add_child(std::make_unique<ViewSceneRoot>(*read.scene));
  (void)built->find("a");
  std::vector<Control*> todo{built};
  while (!todo.empty()) {
    Control* c = todo.back();
    todo.pop_back();
    const Rect2 r = c->rect();
    if (!std::isfinite(r.position.x) || !std::isfinite(r.position.y) || !std::isfinite(r.size.x) ||
        !std::isfinite(r.size.y))
      __builtin_trap();
    for (Node* n : c->children())
      if (auto* child = dynamic_cast<Control*>(n)) todo.push_back(child);
  }
  return 0;
}
