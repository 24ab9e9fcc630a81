/*
 * Checks shader text handling from source string to material: preprocessing, uniform parsing, text
 * patching, error places, package loading and the caching library. Each test runs on a fixture
 * that writes a small package into a fresh temporary folder, and that folder's path is passed on
 * as the root that includes and package paths resolve against. Shader objects are built from
 * strings or loaded from that folder, then their parsed lists are compared in declaration order.
 * Materials are layered on top to see which values a parsed shader lets them hold. Tests that
 * provoke failures capture the log first, and some read the messages back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "engine/render/shader_library.h"

using namespace orv;

namespace {

// A package folder of shader files, removed again at the end.
class ShaderFiles : public ::testing::Test {
 protected:
  // Runs before each test, so a test may add or change files without affecting the next one. The
  // root must exist before the first write(), which joins its paths onto it.
  void SetUp() override {
    root_ = fs::make_temp_dir("orvane-shader");
    write("shaders/common.inc",
          "#ifndef COMMON_INC\n"
          "#define COMMON_INC\n"
          "uniform sampler2D noise_tex : hint_default_white, filter_linear_mipmap;\n"
          "float shade() { return 0.5; }\n"
          "#endif\n");
    // The two loop files include each other and carry no guard, so only a nesting limit can end
    // the expansion.
    write("shaders/loop_a.inc", "#include \"shaders/loop_b\"\n");
    write("shaders/loop_b.inc", "#include \"shaders/loop_a\"\n");
    write("shaders/broken.inc", "uniform float ok_one;\n#ifdef X\n");
    write("ui/plate.shader", "shader_type spatial;\nuniform float fade = 1.0;\nvoid fragment() {}\n");
  }
  void TearDown() override { (void)fs::remove_all(root_); }

  void write(const std::string& rel, const std::string& text) {
    std::string path = fs::join(root_, rel);
    EXPECT_EQ(fs::make_dirs(fs::parent_dir(path)), Error::Ok);
    ASSERT_EQ(fs::write_file(path, text), Error::Ok);
  }

  // Keeps the order of uniforms(), so comparing the result with a list checks declaration order as
  // well as presence.
  static std::vector<std::string> names(const Shader& s) {
    std::vector<std::string> out;
    for (const auto& u : s.uniforms()) out.push_back(u.name);
    return out;
  }

  std::string root_;
};

// The include is written twice and without the .inc extension, which exercises both the guard and
// the name lookup. Exactly one of glow_strength and fade is declared, depending on whether GLOW is
// defined. The type line must stay first and 20 characters long, because a test skips it with
// kSurface + 20.
const char* kSurface =
    "shader_type spatial;\n"
    "render_mode unshaded, cull_disabled;\n"
    "\n"
    "#include \"shaders/common\"\n"
    "#include \"shaders/common\"\n"
    "\n"
    "uniform vec4 tint : source_color = vec4(1.0, 0.5, 0.25, 1.0);\n"
    "#ifdef GLOW\n"
    "uniform float glow_strength : hint_range(0.0, 4.0) = 2.0;\n"
    "#else\n"
    "uniform float fade = 1.0;\n"
    "#endif\n"
    "\n"
    "void fragment() {\n"
    "  ALBEDO = tint.rgb * shade();\n"
    "}\n";

}  // namespace

TEST_F(ShaderFiles, DefinesIncludesAndUniformsAsWritten) {
  auto plain = Shader::from_code(kSurface, root_);
  ASSERT_TRUE(plain->ok()) << plain->error()->message;
  // The include was taken once: its guard skipped the second copy.
  EXPECT_EQ(names(*plain), (std::vector<std::string>{"noise_tex", "tint", "fade"}));
  // shade comes from the include, which is spliced in above fragment, so it is listed first.
  EXPECT_EQ(plain->functions(), (std::vector<std::string>{"shade", "fragment"}));
  EXPECT_EQ(plain->render_modes(), (std::vector<std::string>{"unshaded", "cull_disabled"}));
  EXPECT_EQ(plain->mode(), ShaderMode::Spatial);
  // code() gives back the text as written, with includes and conditionals unexpanded. Patching
  // relies on this.
  EXPECT_EQ(plain->code(), kSurface);

  // with_define returns a new shader and leaves the source one as it was. The expected text is the
  // 20 characters of "shader_type spatial;", a newline and the define, then kSurface from its
  // character 20, which is the newline that ended the type line.
  auto glow = plain->with_define("GLOW");
  ASSERT_TRUE(glow->ok()) << glow->error()->message;
  EXPECT_EQ(names(*glow), (std::vector<std::string>{"noise_tex", "tint", "glow_strength"}));
  // The define sits on its own line right after the type line; the rest is untouched.
  EXPECT_EQ(glow->code(), std::string("shader_type spatial;\n#define GLOW") + (kSurface + 20));
  EXPECT_EQ(plain->code(), kSurface);
  EXPECT_TRUE(glow->defines().count("GLOW"));

  const ShaderUniform* tint = glow->find_uniform("tint");
  ASSERT_NE(tint, nullptr);
  EXPECT_TRUE(tint->has_hint("source_color"));
  EXPECT_EQ(std::get<Vec4>(tint->default_value), Vec4(1.0f, 0.5f, 0.25f, 1.0f));
  // has_hint matches on the hint's name alone; the declaration reads hint_range(0.0, 4.0).
  EXPECT_TRUE(glow->find_uniform("glow_strength")->has_hint("hint_range"));
  EXPECT_EQ(glow->find_uniform("noise_tex")->hints,
            (std::vector<std::string>{"hint_default_white", "filter_linear_mipmap"}));
}

TEST_F(ShaderFiles, TextStaysPatchableAndReparses) {
  auto shader = Shader::from_code(kSurface, root_);
  // The search text occurs once in kSurface, inside the #else branch. GLOW is not defined here, so
  // the added drift is parsed too and follows fade.
  auto [replaced, count] =
      shader_text::replace_all(shader->code(), "uniform float fade = 1.0;", "uniform float fade = 1.0;\nuniform vec3 drift;");
  EXPECT_EQ(count, 1);
  // set_code parses again at once, so uniforms() reflects the new text without a further call.
  ASSERT_EQ(shader->set_code(replaced), Error::Ok);
  EXPECT_EQ(names(*shader), (std::vector<std::string>{"noise_tex", "tint", "fade", "drift"}));

  auto after_type = shader_text::insert_after_type_line(shader->code(), "uniform float first_one;");
  ASSERT_TRUE(after_type);
  ASSERT_EQ(shader->set_code(*after_type), Error::Ok);
  // The line lands above the includes, so first_one comes even before noise_tex, which common.inc
  // declares.
  EXPECT_EQ(shader->uniforms().front().name, "first_one");

  // A clipping statement at the top of the fragment stage, found past a
  // comment that mentions the stage and a function whose name contains it.
  std::string code =
      "// fragment() is patched below\n"
      "#define PREVIEW\n"
      "shader_type spatial; render_mode unshaded;\n"
      "void fragment_helper() {}\n"
      "void fragment() {\n  ALBEDO = vec3(1.0);\n}\n";
  // The result is a position in this exact text. Use it before the string is changed, since an
  // earlier insertion would shift it.
  auto brace = shader_text::function_body_start(code, "fragment");
  ASSERT_TRUE(brace);
  std::string patched = shader_text::insert_line_at(code, *brace, "  if (clip_here()) { discard; }");
  EXPECT_NE(patched.find("void fragment() {\n  if (clip_here()) { discard; }\n  ALBEDO"), std::string::npos);
  // Type and render mode share one line here, so the insertion point is the end of the render_mode
  // statement, not the end of the type statement.
  auto with_include = shader_text::insert_after_render_mode(patched, "#include \"shaders/common\"");
  ASSERT_TRUE(with_include);
  EXPECT_NE(with_include->find("render_mode unshaded;\n#include \"shaders/common\"\n"), std::string::npos);
  auto reparsed = Shader::from_code(*with_include, root_);
  // Parsing succeeds although clip_here() is declared nowhere, so ok() does not promise that
  // called functions exist. The #define above the type line is accepted as well.
  ASSERT_TRUE(reparsed->ok()) << reparsed->error()->message;
  EXPECT_EQ(names(*reparsed), (std::vector<std::string>{"noise_tex"}));
  EXPECT_TRUE(reparsed->has_function("fragment_helper"));
  // A stage that the text does not define gives an empty result, so callers must test it before
  // dereferencing.
  EXPECT_FALSE(shader_text::function_body_start(code, "vertex"));
  // Without a render mode the insertion falls back to the type line.
  EXPECT_EQ(*shader_text::insert_after_render_mode("shader_type sky;\nvoid sky() {}\n", "#define A"),
            "shader_type sky;\n#define A\nvoid sky() {}\n");
}

TEST_F(ShaderFiles, MaterialParametersAreSetAndReadByName) {
  auto shader = Shader::from_code(kSurface, root_);
  ShaderMaterial m(shader);
  log::Capture log(true);

  EXPECT_EQ(m.try_set_parameter("glow_strength", 3.0f), Error::InvalidParameter);  // not declared without GLOW
  EXPECT_TRUE(log.contains("parameter \"glow_strength\" not set"));
  // A refused set stores nothing, and reading an undeclared name gives the empty value instead of
  // failing.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.get_parameter("glow_strength")));
  EXPECT_TRUE(m.parameters().empty());

  EXPECT_EQ(m.try_set_parameter("fade", 0.25f), Error::Ok);
  EXPECT_EQ(value_as_float(m.get_parameter("fade")), 0.25f);
  // A Color is accepted for a vec4 uniform and reads back as the same four components.
  EXPECT_EQ(m.try_set_parameter("tint", Color(0.1f, 0.2f, 0.3f, 1)), Error::Ok);
  EXPECT_EQ(value_as_vec4(m.get_parameter("tint")), Vec4(0.1f, 0.2f, 0.3f, 1));
  // Wrong kinds are refused and the old value stays.
  EXPECT_EQ(m.try_set_parameter("tint", 1.0f), Error::InvalidParameter);
  EXPECT_EQ(m.try_set_parameter("noise_tex", Vec3(1)), Error::InvalidParameter);
  EXPECT_EQ(value_as_vec4(m.get_parameter("tint")), Vec4(0.1f, 0.2f, 0.3f, 1));
  auto tex = Texture2D::from_image(Image(2, 2, ImageFormat::RGBA8));
  EXPECT_EQ(m.try_set_parameter("noise_tex", std::shared_ptr<Texture>(tex)), Error::Ok);
  EXPECT_EQ(value_as_texture(m.get_parameter("noise_tex")), tex);
  // Unset goes back to the declared default.
  EXPECT_EQ(m.try_set_parameter("fade", std::monostate()), Error::Ok);
  EXPECT_EQ(value_as_float(m.get_parameter("fade")), 1.0f);

  // A patched copy of the shader keeps what the material holds.
  EXPECT_EQ(m.try_set_parameter("fade", 0.5f), Error::Ok);
  // Under GLOW the shader declares glow_strength and no longer fade. The material still holds fade
  // at 0.5, so switching shaders does not drop values the new one lacks. The four held are
  // noise_tex, tint, fade and glow_strength.
  m.set_shader(shader->with_define("GLOW"));
  EXPECT_EQ(m.try_set_parameter("glow_strength", 3.0f), Error::Ok);
  EXPECT_EQ(value_as_float(m.get_parameter("fade")), 0.5f);
  EXPECT_EQ(m.parameters().size(), 4u);

  // Without a shader there are no declarations to check against, so a set is refused like an
  // unknown name.
  ShaderMaterial none;
  EXPECT_EQ(none.try_set_parameter("fade", 1.0f), Error::InvalidParameter);
}

TEST_F(ShaderFiles, UniformDeclarationsOfEveryForm) {
  auto s = Shader::from_code(
      "shader_type spatial;\n"
      "#define COUNT 4\n"
      "#define SCALE(x) ((x) * 2.0)\n"
      "/* #include \"nowhere\" inside a comment does nothing */\n"
      "uniform highp float a = -0.5;\n"
      "uniform int b = 3;\n"
      "uniform vec2 c = vec2(1.0);\n"
      "uniform mat3 m = mat3(1.0);\n"
      "uniform vec4 table[COUNT];\n"
      "uniform float calc = SCALE(1.5);\n"
      "uniform sampler2DArray layers : filter_nearest, repeat_disable;\n"
      "uniform float r : hint_range(0, 1, 0.1) = 0.5;\n"
      "uniform vec4 h : source_color = vec4(0.1, 0.2, 0.3, 0.4);\n"
      "instance uniform float avatar_fade = 1.0;\n"
      "global uniform vec3 sun;\n"
      "varying flat vec3 v_color;\n"
      "const float K = 2.0;\n"
      "struct Ray { vec3 o; vec3 d; };\n"
      "void vertex() { v_color = vec3(K); }\n"
      "void light() {}\n",
      root_);
  ASSERT_TRUE(s->ok()) << s->error()->message;
  // The precision qualifier is skipped and the minus sign belongs to the value.
  EXPECT_EQ(std::get<float>(s->find_uniform("a")->default_value), -0.5f);
  EXPECT_EQ(std::get<std::int32_t>(s->find_uniform("b")->default_value), 3);
  // A single argument fills both components of a vector, while mat3(1.0) on the next line puts it
  // on the diagonal and gives the identity.
  EXPECT_EQ(std::get<Vec2>(s->find_uniform("c")->default_value), Vec2(1, 1));
  EXPECT_TRUE(std::get<Basis>(s->find_uniform("m")->default_value) == Basis());
  // COUNT is expanded before the array size is read, so table[COUNT] becomes table[4].
  EXPECT_EQ(s->find_uniform("table")->array_size, 4);
  // Macros are expanded in what the backend compiles; an expression default
  // is kept as text without a value.
  EXPECT_EQ(s->find_uniform("calc")->default_text, "((1.5) * 2.0)");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(s->find_uniform("calc")->default_value));
  EXPECT_NE(s->expanded().find("uniform float calc = ((1.5) * 2.0);"), std::string::npos);
  EXPECT_EQ(s->find_uniform("layers")->type, ShaderType::Sampler2DArray);
  EXPECT_EQ(s->find_uniform("layers")->hints, (std::vector<std::string>{"filter_nearest", "repeat_disable"}));
  // hints keeps the text with its arguments, while hint.range holds the same three numbers parsed
  // as minimum, maximum and step.
  EXPECT_EQ(s->find_uniform("r")->hints, (std::vector<std::string>{"hint_range(0, 1, 0.1)"}));
  EXPECT_EQ(s->find_uniform("r")->hint.range, (UniformRange{0.0, 1.0, 0.1}));
  EXPECT_TRUE(s->find_uniform("h")->hint.source_color);
  EXPECT_EQ(std::get<Vec4>(s->find_uniform("h")->default_value), Vec4(0.1f, 0.2f, 0.3f, 0.4f));
  EXPECT_EQ(s->find_uniform("avatar_fade")->scope, UniformScope::Instance);
  EXPECT_EQ(s->find_uniform("sun")->scope, UniformScope::Global);
  // avatar_fade and sun are missing because they have instance and global scope. Both are still
  // found by find_uniform.
  EXPECT_EQ(s->parameter_names(), (std::vector<std::string>{"a", "b", "c", "m", "table", "calc", "layers", "r", "h"}));
  ASSERT_EQ(s->varyings().size(), 1u);
  EXPECT_EQ(s->varyings()[0].interpolation, "flat");
  EXPECT_EQ(s->functions(), (std::vector<std::string>{"vertex", "light"}));
  EXPECT_FALSE(s->has_function("fragment"));

  ShaderMaterial mat(s);
  log::Capture quiet(true);
  EXPECT_EQ(mat.try_set_parameter("avatar_fade", 0.5f), Error::InvalidParameter);  // set on the node, not the material
  // The array has four elements, so four values fit and five are refused.
  EXPECT_EQ(mat.try_set_parameter("table", std::vector<Vec4>(4, Vec4(1))), Error::Ok);
  EXPECT_EQ(mat.try_set_parameter("table", std::vector<Vec4>(5, Vec4(1))), Error::InvalidParameter);
}

