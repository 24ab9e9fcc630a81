// The surface dialect through the backend: every package shader compiles in
// GL and in the reference validator, and failures point at the shader's own
// files and lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_state.h"
#include "engine/gl/gl_backend.h"
#include "engine/gl/shader_translator.h"
#include "engine/render/shader_library.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;

namespace {

struct Validation {
  // Stays -1 when the file could not be written, the command could not be started, or it ended by
  // a signal. 0 is the one value that means the stage passed.
  int status = -1;
  std::string output;
};

// glslangValidator on one stage; the stage comes from the file's extension.
Validation validate(const std::string& dir, const std::string& name, const std::string& glsl) {
  const std::string path = fs::join(dir, name);
  Validation v;
  if (fs::write_file(path, glsl) != Error::Ok) return v;
  // popen reads only standard output, so standard error is folded into it and the messages reach
  // the test's failure text.
  const std::string cmd = "glslangValidator '" + path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return v;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) v.output += buf;
  // pclose returns a wait status, not an exit code, hence the macros. When the shell cannot find
  // the validator it exits with 127, so a missing tool fails the test instead of passing it.
  const int rc = pclose(p);
  v.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return v;
}

// Lists paths relative to the package, extension included, such as "ui/panel_glass.shader". The
// library is a temporary of its own, apart from the shared one that ShaderLibrary::of returns.
std::vector<std::string> package_shaders(const std::string& package_dir) {
  return ShaderLibrary(package_dir).package_shader_paths();
}

}  // namespace

TEST(GlShaderBuild, EveryPackageShaderCompilesAndPassesTheValidator) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  const std::string package = s.tree.paths().package_dir();
  const auto shaders = package_shaders(package);
  // With an empty list the loop below would check nothing and still pass.
  ASSERT_FALSE(shaders.empty()) << "no shaders under " << package;
  const std::string scratch = fs::make_temp_dir("orvane-glsl");
  for (const std::string& rel : shaders) {
    SCOPED_TRACE(rel);
    std::shared_ptr<Shader> shader;
    ASSERT_EQ(Shader::load(package, rel, shader), Error::Ok);
    // Two stages can fail: the dialect's own reading of the text here, then the GLSL build below.
    // The error is dereferenced only when this check fails.
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    gl::ShaderBuild b = s.gl->build_shader(*shader);
    EXPECT_TRUE(b.ok) << b.message;
    std::string stem = rel;
    // Makes a flat file name, since the scratch directory has no subdirectories:
    // "ui/panel_glass.shader" is written as "ui_panel_glass.shader.vert" and
    // "ui_panel_glass.shader.frag".
    std::replace(stem.begin(), stem.end(), '/', '_');
    for (auto [ext, text] : {std::pair{".vert", b.vertex_glsl}, std::pair{".frag", b.fragment_glsl}}) {
      Validation v = validate(scratch, stem + ext, text);
      EXPECT_EQ(v.status, 0) << ext << ":\n" << v.output;
    }
  }
  (void)fs::remove_all(scratch);
}

