// The hosted world's XR background drawn through EGL: the quad fills the
// whole view behind everything else with its `field` colour, just inside
// the far plane of our depth range.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/file_io.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

// Draws the world's background through a real GL context and counts pixels, then compiles the
// shaders the world draws with. The first test hosts a world, runs its first build step, puts a
// cube in front and sorts the pixels of the linear image into background, cube and clear colour.
// The second runs no build step: it asks the world and its kit for shaders, loads others by path
// and hands each to the GL compiler. Both need open_view to succeed first, since it sets up the
// view they use.
class LivingWorldRender : public test::ShowcaseRender {};

// Alpha is left out of the comparison, and a difference of exactly eps counts as a miss.
bool near(const Color& a, const Color& b, float eps) {
  return std::abs(a.r - b.r) < eps && std::abs(a.g - b.g) < eps && std::abs(a.b - b.b) < eps;
}

TEST_F(LivingWorldRender, TheBackgroundQuadFillsTheViewBehindACube) {
  // Magenta is far from both the field and the cube colour, so a pixel the quad missed can't be
  // mistaken for either.
  const Color clear(1.0f, 0.0f, 1.0f);
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(96, 72), clear, 60.0f));
  // Built as the transition hosts it in the headset; drawn here on the
  // desktop view, which shows the same scene.
  viewport->set_use_xr(true);
  auto made = std::make_unique<LivingScaleWorld>(t.tree().paths());
  made->manage_world_environment = false;
  auto* world = t.tree().root()->add_child(std::move(made));
  world->build_steps().front().run();
  // The first step has already made the quad, so turning XR off here leaves it in the tree; off
  // before that step, there would be no quad to draw.
  viewport->set_use_xr(false);
  ASSERT_NE(world->_xr_background, nullptr);
  const Color field(0.2f, 0.6f, 0.3f, 1.0f);
  ASSERT_EQ(world->_xr_background->try_set_parameter("field", field), Error::Ok);

  auto cube_material = std::make_shared<StandardMaterial>();
  cube_material->shading = ShadingMode::Unshaded;
  cube_material->albedo_color = Color(0.9f, 0.1f, 0.05f, 1.0f);
  auto* cube = t.tree().root()->make_child<MeshInstance>(primitives::box(), "Cube");
  cube->set_material_override(cube_material);
  cube->set_position(Vec3(0.0f, 0.0f, -4.0f));
  camera->look_at_from_position(Vec3(0.0f), Vec3(0.0f, 0.0f, -1.0f));
  camera->make_current();
  t.tree().step_frames(1, 16);

  const Image picture = draw();
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(picture.save_png(fs::join(dir, "living_world_background.png")), Error::Ok);

  const Image light = draw_linear();
  // The cube's albedo is given in sRGB and has to be converted to match the linear image, about
  // (0.787, 0.010, 0.004). The field colour is compared as it was set, because the quad puts it
  // out unconverted.
  const Color cube_colour = cube_material->albedo_color.srgb_to_linear();
  int background = 0, on_cube = 0, cleared = 0;
  for (int y = 0; y < light.height(); ++y)
    for (int x = 0; x < light.width(); ++x) {
      const Color c = light.get_pixel(x, y);
      background += near(c, field, 1e-4f);
      on_cube += near(c, cube_colour, 2e-2f);
      cleared += near(c, clear, 1e-2f);
    }
  const int total = light.width() * light.height();
  EXPECT_EQ(cleared, 0);
  // The view has 96 * 72 = 6912 pixels, so the cube must cover more than 138 of them.
  EXPECT_GT(on_cube, total / 50);
  // No pixel can match both colours, so the sum reaches the total only if each one matches exactly
  // one. A blended pixel on the cube's edge would match neither and fail this.
  EXPECT_EQ(background + on_cube, total);
  EXPECT_TRUE(near(light.get_pixel(light.width() / 2, light.height() / 2), cube_colour, 2e-2f));
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{light.width() - 1, light.height() - 1}, std::pair{5, 40}})
    EXPECT_TRUE(near(light.get_pixel(x, y), field, 1e-4f)) << x << " " << y;
}

TEST_F(LivingWorldRender, EveryCellShellVariantTheProteinNucleusAndBackgroundShadersCompile) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(16, 16), Color(0, 0, 0), 60.0f));
  auto* world = t.tree().root()->add_child(std::make_unique<LivingScaleWorld>(t.tree().paths()));
  std::vector<std::pair<std::string, std::shared_ptr<Shader>>> shaders{
      {"plain", world->_cell_shell()}, {"background", Shader::from_code(LivingScaleWorld::BACKGROUND_CODE)}};
  // Each define selects one variant of the cell shell, and a mistake inside its branch shows up
  // only when that variant is compiled.
  for (const char* define : {"MEMBRANE_GLASS", "FLUORESCENCE", "DARKFIELD_ALPHA", "TISSUE_CHAMBER"})
    shaders.emplace_back(define, world->_cell_shader(define));
  // The kit's protein shader as the membrane's molecules draw with it.
  ASSERT_NE(world->kit.protein(), nullptr);
  shaders.emplace_back("protein", world->kit.protein());
  shaders.emplace_back("membrane protein", world->kit.protein()->with_define("MEMBRANE_PROTEIN"));
  for (const char* path : {LivingScaleWorld::NUCLEUS_SHADER, LivingScaleWorld::RIM_PROTEIN_SHADER}) {
    std::shared_ptr<Shader> loaded;
    ASSERT_EQ(Shader::load(t.tree().paths().package_dir(), path, loaded), Error::Ok) << path;
    shaders.emplace_back(path, loaded);
  }
  for (const auto& [label, shader] : shaders) {
    SCOPED_TRACE(label);
    // A shader that fails to parse ends the test, since there is nothing to build from it; a
    // failed GL build is only recorded, so the remaining shaders still get their turn.
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    const gl::ShaderBuild b = gl->build_shader(*shader);
    EXPECT_TRUE(b.ok) << b.message;
  }
}

}  // namespace
}  // namespace orv::shell
