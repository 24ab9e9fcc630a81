// The mitochondria station's finish: four spliced materials that build
// through EGL, the cristae's fold wave welded at its ends and roots, and
// light instances whose first custom float is their opacity.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/material.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

using Finish = MitoAtp::Finish;
constexpr double kPi = 3.14159265358979323846;

TEST(MitoFinish, TheFoldWaveStaysWeldedAtItsEndsAndRoots) {
  // A point on a fold: u runs from one end to the other, a is the angle around it.
  struct Case {
    double u, a;
  };
  // The cases take both ends, u 0 and 1, at arbitrary angles, and the root at a = pi and -pi.
  // Height and both slopes must vanish there for any time and fold, so the moving surface neither
  // opens a gap nor tilts where it is joined.
  for (double t : {0.0, 1.3, 27.9})
    for (int k : {0, 4, 8})
      for (const Case& c : {Case{0, 0.3}, Case{1, 1.1}, Case{0.37, kPi}, Case{0, kPi}, Case{1, -kPi}}) {
        SCOPED_TRACE(testing::Message() << "u " << c.u << " a " << c.a << " k " << k << " t " << t);
        const auto w = MitoAtp::fold_height(c.u, c.a, k, t, 0.8);
        EXPECT_NEAR(w.h, 0.0, 1e-12);
        EXPECT_NEAR(w.dh_du, 0.0, 1e-9);
        EXPECT_NEAR(w.dh_da, 0.0, 1e-12);
      }
  // Elsewhere the derivatives are the wave's own (central differences).
  for (double u : {0.2, 0.5, 0.81})
    for (double a : {0.0, 0.9, 2.4}) {
      // With a step of 1e-6 the truncation error of a central difference is around 1e-12 and the
      // rounding error around 1e-10. Both are far below the 1e-6 allowed, so a mismatch points to
      // the returned derivative.
      const double e = 1e-6, t = 3.7, phase = 1.9;
      const auto w = MitoAtp::fold_height(u, a, 3, t, phase);
      const double du =
          (MitoAtp::fold_height(u + e, a, 3, t, phase).h - MitoAtp::fold_height(u - e, a, 3, t, phase).h) / (2 * e);
      const double da =
          (MitoAtp::fold_height(u, a + e, 3, t, phase).h - MitoAtp::fold_height(u, a - e, 3, t, phase).h) / (2 * e);
      EXPECT_NEAR(w.dh_du, du, 1e-6) << u << " " << a;
      EXPECT_NEAR(w.dh_da, da, 1e-6) << u << " " << a;
    }
  // The checks above would also pass for a wave that is zero everywhere. This one demands a real
  // lift in the middle of a fold.
  EXPECT_GT(std::abs(MitoAtp::fold_height(0.5, 0, 2, 0.4, 0).h), 0.1);
}

TEST(MitoFinish, SplicesFillTheMarkersAndSetTheGain) {
  for (const char* finish : {MitoAtp::COPPER_FINISH, MitoAtp::LIP_FINISH, MitoAtp::LIGHT_FINISH}) {
    const std::string code = MitoAtp::finish_code(finish, MitoAtp::COPPER_TINT);
    // A marker still present would mean its snippet was never spliced in, and being a comment it
    // would not make the shader fail.
    EXPECT_EQ(code.find("// FINISH"), std::string::npos);
    EXPECT_EQ(code.find("// TINT"), std::string::npos);
    // Each snippet lands at its point: the tint before the grain, the finish before the fog.
    EXPECT_LT(code.find(MitoAtp::COPPER_TINT), code.find("float ridges"));
    // A text that is not found gives npos, the largest size, so a missing tint, grain or finish
    // fails the comparison in which it stands on the left.
    EXPECT_LT(code.find("float ridges"), code.find(finish));
    EXPECT_LT(code.find(finish), code.find("FOG = "));
  }
  // With no arguments the marker must still be taken out.
  const std::string plain = MitoAtp::finish_code();
  EXPECT_EQ(plain.find("// FINISH"), std::string::npos);
  test::TempTree t;
  const std::string package = t.tree().paths().package_dir();
  struct Case {
    Finish kind;
    float gain;
    bool cristae;
  };
  // Each kind of finish has its own gain, and the cristae switch is on for the liner alone.
  for (const Case& c : {Case{Finish::CopperGlass, 0.18f, false}, Case{Finish::CristaeLiner, 0.19f, true},
                        Case{Finish::Lip, 0.05f, false}, Case{Finish::Light, 1.8f, false}}) {
    const auto m = MitoAtp::finish_material(c.kind, package);
    ASSERT_TRUE(m->shader()->ok()) << m->shader()->error()->message;
    // std::get throws when the parameter holds another type, so this checks that gain is stored as
    // a float as well as its value.
    EXPECT_EQ(std::get<float>(m->get_parameter("gain")), c.gain);
    EXPECT_EQ(std::get<bool>(m->get_parameter("cristae")), c.cristae);
    EXPECT_NE(m->shader()->find_uniform("life_time"), nullptr);
    EXPECT_NE(m->shader()->find_uniform("cell_scale"), nullptr);
    EXPECT_EQ(m->render_priority(), 0);
  }
}

