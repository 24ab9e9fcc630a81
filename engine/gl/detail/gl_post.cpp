/*
 * Turns a view's linear image into its display image by drawing full-screen triangles. draw()
 * switches off the state that would disturb such a triangle, lets glow() fill the levels when the
 * environment asks for it, then runs the resolve program over the scene, the levels and the
 * ambient occlusion. glow() relies on ensure_levels() to size its images to the view and hands its
 * result on in the first texture of each level. The uniform names and blend numbers must agree
 * with the GLSL text. create() has to succeed before draw() is called.
 */
#include "engine/gl/detail/gl_post.h"

#include <algorithm>
#include <string>

#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/shader_translator.h"

namespace orv::gl {

namespace {

// What glows: the part of each channel above the threshold, scaled, plus
// `bloom` of all of the light; no more than the luminance cap. One linear
// tap at the centre of a half-size texel averages the four beneath it.
const char* kBright = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_src;
uniform vec4 u_glow;  // threshold, hdr scale, luminance cap, bloom
uniform float u_exposure;
out vec4 frag;
void main() {
  vec3 c = max(texture(u_src, v_uv).rgb, vec3(0.0)) * u_exposure;
  vec3 g = max(c - vec3(u_glow.x), vec3(0.0)) * u_glow.y + c * u_glow.w;
  float lum = dot(g, vec3(0.2126, 0.7152, 0.0722));
  if (lum > u_glow.z) g *= u_glow.z / lum;
  frag = vec4(g, 1.0);
}
)";

// Halves a level into the next one. No threshold is applied again, because the level it reads
// already holds glow alone.
const char* kDown = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_src;
out vec4 frag;
void main() { frag = vec4(texture(u_src, v_uv).rgb, 1.0); }
)";

// One direction of a nine-tap Gaussian; the second direction also applies
// the glow's strength.
const char* kBlur = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_src;
uniform vec2 u_step;  // one texel along the blur's direction
uniform float u_gain;
out vec4 frag;
void main() {
  const float w[5] = float[](0.2270270270, 0.1945945946, 0.1216216216, 0.0540540541, 0.0162162162);
  vec3 c = texture(u_src, v_uv).rgb * w[0];
  for (int i = 1; i < 5; ++i) {
    c += texture(u_src, v_uv + u_step * float(i)).rgb * w[i];
    c += texture(u_src, v_uv - u_step * float(i)).rgb * w[i];
  }
  frag = vec4(c * u_gain, 1.0);
}
)";

