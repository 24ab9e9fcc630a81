/*
 * Picks the program a sky material draws with, fills its uniforms and draws one triangle with no
 * vertex data over the bound framebuffer. The same drawing serves a view's background and the
 * faces of a cube map that is kept for each pair of environment and sky. A capture gathers
 * everything the picture depends on into a state, compares it with the one the cube was drawn
 * from, redraws the stale faces, rebuilds the mip levels and reads the average light back from the
 * smallest one. Cubes live from one capture to the next and go when their environment or sky does.
 */
#include "engine/gl/detail/gl_sky.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/gl/detail/gl_shadows.h"
#include "engine/gl/detail/gl_storage.h"
#include "engine/math/basis.h"

namespace orv::gl {

namespace {

// The four-colour sky: each half blends from its horizon colour along its
// curve of the elevation; each light the sky shows glows around its
// direction out to `sun_angle_max`.
const char* kProceduralSky = R"(shader_type sky;
uniform vec3 sky_top;
uniform vec3 sky_horizon;
uniform float sky_curve;
uniform vec3 ground_bottom;
uniform vec3 ground_horizon;
uniform float ground_curve;
uniform float sun_angle_max;
uniform float sun_curve;

float blend_of(float elevation, float curve) {
  return 1.0 - pow(1.0 - clamp(elevation, 0.0, 1.0), 1.0 / max(curve, 1e-4));
}

void sky() {
  float e = asin(clamp(EYEDIR.y, -1.0, 1.0)) / 1.5707963;
  vec3 c = e >= 0.0 ? mix(sky_horizon, sky_top, blend_of(e, sky_curve))
                    : mix(ground_horizon, ground_bottom, blend_of(-e, ground_curve));
  if (e >= 0.0) {
    if (LIGHT0_ENABLED) {
      float a = acos(clamp(dot(EYEDIR, LIGHT0_DIRECTION), -1.0, 1.0));
      float t = pow(clamp(1.0 - a / max(radians(sun_angle_max), 1e-4), 0.0, 1.0), 1.0 / max(sun_curve, 1e-4));
      c = mix(c, LIGHT0_COLOR * LIGHT0_ENERGY, t);
    }
  }
  COLOR = c;
}
)";

// The sky shaders blend in linear light, so colours are converted before any energy scales them;
// alpha is dropped.
Vec3 linear3(const Color& c) {
  const Color l = c.srgb_to_linear();
  return Vec3(l.r, l.g, l.b);
}

// The keys must match the uniform names in kProceduralSky, since the values are looked up by name
// when drawing. `sun_angle_max` stays in degrees: the shader converts it.
void procedural_values(const ProceduralSkyMaterial& m, ShaderParams& v) {
  v["sky_top"] = linear3(m.sky_top_color) * m.sky_energy_multiplier;
  v["sky_horizon"] = linear3(m.sky_horizon_color) * m.sky_energy_multiplier;
  v["sky_curve"] = m.sky_curve;
  v["ground_bottom"] = linear3(m.ground_bottom_color) * m.ground_energy_multiplier;
  v["ground_horizon"] = linear3(m.ground_horizon_color) * m.ground_energy_multiplier;
  v["ground_curve"] = m.ground_curve;
  v["sun_angle_max"] = m.sun_angle_max;
  v["sun_curve"] = m.sun_curve;
}

// The program the sky draws with and where its material values come from.
struct SkyProgram {
  Program* program = nullptr;
  // Null for the built-in sky, whose material values are in `values`; for a shader material
  // `values` stays empty. It does not own the material, so the environment must outlive this.
  const ShaderMaterial* shader_material = nullptr;
  ShaderParams values;
};

// False without a sky or material, with a shader of another mode, or when the program is not ok. A
// material of neither kind leaves `program` null and fails at the last line. `out` may be partly
// filled on failure.
bool sky_program(const Environment& env, ProgramCache& programs, SkyProgram& out) {
  if (!env.sky || !env.sky->material) return false;
  if (const auto* ps = dynamic_cast<const ProceduralSkyMaterial*>(env.sky->material.get())) {
    out.program = programs.builtin(kProceduralSky);
    procedural_values(*ps, out.values);
  } else if (const auto* sm = dynamic_cast<const ShaderMaterial*>(env.sky->material.get())) {
    if (!sm->shader() || sm->shader()->mode() != ShaderMode::Sky) return false;
    out.program = programs.user(*sm->shader(), sm->shader());
    out.shader_material = sm;
  }
  return out.program && out.program->ok;
}

void set_sky_uniforms(const Program& p, const DrawList& list, const Environment& env) {
  Vec4 dirs[kSkyLights], colors[kSkyLights];
  int n = 0;
  for (const SkyLight& l : list.sky_lights) {
    // Lights past the shader's arrays are left out, the first ones in the list winning.
    if (n == kSkyLights) break;
    dirs[n] = Vec4(l.toward, 0.0f);
    colors[n] = Vec4(l.color, l.energy);
    ++n;
  }
  // A program keeps its uniform values between draws, so unused slots are zeroed or a light that
  // has left the list would go on shining.
  for (int i = n; i < kSkyLights; ++i) dirs[i] = colors[i] = Vec4(0.0f);
  glUniform4fv(p.sky_light_direction, kSkyLights, &dirs[0].x);
  glUniform4fv(p.sky_light_color, kSkyLights, &colors[0].x);
  const Basis rot = Basis::from_euler(env.sky_rotation);
  float m[9];
  // Packed column by column, as GL reads it without transposing: cols[1][2] lands in m[5].
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[c * 3 + r] = rot.cols[c][r];
  glUniformMatrix3fv(p.sky_rotation, 1, GL_FALSE, m);
  glUniform1f(p.background_energy, env.background_energy);
}

}  // namespace