TEST_F(ShaderFiles, BrokenTextIsReportedWithItsPlace) {
  // One broken source and the place its error must name. An empty file means the shader's own
  // text; otherwise it is the include path as the #include wrote it, without extension. Lines
  // count from 1 within that file.
  struct Case {
    const char* name;
    std::string code;
    const char* message;
    const char* file;
    int line;
  };
  const std::string head = "shader_type spatial;\n";
  const Case cases[] = {
      {"open ifdef", head + "#ifdef A\nuniform float x;\n", "#if without #endif", "", 2},
      {"stray else", head + "#else\n", "#else without #if", "", 2},
      {"second else", head + "#ifdef A\n#else\n#else\n#endif\n", "#else after #else", "", 4},
      {"stray endif", head + "\n#endif\n", "#endif without #if", "", 3},
      {"missing include", head + "#include \"shaders/none\"\n", "cannot open include", "", 2},
      {"include leaving the package", head + "#include \"../etc/passwd\"\n", "must stay inside the package", "", 2},
      {"absolute include", head + "#include \"/etc/passwd\"\n", "must stay inside the package", "", 2},
      {"include without quotes", head + "#include <shaders/common>\n", "wants a quoted path", "", 2},
      {"include cycle", head + "#include \"shaders/loop_a\"\n", "nest too deep", "shaders/loop_b", 1},
      {"broken include", head + "#include \"shaders/broken\"\n", "#if without #endif", "shaders/broken", 2},
      {"unknown directive", head + "#pragma optimize\n", "unknown directive #pragma", "", 2},
      {"open comment", head + "/* never closed\nuniform float x;\n", "unterminated block comment", "", 2},
      {"macro call", head + "#define F(a, b) a\nuniform float x = F(1);\n", "does not match its definition", "", 3},
      {"macro bomb",
       head + "#define A0 x x\n#define A1 A0 A0\n#define A2 A1 A1\n#define A3 A2 A2\n#define A4 A3 A3\n"
              "#define A5 A4 A4\n#define A6 A5 A5\n#define A7 A6 A6\n#define A8 A7 A7\n#define A9 A8 A8\n"
              "#define B0 A9 A9\n#define B1 B0 B0\n#define B2 B1 B1\n#define B3 B2 B2\n#define B4 B3 B3\n"
              "#define B5 B4 B4\n#define B6 B5 B5\n#define B7 B6 B6\n#define B8 B7 B7\n#define B9 B8 B8\n"
              "float f() { return B9; }\n",
       "expand a line too far", "", 22},
      {"no type line", "uniform float x;\n", "must begin with its type", "", 1},
      {"unknown type", "shader_type canvas;\n", "unknown shader type 'canvas'", "", 1},
      {"type not first", "uniform float x;\nshader_type spatial;\n", "must begin with its type", "", 1},
      {"twice declared", head + "uniform float x;\n\nuniform vec2 x;\n", "declared twice", "", 4},
      {"not a uniform type", head + "uniform Ray r;\n", "'Ray' is not a uniform type", "", 2},
      {"bad array size", head + "uniform float v[0];\n", "array size", "", 2},
      {"open function", head + "void fragment() {\n", "'{' is never closed", "", 2},
  };
  log::Capture log(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Shader::from_code(c.code, root_);
    // Ends the whole test, not just this case, because error() is dereferenced right below. The
    // trace shows which case it was.
    ASSERT_FALSE(s->ok());
    EXPECT_NE(s->error()->message.find(c.message), std::string::npos) << s->error()->message;
    EXPECT_EQ(s->error()->file, c.file);
    EXPECT_EQ(s->error()->line, c.line);
    // Nothing half parsed is exposed: in "twice declared" the first x was valid, yet the list is
    // empty. The text itself is kept.
    EXPECT_TRUE(s->uniforms().empty());
    EXPECT_EQ(s->code(), c.code);
  }
  // A shader without an include root refuses includes rather than reading from anywhere.
  auto rootless = Shader::from_code(head + "#include \"shaders/common\"\n");
  EXPECT_NE(rootless->error()->message.find("not available"), std::string::npos);
  EXPECT_FALSE(log.matching("WARNING: Shader").empty());
}

