#pragma once

// What the look tests share: the shell drawing through the GL backend
// headless (EGL on Mesa), and the answer's picture decoded by stb on its own
// (not through the engine's image code that wrote it). A suite that includes
// this links stb itself.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/core/base64.h"
#include "engine/core/record.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/host/scene.h"
#include "shell/room/room.h"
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

// The shell on a tree that draws through the GL backend headless (EGL on
// Mesa), linked to a test hub, in the locked desktop room.
class DrawingShell : public ::testing::Test {
 protected:
  void SetUp() override {
    gl = gl::install_headless(f.tree(), Vec2i(128, 128));
    ASSERT_NE(gl, nullptr) << "EGL (Mesa) must be available";
    f.write_link_settings(f.hub().ws_url());
    f.welcome_on_hello();
    f.install();
    ASSERT_TRUE(f.wait_connected());
    scene = f.tree().singleton<shell::Scene>();
    room = f.tree().singleton<shell::Room>();
    ASSERT_TRUE(scene && room);
    ASSERT_TRUE(room->locked());
  }

  // The wearer's head at 1.6 m, looking along -z.
  Camera* add_head() {
    Viewport* vp = Viewport::of(f.tree().root());
    head = vp->scene_root()->make_child<Camera>("Head");
    head->set_position(Vec3(0.0f, 1.6f, 0.0f));
    head->make_current();
    return head;
  }

  // A room pose record `ahead` metres in front of the head.
  Record ahead_of_head(float ahead) const {
    const Vec3 p = room->world_to_room(head->to_global(Vec3(0.0f, 0.0f, -ahead)));
    return Record{{"p", {p.x, p.y, p.z}}};
  }

  LinkFixture f{false};
  gl::GlRenderBackend* gl = nullptr;
  shell::Scene* scene = nullptr;
  shell::Room* room = nullptr;
  Camera* head = nullptr;
};

}  // namespace orv::test
