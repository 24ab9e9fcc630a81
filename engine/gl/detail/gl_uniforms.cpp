/*
 * Hands a program its values before a draw: lights, vertex channels, samplers and the uniforms its
 * shader declares. A declared uniform whose slot has a block offset is written as bytes into the
 * material block by fill_material_block; the rest are set one by one by set_declared_uniforms.
 * Plain values all pass through put_uniform, which remembers in the Program what each location
 * holds and skips the GL call when nothing changed. The program must therefore be the one in use,
 * or that memory stops matching GL. decls and slots run in parallel, one slot for each
 * declaration.
 */
#include "engine/gl/detail/gl_uniforms.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/gl/detail/gl_state.h"
#include "engine/math/basis.h"
#include "engine/math/color.h"

namespace orv::gl {

namespace {

UniformCall float_call(ShaderType t) {
  switch (t) {
    case ShaderType::Vec2:
      return UniformCall::F2;
    case ShaderType::Vec3:
      return UniformCall::F3;
    case ShaderType::Vec4:
      return UniformCall::F4;
    case ShaderType::Mat2:
      return UniformCall::Mat2;
    case ShaderType::Mat3:
      return UniformCall::Mat3;
    case ShaderType::Mat4:
      return UniformCall::Mat4;
    default:
      return UniformCall::F1;
  }
}

// The table is ordered by component count, so 3 components pick index 2, I3. The clamp keeps the
// index inside the table. Booleans go this way too, as GL accepts integers for them.
UniformCall int_call(ShaderType t) {
  constexpr UniformCall calls[] = {UniformCall::I1, UniformCall::I2, UniformCall::I3, UniformCall::I4};
  return calls[std::clamp(component_count(t), 1, 4) - 1];
}

UniformCall uint_call(ShaderType t) {
  constexpr UniformCall calls[] = {UniformCall::U1, UniformCall::U2, UniformCall::U3, UniformCall::U4};
  return calls[std::clamp(component_count(t), 1, 4) - 1];
}

// Bytes of one element of a call's values.
std::size_t element_bytes(UniformCall c) {
  // put_uniform compares and stores this many bytes for each element, so the sizes must match what
  // call_gl reads. Matrices are packed without padding here: a Mat3 is 9 floats, 36 bytes, unlike
  // in a uniform block.
  switch (c) {
    case UniformCall::F1:
    case UniformCall::I1:
    case UniformCall::U1:
      return 4;
    case UniformCall::F2:
    case UniformCall::I2:
    case UniformCall::U2:
      return 8;
    case UniformCall::F3:
    case UniformCall::I3:
    case UniformCall::U3:
      return 12;
    case UniformCall::F4:
    case UniformCall::I4:
    case UniformCall::U4:
    case UniformCall::Mat2:
      return 16;
    case UniformCall::Mat3:
      return 36;
    case UniformCall::Mat4:
      return 64;
  }
  return 4;
}

// Only the pointer that fits the call is used. Matrices are passed untransposed, so their values
// must be column by column.
void call_gl(GLint l, UniformCall c, GLsizei n, const void* v) {
  const auto* f = static_cast<const GLfloat*>(v);
  const auto* i = static_cast<const GLint*>(v);
  const auto* u = static_cast<const GLuint*>(v);
  switch (c) {
    case UniformCall::F1:
      return glUniform1fv(l, n, f);
    case UniformCall::F2:
      return glUniform2fv(l, n, f);
    case UniformCall::F3:
      return glUniform3fv(l, n, f);
    case UniformCall::F4:
      return glUniform4fv(l, n, f);
    case UniformCall::I1:
      return glUniform1iv(l, n, i);
    case UniformCall::I2:
      return glUniform2iv(l, n, i);
    case UniformCall::I3:
      return glUniform3iv(l, n, i);
    case UniformCall::I4:
      return glUniform4iv(l, n, i);
    case UniformCall::U1:
      return glUniform1uiv(l, n, u);
    case UniformCall::U2:
      return glUniform2uiv(l, n, u);
    case UniformCall::U3:
      return glUniform3uiv(l, n, u);
    case UniformCall::U4:
      return glUniform4uiv(l, n, u);
    case UniformCall::Mat2:
      return glUniformMatrix2fv(l, n, GL_FALSE, f);
    case UniformCall::Mat3:
      return glUniformMatrix3fv(l, n, GL_FALSE, f);
    case UniformCall::Mat4:
      return glUniformMatrix4fv(l, n, GL_FALSE, f);
  }
}

Vec4 to_linear(const Vec4& v) {
  Color c = Color(v.x, v.y, v.z, v.w).srgb_to_linear();
  return Vec4(c.r, c.g, c.b, c.a);
}

// One element of a uniform from a value; false when the value does not
// serve the type.
bool element_floats(ShaderType t, const ShaderValue& v, bool srgb, float* out) {
  // `out` needs room for 16 floats. The comma expressions store the value and then yield true;
  // when the answer is false, `out` has not been touched, so the caller can try another source
  // with the same buffer.
  switch (t) {
    case ShaderType::Float:
      if (auto f = value_as_float(v)) return out[0] = *f, true;
      return false;
    case ShaderType::Vec2:
      if (auto x = value_as_vec2(v)) return out[0] = x->x, out[1] = x->y, true;
      return false;
    case ShaderType::Vec3:
      if (auto x = value_as_vec3(v)) {
        // The conversion works on four components, so an alpha of 1 is added and then dropped.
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
      // Written column by column as GL expects: column 1, row 2 lands in out[5].
      if (const auto* b = std::get_if<Basis>(&v)) {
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

bool element_ints(ShaderType t, const ShaderValue& v, GLint* out) {
  switch (t) {
    case ShaderType::Bool:
      // An integer serves a bool as well: 5 is stored as 1.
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
  // Vectors are widened with zeros, so the lengths need not agree: an ivec2 of (3, 4) given to an
  // IVec3 becomes (3, 4, 0), and a longer value loses its tail.
  if (const auto* a = std::get_if<glm::ivec2>(&v)) tmp = glm::ivec4(*a, 0, 0), src = &tmp.x;
  if (const auto* a = std::get_if<glm::ivec3>(&v)) tmp = glm::ivec4(*a, 0), src = &tmp.x;
  if (const auto* a = std::get_if<glm::ivec4>(&v)) tmp = *a, src = &tmp.x;
  if (!src) return false;
  // Boolean vectors are reduced to 0 or 1 for each component.
  for (int k = 0; k < n; ++k) out[k] = t == ShaderType::BVec2 || t == ShaderType::BVec3 || t == ShaderType::BVec4 ? src[k] != 0 : src[k];
  return true;
}

bool element_uints(ShaderType t, const ShaderValue& v, GLuint* out) {
  if (t == ShaderType::UInt) {
    if (const auto* u = std::get_if<std::uint32_t>(&v)) return out[0] = *u, true;
    // A negative integer is refused here, so the caller falls back to another value; negative
    // components of a vector become 0 instead, (-2, 5) giving (0, 5).
    if (auto i = value_as_int(v); i && *i >= 0) return out[0] = GLuint(*i), true;
    return false;
  }
  GLint tmp[4] = {0, 0, 0, 0};
  // Reads the value as the signed vector of the same length, so unsigned vectors are served by
  // integer vectors.
  if (!element_ints(t == ShaderType::UVec2 ? ShaderType::IVec2 : t == ShaderType::UVec3 ? ShaderType::IVec3 : ShaderType::IVec4, v, tmp))
    return false;
  for (int k = 0; k < component_count(t); ++k) out[k] = GLuint(std::max(0, tmp[k]));
  return true;
}

// The elements an array value holds, as single values.
std::vector<ShaderValue> elements_of(const ShaderValue& v) {
  // A value that is none of these arrays gives an empty list, and each element of the uniform then
  // falls back on its own.
  std::vector<ShaderValue> out;
  if (const auto* a = std::get_if<std::vector<float>>(&v)) out.assign(a->begin(), a->end());
  else if (const auto* a = std::get_if<std::vector<std::int32_t>>(&v)) out.assign(a->begin(), a->end());
  else if (const auto* a = std::get_if<std::vector<std::uint32_t>>(&v)) out.assign(a->begin(), a->end());
  else if (const auto* a = std::get_if<std::vector<Vec2>>(&v)) out.assign(a->begin(), a->end());
  else if (const auto* a = std::get_if<std::vector<Vec3>>(&v)) out.assign(a->begin(), a->end());
  else if (const auto* a = std::get_if<std::vector<Vec4>>(&v)) out.assign(a->begin(), a->end());
  else if (const auto* a = std::get_if<std::vector<Color>>(&v)) out.assign(a->begin(), a->end());
  return out;
}

void bind_texture(const SamplerSources& src, int unit, const GpuTexture& tex, const TranslatedSampler* s) {
  // GL treats an integer texture with linear filtering as incomplete, so those are sampled nearest
  // whatever the sampler asks.
  const bool linear = !tex.integer && (!s || s->filter_linear);
  // Mipmaps need both sides: a mipmap filter on a texture without them would make it incomplete.
  const bool mips = tex.mipmaps && (!s || s->mipmaps);
  const int samples = mips && s && s->anisotropic ? src.anisotropy : 1;
  const GLuint sampler = src.res.sampler(linear, mips, !s || s->repeat, samples);
  src.state.bind_texture(unit, tex.target, tex.name);
  src.state.bind_sampler(unit, sampler);
}

GpuTexture texture_for(const std::shared_ptr<Texture>& tex, const TranslatedSampler& s, const SamplerSources& src) {
  // The screen copies come before any texture the material sets. Their names are 0 until
  // copy_screen has run for the target, and the choice then falls through to the end of the
  // function.
  if (s.fallback == SamplerDefault::ScreenColor && src.target && src.target->copy_color)
    return GpuTexture{src.target->copy_color, GL_TEXTURE_2D, false, false};
  if (s.fallback == SamplerDefault::ScreenDepth && src.target && src.target->copy_depth)
    return GpuTexture{src.target->copy_depth, GL_TEXTURE_2D, false, false};
  if (tex) {
    if (tex->kind() == TextureKind::Viewport) {
      const auto& vt = static_cast<const ViewportTexture&>(*tex);
      const Target* other = src.targets.find(vt.viewport_id());
      // A viewport cannot sample the image it is drawing into.
      if (other && other->drawn && vt.viewport_id() != src.view && s.type == ShaderType::Sampler2D)
        return GpuTexture{other->color, GL_TEXTURE_2D, false, false};
    } else if (const GpuTexture* g = src.res.texture(tex, s.srgb, s.mipmaps)) {
      // A sampler reads only the texture target of its own type on a unit, so a texture of another
      // kind cannot serve it and the fallback is used.
      const bool kind_fits = (g->target == GL_TEXTURE_2D && s.type == ShaderType::Sampler2D) ||
                             (g->target == GL_TEXTURE_3D && s.type == ShaderType::Sampler3D) ||
                             (g->target == GL_TEXTURE_2D_ARRAY && s.type == ShaderType::Sampler2DArray) ||
                             (g->target == GL_TEXTURE_CUBE_MAP && s.type == ShaderType::SamplerCube);
      if (kind_fits) return *g;
    }
  }
  SamplerDefault fb = s.fallback;
  // The screen defaults have no copy to show at this point, so black stands in for them.
  if (fb == SamplerDefault::ScreenColor || fb == SamplerDefault::ScreenDepth) fb = SamplerDefault::Black;
  return src.res.fallback(fb, s.type);
}

void set_value(Program& p, const ShaderUniform& u, const Program::Slot& slot, std::size_t e, const ShaderValue& ev,
               GlState* state) {
  const GLint l = slot.locs[e];
  // The linker gives -1 for an element the program does not use.
  if (l < 0) return;
  const bool srgb = u.has_hint("source_color");
  switch (base_of(u.type)) {
    case Base::Float: {
      float buf[16];
      // A program keeps its uniforms between draws. When the value does not fit, the initial one
      // is sent again, or the draw would show what the previous material left there.
      const float* v = element_floats(u.type, ev, srgb, buf) ? buf : slot.init_f[e].data();
      (void)put_uniform(p, l, float_call(u.type), 1, v, state);  // false: already held
      break;
    }
    case Base::Int: {
      GLint buf[4];
      const GLint* v = element_ints(u.type, ev, buf) ? buf : slot.init_i[e].data();
      (void)put_uniform(p, l, int_call(u.type), 1, v, state);
      break;
    }
    case Base::UInt: {
      GLuint buf[4];
      const GLuint* v = element_uints(u.type, ev, buf) ? buf : slot.init_u[e].data();
      (void)put_uniform(p, l, uint_call(u.type), 1, v, state);
      break;
    }
  }
}

// One element's words at `at`, a matrix column by column.
void put_block_element(ShaderType t, GLint matrix_stride, const void* words, std::uint8_t* at) {
  // Zero columns means a scalar or vector, which is copied in one piece and ignores the stride.
  const int columns = t == ShaderType::Mat4 ? 4 : t == ShaderType::Mat3 ? 3 : t == ShaderType::Mat2 ? 2 : 0;
  if (columns == 0) {
    std::memcpy(at, words, sizeof(float) * std::size_t(component_count(t)));
    return;
  }
  const auto* f = static_cast<const float*>(words);
  // Columns lie matrix_stride bytes apart: for a Mat3 with a stride of 16, floats 3 to 5 go to
  // byte 16 and floats 6 to 8 to byte 32, with the gaps left as they were.
  for (int c = 0; c < columns; ++c)
    std::memcpy(at + std::ptrdiff_t(c) * matrix_stride, f + c * columns, sizeof(float) * std::size_t(columns));
}

// A member's elements into the block. An element the value lacks or that
// does not fit takes the declared default's, as the linked program's own
// value does for a plain uniform.
void put_block_value(const ShaderUniform& u, const Program::Slot& slot, const ShaderValue& v, std::uint8_t* block) {
  const bool srgb = u.has_hint("source_color");
  // A single value is treated as a list of one, so the loop below serves both kinds.
  const std::vector<ShaderValue> elements = u.array_size > 0 ? elements_of(v) : std::vector<ShaderValue>{v};
  const std::vector<ShaderValue> defaults =
      u.array_size > 0 ? elements_of(u.default_value) : std::vector<ShaderValue>{u.default_value};
  static const ShaderValue none;
  for (int e = 0; e < std::max(1, u.array_size); ++e) {
    const ShaderValue& ev = std::size_t(e) < elements.size() ? elements[std::size_t(e)] : none;
    const ShaderValue& dv = std::size_t(e) < defaults.size() ? defaults[std::size_t(e)] : none;
    // With an offset of 32 and an array stride of 16, element 2 starts at byte 64.
    std::uint8_t* at = block + slot.block_offset + std::ptrdiff_t(e) * slot.block_array_stride;
    switch (base_of(u.type)) {
      case Base::Float: {
        float buf[16] = {};
        if (!element_floats(u.type, ev, srgb, buf) && !element_floats(u.type, dv, false, buf)) std::fill_n(buf, 16, 0.0f);
        put_block_element(u.type, slot.block_matrix_stride, buf, at);
        break;
      }
      case Base::Int: {
        GLint buf[4] = {};
        // The value is tried first, then the declared default, then zero, so each element of the
        // block is written.
        if (!element_ints(u.type, ev, buf) && !element_ints(u.type, dv, buf)) std::fill_n(buf, 4, 0);
        put_block_element(u.type, 0, buf, at);
        break;
      }
      case Base::UInt: {
        GLuint buf[4] = {};
        if (!element_uints(u.type, ev, buf) && !element_uints(u.type, dv, buf)) std::fill_n(buf, 4, 0u);
        put_block_element(u.type, 0, buf, at);
        break;
      }
    }
  }
}

}  // namespace

void fill_material_block(const Program& p, const ValueLookup& lookup, std::vector<std::uint8_t>& out) {
  // Zeroed first, so padding between members holds the same bytes each time. A program without a
  // block gives an empty result.
  out.assign(std::size_t(std::max(0, p.material_block_size)), 0);
  if (out.empty()) return;
  for (std::size_t i = 0; i < p.decls.size(); ++i) {
    const Program::Slot& slot = p.slots[i];
    if (slot.block_offset < 0) continue;
    const ShaderUniform& u = p.decls[i];
    ShaderValue v = lookup(u);
    // An empty answer means the lookup has no value for this uniform.
    if (std::holds_alternative<std::monostate>(v)) v = u.default_value;
    put_block_value(u, slot, v, out.data());
  }
}

bool put_uniform(Program& p, GLint location, UniformCall call, GLsizei count, const void* values, GlState* state) {
  if (location < 0 || count <= 0) return false;
  const std::size_t bytes = element_bytes(call) * std::size_t(count);
  // Entries are indexed by location, and a new one is empty, so the first value for a location
  // always reaches GL.
  if (std::size_t(location) >= p.uniform_values.size()) p.uniform_values.resize(std::size_t(location) + 1);
  std::vector<std::uint8_t>& held = p.uniform_values[std::size_t(location)];
  const auto* v = static_cast<const std::uint8_t*>(values);
  // An array is remembered whole under its first location: 3 F4 elements hold 48 bytes there.
  // Sending 2 afterwards differs in size and goes out again. Setting one of its later elements by
  // that element's own location would not update this entry, so an array must be set in one way
  // throughout.
  if (held.size() == bytes && std::memcmp(held.data(), v, bytes) == 0) return false;
  held.assign(v, v + bytes);
  call_gl(location, call, count, values);
  // Counts only the calls that reach GL.
  if (state) ++state->counts().uniforms;
  return true;
}

void set_lights(Program& p, const GpuLight* lights, int count, GlState* state) {
  // A negative location means the program has no light count, so it takes no lights at all.
  if (p.light_count < 0) return;
  Vec4 color[kMaxLightsPerDraw], position[kMaxLightsPerDraw], direction[kMaxLightsPerDraw], params[kMaxLightsPerDraw];
  Vec4 shadow[kMaxLightsPerDraw], shadow_texel[kMaxLightsPerDraw], projector[kMaxLightsPerDraw];
  Vec4 area_right[kMaxLightsPerDraw], area_up[kMaxLightsPerDraw];
  glm::mat4 shadow_matrix[kMaxLightsPerDraw];
  // Lights beyond the shader's arrays are left out.
  const int n = std::min(count, kMaxLightsPerDraw);
  // The shader has a separate array for each property, so the lights are regrouped from one struct
  // each into one array each.
  for (int i = 0; i < n; ++i) {
    color[i] = lights[i].color;
    position[i] = lights[i].position;
    direction[i] = lights[i].direction;
    params[i] = lights[i].params;
    area_right[i] = lights[i].area_right;
    area_up[i] = lights[i].area_up;
    shadow[i] = lights[i].shadow;
    shadow_texel[i] = lights[i].shadow_texel;
    projector[i] = lights[i].projector;
    shadow_matrix[i] = lights[i].shadow_matrix;
  }
  (void)put_uniform(p, p.light_count, UniformCall::I1, 1, &n, state);  // false: already held
  // With a count of 0 the arrays keep what an earlier draw put there.
  if (n == 0) return;
  // Programs that receive no shadow have no shadow arrays (location -1).
  const std::pair<GLint, const Vec4*> arrays[] = {
      {p.light_color, color},           {p.light_position, position}, {p.light_direction, direction},
      {p.light_params, params},         {p.light_area_right, area_right}, {p.light_area_up, area_up},
      {p.shadow_params, shadow},        {p.shadow_texel, shadow_texel},   {p.light_projector, projector}};
  // Only the first n elements are sent; later ones keep older values, which the count sent before
  // excludes.
  for (const auto& [loc, values] : arrays) (void)put_uniform(p, loc, UniformCall::F4, n, &values[0].x, state);
  (void)put_uniform(p, p.shadow_matrix, UniformCall::Mat4, n, &shadow_matrix[0][0][0], state);
}

namespace {

void bind_buffer_texture(int unit, GLuint texture, GlState& state) {
  // A negative unit means the program has no such sampler.
  if (unit < 0) return;
  state.bind_texture(unit, GL_TEXTURE_BUFFER, texture);
}

}  // namespace

void bind_vertex_channels(Program& p, const GpuSurface& s, Resources& res, const DrawItemBlend& blend,
                          GlState& state) {
  if (p.blend >= 0) {
    // The weights the surface has shapes for; none without both.
    const GLuint weights = res.blend_weight_texture();
    // Limited by both sides: 8 weights on a surface with 5 shapes give 5.
    const GLint count = weights && s.blend_texture ? std::min(blend.count, s.blend_shapes) : 0;
    // The first index is set to 0 when nothing blends, so items that differ only there do not
    // cause another upload.
    const GLint layout[3] = {count > 0 ? blend.first : 0, count, s.vertices};
    bind_buffer_texture(p.blend_deltas_unit, s.blend_texture, state);
    bind_buffer_texture(p.blend_weights_unit, weights, state);
    (void)put_uniform(p, p.blend, UniformCall::I3, 1, layout, &state);  // false: already held
  }
  // The layout describes the data in the buffer texture, so both are set together for each
  // surface.
  if (p.vertex_data_unit >= 0) {
    bind_buffer_texture(p.vertex_data_unit, s.custom_texture, state);
    (void)put_uniform(p, p.vertex_layout, UniformCall::I4, 1, s.custom_layout.data(), &state);  // false: already held
    (void)put_uniform(p, p.vertex_stride, UniformCall::I1, 1, &s.custom_stride, &state);
  }
}

void set_declared_uniforms(Program& p, const ValueLookup& lookup, const SamplerSources& sources, bool block_bound) {
  // When the caller has already bound a range holding this material's block, only the samplers and
  // plain uniforms remain to be set.
  if (!block_bound && p.material_block_size > 0) {
    std::vector<std::uint8_t> block;
    fill_material_block(p, lookup, block);
    // Made once for each program and used again by later draws.
    if (!p.scratch_block) sources.state.make_names(glGenBuffers, 1, &p.scratch_block);
    glBindBuffer(GL_UNIFORM_BUFFER, p.scratch_block);
    // Gives the buffer a new store each time, so draws still waiting on the old contents are not
    // disturbed.
    glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(block.size()), block.data(), GL_STREAM_DRAW);
    ++sources.state.counts().buffers;
    sources.state.bind_uniform_range(kMaterialBlockBinding, p.scratch_block, 0, GLsizeiptr(block.size()));
  }
  for (std::size_t i = 0; i < p.decls.size(); ++i) {
    const ShaderUniform& u = p.decls[i];
    const Program::Slot& slot = p.slots[i];
    // Block members were written through the buffer and have no location to set.
    if (slot.block_offset >= 0) continue;
    ShaderValue v = lookup(u);
    if (std::holds_alternative<std::monostate>(v)) v = u.default_value;
    if (is_sampler(u.type)) {
      // Used for a slot without a sampler description, which then gets the defaults of
      // TranslatedSampler.
      static const TranslatedSampler plain;
      const TranslatedSampler& s = slot.sampler ? *slot.sampler : plain;
      const int elements = std::max(1, u.array_size);
      // A sampler array takes consecutive units, and each element gets the same texture: an array
      // of 2 starting at unit 3 fills units 3 and 4.
      for (int e = 0; e < elements; ++e)
        bind_texture(sources, slot.unit + e, texture_for(value_as_texture(v), s, sources), &s);
      continue;
    }
    const std::vector<ShaderValue> elements = u.array_size > 0 ? elements_of(v) : std::vector<ShaderValue>{v};
    // Runs over the program's elements, not the value's: extra values are ignored, and missing
    // ones are passed as an empty value, for which set_value looks to the initial one.
    for (std::size_t e = 0; e < slot.locs.size(); ++e)
      set_value(p, u, slot, e, e < elements.size() ? elements[e] : ShaderValue(), &sources.state);
  }
}

}  // namespace orv::gl
