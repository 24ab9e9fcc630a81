/*
 * Renders fog through three shader stages and a grid texture, then lays the result over the
 * camera's picture. draw() sets up the programs and textures on first need, fills the grid with
 * light and transmittance per cell, accumulates those from the eye outward by passing them between
 * two textures, and lets each screen pixel look up the total at its own depth. The slice spacing
 * is written twice in the shaders, as slice_end() and as its inverse in the last stage, and the
 * two must change together. The GL objects are kept from one draw to the next until release()
 * deletes them and zeroes their names.
 */
#include "engine/gl/detail/gl_volumetric_fog.h"

#include <algorithm>
#include <cmath>

#include "engine/gl/detail/gl_light_values.h"
#include "engine/gl/detail/gl_programs.h"

namespace orv::gl {

namespace {

// The grid lies in one texture: slice k is the square of columns at
// x = k * kColumns.. Shared by the three stages.
const char* kGridCommon = R"(#version 330 core
uniform ivec3 u_grid;      // columns across, down, slices
uniform float u_length;    // metres of view depth the grid reaches
uniform float u_spread;    // slice k ends at length (k / slices)^spread
uniform mat4 u_inv_projection;
// A point of the view at a view depth (metres ahead of the eye) on the
// ray through ndc, view space: between its near and far plane points, for
// a perspective view's rays through the eye as for parallel ones.
vec3 view_point(vec2 ndc, float depth) {
  vec4 a = u_inv_projection * vec4(ndc, -1.0, 1.0);
  vec4 b = u_inv_projection * vec4(ndc, 1.0, 1.0);
  a /= a.w;
  b /= b.w;
  return a.xyz + (b.xyz - a.xyz) * ((depth + a.z) / (a.z - b.z));
}
float slice_end(float k) {
  return u_length * pow(clamp(k / float(u_grid.z), 0.0, 1.0), u_spread);
}
)";

// Each cell: the light it sends toward the eye and gives off over its
// stretch of the ray (rgb) and the share of light it lets through (a).
const char* kFill = R"(
#define FOG_LIGHTS 8
out vec4 o_cell;
uniform mat4 u_inv_view;
uniform float u_density;
uniform vec3 u_albedo;
uniform vec3 u_emission;
uniform float u_anisotropy;
// The light that reaches the fog from everywhere (the ambient's share).
uniform vec3 u_even_light;
uniform int u_light_count;
uniform vec4 u_light_color[FOG_LIGHTS];
uniform vec4 u_light_position[FOG_LIGHTS];   // world, w = kind (0 directional, 1 omni, 2 spot, 3 area)
uniform vec4 u_light_direction[FOG_LIGHTS];  // the way it shines, w = range
uniform vec4 u_light_params[FOG_LIGHTS];     // falloff, cos of the cone, cone falloff
vec3 light_at(vec3 p, vec3 ray) {
  vec3 sum = u_even_light;
  float g = clamp(u_anisotropy, -0.95, 0.95);
  for (int i = 0; i < u_light_count; ++i) {
    vec4 pos = u_light_position[i], dir = u_light_direction[i], par = u_light_params[i];
    int kind = int(pos.w + 0.5);
    vec3 L = -dir.xyz;
    float atten = 1.0;
    if (kind != 0) atten = orv_local_light(pos, dir, par, p, L);
    // Henyey-Greenstein, 1 where the fog scatters alike every way.
    float phase = (1.0 - g * g) / pow(max(1.0 + g * g - 2.0 * g * dot(L, ray), 1e-4), 1.5);
    sum += u_light_color[i].rgb * atten * phase;
  }
  return sum;
}
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  int k = at.x / u_grid.x;
  vec2 ndc = (vec2(float(at.x - k * u_grid.x), float(at.y)) + 0.5) / vec2(u_grid.xy) * 2.0 - 1.0;
  vec3 p0 = (u_inv_view * vec4(view_point(ndc, slice_end(float(k))), 1.0)).xyz;
  vec3 p1 = (u_inv_view * vec4(view_point(ndc, slice_end(float(k + 1))), 1.0)).xyz;
  float dt = length(p1 - p0);
  vec3 ray = dt > 0.0 ? (p1 - p0) / dt : vec3(0.0, 0.0, -1.0);
  float sigma = max(u_density, 0.0);
  float keep = exp(-sigma * dt);
  vec3 source = u_albedo * light_at(0.5 * (p0 + p1), ray) * sigma + u_emission;
  o_cell = vec4(source * (sigma > 1e-5 ? (1.0 - keep) / sigma : dt), keep);
}
)";

