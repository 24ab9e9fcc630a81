/*
 * Builds GL programs from GLSL or from shaders and keeps them for reuse. Linking has two halves:
 * start_program() translates the shader and queues the work, and finish_program() waits for the
 * result and then looks up locations, texture units and the material block. ProgramCache runs both
 * for user shaders, keyed by id and deform, and for built-in ones, keyed by their text; while it
 * is starting ahead it leaves out the second half, and a later request completes it. A failed
 * build stays in the cache with its message, so it is neither retried nor logged at each draw.
 */
#include "engine/gl/detail/gl_programs.h"

#include <algorithm>
#include <atomic>

#include "engine/core/log.h"
#include "engine/gl/detail/gl_frame_block.h"
#include "engine/gl/detail/gl_storage.h"

namespace orv::gl {

namespace {

// The compiler's words about a stage or a program, as one line.
std::string shader_log(GLuint s) {
  // The reported length includes the closing NUL and is 0 when there is no log; the buffer has at
  // least one character either way. Returning through c_str() cuts the text at the NUL.
  GLint len = 0;
  glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
  std::string log(std::size_t(std::max(len, 1)), '\0');
  glGetShaderInfoLog(s, len, nullptr, log.data());
  return log.c_str();
}

std::string program_log(GLuint p) {
  GLint len = 0;
  glGetProgramiv(p, GL_INFO_LOG_LENGTH, &len);
  std::string text(std::size_t(std::max(len, 1)), '\0');
  glGetProgramInfoLog(p, len, nullptr, text.data());
  return text.c_str();
}

// Asking for the status makes the driver finish the compile, so this is where a queued build may
// have to wait.
bool compiled(GLuint s) {
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  return ok != 0;
}

bool linked(GLuint p) {
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  return ok != 0;
}

// Queues both stages' compiles and the link, and sends them to the driver:
// nothing here waits for its compiler. The names are asked for first, with
// what was queued before handed over, so that asking runs none of it here
// (see GlState::hand_over); links are few, so both flushes always go.
void queue_link(GLuint& program, GLuint& vs, GLuint& fs, const char* vertex, const char* fragment,
                GlState* state) {
  hand_over();
  vs = glCreateShader(GL_VERTEX_SHADER);
  fs = glCreateShader(GL_FRAGMENT_SHADER);
  program = glCreateProgram();
  glShaderSource(vs, 1, &vertex, nullptr);
  glShaderSource(fs, 1, &fragment, nullptr);
  glCompileShader(vs);
  glCompileShader(fs);
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // A driver with a thread of its own compiles and links there from now
  // on; the first status read waits for it rather than doing it itself.
  hand_over();
  // Tells the state tracker about the flush above when there is one; link_glsl() has none to pass.
  if (state) state->handed_over();
}

// A stage still attached lives on with its program, compiled text and all
// (about a megabyte a program in the software driver); the linked program
// needs neither.
void release_stages(GLuint program, GLuint vs, GLuint fs) {
  // A shader deleted while attached is only marked for deletion, so it is detached first.
  glDetachShader(program, vs);
  glDetachShader(program, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
}

// The queued link's outcome: true when linked; else `why` says which stage
// or the link failed (the compiler's words, through `describe` when given).
bool read_link(GLuint program, GLuint vs, GLuint fs, std::string& why,
               const std::function<std::string(const std::string&)>& describe) {
  auto said = [&](const std::string& log) { return describe ? describe(log) : log; };
  bool ok = false;
  // Checked in this order because a stage that failed also makes the link fail, and the stage's
  // own log is the one that explains it.
  if (!compiled(vs)) why = "vertex stage: " + said(shader_log(vs));
  else if (!compiled(fs)) why = "fragment stage: " + said(shader_log(fs));
  else if (!linked(program)) why = "link: " + said(program_log(program));
  else ok = true;
  // The stages go whether or not the link succeeded; the program itself stays, and on failure the
  // caller deletes it.
  release_stages(program, vs, fs);
  return ok;
}

}  // namespace

// One triangle that covers the screen: vertices 0, 1 and 2 give p = (0,0), (2,0) and (0,2), hence
// clip positions (-1,-1), (3,-1) and (-1,3). Inside the viewport v_uv runs from 0 to 1.
const char* const kScreenTriangleVertex = R"(#version 330 core
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// A name the program does not have is remembered as -1 too, so it is asked for once as well. What
// was queued is handed over before a query, since the query needs an answer from the driver.
GLint UniformLocations::operator()(GLuint program, const char* name, GlState& state) {
  auto [it, fresh] = known_.try_emplace({program, name}, -1);
  if (fresh) {
    (void)state.hand_over();
    it->second = glGetUniformLocation(program, name);
  }
  return it->second;
}

// The program must already be in use, as glUniform1i sets the current program's uniform. Sampler 0
// leaves filtering and wrapping to the texture's own parameters.
void bind_screen_texture(GLuint program, int unit, GLuint texture, const char* name, UniformLocations& at,
                         GlState& state) {
  state.bind_texture(unit, GL_TEXTURE_2D, texture);
  state.bind_sampler(unit, 0);
  glUniform1i(at(program, name, state), unit);
}

// Queues and reads the link in one go, so it waits for the driver. Returns 0 on failure, with the
// reason in `why`.
GLuint link_glsl(const char* vertex, const char* fragment, std::string& why) {
  GLuint program = 0, vs = 0, fs = 0;
  queue_link(program, vs, fs, vertex, fragment, nullptr);
  if (read_link(program, vs, fs, why, nullptr)) return program;
  glDeleteProgram(program);
  return 0;
}

// `link` runs once, on the first call. Its outcome is kept, so a failure warns a single time and
// later calls return false at once.
bool LinkOnFirstUse::ready(const std::function<bool(std::string& why)>& link) {
  if (tried_) return linked_;
  tried_ = true;
  std::string why;
  linked_ = link(why);
  if (!linked_) log::warn("gl: no %s: %s", what_, why.c_str());
  return linked_;
}

namespace {

// Names the program does not use come back as -1. find_declared_slots() relies on that to decide
// which built-in samplers get a unit, so this has to run first.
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
  // Adds one entry per location, which keeps the init lists in step with slot.locs. The buffer has
  // 16 components, enough for a 4 x 4 matrix, and is then cut to the type's own count; an element
  // without a location keeps zeros.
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
  // A program without the block leaves its slots' block fields as they were.
  if (block == GL_INVALID_INDEX) return;
  glUniformBlockBinding(p.id, block, kMaterialBlockBinding);
  glGetActiveUniformBlockiv(p.id, block, GL_UNIFORM_BLOCK_DATA_SIZE, &p.material_block_size);
  for (std::size_t i = 0; i < p.decls.size(); ++i) {
    const ShaderUniform& u = p.decls[i];
    if (is_sampler(u.type)) continue;
    // A uniform may have another name in the GLSL than in the shader; glsl_names maps the ones
    // that do.
    auto name_it = p.info.glsl_names.find(u.name);
    std::string name = name_it == p.info.glsl_names.end() ? u.name : name_it->second;
    // GL lists an array under its first element. The others follow from the stride: with an offset
    // of 32 and a stride of 16, element 3 sits at 80.
    if (u.array_size > 0) name += "[0]";
    const char* names[] = {name.c_str()};
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(p.id, 1, names, &index);
    if (index == GL_INVALID_INDEX) continue;
    GLint in_block = -1;
    glGetActiveUniformsiv(p.id, 1, &index, GL_UNIFORM_BLOCK_INDEX, &in_block);
    // Skips a uniform that is active but lives outside the material block.
    if (in_block != GLint(block)) continue;
    Program::Slot& slot = p.slots[i];
    glGetActiveUniformsiv(p.id, 1, &index, GL_UNIFORM_OFFSET, &slot.block_offset);
    glGetActiveUniformsiv(p.id, 1, &index, GL_UNIFORM_ARRAY_STRIDE, &slot.block_array_stride);
    glGetActiveUniformsiv(p.id, 1, &index, GL_UNIFORM_MATRIX_STRIDE, &slot.block_matrix_stride);
  }
}

// Locations of every declared uniform; samplers get their texture units.
void find_declared_slots(Program& p) {
  // Units are handed out in order and not shared, because GL refuses to draw when samplers of
  // different types point to the same unit. The program must be in use, as the units are set with
  // glUniform1i.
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
    // The slot points into p.info.samplers, so that list must not change while the slots are in
    // use.
    for (const TranslatedSampler& s : p.info.samplers)
      if (s.name == u.name) slot.sampler = &s;
    slot.unit = unit;
    for (int e = 0; e < elements; ++e)
      if (slot.locs[std::size_t(e)] >= 0) glUniform1i(slot.locs[std::size_t(e)], unit + e);
    // An array takes one unit per element: a single sampler followed by an array of three uses
    // unit 0 and units 1 to 3, and the next one starts at 4. Elements without a location still use
    // up their unit.
    unit += elements;
  }
  // The built-in samplers follow the declared ones, each taking a unit only if the program has it.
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
  // The number of units handed out, which is also the first free one.
  p.units = unit;
}

}  // namespace