// Called for what it leaves in the program cache; an environment without a drawable sky is no
// error here, so the result is dropped.
void make_sky_program(const Environment& env, ProgramCache& programs) {
  SkyProgram chosen;
  (void)sky_program(env, programs, chosen);
}

// The view's environment must not be null. When there is no program it returns before any GL state
// is touched.
bool draw_sky(const DrawList& list, const FrameUniforms& f, const Target* target, PassContext& ctx) {
  const Environment& env = *list.view.environment;
  SkyProgram chosen;
  if (!sky_program(env, ctx.programs, chosen)) return false;
  Program* p = chosen.program;
  ctx.state.use_program(p->id);
  ctx.frame.bind(f, ctx.state);
  set_sky_uniforms(*p, list, env);
  // A sky that samples radiance gets black, not the captured cube: during a capture that cube is
  // the render target, and reading it would be a feedback loop.
  if (p->radiance_unit >= 0) {
    GpuTexture cube = ctx.res.fallback(SamplerDefault::Black, ShaderType::SamplerCube);
    ctx.state.bind_texture(p->radiance_unit, GL_TEXTURE_CUBE_MAP, cube.name);
  }
  const ShaderParams& globals = ctx.globals;
  // Globals come from the pass, material values from the shader material or else the built-in
  // values. A sky is no instance, so instance uniforms, like unknown names, get an empty value.
  auto lookup = [&chosen, &globals](const ShaderUniform& u) -> ShaderValue {
    const ShaderParams* from = u.scope == UniformScope::Global ? &globals : &chosen.values;
    if (u.scope == UniformScope::Material && chosen.shader_material) return chosen.shader_material->get_parameter(u.name);
    if (u.scope == UniformScope::Instance) return ShaderValue();
    auto it = from->find(u.name);
    return it == from->end() ? ShaderValue() : it->second;
  };
  set_declared_uniforms(
      *p, lookup, SamplerSources{ctx.res, ctx.targets, list.view.viewport, target, list.view.anisotropy, ctx.state});
  // With no depth test and no blending the triangle replaces the colour beneath it, and with depth
  // writes off later geometry is tested as if no sky were there.
  ctx.state.enable(GL_DEPTH_TEST, false);
  ctx.state.depth_mask(false);
  ctx.state.enable(GL_BLEND, false);
  ctx.state.enable(GL_CULL_FACE, false);
  ctx.state.bind_vertex_array(ctx.geometry.empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  ctx.state.draw_queued();
  return true;
}

// The caller owns the returned name. Half floats keep light brighter than 1.
GLuint linear_cube(int size, GlState& state) {
  hand_over();
  GLuint cube = 0;
  glGenTextures(1, &cube);
  state.edit_texture(GL_TEXTURE_CUBE_MAP, cube);
  texture_storage_2d(GL_TEXTURE_CUBE_MAP, mip_levels(size), GL_RGBA16F, size, size, GL_RGBA, GL_HALF_FLOAT);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  // Every level is made with the storage: no chain is made of the blank.
  return cube;
}

// A moving state is unequal even to itself, so its cube counts as changed at every capture.
bool SkyRadiance::State::operator==(const State& o) const {
  return !moving && !o.moving && material == o.material && material_version == o.material_version &&
         shader_version == o.shader_version && values == o.values && texture_versions == o.texture_versions &&
         lights == o.lights && rotation == o.rotation && background_energy == o.background_energy &&
         fog_color == o.fog_color && fog_sky_affect == o.fog_sky_affect;
}

namespace {

// A `largest` of 0 or less leaves only the class's cap. With a driver limit of 1024, a radiance
// size of 4096 gives 1024, and 0 gives 1.
int cube_size_for(const Sky& sky, int largest) {
  const int cap = largest > 0 ? std::min(largest, SkyRadiance::kMaxCubeSize) : SkyRadiance::kMaxCubeSize;
  return std::clamp(sky.radiance_size, 1, cap);
}

}  // namespace

Vec3 SkyRadiance::capture(const DrawList& list, const FrameUniforms& view, PassContext& ctx) {
  faces_drawn_ = 0;
  // Cleared before the sweep below, which may erase the cube it points at, and left null when
  // there is no sky, so that captured_cube() gives 0.
  current_ = nullptr;
  for (auto it = cubes_.begin(); it != cubes_.end();) {
    if (it->second.environment.expired() || it->second.sky.expired()) {
      if (it->second.cube) ctx.state.delete_textures(1, &it->second.cube);
      it = cubes_.erase(it);
    } else {
      ++it;
    }
  }
  const std::shared_ptr<Environment>& env = list.view.environment;
  SkyProgram chosen;
  if (!env || !sky_program(*env, ctx.programs, chosen)) return Vec3(0.0f);
  const Sky& sky = *env->sky;
  // Map nodes stay put when others are added or erased, so `current_` holds until this entry
  // itself is erased.
  Cube& c = cubes_[{env->id(), sky.id()}];
  current_ = &c;
  c.environment = env;
  c.sky = env->sky;

  State now;
  now.material = sky.material->id();
  now.material_version = sky.material->version();
  now.values = chosen.values;
  if (chosen.shader_material) {
    now.shader_version = chosen.shader_material->shader()->version();
    auto take = [&now](const std::string& name, const ShaderValue& value) {
      if (const auto* tex = std::get_if<std::shared_ptr<Texture>>(&value)) {
        // A null texture still pushes two entries, which keeps ids and versions paired.
        now.texture_versions.push_back(*tex ? (*tex)->id() : kNoObject);
        now.texture_versions.push_back(*tex ? (*tex)->version() : 0);
        now.moving = now.moving || dynamic_cast<const ViewportTexture*>(tex->get()) != nullptr;
      } else {
        now.values[name] = value;
      }
    };
    for (const auto& [name, value] : chosen.shader_material->parameters()) take(name, value);
    for (const ShaderUniform& u : chosen.program->decls) {
      if (u.scope != UniformScope::Global) continue;
      auto g = ctx.globals.find(u.name);
      // The prefix keeps a global apart from a material parameter of the same name. A missing
      // global is stored as empty, so setting it later counts as a change.
      take("global " + u.name, g == ctx.globals.end() ? ShaderValue() : g->second);
    }
  }
  now.moving = now.moving || chosen.program->info.reads_time;
  for (const SkyLight& l : list.sky_lights) {
    now.lights.push_back(Vec4(l.toward, 0.0f));
    now.lights.push_back(Vec4(l.color, l.energy));
  }
  now.rotation = env->sky_rotation;
  now.background_energy = env->background_energy;
  now.fog_color = view.fog_color;
  now.fog_sky_affect = view.fog_params2.w;

  // The limit the backend read when it started: asking the driver here, each
  // frame, would have it carry out every draw queued before the question on
  // this thread (a driver with a thread of its own).
  const int size = cube_size_for(sky, ctx.res.limits().max_size_cube);
  if (c.cube && c.size != size) {
    ctx.state.delete_textures(1, &c.cube);
    c.cube = 0;
  }
  if (!c.cube) {
    c.cube = linear_cube(size, ctx.state);
    c.size = size;
    c.drawn = false;
  }
  // A new or resized cube has `drawn` false, so it counts as changed whatever its state.
  const bool changed = !c.drawn || !(now == c.state);
  if (changed || sky.process_mode == Sky::ProcessMode::RealTime) c.stale_faces = 6;
  // Stored before the faces are drawn: from here `stale_faces` alone tells how much still shows an
  // older state.
  c.state = std::move(now);
  if (c.stale_faces == 0) return c.average;
  // With nothing drawn yet there is no older picture to keep.
  const bool one_face = sky.process_mode == Sky::ProcessMode::Incremental && c.drawn;
  // An incremental sky that changes once is finished after six captures. If it changes again at
  // the third, the count returns to 6 but `next_face` goes on from where it was, so constant
  // changes still reach every face.
  const int faces = one_face ? 1 : c.stale_faces;

  if (!fbo_) glGenFramebuffers(1, &fbo_);
  FrameUniforms f = view;
  // 90 degrees at aspect 1 covers exactly one face, so the six views meet without gap or overlap.
  f.projection = glm::perspective(glm::radians(90.0f), 1.0f, 0.1f, 10.0f);
  f.inv_projection = glm::inverse(f.projection);
  f.size = Vec2(float(size));
  f.orthogonal = false;
  f.tonemap.w = 1.0f;  // linear light
  ctx.state.bind_framebuffer(GL_FRAMEBUFFER, fbo_);
  ctx.state.viewport(0, 0, size, size);
  bool drawn = true;
  for (int k = 0; k < faces && drawn; ++k) {
    const int face = c.next_face;
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), c.cube, 0);
    f.view = cube_face_view(face, Vec3(0.0f));
    f.inv_view = glm::inverse(f.view);
    drawn = draw_sky(list, f, nullptr, ctx);
    c.next_face = (face + 1) % 6;
    --c.stale_faces;
    ++faces_drawn_;
  }
  ctx.state.bind_framebuffer(GL_FRAMEBUFFER, 0);
  // Marked undrawn, the cube counts as changed at the next capture, which then tries all the faces
  // again.
  if (!drawn) {
    c.drawn = false;
    c.average = Vec3(0.0f);
    return c.average;
  }
  c.drawn = true;
  ctx.state.edit_texture(GL_TEXTURE_CUBE_MAP, c.cube);
  // Only level 0 was drawn, so the smaller levels are rebuilt from it, even after a single face.
  glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
  ctx.state.draw_queued();
  // The 1 by 1 level, which is why four floats hold a whole face: 256 texels give level 8, and so
  // do 300.
  const int top = int(std::log2(float(size)));
  // The read waits for the faces' drawing: the driver's thread draws them
  // (and makes the sky's drawing code), not this one.
  hand_over();
  Vec3 sum(0.0f);
  for (int face = 0; face < 6; ++face) {
    float texel[4] = {};
    glGetTexImage(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), top, GL_RGBA, GL_FLOAT, texel);
    sum += Vec3(texel[0], texel[1], texel[2]);
  }
  // Faces span equal solid angles and so weigh the same. During an incremental update the average
  // mixes new faces with old ones.
  c.average = sum / 6.0f;
  return c.average;
}

// The class has no destructor that frees GL names, so this must run while the context is current.
// Captures can start afresh afterwards.
void SkyRadiance::release() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  for (auto& [key, c] : cubes_)
    if (c.cube) glDeleteTextures(1, &c.cube);
  cubes_.clear();
  fbo_ = 0;
  current_ = nullptr;
  faces_drawn_ = 0;
}

}  // namespace orv::gl
