/*
 * Feeds small shader sources to Shader::from_code and checks what it makes of them: which
 * preprocessor branches are kept, how includes and defines reach each other, and which uniforms,
 * hints and render modes are read or refused. Most tests are tables whose rows are pasted into a
 * source after a shader_type line, which is why the expected error lines start at 2 or 3. Accepted
 * sources are checked through the uniform list, the hints and the render settings, refused ones
 * through the error's message and line. The include tests use a fixture that writes a small
 * library into a temporary directory and gives that directory as the root.
 */
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"

using namespace orv;

namespace {

// Keeps the shader's own order and any repeats, so comparing the whole list also catches a uniform
// listed twice or out of place.
std::vector<std::string> uniform_names(const Shader& s) {
  std::vector<std::string> out;
  for (const auto& u : s.uniforms()) out.push_back(u.name);
  return out;
}

// Makes a new directory for each test and removes it afterwards. The files end in .inc while the
// include lines name them without it, so the loader has to add the ending.
class DialectFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::make_temp_dir("orvane-dialect");
    // Two includes that both pull in a third, each behind its own guard; the
    // atmosphere takes a finish define from whoever includes it and leaves a
    // define of its own behind.
    write("lib/base.inc",
          "#ifndef LIB_BASE\n#define LIB_BASE\n"
          "uniform float cell_scale = 1.0;\n"
          "float base_haze() { return cell_scale; }\n"
          "#endif\n");
    // With BIOLOGICAL_FINISH defined and no FINISH_LEVEL, the unknown name counts as 0, so 0 >= 2
    // fails and the #elif gives finish_matte. A level of 2 gives finish_gloss instead.
    write("lib/atmosphere.inc",
          "#ifndef LIB_ATMOSPHERE\n#define LIB_ATMOSPHERE\n"
          "#include \"lib/base\"\n"
          "uniform vec3 haze_color : source_color;\n"
          "#if defined(BIOLOGICAL_FINISH) && FINISH_LEVEL >= 2\n"
          "uniform float finish_gloss = 0.5;\n"
          "#elif defined(BIOLOGICAL_FINISH)\n"
          "uniform float finish_matte = 0.5;\n"
          "#endif\n"
          "#define ATMOSPHERE_VERSION 3\n"
          "#endif\n");
    // Pulls in base directly and then again through atmosphere, so base's guard is needed even
    // when a shader includes this file alone.
    write("lib/membrane.inc",
          "#ifndef LIB_MEMBRANE\n#define LIB_MEMBRANE\n"
          "#include \"lib/base\"\n"
          "#include \"lib/atmosphere\"\n"
          "uniform float membrane_opacity = 0.76;\n"
          "#endif\n");
  }
  // The result is dropped on purpose: a directory that cannot be removed should not fail a test.
  void TearDown() override { (void)fs::remove_all(root_); }

  void write(const std::string& rel, const std::string& text) {
    std::string path = fs::join(root_, rel);
    // The lib directory does not exist before the first file is written, so the parents are made
    // first.
    EXPECT_EQ(fs::make_dirs(fs::parent_dir(path)), Error::Ok);
    // A failed ASSERT leaves this helper but not the test that called it; the test is marked as
    // failed and goes on.
    ASSERT_EQ(fs::write_file(path, text), Error::Ok);
  }

  std::string root_;
};

}  // namespace

