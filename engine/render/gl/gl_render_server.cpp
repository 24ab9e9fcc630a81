/*
 * Draws each viewport of a scene tree into its own OpenGL framebuffer, then shows the main one in
 * a window or hands an image back as pixels. The public calls fit together as begin_frame,
 * draw_viewport for a viewport, end_frame, then present or read_viewport. Drawing fills a
 * FrameData from camera, environment and lights, turns visible geometry into DrawItems, sorts
 * those into an opaque and a blended list and sends them through draw_item. Programs, targets and
 * statistics sit in maps inside Impl, keyed by object id or source text, so they outlast a frame.
 * GL calls need the context made current first.
 */
#include "engine/render/gl/gl_render_server.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>

#include "engine/core/log.h"
#include "engine/math/plane.h"
#include "engine/render/gl/builtin_shaders.h"
#include "engine/render/gl/gl_context.h"
#include "engine/render/gl/gl_resources.h"
#include "engine/render/gl/shader_translator.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"

namespace orv::gl {

namespace {

// ---- Programs ----------------------------------------------------------------

struct Program {
  // Set at the very end of link(). A failed build leaves it false with message telling why, and
  // user_program() takes that pair as a finished result, so a broken shader is not built again
  // until its version changes.
  bool ok = false;
  std::string message;
  TranslatedShader info;
  GLuint id = 0;
  std::vector<ShaderUniform> decls;

  // What set_declared_uniforms() needs to send one declared uniform. The sampler pointer leads
  // into this Program's own info.samplers, so a linked Program has to stay where it is: a copy
  // would still point at the samplers of the old one. Map nodes do not move when other entries are
  // added, which is why programs are kept in maps.
  struct Slot {
    std::vector<GLint> locs;  // one per element (one for a plain uniform)
    int unit = -1;            // first texture unit of a sampler
    const TranslatedSampler* sampler = nullptr;
    // The linked program's own values, for uniforms nobody set (defaults
    // that are expressions rather than literals).
    std::vector<std::vector<float>> init_f;
    std::vector<std::vector<GLint>> init_i;
    std::vector<std::vector<GLuint>> init_u;
  };
  // Runs parallel to decls: slots[i] belongs to decls[i], and both are indexed together after
  // link().
  std::vector<Slot> slots;

  // A location stays -1 when the linked program does not use the name. GL ignores glUniform calls
  // on location -1, so the setters need no test of their own.
  GLint model = -1, model_normal = -1, view = -1, inv_view = -1, projection = -1, inv_projection = -1;
  GLint viewport = -1, time = -1, eye_offset = -1, camera_layers = -1, orthogonal = -1;
  GLint light_count = -1, light_color = -1, light_position = -1, light_direction = -1, light_params = -1;
  GLint ambient = -1, fog_color = -1, fog_params = -1, fog_params2 = -1, tonemap = -1, opaque_pass = -1;
  GLint sky_light_direction = -1, sky_light_color = -1, sky_rotation = -1, background_energy = -1, radiance = -1;
  // Comes after the units of the declared samplers. It stays -1 for a program without
  // orv_radiance, and draw_sky() then binds no cube map.
  int radiance_unit = -1;
  int units = 0;
  // The FrameData::pass whose frame uniforms this program holds. Passes are numbered from 1, so 0
  // means none: a fresh program, or one that draw_sky() wants filled again.
  std::uint64_t pass_stamp = 0;

