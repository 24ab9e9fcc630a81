// The atomic act through EGL: the glow and the hero interior compile with
// their parameters, the octamer and the fork draw at shot 560 and the
// all-atom helix at 740; the pictures are kept as artefacts.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "tests/engine/gl/gl_fixture.h"
#include "tests/shell/showcase/showcase_render.h"
#include "tests/support/histone_fixture.h"

namespace orv::shell {
namespace {

namespace sfs = std::filesystem;

// Judges drawn pictures by counting the pixels that differ from the clear colour, then hides parts
// of the scene and expects the count to drop, which shows that those parts were really drawn. The
// small colour tolerance keeps rounding from counting as light. The shader test needs an open view
// as well, because it builds the sources on the renderer. The two drawing tests set the clock by
// hand, passing a frame number and the matching seconds at 24 frames a second.
int lit_pixels(const Image& img, const Color& clear) {
  int lit = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (!img.get_pixel(x, y).is_equal_approx(clear, 2.0f / 255.0f)) ++lit;
  return lit;
}

class AtomicActRender : public test::ShowcaseRender {};

TEST_F(AtomicActRender, TheGlowAndTheHeroInteriorCompileWithTheirParameters) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  const std::string package = t.tree().paths().package_dir();
  struct Case {
    const std::string& code;
    std::vector<const char*> names;
  };
  for (const Case& c : {Case{DnaReplisomeClimax::DENSITY, {"act_v_fade"}},
                        Case{QuantumOrvaneFinale::HERO_ATOM_INTERIOR,
                             {"thermal_clock", "interior_alpha", "pin", "veil", "interior_color"}}}) {
    const auto shader = Shader::from_code(c.code, package);
    // Parsing and the GL build are separate steps, each with its own message. A shader that failed
    // to parse must not go on to the build.
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    const gl::ShaderBuild built = gl->build_shader(*shader);
    EXPECT_TRUE(built.ok) << built.message;
    // Looks the name up in the parsed shader, so a uniform renamed in the source shows up here as
    // a null.
    for (const char* name : c.names) EXPECT_NE(shader->find_uniform(name), nullptr) << name;
    EXPECT_TRUE(shader->has_render_mode("unshaded"));
  }
  const auto glow = Shader::from_code(DnaReplisomeClimax::DENSITY, package);
  // Additive blending and no depth writes go together: the glow adds its light without hiding what
  // is drawn after it.
  EXPECT_TRUE(glow->has_render_mode("blend_add"));
  EXPECT_TRUE(glow->has_render_mode("depth_draw_never"));
  const auto interior = Shader::from_code(QuantumOrvaneFinale::HERO_ATOM_INTERIOR, package);
  // With the front faces culled, the far inner side is what gets drawn, and without a depth test
  // nothing in front can hide it.
  EXPECT_TRUE(interior->has_render_mode("cull_front"));
  EXPECT_TRUE(interior->has_render_mode("depth_test_disabled"));
}

TEST_F(AtomicActRender, TheOctamerAndTheForkDrawAtShot560) {
  const std::string real = t.tree().paths().package_dir();
  const std::string package = t.user("package");
  // The parent folder must exist before the copy, as copying a directory creates only the last
  // level of its target.
  sfs::create_directories(package + "/showcase");
  sfs::copy(real + "/showcase/living_scale", package + "/showcase/living_scale", sfs::copy_options::recursive);
  // The histone files are written into a copy, so the real package stays unchanged. The path is
  // switched before the node is made and built, so that what it looks up comes from the copy.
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
  // Aims halfway between the world's origin and the fork, to keep both parts in the picture.
  camera->look_at_from_position(Vec3(1.5f, 1.0f, 9.0f), node->fork()->global_position() * 0.5f);
  camera->make_current();
  const Image both = draw();
  test::keep_artefact(both, "living_replisome_shot560.png");
  const int all = lit_pixels(both, clear);
  // A twentieth of the picture, 960 of its 19200 pixels.
  EXPECT_GT(all, 160 * 120 / 20);
  EXPECT_FALSE(node->hero()->is_visible());
  node->fork()->set_visible(false);
  // With the fork hidden, what is still lit must come from the rest of the node. The lower bound
  // shows that the octamer draws, and the upper one that the fork had added pixels of its own.
  const int octamer = lit_pixels(draw(), clear);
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
  // The helix is built before it is animated, since the second call poses what the first one
  // makes.
  finale->_build_atomic_helix();
  finale->_animate_atomic_helix(740, 740 / 24.0);
  finale->set_atmosphere(Color(0.01f, 0.03f, 0.06f), 100.0, 0.0, 1000.0, finale->global_position(), 24.0);
  camera->look_at_from_position(Vec3(0.4f, 0.3f, 3.0f), Vec3(0.0f));
  camera->make_current();
  const Image helix = draw();
  // The picture is saved before the counts are checked, so it is there to look at when one of them
  // fails.
  test::keep_artefact(helix, "living_atomic_helix_740.png");
  EXPECT_GT(lit_pixels(helix, clear), 160 * 120 / 20);
  finale->_helix_core->set_visible(false);
  finale->_helix_flank->set_visible(false);
  finale->_hero_shell->set_visible(false);
  // Asks only for fewer lit pixels, not for none, so other parts of the finale may stay visible.
  EXPECT_LT(lit_pixels(draw(), clear), lit_pixels(helix, clear));
}

}  // namespace
}  // namespace orv::shell