// Booleans count as integers because their values are read and set through the integer calls.
// Whatever is not listed falls to Float, matrices included.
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

// decls and slots run in parallel, so an index found in one is valid in the other. Null when the
// shader declares no such uniform.
const Program::Slot* Program::slot(std::string_view name) const {
  for (std::size_t i = 0; i < decls.size(); ++i)
    if (decls[i].name == name) return &slots[i];
  return nullptr;
}

void Program::release(GlState* state) {
  if (linking()) {
    // Deleted while the driver may still make it: GL finishes and drops it.
    release_stages(id, linking_vs, linking_fs);
    linking_vs = linking_fs = 0;
  }
  // Names are set to 0 once deleted, so a second call does nothing. The scratch buffer is deleted
  // through the state tracker when the caller has one.
  if (id) glDeleteProgram(id);
  id = 0;
  if (scratch_block && state) state->delete_buffers(1, &scratch_block);
  else if (scratch_block) glDeleteBuffers(1, &scratch_block);
  scratch_block = 0;
}

// Ends in one of three ways: a message when translation failed, plain_shadow when the caster needs
// no program of its own, or a link under way that finish_program() has to complete.
void start_program(Program& p, const Shader& shader, GlState& state, ShaderPass pass, VertexDeform deform) {
  p.info = translate_shader(shader, pass, deform);
  // Copied before any early return, so the declared uniforms are known even for a program that was
  // not built.
  p.decls = shader.uniforms();
  if (!p.info.ok) {
    p.message = p.info.error;
    return;
  }
  if (pass == ShaderPass::ShadowCaster && !p.info.shapes_shadow) {
    p.plain_shadow = true;
    return;
  }
  queue_link(p.id, p.linking_vs, p.linking_fs, p.info.vertex.c_str(), p.info.fragment.c_str(), &state);
  // The driver holds its own copy of the GLSL now; tens of kilobytes a shader.
  p.info.vertex = std::string();
  p.info.fragment = std::string();
}

