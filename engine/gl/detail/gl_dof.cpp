#include "engine/gl/detail/gl_dof.h"

#include <algorithm>
#include <string>

#include <glm/matrix.hpp>

#include "engine/gl/detail/gl_programs.h"

namespace orv::gl {

namespace {

// A tap reaches the pixel when its own circle covers the distance between
// them; what lies behind the pixel reaches it no farther than the pixel's
// own circle, so a sharp edge keeps its outline over a blurred background
// while a blurred one nearer the eye spreads over what is behind it.
// Each pixel spreads its light evenly over its circle, so a tap counts as
// the texels it stands for over its circle's area: a sharp pixel outweighs
// one blurred over it, which fades out across the circle's width. Circles
// under half a texel leave the pixel as it was.
std::string fragment() {
  std::string f = "#version 330 core\n#define TAPS " + std::to_string(kDofTaps) + "\n";
  f += R"(uniform sampler2D u_scene;
uniform sampler2D u_depth;
uniform mat4 u_inv_projection;
uniform vec3 u_far;   // on, distance, transition
uniform vec3 u_near;  // on, distance, transition
uniform float u_radius;  // the widest circle, in texels
uniform int u_half;      // the width of one side by side part, in texels
out vec4 frag;

float distance_at(ivec2 p) {
  float d = texelFetch(u_depth, p, 0).r;
  vec4 v = u_inv_projection * vec4(0.0, 0.0, d * 2.0 - 1.0, 1.0);
  return -v.z / v.w;
}

float ramp(float beyond, float transition) {
  return transition > 0.0 ? clamp(beyond / transition, 0.0, 1.0) : step(0.0, beyond);
}

float circle(float dist) {
  float b = 0.0;
  if (u_far.x > 0.5) b = max(b, ramp(dist - u_far.y, u_far.z));
  if (u_near.x > 0.5) b = max(b, ramp(u_near.y - dist, u_near.z));
  return b * u_radius;
}

void main() {
  ivec2 size = textureSize(u_scene, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  int lo = (p.x / u_half) * u_half;
  int hi = min(lo + u_half, size.x) - 1;
  vec4 centre = texelFetch(u_scene, p, 0);
  float cd = distance_at(p);
  float cr = circle(cd);
  const float pi = 3.14159265;
  float share = pi * u_radius * u_radius / float(TAPS);  // texels a tap stands for
  float weight = 1.0 / max(pi * cr * cr, 1.0);
  vec3 sum = centre.rgb * weight;
  for (int i = 0; i < TAPS; ++i) {
    float a = float(i) * 2.39996323;
    vec2 o = vec2(cos(a), sin(a)) * sqrt((float(i) + 0.5) / float(TAPS)) * u_radius;
    ivec2 q = p + ivec2(round(o));
    q = ivec2(clamp(q.x, lo, hi), clamp(q.y, 0, size.y - 1));
    float sd = distance_at(q);
    float r = circle(sd);
    if (sd > cd) r = min(r, cr);
    float w = r < 0.5 ? 0.0 : clamp(r - length(o) + 0.5, 0.0, 1.0) * share / max(pi * r * r, 1.0);
    sum += texelFetch(u_scene, q, 0).rgb * w;
    weight += w;
  }
  frag = vec4(sum / weight, centre.a);
}
)";
  return f;
}

}  // namespace

bool DofPass::create(std::string& why) {
  program_ = link_glsl(kScreenTriangleVertex, fragment().c_str(), why);
  return program_ != 0;
}

void DofPass::draw(const Target& t, const DrawDepthOfField& dof, const glm::mat4& projection, int halves,
                   GLuint vao, GlState& state) {
  if (!dof.blurs() || !t.hdr) return;
  if (!link_.ready([this](std::string& why) { return create(why); })) return;
  image_.bind_for_drawing(t.size, ScreenImageFormat{GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, GL_NEAREST}, state);
  state.depth_mask(false);
  state.use_program(program_);
  bind_screen_texture(program_, 0, t.scene_color, "u_scene", at_, state);
  bind_screen_texture(program_, 1, t.scene_depth, "u_depth", at_, state);
  const glm::mat4 inv = glm::inverse(projection);
  glUniformMatrix4fv(at_(program_, "u_inv_projection", state), 1, GL_FALSE, &inv[0][0]);
  glUniform3f(at_(program_, "u_far", state), dof.far_enabled ? 1.0f : 0.0f, dof.far_distance,
              dof.far_transition);
  glUniform3f(at_(program_, "u_near", state), dof.near_enabled ? 1.0f : 0.0f, dof.near_distance,
              dof.near_transition);
  glUniform1f(at_(program_, "u_radius", state),
              std::min(dof.amount, 1.0f) * kDofRadiusPerHeight * float(t.size.y));
  glUniform1i(at_(program_, "u_half", state), std::max(1, t.size.x / std::max(halves, 1)));
  state.bind_vertex_array(vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  state.draw_queued();
  // Back into the linear image, which the resolve reads.
  state.bind_framebuffer(GL_READ_FRAMEBUFFER, image_.framebuffer());
  state.bind_framebuffer(GL_DRAW_FRAMEBUFFER, t.scene_fbo);
  glBlitFramebuffer(0, 0, t.size.x, t.size.y, 0, 0, t.size.x, t.size.y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  state.bind_framebuffer(GL_FRAMEBUFFER, t.scene_fbo);
}

void DofPass::release() {
  link_.reset();
  if (program_) glDeleteProgram(program_);
  image_.release();
  at_.clear();
  program_ = 0;
}

}  // namespace orv::gl