  void release() {
    if (id) glDeleteProgram(id);
    id = 0;
  }
};

// Returns 0 on failure, with the driver's log in log_out and the shader object already deleted. On
// success the caller owns the object; link() lets go of it once the program is linked.
GLuint compile_stage(GLenum type, const std::string& text, std::string& log_out) {
  GLuint s = glCreateShader(type);
  const char* src = text.c_str();
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint len = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
    // The reported length counts the terminating zero and can be 0 when the driver has nothing to
    // say, so the buffer gets at least one char. Assigning through c_str() drops the terminator
    // again.
    std::string log(std::size_t(std::max(len, 1)), '\0');
    glGetShaderInfoLog(s, len, nullptr, log.data());
    log_out = log.c_str();
    glDeleteShader(s);
    return 0;
  }
  return s;
}


// The family of glUniform calls a type goes through. Booleans count as Int because GL accepts them
// through the integer setters. Types that base_of() does not name, samplers included, fall to
// Float, so callers sort out samplers before asking.
enum class Base { Float, Int, UInt };
Base base_of(ShaderType t) {
  switch (t) {
    case ShaderType::Bool:
    case ShaderType::BVec2:
    case ShaderType::BVec3:
    case ShaderType::BVec4:
    case ShaderType::Int:
    case ShaderType::IVec2:
    case ShaderType::IVec3:
    case ShaderType::IVec4:
      return Base::Int;
    case ShaderType::UInt:
    case ShaderType::UVec2:
    case ShaderType::UVec3:
    case ShaderType::UVec4:
      return Base::UInt;
    default:
      return Base::Float;
  }
}

// Sends exactly one element; an array goes out element by element, each with its own location.
// Matrices are expected column after column, hence GL_FALSE for transposing. The choice is made by
// type and not by component count because Vec4 and Mat2 both have four floats but need different
// calls.
void put_floats(ShaderType t, GLint loc, const float* v) {
  switch (t) {
    case ShaderType::Float:
      glUniform1fv(loc, 1, v);
      break;
    case ShaderType::Vec2:
      glUniform2fv(loc, 1, v);
      break;
    case ShaderType::Vec3:
      glUniform3fv(loc, 1, v);
      break;
    case ShaderType::Vec4:
      glUniform4fv(loc, 1, v);
      break;
    case ShaderType::Mat2:
      glUniformMatrix2fv(loc, 1, GL_FALSE, v);
      break;
    case ShaderType::Mat3:
      glUniformMatrix3fv(loc, 1, GL_FALSE, v);
      break;
    case ShaderType::Mat4:
      glUniformMatrix4fv(loc, 1, GL_FALSE, v);
      break;
    default:
      break;
  }
}

// Here the count alone is enough, since booleans and integers share the calls: a BVec2 and an
// IVec2 both go through glUniform2iv.
void put_ints(ShaderType t, GLint loc, const GLint* v) {
  switch (component_count(t)) {
    case 1:
      glUniform1iv(loc, 1, v);
      break;
    case 2:
      glUniform2iv(loc, 1, v);
      break;
    case 3:
      glUniform3iv(loc, 1, v);
      break;
    default:
      glUniform4iv(loc, 1, v);
      break;
  }
}

void put_uints(ShaderType t, GLint loc, const GLuint* v) {
  switch (component_count(t)) {
    case 1:
      glUniform1uiv(loc, 1, v);
      break;
    case 2:
      glUniform2uiv(loc, 1, v);
      break;
    case 3:
      glUniform3uiv(loc, 1, v);
      break;
    default:
      glUniform4uiv(loc, 1, v);
      break;
  }
}

Vec4 to_linear(const Vec4& v) {
  Color c = Color(v.x, v.y, v.z, v.w).srgb_to_linear();
  return Vec4(c.r, c.g, c.b, c.a);
}

// One element of a uniform from a value; false when the value does not
// serve the type.
bool element_floats(ShaderType t, const ShaderValue& v, bool srgb, float* out) {
  // The srgb flag matters to Vec3 and Vec4 only; other types pass unchanged. When the result is
  // false nothing has been written to out, and set_declared_uniforms() sends the linked program's
  // own value instead.
  switch (t) {
    case ShaderType::Float:
      if (auto f = value_as_float(v)) return out[0] = *f, true;
      return false;
    case ShaderType::Vec2:
      if (auto x = value_as_vec2(v)) return out[0] = x->x, out[1] = x->y, true;
      return false;
    case ShaderType::Vec3:
      if (auto x = value_as_vec3(v)) {
        Vec3 c = srgb ? Vec3(to_linear(Vec4(*x, 1.0f))) : *x;
        return out[0] = c.x, out[1] = c.y, out[2] = c.z, true;
      }
      return false;
    case ShaderType::Vec4:
      if (auto x = value_as_vec4(v)) {
        Vec4 c = srgb ? to_linear(*x) : *x;
        return std::memcpy(out, &c, sizeof c), true;
      }
      return false;
    case ShaderType::Mat2:
      if (const auto* m = std::get_if<glm::mat2>(&v)) return std::memcpy(out, &(*m)[0][0], sizeof(float) * 4), true;
      return false;
    case ShaderType::Mat3:
      if (const auto* b = std::get_if<Basis>(&v)) {
        // Column after column, as put_floats() sends it: column 1, row 2 lands in out[1 * 3 + 2] =
        // out[5].
        for (int c = 0; c < 3; ++c)
          for (int r = 0; r < 3; ++r) out[c * 3 + r] = b->cols[c][r];
        return true;
      }
      return false;
    case ShaderType::Mat4:
      if (auto m = value_as_mat4(v)) return std::memcpy(out, &(*m)[0][0], sizeof(float) * 16), true;
      return false;
    default:
      return false;
  }
}

// Scalars take one number, and for a Bool any nonzero integer counts as true. Vectors accept an
// integer vector of another length: (4, 5) for an IVec3 gives 4, 5, 0, while four values for an
// IVec2 lose the last two. Boolean vectors turn each component into 0 or 1. False means the value
// holds nothing usable.
bool element_ints(ShaderType t, const ShaderValue& v, GLint* out) {
  switch (t) {
    case ShaderType::Bool:
      if (auto b = value_as_bool(v)) return out[0] = *b ? 1 : 0, true;
      if (auto i = value_as_int(v)) return out[0] = *i != 0, true;
      return false;
    case ShaderType::Int:
      if (auto i = value_as_int(v)) return out[0] = *i, true;
      return false;
    default:
      break;
  }
  const int n = component_count(t);
  const int* src = nullptr;
  glm::ivec4 tmp(0);
  if (const auto* a = std::get_if<glm::ivec2>(&v)) tmp = glm::ivec4(*a, 0, 0), src = &tmp.x;
  if (const auto* a = std::get_if<glm::ivec3>(&v)) tmp = glm::ivec4(*a, 0), src = &tmp.x;
  if (const auto* a = std::get_if<glm::ivec4>(&v)) tmp = *a, src = &tmp.x;
  if (!src) return false;
  for (int k = 0; k < n; ++k) out[k] = t == ShaderType::BVec2 || t == ShaderType::BVec3 || t == ShaderType::BVec4 ? src[k] != 0 : src[k];
  return true;
}

// Negative input is treated in two ways. A scalar -3 is refused, so the caller falls back to the
// linked value; a vector (-3, 7) is accepted and becomes (0, 7). Vectors are read through
// element_ints() with the signed type of the same size.
bool element_uints(ShaderType t, const ShaderValue& v, GLuint* out) {
  if (t == ShaderType::UInt) {
    if (const auto* u = std::get_if<std::uint32_t>(&v)) return out[0] = *u, true;
    if (auto i = value_as_int(v); i && *i >= 0) return out[0] = GLuint(*i), true;
    return false;
  }
  GLint tmp[4] = {0, 0, 0, 0};
  if (!element_ints(t == ShaderType::UVec2 ? ShaderType::IVec2 : t == ShaderType::UVec3 ? ShaderType::IVec3 : ShaderType::IVec4, v, tmp))
    return false;
  for (int k = 0; k < component_count(t); ++k) out[k] = GLuint(std::max(0, tmp[k]));
  return true;
}

// The elements an array value holds, as single values.
std::vector<ShaderValue> elements_of(const ShaderValue& v) {
  // A plain single value, or an array type not listed here, gives an empty list. For an array
  // uniform that means no location finds an element, and each one gets the linked program's
  // initial value.
  std::vector<ShaderValue> out;
  if (const auto* a = std::get_if<std::vector<float>>(&v)) out.assign(a->begin(), a->end());
  else if (const auto* a = std::get_if<std::vector<std::int32_t>>(&v)) out.assign(a->begin(), a->end());
  else if (const auto* a = std::get_if<std::vector<Vec2>>(&v)) out.assign(a->begin(), a->end());
  else if (const auto* a = std::get_if<std::vector<Vec3>>(&v)) out.assign(a->begin(), a->end());
  else if (const auto* a = std::get_if<std::vector<Vec4>>(&v)) out.assign(a->begin(), a->end());
  else if (const auto* a = std::get_if<std::vector<Color>>(&v)) out.assign(a->begin(), a->end());
  return out;
}

// Equals the inverse transpose times the determinant, which turns normals correctly under uneven
// scale without a division, so a flattened (singular) matrix gives no infinities. A scale of (2,
// 1, 1) yields (1, 2, 2): the direction is right but the length is not kept.
glm::mat3 cofactor(const glm::mat3& m) {
  return glm::mat3(glm::cross(m[1], m[2]), glm::cross(m[2], m[0]), glm::cross(m[0], m[1]));
}

glm::mat4 to_mat4(const Transform3D& t) {
  glm::mat4 m(1.0f);
  for (int c = 0; c < 3; ++c) m[c] = Vec4(t.basis[c], 0.0f);
  m[3] = Vec4(t.origin, 1.0f);
  return m;
}

// Light, fog and ambient colours pass through here before they reach FrameData, because lighting
// sums only add up in linear values. Alpha is dropped. clear_target() by contrast hands its
// background to GL unconverted.
Vec3 linear_rgb(const Color& c) {
  Color l = c.srgb_to_linear();
  return Vec3(l.r, l.g, l.b);
}

// ---- Draw state --------------------------------------------------------------

struct DrawState {
  CullMode cull = CullMode::Back;
  BlendMode blend = BlendMode::Mix;
  bool transparent = false;
  bool depth_test = true;
  bool depth_write = true;
};

// The transparent flag decides two things: which list draw() puts the item in, and whether
// apply_state() blends at all. The blend mode of an opaque material therefore has no effect.
DrawState state_of(const StandardMaterial& m) {
  DrawState s;
  s.cull = m.cull;
  s.blend = m.blend;
  s.transparent = m.is_transparent();
  s.depth_test = !m.no_depth_test;
  switch (m.depth_draw) {
    case DepthDraw::OpaqueOnly:
      // A blended surface that wrote depth would hide blended ones drawn later behind it, so by
      // default it leaves depth alone. AlphaDepthPrePass asks for the write in spite of being
      // blended.
      s.depth_write = !s.transparent || m.transparency == Transparency::AlphaDepthPrePass;
      break;
    case DepthDraw::Always:
      s.depth_write = true;
      break;
    case DepthDraw::Never:
      s.depth_write = false;
      break;
  }
  return s;
}

// The render modes are tested one after the other and the last match wins: a shader naming both
// blend_add and blend_mul ends up with Multiply.
DrawState state_of(const Shader& shader, const TranslatedShader& info) {
  DrawState s;
  if (shader.has_render_mode("cull_front")) s.cull = CullMode::Front;
  if (shader.has_render_mode("cull_disabled")) s.cull = CullMode::Disabled;
  if (shader.has_render_mode("blend_add")) s.blend = BlendMode::Add;
  if (shader.has_render_mode("blend_sub")) s.blend = BlendMode::Subtract;
  if (shader.has_render_mode("blend_mul")) s.blend = BlendMode::Multiply;
  if (shader.has_render_mode("blend_premul_alpha")) s.blend = BlendMode::PremultipliedAlpha;
  const bool prepass = shader.has_render_mode("depth_prepass_alpha");
  // Reading the screen or its depth puts a shader in the alpha list even when it writes no alpha,
  // because the copies it samples are taken after the opaque list is drawn. Alpha that is cut by
  // scissor or hash does not make a shader blended by itself. A blend mode other than Mix does,
  // since it needs what is already in the target.
  s.transparent = (info.writes_alpha && !info.alpha_scissor && !info.alpha_hash) || s.blend != BlendMode::Mix ||
                  prepass || info.uses_screen_texture || info.uses_depth_texture;
  s.depth_test = !shader.has_render_mode("depth_test_disabled");
  // A holdout is opaque: it replaces what lies behind it with the
  // background and its depth keeps what comes later from drawing there.
  if (info.holdout) {
    s.transparent = false;
    s.blend = BlendMode::Mix;
    s.depth_write = true;
    return s;
  }
  if (shader.has_render_mode("depth_draw_always")) s.depth_write = true;
  else if (shader.has_render_mode("depth_draw_never")) s.depth_write = false;
  else s.depth_write = !s.transparent || prepass;
  return s;
}

// Sets everything the draw depends on each time, so no draw relies on what the one before it left
// behind. The sky pass, which changes the same switches by hand, can therefore run first without
// restoring them.
void apply_state(const DrawState& s, bool mirrored) {
  if (s.cull == CullMode::Disabled) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(s.cull == CullMode::Back ? GL_BACK : GL_FRONT);
  }
  // Front faces wind clockwise; a mirroring transform turns the winding over.
  glFrontFace(mirrored ? GL_CCW : GL_CW);
  if (s.depth_test) glEnable(GL_DEPTH_TEST);
  else glDisable(GL_DEPTH_TEST);
  // Equal depth passes: next passes and overlays draw over their own surface.
  glDepthFunc(GL_LEQUAL);
  glDepthMask(s.depth_write ? GL_TRUE : GL_FALSE);
  if (!s.transparent) {
    glDisable(GL_BLEND);
    return;
  }
  glEnable(GL_BLEND);
  // Subtract changes the equation, so it is put back to addition first; otherwise a blended draw
  // after a subtracting one would subtract as well.
  glBlendEquation(GL_FUNC_ADD);
  switch (s.blend) {
    case BlendMode::Mix:
      // Colour is weighted by source alpha, but alpha itself goes in with factor one. Alpha 0.5
      // over an empty target then gives 0.5, where the colour factors would give 0.5 * 0.5 = 0.25
      // and leave a transparent background too thin.
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case BlendMode::Add:
      // The zero and one for alpha keep the target's alpha as it was; Subtract and Multiply use
      // the same pair.
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
      break;
    case BlendMode::Subtract:
      // Reversed so that the source is taken from the target: 0.8 in the target and 0.5 with alpha
      // 0.4 in the source give 0.8 - 0.2 = 0.6. The RGBA8 target stops at 0.
      glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
      break;
    case BlendMode::Multiply:
      // Source times target: 0.5 drawn over 0.6 leaves 0.3. Source alpha takes no part in it.
      glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ZERO, GL_ONE);
      break;
    case BlendMode::PremultipliedAlpha:
      glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
  }
}

// ---- Per viewport ------------------------------------------------------------

struct Target {
  // What the buffers below were made for; target_for() compares both with the viewport to decide
  // whether they still serve.
  Vec2i size{0, 0};
  int samples = 0;
  GLuint fbo = 0, color = 0, depth = 0;           // the image (resolved)
  GLuint ms_fbo = 0, ms_color = 0, ms_depth = 0;  // drawn into when multisampled
  GLuint copy_fbo = 0, copy_color = 0, copy_depth = 0;  // screen textures of the alpha pass
  GLuint query = 0;
  // True from glEndQuery until the result has been read. Meanwhile draw() starts no new
  // measurement, since beginning the same query again would throw the waiting result away.
  bool query_pending = false;
  // False until a first draw() has finished. The buffers are made without contents, so
  // read_viewport(), present() and viewport textures check this before they take the image.
  bool drawn = false;

  GLuint draw_fbo() const { return samples > 0 ? ms_fbo : fbo; }

  // GL skips the name 0 in these delete calls, so a target without multisampling or screen copies
  // goes through the same path. The assignment at the end also clears drawn and query_pending, so
  // nothing of the old image is taken as valid afterwards. The context must be current.
  void release() {
    GLuint fbos[] = {fbo, ms_fbo, copy_fbo};
    glDeleteFramebuffers(3, fbos);
    GLuint texs[] = {color, copy_color, copy_depth};
    glDeleteTextures(3, texs);
    GLuint rbs[] = {depth, ms_color, ms_depth};
    glDeleteRenderbuffers(3, rbs);
    if (query) glDeleteQueries(1, &query);
    *this = Target();
  }
};

// One light made ready for one pass. The four Vec4 fields are packed the way the shader arrays
// take them, so draw_item() only copies them. Besides the kinds listed, -1 marks a light that
// shows in the sky alone; draw() takes those out before surfaces choose their lights.
struct LightData {
  const Light* light = nullptr;
  int kind = 0;  // 0 directional, 1 omni, 2 spot, 3 area
  Vec3 world_position{0.0f};
  Vec4 color{0.0f};      // linear rgb times energy, a = specular amount
  Vec4 position{0.0f};   // view space, w = kind
  Vec4 direction{0.0f};  // view space direction the light travels, w = range
  Vec4 params{0.0f};     // falloff exponent, cos of the cone, cone falloff
};

struct FrameData {
  glm::mat4 view{1.0f}, inv_view{1.0f}, projection{1.0f}, inv_projection{1.0f};
  Vec2 size{1.0f};
  float time = 0.0f;
  std::uint32_t camera_layers = kAllLayers;
  bool orthogonal = false;
  Vec3 camera_position{0.0f};
  Vec3 ambient{0.0f};
  Vec4 fog_color{0.0f}, fog_params{0.0f}, fog_params2{0.0f};
  Vec4 tonemap{0.0f, 1.0f, 1.0f, 0.0f};
  std::vector<LightData> lights;
  ObjectId viewport = kNoObject;
  std::uint64_t pass = 0;
};

