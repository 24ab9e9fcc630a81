// The atomic act through EGL: the glow and the hero interior compile with
// their parameters, the octamer and the fork draw at shot 560 and the
// all-atom helix at 740; the pictures are kept as artefacts.
#include <gtest/gtest.h>

#include <filesystem>
#include <glm/geometric.hpp>

#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "tests/engine/gl/gl_fixture.h"
#include "tests/shell/showcase/showcase_render.h"
#include "scripts/sample_assets/histone_fixture.h"

namespace orv::shell {
namespace {

namespace sfs = std::filesystem;

// Each test opens its view under ASSERT_NO_FATAL_FAILURE before it draws, because a fatal
// assertion inside a helper only returns from that helper and the test would otherwise go on
// without a view.
class AtomicActRender : public test::ShowcaseRender {};

TEST_F(AtomicActRender, TheGlowAndTheHeroInteriorCompileWithTheirParameters) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  const std::string package = t.tree().paths().package_dir();
  // The code member refers to the shader text without copying it, so whatever it is bound to has
  // to outlive the loop.
  struct Case {
    const std::string& code;
    std::vector<const char*> names;
  };
  for (const Case& c : {Case{DnaReplisomeClimax::DENSITY, {"act_v_fade"}},
                        Case{QuantumOrvaneFinale::HERO_ATOM_INTERIOR,
                             {"thermal_clock", "interior_alpha", "pin", "veil", "interior_color"}}}) {
    const auto shader = Shader::from_code(c.code, package);
    // Parsing has to succeed before the driver build, which works on the parsed shader; the two
    // checks tell a source error from a failed GL build.
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    const gl::ShaderBuild built = gl->build_shader(*shader);
    EXPECT_TRUE(built.ok) << built.message;
    for (const char* name : c.names) EXPECT_NE(shader->find_uniform(name), nullptr) << name;
    EXPECT_TRUE(shader->has_render_mode("unshaded"));
  }
  // The glow adds its light and writes no depth, so it cannot hide what is drawn after it. The
  // interior drops its front faces, which leaves the far inner wall, and ignores the depth already
  // drawn.
  const auto glow = Shader::from_code(DnaReplisomeClimax::DENSITY, package);
  EXPECT_TRUE(glow->has_render_mode("blend_add"));
  EXPECT_TRUE(glow->has_render_mode("depth_draw_never"));
  const auto interior = Shader::from_code(QuantumOrvaneFinale::HERO_ATOM_INTERIOR, package);
  EXPECT_TRUE(interior->has_render_mode("cull_front"));
  EXPECT_TRUE(interior->has_render_mode("depth_test_disabled"));
}

TEST_F(AtomicActRender, TheOctamerAndTheForkDrawAtShot560) {
  // The real path is read first, since set_package_dir below changes what package_dir() returns.
  // The fixture histones then go into a private copy and the real package stays as it was.
  const std::string real = t.tree().paths().package_dir();
  const std::string package = t.user("package");
  // A recursive copy creates the target directory but not its missing parents, so showcase has to
  // exist first.
  sfs::create_directories(package + "/showcase");
  sfs::copy(real + "/showcase/living_scale", package + "/showcase/living_scale", sfs::copy_options::recursive);
  // The switch comes before the node is made and built, so that lookups through the tree's paths
  // end in the copy that holds the histones.
  t.tree().paths().set_package_dir(package);
  test::write_histones(package);
  const Color clear(0.02f, 0.02f, 0.04f);
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), clear, 40));
  auto* node = t.tree().root()->make_child<DnaReplisomeClimax>();
  node->build();
  // One Ångström 1.6 cm: the fork spans some 4 m.
  node->set_scale(Vec3(1.0f));
  node->set_act_v_fade(1.0);
  node->set_detail_fade(1.0);
  node->set_hero_frame(560);
  node->animate(560 / 24.0);
  // Half the fork's position is the point midway between the world origin and the fork, which
  // keeps both ends of the scene in the picture.
  camera->look_at_from_position(Vec3(1.5f, 1.0f, 9.0f), node->fork()->global_position() * 0.5f);
  camera->make_current();
  const Image both = draw();
  test::keep_artefact(both, "living_replisome_shot560.png");
  const int all = test::lit_pixels(both, clear);
  // A twentieth of the picture: 160 * 120 / 20 = 960 pixels.
  EXPECT_GT(all, 160 * 120 / 20);
  EXPECT_FALSE(node->hero()->is_visible());
  // Hiding the fork and drawing again separates the two parts: what stays lit shows that the
  // octamer draws by itself, and the drop from the first count shows that the fork covered pixels
  // of its own.
  node->fork()->set_visible(false);
  const int octamer = test::lit_pixels(draw(), clear);
  EXPECT_GT(octamer, 50);
  EXPECT_LT(octamer, all);
}

