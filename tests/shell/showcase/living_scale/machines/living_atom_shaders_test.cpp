// The atom sphere family through EGL: the three variants build with their
// defines right after the type line; impostors write the depth of the
// sphere they trace, so the nearer of two overlapping atoms wins in both
// eyes whatever the drawing order; atoms too near the eye and atoms at zero
// opacity draw nothing.
#include <gtest/gtest.h>

#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "tests/engine/gl/gl_fixture.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

using Replisome = DnaReplisomeClimax;

struct Atom {
  Vec3 centre;
  float radius;  // metres
  Color colour;
};

class AtomShadersRender : public test::ShowcaseRender {
 protected:
  // One instanced batch of unit quads drawn with `code`, one instance per
  // atom in the order given, each of radius 1.5 A, no contact row, no
  // thermal weight unless `thermal_weight` is given, contact row `row`.
  std::shared_ptr<ShaderMaterial> batch(const std::string& code, const std::vector<Atom>& atoms,
                                        float thermal_weight = 0.0f, float row = 0.0f) {
    auto material =
        std::make_shared<ShaderMaterial>(Replisome::atom_shader(code, t.tree().paths().package_dir()));
    EXPECT_TRUE(material->shader()->ok()) << material->shader()->error()->message;
    auto buffer = std::make_shared<MultiMesh>();
    buffer->set_use_colors(true);
    buffer->set_use_custom_data(true);
    buffer->set_mesh(primitives::quad({.size = Vec2(1.0f)}));
    EXPECT_EQ(buffer->try_set_instance_count(int(atoms.size())), Error::Ok);
    for (int i = 0; i < int(atoms.size()); ++i) {
      const Atom& a = atoms[i];
      EXPECT_EQ(buffer->try_set_instance_transform(i, Transform3D(Basis::from_scale(Vec3(a.radius)), a.centre)),
                Error::Ok);
      EXPECT_EQ(buffer->try_set_instance_color(i, a.colour), Error::Ok);
      EXPECT_EQ(buffer->try_set_instance_custom_data(i, Vec4(row, 1.5f, 0.0f, thermal_weight)), Error::Ok);
    }
    last = t.tree().root()->make_child<MultiMeshInstance>(buffer, "Atoms");
    last->set_material_override(material);
    EXPECT_EQ(material->try_set_parameter("helix_alpha", 1.0f), Error::Ok);
    EXPECT_EQ(material->try_set_parameter("angstrom_world_m", atoms.empty() ? 1.0f : atoms[0].radius / 1.5f), Error::Ok);
    return material;
  }
  MultiMeshInstance* last = nullptr;
};

int lit_pixels(const Image& img, const Color& clear) {
  int lit = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (!img.get_pixel(x, y).is_equal_approx(clear, 1.0f / 255.0f)) ++lit;
  return lit;
}

TEST_F(AtomShadersRender, TheThreeVariantsBuildWithTheirDefinesAfterTheTypeLine) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  const std::string package = t.tree().paths().package_dir();
  struct Case {
    const std::string& code;
    const char* head;
    bool impostor, protein;
  };
  for (const Case& c : {Case{Replisome::PROTEIN_SPHERES, "shader_type spatial;\n#define SPHERE_IMPOSTOR\n", true, true},
                        Case{Replisome::ATOM_SPHERES, "shader_type spatial;\n#define SPHERE_IMPOSTOR\n", true, false},
                        Case{Replisome::ALL_ATOM_DNA, "shader_type spatial;\n\n#ifdef PROTEIN_SURFACE", false,
                             false}}) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(c.code.rfind(c.head, 0), 0u);
    EXPECT_NE(c.code.find(Replisome::ATOM_FINISH), std::string::npos);
    const auto shader = Replisome::atom_shader(c.code, package);
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    const gl::ShaderBuild built = gl->build_shader(*shader);
    EXPECT_TRUE(built.ok) << built.message;
    EXPECT_EQ(shader->defines().count("SPHERE_IMPOSTOR") > 0, c.impostor);
    EXPECT_EQ(shader->defines().count("PROTEIN_SURFACE") > 0, c.protein);
    EXPECT_EQ(shader->has_render_mode("unshaded"), c.protein);
    EXPECT_TRUE(shader->has_render_mode("depth_draw_always"));
    for (const char* name : {"thermal_clock", "fog_mix", "angstrom_world_m", "hero_origin", "thermal_fps",
                             "thermal_gain", "helix_alpha", "helix_dim", "shell_open", "neighbours", "cell_scale",
                             "haze_color", "haze_clear", "haze_density"})
      EXPECT_NE(shader->find_uniform(name), nullptr) << name;
  }
}

