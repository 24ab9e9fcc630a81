// The pore, the nucleus interior and the cytoplasm's effects drawn through
// EGL: the pore at biology frame 470 from the cytoplasm side, the interior
// whole and half eroded (both kept as pictures), and the cortex and stream
// shaders built and drawn only with their gain.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/file_io.h"
#include "engine/math/basis.h"
#include "engine/scene/light.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/living_cytoplasm_fx.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"
#include "shell/showcase/living_scale/machines/nuclear_sanctum.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "tests/shell/showcase/living_scale/machines/living_cell_fixture.h"
#include "tests/shell/showcase/showcase_render.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace orv::shell {
namespace {

constexpr float kPi = 3.14159265358979323846f;

// Fixture for pictures of macro-scale nodes. Each test opens its view first, then hangs the node
// under a scaled root, builds it, animates it and only then draws.
class MachinesRender : public test::ShowcaseRender {
 protected:
  // The macro root as the world holds it: scaled to metres, `focus` at the origin.
  Node3D* macro_root(float metres_per_unit, const Vec3& focus) {
    auto* root = t.tree().root()->make_child<Node3D>("MacroRoot");
    // A point p lands at (p - focus) * metres_per_unit, so the offset has to be scaled along with
    // the basis. At 1000 with focus z 0.341, a point at z 0.342 ends up 1 unit from the origin,
    // where the cameras below are aimed.
    root->set_transform(Transform3D(Basis::from_scale(Vec3(metres_per_unit)), -focus * metres_per_unit));
    return root;
  }
  void sun() {
    auto* light = t.tree().root()->make_child<Light>(Light::Kind::Directional, "Sun");
    light->look_at_from_position(Vec3(1, -1, 2), Vec3(0), Vec3(0, 0, 1));
  }
};

TEST_F(MachinesRender, ThePoreAtFrame470FromTheCytoplasmSide) {
  // A fatal assertion inside a helper only leaves that helper, so the wrapper is what stops the
  // test when the view fails to open.
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 160), Color(0, 0, 0), 50));
  darken();
  sun();
  ASSERT_EQ(camera->set_near_far(0.05f, 100.0f), Error::Ok);
  camera->look_at_from_position(Vec3(0.4f, 0.3f, 2.6f), Vec3(0), Vec3(0, 1, 0));
  camera->make_current();
  test::write_living_kit(t.user("kit"));
  Kit kit(t.user("kit"), t.tree().paths());
  auto* gallery = macro_root(1000, Vec3(0, 0, 0.341f))->make_child<NanomachineGallery>();
  const std::vector<Vec3> rim = test::stand_in_pore_rim();
  // The last of the three poses sits exactly on the focus given to macro_root, so it lands on the
  // origin the camera looks at. The first two, at z 0.437, end up 96 units further along z.
  gallery->build(Transform3D(Basis(), Vec3(-0.037f, 0, 0.437f)),
                 Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), 68 * kPi / 180), Vec3(-0.042f, 0.021f, 0.437f)),
                 Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), kPi / 2), Vec3(0, 0, 0.341f)), kit, rim);
  // The first argument is 2.0 in both calls, so what differs between the two pictures comes from
  // the opening and the frame number, not from the clock.
  gallery->animate(2.0, 0.0, 300);
  const Image shut = draw();
  gallery->animate(2.0, Journey::pore_open(470), 470);
  ASSERT_TRUE(gallery->traffic->is_visible());
  const Image open = draw();
  ASSERT_NO_FATAL_FAILURE(test::keep_picture(open, "nuclear_pore_470.png"));
  // One pixel in twenty, 1280 of 25600, has to be lit.
  EXPECT_GT(test::lit_pixels(open), 160 * 160 / 20);
  // The opened gel and the cargo change what the channel shows.
  int differ = 0;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x) {
      const Color a = open.get_pixel(x, y), b = shut.get_pixel(x, y);
      // The sum over the three channels is compared first, and the resulting true or false is
      // added as 1 or 0. A change of 0.01 in every channel sums to 0.03 and counts; 0.01 in a
      // single channel does not.
      differ += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 0.02f;
    }
  EXPECT_GT(differ, 40);
}

