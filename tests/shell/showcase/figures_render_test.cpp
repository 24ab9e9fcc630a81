// The figures drawn for real through EGL: the guide's procedural body
// seated on a seat top and the teacher's stone figure behind an open portal.
// Each picture is kept as a PNG in the test output folder under build/.
#include <gtest/gtest.h>

#include "engine/audio/sound_player.h"
#include "engine/render/environment.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/scene/world_environment.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/verith_hologram.h"
#include "shell/showcase/waterfall/figure.h"
#include "shell/showcase/waterfall/loom.h"
#include "engine/scene/mesh_instance.h"
#include "engine/gl/shader_build.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "tests/shell/showcase/showcase_render.h"
#include "tests/support/pixels.h"

namespace orv::shell {
namespace {

using test::Pixel;
using test::pixel;

// The ASSERTs return from this helper only, so the calling test still goes on to its pixel checks
// when a picture could not be saved. One test saves two pictures, so make_dirs has to answer Ok
// for a folder that already exists.
void keep(const Image& img, const std::string& name) {
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(img.save_png(fs::join(dir, name)), Error::Ok) << dir;
}

class FiguresRender : public test::ShowcaseRender {
 protected:
  // GoogleTest skips the test body after a fatal failure in SetUp, so nothing is drawn into a view
  // that did not open. The nearly black background matters: the checks for dark pixels expect
  // values below 15 or 20 of 255.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 200), Color(0.02f, 0.02f, 0.03f), 50.0f)); }
};

TEST_F(FiguresRender, TheGuideSitsAsAGlyphBodyOnItsSeat) {
  VerithHologram* guide = t.tree().root()->add_child(std::make_unique<VerithHologram>());
  // Guards the premise of the test: with a code-rain figure built, the samples below would judge a
  // different body.
  ASSERT_EQ(guide->waterfall(), nullptr);
  guide->place_seated(Vec3(0.0f, 0.45f, 0.0f), Vec3(0.0f, 1.2f, 2.0f));
  camera->look_at_from_position(Vec3(0.0f, 0.95f, 1.9f), Vec3(0.0f, 0.75f, 0.0f));
  camera->make_current();
  t.tree().step_frames(3, 16);
  const Image img = draw();
  keep(img, "guide_seated.png");
  // Sample points are given in the guide's own space and taken through its transform and the
  // camera to pixels, so they follow the guide if its placement changes.
  const Vec2 chest = camera->unproject_position(guide->to_global(Vec3(0.0f, 0.4f, 0.06f)));
  const Vec2 head = camera->unproject_position(guide->to_global(Vec3(0.0f, 0.78f, 0.05f)));
  const Vec2 shin = camera->unproject_position(guide->to_global(Vec3(0.1f, -0.1f, 0.47f)));
  for (const Vec2& at : {chest, head, shin}) {
    const Pixel p = pixel(img, at);
    // Green must be present and also lead red by more than 20. A grey pixel such as (100, 100,
    // 100) passes the first check and fails the second.
    EXPECT_GT(p.g, 40) << at.x << "," << at.y;
    EXPECT_GT(p.g, p.r + 20) << at.x << "," << at.y;
  }
  // Beside the body the room stays dark.
  const Pixel side = pixel(img, camera->unproject_position(guide->to_global(Vec3(0.55f, 0.4f, 0.0f))));
  EXPECT_LT(side.g, 15);

  // Dissolved, the body is gone from the picture.
  ASSERT_TRUE(Geometry::set_uniform(*guide->hologram(), "dissolve", 1.0f));
  // Only the uniform changed and no frame was stepped, so the chest position worked out earlier
  // still names the same pixel.
  const Image gone = draw();
  EXPECT_LT(pixel(gone, chest).g, 15);
}

TEST_F(FiguresRender, TheTeachersStoneFigureStandsBehindTheOpenPortal) {
  auto env = std::make_shared<Environment>();
  env->ambient_source = AmbientSource::Color;
  env->ambient_color = Color(0.35f, 0.35f, 0.38f);
  t.tree().root()->make_child<WorldEnvironment>(env);
  auto* sun = t.tree().root()->add_child(std::make_unique<Light>(Light::Kind::Directional, "Sun"));
  // The light looks from above, on the camera's side, toward the origin, so the faces that the
  // camera sees are lit.
  sun->look_at_from_position(Vec3(1.0f, 2.0f, 2.0f), Vec3(0.0f));
  // A study owner's gate: no zipper frame of its own.
  auto owned = std::make_unique<PortalGate>();
  // Set while the test still owns the gate. After the move below, the tree owns it and only the
  // pointer returned by add_child may be used.
  owned->show_frame = false;
  auto* gate = t.tree().root()->add_child(std::move(owned));
  gate->set_position(Vec3(0.0f, 0.0f, 0.8f));
  gate->set_portal_open(1.0f);
  auto* cell = t.tree().root()->make_child<Node3D>("Cell");
  cell->set_position(Vec3(-0.5f, 0.95f, 0.5f));
  auto* teacher = t.tree().root()->add_child(std::make_unique<CobaltTeacher>());
  auto* voice = teacher->make_child<SoundPlayer3D>("TeachingVoice");
  teacher->build(gate, cell, voice, Vec3(-0.6f, 1.0f, 0.7f));
  // Stops before any pixel is judged if build made no stone figure, since the brightness limits
  // below are meant for stone.
  ASSERT_TRUE(teacher->stone_figure());
  camera->look_at_from_position(Vec3(0.0f, 1.0f, 3.2f), Vec3(0.0f, 0.85f, 0.0f));
  camera->make_current();
  t.tree().step_frames(2, 16);
  const Image img = draw();
  keep(img, "teacher_stone_figure.png");
  const Vec2 head = camera->unproject_position(teacher->to_global(Vec3(0.0f, 1.5f, 0.09f)));
  const Vec2 gown = camera->unproject_position(teacher->to_global(Vec3(0.0f, 0.6f, 0.17f)));
  for (const Vec2& at : {head, gown}) {
    const Pixel p = pixel(img, at);
    // Each channel has its own floor, so pale stone passes while a body lit mostly in green, such
    // as (30, 150, 60), fails on red.
    EXPECT_GT(p.r, 90) << at.x << "," << at.y;
    EXPECT_GT(p.g, 80) << at.x << "," << at.y;
    EXPECT_GT(p.b, 70) << at.x << "," << at.y;
  }
  // Half a metre beside the figure the picture stays dark, which shows that the bright samples
  // come from the figure and not from a lit surface filling the portal.
  EXPECT_LT(pixel(img, camera->unproject_position(teacher->to_global(Vec3(0.5f, 1.0f, 0.0f)))).r, 20);

  // With the portal shut the study, and the teacher in it, is clipped away.
  gate->set_portal_open(0.0f);
  const Image shut = draw();
  // Camera and teacher have not moved, so these are the pixels that had red above 90 a moment ago.
  EXPECT_LT(pixel(shut, head).r, 20);
  EXPECT_LT(pixel(shut, gown).r, 20);
}


TEST_F(FiguresRender, TheSeatedCodeRainFigureAndItsGlyphCloud) {
  auto* body = t.tree().root()->make_child<Node3D>("Body");
  body->set_position(Vec3(0.0f, 0.45f, 0.0f));
  auto face = Geometry::material(Geometry::package_shader(t.tree(), WaterfallFigure::CORE_SHADER));
  auto* figure = body->make_child<WaterfallFigure>();
  const std::string avatar = test::write_model(t.home(), "figure.glb", test::humanoid_gltf(test::code_rain_avatar()));
  const std::string library =
      test::write_model(t.home(), "seated.glb", test::humanoid_gltf(test::code_rain_seated_library(0.5)));
  ASSERT_TRUE(figure->build(avatar, "", face, library));
  figure->set_seated(true);
  // Reads the state back, so a figure that stayed standing fails here and is not saved as the
  // seated picture.
  ASSERT_TRUE(figure->seated);
  camera->look_at_from_position(Vec3(0.0f, 1.35f, 1.3f), Vec3(0.0f, 1.1f, 0.0f));
  camera->make_current();
  // The time handed to tick advances by 0.016 s per round, in step with the 16 ms frame that
  // follows: 1.0, 1.016, 1.032.
  for (int i = 0; i < 3; ++i) {
    figure->tick(1.0 + 0.016 * i, -1.0, camera, 0.0f, Vec3(0.0f), 0.0f, false, true);
    t.tree().step_frames(1, 16);
  }
  const Image img = draw();
  keep(img, "waterfall_figure_seated.png");
  // Counts the pixels that show green light. Colours here run from 0 to 1, and the background
  // (0.02, 0.02, 0.03) misses both limits, so an empty picture counts 0. The comparison adds 1 or
  // 0 to the sum.
  auto lit = [](const Image& im) {
    int n = 0;
    for (int y = 0; y < im.height(); ++y)
      for (int x = 0; x < im.width(); ++x) {
        const Color c = im.get_pixel(x, y);
        n += c.g > 0.06f && c.g > c.r + 0.03f;
      }
    return n;
  };
  EXPECT_GT(lit(img), 200);
  // The cloud alone: the pieces hidden, the glyphs still light the picture.
  for (MeshInstance* piece : figure->pieces()) piece->hide();
  // Drawn without another tick, so the glyphs are compared in the same state as in the first
  // picture.
  const Image cloud = draw();
  keep(cloud, "waterfall_glyph_cloud.png");
  EXPECT_GT(lit(cloud), 20);
  // A strictly smaller count shows that the hidden pieces did add light to the first picture.
  EXPECT_LT(lit(cloud), lit(img));
}

TEST_F(FiguresRender, TheLoomsLargeArraysRideInTheMaterialBlock) {
  std::shared_ptr<Shader> shader = Geometry::package_shader(t.tree(), GlyphLoom::SHADER);
  ASSERT_TRUE(shader && shader->ok());
  // A successful build is not enough proof, because a driver may offer more than the guaranteed
  // uniform room. That is why the generated source is searched as well: 320 vectors make 1280
  // components, over the promised 1024.
  const gl::ShaderBuild b = gl->build_shader(*shader);
  ASSERT_TRUE(b.ok) << b.message;
  // GL 3.3 promises 1024 vertex uniform components, fewer than the 320
  // 4-vectors of the skinning table and the wake ring; a block holds 16 KB.
  const std::size_t open = b.vertex_glsl.find("uniform orv_material");
  // Must stop the test here, as substr throws when its start is npos.
  ASSERT_NE(open, std::string::npos);
  // Cuts the text from the block's opening to its first closing "};", so an array declared outside
  // the block is not found in it.
  const std::string block = b.vertex_glsl.substr(open, b.vertex_glsl.find("};", open) - open);
  for (const char* array : {"bones[192]", "wake_births[64]", "wake_velocities[64]"})
    EXPECT_NE(block.find(array), std::string::npos) << array << " in\n" << block;
}

}  // namespace
}  // namespace orv::shell
