// Materials' values reach the GPU in uniform buffers kept between frames:
// what a cache of them must not get wrong.
#include <functional>

#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;
using orv::test::near_rgba;
using orv::test::Rgba8;
using orv::test::rgba8;

namespace {

// Two kinds of material that share one program between two materials of
// different colours, and a change of one material's colour in place.
struct MaterialKind {
  const char* name;
  std::function<std::shared_ptr<Material>(const Color&)> make;
  std::function<void(Material&, const Color&)> recolour;
};

std::shared_ptr<Shader> tint_shader() {
  static const auto shader = Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded;\n"
      "uniform vec4 tint : source_color = vec4(1.0);\n"
      "void fragment() { ALBEDO = tint.rgb; }\n");
  return shader;
}

const MaterialKind kKinds[] = {
    {"standard", [](const Color& c) -> std::shared_ptr<Material> { return GlScene::unshaded(c); },
     [](Material& m, const Color& c) { static_cast<StandardMaterial&>(m).albedo_color = c; }},
    {"shader",
     [](const Color& c) -> std::shared_ptr<Material> {
       auto m = std::make_shared<ShaderMaterial>(tint_shader());
       EXPECT_EQ(m->try_set_parameter("tint", c), Error::Ok);
       return m;
     },
     [](Material& m, const Color& c) { EXPECT_EQ(static_cast<ShaderMaterial&>(m).try_set_parameter("tint", c), Error::Ok); }},
};

}  // namespace

TEST(GlMaterialBlocks, EachMaterialDrawsItsOwnValuesAndAChangeBetweenFramesShowsInTheNext) {
  for (const MaterialKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.camera(Vec3(0, 0, 2));
    std::shared_ptr<Material> left = kind.make(Color(1, 0, 0)), right = kind.make(Color(0, 1, 0));
    s.quad(left, Vec3(-0.5f, 0, 0));
    s.quad(right, Vec3(0.5f, 0, 0));
    auto written = [&] { return s.gl->stats(s.main()->id()).material_blocks_written; };

    Image img = s.render();
    EXPECT_TRUE(near_rgba(rgba8(img, 16, 32), {255, 0, 0, 255}));
    EXPECT_TRUE(near_rgba(rgba8(img, 48, 32), {0, 255, 0, 255}));
    EXPECT_EQ(written(), 2);

    // Nothing changed: the blocks of the last frame serve again.
    img = s.render();
    EXPECT_TRUE(near_rgba(rgba8(img, 16, 32), {255, 0, 0, 255}));
    EXPECT_TRUE(near_rgba(rgba8(img, 48, 32), {0, 255, 0, 255}));
    EXPECT_EQ(written(), 0);

    // One material changed in place: its new colour, the other's old one.
    kind.recolour(*left, Color(0, 0, 1));
    img = s.render();
    EXPECT_TRUE(near_rgba(rgba8(img, 16, 32), {0, 0, 255, 255}));
    EXPECT_TRUE(near_rgba(rgba8(img, 48, 32), {0, 255, 0, 255}));
    EXPECT_EQ(written(), 1);

    // And back, in the same frame as a change of the other.
    kind.recolour(*left, Color(1, 0, 0));
    kind.recolour(*right, Color(1, 1, 1));
    img = s.render();
    EXPECT_TRUE(near_rgba(rgba8(img, 16, 32), {255, 0, 0, 255}));
    EXPECT_TRUE(near_rgba(rgba8(img, 48, 32), {255, 255, 255, 255}));
  }
}

// Shader materials are drawn one node at a time: many nodes that share two
// of them write two blocks, once.
TEST(GlMaterialBlocks, ManyNodesSharingTwoMaterialsWriteTwoBlocksOnce) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 2));
  auto red = std::make_shared<ShaderMaterial>(tint_shader());
  auto blue = std::make_shared<ShaderMaterial>(tint_shader());
  ASSERT_EQ(red->try_set_parameter("tint", Color(1, 0, 0)), Error::Ok);
  ASSERT_EQ(blue->try_set_parameter("tint", Color(0, 0, 1)), Error::Ok);
  for (int i = 0; i < 20; ++i)
    s.quad(i % 2 ? blue : red, Vec3(-0.95f + 0.1f * float(i), 0, 0), Vec2(0.1f, 1.0f));
  Image img = s.render();
  EXPECT_EQ(s.gl->stats(s.main()->id()).draw_calls, 20);
  EXPECT_EQ(s.gl->stats(s.main()->id()).material_blocks_written, 2);
  // Across the row the strips take turns: red, blue, red...
  int changes = 0, reds = 0, blues = 0;
  bool last_red = false;
  for (int x = 0; x < 64; ++x) {
    const Rgba8 p = rgba8(img, x, 32);
    const bool is_red = near_rgba(p, {255, 0, 0, 255}), is_blue = near_rgba(p, {0, 0, 255, 255});
    if (!is_red && !is_blue) continue;
    if (reds + blues > 0 && is_red != last_red) ++changes;
    reds += is_red;
    blues += is_blue;
    last_red = is_red;
  }
  EXPECT_GT(reds, 0);
  EXPECT_GT(blues, 0);
  EXPECT_GE(changes, 4);
  (void)s.render();
  EXPECT_EQ(s.gl->stats(s.main()->id()).material_blocks_written, 0);
}