// The text is generated so that the number of samplers and weights follows kGlowLevels; draw()
// builds the same "u_level" names when it sets them.
std::string resolve_fragment() {
  std::string f = "#version 330 core\nin vec2 v_uv;\nuniform sampler2D u_scene;\n";
  for (int i = 0; i < kGlowLevels; ++i) f += "uniform sampler2D u_level" + std::to_string(i) + ";\n";
  f += "uniform float u_weight[" + std::to_string(kGlowLevels) + "];\n";
  f += R"(uniform vec4 u_tone;    // curve, exposure, white, glow blend (-1: no glow)
uniform float u_agx_contrast;
uniform vec2 u_glow;    // intensity, mix amount
uniform vec4 u_adjust;  // on, brightness, contrast, saturation
uniform sampler2D u_ao;
uniform float u_ao_on;
out vec4 frag;
)";
  // The tone curve's functions have to stand before main(), which calls them.
  f += tonemap_glsl();
  f += "void main() {\n  vec4 s = texture(u_scene, v_uv);\n  vec3 c = max(s.rgb, vec3(0.0)) * u_tone.y;\n";
  f += "  if (u_ao_on > 0.5) c *= texture(u_ao, v_uv).r;\n";
  // The mode arrives as a float: 2.0 becomes int(2.5) = 2, while -1 would round to 0 and be taken
  // for additive, hence the separate test for negatives.
  f += "  int blend = u_tone.w < 0.0 ? -1 : int(u_tone.w + 0.5);\n  vec3 g = vec3(0.0);\n";
  f += "  if (blend >= 0) {\n";
  for (int i = 0; i < kGlowLevels; ++i)
    f += "    g += texture(u_level" + std::to_string(i) + ", v_uv).rgb * u_weight[" + std::to_string(i) + "];\n";
  // Soft light first lifts the glow into 0.5 to 1, so it can brighten but not darken: a glow of 0
  // gives b = 0.5, the factor 2b - 1 is 0 and c stays as it was. The adjustments come after the
  // sRGB encoding and so work on display values; the scene's alpha passes through untouched.
  f += R"(    g *= u_glow.x;
  }
  // Additive, replace and mix blend in linear light; screen and soft light
  // over the display values.
  if (blend == 0) c += g;
  else if (blend == 3) c = g;
  else if (blend == 4) c = mix(c, g, u_glow.y);
  c = orv_tonemap_curve(c, int(u_tone.x + 0.5), u_tone.z, u_agx_contrast);
  vec3 b = clamp(g, 0.0, 1.0);
  if (blend == 1) {
    c = c + b - c * b;
  } else if (blend == 2) {
    b = b * 0.5 + 0.5;
    vec3 d = mix(sqrt(c), ((16.0 * c - 12.0) * c + 4.0) * c, step(c, vec3(0.25)));
    c = mix(c - (1.0 - 2.0 * b) * c * (1.0 - c), c + (2.0 * b - 1.0) * (d - c), step(vec3(0.5), b));
  }
  c = orv_linear_to_srgb(c);
  if (u_adjust.x > 0.5) {
    c *= u_adjust.y;
    c = mix(vec3(0.5), c, u_adjust.z);
    c = mix(vec3(dot(c, vec3(0.2126, 0.7152, 0.0722))), c, u_adjust.w);
  }
  frag = vec4(clamp(c, 0.0, 1.0), s.a);
}
)";
  return f;
}

// Half floats keep glow brighter than 1. Linear filtering is what lets one tap average four
// texels, and clamping to the edge keeps a blur from fetching light from the opposite border. With
// the maximum level at 0 the texture is complete without mipmaps.
GLuint level_texture(Vec2i size, GlState& state) {
  GLuint name = 0;
  glGenTextures(1, &name);
  state.edit_texture(GL_TEXTURE_2D, name);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, size.x, size.y, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return name;
}

void bind_source(GLuint program, GLuint texture, UniformLocations& at, GlState& state) {
  bind_screen_texture(program, 0, texture, "u_src", at, state);
}

// The caller has already put the program in use and set its uniforms. The vertex array carries no
// attributes, since the vertex stage works from gl_VertexID, and nothing is cleared because the
// triangle covers the whole viewport.
void draw_into(GLuint fbo, Vec2i size, GLuint vao, GlState& state) {
  state.bind_framebuffer(GL_FRAMEBUFFER, fbo);
  state.viewport(0, 0, size.x, size.y);
  state.bind_vertex_array(vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  state.draw_queued();
}

// These numbers are the ones the resolve shader compares `blend` with, so both sides must change
// together.
int blend_number(GlowBlendMode m) {
  switch (m) {
    case GlowBlendMode::Additive:
      return 0;
    case GlowBlendMode::Screen:
      return 1;
    case GlowBlendMode::Softlight:
      return 2;
    case GlowBlendMode::Replace:
      return 3;
    case GlowBlendMode::Mix:
      return 4;
  }
  return 0;
}

}  // namespace

// Depth of field is tested first because it counts even without an environment. Without a camera
// the answer is false whatever the environment says.
bool wants_hdr(const DrawView& view) {
  const Environment* env = view.environment.get();
  if (view.camera && view.depth_of_field.blurs()) return true;
  if (!view.camera || !env) return false;
  return env->glow_enabled || env->adjustment_enabled || env->tonemap != ToneMapper::Linear || env->ssao_enabled;
}