class MitoFinishRender : public test::ShowcaseRender {};

TEST_F(MitoFinishRender, EveryMaterialBuildsAndLightsTakeTheirOpacityFromTheInstance) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(24, 24), Color(0.5f, 0.5f, 0.5f), 40));
  const std::string package = t.tree().paths().package_dir();
  for (Finish kind : {Finish::CopperGlass, Finish::CristaeLiner, Finish::Lip, Finish::Light}) {
    const auto m = MitoAtp::finish_material(kind, package);
    // The test above only parses these materials; here each one goes through the GL build.
    const gl::ShaderBuild built = gl->build_shader(*m->shader());
    EXPECT_TRUE(built.ok) << built.message;
  }
  camera->look_at_from_position(Vec3(0, 0, 3), Vec3(0));
  camera->make_current();
  MitoAtp::LoftMesh loft;
  loft.patch([](float u, float a) { return MitoAtp::solid(u, a, Vec3(0), Vec3(0.8f), 2.0f); }, pigment(0x46faff), 8, 12,
             3);
  auto buffer = std::make_shared<MultiMesh>();
  // Custom data is switched on before the instance is created, because its first float is the
  // opacity this test varies.
  buffer->set_use_custom_data(true);
  buffer->set_mesh(loft.mesh());
  ASSERT_EQ(buffer->try_set_instance_count(1), Error::Ok);
  auto* lights = t.tree().root()->make_child<MultiMeshInstance>(buffer, "ProtonVortices");
  lights->set_material_override(MitoAtp::finish_material(Finish::Light, package));
  // An unshaded backdrop behind the bead: what shows through it, the
  // ambient light staying the same.
  auto backdrop = std::make_shared<ShaderMaterial>(Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded;\nuniform vec3 tint;\nvoid fragment() { ALBEDO = tint; }\n"));
  auto* wall = t.tree().root()->make_child<MeshInstance>(primitives::quad({.size = Vec2(10, 10)}), "Backdrop");
  wall->set_position(Vec3(0, 0, -2));
  wall->set_material_override(backdrop);
  // Draws with the given colour behind and returns two pixels: (12, 12), the middle of the 24 by
  // 24 image where the bead is, and (0, 0), a corner that shows only the wall.
  const auto centre = [&](const Vec3& behind) {
    EXPECT_EQ(backdrop->try_set_parameter("tint", behind), Error::Ok);
    const Image img = draw();
    return std::pair(img.get_pixel(12, 12), img.get_pixel(0, 0));
  };
  ASSERT_EQ(buffer->try_set_instance_custom_data(0, Vec4(0.0f)), Error::Ok);
  // Two different walls are needed: a bead that merely happened to be red would match the first
  // one but not the second.
  for (const Vec3& behind : {Vec3(1, 0, 0), Vec3(0, 0, 1)}) {
    const auto [bead, wall_pixel] = centre(behind);
    EXPECT_TRUE(bead.is_equal_approx(wall_pixel, 1e-6f)) << "an instance at opacity 0 leaves what lies behind";
  }
  ASSERT_EQ(buffer->try_set_instance_custom_data(0, Vec4(1.0f, 0, 0, 0)), Error::Ok);
  const auto [on_red, red] = centre(Vec3(1, 0, 0));
  const auto [on_blue, blue] = centre(Vec3(0, 0, 1));
  EXPECT_TRUE(on_red.is_equal_approx(on_blue, 1e-6f)) << "an instance at opacity 1 hides what lies behind";
  // The bead must also show a colour of its own, at least 0.05 away from the wall it covers.
  EXPECT_FALSE(on_red.is_equal_approx(red, 0.05f));
}

// The finish's own move of a vertex, read in place of its look: the
// outputs emit the fold's lift above a half, with nothing else lit.
constexpr const char* kLiftProbe = R"(
  ALBEDO = vec3(0.0);
  BACKLIGHT = vec3(0.0);
  SPECULAR = 0.0;
  CLEARCOAT = 0.0;
  EMISSION = vec3(0.5) + (specimen_position - rest);
)";

