// The backend's cache of GL state: it knows what every pass set, and a
// change made behind its back is named by reading GL back.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/gl/detail/gl_resources.h"
#include "engine/gl/detail/gl_state.h"
#include "engine/render/multimesh.h"
#include "engine/render/texture.h"
#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/render/fog_material.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/label.h"
#include "engine/scene/light.h"
#include "engine/scene/panel.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/view2d.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_answers.h"
#include "tests/engine/gl/gl_fixture.h"

namespace orv {
namespace {

using test::GlScene;

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

bool names(const std::vector<std::string>& faults, const std::string& what) {
  for (const std::string& f : faults)
    if (f.find(what) != std::string::npos) return true;
  return false;
}

// GL objects to bind, made by the test on the backend's context.
struct Objects {
  GLuint program = 0, vao = 0, fbo = 0, texture = 0, sampler = 0;
  Objects() {
    std::string why;
    const char* vs = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    const char* fs = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(v, 1, &vs, nullptr);
    glShaderSource(f, 1, &fs, nullptr);
    glCompileShader(v);
    glCompileShader(f);
    program = glCreateProgram();
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
    glGenVertexArrays(1, &vao);
    glGenFramebuffers(1, &fbo);
    glGenTextures(1, &texture);
    glGenSamplers(1, &sampler);
  }
  ~Objects() {
    glDeleteProgram(program);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
    glDeleteSamplers(1, &sampler);
  }
};

// Each kind of state, set through the cache and then changed in GL without
// it: the cache's read-back names that part, and only after the change.
TEST(GlState, AChangeMadeBehindTheCachesBackIsNamedByItsReadBack) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  Objects o;
  struct Case {
    const char* what;  // as the read-back names it
    std::function<void(gl::GlState&)> through_cache;
    std::function<void()> behind_its_back;
  };
  const Case cases[] = {
      {"GL_BLEND", [](gl::GlState& c) { c.enable(GL_BLEND, false); }, [] { glEnable(GL_BLEND); }},
      {"GL_CULL_FACE", [](gl::GlState& c) { c.enable(GL_CULL_FACE, true); }, [] { glDisable(GL_CULL_FACE); }},
      {"GL_DEPTH_TEST", [](gl::GlState& c) { c.enable(GL_DEPTH_TEST, true); }, [] { glDisable(GL_DEPTH_TEST); }},
      {"GL_STENCIL_TEST", [](gl::GlState& c) { c.enable(GL_STENCIL_TEST, false); },
       [] { glEnable(GL_STENCIL_TEST); }},
      {"GL_SCISSOR_TEST", [](gl::GlState& c) { c.enable(GL_SCISSOR_TEST, false); },
       [] { glEnable(GL_SCISSOR_TEST); }},
      {"GL_POLYGON_OFFSET_FILL", [](gl::GlState& c) { c.enable(GL_POLYGON_OFFSET_FILL, false); },
       [] { glEnable(GL_POLYGON_OFFSET_FILL); }},
      {"GL_FRAMEBUFFER_SRGB", [](gl::GlState& c) { c.enable(GL_FRAMEBUFFER_SRGB, false); },
       [] { glEnable(GL_FRAMEBUFFER_SRGB); }},
      {"depth function", [](gl::GlState& c) { c.depth_func(GL_LEQUAL); }, [] { glDepthFunc(GL_LESS); }},
      {"depth write", [](gl::GlState& c) { c.depth_mask(true); }, [] { glDepthMask(GL_FALSE); }},
      {"colour write red", [](gl::GlState& c) { c.color_mask(true); },
       [] { glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE); }},
      {"cull face", [](gl::GlState& c) { c.cull_face(GL_BACK); }, [] { glCullFace(GL_FRONT); }},
      {"front face", [](gl::GlState& c) { c.front_face(GL_CW); }, [] { glFrontFace(GL_CCW); }},
      {"blend equation rgb", [](gl::GlState& c) { c.blend_equation(GL_FUNC_ADD); },
       [] { glBlendEquation(GL_FUNC_REVERSE_SUBTRACT); }},
      {"blend source rgb",
       [](gl::GlState& c) { c.blend_func(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); },
       [] { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }},
      {"stencil function", [](gl::GlState& c) { c.stencil_func(GL_EQUAL, 1, 0xFF); },
       [] { glStencilFunc(GL_NOTEQUAL, 1, 0xFF); }},
      {"stencil pass", [](gl::GlState& c) { c.stencil_op(GL_KEEP, GL_KEEP, GL_KEEP); },
       [] { glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE); }},
      {"stencil write mask", [](gl::GlState& c) { c.stencil_mask(0xFF); }, [] { glStencilMask(0x00); }},
      {"polygon offset", [](gl::GlState& c) { c.polygon_offset(1.5f, 2.0f); }, [] { glPolygonOffset(0, 0); }},
      {"viewport width", [](gl::GlState& c) { c.viewport(0, 0, 32, 16); }, [] { glViewport(0, 0, 8, 16); }},
      {"scissor box x", [](gl::GlState& c) { c.scissor(1, 2, 3, 4); }, [] { glScissor(0, 2, 3, 4); }},
      {"draw framebuffer", [&o](gl::GlState& c) { c.bind_framebuffer(GL_FRAMEBUFFER, 0); },
       [&o] { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, o.fbo); }},
      {"read framebuffer", [&o](gl::GlState& c) { c.bind_framebuffer(GL_FRAMEBUFFER, 0); },
       [&o] { glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo); }},
      {"program", [&o](gl::GlState& c) { c.use_program(o.program); }, [] { glUseProgram(0); }},
      {"vertex array", [&o](gl::GlState& c) { c.bind_vertex_array(0); }, [&o] { glBindVertexArray(o.vao); }},
      {"active texture unit", [](gl::GlState& c) { c.set_active_unit(3); }, [] { glActiveTexture(GL_TEXTURE5); }},
      {"unit 4 texture", [&o](gl::GlState& c) { c.bind_texture(4, GL_TEXTURE_2D, o.texture); },
       [] { glActiveTexture(GL_TEXTURE4), glBindTexture(GL_TEXTURE_2D, 0); }},
      {"unit 6 sampler", [&o](gl::GlState& c) { c.bind_sampler(6, o.sampler); }, [] { glBindSampler(6, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gl::GlState cache;
    c.through_cache(cache);
    const std::vector<std::string> before = cache.verify();
    EXPECT_TRUE(before.empty()) << joined(before);
    c.behind_its_back();
    const std::vector<std::string> after = cache.verify();
    EXPECT_TRUE(names(after, c.what)) << joined(after);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "reading back raises no error of its own";
    // Told that someone else was at work, the cache claims nothing.
    cache.forget();
    EXPECT_TRUE(cache.verify().empty());
    // Back as the next case expects to find it.
    glDisable(GL_BLEND), glDisable(GL_STENCIL_TEST), glDisable(GL_SCISSOR_TEST);
    glDisable(GL_POLYGON_OFFSET_FILL), glDisable(GL_FRAMEBUFFER_SRGB);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glUseProgram(0);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// GL unbinds a deleted object; a new one may get its name. Deleted through
// the cache, the next bind of that name reaches GL.
TEST(GlState, AnObjectDeletedThroughTheCacheIsBoundAgainUnderItsReusedName) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  gl::GlState cache;
  GLuint t = 0;
  glGenTextures(1, &t);
  cache.bind_texture(2, GL_TEXTURE_2D, t);
  cache.delete_textures(1, &t);
  EXPECT_TRUE(cache.verify().empty()) << joined(cache.verify());
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  cache.bind_framebuffer(GL_FRAMEBUFFER, fbo);
  cache.delete_framebuffers(1, &fbo);
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  cache.bind_vertex_array(vao);
  cache.delete_vertex_arrays(1, &vao);
  const std::vector<std::string> faults = cache.verify();
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// A change to a texture (its pixels, its mipmaps) acts on the active unit's
// binding: editing a texture the edit unit still holds makes that unit
// active again, whichever unit a draw chose since.
TEST(GlState, EditingATextureTheEditUnitHoldsMakesThatUnitActive) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  gl::GlState cache;
  GLuint t = 0;
  glGenTextures(1, &t);
  cache.edit_texture(GL_TEXTURE_2D, t);
  cache.bind_texture(3, GL_TEXTURE_2D, 0);
  cache.edit_texture(GL_TEXTURE_2D, t);
  GLint active = 0, bound = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(active, GLint(GL_TEXTURE0 + gl::GlState::kEditUnit));
  EXPECT_EQ(GLuint(bound), t);
  cache.delete_textures(1, &t);
}

// Views that between them run every pass: shadow maps, a projector, a
// probe's capture, the sky and its radiance cube, fog volumes, volumetric
// fog, a screen read, stencil masks, multisampling, glow, ambient
// occlusion, depth of field, tone mapping and the 2D layer. After each pass
// GL holds what the cache believes it does, frame after frame.
TEST(GlState, EveryPassLeavesTheCacheAsGlHasIt) {
  struct Case {
    const char* what;
    std::function<void(GlScene&)> build;
    // Whether the main view's first drawing ran the passes the case is for.
    std::function<bool(const gl::DrawStats&)> ran;
  };
  auto lit = [](const Color& c) {
    auto m = std::make_shared<StandardMaterial>();
    m->albedo_color = c;
    return m;
  };
  const Case cases[] = {
      {"a lit scene with shadows of a sun, a spot with a picture and an omni light",
       [lit](GlScene& s) {
         s.camera(Vec3(0, 1, 3));
         s.quad(lit(Color(0.8f, 0.8f, 0.8f)), Vec3(0, 0, -0.5f), Vec2(4.0f));
         s.quad(lit(Color(1, 0, 0)), Vec3(0, 0.2f, 0.2f), Vec2(0.5f));
         auto* sun = s.root()->make_child<Light>(Light::Kind::Directional, "Sun");
         sun->shadow_enabled = true;
         sun->look_at_from_position(Vec3(1, 3, 2), Vec3(0.0f));
         auto* spot = s.root()->make_child<Light>(Light::Kind::Spot, "Spot");
         spot->set_position(Vec3(0, 0, 1));
         spot->shadow_enabled = true;
         Image pic(8, 8, ImageFormat::RGBA8);
         pic.fill(Color(0, 1, 0));
         spot->projector = Texture2D::from_image(pic);
         auto* omni = s.root()->make_child<Light>(Light::Kind::Omni, "Omni");
         omni->set_position(Vec3(0.5f, 0.5f, 0.5f));
         omni->shadow_enabled = true;
       },
       [](const gl::DrawStats& st) { return st.shadow_maps == 3; }},
      {"a sky lighting and reflecting, fog volumes, volumetric fog, glow, occlusion and depth of field",
       [lit](GlScene& s) {
         Camera* cam = s.camera(Vec3(0, 0.5f, 3));
         s.quad(lit(Color(0.5f, 0.5f, 0.9f)), Vec3(0.0f), Vec2(2.0f));
         s.quad(lit(Color(0.9f, 0.5f, 0.2f)), Vec3(0.2f, 0.1f, 0.5f), Vec2(0.4f));
         auto env = std::make_shared<Environment>();
         env->background = BackgroundMode::Sky;
         env->sky = std::make_shared<Sky>();
         env->sky->material = std::make_shared<ProceduralSkyMaterial>();
         env->ambient_source = AmbientSource::Sky;
         env->reflection_source = ReflectionSource::Sky;
         env->glow_enabled = true;
         env->ssao_enabled = true;
         env->tonemap = ToneMapper::Filmic;
         env->volumetric_fog_enabled = true;
         env->volumetric_fog_density = 0.05f;
         s.root()->make_child<WorldEnvironment>(env);
         auto optics = std::make_shared<CameraAttributes>();
         optics->dof_blur_far_enabled = true;
         optics->dof_blur_far_distance = 2.0f;
         cam->set_attributes(optics);
         auto* fog = s.root()->make_child<FogVolume>();
         fog->size = Vec3(1.0f);
         auto fog_look = std::make_shared<FogMaterial>();
         fog_look->density = 0.5f;
         fog->material = fog_look;
       },
       [](const gl::DrawStats& st) { return st.sky_faces_drawn == 6 && st.draw_calls >= 3; }},
      {"a probe's capture, a screen-reading alpha item and stencil masks, multisampled",
       [lit](GlScene& s) {
         s.camera(Vec3(0, 0, 3));
         ASSERT_EQ(s.main()->set_msaa(4), Error::Ok);
         s.quad(lit(Color(1, 1, 0)), Vec3(0.0f), Vec2(2.0f));
         auto mirror = std::make_shared<StandardMaterial>();
         mirror->metallic = 1.0f;
         mirror->roughness = 0.0f;
         s.root()->make_child<MeshInstance>(primitives::sphere({.radius = 0.3f, .height = 0.6f}, mirror));
         auto* probe = s.root()->make_child<ReflectionProbe>();
         probe->size = Vec3(4.0f);
         auto mask = GlScene::unshaded(Color(1, 1, 1));
         mask->depth_draw = DepthDraw::Never;
         mask->stencil.write = true;
         mask->stencil.reference = 1;
         mask->stencil.color_write = false;
         mask->set_render_priority(-100);
         s.quad(mask, Vec3(0, 0, 0.5f), Vec2(1.0f));
         auto masked = GlScene::unshaded(Color(0, 0, 1));
         masked->stencil.compare = StencilCompare::Equal;
         masked->stencil.reference = 1;
         s.quad(masked, Vec3(0, 0, 0.2f), Vec2(1.5f));
         auto reads = std::make_shared<ShaderMaterial>(Shader::from_code(
             "shader_type spatial;\nrender_mode unshaded;\nuniform sampler2D screen : hint_screen_texture;\n"
             "void fragment() { ALBEDO = texture(screen, SCREEN_UV).bgr; ALPHA = 0.5; }\n"));
         s.quad(reads, Vec3(0.3f, 0.3f, 0.3f), Vec2(0.5f));
       },
       [](const gl::DrawStats& st) { return st.draw_calls >= 5; }},
      {"a 2D view with text and a clipping panel, shown on a quad of the 3D view",
       [](GlScene& s) {
         auto* view = s.root()->make_child<View2D>("View");
         view->set_size(Vec2i(128, 64));
         auto* label = view->make_child<Label>("Text", "HELLO");
         label->set_font_size(24);
         label->set_rect(Rect2(4, 4, 120, 30));
         auto* box = view->make_child<Panel>("Box");
         box->set_rect(Rect2(0, 40, 50, 20));
         box->set_clip_contents(true);
         auto* inside = box->make_child<Panel>("Inside");
         inside->set_rect(Rect2(0, 0, 128, 20));
         inside->set_style(BoxStyle{.fill = Color(1, 0, 0)});
         auto shows = GlScene::unshaded(Color(1, 1, 1));
         shows->albedo_texture = view->texture();
         s.quad(shows, Vec3(0.0f), Vec2(2.0f, 1.0f));
         s.camera(Vec3(0, 0, 1.5f));
       },
       [](const gl::DrawStats& st) { return st.draw_calls == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s(Vec2i(96, 64));
    ASSERT_NE(s.gl, nullptr);
    c.build(s);
    s.gl->set_state_checks(true);
    (void)s.render();
    EXPECT_TRUE(c.ran(s.gl->stats(s.main()->id())));
    for (int frame = 0; frame < 2; ++frame) (void)s.render();
    const std::vector<std::string> faults = s.gl->take_state_faults();
    EXPECT_TRUE(faults.empty()) << joined(faults);
  }
}

// An image as an XR runtime hands one over for an eye.
GLuint eye_image(GLenum internal, GLenum format, GLenum type, Vec2i size) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), size.x, size.y, 0, format, type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);  // complete, as a runtime's images are
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

// A headset's eye images are filled from the main view's halves: copied as
// they are at the same size, drawn scaled (with the depth) otherwise.
// Neither leaves the cache believing what GL does not hold.
TEST(GlState, AnEyesCopyLeavesTheCacheAsGlHasIt) {
  GlScene s(Vec2i(64, 32));
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 2));
  s.quad(GlScene::unshaded(Color(0, 1, 0)), Vec3(0.0f), Vec2(1.0f));
  s.gl->set_state_checks(true);
  (void)s.render();
  const GLuint same = eye_image(GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, Vec2i(32, 32));
  const GLuint smaller = eye_image(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, Vec2i(16, 16));
  const GLuint depth = eye_image(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, Vec2i(16, 16));
  EXPECT_TRUE(s.gl->copy_xr_eye(0, same, Vec2i(32, 32)));
  EXPECT_TRUE(s.gl->copy_xr_eye(1, smaller, Vec2i(16, 16), depth));
  (void)s.render();  // and the next frame draws on from there
  const std::vector<std::string> faults = s.gl->take_state_faults();
  EXPECT_TRUE(faults.empty()) << joined(faults);
  GLuint textures[] = {same, smaller, depth};
  glDeleteTextures(3, textures);
}