void finish_program(Program& p, const Shader& shader, GlState& state) {
  if (!p.linking()) return;
  // The stage names are taken out and cleared first, because read_link() gives the stages back
  // itself; release() on the failure path would otherwise detach and delete them again.
  const GLuint vs = p.linking_vs, fs = p.linking_fs;
  p.linking_vs = p.linking_fs = 0;
  if (!read_link(p.id, vs, fs, p.message, [&](const std::string& log) { return describe_compile_log(shader, log); })) {
    p.release();
    return;
  }
  // Linking may happen in the middle of a pass: the program in use stays.
  const std::optional<GLuint> was = state.program();
  state.use_program(p.id);
  // The order matters: the built-in locations decide which units are handed out, and the material
  // block writes into slots that find_declared_slots() creates.
  find_builtin_locations(p);
  find_declared_slots(p);
  find_material_block(p);
  use_frame_block(p.id);
  p.named.clear();  // GL may give a linked program an earlier one's name
  // One that was deleted while in use is gone now that it is not.
  if (was) state.use_program(glIsProgram(*was) ? *was : 0);
  // Counts over all programs and starts at 1, so two builds can be told apart even when GL gives
  // them the same name.
  static std::atomic<std::uint64_t> serials{0};
  p.serial = ++serials;
  p.ok = true;
}

