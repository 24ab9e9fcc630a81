// How a material draws, decided on the CPU from its fields or its shader's
// code: the state the scene sorts by and a backend applies.
#include <gtest/gtest.h>

#include <functional>

#include "engine/render/draw_state.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"

using namespace orv;

namespace {

// The defaults describe an ordinary surface, so a case spells out only what differs from it.
// Fields without a parameter, such as depth_prepass, keep the value DrawState gives them.
DrawState state(bool transparent, bool depth_write, BlendMode blend = BlendMode::Mix, CullMode cull = CullMode::Back,
                bool depth_test = true, bool reads_screen = false) {
  DrawState s;
  s.transparent = transparent;
  s.depth_write = depth_write;
  s.blend = blend;
  s.cull = cull;
  s.depth_test = depth_test;
  s.reads_screen = reads_screen;
  return s;
}

// Transparent, its opaque part's depth drawn first.
DrawState prepass() {
  DrawState s = state(true, true);
  // This flag is all that separates a pre-pass from a transparent material that is told to draw
  // depth always; both are transparent and write depth.
  s.depth_prepass = true;
  return s;
}

}  // namespace

TEST(DrawState, StandardMaterialFieldsGiveTheState) {
  struct Case {
    const char* what;
    std::function<void(StandardMaterial&)> set;
    DrawState want;
  };
  // Transparency turns depth writes off unless a pre-pass or an explicit depth mode says
  // otherwise, and an explicit mode wins for opaque materials too.
  const Case cases[] = {
      {"plain: opaque, writes depth", [](StandardMaterial&) {}, state(false, true)},
      {"alpha: transparent, no depth", [](StandardMaterial& m) { m.transparency = Transparency::Alpha; }, state(true, false)},
      {"a pre-pass writes depth", [](StandardMaterial& m) { m.transparency = Transparency::AlphaDepthPrePass; },
       prepass()},
      {"a blend other than mix is transparent", [](StandardMaterial& m) { m.blend = BlendMode::Add; },
       state(true, false, BlendMode::Add)},
      {"depth always, even transparent",
       [](StandardMaterial& m) {
         m.transparency = Transparency::Alpha;
         // Alpha alone would give state(true, false); this setting turns the depth write back on
         // without making the material opaque.
         m.depth_draw = DepthDraw::Always;
       },
       state(true, true)},
      {"depth never, even opaque", [](StandardMaterial& m) { m.depth_draw = DepthDraw::Never; }, state(false, false)},
      {"no depth test, front faces culled",
       [](StandardMaterial& m) {
         // Skipping the depth test does not stop depth writes: the expected state has depth_write
         // true and depth_test false.
         m.no_depth_test = true;
         m.cull = CullMode::Front;
       },
       state(false, true, BlendMode::Mix, CullMode::Front, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits a new material, so no setting carries over to the next one.
    auto m = std::make_shared<StandardMaterial>();
    c.set(*m);
    EXPECT_EQ(draw_state_of(*m), c.want);
    // surface_draw_state() returns an optional, so this comparison also fails when it holds no
    // state. Both functions have to agree for the same material.
    EXPECT_EQ(surface_draw_state(*m), c.want);
  }
}

TEST(DrawState, ShaderCodeAndRenderModesGiveTheState) {
  struct Case {
    const char* what;
    const char* code;
    DrawState want;
  };
  // Writing ALPHA counts only where fragment() or light() can reach it, directly or through calls,
  // and a scissor or hash write cancels its effect. Reading either the screen or the depth texture
  // sets reads_screen and makes the surface transparent. Holdout overrides the rest: with
  // blend_add, depth_draw_never and an ALPHA write beside it, the result is still the plain opaque
  // state.
  const Case cases[] = {
      {"albedo only: opaque", "shader_type spatial;\nvoid fragment() { ALBEDO = vec3(1.0); }", state(false, true)},
      {"writes ALPHA: transparent", "shader_type spatial;\nvoid fragment() { ALPHA = 0.5; }", state(true, false)},
      {"ALPHA in a function fragment calls",
       "shader_type spatial;\nvoid fade() { ALPHA = 0.5; }\nvoid helper() { fade(); }\nvoid fragment() { helper(); }",
       state(true, false)},
      {"ALPHA in a function nothing calls", "shader_type spatial;\nvoid unused() { ALPHA = 0.5; }\nvoid fragment() {}",
       state(false, true)},
      {"ALPHA in light()", "shader_type spatial;\nvoid light() { ALPHA = 0.5; }", state(true, false)},
      {"alpha cut out by a scissor stays opaque",
       "shader_type spatial;\nvoid fragment() { ALPHA = 0.5; ALPHA_SCISSOR_THRESHOLD = 0.5; }", state(false, true)},
      {"alpha cut out by a hash stays opaque",
       "shader_type spatial;\nvoid fragment() { ALPHA = 0.5; ALPHA_HASH_SCALE = 1.0; }", state(false, true)},
      {"additive blending", "shader_type spatial;\nrender_mode blend_add;\nvoid fragment() {}",
       state(true, false, BlendMode::Add)},
      {"a depth pre-pass", "shader_type spatial;\nrender_mode depth_prepass_alpha;\nvoid fragment() {}", prepass()},
      {"shadow to opacity: transparent", "shader_type spatial;\nrender_mode shadow_to_opacity;\nvoid fragment() {}",
       state(true, false)},
      {"depth never and no depth test, no culling",
       "shader_type spatial;\nrender_mode depth_draw_never, depth_test_disabled, cull_disabled;\nvoid fragment() {}",
       state(false, false, BlendMode::Mix, CullMode::Disabled, false)},
      {"reads the screen: transparent",
       "shader_type spatial;\nuniform sampler2D screen : hint_screen_texture;\n"
       "void fragment() { ALBEDO = texture(screen, SCREEN_UV).rgb; }",
       state(true, false, BlendMode::Mix, CullMode::Back, true, true)},
      {"a holdout is opaque and writes depth, whatever it blends or writes",
       "shader_type spatial;\nrender_mode holdout, blend_add, depth_draw_never;\nvoid fragment() { ALPHA = 0.5; }",
       state(false, true)},
      {"reads depth: transparent",
       "shader_type spatial;\nuniform sampler2D depth : hint_depth_texture;\nvoid fragment() {}",
       state(true, false, BlendMode::Mix, CullMode::Back, true, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto shader = Shader::from_code(c.code);
    // The message is evaluated only when the check fails, so error() is not dereferenced for a
    // shader that compiled.
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    EXPECT_EQ(draw_state_of(*shader), c.want);
    EXPECT_EQ(surface_draw_state(ShaderMaterial(shader)), c.want);
  }
}

TEST(DrawState, MaterialsThatCannotDrawASurfaceHaveNoState) {
  // There are two ways to have no state: a material without a shader, and a shader of a type that
  // is not drawn on surfaces, here sky and fog. The empty optional keeps them apart from a default
  // DrawState.
  EXPECT_FALSE(surface_draw_state(ShaderMaterial()).has_value());
  EXPECT_FALSE(surface_draw_state(ShaderMaterial(Shader::from_code("shader_type sky;\nvoid sky() {}"))).has_value());
  EXPECT_FALSE(surface_draw_state(ShaderMaterial(Shader::from_code("shader_type fog;\nvoid fog() {}"))).has_value());
}

TEST(Shader, FunctionsReachWhatTheyCallAndNothingElse) {
  // loop_a and loop_b call each other, so a walk that did not remember visited functions would
  // never end. loop_a is declared ahead of loop_b because loop_b calls it before its body appears.
  auto shader = Shader::from_code(
      "shader_type spatial;\n"
      "float leaf() { return TIME; }\n"
      "float middle() { return leaf(); }\n"
      "float lonely() { return VERTEX.x; }\n"
      "float loop_a();\n"
      "float loop_b() { return loop_a(); }\n"
      "float loop_a() { return loop_b() + NORMAL.x; }\n"
      "void fragment() { ALBEDO = vec3(middle() + loop_a()); }\n");
  ASSERT_TRUE(shader->ok());
  // The entry itself is part of the result, and lonely is absent because no call leads to it.
  EXPECT_EQ(shader->reachable_functions({"fragment"}),
            (std::set<std::string>{"fragment", "middle", "leaf", "loop_a", "loop_b"}));
  // TIME is two calls down, through middle and leaf, and NORMAL sits inside the loop. VERTEX
  // appears only in lonely, so it is found when the search starts there and not from fragment.
  EXPECT_TRUE(shader->reaches({"fragment"}, "TIME"));
  EXPECT_TRUE(shader->reaches({"fragment"}, "NORMAL"));
  EXPECT_FALSE(shader->reaches({"fragment"}, "VERTEX"));
  EXPECT_TRUE(shader->reaches({"lonely"}, "VERTEX"));
  // An entry the shader does not define reaches nothing.
  EXPECT_TRUE(shader->reachable_functions({"vertex"}).empty());
  // TIME does occur in the source, so this shows that the search follows the given entries and
  // does not scan the whole text.
  EXPECT_FALSE(shader->reaches({"vertex", "light"}, "TIME"));
}