TEST_F(AtomicActRender, TheHelixDrawsAtFrame740) {
  const Color clear(0.0f, 0.0f, 0.0f);
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), clear, 40));
  darken();
  auto* finale = t.tree().root()->make_child<QuantumOrvaneFinale>();
  // 1.6 cm an Ångström, as the replisome above.
  finale->set_scale(Vec3(static_cast<float>(QuantumOrvaneFinale::MOUNT_SCALE * 1000.0)));
  finale->_build_atomic_helix();
  // The frame is set before the atmosphere because set_atmosphere passes over hidden batches, and
  // it is the frame that decides which ones show.
  finale->_animate_atomic_helix(740, 740 / 24.0);
  // The fourth argument is the cell scale. Its 1000 matches the factor in the node's scale above,
  // so the shader's size of an Ångström agrees with the geometry.
  finale->set_atmosphere(Color(0.01f, 0.03f, 0.06f), 100.0, 0.0, 1000.0, finale->global_position(), 24.0);
  camera->look_at_from_position(Vec3(0.4f, 0.3f, 3.0f), Vec3(0.0f));
  camera->make_current();
  const Image helix = draw();
  test::keep_artefact(helix, "living_atomic_helix_740.png");
  EXPECT_GT(test::lit_pixels(helix, clear), 160 * 120 / 20);
  // The sister duplex is already out of its window at 740, so these three batches are the ones to
  // take away. A lower count proves that they put pixels into the picture.
  finale->_helix_core->set_visible(false);
  finale->_helix_flank->set_visible(false);
  finale->_hero_shell->set_visible(false);
  EXPECT_LT(test::lit_pixels(draw(), clear), test::lit_pixels(helix, clear));
}

// The processor's reckoning of the vertex motion puts an atom's centre
// where the shader draws it: a heavily weighted atom far from the hero,
// at several clocks, lands on the pixel the processor predicts.
TEST_F(AtomicActRender, TheDrawnAtomSitsWhereTheProcessorPutsIt) {
  const Color clear(0, 0, 0);
  const Vec2i size(160, 160);
  ASSERT_NO_FATAL_FAILURE(open_view(size, clear, 20));
  camera->look_at_from_position(Vec3(0, 0, 8), Vec3(0.0f));
  camera->make_current();
  using Motion = DnaReplisomeClimax::AtomMotion;
  // The two radii fix the scale: 0.2 m / 1.5 Å is about 0.133 m per Ångström, so 3 Å of jitter
  // moves the atom by some 0.4 m.
  const float radius_m = 0.2f, radius_a = 1.5f;
  // The components are the contact row (0 for none), the radius in Ångström, the glow and the
  // weight.
  const Vec4 custom(0, radius_a, 0, 30.0f);  // weight 30: about 3 Å of jitter
  const Transform3D at(Basis::from_scale(Vec3(radius_m)), Vec3(0.3f, -0.2f, 0.0f));
  auto material = std::make_shared<ShaderMaterial>(
      DnaReplisomeClimax::atom_shader(DnaReplisomeClimax::PROTEIN_SPHERES, t.tree().paths().package_dir()));
  auto buffer = std::make_shared<MultiMesh>();
  buffer->set_use_colors(true);
  buffer->set_use_custom_data(true);
  buffer->set_mesh(primitives::quad({.size = Vec2(1.0f)}));
  ASSERT_EQ(buffer->try_set_instance_count(1), Error::Ok);
  ASSERT_EQ(buffer->try_set_instance_transform(0, at), Error::Ok);
  ASSERT_EQ(buffer->try_set_instance_color(0, Color(0.9f, 0.9f, 0.9f, 1.0f)), Error::Ok);
  ASSERT_EQ(buffer->try_set_instance_custom_data(0, custom), Error::Ok);
  auto* node = t.tree().root()->make_child<MultiMeshInstance>(buffer, "Atom");
  node->set_material_override(material);
  // These parameters mirror the ones set on the material below. The prediction holds only while
  // both sides get the same values, so a change to one needs the same change to the other.
  Motion::Params p;
  p.lit = false;
  p.angstrom_world_m = radius_m / radius_a;
  p.hero_origin = Vec3(-2.0f, 0.0f, 0.0f);
  ASSERT_EQ(material->try_set_parameter("helix_alpha", 1.0f), Error::Ok);
  ASSERT_EQ(material->try_set_parameter("angstrom_world_m", p.angstrom_world_m), Error::Ok);
  ASSERT_EQ(material->try_set_parameter("hero_origin", p.hero_origin), Error::Ok);
  float largest = 0.0f;
  for (float clock : {0.37f, 1.91f, 4.2f, 7.75f}) {
    SCOPED_TRACE(clock);
    p.thermal_clock = clock;
    ASSERT_EQ(material->try_set_parameter("thermal_clock", clock), Error::Ok);
    const Image img = draw();
    // The lit pixels' mean position stands for the drawn centre. Adding 0.5 takes each pixel at
    // its middle, and the tolerance of 2/255 keeps rounding in the background from counting as
    // lit.
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x)
        if (!img.get_pixel(x, y).is_equal_approx(clear, 2.0f / 255.0f)) {
          sx += x + 0.5;
          sy += y + 0.5;
          ++n;
        }
    // Enough pixels make the mean steady, and the assertion also keeps the divisions by n below
    // away from zero.
    ASSERT_GT(n, 100);
    const Vec3 centre = Motion::centre(p, {at, custom, 0});
    // The largest shift over all clocks is kept for the last check, whose 0.1 m is 0.75 Å at this
    // scale. Without it a motionless atom on both sides would pass.
    largest = std::max(largest, glm::length(centre - at.origin));
    const Vec2 want = camera->unproject_position(centre);
    EXPECT_NEAR(sx / n, want.x, 1.0);
    EXPECT_NEAR(sy / n, want.y, 1.0);
  }
  // The jitter is large enough to tell apart from standing still.
  EXPECT_GT(largest, 0.1f);
}

}  // namespace
}  // namespace orv::shell