// Every kind of member the block lays out (arrays with their element
// stride, matrices column by column, a float packed after a vec3, integer,
// unsigned and bool members, an unset one with its default), and a uniform
// whose default is an expression beside them, each shown by one `which`.
TEST(GlMaterialBlocks, ArraysMatricesAndScalarsReachTheShaderElementByElement) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 2));
  auto shader = Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded;\n"
      "uniform int which;\n"
      "uniform vec4 colors[3];\n"
      "uniform float weights[4];\n"
      "uniform mat2 m2;\n"
      "uniform mat3 m3;\n"
      "uniform mat4 m4;\n"
      "uniform vec3 v3;\n"
      "uniform float after;\n"
      "uniform uvec2 u2;\n"
      "uniform bool flag;\n"
      "uniform ivec3 iv;\n"
      "uniform vec4 tint = vec4(0.0, 1.0, 1.0, 1.0);\n"
      "uniform float half_value = 1.0 / 2.0;\n"
      "void fragment() {\n"
      "  vec3 c = vec3(0.5);\n"
      "  if (which < 3) c = colors[which].rgb;\n"
      "  else if (which == 3) c = vec3(weights[0], weights[1], weights[2]);\n"
      "  else if (which == 4) c = vec3(weights[3], weights[2], weights[1]);\n"
      "  else if (which == 5) c = vec3(m2[0].x, m2[0].y, m2[1].y);\n"
      "  else if (which == 6) c = vec3(m2[1], 0.0);\n"
      "  else if (which == 7) c = m3[0];\n"
      "  else if (which == 8) c = m3[1];\n"
      "  else if (which == 9) c = m3[2];\n"
      "  else if (which == 10) c = m4[3].xyz;\n"
      "  else if (which == 11) c = vec3(m4[0].w, m4[1].w, m4[2].w);\n"
      "  else if (which == 12) c = m4[2].xyz;\n"
      "  else if (which == 13) c = vec3(v3.x, v3.z, after);\n"
      "  else if (which == 14) c = vec3(after, v3.y, 0.0);\n"
      "  else if (which == 15) c = vec3(u2.y == 7u ? 1.0 : 0.0, flag ? 1.0 : 0.0, iv.x == -1 && iv.y == 2 ? 1.0 : 0.0);\n"
      "  else if (which == 16) c = tint.rgb;\n"
      "  else if (which == 17) c = vec3(half_value * 2.0, 0.0, half_value * 2.0);\n"
      "  ALBEDO = c;\n"
      "}\n");
  const gl::ShaderBuild built = s.gl->build_shader(*shader);
  ASSERT_TRUE(built.ok) << built.message;
  // The pixels below come through the block, not through plain uniforms.
  EXPECT_NE(built.fragment_glsl.find("uniform orv_material"), std::string::npos);
  EXPECT_EQ(built.fragment_glsl.find("uniform vec4 colors[3]"), std::string::npos);
  EXPECT_NE(built.fragment_glsl.find("uniform float half_value"), std::string::npos);

  auto material = std::make_shared<ShaderMaterial>(shader);
  auto set = [&](const char* name, ShaderValue v) { ASSERT_EQ(material->try_set_parameter(name, std::move(v)), Error::Ok) << name; };
  set("colors", std::vector<Vec4>{Vec4(1, 0, 0, 1), Vec4(0, 1, 0, 1), Vec4(0, 0, 1, 1)});
  set("weights", std::vector<float>{1.0f, 0.0f, 1.0f, 1.0f});
  set("m2", glm::mat2(glm::vec2(1, 0), glm::vec2(1, 1)));
  set("m3", Basis(Vec3(1, 0, 0), Vec3(0, 1, 1), Vec3(1, 1, 0)));
  set("m4", glm::mat4(Vec4(1, 0, 0, 1), Vec4(0, 1, 0, 0), Vec4(0, 0, 1, 1), Vec4(1, 1, 0, 0)));
  set("v3", Vec3(0, 1, 1));
  set("after", 1.0f);
  set("u2", glm::ivec2(0, 7));
  set("flag", true);
  set("iv", glm::ivec3(-1, 2, 0));
  s.quad(material, Vec3(0.0f), Vec2(4.0f));

  struct Case {
    int which;
    Rgba8 want;
  };
  const Case cases[] = {
      {0, {255, 0, 0, 255}},     {1, {0, 255, 0, 255}},     {2, {0, 0, 255, 255}},     {3, {255, 0, 255, 255}},
      {4, {255, 255, 0, 255}},   {5, {255, 0, 255, 255}},   {6, {255, 255, 0, 255}},   {7, {255, 0, 0, 255}},
      {8, {0, 255, 255, 255}},   {9, {255, 255, 0, 255}},   {10, {255, 255, 0, 255}},  {11, {255, 0, 255, 255}},
      {12, {0, 0, 255, 255}},    {13, {0, 255, 255, 255}},  {14, {255, 255, 0, 255}},  {15, {255, 255, 255, 255}},
      {16, {0, 255, 255, 255}},  {17, {255, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("which " + std::to_string(c.which));
    set("which", c.which);
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), c.want));
  }
}