TEST(GlShaderBuild, FailuresNameTheShaderFileAndLine) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  const std::string root = fs::make_temp_dir("orvane-shader-errors");
  ASSERT_EQ(fs::make_dirs(fs::join(root, "shaders")), Error::Ok);
  ASSERT_EQ(fs::write_file(fs::join(root, "shaders/helpers.inc"),
                           "#ifndef HELPERS\n#define HELPERS\n\nvec3 broken() {\n  return vec2(1.0);\n}\n#endif\n"),
            Error::Ok);
  struct Case {
    const char* what;
    std::string code;
    std::string expect;  // in the message
  };
  const Case cases[] = {
      {"a type error in the shader's own text",
       "shader_type spatial;\n\nvoid fragment() {\n  ALBEDO = vec2(1.0);\n}\n", "shader:4"},
      {"an error inside an included file",
       "shader_type spatial;\n#include \"shaders/helpers\"\nvoid fragment() {\n  ALBEDO = broken();\n}\n",
       "shaders/helpers:5"},
      {"a built-in the vertex stage does not have",
       "shader_type spatial;\nvoid vertex() {\n\n  VERTEX.x += FRAGCOORD.x;\n}\n", "shader:4"},
      {"text that does not parse", "shader_type spatial;\nvoid fragment( {\n", "shader:"},
      {"a sampler GL 3.3 lacks", "shader_type spatial;\nuniform samplerCubeArray probes;\n", "samplerCubeArray"},
  };
  log::Capture quiet(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The root is where includes are looked up: "shaders/helpers" finds shaders/helpers.inc under
    // it. The shader's own ok() is not asserted, because some cases fail before any GLSL exists
    // and build_shader must report those too.
    auto shader = Shader::from_code(c.code, root);
    gl::ShaderBuild b = s.gl->build_shader(*shader);
    EXPECT_FALSE(b.ok);
    EXPECT_NE(b.message.find(c.expect), std::string::npos) << b.message;
  }
  // One warning per failed shader version, not one per attempt.
  auto shader = Shader::from_code(cases[0].code);
  // Drops the warnings of the loop above, which built this same text once already. The new Shader
  // object is expected to warn again, and its second attempt to stay silent.
  quiet.clear();
  EXPECT_FALSE(s.gl->build_shader(*shader).ok);
  EXPECT_FALSE(s.gl->build_shader(*shader).ok);
  EXPECT_EQ(quiet.matching("WARNING: GL backend: shader").size(), 1u);
  (void)fs::remove_all(root);
}

TEST(GlShaderBuild, DialectNamesThatGlslReservesStillWork) {
  // "input", "filter" and "sample" are ordinary names in the dialect.
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  // PI and E are put to use as the shader's own names as well. With PI at 3.0, filter(1.0) is 1.0
  // * 3.0 / 3.0 = 1.0, so the quad shows the uniform's green unchanged.
  auto shader = Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded;\n"
      "uniform vec4 input : source_color = vec4(0.0, 1.0, 0.0, 1.0);\n"
      "const float PI = 3.0;\n"
      "float filter(float sample) { float E = sample * PI / 3.0; return E; }\n"
      "void fragment() { ALBEDO = input.rgb * filter(1.0); }\n");
  ASSERT_TRUE(shader->ok()) << shader->error()->message;
  gl::ShaderBuild b = s.gl->build_shader(*shader);
  ASSERT_TRUE(b.ok) << b.message;
  s.camera(Vec3(0, 0, 2));
  s.quad(std::make_shared<ShaderMaterial>(shader), Vec3(0.0f));
  Image img = s.render();
  EXPECT_TRUE(test::near_rgba(test::rgba8(img, 32, 32), {0, 255, 0, 255}));
}

TEST(GlShaderBuild, EveryPackageShaderPassesThePrewarm) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  const std::string package = s.tree.paths().package_dir();
  std::vector<std::shared_ptr<Shader>> shaders;
  for (const std::string& rel : package_shaders(package)) {
    std::shared_ptr<Shader> shader;
    ASSERT_EQ(Shader::load(package, rel, shader), Error::Ok) << rel;
    shaders.push_back(shader);
  }
  ASSERT_FALSE(shaders.empty());
  const gl::PrewarmResult r = s.gl->prewarm(shaders);
  // Reports each failing shader by name before the count below is compared, so a mismatch comes
  // with its reasons.
  for (const auto& f : r.failures) ADD_FAILURE() << f.shader << ": " << f.message;
  EXPECT_EQ(r.drawn, int(shaders.size()));

  // A frame after it draws as it would have without it.
  s.main()->set_clear_color(Color(0, 0, 0, 1));
  s.camera(Vec3(0, 0, 2));
  // An ordinary material drawn after the prewarm shows up any GL state the prewarm left changed.
  s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(0.0f));
  EXPECT_TRUE(test::near_rgba(test::rgba8(s.render(), 32, 32), {255, 0, 0, 255}));
}

