// The study dressed from a library the test writes, drawn for real through
// EGL from inside, its picture kept in the test output folder.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/creative_studio/study_furnishings.h"
#include "shell/showcase/kit/portal_gate.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "tests/support/pixels.h"
#include "scripts/sample_assets/study_library.h"

namespace orv::shell {
namespace {

using test::Pixel;
using test::pixel;

TEST(StudyRender, TheFixtureStudyIsDrawnFromInside) {
  test::ShowcaseTree t;
  gl::GlRenderBackend* gl = gl::install_headless(t.tree(), Vec2i(128, 96));
  ASSERT_NE(gl, nullptr) << "EGL (Mesa) must be available";
  // The models and textures are written before the environment variable names their folder, and
  // both steps come before the study is built.
  test::StudyLibrary library(fs::join(t.user_dir(), "library"));
  using Part = test::StudyLibrary::Part;
  library.add_model("brass_candleholders", {Part{"brass_candleholder_01"}, Part{"brass_candleholder_02"}, Part{"brass_candleholder_03"}});
  // The console's box is 0.5 wide, 0.949 high and 1.2 deep, with its base at y = 0.
  library.add_model("ClassicConsole_01", {Part{"ClassicConsole_01", Vec3(-0.25f, 0, -0.6f), Vec3(0.25f, 0.949f, 0.6f)}});
  library.add_texture_set("old_wood_floor", {"diffuse.jpg"}, Color(0.8f, 0.6f, 0.4f));
  t.tree().os().set_env("ORVANE_STUDY_ASSETS", library.root());

  Viewport* viewport = RenderServer::of(t.tree()).main_viewport();
  viewport->set_clear_color(Color(0.0f, 0.0f, 0.0f));
  auto* room = t.tree().root()->make_child<Node3D>("StudyInterior");
  auto* gate = room->add_child(std::make_unique<PortalGate>());
  gate->show_frame = false;
  gate->opening = 1.0f;
  gate->enter_studio();
  StudyFurnishings study(*room, gate, 1u);
  // The window point and the desk sample below are worked out by hand from these sizes and
  // positions, so they have to change together.
  study.build(Vec3(5.62f, 2.67f, 5.4f), Vec3(0.2f, 0.0f, 2.1f), Vec3(1.4f, 0.78f, 0.85f));
  ASSERT_EQ(study.candle_lights().size(), 7u);
  study.tick(0.5);

  auto* camera = t.tree().root()->make_child<Camera>("Camera");
  camera->set_fov(70.0f);
  const Vec3 eye(0.9f, 1.6f, 1.0f);
  // x is half the room's 5.62 width, -2.81, which puts the point on the wall at the negative end.
  const Vec3 window(-5.62f / 2, 1.8f, 2.65f);
  // The desk sample lies about 33 degrees off this line of sight and the window about 22, so a
  // small change of eye or target can push the desk out of the picture.
  camera->look_at_from_position(eye, Vec3(-1.2f, 0.9f, 2.6f));
  camera->make_current();
  t.tree().step_frames(2, 16);
  const Image img = render_viewport(t.tree(), *viewport);
  ASSERT_FALSE(img.is_empty());
  EXPECT_EQ(gl->stats(viewport->id()).gl_errors, 0);
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  // The picture is saved before the colour checks, so it is there to look at when one of them
  // fails.
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(img.save_png(fs::join(dir, "study_fixture.png")), Error::Ok);

  // The sky glows blue through the leaded window.
  const Pixel sky = pixel(img, camera->unproject_position(window + Vec3(0.06f, 0.0f, 0.0f)));
  // The clear colour is black, so a pixel that nothing was drawn on fails both checks.
  EXPECT_GT(sky.b, sky.r + 10);
  EXPECT_GT(sky.b, 60);
  // The desk's candles light its top warmly.
  const Pixel desk = pixel(img, camera->unproject_position(Vec3(0.45f, 0.78f, 1.95f)));
  // y = 0.78 is the desk's height as passed to build, so the sample sits on its top. The floor of
  // 40 rules out an unlit surface, and the margin over blue asks for a warm tint.
  EXPECT_GT(desk.r, 40);
  EXPECT_GT(desk.r, desk.b + 10);
}

}  // namespace
}  // namespace orv::shell