bool PostPass::create(std::string& why) {
  // Each step runs only if the one before it linked, so `why` keeps the words of the first failure
  // and a nonzero resolve_ means that all four programs exist.
  bright_ = link_glsl(kScreenTriangleVertex, kBright, why);
  if (bright_) down_ = link_glsl(kScreenTriangleVertex, kDown, why);
  if (down_) blur_ = link_glsl(kScreenTriangleVertex, kBlur, why);
  if (blur_) resolve_ = link_glsl(kScreenTriangleVertex, resolve_fragment().c_str(), why);
  return resolve_ != 0;
}

void PostPass::ensure_levels(Vec2i view, GlState& state) {
  // The levels are kept while the view's size stays the same; the framebuffer test also catches
  // the state before the first use and after release().
  if (levels_for_ == view && levels_[0].fbo[0]) return;
  (void)state.hand_over();  // new names wait for the driver's queue
  for (Level& l : levels_) {
    state.delete_framebuffers(2, l.fbo);
    state.delete_textures(2, l.tex);
    l = Level();
  }
  Vec2i size = view;
  for (Level& l : levels_) {
    // Sizes round down and stop at 1, so small views still get valid textures: 1280 x 720 gives
    // 640 x 360, 320 x 180, 160 x 90, 80 x 45, 40 x 22, 20 x 11 and 10 x 5.
    size = Vec2i(std::max(1, size.x / 2), std::max(1, size.y / 2));
    l.size = size;
    for (int k = 0; k < 2; ++k) {
      l.tex[k] = level_texture(size, state);
      glGenFramebuffers(1, &l.fbo[k]);
      state.bind_framebuffer(GL_FRAMEBUFFER, l.fbo[k]);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, l.tex[k], 0);
    }
  }
  levels_for_ = view;
}

// Fills every level; returns how many it drew into.
int PostPass::glow(const Target& t, const Environment& env, float exposure, GLuint vao, GlState& state) {
  ensure_levels(t.size, state);
  // The bright pass draws straight into the half-size level 0, so the loop below has nothing to
  // halve for it.
  state.use_program(bright_);
  bind_source(bright_, t.scene_color, at_, state);
  glUniform4f(at_(bright_, "u_glow", state), env.glow_hdr_threshold, env.glow_hdr_scale,
              std::max(env.glow_hdr_luminance_cap, 0.0f), env.glow_bloom);
  glUniform1f(at_(bright_, "u_exposure", state), exposure);
  draw_into(levels_[0].fbo[0], levels_[0].size, vao, state);
  const GLint step = at_(blur_, "u_step", state), gain = at_(blur_, "u_gain", state);
  // Each level is made from the blurred one before it, so the blurs add up and so does the
  // strength: with 0.5, level 0 is scaled by 0.5, level 1 by 0.25 and level 2 by 0.125.
  for (int i = 0; i < kGlowLevels; ++i) {
    Level& l = levels_[std::size_t(i)];
    if (i > 0) {
      state.use_program(down_);
      bind_source(down_, levels_[std::size_t(i - 1)].tex[0], at_, state);
      draw_into(l.fbo[0], l.size, vao, state);
    }
    state.use_program(blur_);
    // Across from tex[0] into tex[1], then down from tex[1] back into tex[0]: a pass must not read
    // the texture it draws into. The gain is 1 on the first pass so that the strength counts once
    // per level.
    bind_source(blur_, l.tex[0], at_, state);
    glUniform2f(step, 1.0f / float(l.size.x), 0.0f);
    glUniform1f(gain, 1.0f);
    draw_into(l.fbo[1], l.size, vao, state);
    bind_source(blur_, l.tex[1], at_, state);
    glUniform2f(step, 0.0f, 1.0f / float(l.size.y));
    glUniform1f(gain, std::max(env.glow_strength, 0.0f));
    draw_into(l.fbo[0], l.size, vao, state);
  }
  return kGlowLevels;
}