enum class DrawKind { Surface, Text };

struct TextGeometry {
  GLuint page = 0;
  std::vector<float> vertices;  // position 3, normal 3, uv 2
  int quads = 0;
};

// One draw call waiting to be sorted. Node, material, program and surface are borrowed and have to
// hold until the viewport is drawn. Text geometry is shared because the outline and the fill of a
// label draw the same vertices with different values.
struct DrawItem {
  GeometryInstance* node = nullptr;
  Program* program = nullptr;
  const Material* material = nullptr;  // the ShaderMaterial or StandardMaterial drawn with
  std::shared_ptr<std::map<std::string, ShaderValue, std::less<>>> values;  // built-in materials' uniforms
  DrawKind kind = DrawKind::Surface;
  const GpuSurface* surface = nullptr;
  GLuint instance_vbo = 0;
  int instances = 0;
  int instance_stride = 0;
  bool instance_colors = false, instance_custom = false;
  std::shared_ptr<TextGeometry> text;
  glm::mat4 model{1.0f};
  bool mirrored = false;
  DrawState state;
  int priority = 0;
  float depth = 0.0f;
  // They match the list as it stands after draw() has removed the sky-only lights, not the one
  // frame_for() returns.
  std::vector<int> lights;  // indices into FrameData::lights
  // The item's place in collecting order, used as the last tie-breaker among blended draws.
  int order = 0;
};

// The weak pointer keeps the cache from holding a shader alive; begin_frame() drops a tracked
// entry once its shader is gone.
struct UserProgram {
  std::weak_ptr<const Shader> owner;
  bool tracked = false;  // false for programs built on request, whose shader the server never held
  std::uint64_t version = 0;
  Program program;
  bool logged = false;
};

struct BuiltinProgram {
  std::shared_ptr<Shader> shader;
  Program program;
};

}  // namespace

// ---- The server ----------------------------------------------------------------

struct GlRenderServer::Impl {
  SceneTree* tree = nullptr;
  std::unique_ptr<GlContext> ctx;
  std::string renderer, version;
  Resources res;
  std::map<ObjectId, UserProgram> user_programs;
  std::map<std::string, BuiltinProgram> builtin_programs;
  std::map<ObjectId, Target> targets;
  std::map<ObjectId, DrawStats> stats;
  // The transparent comparator std::less<> lets a lookup use a string_view without building a
  // string.
  std::map<std::string, ShaderValue, std::less<>> globals;
  GLuint empty_vao = 0, text_vao = 0, text_vbo = 0, text_ebo = 0;
  std::shared_ptr<StandardMaterial> default_material = std::make_shared<StandardMaterial>();
  std::int64_t start_ms = 0;
  std::uint64_t pass = 0;
  Vec2i headless_size{1280, 720};

  ~Impl() {
    // This body runs before the members are destroyed, so ctx is still there. GL names can be
    // deleted only while their context is current, hence the test; without a current context the
    // deletes are skipped.
    if (ctx && ctx->make_current()) {
      res.release();
      for (auto& [id, p] : user_programs) p.program.release();
      for (auto& [k, p] : builtin_programs) p.program.release();
      for (auto& [id, t] : targets) t.release();
      GLuint vaos[] = {empty_vao, text_vao};
      glDeleteVertexArrays(2, vaos);
      GLuint bufs[] = {text_vbo, text_ebo};
      glDeleteBuffers(2, bufs);
    }
  }

  bool current() { return ctx && ctx->make_current(); }