TEST_F(AtomShadersRender, NothingDrawsAtZeroOpacityOrNearerThanTheEyeGuard) {
  const Color clear(0.1f, 0.1f, 0.1f);
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(32, 32), clear, 60));
  for (const std::string* code : {&Replisome::PROTEIN_SPHERES, &Replisome::ATOM_SPHERES}) {
    auto material = batch(*code, {{Vec3(0.0f), 0.2f, Color(0.9f, 0.5f, 0.2f, 1.0f)}});
    struct Case {
      float eye;  // metres from the atom's centre
      float helix_alpha;
      bool drawn;
    };
    // From 0.5 m the sphere's face is 0.3 m away, inside the guard.
    for (const Case& c : {Case{3.0f, 1.0f, true}, Case{3.0f, 0.0f, false}, Case{0.5f, 1.0f, false}}) {
      SCOPED_TRACE(testing::Message() << c.eye << " m, alpha " << c.helix_alpha);
      camera->look_at_from_position(Vec3(0, 0, c.eye), Vec3(0.0f));
      camera->make_current();
      ASSERT_EQ(material->try_set_parameter("helix_alpha", c.helix_alpha), Error::Ok);
      const int lit = lit_pixels(draw(), clear);
      if (c.drawn) {
        EXPECT_GT(lit, 10);
      } else {
        EXPECT_EQ(lit, 0);
      }
    }
    last->set_visible(false);
  }
}

TEST_F(AtomShadersRender, TheNearerOfTwoImpostorsOccludesInBothEyesThroughItsDepth) {
  const Color clear(0, 0, 0);
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(128, 64), clear, 20));
  camera->look_at_from_position(Vec3(0, 0, 3), Vec3(0.0f));
  camera->make_current();
  ASSERT_EQ(camera->set_stereo(0.064f), Error::Ok);
  const Color green(0.1f, 0.9f, 0.1f, 1.0f), red(0.9f, 0.1f, 0.1f, 1.0f);
  struct Case {
    const char* what;
    std::vector<Atom> atoms;  // in drawing order
    bool green_in_front;
  };
  const Case cases[] = {
      // The green atom in front comes first, so the red one behind draws
      // over it unless depth keeps it out.
      {"apart", {{Vec3(0, 0, 0.5f), 0.2f, green}, {Vec3(0.2f, 0, 0), 0.2f, red}}, true},
      // A small green atom inside a large red one: its quad lies nearer
      // than the red quad, its sphere behind the red sphere's face.
      {"inside", {{Vec3(0.0f), 0.5f, red}, {Vec3(0, 0, 0.3f), 0.1f, green}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    batch(Replisome::PROTEIN_SPHERES, c.atoms);
    const Image pair = draw();
    test::keep_artefact(pair, std::string("living_atom_impostors_stereo_") + c.what + ".png");
    for (int eye : {0, 1}) {
      SCOPED_TRACE(eye);
      // The view's centre, through the green atom's middle.
      const Color centre = pair.get_pixel(eye * 64 + 32, 32);
      if (c.green_in_front) {
        EXPECT_GT(centre.g, 2.0f * centre.r);
      } else {
        EXPECT_GT(centre.r, 2.0f * centre.g);
      }
      int red_pixels = 0;
      for (int x = eye * 64 + 32; x < eye * 64 + 64; ++x)
        if (pair.get_pixel(x, 32).r > 2.0f * pair.get_pixel(x, 32).g) ++red_pixels;
      EXPECT_GT(red_pixels, 2);
    }
    last->set_visible(false);
  }
}

TEST_F(AtomShadersRender, AtomsJitterOnTheThermalClockExceptAtTheHero) {
  const Color clear(0, 0, 0);
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(64, 64), clear, 20));
  struct Case {
    const char* what;
    Vec3 centre;  // the hero at the origin; 1.5 A of radius is 0.2 m
    float gain;
    bool moves;
  };
  for (const Case& c : {Case{"3 A from the hero", Vec3(0.4f, 0, 0), 1.0f, true},
                        Case{"at the hero", Vec3(0.0f), 1.0f, false},
                        Case{"within 1.3 A of the hero", Vec3(0, 0.16f, 0), 1.0f, false},
                        Case{"no thermal gain", Vec3(0.4f, 0, 0), 0.0f, false}}) {
    SCOPED_TRACE(c.what);
    camera->look_at_from_position(c.centre + Vec3(0, 0, 3), c.centre);
    camera->make_current();
    auto material = batch(Replisome::ATOM_SPHERES, {{c.centre, 0.2f, Color(0.8f, 0.6f, 0.3f, 1.0f)}}, 1.0f);
    ASSERT_EQ(material->try_set_parameter("thermal_gain", c.gain), Error::Ok);
    ASSERT_EQ(material->try_set_parameter("thermal_clock", 0.37f), Error::Ok);
    const Image before = draw();
    ASSERT_GT(lit_pixels(before, clear), 50);
    ASSERT_EQ(material->try_set_parameter("thermal_clock", 1.91f), Error::Ok);
    const Image after = draw();
    int moved = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        if (!before.get_pixel(x, y).is_equal_approx(after.get_pixel(x, y), 1.5f / 255.0f)) ++moved;
    if (c.moves) {
      EXPECT_GT(moved, 5);
    } else {
      EXPECT_EQ(moved, 0);
    }
    last->set_visible(false);
  }
}