void PostPass::draw(const Target& t, const PostInputs& in, GLuint vao, GlState& state) {
  state.enable(GL_DEPTH_TEST, false);
  state.depth_mask(false);
  state.enable(GL_BLEND, false);
  state.enable(GL_CULL_FACE, false);
  state.enable(GL_SCISSOR_TEST, false);
  const Environment* env = in.environment;
  // The same exposure goes to the bright pass and to the resolve. The glow therefore arrives
  // already exposed, and the resolve multiplies only the scene by it.
  const float exposure = (env ? env->tonemap_exposure : 1.0f) * in.exposure_multiplier;
  const bool glowing = env && env->glow_enabled;
  if (glowing) (void)glow(t, *env, exposure, vao, state);

  state.use_program(resolve_);
  bind_screen_texture(resolve_, 0, t.scene_color, "u_scene", at_, state);
  float weights[kGlowLevels] = {};
  if (glowing) {
    float sum = 0.0f;
    // Negative weights count as 0. When normalized, levels of 1 and 3 with the rest at 0 become
    // 0.25 and 0.75; a sum of 0 is left alone, as dividing by it would give NaN.
    for (int i = 0; i < kGlowLevels; ++i) sum += weights[i] = std::max(env->glow_levels[std::size_t(i)], 0.0f);
    if (env->glow_normalized && sum > 0.0f)
      for (float& w : weights) w /= sum;
  }
  // Unit 0 is the scene, 1 to 7 the levels and 8 the ambient occlusion. Without glow the samplers
  // still get a real texture, the scene, but the blend number of -1 keeps the shader from reading
  // them.
  for (int i = 0; i < kGlowLevels; ++i) {
    state.bind_texture(1 + i, GL_TEXTURE_2D, glowing ? levels_[std::size_t(i)].tex[0] : t.scene_color);
    state.bind_sampler(1 + i, 0);
    glUniform1i(at_(resolve_, ("u_level" + std::to_string(i)).c_str(), state), 1 + i);
  }
  glUniform1fv(at_(resolve_, "u_weight", state), kGlowLevels, weights);
  state.bind_texture(1 + kGlowLevels, GL_TEXTURE_2D, in.ambient_occlusion ? in.ambient_occlusion : t.scene_color);
  state.bind_sampler(1 + kGlowLevels, 0);
  glUniform1i(at_(resolve_, "u_ao", state), 1 + kGlowLevels);
  glUniform1f(at_(resolve_, "u_ao_on", state), in.ambient_occlusion ? 1.0f : 0.0f);
  const float curve = env ? float(int(env->tonemap)) : 0.0f;
  glUniform4f(at_(resolve_, "u_tone", state), curve, exposure, env ? env->tonemap_white : 1.0f,
              glowing ? float(blend_number(env->glow_blend)) : -1.0f);
  glUniform1f(at_(resolve_, "u_agx_contrast", state), env ? env->tonemap_agx_contrast : 1.0f);
  glUniform2f(at_(resolve_, "u_glow", state), env ? env->glow_intensity : 0.0f, env ? env->glow_mix : 0.0f);
  const bool adjust = env && env->adjustment_enabled;
  // With adjustments off, the factors are neutral as well as the switch being 0.
  glUniform4f(at_(resolve_, "u_adjust", state), adjust ? 1.0f : 0.0f,
              adjust ? env->adjustment_brightness : 1.0f, adjust ? env->adjustment_contrast : 1.0f,
              adjust ? env->adjustment_saturation : 1.0f);
  draw_into(t.fbo, t.size, vao, state);
}

long long PostPass::bytes() const {
  // A texel of four half floats takes 8 bytes and a level has two images, so 640 x 360 counts
  // 3,686,400. Starting from 2LL keeps the product in 64 bits.
  long long b = 0;
  for (const Level& l : levels_)
    if (l.tex[0]) b += 2LL * 8 * l.size.x * l.size.y;
  return b;
}

void PostPass::release() {
  for (Level& l : levels_) {
    glDeleteFramebuffers(2, l.fbo);
    glDeleteTextures(2, l.tex);
    l = Level();
  }
  GLuint programs[] = {bright_, down_, blur_, resolve_};
  for (GLuint p : programs)
    if (p) glDeleteProgram(p);
  bright_ = down_ = blur_ = resolve_ = 0;
  // GL may give these program names out again, and a remembered location would then belong to
  // another program.
  at_.clear();
  levels_for_ = Vec2i(0, 0);
}

}  // namespace orv::gl