// Every case gets a quad that covers one pixel of an 8 by 8 image, and the shader writes the
// vertex's displacement as that pixel's colour. Reading the pixels back gives the GPU's lift for
// each case, to set against fold_height.
TEST_F(MitoFinishRender, TheCristaeFoldOnTheGpuAsTheirProcessorTwin) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 40));
  darken();
  // Eight units across eight pixels make one unit per pixel, which the quad centres below rely on.
  look_flat(Vec3(0, 0, 5), 8.0f);
  struct Case {
    float u, a, k;
  };
  std::vector<Case> cases;
  // Welded: both ends of a fold and its root (a = pi).
  for (float k : {0.0f, 4.0f, 8.0f})
    for (const Case& c : {Case{0, 0.3f, k}, Case{1, 1.1f, k}, Case{0.37f, float(kPi), k}}) cases.push_back(c);
  // Three folds times three points give 9 welded cases. The count is taken before the free ones
  // are appended, so an index below it marks a case that must not move.
  const std::size_t welded = cases.size();
  for (float u : {0.2f, 0.5f, 0.81f})
    for (float a : {0.0f, 0.9f, 2.4f}) cases.push_back({u, a, 3.0f});
  MeshBuilder st;
  st.begin(PrimitiveType::Triangles);
  std::uint32_t first = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Case i goes to column i % 8 and row i / 8, counted from the top left as in the image. Case 9
    // has its centre at (-2.5, 2.5) and is read back from pixel (1, 1).
    const Vec2 centre(-3.5f + float(i % 8), 3.5f - float(i / 8));
    // The attributes are set once and apply to the four vertices that follow. All corners share
    // the same u, a and k, so the lift is constant over the quad and interpolation cannot blur it.
    st.set_uv(Vec2(cases[i].u, cases[i].a));
    st.set_custom(0, Vec4(1, 0, 0, cases[i].k), 4);
    st.set_custom(1, Vec4(0, 1, 0, 0), 4);
    st.set_normal(Vec3(0, 0, 1));
    st.set_color(Color(0.5f, 0.5f, 0.5f, 0.5f));
    // Half a side is 0.45, so a quad covers its pixel's centre and leaves a gap of 0.1 to its
    // neighbour.
    for (const Vec2& d : {Vec2(-0.45f, -0.45f), Vec2(0.45f, -0.45f), Vec2(0.45f, 0.45f), Vec2(-0.45f, 0.45f)})
      st.add_vertex(Vec3(centre + d, 0.0f));
    // The corners are listed anticlockwise as seen from +z, and these indices turn both triangles
    // clockwise.
    for (std::uint32_t j : {0u, 2u, 1u, 0u, 3u, 2u}) st.add_index(first + j);
    first += 4;
  }
  auto liner = MitoAtp::material(0.19f, kLiftProbe, nullptr, t.tree().paths().package_dir());
  ASSERT_TRUE(liner->shader()->ok()) << liner->shader()->error()->message;
  ASSERT_EQ(liner->try_set_parameter("cristae", true), Error::Ok);
  t.tree().root()->make_child<MeshInstance>(st.commit())->set_material_override(liner);
  for (float t_s : {0.0f, 1.3f, 6.1f}) {
    SCOPED_TRACE(t_s);
    ASSERT_EQ(liner->try_set_parameter("life_time", t_s), Error::Ok);
    // The colours are read back linear, since the lift is recovered by plain subtraction and a
    // display curve would distort it.
    const Image img = draw_linear();
    ASSERT_FALSE(img.is_empty());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(i);
      const Color c = img.get_pixel(int(i % 8), int(i / 8));
      const double h = MitoAtp::fold_height(cases[i].u, cases[i].a, cases[i].k, t_s, 0.0).h;
      // Red and green carry the x and y displacement, which must stay nil: the fold may move a
      // vertex only along the normal, here z.
      EXPECT_NEAR(c.r, 0.5, 1e-7);
      EXPECT_NEAR(c.g, 0.5, 1e-7);
      if (i < welded) {
        EXPECT_NEAR(c.b - 0.5, 0.0, 1e-7);
      } else {
        // Half is added in the shader so that a negative lift stays a positive colour: a lift of
        // -0.2 arrives as 0.3. The tolerance is wider than for the welded cases because the shader
        // computes the wave in 32-bit floats and the twin in doubles.
        EXPECT_NEAR(c.b - 0.5, h, 2e-6);
      }
    }
  }
}

}  // namespace
}  // namespace orv::shell