// The lit impostor's own light, read as floats in a dark world: the glint
// band brightens an atom at its distance from the hero only inside its
// magnification window, and the fog shows only with `fog_mix`.
TEST_F(AtomShadersRender, TheGlintAndTheFogFollowMagnificationAndFogMix) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(16, 16), Color(0, 0, 0), 20));
  darken();
  camera->look_at_from_position(Vec3(0, 0, 3), Vec3(0.0f));
  camera->make_current();
  auto material = batch(Replisome::ATOM_SPHERES, {{Vec3(0.0f), 0.2f, Color(0.3f, 0.6f, 0.9f, 1.0f)}});
  const float unit = 0.2f / 1.5f;
  const auto light_at = [&](float cell_scale, float hero_distance_a) {
    EXPECT_EQ(material->try_set_parameter("cell_scale", cell_scale), Error::Ok);
    EXPECT_EQ(material->try_set_parameter("hero_origin", Vec3(-hero_distance_a * unit, 0, 0)), Error::Ok);
    const Image img = draw_linear();
    EXPECT_FALSE(img.is_empty());
    const Color c = img.is_empty() ? Color() : img.get_pixel(8, 8);
    return c.r + c.g + c.b;
  };
  const float plain = light_at(3000, 256);
  ASSERT_GT(plain, 0.0f);
  EXPECT_EQ(light_at(2900, 256), plain) << "no glint below 3030";
  // At 3560 the band is centred 256 A from the hero.
  EXPECT_GT(light_at(3560, 256), 1.3f * plain);
  EXPECT_EQ(light_at(3560, 100), light_at(3000, 100)) << "the band passes atoms far from it by";
  light_at(3000, 256);
  ASSERT_EQ(material->try_set_parameter("haze_density", 5.0f), Error::Ok);
  ASSERT_EQ(material->try_set_parameter("haze_color", Vec3(1, 0, 0)), Error::Ok);
  EXPECT_EQ(light_at(3000, 256), plain) << "without fog_mix no fog";
  ASSERT_EQ(material->try_set_parameter("fog_mix", 1.0f), Error::Ok);
  EXPECT_NE(light_at(3000, 256), plain);
}

// The contact table: a neighbour pressed against the atom's face toward
// the eye shades it once the atom is large on screen; without a row, or
// with an empty one, the atom is lit as it is.
TEST_F(AtomShadersRender, ANeighbourInTheContactTableShadesTheAtomsFace) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(16, 16), Color(0, 0, 0), 20));
  darken();
  camera->look_at_from_position(Vec3(0, 0, 3), Vec3(0.0f));
  camera->make_current();
  Image table(8, 3, ImageFormat::RGBA32F);
  // Row 2: one neighbour of 1.5 A, 2 A in front of the centre (toward the eye).
  ASSERT_EQ(table.set_pixel(0, 2, Color(0, 0, 2.0f, 1.5f)), Error::Ok);
  const auto neighbours = Texture2D::from_image(table);
  const auto face = [&](float row) {
    auto material = batch(Replisome::ATOM_SPHERES, {{Vec3(0.0f), 0.2f, Color(0.3f, 0.6f, 0.9f, 1.0f)}}, 0.0f, row);
    EXPECT_EQ(material->try_set_parameter("neighbours", std::shared_ptr<Texture>(neighbours)), Error::Ok);
    const Image img = draw_linear();
    last->set_visible(false);
    const Color c = img.is_empty() ? Color() : img.get_pixel(8, 8);
    return c.r + c.g + c.b;
  };
  const float free_atom = face(0);
  ASSERT_GT(free_atom, 0.0f);
  EXPECT_EQ(face(1), free_atom) << "an empty row shades nothing";
  EXPECT_LT(face(2), 0.5f * free_atom);
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