TEST(GlShaderBuild, TheStartUpPrewarmBuildsEveryPackageShaderThroughTheSharedLibrary) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  log::Capture lines(true);
  gl::prewarm_package_shaders(s.tree);
  const auto prewarm = lines.matching("ORVANE_PREWARM");
  ASSERT_EQ(prewarm.size(), 1u);
  const std::size_t count = package_shaders(s.tree.paths().package_dir()).size();
  // The whole line is compared, so its format is part of what is tested: a change to the wording
  // or the order of the fields breaks this.
  EXPECT_EQ(prewarm[0], "ORVANE_PREWARM drawn=" + std::to_string(count) + " failed=0");
  // The prewarm loads by listed path ("ui/panel_glass.shader"); a material
  // asking by name must get that same shader, whose program is built.
  EXPECT_EQ(ShaderLibrary::of(s.tree).load("ui/panel_glass"), ShaderLibrary::of(s.tree).load("ui/panel_glass.shader"));
}

TEST(GlShaderBuild, APrewarmOfSomePackageShadersBuildsOnlyThose) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  log::Capture lines(true);
  std::vector<std::string> asked;
  // The callback both records what it is offered and decides whether it is built. The path is
  // copied into a string because the view need not outlive the call.
  gl::prewarm_package_shaders(s.tree, [&](std::string_view path) {
    asked.emplace_back(path);
    return path.substr(0, 3) == "ui/";
  });
  const auto all = package_shaders(s.tree.paths().package_dir());
  // Comparing whole vectors checks the order too, and that paths the callback turns down are still
  // offered.
  EXPECT_EQ(asked, all) << "every package shader is offered once, by its listed path";
  const auto ui = std::count_if(all.begin(), all.end(), [](const std::string& p) { return p.rfind("ui/", 0) == 0; });
  // There must be shaders on both sides of the choice. If all or none were under "ui/", a prewarm
  // that ignored the callback's answer could pass.
  ASSERT_GT(ui, 0);
  ASSERT_LT(std::size_t(ui), all.size());
  const auto prewarm = lines.matching("ORVANE_PREWARM");
  ASSERT_EQ(prewarm.size(), 1u);
  EXPECT_EQ(prewarm[0], "ORVANE_PREWARM drawn=" + std::to_string(ui) + " failed=0");
}

TEST(GlShaderBuild, ThePrewarmNamesTheShadersItCouldNotBuild) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  log::Capture quiet(true);
  auto good = Shader::from_code("shader_type spatial;\nvoid fragment() { ALBEDO = vec3(1.0); }\n");
  auto bad = Shader::from_code("shader_type spatial;\nvoid fragment() { ALBEDO = vec2(1.0); }\n");
  auto sky = Shader::from_code("shader_type sky;\nvoid sky() { COLOR = vec3(0.0, 0.0, 1.0); }\n");
  const gl::PrewarmResult r = s.gl->prewarm({good, bad, sky});
  // The good surface shader and the sky: a sky counts as drawn too, and the bad shader between
  // them does not stop the one after it.
  EXPECT_EQ(r.drawn, 2);
  ASSERT_EQ(r.failures.size(), 1u);
  // A shader made from text has no path, so this stands in for its name.
  EXPECT_EQ(r.failures[0].shader, "(code)");
  EXPECT_NE(r.failures[0].message.find("shader:2"), std::string::npos) << r.failures[0].message;
  EXPECT_FALSE(r.ok());
}

TEST(GlShaderBuild, APrependedDefineMakesASkySourceASurfaceShaderThatDrawsOnADome) {
  // A sky whose text chooses its own type: with PORTAL_PREVIEW defined in a
  // line put before it, the same text is a surface shader for the inside of
  // a dome. The preprocessor runs before the type is read.
  const std::string sky =
      "#ifdef PORTAL_PREVIEW\nshader_type spatial;\nrender_mode unshaded, cull_front;\n#else\nshader_type sky;\n"
      "#endif\nuniform vec3 night : source_color = vec3(0.0, 0.0, 1.0);\n"
      "#ifdef PORTAL_PREVIEW\nvoid fragment() { ALBEDO = night; }\n#else\nvoid sky() { COLOR = night; }\n#endif\n";
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  struct Case {
    bool preview;
    ShaderMode mode;
  };
  for (const Case& c : {Case{false, ShaderMode::Sky}, Case{true, ShaderMode::Spatial}}) {
    SCOPED_TRACE(c.preview ? "with the define" : "as written");
    // The define has to come before the text, because the very first line of the text already
    // tests it.
    auto shader = Shader::from_code(c.preview ? "#define PORTAL_PREVIEW\n" + sky : sky);
    ASSERT_TRUE(shader->ok());
    EXPECT_EQ(shader->mode(), c.mode);
    const gl::ShaderBuild build = s.gl->build_shader(*shader);
    EXPECT_TRUE(build.ok) << build.message;
  }
  // The preview on a sphere around the camera, seen from inside.
  s.camera(Vec3(0.0f), Vec3(0, 0, -1));
  auto dome = s.root()->make_child<MeshInstance>(primitives::sphere({5.0f, 10.0f, 16, 8}), "PreviewSky");
  dome->set_material_override(std::make_shared<ShaderMaterial>(Shader::from_code("#define PORTAL_PREVIEW\n" + sky)));
  const Image img = s.render();
  EXPECT_TRUE(test::near_rgba(test::rgba8(img, 32, 32), {0, 0, 255, 255}));
}

