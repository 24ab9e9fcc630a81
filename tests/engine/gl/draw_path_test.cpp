// What the draw path asks of GL: calls that would set what is already set
// are skipped, alike items are drawn as one, and an item that cannot draw
// says why once.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/scene/light.h"
#include "tests/engine/gl/gl_fixture.h"

namespace orv {
namespace {

using test::GlScene;

std::shared_ptr<Material> tinted(const char* render_mode, const Color& c) {
  auto shader = Shader::from_code(std::string("shader_type spatial;\nrender_mode unshaded") + render_mode +
                                  ";\nuniform vec4 tint : source_color;\nvoid fragment() { ALBEDO = tint.rgb; "
                                  "ALPHA = tint.a; }\n");
  auto m = std::make_shared<ShaderMaterial>(shader);
  EXPECT_EQ(m->try_set_parameter("tint", c), Error::Ok);
  return m;
}

// The GL calls of a view of `count` quads of one material, each quad its
// own mesh (so that none is drawn as another's instance).
gl::GlCallCounts calls_for(int count, const std::function<std::shared_ptr<Material>()>& look) {
  GlScene s;
  EXPECT_NE(s.gl, nullptr);
  if (!s.gl) return {};
  s.camera(Vec3(0, 0, 3));
  const std::shared_ptr<Material> m = look();
  for (int i = 0; i < count; ++i) s.quad(m, Vec3(-0.6f + 0.4f * float(i), 0, -0.1f * float(i)), Vec2(0.3f));
  (void)s.render();  // programs built, textures up
  (void)s.render();
  return s.gl->stats(s.main()->id()).gl_calls;
}

TEST(GlDrawPath, ASecondIdenticalItemIssuesNoProgramBlendOrDepthCall) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<Material>()> look;
  };
  const Case cases[] = {
      {"an opaque standard material", [] { return GlScene::unshaded(Color(1, 0, 0)); }},
      {"an alpha-blended standard material",
       [] {
         auto m = GlScene::unshaded(Color(1, 0, 0, 0.5f));
         m->transparency = Transparency::Alpha;
         return m;
       }},
      {"a shader material drawn from both sides", [] { return tinted(", cull_disabled", Color(0, 1, 0)); }},
      {"an additive shader material", [] { return tinted(", blend_add", Color(0, 0, 1, 0.5f)); }},
      {"a textured standard material",
       [] {
         auto m = GlScene::unshaded(Color(1, 1, 1));
         Image checks(4, 4, ImageFormat::RGBA8);
         checks.fill(Color(0, 1, 0, 1));
         m->albedo_texture = Texture2D::from_image(checks);
         return m;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const gl::GlCallCounts one = calls_for(1, c.look);
    const gl::GlCallCounts two = calls_for(2, c.look);
    EXPECT_EQ(two.programs, one.programs);
    EXPECT_EQ(two.blend, one.blend);
    EXPECT_EQ(two.depth, one.depth);
    EXPECT_EQ(two.cull, one.cull);
    EXPECT_EQ(two.buffers, one.buffers) << "the material's values are bound once";
    EXPECT_EQ(two.textures, one.textures) << "the material's textures stay bound on their units";
    EXPECT_EQ(two.samplers, one.samplers);
    EXPECT_EQ(two.draws, one.draws + 1);
    EXPECT_GT(two.uniforms, one.uniforms) << "the second quad's own matrices are set";
    EXPECT_EQ(one.uniforms, 0) << "a view drawn again as it was sets no uniform";
    EXPECT_EQ(two.uniforms, 2) << "each of two alike quads sets its model matrix alone, their normal matrix being one";
  }
}

// Every program reads the camera's values from one uniform block: a camera
// that moves rewrites that block once, and sets no uniform of any program.
TEST(GlDrawPath, AMovedCameraRewritesOneFrameBlockAndNoUniformOfAnyProgram) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  Camera* cam = s.camera(Vec3(0, 0, 3));
  s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(-0.5f, 0, 0), Vec2(0.4f));
  s.quad(tinted("", Color(0, 1, 0)), Vec3(0.5f, 0, 0), Vec2(0.4f));
  s.quad(tinted(", cull_disabled", Color(0, 0, 1)), Vec3(0, 0.5f, 0), Vec2(0.4f));
  // Frames of no time, so that TIME leaves the block as it was.
  auto draw = [&s] { ASSERT_FALSE(render_viewport(s.tree, *s.main(), 0.0).is_empty()); };
  draw();
  draw();
  const gl::GlCallCounts still = s.gl->stats(s.main()->id()).gl_calls;
  cam->set_position(Vec3(0.2f, 0.1f, 3.0f));
  draw();
  const gl::GlCallCounts moved = s.gl->stats(s.main()->id()).gl_calls;
  EXPECT_EQ(moved.programs, 3);
  EXPECT_EQ(moved.buffers, still.buffers + 1) << "one block written for the view";
  EXPECT_EQ(moved.uniforms, still.uniforms);
}

