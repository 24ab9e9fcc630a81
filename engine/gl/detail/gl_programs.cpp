#include "engine/gl/detail/gl_programs.h"

#include <algorithm>
#include <atomic>

#include "engine/core/log.h"
#include "engine/gl/detail/gl_frame_block.h"
#include "engine/gl/detail/gl_storage.h"

namespace orv::gl {

namespace {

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
    std::string log(std::size_t(std::max(len, 1)), '\0');
    glGetShaderInfoLog(s, len, nullptr, log.data());
    log_out = log.c_str();
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// A stage still attached lives on with its program, compiled text and all
// (about a megabyte a program in the software driver); the linked program
// needs neither.
void release_stages(GLuint program, GLuint vs, GLuint fs) {
  glDetachShader(program, vs);
  glDetachShader(program, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
}

// Both stages linked into p.id; false with p.message set when one fails.
bool compile_and_link(Program& p, const Shader& shader) {
  hand_over();
  std::string log;
  GLuint vs = compile_stage(GL_VERTEX_SHADER, p.info.vertex, log);
  if (!vs) {
    p.message = "vertex stage: " + describe_compile_log(shader, log);
    return false;
  }
  GLuint fs = compile_stage(GL_FRAGMENT_SHADER, p.info.fragment, log);
  if (!fs) {
    glDeleteShader(vs);
    p.message = "fragment stage: " + describe_compile_log(shader, log);
    return false;
  }
  p.id = glCreateProgram();
  glAttachShader(p.id, vs);
  glAttachShader(p.id, fs);
  glLinkProgram(p.id);
  release_stages(p.id, vs, fs);
  GLint linked = 0;
  glGetProgramiv(p.id, GL_LINK_STATUS, &linked);
  if (linked) return true;
  GLint len = 0;
  glGetProgramiv(p.id, GL_INFO_LOG_LENGTH, &len);
  std::string text(std::size_t(std::max(len, 1)), '\0');
  glGetProgramInfoLog(p.id, len, nullptr, text.data());
  p.message = "link: " + describe_compile_log(shader, text.c_str());
  p.release();
  return false;
}

}  // namespace

const char* const kScreenTriangleVertex = R"(#version 330 core
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

void bind_screen_texture(GLuint program, int unit, GLuint texture, const char* name, GlState& state) {
  state.bind_texture(unit, GL_TEXTURE_2D, texture);
  state.bind_sampler(unit, 0);
  glUniform1i(glGetUniformLocation(program, name), unit);
}

GLuint link_glsl(const char* vertex, const char* fragment, std::string& why) {
  hand_over();
  GLuint vs = compile_stage(GL_VERTEX_SHADER, vertex, why);
  if (!vs) return 0;
  GLuint fs = compile_stage(GL_FRAGMENT_SHADER, fragment, why);
  if (!fs) {
    glDeleteShader(vs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  release_stages(program, vs, fs);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked) return program;
  GLint len = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &len);
  std::string text(std::size_t(std::max(len, 1)), '\0');
  glGetProgramInfoLog(program, len, nullptr, text.data());
  why = text.c_str();
  glDeleteProgram(program);
  return 0;
}

bool LinkOnFirstUse::ready(const std::function<bool(std::string& why)>& link) {
  if (tried_) return linked_;
  tried_ = true;
  std::string why;
  linked_ = link(why);
  if (!linked_) log::warn("gl: no %s: %s", what_, why.c_str());
  return linked_;
}

namespace {

void find_builtin_locations(Program& p) {
  auto loc = [&](const char* n) { return glGetUniformLocation(p.id, n); };
  p.model = loc("orv_model");
  p.model_normal = loc("orv_model_normal");
  p.light_count = loc("orv_light_count");
  p.light_color = loc("orv_light_color");
  p.light_position = loc("orv_light_position");
  p.light_direction = loc("orv_light_direction");
  p.light_params = loc("orv_light_params");
  p.light_area_right = loc("orv_light_area_right");
  p.light_area_up = loc("orv_light_area_up");
  p.opaque_pass = loc("orv_opaque_pass");
  p.depth_prepass = loc("orv_depth_prepass");
  p.sky_light_direction = loc("orv_sky_light_direction");
  p.sky_light_color = loc("orv_sky_light_color");
  p.sky_rotation = loc("orv_sky_rotation");
  p.background_energy = loc("orv_background_energy");
  p.radiance = loc("orv_radiance");
  p.shadow_matrix = loc("orv_shadow_matrix");
  p.shadow_params = loc("orv_shadow_params");
  p.shadow_texel = loc("orv_shadow_texel");
  p.shadow_maps = loc("orv_shadow_maps");
  p.light_projector = loc("orv_light_projector");
  p.reflection = loc("orv_reflection");
  p.probe = loc("orv_probe");
  p.probe_position = loc("orv_probe_position");
  p.probe_min = loc("orv_probe_min");
  p.probe_max = loc("orv_probe_max");
  p.probe_ambient = loc("orv_probe_ambient");
  p.projectors = loc("orv_projectors");
  p.bones = loc("orv_bones");
  p.bone_base = loc("orv_bone_base");
  p.bone_count = loc("orv_bone_count");
  p.vertex_data = loc("orv_vertex_data");
  p.vertex_layout = loc("orv_vertex_layout");
  p.vertex_stride = loc("orv_vertex_stride");
  p.blend_deltas = loc("orv_blend_deltas");
  p.blend_weights = loc("orv_blend_weights");
  p.blend = loc("orv_blend");
}

// The linked program's own value of each element, for when nobody sets one.
void read_initial_values(Program& p, const ShaderUniform& u, Program::Slot& slot) {
  const int n = component_count(u.type);
  for (GLint l : slot.locs) {
    switch (base_of(u.type)) {
      case Base::Float: {
        std::vector<float> v(16, 0.0f);
        if (l >= 0) glGetUniformfv(p.id, l, v.data());
        v.resize(std::size_t(n));
        slot.init_f.push_back(std::move(v));
        break;
      }
      case Base::Int: {
        std::vector<GLint> v(16, 0);
        if (l >= 0) glGetUniformiv(p.id, l, v.data());
        v.resize(std::size_t(n));
        slot.init_i.push_back(std::move(v));
        break;
      }
      case Base::UInt: {
        std::vector<GLuint> v(16, 0);
        if (l >= 0) glGetUniformuiv(p.id, l, v.data());
        v.resize(std::size_t(n));
        slot.init_u.push_back(std::move(v));
        break;
      }
    }
  }
}

// Where the members of the material block sit in it; the block is bound
// at its binding point.
void find_material_block(Program& p) {
  const GLuint block = glGetUniformBlockIndex(p.id, kMaterialBlockName);
  if (block == GL_INVALID_INDEX) return;
  glUniformBlockBinding(p.id, block, kMaterialBlockBinding);
  glGetActiveUniformBlockiv(p.id, block, GL_UNIFORM_BLOCK_DATA_SIZE, &p.material_block_size);
  for (std::size_t i = 0; i < p.decls.size(); ++i) {
    const ShaderUniform& u = p.decls[i];
    if (is_sampler(u.type)) continue;
    auto name_it = p.info.glsl_names.find(u.name);
    std::string name = name_it == p.info.glsl_names.end() ? u.name : name_it->second;
    if (u.array_size > 0) name += "[0]";
    const char* names[] = {name.c_str()};
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(p.id, 1, names, &index);
    if (index == GL_INVALID_INDEX) continue;
    GLint in_block = -1;
    glGetActiveUniformsiv(p.id, 1, &index, GL_UNIFORM_BLOCK_INDEX, &in_block);
    if (in_block != GLint(block)) continue;
    Program::Slot& slot = p.slots[i];
    glGetActiveUniformsiv(p.id, 1, &index, GL_UNIFORM_OFFSET, &slot.block_offset);
    glGetActiveUniformsiv(p.id, 1, &index, GL_UNIFORM_ARRAY_STRIDE, &slot.block_array_stride);
    glGetActiveUniformsiv(p.id, 1, &index, GL_UNIFORM_MATRIX_STRIDE, &slot.block_matrix_stride);
  }
}

// Locations of every declared uniform; samplers get their texture units.
void find_declared_slots(Program& p) {
  int unit = 0;
  p.slots.resize(p.decls.size());
  for (std::size_t i = 0; i < p.decls.size(); ++i) {
    const ShaderUniform& u = p.decls[i];
    Program::Slot& slot = p.slots[i];
    auto name_it = p.info.glsl_names.find(u.name);
    const std::string glsl = name_it == p.info.glsl_names.end() ? u.name : name_it->second;
    const int elements = std::max(1, u.array_size);
    for (int e = 0; e < elements; ++e) {
      const std::string name = u.array_size > 0 ? glsl + "[" + std::to_string(e) + "]" : glsl;
      slot.locs.push_back(glGetUniformLocation(p.id, name.c_str()));
    }
    if (!is_sampler(u.type)) {
      read_initial_values(p, u, slot);
      continue;
    }
    for (const TranslatedSampler& s : p.info.samplers)
      if (s.name == u.name) slot.sampler = &s;
    slot.unit = unit;
    for (int e = 0; e < elements; ++e)
      if (slot.locs[std::size_t(e)] >= 0) glUniform1i(slot.locs[std::size_t(e)], unit + e);
    unit += elements;
  }
  if (p.radiance >= 0) {
    p.radiance_unit = unit++;
    glUniform1i(p.radiance, p.radiance_unit);
  }
  if (p.shadow_maps >= 0) {
    p.shadow_unit = unit++;
    glUniform1i(p.shadow_maps, p.shadow_unit);
  }
  if (p.projectors >= 0) {
    p.projectors_unit = unit++;
    glUniform1i(p.projectors, p.projectors_unit);
  }
  if (p.reflection >= 0) {
    p.reflection_unit = unit++;
    glUniform1i(p.reflection, p.reflection_unit);
  }
  if (p.bones >= 0) {
    p.bones_unit = unit++;
    glUniform1i(p.bones, p.bones_unit);
  }
  if (p.vertex_data >= 0) {
    p.vertex_data_unit = unit++;
    glUniform1i(p.vertex_data, p.vertex_data_unit);
  }
  if (p.blend_deltas >= 0) {
    p.blend_deltas_unit = unit++;
    glUniform1i(p.blend_deltas, p.blend_deltas_unit);
  }
  if (p.blend_weights >= 0) {
    p.blend_weights_unit = unit++;
    glUniform1i(p.blend_weights, p.blend_weights_unit);
  }
  p.units = unit;
}

}  // namespace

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

const Program::Slot* Program::slot(std::string_view name) const {
  for (std::size_t i = 0; i < decls.size(); ++i)
    if (decls[i].name == name) return &slots[i];
  return nullptr;
}

void Program::release(GlState* state) {
  if (id) glDeleteProgram(id);
  id = 0;
  if (scratch_block && state) state->delete_buffers(1, &scratch_block);
  else if (scratch_block) glDeleteBuffers(1, &scratch_block);
  scratch_block = 0;
}

void link_program(Program& p, const Shader& shader, GlState& state, ShaderPass pass, VertexDeform deform) {
  p.info = translate_shader(shader, pass, deform);
  p.decls = shader.uniforms();
  if (!p.info.ok) {
    p.message = p.info.error;
    return;
  }
  if (pass == ShaderPass::ShadowCaster && !p.info.shapes_shadow) {
    p.plain_shadow = true;
    return;
  }
  if (!compile_and_link(p, shader)) return;
  // The linked program needs its GLSL no more; tens of kilobytes a shader.
  p.info.vertex = std::string();
  p.info.fragment = std::string();
  // Linking may happen in the middle of a pass: the program in use stays.
  const std::optional<GLuint> was = state.program();
  state.use_program(p.id);
  find_builtin_locations(p);
  find_declared_slots(p);
  find_material_block(p);
  use_frame_block(p.id);
  // One that was deleted while in use is gone now that it is not.
  if (was) state.use_program(glIsProgram(*was) ? *was : 0);
  static std::atomic<std::uint64_t> serials{0};
  p.serial = ++serials;
  p.ok = true;
}

Program* ProgramCache::user(const Shader& shader, const std::shared_ptr<Shader>& owner, VertexDeform deform) {
  return user_in(user_, shader, owner, ShaderPass::Color, deform);
}

Program* ProgramCache::caster(const Shader& shader, const std::shared_ptr<Shader>& owner) {
  return user_in(casters_, shader, owner, ShaderPass::ShadowCaster, VertexDeform::Any);
}

Program* ProgramCache::user_in(std::map<UserKey, UserProgram>& programs, const Shader& shader,
                               const std::shared_ptr<Shader>& owner, ShaderPass pass, VertexDeform deform) {
  // Only a spatial shader's vertex stage differs between the two.
  if (shader.mode() != ShaderMode::Spatial) deform = VertexDeform::Any;
  UserProgram& up = programs[{shader.id(), deform}];
  if (owner) {
    up.owner = owner;
    up.tracked = true;
  }
  if (!building_ahead_) up.drawn = true;
  if (up.version == shader.version() && (up.program.ok || up.program.plain_shadow || !up.program.message.empty()))
    return &up.program;
  up.program.release(state_);
  up.program = Program();
  up.version = shader.version();
  up.logged = false;
  ++links_;
  link_program(up.program, shader, *state_, pass, deform);
  if (!up.program.ok && !up.program.plain_shadow && !up.logged) {
    up.logged = true;
    std::string where = shader.path().empty() ? "" : " " + log::escape(shader.path());
    const char* what = pass == ShaderPass::ShadowCaster ? "shadow caster of shader" : "shader";
    log::warn("GL backend: %s%s not built: %s", what, where.c_str(), log::escape(up.program.message).c_str());
  }
  return &up.program;
}

Program* ProgramCache::builtin(const std::string& code, VertexDeform deform) {
  auto it = builtin_.find({code, deform});
  if (it != builtin_.end()) return &it->second.program;
  BuiltinProgram& bp = builtin_[{code, deform}];
  bp.shader = Shader::from_code(code);
  ++links_;
  link_program(bp.program, *bp.shader, *state_, ShaderPass::Color, deform);
  if (!bp.program.ok) log::error("GL backend: a built-in shader failed: %s", log::escape(bp.program.message).c_str());
  return &bp.program;
}

Program* ProgramCache::builtin_variant(std::uint64_t key, const std::function<std::string()>& code,
                                       VertexDeform deform) {
  auto& variants = by_variant_[deform == VertexDeform::Rigid ? 1 : 0];
  if (auto it = variants.find(key); it != variants.end()) return it->second;
  Program* p = builtin(code(), deform);
  variants[key] = p;
  return p;
}

Program* ProgramCache::builtin_caster(std::uint64_t key, const std::function<std::string()>& code) {
  if (auto it = by_caster_variant_.find(key); it != by_caster_variant_.end()) return it->second;
  const std::string text = code();
  auto [it, fresh] = builtin_casters_.try_emplace(text);
  BuiltinProgram& bp = it->second;
  if (fresh) {
    bp.shader = Shader::from_code(text);
    ++links_;
    link_program(bp.program, *bp.shader, *state_, ShaderPass::ShadowCaster);
    if (!bp.program.ok)
      log::error("GL backend: a built-in shadow caster failed: %s", log::escape(bp.program.message).c_str());
  }
  by_caster_variant_[key] = &bp.program;
  return &bp.program;
}

void ProgramCache::sweep() {
  for (auto* programs : {&user_, &casters_})
    for (auto it = programs->begin(); it != programs->end();) {
      if (it->second.tracked && it->second.owner.expired()) {
        it->second.program.release(state_);
        it = programs->erase(it);
      } else {
        ++it;
      }
    }
}

int ProgramCache::release_undrawn() {
  int released = 0;
  for (auto* programs : {&user_, &casters_})
    for (auto it = programs->begin(); it != programs->end();) {
      if (it->second.tracked && !it->second.drawn) {
        it->second.program.release(state_);
        it = programs->erase(it);
        ++released;
      } else {
        ++it;
      }
    }
  return released;
}

int ProgramCache::user_programs_held() const {
  int held = 0;
  for (const auto* programs : {&user_, &casters_})
    for (const auto& entry : *programs) held += entry.second.program.id != 0 ? 1 : 0;
  return held;
}

void ProgramCache::release() {
  for (auto& entry : user_) entry.second.program.release(state_);
  for (auto& entry : casters_) entry.second.program.release(state_);
  for (auto& entry : builtin_) entry.second.program.release(state_);
  for (auto& entry : builtin_casters_) entry.second.program.release(state_);
  for (auto& variants : by_variant_) variants.clear();
  by_caster_variant_.clear();
}

}  // namespace orv::gl