// A driver with a thread of its own carries out the frame's queued drawing
// on the caller's thread to answer a question: the eyes are copied into the
// session's images every frame, and once an image has been copied into,
// copying into it again asks nothing.
TEST(GlState, AnEyeCopiedIntoTheSameImagesAgainAsksTheDriverNothing) {
  GlScene s(Vec2i(64, 32));
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 2));
  s.quad(GlScene::unshaded(Color(0, 1, 0)), Vec3(0.0f), Vec2(1.0f));
  (void)s.render();
  const GLuint same = eye_image(GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, Vec2i(32, 32));
  const GLuint smaller = eye_image(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, Vec2i(16, 16));
  const GLuint depth = eye_image(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, Vec2i(16, 16));
  auto both = [&] {
    const bool left = s.gl->copy_xr_eye(0, same, Vec2i(32, 32), 0, GL_SRGB8_ALPHA8);
    const bool right = s.gl->copy_xr_eye(1, smaller, Vec2i(16, 16), depth, GL_RGBA8);
    return left && right;
  };
  ASSERT_TRUE(both());
  {
    const orv::test::AnswersCounted answers;
    EXPECT_TRUE(both());
    EXPECT_EQ(answers.asked(), 0);
  }
  // What the right eye's image holds: the view's right half, so the green
  // quad in the middle of the view at its left edge and none at its right.
  std::vector<std::uint8_t> texels(std::size_t(16 * 16 * 4));
  glBindTexture(GL_TEXTURE_2D, smaller);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  const std::size_t left_edge = (std::size_t(8) * 16 + 0) * 4, right_edge = (std::size_t(8) * 16 + 15) * 4;
  EXPECT_GT(texels[left_edge + 1], 200);
  EXPECT_LT(texels[left_edge], 60);
  EXPECT_LE(int(texels[right_edge + 1]), int(texels[right_edge]) + 8) << "the grey of the clear colour there";
  GLuint textures[] = {same, smaller, depth};
  glDeleteTextures(3, textures);
}

