#pragma once

// What the look tests share: the shell drawing through the GL backend
// headless (EGL on Mesa), and the answer's picture decoded by stb on its own
// (not through the engine's image code that wrote it). A suite that includes
// this links stb itself.

#include <stb_image.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/core/base64.h"
#include "engine/core/record.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "tests/support/link_fixture.h"

namespace orv::test {

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  struct Px {
    int r = 0, g = 0, b = 0;
  };
  Px at(int x, int y) const {
    const unsigned char* p = &rgba[(std::size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
  }
  bool red(int x, int y) const {
    Px p = at(x, y);
    return p.r > 200 && p.g < 60 && p.b < 60;
  }
  bool green(int x, int y) const {
    Px p = at(x, y);
    return p.g > 200 && p.r < 60 && p.b < 60;
  }
  int count(bool (Picture::*test)(int, int) const) const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += (this->*test)(x, y) ? 1 : 0;
    return n;
  }
};

// The answer's "png"; empty when it is no base64 PNG.
inline Picture decode_png(const Record& result) {
  Picture pic;
  if (!rec::is_string(result, "png")) return pic;
  auto bytes = base64::decode(result["png"].get<std::string>());
  if (!bytes || bytes->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return pic;
  int comp = 0;
  stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()), int(bytes->size()), &pic.width,
                                      &pic.height, &comp, 4);
  if (!px) return Picture();
  pic.rgba.assign(px, px + std::size_t(pic.width) * pic.height * 4);
  stbi_image_free(px);
  return pic;
}

// Installs the headless GL backend on the fixture's tree, then the shell
// linked to the fixture's test hub; the backend, or null when EGL is
// missing or the link does not come up.
inline gl::GlRenderBackend* start_drawing_shell(LinkFixture& f, Vec2i main_size) {
  gl::GlRenderBackend* gl = gl::install_headless(f.tree(), main_size);
  if (!gl) return nullptr;
  f.write_link_settings(f.hub().ws_url());
  f.welcome_on_hello();
  f.install();
  return f.wait_connected() ? gl : nullptr;
}

}  // namespace orv::test