// One step of a running sum along the slices: a cell takes in the one
// `u_step` slices nearer the eye, whose light reaches the eye undimmed by it.
const char* kSum = R"(
out vec4 o_cell;
uniform sampler2D u_cells;
uniform int u_step;
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  vec4 back = texelFetch(u_cells, at, 0);
  int k = at.x / u_grid.x;
  if (k < u_step) {
    o_cell = back;
    return;
  }
  vec4 front = texelFetch(u_cells, at - ivec2(u_step * u_grid.x, 0), 0);
  o_cell = vec4(front.rgb + front.a * back.rgb, front.a * back.a);
}
)";

// Each pixel: the fog from the eye to its depth, or to the length.
const char* kApply = R"(
in vec2 v_uv;
out vec4 o_color;
uniform sampler2D u_cells;   // summed from the eye, filtered
uniform sampler2D u_depth;
uniform sampler2D u_color;   // what the pixel shows, for a display target
uniform mat4 u_projection;
uniform bool u_linear;       // premultiplied out, blended; else written whole
uniform float u_exposure;    // of a display target
uniform float u_sky_affect;
// The fog summed out to the end of slice `slice` - 1 (slice 0: none yet).
vec4 summed(float slice, vec2 uv) {
  if (slice < 0.5) return vec4(0.0, 0.0, 0.0, 1.0);
  vec2 size = vec2(u_grid.xy);
  vec2 inside = clamp(uv * size, vec2(0.5), size - 0.5);
  vec2 t = vec2((slice - 1.0) * size.x + inside.x, inside.y) / vec2(size.x * float(u_grid.z), size.y);
  return texture(u_cells, t);
}
void main() {
  float d = texelFetch(u_depth, ivec2(gl_FragCoord.xy), 0).r;
  vec2 ndc = v_uv * 2.0 - 1.0;
  vec4 v = u_inv_projection * vec4(ndc, d * 2.0 - 1.0, 1.0);
  float depth = min(-v.z / v.w, u_length);
  float s = pow(clamp(depth / u_length, 0.0, 1.0), 1.0 / u_spread) * float(u_grid.z);
  float lo = floor(s);
  vec4 fog = mix(summed(lo, v_uv), summed(min(lo + 1.0, float(u_grid.z)), v_uv), s - lo);
  // Where nothing was drawn the ray meets the sky.
  if (d >= 1.0) {
    float k = clamp(u_sky_affect, 0.0, 1.0);
    fog = vec4(fog.rgb * k, 1.0 - (1.0 - fog.a) * k);
  }
  if (u_linear) {
    o_color = vec4(fog.rgb, 1.0 - fog.a);
    return;
  }
  // A display target holds encoded light under a linear curve.
  vec4 seen = texelFetch(u_color, ivec2(gl_FragCoord.xy), 0);
  vec3 lin = mix(seen.rgb / 12.92, pow((seen.rgb + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), seen.rgb));
  vec3 c = clamp(lin * fog.a + fog.rgb * u_exposure, 0.0, 1.0);
  vec3 enc = mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
  o_color = vec4(enc, seen.a + (1.0 - seen.a) * (1.0 - fog.a));
}
)";

