/*
 * Filters GL state changes: a setter compares its arguments with the value held, returns if they
 * match, and otherwise calls GL, stores the new value and, for most kinds, bumps a counter. Single
 * values are optionals, and an empty optional equals no value, so unknown state goes through;
 * texture units and uniform ranges carry known flags for the same purpose. set_raster turns a
 * whole draw description into these setters. The delete functions copy into the cache what GL does
 * to its bindings, forget empties the cache, and verify reads GL back to compare. Apart from the
 * cache, a flag records whether draws wait in the driver's queue, and hand_over flushes only when
 * it is set.
 */
#include "engine/gl/detail/gl_state.h"
#include "engine/gl/detail/gl_storage.h"

#include <algorithm>
#include <cstdio>

namespace orv::gl {

namespace {

// Maps the renderer's comparison to GL's. The return after the switch serves only a value outside
// the enumerators, and lets every fragment pass.
GLenum stencil_func_of(StencilCompare c) {
  switch (c) {
    case StencilCompare::Always:
      return GL_ALWAYS;
    case StencilCompare::Never:
      return GL_NEVER;
    case StencilCompare::Less:
      return GL_LESS;
    case StencilCompare::LessOrEqual:
      return GL_LEQUAL;
    case StencilCompare::Greater:
      return GL_GREATER;
    case StencilCompare::GreaterOrEqual:
      return GL_GEQUAL;
    case StencilCompare::Equal:
      return GL_EQUAL;
    case StencilCompare::NotEqual:
      return GL_NOTEQUAL;
  }
  return GL_ALWAYS;
}

// The query name that tells which texture is bound to a target. verify takes 0 as "cannot be
// asked" and skips the unit's texture, so a target newly used with bind_texture needs a case here
// to be checked.
GLenum binding_of(GLenum target) {
  switch (target) {
    case GL_TEXTURE_2D:
      return GL_TEXTURE_BINDING_2D;
    case GL_TEXTURE_2D_ARRAY:
      return GL_TEXTURE_BINDING_2D_ARRAY;
    case GL_TEXTURE_CUBE_MAP:
      return GL_TEXTURE_BINDING_CUBE_MAP;
    case GL_TEXTURE_3D:
      return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_BUFFER:
      return GL_TEXTURE_BINDING_BUFFER;
    case GL_TEXTURE_2D_MULTISAMPLE:
      return GL_TEXTURE_BINDING_2D_MULTISAMPLE;
    case GL_TEXTURE_RECTANGLE:
      return GL_TEXTURE_BINDING_RECTANGLE;
    default:
      return 0;
  }
}

// Indexed by GlState::Cap, so the order must be that of the enum: entry 0 is kBlend, entry 6
// kFramebufferSrgb. A new capability needs its place in the enum before kCaps, here and in
// kCapNames.
constexpr GLenum kCapEnums[] = {GL_BLEND,        GL_CULL_FACE,           GL_DEPTH_TEST,       GL_STENCIL_TEST,
                                GL_SCISSOR_TEST, GL_POLYGON_OFFSET_FILL, GL_FRAMEBUFFER_SRGB};
constexpr const char* kCapNames[] = {"GL_BLEND",        "GL_CULL_FACE",           "GL_DEPTH_TEST",      "GL_STENCIL_TEST",
                                     "GL_SCISSOR_TEST", "GL_POLYGON_OFFSET_FILL", "GL_FRAMEBUFFER_SRGB"};

GLint get_int(GLenum what) {
  GLint v = 0;
  glGetIntegerv(what, &v);
  return v;
}

// Bits of stencil the bound draw framebuffer has: GL answers the stencil
// reference clamped to them.
int stencil_bits() {
  // The binding is asked of GL and not taken from the cache, since verify must hold even where the
  // cache is wrong.
  const GLint fbo = get_int(GL_DRAW_FRAMEBUFFER_BINDING);
  // A context without a window has no default framebuffer to ask.
  if (fbo == 0 && glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_UNDEFINED) return 0;
  // The default framebuffer names its stencil buffer GL_STENCIL, a framebuffer object
  // GL_STENCIL_ATTACHMENT; GL rejects the one in place of the other.
  const GLenum attachment = fbo == 0 ? GLenum(GL_STENCIL) : GLenum(GL_STENCIL_ATTACHMENT);
  GLint type = GL_NONE;
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
  // With nothing attached there is no size to ask for: the query would raise a GL error.
  if (type == GL_NONE) return 0;
  GLint bits = 0;
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &bits);
  return bits;
}

std::string hex(unsigned v) {
  // The longest text for a 32-bit value is "0x", eight digits and the terminator, 11 characters,
  // so 16 hold it.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// Collects "what: cache X, GL Y" for each part that differs.
struct Mismatches {
  std::vector<std::string> out;
  // Both sides come as long long, so that signed and unsigned 32-bit values, booleans and 64-bit
  // buffer offsets compare without wrapping. With as_hex, enums print as in the GL headers:
  // GL_LEQUAL gives 0x203.
  void check(const std::string& what, long long cache, long long gl, bool as_hex = false) {
    if (cache == gl) return;
    auto text = [as_hex](long long v) { return as_hex ? hex(unsigned(v)) : std::to_string(v); };
    out.push_back(what + ": cache " + text(cache) + ", GL " + text(gl));
  }
};

}  // namespace

// The position of a capability in caps_, or -1 for one the cache does not follow. Callers must
// test for -1 before they index.
int GlState::cap_index(GLenum cap) {
  for (int i = 0; i < kCaps; ++i)
    if (kCapEnums[i] == cap) return i;
  return -1;
}

// The counter a capability's switches are added to, shared with the other calls of its group:
// depth_func and enable(GL_DEPTH_TEST) both count as depth. Scissor, polygon offset and sRGB have
// none and give nullptr.
int* GlState::cap_counter(int index) {
  switch (index) {
    case kBlend:
      return &counts_.blend;
    case kCull:
      return &counts_.cull;
    case kDepth:
      return &counts_.depth;
    case kStencil:
      return &counts_.stencil;
    default:
      return nullptr;
  }
}

void GlState::use_program(GLuint program) {
  // Every pass puts its program to use before it draws, whatever it draws
  // with (see hand_over): draws may be queued from here on.
  if (program) draws_queued_ = true;
  // The queue flag is set above this return, so a pass that uses the same program again still
  // counts as drawing.
  if (program_ == program) return;
  glUseProgram(program);
  program_ = program;
  ++counts_.programs;
}

void GlState::bind_vertex_array(GLuint vao) {
  if (vao_ == vao) return;
  glBindVertexArray(vao);
  vao_ = vao;
  ++counts_.vertex_arrays;
}

// Draw and read bindings are cached apart. GL_FRAMEBUFFER is skipped only when both already match:
// with draw at 5 and read at 0, binding 5 to GL_FRAMEBUFFER still goes through, because the read
// side differs.
void GlState::bind_framebuffer(GLenum target, GLuint fbo) {
  switch (target) {
    case GL_FRAMEBUFFER:
      if (draw_fbo_ == fbo && read_fbo_ == fbo) return;
      draw_fbo_ = read_fbo_ = fbo;
      break;
    case GL_DRAW_FRAMEBUFFER:
      if (draw_fbo_ == fbo) return;
      draw_fbo_ = fbo;
      break;
    case GL_READ_FRAMEBUFFER:
      if (read_fbo_ == fbo) return;
      read_fbo_ = fbo;
      break;
    default:
      break;
  }
  glBindFramebuffer(target, fbo);
}

void GlState::enable(GLenum cap, bool on) {
  const int i = cap_index(cap);
  // After forget the entry is empty, which equals neither true nor false, so even a request to
  // disable reaches GL once.
  if (i >= 0 && caps_[std::size_t(i)] == on) return;
  if (on) glEnable(cap);
  else glDisable(cap);
  // An untracked capability has reached GL by now; going on would index caps_ with -1.
  if (i < 0) return;
  caps_[std::size_t(i)] = on;
  if (int* counter = cap_counter(i)) ++*counter;
}

void GlState::viewport(GLint x, GLint y, GLsizei width, GLsizei height) {
  const Rect r{x, y, width, height};
  if (viewport_ == r) return;
  glViewport(x, y, width, height);
  viewport_ = r;
}

// On false, `out` is left untouched, so the caller must check the result before it reads the
// array.
bool GlState::viewport_of(GLint out[4]) const {
  if (!viewport_) return false;
  out[0] = viewport_->x;
  out[1] = viewport_->y;
  out[2] = viewport_->w;
  out[3] = viewport_->h;
  return true;
}

void GlState::scissor(GLint x, GLint y, GLsizei width, GLsizei height) {
  const Rect r{x, y, width, height};
  if (scissor_ == r) return;
  glScissor(x, y, width, height);
  scissor_ = r;
}

void GlState::depth_func(GLenum func) {
  if (depth_func_ == func) return;
  glDepthFunc(func);
  depth_func_ = func;
  ++counts_.depth;
}

void GlState::depth_mask(bool write) {
  if (depth_mask_ == write) return;
  glDepthMask(write ? GL_TRUE : GL_FALSE);
  depth_mask_ = write;
  ++counts_.depth;
}

// One bool stands for four channels, so a mask that differs by channel can't be held here; set
// directly in GL, it would leave the cache wrong until forget.
void GlState::color_mask(bool write) {
  if (color_mask_ == write) return;
  const GLboolean c = write ? GL_TRUE : GL_FALSE;
  glColorMask(c, c, c, c);
  color_mask_ = write;
  ++counts_.color_masks;
}

void GlState::cull_face(GLenum face) {
  if (cull_face_ == face) return;
  glCullFace(face);
  cull_face_ = face;
  ++counts_.cull;
}

void GlState::front_face(GLenum winding) {
  if (front_face_ == winding) return;
  glFrontFace(winding);
  front_face_ = winding;
  ++counts_.cull;
}

void GlState::blend_equation(GLenum equation) {
  if (blend_equation_ == equation) return;
  glBlendEquation(equation);
  blend_equation_ = equation;
  ++counts_.blend;
}

// Compared as one set of four: a change in a single factor sends all four again, as
// glBlendFuncSeparate takes them together.
void GlState::blend_func(GLenum src_rgb, GLenum dst_rgb, GLenum src_alpha, GLenum dst_alpha) {
  const std::array<GLenum, 4> f{src_rgb, dst_rgb, src_alpha, dst_alpha};
  if (blend_func_ == f) return;
  glBlendFuncSeparate(src_rgb, dst_rgb, src_alpha, dst_alpha);
  blend_func_ = f;
  ++counts_.blend;
}

void GlState::stencil_func(GLenum func, GLint ref, GLuint mask) {
  const StencilFunc f{func, ref, mask};
  if (stencil_func_ == f) return;
  glStencilFunc(func, ref, mask);
  stencil_func_ = f;
  ++counts_.stencil;
}

void GlState::stencil_op(GLenum fail, GLenum depth_fail, GLenum pass) {
  const std::array<GLenum, 3> op{fail, depth_fail, pass};
  if (stencil_op_ == op) return;
  glStencilOp(fail, depth_fail, pass);
  stencil_op_ = op;
  ++counts_.stencil;
}

void GlState::stencil_mask(GLuint mask) {
  if (stencil_mask_ == mask) return;
  glStencilMask(mask);
  stencil_mask_ = mask;
  ++counts_.stencil;
}

void GlState::polygon_offset(GLfloat factor, GLfloat units) {
  const std::array<GLfloat, 2> o{factor, units};
  if (polygon_offset_ == o) return;
  glPolygonOffset(factor, units);
  polygon_offset_ = o;
}

// Sets only what matters to the draw. The cull face, blend function and stencil settings keep
// their former values while their test is off, since GL ignores them then, and they are set again
// when a later item turns the test on. Going through the setters, an item with the same state as
// its neighbour makes no GL call at all.
void GlState::set_raster(const RasterState& s) {
  const bool culls = s.cull != CullMode::Disabled;
  enable(GL_CULL_FACE, culls);
  if (culls) cull_face(s.cull == CullMode::Front ? GL_FRONT : GL_BACK);
  front_face(s.front_clockwise ? GL_CW : GL_CCW);
  enable(GL_DEPTH_TEST, s.depth_test);
  // Equal depth passes: next passes and overlays draw over their own surface.
  depth_func(GL_LEQUAL);
  // GL writes no depth while the depth test is off, whatever this mask says. The mask also governs
  // glClear, as the colour and stencil masks do, so a pass that clears must set the masks it needs
  // first.
  depth_mask(s.depth_write);
  color_mask(s.color_write);
  enable(GL_BLEND, s.blend);
  if (s.blend) {
    // Reverse subtract takes the source from the destination: with the factors below, destination
    // 0.75, source 0.5 and alpha 0.5 give 0.75 - 0.25 = 0.5. The equation is set on each blended
    // draw, or a Subtract item would leave its own to the next.
    blend_equation(s.blend_mode == BlendMode::Subtract ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD);
    switch (s.blend_mode) {
      case BlendMode::Mix:
        // Alpha has its own source factor, GL_ONE, so that coverage builds up: source alpha 0.25
        // over 0.5 gives 0.25 + 0.75 * 0.5 = 0.625. With GL_SRC_ALPHA there the source alpha would
        // be squared.
        blend_func(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
      case BlendMode::Add:
      case BlendMode::Subtract:
        // The alpha factors zero and one keep the destination's alpha under both equations, since
        // adding or subtracting nothing leaves it as it is.
        blend_func(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
        break;
      case BlendMode::Multiply:
        // The source colour is scaled by the destination's and the destination's own term drops
        // out: 0.5 on 0.5 gives 0.25. The destination's alpha stays.
        blend_func(GL_DST_COLOR, GL_ZERO, GL_ZERO, GL_ONE);
        break;
      case BlendMode::PremultipliedAlpha:
        // The source colour already holds its alpha, so it goes in whole; only the destination is
        // dimmed.
        blend_func(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    }
  }
  const StencilState& st = s.stencil;
  enable(GL_STENCIL_TEST, st.used());
  if (st.used()) {
    // The range is that of an eight-bit stencil, which the mask 0xFF covers in full: a reference
    // of 300 is set as 255.
    stencil_func(stencil_func_of(st.compare), std::clamp(st.reference, 0, 255), 0xFF);
    // Only where the whole test passed (stencil and depth) does it write.
    stencil_op(GL_KEEP, GL_KEEP, st.write ? GL_REPLACE : GL_KEEP);
    // A draw that only tests gets a zero write mask besides its keep operations.
    stencil_mask(st.write ? 0xFF : 0x00);
  }
}

// The unit that glBindTexture and texture uploads act on. It is cached like the rest, so code that
// calls glActiveTexture directly must put the old unit back, as verify does, or call forget.
void GlState::set_active_unit(int unit) {
  if (active_ == unit && unit >= 0) return;
  glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  active_ = unit;
  ++counts_.textures;
}

void GlState::bind_texture(int unit, GLenum target, GLuint texture) {
  if (unit < 0) return;
  // There is no slot to remember such a unit in, so both calls' effects are taken as unknown and
  // the bind goes to GL each time.
  if (unit >= kUnits) {
    set_active_unit(unit);
    glBindTexture(target, texture);
    ++counts_.textures;
    return;
  }
  Unit& u = units_[std::size_t(unit)];
  // A hit returns without making the unit active. A caller about to change the texture must
  // therefore select the unit itself, as edit_texture does before it calls this.
  if (u.known && u.target == target && u.texture == texture) return;
  set_active_unit(unit);
  // A unit holds one texture per target: the one bound before under another
  // target stays there, unsampled, which is harmless.
  glBindTexture(target, texture);
  // The slot is rebuilt whole, so the sampler fields are carried over: the sampler belongs to the
  // unit and not to the texture, and a texture bind leaves it in place.
  u = Unit{target, texture, true, u.sampler, u.sampler_known};
  ++counts_.textures;
}

void GlState::bind_sampler(int unit, GLuint sampler) {
  if (unit < 0) return;
  if (unit < kUnits) {
    Unit& u = units_[std::size_t(unit)];
    if (u.sampler_known && u.sampler == sampler) return;
    u.sampler = sampler;
    u.sampler_known = true;
  }
  // glBindSampler takes the unit's number, so the active unit neither matters nor changes.
  glBindSampler(GLuint(unit), sampler);
  ++counts_.samplers;
}

void GlState::bind_uniform_range(GLuint binding, GLuint buffer, GLintptr offset, GLsizeiptr size) {
  // The first four binding points are followed; one past them goes through each time. Moving to
  // another offset in the same buffer counts as a change, since buffer, offset and size must all
  // match.
  if (binding < ranges_.size()) {
    UniformRange& r = ranges_[binding];
    if (r.known && r.buffer == buffer && r.offset == offset && r.size == size) return;
    r = UniformRange{buffer, offset, size, true};
  }
  glBindBufferRange(GL_UNIFORM_BUFFER, binding, buffer, offset, size);
  ++counts_.buffers;
}

// GL puts 0 wherever a deleted texture was bound in the current context, and the cache follows. If
// it kept the old name, a new texture given that name would be taken as bound already and
// bind_texture would skip it. Zero names are passed over, as GL ignores them.
void GlState::delete_textures(GLsizei n, const GLuint* names) {
  if (n <= 0) return;
  glDeleteTextures(n, names);
  for (GLsizei i = 0; i < n; ++i)
    if (names[i])
      for (Unit& u : units_)
        if (u.known && u.texture == names[i]) u.texture = 0;
}

void GlState::delete_framebuffers(GLsizei n, const GLuint* names) {
  if (n <= 0) return;
  glDeleteFramebuffers(n, names);
  for (GLsizei i = 0; i < n; ++i) {
    if (!names[i]) continue;
    // Both bindings are checked, since one framebuffer can be bound for drawing and reading at
    // once; GL falls back to framebuffer 0 for each.
    if (draw_fbo_ == names[i]) draw_fbo_ = 0u;
    if (read_fbo_ == names[i]) read_fbo_ = 0u;
  }
}

void GlState::delete_vertex_arrays(GLsizei n, const GLuint* names) {
  if (n <= 0) return;
  glDeleteVertexArrays(n, names);
  for (GLsizei i = 0; i < n; ++i)
    if (names[i] && vao_ == names[i]) vao_ = 0u;
}

void GlState::delete_buffers(GLsizei n, const GLuint* names) {
  if (n <= 0) return;
  glDeleteBuffers(n, names);
  // A range is marked unknown and not set to 0, so the next bind_uniform_range on that binding
  // goes through whatever it asks for.
  for (GLsizei i = 0; i < n; ++i)
    for (UniformRange& r : ranges_)
      if (names[i] && r.known && r.buffer == names[i]) r.known = false;
}

void GlState::delete_samplers(GLsizei n, const GLuint* names) {
  if (n <= 0) return;
  glDeleteSamplers(n, names);
  for (GLsizei i = 0; i < n; ++i)
    for (Unit& u : units_)
      if (names[i] && u.sampler_known && u.sampler == names[i]) u.sampler = 0;
}

// Clears only what is believed of GL. The counters and the draws_queued_ flag stay, as foreign
// code does not undo calls already made or queued. A new cached value must be reset here too.
void GlState::forget() {
  program_.reset();
  draw_fbo_.reset();
  read_fbo_.reset();
  caps_.fill(std::nullopt);
  viewport_.reset();
  scissor_.reset();
  depth_func_.reset();
  depth_mask_.reset();
  color_mask_.reset();
  cull_face_.reset();
  front_face_.reset();
  blend_equation_.reset();
  blend_func_.reset();
  stencil_func_.reset();
  stencil_op_.reset();
  stencil_mask_.reset();
  polygon_offset_.reset();
  for (UniformRange& r : ranges_) r.known = false;
  forget_bindings();
}

void GlState::forget_bindings() {
  active_ = -1;
  // Only the flags are cleared; the old names remain in the slots, so they mean nothing unless the
  // flag is tested first.
  for (Unit& u : units_) u.known = u.sampler_known = false;
  vao_.reset();
}

// Checks only what the cache claims to know, so right after forget it returns an empty list. It
// calls GL directly and leaves the cache as it is, which also means it must leave GL as it found
// it.
std::vector<std::string> GlState::verify() const {
  Mismatches m;
  if (program_) m.check("program", *program_, get_int(GL_CURRENT_PROGRAM));
  if (vao_) m.check("vertex array", *vao_, get_int(GL_VERTEX_ARRAY_BINDING));
  if (draw_fbo_) m.check("draw framebuffer", *draw_fbo_, get_int(GL_DRAW_FRAMEBUFFER_BINDING));
  if (read_fbo_) m.check("read framebuffer", *read_fbo_, get_int(GL_READ_FRAMEBUFFER_BINDING));
  for (int i = 0; i < kCaps; ++i)
    if (caps_[std::size_t(i)]) m.check(kCapNames[i], *caps_[std::size_t(i)], glIsEnabled(kCapEnums[i]) == GL_TRUE);
  auto rect = [&m](const char* what, const Rect& r, GLenum name) {
    GLint gl[4] = {0, 0, 0, 0};
    glGetIntegerv(name, gl);
    const std::string w = what;
    m.check(w + " x", r.x, gl[0]);
    m.check(w + " y", r.y, gl[1]);
    m.check(w + " width", r.w, gl[2]);
    m.check(w + " height", r.h, gl[3]);
  };
  if (viewport_) rect("viewport", *viewport_, GL_VIEWPORT);
  if (scissor_) rect("scissor box", *scissor_, GL_SCISSOR_BOX);
  if (depth_func_) m.check("depth function", *depth_func_, get_int(GL_DEPTH_FUNC), true);
  if (depth_mask_) {
    GLboolean w = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &w);
    m.check("depth write", *depth_mask_, w == GL_TRUE);
  }
  if (color_mask_) {
    GLboolean c[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    glGetBooleanv(GL_COLOR_WRITEMASK, c);
    const char* channel[] = {"colour write red", "colour write green", "colour write blue", "colour write alpha"};
    for (int i = 0; i < 4; ++i) m.check(channel[i], *color_mask_, c[i] == GL_TRUE);
  }
  if (cull_face_) m.check("cull face", *cull_face_, get_int(GL_CULL_FACE_MODE), true);
  if (front_face_) m.check("front face", *front_face_, get_int(GL_FRONT_FACE), true);
  if (blend_equation_) {
    // glBlendEquation sets colour and alpha together, while GL reports them apart; code that set
    // just one of them shows here.
    m.check("blend equation rgb", *blend_equation_, get_int(GL_BLEND_EQUATION_RGB), true);
    m.check("blend equation alpha", *blend_equation_, get_int(GL_BLEND_EQUATION_ALPHA), true);
  }
  if (blend_func_) {
    const GLenum names[] = {GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA};
    const char* what[] = {"blend source rgb", "blend destination rgb", "blend source alpha",
                          "blend destination alpha"};
    for (int i = 0; i < 4; ++i) m.check(what[i], (*blend_func_)[std::size_t(i)], get_int(names[i]), true);
  }
  if (stencil_func_) {
    m.check("stencil function", stencil_func_->func, get_int(GL_STENCIL_FUNC), true);
    const int bits = stencil_bits();
    // The highest reference the buffer can hold: 8 bits give 255, and 0 bits give 0, so a cached
    // reference of 5 is then expected back as 0. From 31 bits on the limit is written out, as the
    // shift would no longer fit a GLint.
    const GLint most = bits >= 31 ? GLint(0x7FFFFFFF) : GLint((1u << bits) - 1u);
    m.check("stencil reference", std::clamp(stencil_func_->ref, GLint(0), most), get_int(GL_STENCIL_REF));
    // Only the low eight bits of GL's mask are compared, which matches the 0xFF and 0x00 that
    // set_raster passes; the write mask below is treated alike.
    m.check("stencil value mask", stencil_func_->mask, GLuint(get_int(GL_STENCIL_VALUE_MASK)) & 0xFFu, true);
  }
  if (stencil_op_) {
    m.check("stencil fail", (*stencil_op_)[0], get_int(GL_STENCIL_FAIL), true);
    m.check("stencil depth fail", (*stencil_op_)[1], get_int(GL_STENCIL_PASS_DEPTH_FAIL), true);
    m.check("stencil pass", (*stencil_op_)[2], get_int(GL_STENCIL_PASS_DEPTH_PASS), true);
  }
  if (stencil_mask_) m.check("stencil write mask", *stencil_mask_, GLuint(get_int(GL_STENCIL_WRITEMASK)) & 0xFFu, true);
  if (polygon_offset_) {
    GLfloat factor = 0, units = 0;
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    if (factor != (*polygon_offset_)[0] || units != (*polygon_offset_)[1])
      m.out.push_back("polygon offset: cache " + std::to_string((*polygon_offset_)[0]) + " " +
                      std::to_string((*polygon_offset_)[1]) + ", GL " + std::to_string(factor) + " " +
                      std::to_string(units));
  }
  // Read before the loop, which has to switch units to ask for their bindings, and set again after
  // it.
  const GLint active = get_int(GL_ACTIVE_TEXTURE);
  if (active_ >= 0) m.check("active texture unit", active_, active - GL_TEXTURE0);
  for (int i = 0; i < kUnits; ++i) {
    const Unit& u = units_[std::size_t(i)];
    if (!u.known && !u.sampler_known) continue;
    const std::string unit = "unit " + std::to_string(i);
    if (u.known && binding_of(u.target)) {
      glActiveTexture(GLenum(GL_TEXTURE0 + i));
      m.check(unit + " texture", u.texture, get_int(binding_of(u.target)));
    }
    if (u.sampler_known) {
      glActiveTexture(GLenum(GL_TEXTURE0 + i));
      m.check(unit + " sampler", u.sampler, get_int(GL_SAMPLER_BINDING));
    }
  }
  glActiveTexture(GLenum(active));
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    const UniformRange& r = ranges_[i];
    if (!r.known) continue;
    GLint buffer = 0;
    GLint64 start = 0, size = 0;
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, GLuint(i), &buffer);
    glGetInteger64i_v(GL_UNIFORM_BUFFER_START, GLuint(i), &start);
    glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, GLuint(i), &size);
    const std::string binding = "uniform buffer binding " + std::to_string(i);
    m.check(binding, r.buffer, buffer);
    // Offset and size are compared only when the buffer agrees; for another buffer they would just
    // add two lines to the same mismatch.
    if (r.buffer && GLuint(buffer) == r.buffer) {
      m.check(binding + " offset", r.offset, start);
      m.check(binding + " size", r.size, size);
    }
  }
  // m.out is a member of a local, which a plain return would copy; the move avoids that.
  return std::move(m.out);
}

bool GlState::hand_over() {
  if (!draws_queued_) return false;
  // The qualified name picks the free function that flushes. Without it the member would call
  // itself.
  gl::hand_over();
  draws_queued_ = false;
  ++hand_overs_;
  return true;
}

// Returns the counts and starts again from zero, so each call covers the time since the one
// before, such as a frame.
GlCallCounts GlState::take_counts() {
  const GlCallCounts out = counts_;
  counts_ = GlCallCounts();
  return out;
}

}  // namespace orv::gl