// Other code draws with the same context between two calls into the
// backend (the XR runtime with its swapchain images, a caller painting a
// texture). Whatever it leaves set, the next drawing is what it would have
// been, and the cache holds what GL does throughout.
TEST(GlState, StateOtherCodeLeavesOnTheContextChangesNoDrawing) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.main()->set_clear_color(Color(0, 0, 0, 1));
  s.camera(Vec3(0, 0, 2));
  auto look = GlScene::unshaded(Color(1, 0, 0));
  s.quad(look, Vec3(0.0f), Vec2(1.0f));
  s.gl->set_state_checks(true);
  (void)s.render();
  look->albedo_color = Color(0, 0, 1);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_FALSE);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 1, 1);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_NEVER, 0, 0xFF);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ZERO, GL_ONE);
  glCullFace(GL_FRONT_AND_BACK);
  glUseProgram(0);
  glActiveTexture(GL_TEXTURE7);
  const Image img = s.render();
  EXPECT_TRUE(test::near_rgba(test::rgba8(img, 32, 32), {0, 0, 255, 255})) << "the quad, in its new colour";
  EXPECT_TRUE(test::near_rgba(test::rgba8(img, 2, 2), {0, 0, 0, 255})) << "the clear colour around it";
  const std::vector<std::string> faults = s.gl->take_state_faults();
  EXPECT_TRUE(faults.empty()) << joined(faults);
  glDeleteFramebuffers(1, &fbo);
}