TEST_F(ShaderFiles, LoadsFromThePackage) {
  std::shared_ptr<Shader> s;
  ASSERT_EQ(Shader::load(root_, "ui/plate", s), Error::Ok);
  EXPECT_EQ(s->path(), "ui/plate.shader");
  EXPECT_TRUE(s->find_uniform("fade"));
  EXPECT_EQ(Shader::load(root_, "ui/none", s), Error::FileNotFound);
  // A failed load clears the pointer, which held the plate shader until now. Material a below is
  // therefore built on a null shader; next passes and priorities work without one.
  EXPECT_EQ(s, nullptr);

  // Material chains: a next pass that loops back would never end.
  auto a = std::make_shared<ShaderMaterial>(s);
  auto b = std::make_shared<StandardMaterial>();
  log::Capture quiet(true);
  EXPECT_EQ(a->set_next_pass(b), Error::Ok);
  // a already leads to b, so this link would close the circle. The refusal leaves b without a next
  // pass.
  EXPECT_EQ(b->set_next_pass(a), Error::InvalidParameter);
  EXPECT_EQ(a->set_next_pass(a), Error::InvalidParameter);
  EXPECT_EQ(b->next_pass(), nullptr);
  // Priorities outside -128 to 127 are clamped to the nearer end instead of being refused.
  for (auto [asked, kept] : std::initializer_list<std::pair<int, int>>{{-200, -128}, {300, 127}, {11, 11}}) {
    a->set_render_priority(asked);
    EXPECT_EQ(a->render_priority(), kept);
  }
}