  void init_gl() {
    // The context has to be current already. Both create functions call this once, right after
    // they store the context.
    renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    glGenVertexArrays(1, &empty_vao);
    glGenVertexArrays(1, &text_vao);
    glGenBuffers(1, &text_vbo);
    glGenBuffers(1, &text_ebo);
    // A vertex array records the element buffer binding and, at each glVertexAttribPointer, the
    // array buffer bound at that moment. So the vertex array is bound first, then the buffers,
    // then the pointers are set; draw_item() later needs to bind only the vertex array and refill
    // the buffers.
    glBindVertexArray(text_vao);
    glBindBuffer(GL_ARRAY_BUFFER, text_vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, text_ebo);
    // A text vertex is eight floats, or 32 bytes: position at byte 0, normal at 12, uv at 24.
    // collect_text() writes them in this order.
    const GLsizei stride = 8 * sizeof(float);
    glEnableVertexAttribArray(kAttribPosition);
    glVertexAttribPointer(kAttribPosition, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(kAttribNormal);
    glVertexAttribPointer(kAttribNormal, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(kAttribUv);
    glVertexAttribPointer(kAttribUv, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(6 * sizeof(float)));
    glBindVertexArray(0);
    // What a vertex reads from a channel its mesh does not have.
    glVertexAttrib4f(kAttribNormal, 0, 0, 1, 0);
    glVertexAttrib4f(kAttribTangent, 1, 0, 0, 1);
    glVertexAttrib4f(kAttribColor, 1, 1, 1, 1);
    glVertexAttrib4f(kAttribUv, 0, 0, 0, 0);
    glVertexAttrib4f(kAttribUv2, 0, 0, 0, 0);
    for (int c = 0; c < 4; ++c) glVertexAttrib4f(GLuint(kAttribCustom0 + c), 0, 0, 0, 0);
    // Three rows of an identity transform, for draws that bring no instance buffer.
    glVertexAttrib4f(kAttribInstanceRow0 + 0, 1, 0, 0, 0);
    glVertexAttrib4f(kAttribInstanceRow0 + 1, 0, 1, 0, 0);
    glVertexAttrib4f(kAttribInstanceRow0 + 2, 0, 0, 1, 0);
    glVertexAttrib4f(kAttribInstanceColor, 1, 1, 1, 1);
    glVertexAttrib4f(kAttribInstanceCustom, 0, 0, 0, 0);
  }

  // ---- Programs ------------------------------------------------------------

  void link(Program& p, const Shader& shader) {
    // Translating, compiling and linking stop at the first failure, with a message set and no GL
    // object left behind. On success the program is left in use, with its locations, sampler units
    // and initial values read out.
    p.info = translate_shader(shader);
    p.decls = shader.uniforms();
    if (!p.info.ok) {
      p.message = p.info.error;
      return;
    }
    std::string log;
    GLuint vs = compile_stage(GL_VERTEX_SHADER, p.info.vertex, log);
    if (!vs) {
      p.message = "vertex stage: " + describe_compile_log(shader, log);
      return;
    }
    GLuint fs = compile_stage(GL_FRAGMENT_SHADER, p.info.fragment, log);
    if (!fs) {
      glDeleteShader(vs);
      p.message = "fragment stage: " + describe_compile_log(shader, log);
      return;
    }
    p.id = glCreateProgram();
    glAttachShader(p.id, vs);
    glAttachShader(p.id, fs);
    glLinkProgram(p.id);
    // GL only marks an attached shader for deletion and frees it with the program, so both stages
    // can be let go here whether or not the link worked.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(p.id, GL_LINK_STATUS, &linked);
    if (!linked) {
      GLint len = 0;
      glGetProgramiv(p.id, GL_INFO_LOG_LENGTH, &len);
      std::string text(std::size_t(std::max(len, 1)), '\0');
      glGetProgramInfoLog(p.id, len, nullptr, text.data());
      p.message = "link: " + describe_compile_log(shader, text.c_str());
      p.release();
      return;
    }
    // The glUniform1i calls below write to the program in use, so it has to be bound before
    // sampler units are assigned.
    glUseProgram(p.id);
    auto loc = [&](const char* n) { return glGetUniformLocation(p.id, n); };
    p.model = loc("orv_model");
    p.model_normal = loc("orv_model_normal");
    p.view = loc("orv_view");
    p.inv_view = loc("orv_inv_view");
    p.projection = loc("orv_projection");
    p.inv_projection = loc("orv_inv_projection");
    p.viewport = loc("orv_viewport");
    p.time = loc("orv_time");
    p.eye_offset = loc("orv_eye_offset");
    p.camera_layers = loc("orv_camera_layers");
    p.orthogonal = loc("orv_orthogonal");
    p.light_count = loc("orv_light_count");
    p.light_color = loc("orv_light_color");
    p.light_position = loc("orv_light_position");
    p.light_direction = loc("orv_light_direction");
    p.light_params = loc("orv_light_params");
    p.ambient = loc("orv_ambient");
    p.fog_color = loc("orv_fog_color");
    p.fog_params = loc("orv_fog_params");
    p.fog_params2 = loc("orv_fog_params2");
    p.tonemap = loc("orv_tonemap");
    p.opaque_pass = loc("orv_opaque_pass");
    p.sky_light_direction = loc("orv_sky_light_direction");
    p.sky_light_color = loc("orv_sky_light_color");
    p.sky_rotation = loc("orv_sky_rotation");
    p.background_energy = loc("orv_background_energy");
    p.radiance = loc("orv_radiance");

    // Units are handed out in declaration order: for samplers a, b[3] and c, a gets unit 0, b gets
    // 1 to 3 and c gets 4. The numbers are stored in the program, so they are set once here and a
    // draw only has to bind textures.
    int unit = 0;
    p.slots.resize(p.decls.size());
    for (std::size_t i = 0; i < p.decls.size(); ++i) {
      const ShaderUniform& u = p.decls[i];
      Program::Slot& slot = p.slots[i];
      auto name_it = p.info.glsl_names.find(u.name);
      // The translator may give a uniform another name in GLSL; one missing from its table keeps
      // the declared name. Array elements are looked up singly as name[0], name[1] and so on, and
      // an element the linked program does not use gets -1.
      const std::string glsl = name_it == p.info.glsl_names.end() ? u.name : name_it->second;
      const int elements = std::max(1, u.array_size);
      for (int e = 0; e < elements; ++e)
        slot.locs.push_back(u.array_size > 0 ? loc((glsl + "[" + std::to_string(e) + "]").c_str()) : loc(glsl.c_str()));
      if (is_sampler(u.type)) {
        for (const TranslatedSampler& s : p.info.samplers)
          if (s.name == u.name) slot.sampler = &s;
        slot.unit = unit;
        for (int e = 0; e < elements; ++e)
          if (slot.locs[std::size_t(e)] >= 0) glUniform1i(slot.locs[std::size_t(e)], unit + e);
        unit += elements;
        continue;
      }
      const int n = component_count(u.type);
      for (GLint l : slot.locs) {
        if (base_of(u.type) == Base::Float) {
          // A mat4 is the largest type and fills sixteen floats, so glGetUniformfv cannot write
          // past the end; the vector is then cut to the real count. An entry is added even for
          // location -1, which keeps init_f[e] in step with locs[e]. The integer branches work
          // alike.
          std::vector<float> v(16, 0.0f);
          if (l >= 0) glGetUniformfv(p.id, l, v.data());
          v.resize(std::size_t(n));
          slot.init_f.push_back(std::move(v));
        } else if (base_of(u.type) == Base::Int) {
          std::vector<GLint> v(16, 0);
          if (l >= 0) glGetUniformiv(p.id, l, v.data());
          v.resize(std::size_t(n));
          slot.init_i.push_back(std::move(v));
        } else {
          std::vector<GLuint> v(16, 0);
          if (l >= 0) glGetUniformuiv(p.id, l, v.data());
          v.resize(std::size_t(n));
          slot.init_u.push_back(std::move(v));
        }
      }
    }
    if (p.radiance >= 0) {
      p.radiance_unit = unit++;
      glUniform1i(p.radiance, p.radiance_unit);
    }
    p.units = unit;
    p.ok = true;
  }

  // Finds the program by shader id and builds it again only when the version has moved on. The
  // pointer leads into a map node, so it stays good while other shaders are added. A call without
  // an owner, as build_shader() makes, leaves a new entry untracked, and begin_frame() does not
  // drop it; the first draw passes the owner and tracks it from then on.
  Program* user_program(const Shader& shader, const std::shared_ptr<Shader>& owner) {
    UserProgram& up = user_programs[shader.id()];
    if (owner) {
      up.owner = owner;
      up.tracked = true;
    }
    if (up.version == shader.version() && (up.program.ok || !up.program.message.empty())) return &up.program;
    // Program has no destructor that frees the GL object, so it is released before the struct is
    // overwritten; otherwise the old program would leak.
    up.program.release();
    up.program = Program();
    up.version = shader.version();
    up.logged = false;
    link(up.program, shader);
    if (!up.program.ok && !up.logged) {
      up.logged = true;
      std::string where = shader.path().empty() ? "" : " " + log::escape(shader.path());
      log::warn("GL backend: shader%s not built: %s", where.c_str(), log::escape(up.program.message).c_str());
    }
    return &up.program;
  }

  // Keyed by the whole source text: materials that generate the same code share one program and
  // differ only in the values sent with each draw. A failed build stays in the map too, so its
  // error is logged once per text, and callers have to check ok.
  Program* builtin_program(const std::string& code) {
    auto it = builtin_programs.find(code);
    if (it != builtin_programs.end()) return &it->second.program;
    BuiltinProgram& bp = builtin_programs[code];
    bp.shader = Shader::from_code(code);
    link(bp.program, *bp.shader);
    if (!bp.program.ok) log::error("GL backend: a built-in shader failed: %s", log::escape(bp.program.message).c_str());
    return &bp.program;
  }

  // ---- Targets -------------------------------------------------------------

  Target& target_for(const Viewport& vp) {
    Target& t = targets[vp.id()];
    const Vec2i size = vp.size();
    const int samples = vp.msaa();
    if (t.fbo && t.size == size && t.samples == samples) return t;
    // Everything is made anew, screen copies and timer query included. The image counts as not
    // drawn until the next draw() has finished.
    t.release();
    t.size = size;
    t.samples = samples;
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glGenTextures(1, &t.color);
    glBindTexture(GL_TEXTURE_2D, t.color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Only level 0 exists. Without this limit a sampler that uses mipmaps would find the texture
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
    glGenRenderbuffers(1, &t.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, size.x, size.y);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      log::warn("GL backend: the target of viewport %s is incomplete", log::escape(vp.name()).c_str());
    if (samples > 0) {
      glGenFramebuffers(1, &t.ms_fbo);
      glBindFramebuffer(GL_FRAMEBUFFER, t.ms_fbo);
      glGenRenderbuffers(1, &t.ms_color);
      glBindRenderbuffer(GL_RENDERBUFFER, t.ms_color);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, size.x, size.y);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.ms_color);
      glGenRenderbuffers(1, &t.ms_depth);
      glBindRenderbuffer(GL_RENDERBUFFER, t.ms_depth);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, size.x, size.y);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.ms_depth);
      if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        log::warn("GL backend: %d samples are not available; viewport %s draws without", samples,
                  log::escape(vp.name()).c_str());
        glDeleteFramebuffers(1, &t.ms_fbo);
        GLuint rbs[] = {t.ms_color, t.ms_depth};
        glDeleteRenderbuffers(2, rbs);
        t.ms_fbo = t.ms_color = t.ms_depth = 0;
        t.samples = 0;
      }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
  }

  // Copies of what the opaque pass drew, for shaders that read the screen.
  void copy_screen(Target& t) {
    // Made on first use, so a viewport whose shaders do not read the screen never allocates them.
    // The depth copy has the same DEPTH24_STENCIL8 format as the buffer drawn into, because GL
    // refuses to blit depth between different formats.
    if (!t.copy_fbo) {
      glGenFramebuffers(1, &t.copy_fbo);
      glBindFramebuffer(GL_FRAMEBUFFER, t.copy_fbo);
      glGenTextures(1, &t.copy_color);
      glBindTexture(GL_TEXTURE_2D, t.copy_color);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.size.x, t.size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.copy_color, 0);
      glGenTextures(1, &t.copy_depth);
      glBindTexture(GL_TEXTURE_2D, t.copy_depth);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, t.size.x, t.size.y, 0, GL_DEPTH_STENCIL,
                   GL_UNSIGNED_INT_24_8, nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, t.copy_depth, 0);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.draw_fbo());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.copy_fbo);
    // GL demands GL_NEAREST when depth is copied, and equal rectangles when the source is
    // multisampled. With samples in the source this same blit also resolves them.
    glBlitFramebuffer(0, 0, t.size.x, t.size.y, 0, 0, t.size.x, t.size.y, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT,
                      GL_NEAREST);
    // Back to the buffer being drawn, so that the blended draws that follow do not land in the
    // copy.
    glBindFramebuffer(GL_FRAMEBUFFER, t.draw_fbo());
  }

  // ---- Uniforms --------------------------------------------------------------

  void set_frame_uniforms(Program& p, const FrameData& f) {
    // Uniform values stay with a program, so its first draw in a pass sends these and later ones
    // return here. The program must already be in use, because glUniform calls go to the current
    // one.
    if (p.pass_stamp == f.pass) return;
    p.pass_stamp = f.pass;
    glUniformMatrix4fv(p.view, 1, GL_FALSE, &f.view[0][0]);
    glUniformMatrix4fv(p.inv_view, 1, GL_FALSE, &f.inv_view[0][0]);
    glUniformMatrix4fv(p.projection, 1, GL_FALSE, &f.projection[0][0]);
    glUniformMatrix4fv(p.inv_projection, 1, GL_FALSE, &f.inv_projection[0][0]);
    glUniform4f(p.viewport, f.size.x, f.size.y, 0.0f, 0.0f);
    glUniform1f(p.time, f.time);
    glUniform3f(p.eye_offset, 0.0f, 0.0f, 0.0f);
    glUniform1ui(p.camera_layers, f.camera_layers);
    glUniform1i(p.orthogonal, f.orthogonal ? 1 : 0);
    glUniform3fv(p.ambient, 1, &f.ambient.x);
    glUniform4fv(p.fog_color, 1, &f.fog_color.x);
    glUniform4fv(p.fog_params, 1, &f.fog_params.x);
    glUniform4fv(p.fog_params2, 1, &f.fog_params2.x);
    glUniform4fv(p.tonemap, 1, &f.tonemap.x);
  }

  void bind_texture(int unit, const GpuTexture& tex, const TranslatedSampler* s) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(tex.target, tex.name);
    // Integer textures cannot be filtered linearly, so they get nearest whatever the shader asks.
    // Mipmaps need both a texture that has them and a shader that wants them. A bound sampler
    // object takes precedence over the texture's own settings, so two uniforms can read one
    // texture in different ways.
    const bool linear = !tex.integer && (!s || s->filter_linear);
    const bool mips = tex.mipmaps && (!s || s->mipmaps);
    glBindSampler(GLuint(unit), res.sampler(linear, mips, !s || s->repeat));
  }

  GpuTexture texture_for(const std::shared_ptr<Texture>& tex, const TranslatedSampler& s, const FrameData& f,
                         Target* target) {
    // The order of choice is: the screen copies, if the shader asks for them and they exist; the
    // assigned texture, if its kind fits the sampler; otherwise a fallback made for the declared
    // type. A 3D texture given to a Sampler2D is thus passed over and not bound to the wrong
    // target.
    if (s.fallback == SamplerDefault::ScreenColor && target && target->copy_color)
      return GpuTexture{target->copy_color, GL_TEXTURE_2D, false, false};
    if (s.fallback == SamplerDefault::ScreenDepth && target && target->copy_depth)
      return GpuTexture{target->copy_depth, GL_TEXTURE_2D, false, false};
    if (tex) {
      if (tex->kind() == TextureKind::Viewport) {
        const auto& vt = static_cast<const ViewportTexture&>(*tex);
        auto it = targets.find(vt.viewport_id());
        // A viewport cannot sample the image it is drawing into.
        if (it != targets.end() && it->second.drawn && vt.viewport_id() != f.viewport &&
            (s.type == ShaderType::Sampler2D))
          return GpuTexture{it->second.color, GL_TEXTURE_2D, false, false};
      } else if (const GpuTexture* g = res.texture(tex, s.srgb)) {
        const bool kind_fits = (g->target == GL_TEXTURE_2D && s.type == ShaderType::Sampler2D) ||
                               (g->target == GL_TEXTURE_3D && s.type == ShaderType::Sampler3D) ||
                               (g->target == GL_TEXTURE_2D_ARRAY && s.type == ShaderType::Sampler2DArray);
        if (kind_fits) return *g;
      }
    }
    // Reached by a screen sampler when there is no copy to read; it gets black instead.
    SamplerDefault fb = s.fallback;
    if (fb == SamplerDefault::ScreenColor || fb == SamplerDefault::ScreenDepth) fb = SamplerDefault::Black;
    return res.fallback(fb, s.type);
  }

  using ValueLookup = std::function<ShaderValue(const ShaderUniform&)>;

  void set_declared_uniforms(Program& p, const ValueLookup& lookup, const FrameData& f, Target* target) {
    for (std::size_t i = 0; i < p.decls.size(); ++i) {
      const ShaderUniform& u = p.decls[i];
      Program::Slot& slot = p.slots[i];
      // An unset value gives way to the declared default. If that is unset too, or does not fit
      // the type, the linked program's initial value is sent below. It is sent and not simply left
      // out because materials share programs, and the value of the previous draw may still be in
      // there.
      ShaderValue v = lookup(u);
      if (std::holds_alternative<std::monostate>(v)) v = u.default_value;
      if (is_sampler(u.type)) {
        static const TranslatedSampler plain;
        const TranslatedSampler& s = slot.sampler ? *slot.sampler : plain;
        const int elements = std::max(1, u.array_size);
        for (int e = 0; e < elements; ++e) bind_texture(slot.unit + e, texture_for(value_as_texture(v), s, f, target), &s);
        continue;
      }
      const bool srgb = u.has_hint("source_color");
      std::vector<ShaderValue> elements = u.array_size > 0 ? elements_of(v) : std::vector<ShaderValue>{v};
      for (std::size_t e = 0; e < slot.locs.size(); ++e) {
        const GLint l = slot.locs[e];
        if (l < 0) continue;
        // Fills up short arrays: with three locations and two values, the third gets an empty
        // value, fails its conversion and takes its initial value. Surplus values are ignored.
        const ShaderValue& ev = e < elements.size() ? elements[e] : ShaderValue();
        switch (base_of(u.type)) {
          case Base::Float: {
            float buf[16];
            if (element_floats(u.type, ev, srgb, buf)) put_floats(u.type, l, buf);
            else put_floats(u.type, l, slot.init_f[e].data());
            break;
          }
          case Base::Int: {
            GLint buf[4];
            if (element_ints(u.type, ev, buf)) put_ints(u.type, l, buf);
            else put_ints(u.type, l, slot.init_i[e].data());
            break;
          }
          case Base::UInt: {
            GLuint buf[4];
            if (element_uints(u.type, ev, buf)) put_uints(u.type, l, buf);
            else put_uints(u.type, l, slot.init_u[e].data());
            break;
          }
        }
      }
    }
  }

  ValueLookup lookup_for(const DrawItem& item) {
    // A values map comes before the material: built-in materials and text bring their uniforms
    // that way, while a ShaderMaterial is asked by name. An empty result means not set and leads
    // set_declared_uniforms() to the default. The sky's item has a material but no node, so its
    // instance uniforms come back unset.
    const auto* sm = dynamic_cast<const ShaderMaterial*>(item.material);
    auto values = item.values;
    GeometryInstance* node = item.node;
    return [this, sm, values, node](const ShaderUniform& u) -> ShaderValue {
      switch (u.scope) {
        case UniformScope::Material:
          if (values) {
            auto it = values->find(u.name);
            return it == values->end() ? ShaderValue() : it->second;
          }
          return sm ? sm->get_parameter(u.name) : ShaderValue();
        case UniformScope::Instance:
          return node ? node->instance_shader_parameter(u.name) : ShaderValue();
        case UniformScope::Global: {
          auto it = globals.find(u.name);
          return it == globals.end() ? ShaderValue() : it->second;
        }
      }
      return ShaderValue();
    };
  }

  // ---- Collecting ----------------------------------------------------------

  struct Collect {
    const FrameData* frame = nullptr;
    std::vector<Plane> frustum;
    std::vector<DrawItem> items;
    DrawStats stats;
  };

  static std::vector<Plane> frustum_planes(const glm::mat4& view_projection) {
    // Rows of the clip matrix combine into the six planes (normals inward).
    const glm::mat4 m = glm::transpose(view_projection);
    // A point is inside when -w <= x <= w, and likewise for y and z. Written with the rows of the
    // matrix, x >= -w becomes (m[3] + m[0]) · p >= 0 and x <= w becomes (m[3] - m[0]) · p >= 0.
    // The transpose above is needed because glm indexes columns.
    const Vec4 rows[6] = {m[3] + m[0], m[3] - m[0], m[3] + m[1], m[3] - m[1], m[3] + m[2], m[3] - m[2]};
    std::vector<Plane> planes;
    for (const Vec4& r : rows) {
      const float len = glm::length(Vec3(r));
      // A projection with an infinite far plane leaves a zero normal here. Such a plane cuts
      // nothing off, and dividing by its length would spoil the test, so it is left out.
      if (len <= 0.0f) continue;
      planes.emplace_back(Vec3(r) / len, -r.w / len);
    }
    return planes;
  }

  static bool outside(const std::vector<Plane>& planes, const Aabb& box) {
    // The box reaches r along the plane's normal: half sizes (1, 2, 3) against the normal (0, 1,
    // 0) give r = 2. A centre at distance -2.5 is then wholly outside, one at -1.5 still reaches
    // in. Planes are tested singly, so a box near a corner of the frustum may be kept although it
    // is not in view; that costs a draw but loses nothing.
    const Vec3 c = box.center(), h = glm::abs(box.size) * 0.5f;
    for (const Plane& p : planes) {
      const float r = glm::dot(h, glm::abs(p.normal));
      if (p.distance_to(c) < -r) return true;
    }
    return false;
  }

  // Directional lights get the score -1 and so come before local ones, which are ordered by
  // distance from the box centre. A local light is dropped when it cannot reach the sphere around
  // the box: with range 5 and radius 2, one at 6.5 is kept and one at 7.5 is not. The stable sort
  // keeps equal scores in the order of the frame's list, so the choice does not flicker. The cut
  // at kMaxLightsPerDraw is what draw_item() relies on for its fixed arrays.
  std::vector<int> lights_for(const GeometryInstance& node, const Aabb& box, const FrameData& f) {
    struct Pick {
      int index;
      float score;
    };
    std::vector<Pick> picks;
    const Vec3 c = box.center();
    const float radius = glm::length(box.size) * 0.5f;
    for (std::size_t i = 0; i < f.lights.size(); ++i) {
      const LightData& l = f.lights[i];
      if (!l.light->lights_layers(node.layers())) continue;
      if (l.kind == 0) {
        picks.push_back({int(i), -1.0f});
        continue;
      }
      const float d = glm::length(l.world_position - c);
      if (d > l.direction.w + radius) continue;
      picks.push_back({int(i), d});
    }
    std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) { return a.score < b.score; });
    std::vector<int> out;
    for (const Pick& p : picks) {
      if (int(out.size()) == kMaxLightsPerDraw) break;
      out.push_back(p.index);
    }
    return out;
  }

  // The draws of one material and its next passes over one piece of geometry.
  void add_material_passes(Collect& c, const DrawItem& base, const std::shared_ptr<Material>& first) {
    // Bounds the walk, so a chain of next passes that leads back into itself still ends. A null
    // first material stands for the default one. A pass that cannot be drawn is skipped with
    // continue, which still moves on to the next pass, so one broken shader does not take the rest
    // of the chain with it.
    int guard = 0;
    for (const Material* m = first ? first.get() : default_material.get(); m && guard < 16;
         m = m->next_pass().get(), ++guard) {
      DrawItem item = base;
      item.material = m;
      item.priority = m->render_priority();
      if (const auto* sm = dynamic_cast<const StandardMaterial*>(m)) {
        // The generated code picks the program, the map below carries the numbers. Materials with
        // the same code therefore need a map of their own for each item.
        item.program = builtin_program(standard_material_code(*sm));
        auto values = std::make_shared<std::map<std::string, ShaderValue, std::less<>>>();
        standard_material_values(*sm, *values);
        item.values = std::move(values);
        item.state = state_of(*sm);
      } else if (const auto* shm = dynamic_cast<const ShaderMaterial*>(m)) {
        if (!shm->shader() || shm->shader()->mode() != ShaderMode::Spatial) continue;
        item.program = user_program(*shm->shader(), shm->shader());
        if (!item.program->ok) continue;
        item.state = state_of(*shm->shader(), item.program->info);
      } else {
        continue;
      }
      if (!item.program || !item.program->ok) continue;
      item.order = int(c.items.size());
      c.items.push_back(std::move(item));
    }
  }

  // Skinned to a skeleton, or with a blend shape weighed in.
  static bool moves_vertices(const MeshInstance& mi) {
    if (mi.skin() && mi.skeleton()) return true;
    for (float w : mi.blend_shape_values())
      if (w != 0.0f) return true;
    return false;
  }

  bool visible_at_range(const GeometryInstance& g, const Aabb& box, const FrameData& f) {
    // A bound of 0 or less is open. Begin 10 with end 0 shows the node from a distance of 10 on;
    // begin 0 with end 50 shows it up to 50. The distance is taken from the camera to the centre
    // of the box.
    const float begin = g.visibility_range_begin(), end = g.visibility_range_end();
    if (begin <= 0.0f && end <= 0.0f) return true;
    const float d = glm::length(box.center() - f.camera_position);
    return d >= begin && (end <= 0.0f || d <= end);
  }

  void collect(Collect& c, GeometryInstance* g) {
    const FrameData& f = *c.frame;
    const Aabb box = g->global_aabb();
    auto* label = dynamic_cast<TextLabel*>(g);
    // Billboard labels are not tested against the frustum, but the visibility range still holds
    // for them.
    const bool billboard = label && label->billboard() != BillboardMode::Disabled;
    if ((!billboard && outside(c.frustum, box)) || !visible_at_range(*g, box, f)) {
      ++c.stats.culled;
      return;
    }
    const std::size_t before = c.items.size();
    DrawItem base;
    base.node = g;
    base.model = to_mat4(g->global_transform());
    base.mirrored = g->global_transform().basis.determinant() < 0.0f;
    // View space looks down negative z, so the sign is turned to make depth grow away from the
    // camera; both sorts in draw() count on that. The centre of the box stands for the whole node.
    base.depth = -(f.view * Vec4(box.center(), 1.0f)).z;
    base.lights = lights_for(*g, box, f);

    if (auto* mi = dynamic_cast<MeshInstance*>(g)) {
      // Skin and blend shape weights belong to the instance, so a moved mesh is asked for by node,
      // while an unmoved one is asked for by mesh and can serve several nodes.
      const GpuMesh* gm = moves_vertices(*mi) ? res.deformed_mesh(*mi) : res.mesh(mi->mesh());
      if (!gm) return;
      for (int s = 0; s < int(gm->surfaces.size()); ++s) {
        if (!gm->surfaces[std::size_t(s)].vao) continue;
        DrawItem item = base;
        item.surface = &gm->surfaces[std::size_t(s)];
        add_material_passes(c, item, mi->active_material(s));
        if (g->material_overlay()) add_material_passes(c, item, g->material_overlay());
      }
    } else if (auto* mmi = dynamic_cast<MultiMeshInstance*>(g)) {
      const auto& mm = mmi->multimesh();
      if (!mm || !mm->mesh() || mm->draw_count() <= 0) return;
      const GpuMesh* gm = res.mesh(mm->mesh());
      if (!gm) return;
      const GLuint vbo = res.instance_buffer(mm);
      for (int s = 0; s < int(gm->surfaces.size()); ++s) {
        if (!gm->surfaces[std::size_t(s)].vao) continue;
        // All instances together are one item: they are culled by one box, sorted by one depth and
        // share one list of lights.
        DrawItem item = base;
        item.surface = &gm->surfaces[std::size_t(s)];
        item.instance_vbo = vbo;
        item.instances = mm->draw_count();
        item.instance_stride = mm->stride();
        item.instance_colors = mm->use_colors();
        item.instance_custom = mm->use_custom_data();
        std::shared_ptr<Material> m = g->material_override() ? g->material_override() : mm->mesh()->surface_material(s);
        add_material_passes(c, item, m);
        if (g->material_overlay()) add_material_passes(c, item, g->material_overlay());
      }
    } else if (label) {
      collect_text(c, *label, base);
    }
    // Counts a node once however many passes it brought, and not at all when none of its materials
    // could be drawn. Such a node does not count as culled either.
    if (c.items.size() > before) ++c.stats.objects;
  }

  void collect_text(Collect& c, TextLabel& label, const DrawItem& base) {
    std::shared_ptr<Font> font = label.used_font();
    if (!font) return;
    const std::vector<GlyphQuad>& quads = label.glyph_quads();  // renders missing glyphs first
    if (quads.empty()) return;
    // One draw binds one atlas page, so glyphs are grouped by page: a text spread over two pages
    // becomes two geometries with items of their own.
    std::map<int, std::shared_ptr<TextGeometry>> pages;
    for (const GlyphQuad& q : quads) {
      auto& geo = pages[q.page];
      if (!geo) geo = std::make_shared<TextGeometry>();
      const float x0 = q.position.x, y0 = q.position.y, x1 = x0 + q.size.x, y1 = y0 + q.size.y;
      // Lower left, upper left, upper right, lower right; uv v runs down the atlas.
      const float v[] = {x0, y0, 0, 0, 0, 1, q.uv0.x, q.uv1.y, x0, y1, 0, 0, 0, 1, q.uv0.x, q.uv0.y,
                         x1, y1, 0, 0, 0, 1, q.uv1.x, q.uv0.y, x1, y0, 0, 0, 0, 1, q.uv1.x, q.uv1.y};
      geo->vertices.insert(geo->vertices.end(), std::begin(v), std::end(v));
      ++geo->quads;
    }
    Program* program = builtin_program(text_code(label.billboard(), label.shaded(), label.texture_filter()));
    if (!program->ok) return;
    DrawState state;
    // Text goes into the alpha list and writes no depth, so the sorting alone decides which of two
    // overlapping labels comes out on top, though opaque surfaces still hide it unless the depth
    // test is off.
    state.transparent = true;
    state.depth_write = false;
    state.depth_test = !label.no_depth_test();
    state.cull = label.double_sided() ? CullMode::Disabled : CullMode::Back;
    // Label pixels per atlas pixel. The outline width is given in label pixels and is divided by
    // this to measure it in the distance field.
    const float k = float(label.font_size()) / float(font->options().base_size);
    const float spread = float(std::max(1, font->options().spread));
    for (auto& [page, geo] : pages) {
      geo->page = res.font_page(font, page);
      if (!geo->page) continue;
      auto add = [&, &geo = geo](const Color& color, float edge, int priority) {
        DrawItem item = base;
        item.kind = DrawKind::Text;
        item.program = program;
        item.text = geo;
        item.state = state;
        item.priority = priority;
        auto values = std::make_shared<std::map<std::string, ShaderValue, std::less<>>>();
        Color lin = color.srgb_to_linear();
        (*values)["text_color"] = Vec4(lin.r, lin.g, lin.b, lin.a);
        (*values)["edge"] = edge;
        item.values = std::move(values);
        item.order = int(c.items.size());
        c.items.push_back(std::move(item));
      };
      if (label.outline_size() > 0 && label.outline_modulate().a > 0.0f) {
        // The outline reaches as far as the distance field does, no further.
        const float base_px = float(label.outline_size()) / k;
        // The field falls from 0.5 at the glyph's edge by 1 / (2 * spread) per atlas pixel, so a
        // lower threshold draws a fatter glyph. With k = 2, spread 8 and outline 4, base_px is 2
        // and the edge is 0.5 - 2 / 16 = 0.375. An outline of 20 would give 0.5 - 10 / 16 = -0.125
        // and is held at 1/255, since a threshold of 0 or less would fill the whole quad.
        add(label.outline_modulate(), std::max(0.5f - base_px / (2.0f * spread), 1.0f / 255.0f),
            label.outline_render_priority());
      }
      // Added after the outline: with equal priority and depth, the higher order draws the fill on
      // top of it.
      add(label.modulate(), 0.5f, label.render_priority());
    }
  }

  // ---- Drawing -------------------------------------------------------------

  void draw_item(const DrawItem& item, const FrameData& f, Target& target, DrawStats& stats) {
    Program& p = *item.program;
    // This comes before the other calls because each glUniform below writes to the program in use.
    glUseProgram(p.id);
    set_frame_uniforms(p, f);
    glUniformMatrix4fv(p.model, 1, GL_FALSE, &item.model[0][0]);
    const glm::mat3 normal = cofactor(glm::mat3(item.model));
    glUniformMatrix3fv(p.model_normal, 1, GL_FALSE, &normal[0][0]);
    glUniform1i(p.opaque_pass, item.state.transparent ? 0 : 1);
    if (p.light_count >= 0) {
      Vec4 color[kMaxLightsPerDraw], position[kMaxLightsPerDraw], direction[kMaxLightsPerDraw], params[kMaxLightsPerDraw];
      int n = 0;
      for (int idx : item.lights) {
        const LightData& l = f.lights[std::size_t(idx)];
        color[n] = l.color;
        position[n] = l.position;
        direction[n] = l.direction;
        params[n] = l.params;
        ++n;
      }
      // Sent even when it is 0, or the lights of the previous draw with this program would still
      // shine.
      glUniform1i(p.light_count, n);
      if (n > 0) {
        glUniform4fv(p.light_color, n, &color[0].x);
        glUniform4fv(p.light_position, n, &position[0].x);
        glUniform4fv(p.light_direction, n, &direction[0].x);
        glUniform4fv(p.light_params, n, &params[0].x);
      }
    }
    set_declared_uniforms(p, lookup_for(item), f, &target);
    apply_state(item.state, item.mirrored);

    if (item.kind == DrawKind::Text) {
      const TextGeometry& geo = *item.text;
      // The atlas is the text program's only sampler.
      for (std::size_t i = 0; i < p.decls.size(); ++i)
        if (p.decls[i].name == "glyph_atlas") {
          // set_declared_uniforms() has just bound something else to this unit, as the page is not
          // among the item's values. So the page has to be bound after that call and before the
          // draw.
          glActiveTexture(GLenum(GL_TEXTURE0 + p.slots[i].unit));
          glBindTexture(GL_TEXTURE_2D, geo.page);
        }
      std::vector<std::uint32_t> indices;
      indices.reserve(std::size_t(geo.quads) * 6);
      // Four corners make two triangles: quad 1 starts at vertex 4 and gives 4, 5, 6 and 4, 6, 7.
      // Corners run lower left, upper left, upper right, lower right, which is clockwise and so
      // front-facing under apply_state().
      for (std::uint32_t q = 0; q < std::uint32_t(geo.quads); ++q) {
        const std::uint32_t b = q * 4;
        indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
      }
      // GL_ELEMENT_ARRAY_BUFFER means the index buffer of the bound vertex array. Without this
      // bind first, the index upload below would overwrite the indices of whatever mesh was drawn
      // last.
      glBindVertexArray(text_vao);
      glBindBuffer(GL_ARRAY_BUFFER, text_vbo);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(geo.vertices.size() * sizeof(float)), geo.vertices.data(), GL_STREAM_DRAW);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(std::uint32_t)), indices.data(),
                   GL_STREAM_DRAW);
      glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_INT, nullptr);
      ++stats.draw_calls;
      return;
    }

    const GpuSurface& s = *item.surface;
    glBindVertexArray(s.vao);
    if (item.instances > 0) {
      glBindBuffer(GL_ARRAY_BUFFER, item.instance_vbo);
      const GLsizei stride = GLsizei(item.instance_stride * sizeof(float));
      // An instance starts with three rows of four floats, at bytes 0, 16 and 32. The divisor of 1
      // makes them step once per instance and not once per vertex.
      for (int r = 0; r < 3; ++r) {
        const GLuint slot = GLuint(kAttribInstanceRow0 + r);
        glEnableVertexAttribArray(slot);
        glVertexAttribPointer(slot, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(std::size_t(r) * 16));
        glVertexAttribDivisor(slot, 1);
      }
      // Colour and custom data follow the 48 bytes of the rows without gaps. With both in use,
      // colour is at 48 and custom at 64; custom alone moves up to 48. The two calls below must
      // therefore keep this order.
      std::size_t offset = 48;
      auto channel = [&](GLuint slot, bool used) {
        if (!used) {
          glDisableVertexAttribArray(slot);
          return;
        }
        glEnableVertexAttribArray(slot);
        glVertexAttribPointer(slot, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
        glVertexAttribDivisor(slot, 1);
        offset += 16;
      };
      channel(kAttribInstanceColor, item.instance_colors);
      channel(kAttribInstanceCustom, item.instance_custom);
      if (s.indexed) glDrawElementsInstanced(s.mode, s.count, GL_UNSIGNED_INT, nullptr, item.instances);
      else glDrawArraysInstanced(s.mode, 0, s.count, item.instances);
      // The mesh's vertex array also serves plain draws of the same mesh.
      for (GLuint slot = kAttribInstanceRow0; slot < GLuint(kAttribCount); ++slot) {
        glDisableVertexAttribArray(slot);
        glVertexAttribDivisor(slot, 0);
      }
      stats.instances += item.instances;
    } else {
      if (s.indexed) glDrawElements(s.mode, s.count, GL_UNSIGNED_INT, nullptr);
      else glDrawArrays(s.mode, 0, s.count);
    }
    ++stats.draw_calls;
  }

  bool draw_sky(const Environment& env, const FrameData& f, Target& target) {
    // Returns false when there is no sky that can be drawn, and the target then keeps the colour
    // from clear_target(). The sky covers every pixel without testing or writing depth, so it has
    // to be drawn before the surfaces.
    if (!env.sky || !env.sky->material) return false;
    auto* sm = dynamic_cast<const ShaderMaterial*>(env.sky->material.get());
    if (!sm || !sm->shader() || sm->shader()->mode() != ShaderMode::Sky) return false;
    Program* p = user_program(*sm->shader(), sm->shader());
    if (!p->ok) return false;
    glUseProgram(p->id);
    p->pass_stamp = 0;  // the sky's frame uniforms differ from a surface's
    set_frame_uniforms(*p, f);
    Vec4 dirs[kSkyLights], colors[kSkyLights];
    int n = 0;
    for (const LightData& l : f.lights) {
      // Lights marked LightOnly are left out, and so are those beyond kSkyLights. Slots left over
      // are zeroed below because both arrays are sent whole.
      if (l.kind != 0 || n == kSkyLights || l.light->sky_mode == Light::SkyMode::LightOnly) continue;
      // The sky sees the direction toward the light, in world space.
      Vec3 toward = normalized(l.light->global_transform().basis[2]);
      dirs[n] = Vec4(toward, 0.0f);
      colors[n] = Vec4(linear_rgb(l.light->color), l.light->energy);
      ++n;
    }
    for (int i = n; i < kSkyLights; ++i) dirs[i] = colors[i] = Vec4(0.0f);
    glUniform4fv(p->sky_light_direction, kSkyLights, &dirs[0].x);
    glUniform4fv(p->sky_light_color, kSkyLights, &colors[0].x);
    const Basis rot = Basis::from_euler(env.sky_rotation);
    float m[9];
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) m[c * 3 + r] = rot.cols[c][r];
    glUniformMatrix3fv(p->sky_rotation, 1, GL_FALSE, m);
    glUniform1f(p->background_energy, env.background_energy);
    if (p->radiance_unit >= 0) {
      GpuTexture cube = res.fallback(SamplerDefault::Black, ShaderType::SamplerCube);
      glActiveTexture(GLenum(GL_TEXTURE0 + p->radiance_unit));
      glBindTexture(GL_TEXTURE_CUBE_MAP, cube.name);
    }
    DrawItem item;
    item.material = sm;
    set_declared_uniforms(*p, lookup_for(item), f, &target);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    // A core profile context does not draw without a vertex array. This one has no arrays enabled,
    // so the sky's vertex stage has to place its three vertices without any vertex buffer.
    glBindVertexArray(empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    return true;
  }

  FrameData frame_for(Viewport& vp, Camera& cam, const std::shared_ptr<Environment>& env) {
    FrameData f;
    // A number that is not used twice, so two viewports drawn in the same frame cannot be taken
    // for one pass by set_frame_uniforms().
    f.pass = ++pass;
    f.viewport = vp.id();
    f.size = Vec2(float(vp.size().x), float(vp.size().y));
    f.view = cam.view_matrix();
    f.inv_view = glm::inverse(f.view);
    // The height cannot be 0 here, because draw_viewport() turns empty viewports away.
    f.projection = cam.projection_matrix(f.size.x / f.size.y);
    f.inv_projection = glm::inverse(f.projection);
    f.camera_layers = cam.cull_mask();
    f.orthogonal = cam.projection() == Camera::Projection::Orthogonal;
    // The last column of the inverse view is the camera's place in the world.
    f.camera_position = Vec3(f.inv_view[3]);
    // Subtracted as whole milliseconds and divided as a double; narrowing to float comes last, so
    // a large clock value costs no precision.
    f.time = float(double(tree->now_ms() - start_ms) / 1000.0);

    // Ambient light: the environment's choice, the viewport's clear colour without one.
    Color clear = vp.clear_color();
    if (!env) {
      f.ambient = linear_rgb(clear);
    } else {
      // What the Background source means for ambient light: the background colour with its energy,
      // the clear colour unscaled, or for other backgrounds, the sky included, the ambient colour
      // with its energy. No light is gathered from the sky's image.
      Vec3 background = env->background == BackgroundMode::Color ? linear_rgb(env->background_color) * env->background_energy
                        : env->background == BackgroundMode::ClearColor ? linear_rgb(clear)
                                                                        : linear_rgb(env->ambient_color) * env->ambient_energy;
      switch (env->ambient_source) {
        case AmbientSource::Disabled:
          f.ambient = Vec3(0.0f);
          break;
        case AmbientSource::Color:
          f.ambient = linear_rgb(env->ambient_color) * env->ambient_energy;
          break;
        case AmbientSource::Background:
          f.ambient = background;
          break;
        case AmbientSource::Sky:
          f.ambient = linear_rgb(env->ambient_color) * env->ambient_energy;
          break;
      }
      // With fog off, all three vectors stay zero, as they do without an environment.
      if (env->fog_enabled) {
        f.fog_color = Vec4(linear_rgb(env->fog_light_color) * env->fog_light_energy, 1.0f);
        f.fog_params = Vec4(env->fog_density, env->fog_mode == FogMode::Depth ? 1.0f : 0.0f, env->fog_depth_begin,
                            env->fog_depth_end);
        f.fog_params2 = Vec4(env->fog_depth_curve, env->fog_height, env->fog_height_density, 0.0f);
      }
      f.tonemap = Vec4(float(int(env->tonemap)), env->tonemap_exposure, env->tonemap_white, 0.0f);
    }

    if (auto world = vp.world()) {
      for (Light* l : world->lights()) {
        if (!l->is_visible_in_tree()) continue;
        // Applies to directional lights only; a light of another kind marked SkyOnly goes on and
        // lights surfaces. The entry made here carries just the pointer and kind -1, since
        // draw_sky() reads colour and direction from the light itself.
        if (l->sky_mode == Light::SkyMode::SkyOnly && l->kind() == Light::Kind::Directional) {
          LightData d;
          d.light = l;
          d.kind = -1;  // shows in the sky only
          f.lights.push_back(d);
          continue;
        }
        LightData d;
        d.light = l;
        d.kind = l->kind() == Light::Kind::Directional ? 0 : l->kind() == Light::Kind::Omni ? 1 : l->kind() == Light::Kind::Spot ? 2 : 3;
        const Transform3D& t = l->global_transform();
        d.world_position = t.origin;
        // A negative light gets negative energy, so adding it up in the shader takes light away.
        Vec3 rgb = linear_rgb(l->color) * l->energy * (l->negative ? -1.0f : 1.0f);
        d.color = Vec4(rgb, l->specular);
        const Vec3 p = Vec3(f.view * Vec4(t.origin, 1.0f));
        // A light shines along its negative z axis. The 0 in w keeps the camera's position out of
        // the result, which is a direction. draw_sky() uses the same axis the other way round, as
        // it wants the way toward the light.
        const Vec3 dir = normalized(Vec3(f.view * Vec4(-t.basis[2], 0.0f)));
        d.position = Vec4(p, float(d.kind));
        // The lower bound keeps the range above 0 for a shader that divides by it. lights_for()
        // reads the same w component as the reach of the light.
        d.direction = Vec4(dir, std::max(l->range, 1e-4f));
        // The cone angle is in degrees and goes over as a cosine: 60 degrees becomes 0.5, and a
        // narrower cone gives a larger number.
        d.params = Vec4(l->attenuation, std::cos(l->spot_angle * kPiF / 180.0f), l->spot_angle_attenuation, 0.0f);
        f.lights.push_back(d);
      }
    }
    return f;
  }

  void clear_target(Viewport& vp, const std::shared_ptr<Environment>& env) {
    // The same background the null backend reports.
    Color bg = vp.clear_color();
    if (env && env->background == BackgroundMode::Color) bg = env->background_color;
    if (vp.transparent_background()) bg.a = 0.0f;
    // glClear obeys the scissor box and the depth and colour masks, so all are opened first. With
    // depth writes left off by an earlier draw, the old depth would stay and hide new surfaces.
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(bg.r, bg.g, bg.b, bg.a);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }

  void draw(Viewport& vp) {
    const auto cpu_start = std::chrono::steady_clock::now();
    Target& t = target_for(vp);
    if (vp.measure_render_time()) {
      if (!t.query) glGenQueries(1, &t.query);
      double gpu_ms = vp.render_gpu_ms();
      // The GPU runs behind, so the time read here belongs to an earlier frame. Only a result that
      // is ready is fetched, as asking sooner would stall until the GPU is done; until then the
      // viewport keeps its last figure. Nanoseconds become milliseconds: 2500000 gives 2.5.
      if (t.query_pending) {
        GLint available = 0;
        glGetQueryObjectiv(t.query, GL_QUERY_RESULT_AVAILABLE, &available);
        if (available) {
          GLuint64 ns = 0;
          glGetQueryObjectui64v(t.query, GL_QUERY_RESULT, &ns);
          gpu_ms = double(ns) / 1.0e6;
          t.query_pending = false;
        }
      }
      // Stores the GPU time beside the old CPU time; the end of this method does the reverse, so
      // neither overwrites the other.
      vp.set_render_times(vp.render_cpu_ms(), gpu_ms);
      if (!t.query_pending) glBeginQuery(GL_TIME_ELAPSED, t.query);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, t.draw_fbo());
    glViewport(0, 0, t.size.x, t.size.y);
    Camera* cam = vp.camera();
    // Without a camera the viewport is only cleared, and the world's environment is asked for the
    // background.
    std::shared_ptr<Environment> env = cam ? cam->effective_environment() : (vp.world() ? vp.world()->environment() : nullptr);
    clear_target(vp, env);
    DrawStats st;
    if (cam) {
      FrameData f = frame_for(vp, *cam, env);
      for (const LightData& l : f.lights) st.lights += l.kind >= 0 ? 1 : 0;
      // Lights for the sky only stay out of the surfaces' light lists.
      std::vector<LightData> sky_lights = f.lights;
      // Has to happen before collect(), because DrawItem::lights holds indices into this list and
      // removing entries later would shift them.
      std::erase_if(f.lights, [](const LightData& l) { return l.kind < 0; });
      if (env && env->background == BackgroundMode::Sky && !vp.transparent_background()) {
        FrameData sky_frame = f;
        sky_frame.lights.clear();
        for (const LightData& l : sky_lights)
          if (l.light->kind() == Light::Kind::Directional) {
            LightData d = l;
            // draw_sky() accepts kind 0 alone, so sky-only lights get their -1 turned back.
            d.kind = 0;
            sky_frame.lights.push_back(d);
          }
        draw_sky(*env, sky_frame, t);
      }
      Collect c;
      c.frame = &f;
      // Projection times view leads from world to clip space, so the planes come out in world
      // space, where global_aabb() gives its boxes.
      c.frustum = frustum_planes(f.projection * f.view);
      if (auto world = vp.world())
        for (GeometryInstance* g : world->geometry_for(cam->cull_mask())) collect(c, g);
      // Pointers into c.items are good from here on because collecting is over; adding another
      // item could move the storage.
      std::vector<const DrawItem*> opaque, alpha;
      for (const DrawItem& item : c.items) (item.state.transparent ? alpha : opaque).push_back(&item);
      // Grouping by program saves switches, and near to far within a program lets the depth test
      // reject hidden pixels early. The order of the addresses has no meaning beyond keeping equal
      // programs together.
      std::stable_sort(opaque.begin(), opaque.end(), [](const DrawItem* a, const DrawItem* b) {
        if (a->program != b->program) return a->program < b->program;
        return a->depth < b->depth;
      });
      // Render priority first (higher on top), then far to near.
      std::stable_sort(alpha.begin(), alpha.end(), [](const DrawItem* a, const DrawItem* b) {
        if (a->priority != b->priority) return a->priority < b->priority;
        if (a->depth != b->depth) return a->depth > b->depth;
        return a->order < b->order;
      });
      for (const DrawItem* item : opaque) draw_item(*item, f, t, st);
      const bool wants_screen = std::any_of(alpha.begin(), alpha.end(), [](const DrawItem* i) {
        return i->program->info.uses_screen_texture || i->program->info.uses_depth_texture;
      });
      // Taken once between the two lists, so a shader that reads the screen sees the sky and the
      // opaque surfaces but no blended ones, not even those drawn before it.
      if (wants_screen) copy_screen(t);
      for (const DrawItem* item : alpha) draw_item(*item, f, t, st);
      st.objects = c.stats.objects;
      st.culled = c.stats.culled;
    }
    glBindVertexArray(0);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    // Resolves the samples into the plain framebuffer, from which read(), present() and viewport
    // textures take the image. Only colour is resolved; the depth of the plain framebuffer is not
    // filled.
    if (t.samples > 0) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, t.ms_fbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
      glBlitFramebuffer(0, 0, t.size.x, t.size.y, 0, 0, t.size.x, t.size.y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    t.drawn = true;
    // Each glGetError() call hands out and clears one error, so the loop empties what has piled up
    // since the last check. The limit ends it if errors never run out.
    for (int guard = 0; glGetError() != GL_NO_ERROR && guard < 64; ++guard) ++st.gl_errors;
    stats[vp.id()] = st;
    if (vp.measure_render_time()) {
      // A query was begun above exactly when query_pending is false at this point, so this end has
      // its matching begin. If an older result is still awaited, neither call is made.
      if (!t.query_pending) {
        glEndQuery(GL_TIME_ELAPSED);
        t.query_pending = true;
      }
      const double cpu_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cpu_start).count();
      vp.set_render_times(cpu_ms, vp.render_gpu_ms());
    }
  }

  Image read(const Target& t) {
    Image img(t.size.x, t.size.y, ImageFormat::RGBA8);
    if (img.is_empty()) return img;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<std::uint8_t> rows(std::size_t(t.size.x) * std::size_t(t.size.y) * 4);
    glReadPixels(0, 0, t.size.x, t.size.y, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL's first row is the bottom one; an Image starts at the top.
    const std::size_t stride = std::size_t(t.size.x) * 4;
    // Turns the image over: with a height of 4, image row 0 comes from GL row 3 and image row 3
    // from GL row 0.
    for (int y = 0; y < t.size.y; ++y)
      std::memcpy(img.base_data() + std::size_t(y) * stride, rows.data() + std::size_t(t.size.y - 1 - y) * stride, stride);
    return img;
  }
};

