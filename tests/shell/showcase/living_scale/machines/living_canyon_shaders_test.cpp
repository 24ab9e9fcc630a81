// The canyon's shader texts drawn through EGL: every variant builds, the
// broadcast's specimen patch builds too, and every material vanishes while
// the eye is inside the nucleus.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/uniform_broadcast.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

using Variant = CanyonShaders::Variant;
// Both tests loop over this hand-written list, so a variant left out of it is neither built nor
// drawn here.
constexpr Variant kVariants[] = {Variant::Jewel, Variant::Laminate, Variant::GolgiFilm, Variant::Collar,
                                 Variant::Chain};

// Returns the line at `index`, counted from 0, without its newline. Past the end, the result is
// the last line if the text lacks a closing newline, and an empty string if it has one.
std::string line(const std::string& code, int index) {
  std::istringstream in(code);
  std::string l;
  for (int i = 0; i <= index && std::getline(in, l); ++i) {
  }
  return l;
}

// A 2 x 2 card facing +z at z = -2, with the channels the canyon reads.
std::shared_ptr<Mesh> card() {
  SurfaceArrays a;
  a.positions = {Vec3(-1, -1, -2), Vec3(1, -1, -2), Vec3(-1, 1, -2), Vec3(1, 1, -2)};
  a.normals.assign(4, Vec3(0, 0, 1));
  a.colors.assign(4, Color(0.8f, 0.7f, 0.6f));
  a.uvs.assign(4, Vec2(0.5f, 0.4f));
  a.uv2s.assign(4, Vec2(0.0f, 1.0f));
  a.custom[0].components = 4;
  for (int i = 0; i < 4; ++i) a.custom[0].data.insert(a.custom[0].data.end(), {0.0f, 0.0f, 1.0f, 0.0f});
  // Both triangles run clockwise as seen from +z, the side the normals point to.
  a.indices = {0, 2, 1, 1, 2, 3};
  auto mesh = std::make_shared<Mesh>();
  // The check is not fatal because gtest allows ASSERT macros only in functions that return void.
  EXPECT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, a), Error::Ok);
  return mesh;
}

// The chain's grid: its shape comes from the uv alone.
std::shared_ptr<Mesh> chain_grid() {
  Sculpt grid;
  grid.grid(
      48, 4, [](float u, float v) { return Vec3(u, v, 0); }, Color(1, 1, 1));
  return grid.mesh();
}

class CanyonShadersRender : public test::ShowcaseRender {};

TEST_F(CanyonShadersRender, EveryVariantBuildsWithItsDefineAfterTheTypeLine) {
  // A fatal failure inside open_view only leaves open_view itself; this wrapper is what also ends
  // the test, before gl is used.
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  const std::string package = t.tree().paths().package_dir();
  for (Variant v : kVariants) {
    SCOPED_TRACE(static_cast<int>(v));
    const auto shader = CanyonShaders::shader(v, package);
    // The streamed text is evaluated only when the check fails, so error() is dereferenced only
    // for a shader that is not ok.
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    const gl::ShaderBuild built = gl->build_shader(*shader);
    EXPECT_TRUE(built.ok) << built.message;
    EXPECT_EQ(line(shader->code(), 0), "shader_type spatial;");
    // Only the laminate and the collar are expected to carry a define. For the other three the
    // pointer stays null and the second line goes unchecked.
    const char* define = v == Variant::Laminate ? "#define WELDED_ER_SHEET"
                         : v == Variant::Collar ? "#define ER_COLLAR"
                                                : nullptr;
    if (define) {
      EXPECT_EQ(line(shader->code(), 1), define);
    }
    EXPECT_NE(shader->find_uniform("specimen_origin"), nullptr);
    EXPECT_NE(shader->find_uniform("haze_color"), nullptr);
    // This check and the next compare source text, where find_uniform asks for a name. Different
    // spacing or a lost newline fails here even though the uniform is still found.
    EXPECT_NE(shader->code().find("uniform vec3 specimen_origin;\n"), std::string::npos);
    EXPECT_NE(shader->code().find(UniformBroadcast::SPECIMEN_RETURN), std::string::npos);
  }
  // The laminate is unshaded and transparent, the films lit; all draw after the opaque pass.
  EXPECT_TRUE(CanyonShaders::shader(Variant::Laminate, package)->has_render_mode("unshaded"));
  EXPECT_FALSE(CanyonShaders::shader(Variant::GolgiFilm, package)->has_render_mode("unshaded"));
  EXPECT_EQ(CanyonShaders::priority(Variant::Laminate), -3);
  EXPECT_EQ(CanyonShaders::priority(Variant::Collar), -2);
  EXPECT_EQ(CanyonShaders::priority(Variant::GolgiFilm), -1);

  // Turned by the broadcast, each still builds.
  auto* holder = t.tree().root()->make_child<Node3D>("MacroRoot");
  std::vector<std::shared_ptr<ShaderMaterial>> materials;
  for (Variant v : kVariants) {
    materials.push_back(std::make_shared<ShaderMaterial>(CanyonShaders::shader(v, package)));
    // Even the chain gets the plain card, since this test draws nothing: the mesh only gives the
    // material a node in the tree, which must be there before collect() walks it.
    holder->make_child<MeshInstance>(card())->set_material_override(materials.back());
  }
  UniformBroadcast broadcast;
  broadcast.collect(*t.tree().root());
  for (const auto& m : materials) {
    // The shader is read again from the material after collect(). Finding this uniform shows that
    // the turned shader is the one being built, not a repeat of the first loop.
    ASSERT_NE(m->shader()->find_uniform("world_inv_basis"), nullptr);
    const gl::ShaderBuild built = gl->build_shader(*m->shader());
    EXPECT_TRUE(built.ok) << built.message;
  }
}