TEST_F(ShaderFiles, TheLibraryParsesEachPackageShaderOnceAndRetriesOneThatFailed) {
  ShaderLibrary library(root_);
  std::shared_ptr<Shader> plate = library.load("ui/plate");
  ASSERT_TRUE(plate);
  // Compares pointers: the second load must return the very same object, not an equal copy.
  EXPECT_EQ(library.load("ui/plate"), plate);
  log::Capture quiet(true);
  // The file does not exist yet. This failure must not be remembered, because the same name is
  // loaded again once the file is written.
  EXPECT_EQ(library.load("ui/late"), nullptr);
  write("ui/broken.shader", "shader_type spatial;\nuniform float;\n");
  // The uniform has no name, so parsing fails. The library then returns null, unlike from_code,
  // which returns a shader carrying its error.
  EXPECT_EQ(library.load("ui/broken"), nullptr);
  EXPECT_TRUE(quiet.contains("ui/late")) << "each failure names its shader";
  EXPECT_TRUE(quiet.contains("ui/broken"));
  write("ui/late.shader", "shader_type spatial;\nuniform float fade = 1.0;\nvoid fragment() {}\n");
  std::shared_ptr<Shader> late = library.load("ui/late");
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->find_uniform("fade"));
}

TEST_F(ShaderFiles, TheLibraryListsThePackageShadersAndGivesOneShaderForEitherSpelling) {
  // Files at different depths show that the listing descends into subfolders and gives paths
  // relative to the root. The text file, like the .inc files from SetUp, must be left out.
  write("ui/b.shader", "shader_type spatial;\nvoid fragment() {}\n");
  write("a/deep/c.shader", "shader_type spatial;\nvoid fragment() {}\n");
  write("a/notes.txt", "not a shader");
  ShaderLibrary library(root_);
  const std::vector<std::string> paths = library.package_shader_paths();
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  EXPECT_NE(std::find(paths.begin(), paths.end(), "a/deep/c.shader"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "ui/b.shader"), paths.end());
  for (const std::string& p : paths) EXPECT_TRUE(p.ends_with(".shader")) << p;
  const std::shared_ptr<Shader> listed = library.load("ui/b.shader");
  ASSERT_TRUE(listed);
  // Both spellings must lead to one cache entry, or the same file would be parsed twice into
  // separate shaders.
  EXPECT_EQ(library.load("ui/b"), listed) << "a material asking without the extension shares the listed shader";
}