// The vertex stage of the grid's stages: one triangle over the viewport.
const char* kGridVertex = R"(#version 330 core
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Ties the location cache to the state tracker so the helpers below can ask by program and name
// alone. It holds references, so it must not outlive the draw() call that builds it.
struct Lookup {
  UniformLocations& known;
  GlState& state;
  GLint operator()(GLuint program, const char* name) const { return known(program, name, state); }
};

// The first lights that send any of theirs into fog, directional ones
// among them (how much of theirs shows depends on where the view looks).
void set_lights(GLuint p, const DrawList& list, const Lookup& at) {
  // Must equal FOG_LIGHTS in kFill, which sizes the uniform arrays these values are uploaded to.
  constexpr int kMax = 8;
  Vec4 color[kMax], position[kMax], direction[kMax], params[kMax];
  int n = 0;
  for (const DrawLight& l : list.lights) {
    if (n == kMax) break;
    const Vec3 radiance = l.radiance * l.fog_energy;
    // A light is dropped only when no channel is positive: (0, 0, 0.2) stays, while a fog energy
    // of 0 removes any light. Dropped lights take no slot, so they don't count toward the eight.
    if (radiance.x <= 0.0f && radiance.y <= 0.0f && radiance.z <= 0.0f) continue;
    color[n] = Vec4(radiance, 0.0f);
    // The kind travels as a float in w, and the shader rounds it back with int(w + 0.5).
    position[n] = Vec4(l.position, light_kind_number(l.kind));
    direction[n] = Vec4(l.direction, l.range);
    // The angle is in degrees and goes up as its cosine, so 60 becomes 0.5 and the shader needs no
    // trigonometry per cell.
    params[n] = Vec4(l.attenuation, std::cos(l.spot_angle * kPiF / 180.0f), l.spot_attenuation, 0.0f);
    ++n;
  }
  glUniform1i(at(p, "u_light_count"), n);
  // The count is already uploaded, so the shader's loop runs zero times and whatever the arrays
  // held before is not read.
  if (n == 0) return;
  glUniform4fv(at(p, "u_light_color"), n, &color[0].x);
  glUniform4fv(at(p, "u_light_position"), n, &position[0].x);
  glUniform4fv(at(p, "u_light_direction"), n, &direction[0].x);
  glUniform4fv(at(p, "u_light_params"), n, &params[0].x);
}

// Uploads what kGridCommon declares. Uniform values belong to a program and glUniform writes to
// the current one, so each stage calls this again, after its own use_program().
void set_grid(GLuint p, const Environment& env, const FrameUniforms& f, const Lookup& at) {
  // Not glUniform3i, which Mesa's GL thread waits on (see the shadow maps).
  const GLint grid[3] = {VolumetricFog::kColumns, VolumetricFog::kColumns, VolumetricFog::kSlices};
  glUniform3iv(at(p, "u_grid"), 1, grid);
  glUniform1f(at(p, "u_length"), env.volumetric_fog_length);
  // The last stage raises to 1 / u_spread, so the floor keeps that exponent finite, at most 20.
  // With a spread of 2, slice 32 of 64 ends at 0.5^2, a quarter of the length; with 1 the slices
  // are even.
  glUniform1f(at(p, "u_spread"), std::max(env.volumetric_fog_detail_spread, 0.05f));
  glUniformMatrix4fv(at(p, "u_inv_projection"), 1, GL_FALSE, &f.inv_projection[0][0]);
}

}  // namespace

// Links the stages in order and stops at the first failure, so apply_ is nonzero only when all
// three linked. A program linked before a failure stays in its field, where release() finds it.
bool VolumetricFog::create(std::string& why) {
  const std::string common = kGridCommon;
  // The common part comes first because it carries the #version line. The local light code has to
  // precede kFill, which calls orv_local_light().
  fill_ = link_glsl(kGridVertex, (common + kLocalLightGlsl + kFill).c_str(), why);
  if (fill_) sum_ = link_glsl(kGridVertex, (common + kSum).c_str(), why);
  if (sum_) apply_ = link_glsl(kScreenTriangleVertex, (common + kApply).c_str(), why);
  return apply_ != 0;
}