// What the prewarm built for shaders that nothing then drew is let go; what
// a drawing used stays, and a shader let go draws as before when it is
// first shown after all.
TEST(GlShaderBuild, ThePrewarmsProgramsThatNoDrawingUsedAreLetGo) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.main()->set_clear_color(Color(0, 0, 0, 1));
  s.camera(Vec3(0, 0, 2));
  (void)s.render();
  // Counted after a frame of the empty scene, so programs that such a frame needs are already in
  // the number and the differences below belong to the two shaders.
  const int before = s.gl->shader_programs_held();
  auto green = Shader::from_code("shader_type spatial;\nrender_mode unshaded;\nvoid fragment() { ALBEDO = vec3(0.0, 1.0, 0.0); }\n");
  // Its own vertex stage shapes its shadow: a caster program of its own.
  auto red = Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded;\nvoid vertex() { VERTEX.x += 0.0 * sin(TIME); }\n"
      "void fragment() { ALBEDO = vec3(1.0, 0.0, 0.0); }\n");
  const gl::PrewarmResult r = s.gl->prewarm({green, red});
  ASSERT_TRUE(r.ok());
  const int prewarmed = s.gl->shader_programs_held();
  // At least one program for each shader; red's own shadow caster may add more, so this is a lower
  // bound.
  EXPECT_GE(prewarmed, before + 2);

  MeshInstance* shown = s.quad(std::make_shared<ShaderMaterial>(green), Vec3(0.0f));
  EXPECT_TRUE(test::near_rgba(test::rgba8(s.render(), 32, 32), {0, 255, 0, 255}));
  EXPECT_EQ(s.gl->shader_programs_held(), prewarmed) << "the drawing used what the prewarm built";
  EXPECT_GT(s.gl->release_prewarmed_programs(), 0);
  EXPECT_EQ(s.gl->shader_programs_held(), before + 1) << "the green program a drawing used stays; the rest goes";
  EXPECT_TRUE(test::near_rgba(test::rgba8(s.render(), 32, 32), {0, 255, 0, 255}));
  EXPECT_EQ(s.gl->shader_programs_held(), before + 1) << "the drawing did not have to build it again";

  // The red quad goes to the same place, so the green one has to leave first or the two would
  // share a depth.
  shown->free_now();
  s.quad(std::make_shared<ShaderMaterial>(red), Vec3(0.0f));
  EXPECT_TRUE(test::near_rgba(test::rgba8(s.render(), 32, 32), {255, 0, 0, 255}))
      << "a shader let go is built again when it is first shown";
  // Green's program and red's. The green quad is gone but its program is still held, and with no
  // light in the scene no shadow caster is built again for red.
  EXPECT_EQ(s.gl->shader_programs_held(), before + 2);
  EXPECT_EQ(s.gl->release_prewarmed_programs(), 0) << "what drawings built is never the prewarm's to let go";
  EXPECT_EQ(s.gl->shader_programs_held(), before + 2);
}