TEST_F(CanyonShadersRender, InsideTheNucleusNothingDraws) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(32, 32), Color(0, 0, 0), 60));
  camera->make_current();
  const std::string package = t.tree().paths().package_dir();
  for (Variant v : kVariants) {
    SCOPED_TRACE(static_cast<int>(v));
    auto material = std::make_shared<ShaderMaterial>(CanyonShaders::shader(v, package));
    ASSERT_EQ(material->try_set_parameter("cell_scale", 1.0f), Error::Ok);
    if (v == Variant::Chain) {
      ASSERT_EQ(material->try_set_parameter("clock_phase", 0.0f), Error::Ok);
    }
    MeshInstance* node = t.tree().root()->make_child<MeshInstance>(v == Variant::Chain ? chain_grid() : card());
    // The culling box expected in living_canyon_test.cpp spans x from -0.09 to 0.96 and y from
    // -0.1 to 0.81, so this shift puts the chain near the middle of the view.
    if (v == Variant::Chain) node->set_position(Vec3(-0.4f, -0.3f, -2.0f));
    node->set_material_override(material);
    struct Eye {
      Vec3 specimen;
      // False covers two cases. With the nucleus centred at z = 0.131 and 0.219 in radius, as in
      // the cytoplasm suite, the eye at (0.1, 0.05, 0.2) is about 0.131 from the centre, hence
      // inside. The eye at z = 0.97 is well outside, and there too nothing may draw.
      bool drawn;
    };
    // The camera stands at the origin: the specimen eye is -specimen_origin.
    for (const Eye& eye : {Eye{Vec3(0, 0, 0.6f), true}, Eye{Vec3(0, 0, 0.131f), false},
                           Eye{Vec3(0.1f, 0.05f, 0.2f), false}, Eye{Vec3(0, 0, 0.97f), false}}) {
      SCOPED_TRACE(testing::Message() << eye.specimen.z);
      // Camera and mesh stay put, so this uniform is all that changes between the four pictures.
      ASSERT_EQ(material->try_set_parameter("specimen_origin", -eye.specimen), Error::Ok);
      const Image img = draw();
      int lit = 0;
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          const Color c = img.get_pixel(x, y);
          // The view was opened with a black background, so any colour at all counts as drawn; a
          // fragment shaded pure black would not be counted.
          if (c.r + c.g + c.b > 0.0f) ++lit;
        }
      if (eye.drawn) {
        // The visible eye is the control: without it, a mesh that never draws would pass the zero
        // checks.
        EXPECT_GT(lit, 5);
      } else {
        EXPECT_EQ(lit, 0);
      }
    }
    // The node goes before the next variant is made, or its pixels would be counted in that
    // variant's pictures.
    node->free_now();
  }
}

}  // namespace
}  // namespace orv::shell