// Where the drawn atom's disc lies, in pixels: the centroid of what differs
// from the clear colour.
Vec2 disc_centre(const Image& img, const Color& clear) {
  Vec2 sum(0.0f);
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (!img.get_pixel(x, y).is_equal_approx(clear, 1.0f / 255.0f)) {
        sum += Vec2(float(x) + 0.5f, float(y) + 0.5f);
        ++n;
      }
  return n > 0 ? sum / float(n) : Vec2(-1.0f);
}

// The vertex stage's motion read back from the GPU against its processor
// port: the product roll's 0.80 rad swing about the linker and the feeding
// atom's 0.92 Hz stroke, each at a clock where the amplitude or the rate
// alone decides where the atom is drawn (a tenth off either moves it by
// several pixels).
TEST_F(AtomShadersRender, TheRollAndTheFeedingStrokeMoveTheAtomWhereTheProcessorPortSays) {
  const Color clear(0.05f, 0.1f, 0.3f);
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(96, 96), clear, 20));
  using Motion = Replisome::AtomMotion;
  struct Case {
    const char* what;
    Vec3 at;      // metres; 0.1 m an angstrom
    Vec4 custom;  // contact row (negative: a feeding arm), radius, -, weight (feeding: -site)
    float clock, fog_mix, cell_scale;
    Vec3 eye;  // the side the atom is seen from
  };
  // The roll peaks at 3.05 (clock - 28) = pi / 2; 30 A out, off the linker's
  // axis, it carries the atom about 2.3 m. The stroke peaks at 0.92 clock =
  // 9.25, a quarter turn: 5 A along z on a row near the polymerase.
  const Vec3 off_axis = glm::normalize(glm::cross(Vec3(0.866258f, -0.495986f, -0.059964f), Vec3(0, 0, 1)));
  for (const Case& c : {Case{"roll", 3.0f * off_axis, Vec4(4, 1.5f, 0, 1), 28.0f + 1.5707963f / 3.05f, 1.0f, 1.0f,
                             Vec3(0.866258f, -0.495986f, -0.059964f)},
                        Case{"feeding stroke", Vec3(2.0f, 0.5f, 0.0f), Vec4(-15, 1.5f, 0, -1), 9.25f / 0.92f, 0.0f,
                             3900.0f, Vec3(1, 0, 0)}}) {
    SCOPED_TRACE(c.what);
    Motion::Params params;
    params.thermal_clock = c.clock;
    params.fog_mix = c.fog_mix;
    params.angstrom_world_m = 0.1f;
    params.thermal_gain = 0.0f;
    params.cell_scale = c.cell_scale;
    const Transform3D model(Basis::from_scale(Vec3(0.15f)), c.at);
    const Vec3 drawn = Motion::centre(params, {model, c.custom, 0});
    EXPECT_GT(glm::length(drawn - c.at), 0.4f) << "the motion is not small against a pixel";

    auto material = batch(Replisome::ATOM_SPHERES, {{c.at, 0.15f, Color(0.9f, 0.8f, 0.6f, 1.0f)}}, c.custom.w,
                          c.custom.x);
    ASSERT_EQ(material->try_set_parameter("thermal_clock", c.clock), Error::Ok);
    ASSERT_EQ(material->try_set_parameter("fog_mix", c.fog_mix), Error::Ok);
    ASSERT_EQ(material->try_set_parameter("thermal_gain", 0.0f), Error::Ok);
    ASSERT_EQ(material->try_set_parameter("cell_scale", c.cell_scale), Error::Ok);
    ASSERT_EQ(material->try_set_parameter("hero_origin", Vec3(0.0f)), Error::Ok);
    ASSERT_EQ(material->try_set_parameter("angstrom_world_m", 0.1f), Error::Ok);
    // 12 m off at 20 degrees: about 4 m of view, 0.04 m a pixel.
    const Vec3 side = glm::normalize(c.eye);
    camera->look_at_from_position(drawn + 12.0f * side, drawn, std::abs(side.y) > 0.9f ? Vec3(1, 0, 0) : Vec3(0, 1, 0));
    camera->make_current();
    const Image img = draw();
    ASSERT_GT(lit_pixels(img, clear), 10) << "the atom is not in view where the port puts it";
    const Vec2 gpu = disc_centre(img, clear), cpu = camera->unproject_position(drawn);
    EXPECT_LT(glm::length(gpu - cpu), 1.0f) << "GPU (" << gpu.x << ", " << gpu.y << ") against (" << cpu.x << ", "
                                            << cpu.y << ")";
    last->set_visible(false);
  }
}

}  // namespace
}  // namespace orv::shell