// ---- GlRenderServer ------------------------------------------------------------

GlRenderServer::GlRenderServer() : impl_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr can delete an Impl only where that type is complete.
GlRenderServer::~GlRenderServer() = default;

// Returns null when no context can be made, with the reason in why if the caller gave one. The
// tree is kept as a plain pointer, so it has to outlive the server.
std::unique_ptr<GlRenderServer> GlRenderServer::create_headless(SceneTree& tree, Vec2i main_size, std::string* why) {
  std::string reason;
  auto ctx = create_egl_context(reason);
  if (!ctx) {
    if (why) *why = reason;
    return nullptr;
  }
  std::unique_ptr<GlRenderServer> s(new GlRenderServer());
  s->impl_->tree = &tree;
  s->impl_->ctx = std::move(ctx);
  // Negative sizes become 0, and draw_viewport() skips a viewport of that size.
  s->impl_->headless_size = Vec2i(std::max(0, main_size.x), std::max(0, main_size.y));
  s->impl_->start_ms = tree.now_ms();
  s->impl_->init_gl();
  return s;
}

// Works like create_headless(), but the size given is only a starting point: installed() and
// begin_frame() ask the context for the size of its framebuffer.
std::unique_ptr<GlRenderServer> GlRenderServer::create_windowed(SceneTree& tree, const std::string& title, Vec2i size,
                                                                std::string* why) {
  std::string reason;
  auto ctx = create_window_context(tree, title, size, reason);
  if (!ctx) {
    if (why) *why = reason;
    return nullptr;
  }
  std::unique_ptr<GlRenderServer> s(new GlRenderServer());
  s->impl_->tree = &tree;
  s->impl_->ctx = std::move(ctx);
  s->impl_->headless_size = size;
  s->impl_->start_ms = tree.now_ms();
  s->impl_->init_gl();
  return s;
}

