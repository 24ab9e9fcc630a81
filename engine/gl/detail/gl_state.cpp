#include "engine/gl/detail/gl_state.h"

#include <algorithm>

namespace orv::gl {

namespace {

GLenum stencil_func(StencilCompare c) {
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

}  // namespace

void GlState::use_program(GLuint program) {
  if (program_known_ && program_ == program) return;
  glUseProgram(program);
  program_ = program;
  program_known_ = true;
  ++counts_.programs;
}

void GlState::set_enabled(GLenum cap, bool on, bool& known_on, bool& known, int& counter) {
  if (known && known_on == on) return;
  if (on) glEnable(cap);
  else glDisable(cap);
  known_on = on;
  known = true;
  ++counter;
}

void GlState::set_raster(const RasterState& s) {
  const bool culls = s.cull != CullMode::Disabled;
  set_enabled(GL_CULL_FACE, culls, cull_on_, cull_known_, counts_.cull);
  const GLenum face = s.cull == CullMode::Front ? GL_FRONT : GL_BACK;
  if (culls && (!cull_face_known_ || cull_face_ != face)) {
    glCullFace(face);
    cull_face_ = face;
    cull_face_known_ = true;
    ++counts_.cull;
  }
  if (!front_known_ || front_clockwise_ != s.front_clockwise) {
    glFrontFace(s.front_clockwise ? GL_CW : GL_CCW);
    front_clockwise_ = s.front_clockwise;
    front_known_ = true;
    ++counts_.cull;
  }
  set_enabled(GL_DEPTH_TEST, s.depth_test, depth_test_on_, depth_test_known_, counts_.depth);
  if (!depth_func_known_) {
    // Equal depth passes: next passes and overlays draw over their own surface.
    glDepthFunc(GL_LEQUAL);
    depth_func_known_ = true;
    ++counts_.depth;
  }
  if (!depth_write_known_ || depth_write_ != s.depth_write) {
    glDepthMask(s.depth_write ? GL_TRUE : GL_FALSE);
    depth_write_ = s.depth_write;
    depth_write_known_ = true;
    ++counts_.depth;
  }
  if (!color_known_ || color_write_ != s.color_write) {
    const GLboolean c = s.color_write ? GL_TRUE : GL_FALSE;
    glColorMask(c, c, c, c);
    color_write_ = s.color_write;
    color_known_ = true;
    ++counts_.color_masks;
  }
  set_blend(s);
  set_stencil(s.stencil);
}

void GlState::set_blend(const RasterState& s) {
  set_enabled(GL_BLEND, s.blend, blend_on_, blend_known_, counts_.blend);
  if (!s.blend || (blend_mode_known_ && blend_mode_ == s.blend_mode)) return;
  glBlendEquation(s.blend_mode == BlendMode::Subtract ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD);
  switch (s.blend_mode) {
    case BlendMode::Mix:
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case BlendMode::Add:
    case BlendMode::Subtract:
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
      break;
    case BlendMode::Multiply:
      glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ZERO, GL_ONE);
      break;
    case BlendMode::PremultipliedAlpha:
      glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
  }
  counts_.blend += 2;
  blend_mode_ = s.blend_mode;
  blend_mode_known_ = true;
}

void GlState::set_stencil(const StencilState& s) {
  set_enabled(GL_STENCIL_TEST, s.used(), stencil_on_, stencil_known_, counts_.stencil);
  if (!s.used() || (stencil_mode_known_ && stencil_ == s)) return;
  const GLint ref = std::clamp(s.reference, 0, 255);
  glStencilFunc(stencil_func(s.compare), ref, 0xFF);
  // Only where the whole test passed (stencil and depth) does it write.
  glStencilOp(GL_KEEP, GL_KEEP, s.write ? GL_REPLACE : GL_KEEP);
  glStencilMask(s.write ? 0xFF : 0x00);
  counts_.stencil += 3;
  stencil_ = s;
  stencil_mode_known_ = true;
}

void GlState::active_unit(int unit) {
  if (active_ == unit) return;
  glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  active_ = unit;
  ++counts_.textures;
}

void GlState::bind_texture(int unit, GLenum target, GLuint texture) {
  if (unit < 0) return;
  if (unit >= kUnits) {
    active_unit(unit);
    glBindTexture(target, texture);
    ++counts_.textures;
    return;
  }
  Unit& u = units_[std::size_t(unit)];
  if (u.known && u.target == target && u.texture == texture) return;
  active_unit(unit);
  // A unit holds one texture per target: the one bound before under another
  // target stays there, unsampled, which is harmless.
  glBindTexture(target, texture);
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
  glBindSampler(GLuint(unit), sampler);
  ++counts_.samplers;
}

void GlState::bind_vertex_array(GLuint vao) {
  if (vao_known_ && vao_ == vao) return;
  glBindVertexArray(vao);
  vao_ = vao;
  vao_known_ = true;
  ++counts_.vertex_arrays;
}

void GlState::bind_uniform_range(GLuint binding, GLuint buffer, GLintptr offset, GLsizeiptr size) {
  if (binding < ranges_.size()) {
    UniformRange& r = ranges_[binding];
    if (r.known && r.buffer == buffer && r.offset == offset && r.size == size) return;
    r = UniformRange{buffer, offset, size, true};
  }
  glBindBufferRange(GL_UNIFORM_BUFFER, binding, buffer, offset, size);
  ++counts_.buffers;
}

void GlState::forget() {
  program_known_ = false;
  cull_known_ = cull_face_known_ = front_known_ = false;
  depth_test_known_ = depth_write_known_ = depth_func_known_ = false;
  color_known_ = blend_known_ = blend_mode_known_ = false;
  stencil_known_ = stencil_mode_known_ = false;
  for (UniformRange& r : ranges_) r.known = false;
  forget_bindings();
}

void GlState::forget_bindings() {
  active_ = -1;
  for (Unit& u : units_) u.known = u.sampler_known = false;
  vao_known_ = false;
}

GlCallCounts GlState::take_counts() {
  const GlCallCounts out = counts_;
  counts_ = GlCallCounts();
  return out;
}

}  // namespace orv::gl