// Order matters here: the target's copy and viewport are taken before the grid passes bind their
// own framebuffers and viewport, and both are put back for the last pass.
void VolumetricFog::draw(const DrawList& list, const FrameUniforms& f, Target& target, PassContext& ctx,
                         DrawStats& stats) {
  const Environment* env = list.view.environment.get();
  // A length of zero or less stops here, since the last stage divides by it.
  if (!env || !env->volumetric_fog_enabled || env->volumetric_fog_length <= 0.0f) return;
  if (!link_.ready([this](std::string& why) { return create(why); })) return;
  // The slices lie side by side, 64 squares of 64 columns, so the texture is 4096 by 64.
  const int width = kColumns * kSlices, height = kColumns;
  GlState& state = ctx.state;
  const Lookup at{locations_, state};
  // The size is constant, so one allocation serves views of every size. grid_[0] stands for all
  // four names, which are made together and zeroed together.
  if (!grid_[0]) {
    state.make_names(glGenTextures, 2, grid_);
    glGenFramebuffers(2, fbo_);
    for (int i = 0; i < 2; ++i) {
      state.edit_texture(GL_TEXTURE_2D, grid_[i]);
      // Half floats keep radiance above 1, which an 8-bit format would clamp. No initial data is
      // needed, as the fill pass writes every texel.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      // Linear filtering smooths between columns when the last stage samples the grid. That stage
      // keeps its coordinates half a texel inside a slice's square, so the neighbouring slice
      // doesn't bleed in, and it blends between slices itself.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      state.bind_framebuffer(GL_FRAMEBUFFER, fbo_[i]);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, grid_[i], 0);
    }
  }
  // The last stage reads the depth, and for a display target the colour, of the very target it
  // draws into. Sampling an attachment while rendering to it is undefined in GL, so it reads
  // copies.
  copy_screen(target, state);
  // Remembered because the grid passes set a viewport of their own. The tracked value is
  // preferred, and GL is queried only when the tracker has none.
  GLint viewport[4] = {};
  if (!state.viewport_of(viewport)) {
    (void)state.hand_over();
    glGetIntegerv(GL_VIEWPORT, viewport);
  }
  state.enable(GL_DEPTH_TEST, false);
  state.depth_mask(false);
  state.enable(GL_CULL_FACE, false);
  // The grid passes must overwrite texels: alpha holds transmittance there, and blending would mix
  // it with old contents.
  state.enable(GL_BLEND, false);
  // The vertex shaders build their triangle from gl_VertexID, so no attributes are needed, but a
  // core profile still requires a bound vertex array.
  state.bind_vertex_array(ctx.geometry.empty_vao);

  state.bind_framebuffer(GL_FRAMEBUFFER, fbo_[0]);
  state.viewport(0, 0, width, height);
  state.use_program(fill_);
  set_grid(fill_, *env, f, at);
  glUniformMatrix4fv(at(fill_, "u_inv_view"), 1, GL_FALSE, &f.inv_view[0][0]);
  glUniform1f(at(fill_, "u_density"), std::max(env->volumetric_fog_density, 0.0f));
  const Vec3 albedo = linear_rgb(env->volumetric_fog_albedo);
  const Vec3 emission =
      linear_rgb(env->volumetric_fog_emission) * std::max(env->volumetric_fog_emission_energy, 0.0f);
  // Ambient light enters as a constant that is the same in every cell and has no phase function
  // applied.
  const Vec3 even = f.ambient * std::max(env->volumetric_fog_ambient_inject, 0.0f);
  glUniform3f(at(fill_, "u_albedo"), albedo.x, albedo.y, albedo.z);
  glUniform3f(at(fill_, "u_emission"), emission.x, emission.y, emission.z);
  glUniform3f(at(fill_, "u_even_light"), even.x, even.y, even.z);
  glUniform1f(at(fill_, "u_anisotropy"), env->volumetric_fog_anisotropy);
  set_lights(fill_, list, at);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  state.draw_queued();

  // A running sum over the slices in log2(slices) steps, back and forth.
  state.use_program(sum_);
  set_grid(sum_, *env, f, at);
  glUniform1i(at(sum_, "u_cells"), 0);
  state.bind_sampler(0, 0);
  int from = 0;
  // Each pass doubles the stretch a cell covers. Cell 5 holds cells 4-5 after step 1, 2-5 after
  // step 2 and 0-5 after step 4; later steps copy it unchanged. With 64 slices the steps run 1 to
  // 32, six passes. Reading one texture while writing the other keeps a pass from seeing its own
  // output, and the swap leaves `from` on the newest result.
  for (int step = 1; step < kSlices; step *= 2) {
    state.bind_framebuffer(GL_FRAMEBUFFER, fbo_[1 - from]);
    state.bind_texture(0, GL_TEXTURE_2D, grid_[from]);
    glUniform1i(at(sum_, "u_step"), step);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    state.draw_queued();
    from = 1 - from;
  }

  state.bind_framebuffer(GL_FRAMEBUFFER, target.draw_fbo());
  state.viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  state.use_program(apply_);
  set_grid(apply_, *env, f, at);
  glUniformMatrix4fv(at(apply_, "u_projection"), 1, GL_FALSE, &f.projection[0][0]);
  // Chooses the shader's output: premultiplied fog for blending, or the finished encoded colour
  // for a display target, where blending stays off.
  glUniform1i(at(apply_, "u_linear"), target.hdr ? 1 : 0);
  glUniform1f(at(apply_, "u_exposure"), f.tonemap.y);
  glUniform1f(at(apply_, "u_sky_affect"), env->volumetric_fog_sky_affect);
  const std::pair<GLuint, const char*> screens[] = {
      {grid_[from], "u_cells"}, {target.copy_depth, "u_depth"}, {target.copy_color, "u_color"}};
  // Sampler object 0 lets each texture's own filter settings apply; a sampler left on the unit
  // would override them.
  for (int unit = 0; unit < 3; ++unit) {
    state.bind_texture(unit, GL_TEXTURE_2D, screens[unit].first);
    state.bind_sampler(unit, 0);
    glUniform1i(at(apply_, screens[unit].second), unit);
  }
  if (target.hdr) {
    // Premultiplied: the fog's light, over what it leaves of the scene.
    state.enable(GL_BLEND, true);
    state.blend_equation(GL_FUNC_ADD);
    // The shader outputs alpha as 1 minus the transmittance. If the fog lets 0.25 through, alpha
    // is 0.75 and the scene is scaled by 0.25 before the fog's light is added.
    state.blend_func(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  }
  glDrawArrays(GL_TRIANGLES, 0, 3);
  state.draw_queued();
  // One call is counted for the whole effect; the fill and sum draws are not included.
  ++stats.draw_calls;
  state.bind_vertex_array(0);
  // Only blending and the vertex array are reset. Depth testing, depth writes and culling are
  // still off on return.
  state.enable(GL_BLEND, false);
}

// Needs the GL context that made the objects to be current. Calling it twice is harmless to GL,
// since zeroed names are skipped.
void VolumetricFog::release() {
  link_.reset();
  GLuint programs[] = {fill_, sum_, apply_};
  for (GLuint p : programs)
    if (p) glDeleteProgram(p);
  if (grid_[0]) glDeleteTextures(2, grid_);
  if (fbo_[0]) glDeleteFramebuffers(2, fbo_);
  fill_ = sum_ = apply_ = 0;
  // Locations are looked up by program name, and GL may give a deleted name to a new program, so
  // old entries could point at the wrong uniforms.
  locations_.clear();
  grid_[0] = grid_[1] = fbo_[0] = fbo_[1] = 0;
}

}  // namespace orv::gl