const char* GlRenderServer::name() const { return windowed() ? "gl_window" : "gl_headless"; }

bool GlRenderServer::windowed() const { return impl_->ctx && impl_->ctx->windowed(); }

const std::string& GlRenderServer::gl_renderer() const { return impl_->renderer; }

const std::string& GlRenderServer::gl_version() const { return impl_->version; }

ShaderBuild GlRenderServer::build_shader(const Shader& shader) {
  ShaderBuild b;
  if (!impl_->current()) {
    b.message = "no GL context";
    return b;
  }
  // Goes through the cache that drawing uses, so a shader checked here is not built again at its
  // first draw unless its version has changed. The null owner leaves a new entry untracked.
  Program* p = impl_->user_program(shader, nullptr);
  b.ok = p->ok;
  b.message = p->message;
  b.vertex_glsl = p->info.vertex;
  b.fragment_glsl = p->info.fragment;
  return b;
}

// Setting an empty value removes the parameter, and shaders that use it go back to their declared
// default. No program has to be told: globals are looked up again at each draw.
void GlRenderServer::set_global_shader_parameter(std::string_view name, ShaderValue value) {
  if (std::holds_alternative<std::monostate>(value)) impl_->globals.erase(std::string(name));
  else impl_->globals[std::string(name)] = std::move(value);
}