TEST(ShaderConditions, IfAndElifChooseTheBranchByValue) {
  // Each case ends in "#if ..." and is followed by: a; #elif <elif>: b; #else: c.
  // An #elif that divides by zero shows it was never evaluated.
  struct Case {
    const char* name;
    const char* directives;
    const char* elif;
    // The name of the one uniform that must be left, which tells the branch that was taken.
    const char* kept;
  };
  // Worked through: 4 >> 1 | 1 is 2 | 1 = 3, 6 & 3 is 2 and 5 ^ 1 is 4. The brackets in that row
  // matter, because == binds tighter than the bit operators, as in C. With LEVEL as 1, LEVEL >= 2
  // fails and LEVEL == 1 holds, which gives b. In the last row both conditions come to 0, so c is
  // left.
  const Case cases[] = {
      {"arithmetic binds tighter than comparison", "#if 1 + 2 * 3 == 7", "1 / 0", "a"},
      {"bit operators below equality", "#if (4 >> 1 | 1) == 3 && (6 & 3) == 2 && (5 ^ 1) == 4", "1 / 0", "a"},
      {"modulo and shifts", "#if 17 % 5 == 2 && 1 << 4 == 16", "1 / 0", "a"},
      {"hex, unsigned and negative numbers", "#if 0x10 == 16u && -3 < -2 && ~0 == -1", "1 / 0", "a"},
      {"defined with and without brackets", "#define A\n#if defined(A) && !defined B", "1 / 0", "a"},
      {"function-like macros expand", "#define TWICE(x) ((x) * 2)\n#if TWICE(3) == 6", "1 / 0", "a"},
      {"a macro's value picks the elif", "#define LEVEL 1\n#if LEVEL >= 2", "LEVEL == 1", "b"},
      {"unknown names count as zero", "#if NOT_A_MACRO", "NOT_A_MACRO", "c"},
      {"the conditional operator", "#if 0 ? 1 : 0", "1 ? 0 : 1", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directives may hold a #define line ahead of the #if, and the rest of the group is the
    // same for each case.
    auto s = Shader::from_code(std::string("shader_type spatial;\n") + c.directives + "\nuniform float a;\n#elif " +
                               c.elif + "\nuniform float b;\n#else\nuniform float c;\n#endif\n");
    ASSERT_TRUE(s->ok()) << s->error()->message;
    EXPECT_EQ(uniform_names(*s), std::vector<std::string>{c.kept});
  }
}

TEST(ShaderConditions, NestedGroupsInsideASkippedOneAreNotEvaluated) {
  // Inside the skipped group, 1 / 0 and the open bracket would be errors if they were evaluated.
  // The inner #if still has to be counted, or its #endif would close the outer group and the #else
  // after it would be stray.
  auto s = Shader::from_code(
      "shader_type spatial;\n"
      "#if 0\n"
      "#if 1 / 0\n"
      "uniform float never;\n"
      "#elif (\n"
      "#endif\n"
      "#else\n"
      "#if 2 > 1\n"
      "uniform float kept;\n"
      "#endif\n"
      "#endif\n");
  ASSERT_TRUE(s->ok()) << s->error()->message;
  EXPECT_EQ(uniform_names(*s), std::vector<std::string>{"kept"});
}

TEST(ShaderConditions, BadConditionsAreReportedOnTheirLine) {
  struct Case {
    const char* name;
    const char* body;
    const char* message;
    int line;
  };
  const Case cases[] = {
      {"empty", "#if\n#endif\n", "the condition is empty", 2},
      {"division by zero", "\n#if 4 / (2 - 2)\n#endif\n", "division by zero", 3},
      {"open bracket", "#if (1 + 2\n#endif\n", "'(' is not closed", 2},
      {"dangling operator", "#if 1 +\n#endif\n", "ends early", 2},
      {"defined without a name", "#if defined()\n#endif\n", "'defined' needs a macro name", 2},
      {"a fraction", "#if 1.5 > 1\n#endif\n", "not a whole number", 2},
      {"elif after else", "#if 0\n#else\n#elif 1\n#endif\n", "#elif after #else", 4},
      {"stray elif", "#elif 1\n", "#elif without #if", 2},
      {"open if", "#if 1\nuniform float x;\n", "#if without #endif", 2},
      {"defined redefined", "#define defined 1\n", "'defined' cannot be a macro", 2},
  };
  log::Capture quiet(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Shader::from_code(std::string("shader_type spatial;\n") + c.body);
    ASSERT_FALSE(s->ok());
    // Looks for a part of the message, so the words around it can change without breaking the
    // test.
    EXPECT_NE(s->error()->message.find(c.message), std::string::npos) << s->error()->message;
    EXPECT_EQ(s->error()->line, c.line);
  }
}

TEST_F(DialectFiles, UniformsAreListedOnceThroughTwoGuardedIncludes) {
  // BIOLOGICAL_FINISH has to stand before the includes, since atmosphere tests it while it is
  // being read. ATMOSPHERE_VERSION goes the other way: it exists for the shader just after the
  // include.
  const std::string code =
      "shader_type spatial;\n"
      "#define BIOLOGICAL_FINISH\n"
      "#include \"lib/membrane\"\n"
      "#include \"lib/atmosphere\"\n"
      "uniform float own = 1.0;\n"
      "#if ATMOSPHERE_VERSION == 3\n"
      "uniform float versioned;\n"
      "#endif\n"
      "void fragment() { ALBEDO = haze_color * base_haze(); }\n";
  // The second argument is the directory in which the include names are looked up.
  auto s = Shader::from_code(code, root_);
  ASSERT_TRUE(s->ok()) << s->error()->message;
  // base comes in through membrane first; atmosphere's guard keeps its
  // second inclusion out; its finish branch saw the shader's define; its own
  // define reached the shader back.
  EXPECT_EQ(uniform_names(*s), (std::vector<std::string>{"cell_scale", "haze_color", "finish_matte", "membrane_opacity",
                                                         "own", "versioned"}));
  // The two lists agree here because no uniform is a screen texture; those are left out of the
  // parameter names.
  EXPECT_EQ(s->parameter_names(), uniform_names(*s));
  // Every inclusion is read (the guard then skips the body), in order.
  EXPECT_EQ(s->files(), (std::vector<std::string>{"", "lib/membrane", "lib/base", "lib/atmosphere", "lib/base",
                                                  "lib/atmosphere"}));
  EXPECT_TRUE(s->find_uniform("haze_color")->hint.source_color);
  // Where each uniform was declared is known, for error messages and tools.
  const ShaderUniform* opacity = s->find_uniform("membrane_opacity");
  // A uniform's line counts from 1 in the text after includes are expanded, while line_origins is
  // indexed from 0, hence the - 1. The entry leads back to a file in files(), where 0 is the
  // shader's own code under an empty name, and to the line in that file.
  const SourceLine& at = s->line_origins()[std::size_t(opacity->line - 1)];
  EXPECT_EQ(s->files()[std::size_t(at.file)], "lib/membrane");
  // In membrane.inc the guard takes two lines and the includes two more, so the uniform is on the
  // fifth.
  EXPECT_EQ(at.line, 5);

  // A define with a value, inserted after the type line, picks the other branch.
  auto gloss = s->with_define("FINISH_LEVEL", "2");
  ASSERT_TRUE(gloss->ok()) << gloss->error()->message;
  // The type line "shader_type spatial;" is 20 characters long, so substr(20) starts with its line
  // break and the define ends up on a line of its own.
  EXPECT_EQ(gloss->code(), "shader_type spatial;\n#define FINISH_LEVEL 2" + code.substr(20));
  EXPECT_NE(std::find(uniform_names(*gloss).begin(), uniform_names(*gloss).end(), "finish_gloss"),
            uniform_names(*gloss).end());
  // The branches of one group exclude each other, so the uniform of the first shader must be gone.
  EXPECT_EQ(gloss->find_uniform("finish_matte"), nullptr);
}

TEST(ShaderUniforms, HintsAreReadIntoTheirMeaning) {
  struct Case {
    const char* declaration;
    UniformHints expected;
  };
  // Starts from default hints and sets just what the declaration names. As the whole struct is
  // compared later, a hint that changes some other field by mistake fails as well.
  auto with = [](auto&& set) {
    UniformHints h;
    set(h);
    return h;
  };
  // A range holds minimum, maximum and step, and the step is 0 when two numbers are given; the
  // default value after = is not part of it. Naming the same filter twice is accepted, in contrast
  // to two different filters, which the next test expects to be refused.
  const Case cases[] = {
      {"uniform sampler2D t : source_color, filter_linear_mipmap_anisotropic, repeat_enable;", with([](UniformHints& h) {
         h.source_color = true;
         h.filter = SamplerFilter::LinearMipmapAnisotropic;
         h.repeat = SamplerRepeat::Enabled;
       })},
      {"uniform sampler2D t : hint_normal, filter_nearest, repeat_disable;", with([](UniformHints& h) {
         h.fallback = SamplerFallback::Normal;
         h.filter = SamplerFilter::Nearest;
         h.repeat = SamplerRepeat::Disabled;
       })},
      {"uniform sampler2DArray t : hint_default_black, filter_nearest_mipmap;", with([](UniformHints& h) {
         h.fallback = SamplerFallback::Black;
         h.filter = SamplerFilter::NearestMipmap;
       })},
      {"uniform sampler3D t : hint_default_white, filter_linear;", with([](UniformHints& h) {
         h.fallback = SamplerFallback::White;
         h.filter = SamplerFilter::Linear;
       })},
      {"uniform samplerCube t : source_color, hint_default_transparent;", with([](UniformHints& h) {
         h.source_color = true;
         h.fallback = SamplerFallback::Transparent;
       })},
      {"uniform sampler2D t : hint_depth_texture, filter_nearest;", with([](UniformHints& h) {
         h.screen = ScreenTexture::Depth;
         h.filter = SamplerFilter::Nearest;
       })},
      {"uniform sampler2D t : hint_screen_texture;", with([](UniformHints& h) { h.screen = ScreenTexture::Color; })},
      {"uniform sampler2D t : hint_roughness_g;", with([](UniformHints& h) { h.roughness = RoughnessChannel::Green; })},
      {"uniform vec4 t : source_color = vec4(1.0);", with([](UniformHints& h) { h.source_color = true; })},
      {"uniform float t : hint_range(-1.0, 1.0) = 0.0;",
       with([](UniformHints& h) { h.range = UniformRange{-1.0, 1.0, 0.0}; })},
      {"uniform int t : hint_range(0, 10, 2);", with([](UniformHints& h) { h.range = UniformRange{0.0, 10.0, 2.0}; })},
      {"instance uniform vec4 t : source_color, instance_index(3);", with([](UniformHints& h) {
         // An instance uniform takes ordinary hints beside its index, and both must be kept.
         h.source_color = true;
         h.instance_index = 3;
       })},
      {"uniform sampler2D t : filter_linear, filter_linear;", with([](UniformHints& h) { h.filter = SamplerFilter::Linear; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    auto s = Shader::from_code(std::string("shader_type spatial;\n") + c.declaration + "\n");
    ASSERT_TRUE(s->ok()) << s->error()->message;
    // The declarations all name their uniform t, so one lookup serves the whole table.
    EXPECT_EQ(s->find_uniform("t")->hint, c.expected);
  }
}

// Hints are checked against the type, the arguments and each other. An isampler2D is a sampler and
// still may not be source_color. An instance index goes up to 15, so 16 is the first one refused.
// Array size is counted in vec4 slots with a limit of 256, and a mat4 takes four of them: 65
// matrices need 260.
TEST(ShaderUniforms, DeclarationsThatCannotWorkAreRefused) {
  struct Case {
    const char* declaration;
    const char* message;
  };
  const Case cases[] = {
      {"uniform float t : filter_linear;", "'filter_linear' is a hint for samplers"},
      {"uniform vec2 t : source_color;", "'source_color' is a hint for vec3, vec4 and samplers"},
      {"uniform isampler2D t : source_color;", "'source_color' is a hint for vec3, vec4 and samplers"},
      {"uniform vec3 t : hint_range(0, 1);", "'hint_range' is a hint for float, int and uint"},
      {"uniform float t : hint_range(1, 0);", "minimum above its maximum"},
      {"uniform float t : hint_range(0);", "takes a minimum, a maximum"},
      {"uniform float t : hint_range(a, b);", "takes numbers"},
      {"uniform sampler2D t : filter_linear, filter_nearest;", "two filter hints contradict"},
      {"uniform sampler2D t : repeat_enable, repeat_disable;", "two repeat hints contradict"},
      {"uniform sampler2D t : hint_default_white, hint_normal;", "two default-value hints contradict"},
      {"uniform sampler3D t : hint_depth_texture;", "'hint_depth_texture' needs a sampler2D"},
      {"uniform sampler2D t : hint_sparkle;", "unknown hint 'hint_sparkle'"},
      {"uniform sampler2D t : filter_linear(1);", "takes no arguments"},
      {"uniform float t : instance_index(2);", "'instance_index' is a hint for instance uniforms"},
      {"instance uniform float t : instance_index(16);", "from 0 to 15"},
      {"instance uniform sampler2D t;", "an instance uniform holds one plain value"},
      {"instance uniform float t[4];", "an instance uniform holds one plain value"},
      {"uniform sampler2D t = 1.0;", "a sampler takes no default value"},
      {"uniform vec4 t[257];", "257 vec4 slots, more than the 256"},
      {"uniform mat4 t[65];", "260 vec4 slots"},
  };
  log::Capture quiet(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    auto s = Shader::from_code(std::string("shader_type spatial;\n\n") + c.declaration + "\n");
    ASSERT_FALSE(s->ok());
    // rfind with position 0 can match at the start alone, so this asks that the message begin with
    // the name of the uniform.
    EXPECT_EQ(s->error()->message.rfind("uniform 't': ", 0), 0u) << s->error()->message;
    EXPECT_NE(s->error()->message.find(c.message), std::string::npos) << s->error()->message;
    EXPECT_EQ(s->error()->line, 3);
  }
}

// The palette of 64 matrices takes exactly 64 * 4 = 256 slots, the most that one uniform may have.
// The limit counts per uniform: bones, weights and palette together would be well past it and are
// accepted in one shader.
TEST(ShaderUniforms, EveryTypeAndTheLargestArraysAreAccepted) {
  const std::pair<const char*, ShaderType> types[] = {
      {"bool", ShaderType::Bool},           {"int", ShaderType::Int},
      {"uint", ShaderType::UInt},           {"float", ShaderType::Float},
      {"vec2", ShaderType::Vec2},           {"vec3", ShaderType::Vec3},
      {"vec4", ShaderType::Vec4},           {"ivec2", ShaderType::IVec2},
      {"ivec3", ShaderType::IVec3},         {"ivec4", ShaderType::IVec4},
      {"uvec2", ShaderType::UVec2},         {"uvec4", ShaderType::UVec4},
      {"mat3", ShaderType::Mat3},           {"mat4", ShaderType::Mat4},
      {"sampler2D", ShaderType::Sampler2D}, {"sampler2DArray", ShaderType::Sampler2DArray},
      {"sampler3D", ShaderType::Sampler3D}, {"samplerCube", ShaderType::SamplerCube},
  };
  std::string code = "shader_type spatial;\n";
  // The prefix is needed because a type name such as vec3 is a keyword and cannot name a uniform.
  for (const auto& [name, type] : types) code += std::string("uniform ") + name + " u_" + name + ";\n";
  code += "uniform vec4 bones[192];\nuniform float weights[64];\nuniform mat4 palette[64];\n";
  auto s = Shader::from_code(code);
  ASSERT_TRUE(s->ok()) << s->error()->message;
  for (const auto& [name, type] : types) EXPECT_EQ(s->find_uniform(std::string("u_") + name)->type, type) << name;
  EXPECT_EQ(s->find_uniform("bones")->array_size, 192);
  EXPECT_EQ(s->find_uniform("palette")->array_size, 64);

  ShaderMaterial m(s);
  // The value has as many elements as the declared array, and reading it back must give the full
  // 192.
  EXPECT_EQ(m.try_set_parameter("bones", std::vector<Vec4>(192, Vec4(0.5f))), Error::Ok);
  EXPECT_EQ(std::get<std::vector<Vec4>>(m.get_parameter("bones")).size(), 192u);
}

TEST(ShaderUniforms, TheDepthTextureIsTheRenderersNotTheMaterials) {
  auto s = Shader::from_code(
      "shader_type spatial;\n"
      "render_mode blend_mix, depth_draw_never;\n"
      "uniform sampler2D depth_tex : hint_depth_texture, filter_nearest;\n"
      "uniform float thickness = 0.1;\n"
      "void fragment() { ALPHA = texture(depth_tex, SCREEN_UV).r * thickness; }\n");
  ASSERT_TRUE(s->ok()) << s->error()->message;
  // The hint makes it a screen texture, and that keeps it out of the names a material may set,
  // while thickness stays.
  EXPECT_TRUE(s->find_uniform("depth_tex")->is_screen_texture());
  EXPECT_EQ(s->parameter_names(), std::vector<std::string>{"thickness"});
  ShaderMaterial m(s);
  log::Capture quiet(true);
  // A proper texture of the right kind, so the refusal comes from the hint and not from a bad
  // value.
  auto tex = Texture2D::from_image(Image(2, 2, ImageFormat::RGBA8));
  EXPECT_EQ(m.try_set_parameter("depth_tex", std::shared_ptr<Texture>(tex)), Error::InvalidParameter);
  EXPECT_TRUE(quiet.contains("the renderer binds what the screen holds there"));
}

TEST(ShaderRenderModes, ModesAreReadIntoSettings) {
  struct Case {
    const char* type;
    const char* modes;
    RenderModes expected;
  };
  // As with the hints, the expected settings are the defaults plus what is set here, so a mode
  // that touches another setting is caught by comparing the whole struct.
  auto with = [](auto&& set) {
    RenderModes m;
    set(m);
    return m;
  };
  const Case cases[] = {
      {"spatial", "blend_add, cull_front, depth_draw_never, unshaded", with([](RenderModes& m) {
         m.blend = BlendMode::Add;
         m.cull = CullMode::Front;
         m.depth_draw = DepthDraw::Never;
         m.unshaded = true;
       })},
      {"spatial", "blend_premul_alpha, cull_disabled, depth_draw_always, depth_test_disabled", with([](RenderModes& m) {
         m.blend = BlendMode::PremultipliedAlpha;
         m.cull = CullMode::Disabled;
         m.depth_draw = DepthDraw::Always;
         m.depth_test = false;
       })},
      {"spatial", "depth_prepass_alpha, diffuse_burley, specular_schlick_ggx, fog_disabled", with([](RenderModes& m) {
         // diffuse_burley and specular_schlick_ggx are in the source but not set here, because
         // they are the defaults; reading them must change nothing. The same goes for cull_back
         // and blend_mix in the next case.
         m.depth_prepass_alpha = true;
         m.fog = false;
       })},
      {"spatial", "ambient_light_disabled, shadows_disabled, shadow_to_opacity, cull_back, blend_mix",
       with([](RenderModes& m) {
         m.ambient_light = false;
         m.shadows = false;
         m.shadow_to_opacity = true;
       })},
      {"spatial", "unshaded, holdout, fog_disabled", with([](RenderModes& m) {
         m.unshaded = true;
         m.holdout = true;
         m.fog = false;
       })},
      {"spatial", "diffuse_lambert_wrap, specular_disabled, skip_vertex_transform, world_vertex_coords",
       with([](RenderModes& m) {
         m.diffuse = DiffuseModel::LambertWrap;
         m.specular = SpecularModel::Disabled;
         m.skip_vertex_transform = true;
         m.world_vertex_coords = true;
       })},
      {"sky", "use_half_res_pass, disable_fog", with([](RenderModes& m) {
         // A sky has a fog setting of its own, apart from the one that fog_disabled clears for a
         // spatial shader.
         m.sky_half_res_pass = true;
         m.sky_fog = false;
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modes);
    auto s = Shader::from_code(std::string("shader_type ") + c.type + ";\nrender_mode " + c.modes + ";\n");
    ASSERT_TRUE(s->ok()) << s->error()->message;
    EXPECT_EQ(s->render_settings(), c.expected);
  }
  // Without a render_mode line the settings are the defaults, for a fog shader too.
  EXPECT_EQ(Shader::from_code("shader_type fog;\nvoid fog() {}\n")->render_settings(), RenderModes());
}

TEST(ShaderRenderModes, UnknownAndContradictingModesAreRefused) {
  struct Case {
    const char* type;
    const char* modes;
    const char* message;
  };
  // Modes that set the same thing, such as two cull modes, exclude each other, and the message
  // names both in the order written. Which modes are known depends on the shader type: unshaded is
  // fine for spatial but unknown for sky and fog, and use_half_res_pass the other way round for
  // spatial.
  const Case cases[] = {
      {"spatial", "blend_add, blend_mix", "render modes 'blend_add' and 'blend_mix' cannot be used together"},
      {"spatial", "cull_front, cull_disabled", "'cull_front' and 'cull_disabled'"},
      {"spatial", "depth_draw_never, depth_draw_always", "'depth_draw_never' and 'depth_draw_always'"},
      {"spatial", "diffuse_toon, diffuse_burley", "'diffuse_toon' and 'diffuse_burley'"},
      {"spatial", "unshaded, sparkle", "unknown render mode 'sparkle' for a spatial shader"},
      {"spatial", "use_half_res_pass", "unknown render mode 'use_half_res_pass' for a spatial shader"},
      {"sky", "unshaded", "unknown render mode 'unshaded' for a sky shader"},
      {"fog", "unshaded", "unknown render mode 'unshaded' for a fog shader"},
  };
  log::Capture quiet(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modes);
    auto s = Shader::from_code(std::string("shader_type ") + c.type + ";\n\nrender_mode " + c.modes + ";\n");
    ASSERT_FALSE(s->ok());
    EXPECT_NE(s->error()->message.find(c.message), std::string::npos) << s->error()->message;
    EXPECT_EQ(s->error()->line, 3);
  }
  // Repeating a mode is harmless; spreading modes over two lines still checks them together.
  EXPECT_TRUE(Shader::from_code("shader_type spatial;\nrender_mode unshaded, unshaded;\n")->ok());
  // cull_back is the default, yet writing it beside cull_front is still a contradiction: what
  // counts is that both were named, not the value that would result.
  EXPECT_FALSE(Shader::from_code("shader_type spatial;\nrender_mode cull_front;\nrender_mode cull_back;\n")->ok());
}