// A program asked for while the cache starts ahead is only started: its
// compiles and link go to the driver and nothing is read back. The first
// call for it after finishes it, to the same outcome as a link made at once:
// the same program set up, or the same failure, warned about once.
TEST(GlShaderBuild, ALinkStartedAheadEndsAsALinkMadeAtOnce) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  struct Case {
    const char* what;
    const char* code;
    bool ok;
  };
  const Case cases[] = {
      {"a shader that builds",
       "shader_type spatial;\nuniform vec3 tint = vec3(0.2, 0.9, 0.4);\nuniform sampler2D pic;\n"
       "void fragment() { ALBEDO = tint * texture(pic, UV).rgb; }\n",
       true},
      {"a type error the GLSL compiler finds", "shader_type spatial;\n\nvoid fragment() {\n  ALBEDO = vec2(1.0);\n}\n",
       false},
  };
  log::Capture quiet(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the caches, so it is destroyed after them: both keep a pointer to it. They
    // work in the same GL context and so share one state.
    gl::GlState state;
    gl::ProgramCache at_once, ahead;
    at_once.use_state(&state);
    ahead.use_state(&state);
    auto shader = Shader::from_code(c.code);
    // The reference: this cache is not starting ahead, so the program comes back finished, whether
    // built or failed.
    const gl::Program* made = at_once.user(*shader, shader);
    // The reference has already warned about the failing case. Clearing leaves only what the other
    // cache logs to be counted.
    quiet.clear();

    ahead.set_starting_ahead(true);
    gl::Program* started = ahead.user(*shader, shader);
    EXPECT_TRUE(started->linking());
    // ok is false while the link is unread, just as after a failure, so linking() must be asked
    // first to tell the two apart.
    EXPECT_FALSE(started->ok);
    EXPECT_EQ(ahead.linking(), 1);
    EXPECT_EQ(ahead.user(*shader, shader), started);  // asked again while starting: still unread
    EXPECT_EQ(ahead.links(), 1u);
    ahead.set_starting_ahead(false);
    // Even the shader with the type error is silent so far, since its compile result has not been
    // read.
    EXPECT_TRUE(quiet.matching("GL backend: shader").empty());

    gl::Program* finished = ahead.user(*shader, shader);
    // Finishing fills in the same object, so a pointer taken while the link was pending still
    // holds.
    EXPECT_EQ(finished, started);
    EXPECT_FALSE(finished->linking());
    EXPECT_EQ(ahead.linking(), 0);
    EXPECT_EQ(ahead.finishes(), 1u);
    // Still one link: finishing reads the result of the one already started and does not make a
    // second.
    EXPECT_EQ(ahead.links(), 1u);
    EXPECT_EQ(finished->ok, c.ok);
    EXPECT_EQ(made->ok, c.ok);
    EXPECT_EQ(finished->message, made->message);
    EXPECT_EQ(finished->slots.size(), made->slots.size());
    // A differing size above does not end the test, so the loop stops at the shorter list to stay
    // within both.
    for (std::size_t i = 0; i < made->slots.size() && i < finished->slots.size(); ++i) {
      EXPECT_EQ(finished->slots[i].locs, made->slots[i].locs);
      EXPECT_EQ(finished->slots[i].unit, made->slots[i].unit);
    }
    EXPECT_EQ(finished->model, made->model);
    EXPECT_EQ(finished->material_block_size, made->material_block_size);
    (void)ahead.user(*shader, shader);
    // Counted after one more call for the finished program, so a failure that warned on every
    // request would give 2 here.
    EXPECT_EQ(quiet.matching("WARNING: GL backend: shader").size(), c.ok ? 0u : 1u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Released by hand while the scene's GL context still exists.
    at_once.release();
    ahead.release();
  }

  // One started and let go before anyone reads it leaves nothing behind.
  gl::GlState state;
  gl::ProgramCache ahead;
  ahead.use_state(&state);
  auto shader = Shader::from_code(cases[0].code);
  ahead.set_starting_ahead(true);
  EXPECT_TRUE(ahead.user(*shader, shader)->linking());
  ahead.set_starting_ahead(false);
  // Here the release meets a link nobody has read. The count and the GL error checked next show
  // that it is dropped without being finished first.
  ahead.release();
  EXPECT_EQ(ahead.user_programs_held(), 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
