#pragma once

// A showcase tree drawn through EGL (Mesa's software renderer): the main
// viewport cleared to one colour and seen by a current camera, each drawing
// read back and checked for GL errors.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/render/environment.h"
#include "engine/render/image.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/scene/world_environment.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::test {

// Pixels brighter than black: a scene over a dark world.
inline int lit_pixels(const Image& img) {
  int lit = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const Color c = img.get_pixel(x, y);
      if (c.r + c.g + c.b > 0.02f) ++lit;
    }
  return lit;
}

// Pixels that differ from the viewport's `clear` colour by more than one
// 8-bit step in any channel.
inline int lit_pixels(const Image& img, const Color& clear) {
  int lit = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (!img.get_pixel(x, y).is_equal_approx(clear, 2.0f / 255.0f)) ++lit;
  return lit;
}

// Keeps a picture among the suite's artefacts. Call with
// ASSERT_NO_FATAL_FAILURE.
inline void keep_picture(const Image& img, const char* name) {
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(img.save_png(fs::join(dir, name)), Error::Ok);
}

class ShowcaseRender : public ::testing::Test {
 protected:
  // Call with ASSERT_NO_FATAL_FAILURE: fails when EGL is missing.
  void open_view(Vec2i size, Color clear, float fov) {
    gl = gl::install_headless(t.tree(), size);
    ASSERT_NE(gl, nullptr) << "EGL (Mesa) must be available";
    viewport = RenderServer::of(t.tree()).main_viewport();
    viewport->set_clear_color(clear);
    camera = t.tree().root()->make_child<Camera>("Camera");
    camera->set_fov(fov);
  }
  Image draw() {
    Image img = render_viewport(t.tree(), *viewport);
    EXPECT_FALSE(img.is_empty());
    EXPECT_EQ(gl->stats(viewport->id()).gl_errors, 0);
    return img;
  }
  // One frame's linear light, as RGBA32F floats exactly as the shaders
  // wrote them.
  Image draw_linear() {
    gl->set_full_float_targets(true);
    (void)draw();
    Image img = gl->read_back_linear(viewport->id());
    EXPECT_EQ(img.format(), ImageFormat::RGBA32F);
    return img;
  }
  // A camera looking down -z from `eye` that sees `size` metres of height,
  // without perspective.
  void look_flat(const Vec3& eye, float size) {
    camera->set_projection(Camera::Projection::Orthogonal);
    camera->set_size(size);
    camera->look_at_from_position(eye, eye - Vec3(0, 0, 1));
    camera->make_current();
  }

  // A black world without ambient or reflected light: a lit surface shows
  // only the light it emits.
  void darken() {
    auto env = std::make_shared<Environment>();
    env->background = BackgroundMode::Color;
    env->background_color = Color(0, 0, 0);
    env->ambient_source = AmbientSource::Disabled;
    env->reflection_source = ReflectionSource::Disabled;
    t.tree().root()->make_child<WorldEnvironment>(env);
  }

  ShowcaseTree t;
  gl::GlRenderBackend* gl = nullptr;
  Viewport* viewport = nullptr;
  Camera* camera = nullptr;
};

}  // namespace orv::test