// For callers that need the program right away: starts the link and waits for it.
void link_program(Program& p, const Shader& shader, GlState& state, ShaderPass pass, VertexDeform deform) {
  start_program(p, shader, state, pass, deform);
  finish_program(p, shader, state);
}

Program* ProgramCache::user(const Shader& shader, const std::shared_ptr<Shader>& owner, VertexDeform deform) {
  return user_in(user_, shader, owner, ShaderPass::Color, deform);
}

// Casters are kept in a map of their own, because a shader's colour program and its caster have
// the same id.
Program* ProgramCache::caster(const Shader& shader, const std::shared_ptr<Shader>& owner) {
  return user_in(casters_, shader, owner, ShaderPass::ShadowCaster, VertexDeform::Any);
}

void ProgramCache::finish(UserProgram& up, const Shader& shader, ShaderPass pass) {
  if (up.program.linking()) {
    // While starting ahead, the link is left running; the first request after that completes it
    // here.
    if (starting_ahead_) return;
    finish_program(up.program, shader, *state_);
    ++finishes_;
  }
  // A plain caster has no program on purpose, so it does not count as a failure. `logged` keeps a
  // shader that failed from warning at each draw.
  if (!up.program.ok && !up.program.plain_shadow && !up.logged) {
    up.logged = true;
    std::string where = shader.path().empty() ? "" : " " + log::escape(shader.path());
    const char* what = pass == ShaderPass::ShadowCaster ? "shadow caster of shader" : "shader";
    log::warn("GL backend: %s%s not built: %s", what, where.c_str(), log::escape(up.program.message).c_str());
  }
}

Program* ProgramCache::finish(BuiltinProgram& bp, bool caster) {
  if (bp.program.linking()) {
    // The program handed back is not usable yet; the caller sees that it is still linking.
    if (starting_ahead_) return &bp.program;
    finish_program(bp.program, *bp.shader, *state_);
    ++finishes_;
  }
  if (!bp.program.ok && !bp.program.plain_shadow && !bp.logged) {
    bp.logged = true;
    if (caster)
      log::error("GL backend: a built-in shadow caster failed: %s", log::escape(bp.program.message).c_str());
    else
      log::error("GL backend: a built-in shader failed: %s", log::escape(bp.program.message).c_str());
  }
  return &bp.program;
}

Program* ProgramCache::user_in(std::map<UserKey, UserProgram>& programs, const Shader& shader,
                               const std::shared_ptr<Shader>& owner, ShaderPass pass, VertexDeform deform) {
  // Only a spatial shader's vertex stage differs between the two.
  if (shader.mode() != ShaderMode::Spatial) deform = VertexDeform::Any;
  UserProgram& up = programs[{shader.id(), deform}];
  // Without an owner the entry stays untracked, and neither sweep() nor release_undrawn() will
  // drop it.
  if (owner) {
    up.owner = owner;
    up.tracked = true;
  }
  // Only a request made outside of building or starting ahead counts as drawing; release_undrawn()
  // goes by this.
  if (!building_ahead_ && !starting_ahead_) up.drawn = true;
  // An entry is good if its version matches and something came of it: a program, a plain caster, a
  // running link or an error message. The last keeps a broken shader from being rebuilt until its
  // version changes, while a new entry has none of these and goes on to be built.
  if (up.version == shader.version() &&
      (up.program.ok || up.program.plain_shadow || up.program.linking() || !up.program.message.empty())) {
    finish(up, shader, pass);
    return &up.program;
  }
  // The GL objects have to go before the fields are overwritten, or their names would be lost.
  up.program.release(state_);
  up.program = Program();
  up.version = shader.version();
  up.logged = false;
  ++links_;
  start_program(up.program, shader, *state_, pass, deform);
  finish(up, shader, pass);
  return &up.program;
}