ShaderValue GlRenderServer::global_shader_parameter(std::string_view name) const {
  auto it = impl_->globals.find(name);
  return it == impl_->globals.end() ? ShaderValue() : it->second;
}

// The figures of the viewport's last finished draw. One not drawn yet, or dropped by
// begin_frame(), gives a default DrawStats.
DrawStats GlRenderServer::stats(const Viewport& viewport) const {
  auto it = impl_->stats.find(viewport.id());
  return it == impl_->stats.end() ? DrawStats() : it->second;
}

void GlRenderServer::installed() {
  Vec2i size = impl_->headless_size;
  if (windowed()) size = impl_->ctx->framebuffer_size();
  main_viewport()->set_size(size);
}

void GlRenderServer::begin_frame() {
  if (!impl_->current()) return;
  if (windowed()) {
    Vec2i fb = impl_->ctx->framebuffer_size();
    // Done before drawing, so target_for() sees the new size in this same frame and makes new
    // buffers.
    if (fb != main_viewport()->size()) main_viewport()->set_size(fb);
  }
  impl_->res.sweep();
  // Targets of viewports that left the tree go with them.
  std::set<ObjectId> live;
  // The viewports are gathered into a set first, and targets missing from it are released. erase()
  // returns the next entry, so the loops step on by themselves only when nothing was erased. The
  // GL objects have to be released before the entry goes, as erasing it frees only the memory.
  for (Viewport* v : viewports()) live.insert(v->id());
  for (auto it = impl_->targets.begin(); it != impl_->targets.end();) {
    if (!live.count(it->first)) {
      it->second.release();
      impl_->stats.erase(it->first);
      it = impl_->targets.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = impl_->user_programs.begin(); it != impl_->user_programs.end();) {
    const UserProgram& up = it->second;
    // Untracked entries have an empty owner, which also counts as expired; without the first test
    // they would be dropped each frame.
    if (up.tracked && up.owner.expired()) {
      it->second.program.release();
      it = impl_->user_programs.erase(it);
    } else {
      ++it;
    }
  }
}

void GlRenderServer::draw_viewport(Viewport& viewport) {
  // An empty size is turned away because GL would have no image to make and frame_for() divides by
  // the height.
  if (!impl_->current() || viewport.size().x <= 0 || viewport.size().y <= 0) return;
  impl_->draw(viewport);
}

void GlRenderServer::end_frame() {
  // Hands the commands to the driver without waiting for them to finish.
  if (impl_->current()) glFlush();
}

Image GlRenderServer::read_viewport(const Viewport& viewport) {
  auto it = impl_->targets.find(viewport.id());
  // An empty Image is returned for a viewport that has not been drawn or when the context cannot
  // be made current. The map is searched without creating an entry.
  if (it == impl_->targets.end() || !it->second.drawn || !impl_->current()) return Image();
  return impl_->read(it->second);
}

bool GlRenderServer::present() {
  // True means carry on. A headless server has nothing to show and says so each time; a windowed
  // one returns false once its window should close or its context cannot be made current.
  if (!windowed()) return true;
  if (!impl_->current()) return false;
  const Vec2i fb = impl_->ctx->framebuffer_size();
  auto it = main_viewport() ? impl_->targets.find(main_viewport()->id()) : impl_->targets.end();
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glViewport(0, 0, fb.x, fb.y);
  if (it != impl_->targets.end() && it->second.drawn) {
    const Target& t = it->second;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
    // Both rectangles start at the bottom, so nothing is turned over here, unlike in read().
    // GL_LINEAR smooths the picture if the window has changed size since begin_frame().
    glBlitFramebuffer(0, 0, t.size.x, t.size.y, 0, 0, fb.x, fb.y, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  } else {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  impl_->ctx->swap_buffers();
  impl_->ctx->poll_events();
  return !impl_->ctx->should_close();
}

void GlRenderServer::close_window() {
  // Only asks for closing; the caller learns of it from the result of present().
  if (windowed()) impl_->ctx->request_close();
}

unsigned long GlRenderServer::native_window() const { return impl_->ctx ? impl_->ctx->native_window() : 0; }

}  // namespace orv::gl