// A driver with a GL thread of its own runs what is still queued on the
// caller's side on the caller's thread the moment the caller asks it for a
// name: so a draw queued before an upload (whose first draw in a new state
// has its code compiled then) is handed to the driver's thread first, and
// nothing is handed over when no draw waits. A program put to use counts as
// drawing: passes that draw with their own calls put theirs to use first.
TEST(GlState, ADrawQueuedBeforeAnUploadIsHandedToTheDriverFirst) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  Objects o;
  gl::GlState state;
  gl::Resources res;
  res.use_state(&state);
  primitives::BoxShape shape;
  const auto first = primitives::box(shape);
  const gl::GpuMesh* a = res.mesh(first);
  ASSERT_NE(a, nullptr);
  ASSERT_FALSE(a->surfaces.empty());
  EXPECT_EQ(state.hand_overs(), 0u);  // nothing was queued
  // A small image to draw into.
  state.edit_texture(GL_TEXTURE_2D, o.texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  state.bind_framebuffer(GL_FRAMEBUFFER, o.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, o.texture, 0);
  state.viewport(0, 0, 4, 4);
  state.use_program(o.program);
  (void)state.hand_over();
  const std::uint64_t start = state.hand_overs();
  auto draw = [&] { (void)gl::draw_geometry(a->surfaces[0], nullptr, res, -1, state); };

  draw();
  EXPECT_EQ(state.hand_overs(), start);  // a draw alone asks nothing
  (void)res.mesh(primitives::box(shape));
  EXPECT_EQ(state.hand_overs(), start + 1);
  (void)res.mesh(primitives::box(shape));  // no draw since
  EXPECT_EQ(state.hand_overs(), start + 1);
  state.use_program(o.program);  // a pass about to draw with its own calls
  (void)res.mesh(primitives::box(shape));
  EXPECT_EQ(state.hand_overs(), start + 2);

  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(first);
  ASSERT_EQ(mm->try_set_instance_count(3), Error::Ok);
  draw();
  (void)res.instance_buffer(mm);  // its first upload makes a buffer's name
  EXPECT_EQ(state.hand_overs(), start + 3);
  mm->set_instance_transform(0, Transform3D::from_origin(Vec3(1.0f, 0.0f, 0.0f)));
  draw();
  (void)res.instance_buffer(mm);  // new rows into the same buffer ask nothing back
  EXPECT_EQ(state.hand_overs(), start + 3);
  draw();
  (void)res.sampler(true, false, false, 1);  // a new sampler's name
  EXPECT_EQ(state.hand_overs(), start + 4);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  state.use_program(0);
  state.bind_framebuffer(GL_FRAMEBUFFER, 0);
  res.release();
}