// The whole text is the key, so equal code shares one program. The cache also holds the Shader
// made from it, which finish() needs for reading the link.
Program* ProgramCache::builtin(const std::string& code, VertexDeform deform) {
  auto it = builtin_.find({code, deform});
  if (it != builtin_.end()) return finish(it->second, false);
  BuiltinProgram& bp = builtin_[{code, deform}];
  bp.shader = Shader::from_code(code);
  ++links_;
  start_program(bp.program, *bp.shader, *state_, ShaderPass::Color, deform);
  return finish(bp, false);
}

Program* ProgramCache::builtin_variant(std::uint64_t key, const std::function<std::string()>& code,
                                       VertexDeform deform) {
  // `code` is called only when the key is new, which saves generating the text at each draw. The
  // key must therefore stand for one text: a second text under the same key would get the first
  // one's program.
  auto& variants = by_variant_[deform == VertexDeform::Rigid ? 1 : 0];
  if (auto it = variants.find(key); it != variants.end()) return finish(*it->second, false);
  const std::string text = code();
  Program* p = builtin(text, deform);
  // The map's nodes stay put: the entry just made or found.
  variants[key] = &builtin_.find({text, deform})->second;
  return p;
}

Program* ProgramCache::builtin_caster(std::uint64_t key, const std::function<std::string()>& code) {
  if (auto it = by_caster_variant_.find(key); it != by_caster_variant_.end()) return finish(*it->second, true);
  const std::string text = code();
  // Different keys can lead to the same text. try_emplace finds the caster already made for it,
  // and only a new entry is started.
  auto [it, fresh] = builtin_casters_.try_emplace(text);
  BuiltinProgram& bp = it->second;
  if (fresh) {
    bp.shader = Shader::from_code(text);
    ++links_;
    start_program(bp.program, *bp.shader, *state_, ShaderPass::ShadowCaster);
  }
  by_caster_variant_[key] = &bp;
  return finish(bp, true);
}

// Counts the links still running in all four maps.
int ProgramCache::linking() const {
  int n = 0;
  for (const auto* programs : {&user_, &casters_})
    for (const auto& entry : *programs) n += entry.second.program.linking() ? 1 : 0;
  for (const auto& entry : builtin_) n += entry.second.program.linking() ? 1 : 0;
  for (const auto& entry : builtin_casters_) n += entry.second.program.linking() ? 1 : 0;
  return n;
}

void ProgramCache::sweep() {
  for (auto* programs : {&user_, &casters_})
    for (auto it = programs->begin(); it != programs->end();) {
      // A tracked entry goes once the last shared pointer to its shader is gone. Built-in programs
      // are not swept.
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
      // Drops tracked programs that were built ahead and not asked for since by a drawing. A later
      // request finds no entry and builds the program again.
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
  // Counts programs that have a GL name, those still linking included; failed builds and plain
  // casters have none.
  for (const auto* programs : {&user_, &casters_})
    for (const auto& entry : *programs) held += entry.second.program.id != 0 ? 1 : 0;
  return held;
}

void ProgramCache::release() {
  for (auto& entry : user_) entry.second.program.release(state_);
  for (auto& entry : casters_) entry.second.program.release(state_);
  for (auto& entry : builtin_) entry.second.program.release(state_);
  for (auto& entry : builtin_casters_) entry.second.program.release(state_);
  // These maps hold pointers to entries of the built-in maps and own no GL names themselves.
  for (auto& variants : by_variant_) variants.clear();
  by_caster_variant_.clear();
}

}  // namespace orv::gl
