// The desk spindle drawn for real through EGL at the cell's 1/180 scale:
// two rail meshes and two hub batches make four draws. The picture is kept
// in the test output folder.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/creative_studio/spindle_anatomy.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

TEST(SpindleRender, TheDeskSpindleDrawsInFourDraws) {
  test::ShowcaseTree t;
  gl::GlRenderBackend* gl = gl::install_headless(t.tree(), Vec2i(96, 96));
  ASSERT_NE(gl, nullptr) << "EGL (Mesa) must be available";
  Viewport* viewport = RenderServer::of(t.tree()).main_viewport();
  viewport->set_clear_color(Color(0.0f, 0.0f, 0.0f));
  auto* camera = t.tree().root()->make_child<Camera>("Camera");
  camera->set_fov(60.0f);
  camera->look_at_from_position(Vec3(0.0f, 0.0f, 0.8f), Vec3(0.0f));
  camera->make_current();

  auto* cell = t.tree().root()->make_child<Node3D>("Cell");
  Node3D* spindle = Spindle::install(*cell);
  spindle->set_position(Spindle::FOCUS);
  spindle->set_scale(Vec3(1.0f / Spindle::SCALE));
  Spindle::pose(*spindle, 1.0f, Basis(), 0.0f);
  t.tree().step_frames(2, 16);

  const Image img = render_viewport(t.tree(), *viewport);
  ASSERT_FALSE(img.is_empty());
  const gl::DrawStats stats = gl->stats(viewport->id());
  EXPECT_EQ(stats.gl_errors, 0);
  EXPECT_EQ(stats.draw_calls, 4);
  EXPECT_EQ(stats.instances, 66);
  // The rails' triangles and every grain's: cores of 1280, mantles of 320.
  EXPECT_EQ(stats.triangles, 139776 + 53760 + 2 * 1280 + 64 * 320);
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(img.save_png(fs::join(dir, "spindle_desk.png")), Error::Ok);

  // Something lit stands in the picture, and not all of it.
  int lit = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const Color c = img.get_pixel(x, y);
      if (c.r + c.g + c.b > 0.1f) ++lit;
    }
  EXPECT_GT(lit, 20);
  EXPECT_LT(lit, img.width() * img.height());
}

}  // namespace
}  // namespace orv::shell