TEST_F(MachinesRender, TheNucleusInteriorWholeAndHalfEroded) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), Color(0, 0, 0), 70));
  darken();
  sun();
  ASSERT_EQ(camera->set_near_far(0.005f, 20.0f), Error::Ok);
  camera->look_at_from_position(Vec3(0, 0, 0.6f), Vec3(1.2f, 0.3f, -0.4f), Vec3(0, 0, 1));
  camera->make_current();
  auto* sanctum = macro_root(10, NuclearSanctum::CENTER)->make_child<NuclearSanctum>();
  sanctum->build();
  // The pose is set once for both pictures, which leaves opacity as the only thing that changes
  // between them.
  sanctum->animate(1.5);
  int lit[2] = {0, 0};
  const std::array<float, 2> opacities{1.0f, 0.5f};
  for (int i = 0; i < 2; ++i) {
    // Skin and glow are separate materials with a parameter of the same name. Both must get the
    // value, or one would stay whole while the other erodes.
    for (const auto& m : {sanctum->skin_material, sanctum->glow_material})
      ASSERT_EQ(m->try_set_parameter("sanctum_opacity", opacities[static_cast<std::size_t>(i)]), Error::Ok);
    const Image img = draw();
    ASSERT_NO_FATAL_FAILURE(test::keep_picture(img, i == 0 ? "nucleus_interior_opacity_1.png" : "nucleus_interior_opacity_0.5.png"));
    lit[i] = test::lit_pixels(img);
  }
  EXPECT_GT(lit[0], 160 * 120 / 40);
  EXPECT_GT(lit[1], 0);
  // Half opacity must remove some lit pixels without removing them all, hence a count strictly
  // between zero and the whole interior's.
  EXPECT_LT(lit[1], lit[0]);
}

TEST_F(MachinesRender, CortexAndStreamShadersBuildAndShowOnlyWithGain) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(64, 64), Color(0, 0, 0), 70));
  const std::string package = t.tree().paths().package_dir();
  for (const char* code : {LivingCytoplasmFX::CORTEX, LivingCytoplasmFX::STREAM}) {
    const auto shader = Shader::from_code(code, package);
    // The streamed message is evaluated only when the assertion fails, so error() is not
    // dereferenced for a shader that parsed.
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    // Parsing and building are checked apart: a source can pass from_code and still be refused
    // when it is built for GL.
    const gl::ShaderBuild built = gl->build_shader(*shader);
    EXPECT_TRUE(built.ok) << built.message;
    for (const char* name : {"clock_gain", "haze_color"}) EXPECT_NE(shader->find_uniform(name), nullptr) << name;
  }
  EXPECT_NE(Shader::from_code(LivingCytoplasmFX::STREAM, package)->find_uniform("current_paths"), nullptr);
  // The cortex seen from inside the cell, its effects on and off.
  ASSERT_EQ(camera->set_near_far(0.01f, 10.0f), Error::Ok);
  camera->look_at_from_position(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, 1));
  camera->make_current();
  auto* fx = t.tree().root()->make_child<LivingCytoplasmFX>();
  // The callback turns a direction and a radius into a point of a stretched sphere: the direction
  // (1, 0, 0) at r 1 gives (1.17, 0, 0). The camera at the origin is therefore inside it.
  fx->build([](const Vec3& u, float r) { return Vec3(1.17f, 0.9f, 1.0f) * u * r; });
  fx->animate(1.0, 0.6);
  EXPECT_GT(test::lit_pixels(draw()), 20);
  // The clock stays at 1.0 and only the second argument drops, from 0.6 to 0.2. The background is
  // black, so a count of zero means the effects add nothing visible at all.
  fx->animate(1.0, 0.2);
  EXPECT_EQ(test::lit_pixels(draw()), 0);
}

}  // namespace
}  // namespace orv::shell
