#include "shell/host/first_draws.h"

#include <algorithm>
#include <string>
#include <thread>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/gl/gl_backend.h"
#include "engine/render/font.h"

namespace orv::shell {

void prewarm_first_draws(SceneTree& tree) {
  // A showcase's shaders are built when it first draws them: a wearer who
  // never opens one does not hold their programs, which take from half a
  // megabyte to two each in the software driver.
  gl::prewarm_package_shaders(tree, [](std::string_view path) { return !text::starts_with(path, SHOWCASE_SHADERS); });
  std::u32string ascii;
  for (char32_t c = U' '; c <= U'~'; ++c) ascii.push_back(c);
  const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  if (std::shared_ptr<Font> font = FontLibrary::of(tree).regular())
    log::line("ORVANE_GLYPHS", "prepared=%d", font->prepare_glyphs(ascii, threads));
}

}  // namespace orv::shell