TEST(GlDrawPath, TwoMaterialsInterleavedInDepthAreDrawnAsTwoRunsThatLookAsDrawnOneByOne) {
  // Six boxes front to back, red and blue by turns. Sharing one mesh, each
  // material's boxes are drawn as one; each with a mesh of its own, box by
  // box. The pictures are the same.
  auto draw = [](bool shared, gl::DrawStats& stats) {
    GlScene s(Vec2i(96, 64));
    EXPECT_NE(s.gl, nullptr);
    if (!s.gl) return Image();
    s.camera(Vec3(0.4f, 1.2f, 3.0f), Vec3(0.0f));
    s.root()->make_child<Light>(Light::Kind::Directional, "Sun")->look_at_from_position(Vec3(1, 2, 1), Vec3(0.0f));
    // One lit shader, two materials of it.
    auto shader = Shader::from_code(
        "shader_type spatial;\nuniform vec4 tint : source_color;\nvoid fragment() { ALBEDO = tint.rgb; }\n");
    std::shared_ptr<ShaderMaterial> looks[] = {std::make_shared<ShaderMaterial>(shader),
                                               std::make_shared<ShaderMaterial>(shader)};
    EXPECT_EQ(looks[0]->try_set_parameter("tint", Color(1, 0, 0)), Error::Ok);
    EXPECT_EQ(looks[1]->try_set_parameter("tint", Color(0, 0, 1)), Error::Ok);
    const std::shared_ptr<Mesh> cube = primitives::box({Vec3(0.3f)});
    for (int i = 0; i < 6; ++i) {
      auto* box = s.root()->make_child<MeshInstance>(shared ? cube : primitives::box({Vec3(0.3f)}), "Box");
      box->set_material_override(looks[i % 2]);
      box->set_position(Vec3(-1.0f + 0.4f * float(i), 0.1f * float(i % 3), 1.0f - 0.5f * float(i)));
      box->set_rotation(Vec3(0.0f, 0.3f * float(i), 0.0f));
    }
    Image img = s.render();
    stats = s.gl->stats(s.main()->id());
    return img;
  };
  gl::DrawStats together, apart;
  const Image runs = draw(true, together);
  const Image single = draw(false, apart);
  ASSERT_FALSE(runs.is_empty());
  EXPECT_EQ(together.draw_calls, 2);
  EXPECT_EQ(apart.draw_calls, 6);
  EXPECT_EQ(together.objects, 6) << "every box still counts as drawn";
  EXPECT_EQ(together.triangles, apart.triangles);
  EXPECT_EQ(together.gl_calls.programs, 1) << "one program for both materials";
  int differing = 0;
  for (int y = 0; y < runs.height(); ++y)
    for (int x = 0; x < runs.width(); ++x)
      if (!test::near_rgba(test::rgba8(runs, x, y), test::rgba8(single, x, y), 1)) ++differing;
  EXPECT_EQ(differing, 0);
}

TEST(GlDrawPath, AnItemThatCannotDrawIsCountedEveryFrameAndWarnedAboutOnce) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 2));
  s.quad(GlScene::unshaded(Color(1, 1, 1)), Vec3(0.0f));
  s.quad(std::make_shared<ShaderMaterial>(
             Shader::from_code("shader_type spatial;\nvoid fragment() { ALBEDO = no_such_thing; }\n")),
         Vec3(0.5f, 0, 0));
  testing::internal::CaptureStdout();
  (void)s.render();
  (void)s.render();
  const std::string out = testing::internal::GetCapturedStdout();
  const gl::DrawStats st = s.gl->stats(s.main()->id());
  EXPECT_EQ(st.draws_failed, 1) << "the second frame counts it again";
  EXPECT_EQ(st.draw_calls, 1);
  const std::string warning = "not drawn: its shader was not built";
  std::size_t warned = 0;
  for (std::size_t at = out.find(warning); at != std::string::npos; at = out.find(warning, at + 1)) ++warned;
  EXPECT_EQ(warned, 1u) << out;
}

}  // namespace
}  // namespace orv