// The driver draws a mipmap chain itself, with drawing code of its own
// compiled at its first use: a chain made counts as a queued draw, so the
// next new name hands it to the driver's thread first.
TEST(GlState, AMipmapChainMadeIsHandedToTheDriverBeforeTheNextName) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  gl::GlState state;
  gl::Resources res;
  res.use_state(&state);
  Image pixels(8, 8, ImageFormat::RGBA8);
  pixels.fill(Color(0.2f, 0.4f, 0.6f));
  const auto flat = Texture2D::from_image(pixels);
  std::array<Image, 6> faces;
  faces.fill(pixels);
  std::shared_ptr<TextureCube> cube;
  ASSERT_EQ(TextureCube::create(faces, cube), Error::Ok);
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a 2D texture first filtered between its levels", [&] { (void)res.texture(flat, false, true); }},
      {"a cube map of one level", [&] { (void)res.texture(cube, false, true); }},
  };
  int samplers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const std::uint64_t before = state.hand_overs();
    (void)res.sampler(true, true, samplers++ % 2 == 0, 1);  // a new sampler's name
    EXPECT_EQ(state.hand_overs(), before + 1);
  }
  // With nothing drawn since, the next name is made at once.
  const std::uint64_t before = state.hand_overs();
  (void)res.sampler(false, false, false, 1);
  EXPECT_EQ(state.hand_overs(), before);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  res.release();
}

}  // namespace
}  // namespace orv
