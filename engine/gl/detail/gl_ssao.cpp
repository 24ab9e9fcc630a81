/*
 * Turns a view's depth into a texture of how open each pixel is to ambient light, in a single
 * screen pass. The shader rebuilds positions from depth with the inverse projection, takes the
 * surface's normal from their screen derivatives and weighs sixteen taps around each point. The
 * program is linked at the first draw, and program and image are kept until release.
 */
#include "engine/gl/detail/gl_ssao.h"

#include <algorithm>

#include <glm/matrix.hpp>

#include "engine/gl/detail/gl_programs.h"

namespace orv::gl {

namespace {

// Sixteen taps on a spiral within the radius around the point, turned by
// a per-pixel angle; each counts as much as it rises above the surface's
// plane, less the farther it lies.
const char* kFragment = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_depth;
uniform mat4 u_projection;
uniform mat4 u_inv_projection;
uniform vec3 u_ao;  // radius, intensity, power
out vec4 frag;

vec3 view_at(vec2 uv) {
  vec4 p = u_inv_projection * vec4(uv * 2.0 - 1.0, texture(u_depth, uv).r * 2.0 - 1.0, 1.0);
  return p.xyz / p.w;
}

void main() {
  if (texture(u_depth, v_uv).r >= 1.0) {
    frag = vec4(1.0);
    return;
  }
  vec3 p = view_at(v_uv);
  vec3 n = normalize(cross(dFdx(p), dFdy(p)));
  if (dot(n, p) > 0.0) n = -n;
  float r = max(u_ao.x, 1e-3);
  vec4 e = u_projection * vec4(p + vec3(r, 0.0, 0.0), 1.0);
  float span = abs((e.x / e.w) * 0.5 + 0.5 - v_uv.x);
  float aspect = u_projection[1][1] / u_projection[0][0];
  float spin = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453) * 6.2831853;
  float occ = 0.0;
  for (int i = 0; i < 16; ++i) {
    float t = (float(i) + 0.5) / 16.0;
    float a = float(i) * 2.39996323 + spin;
    vec3 v = view_at(v_uv + vec2(cos(a), sin(a) * aspect) * span * t) - p;
    float dist = length(v);
    occ += max(dot(v, n) / max(dist, 1e-4) - 0.1, 0.0) * (1.0 - smoothstep(0.0, r, dist));
  }
  float ao = pow(clamp(1.0 - occ / 16.0 * u_ao.y, 0.0, 1.0), max(u_ao.z, 0.01));
  frag = vec4(vec3(ao), 1.0);
}
)";

}  // namespace

bool SsaoPass::create(std::string& why) {
  program_ = link_glsl(kScreenTriangleVertex, kFragment, why);
  return program_ != 0;
}

GLuint SsaoPass::draw(const Target& t, const Environment& env, const glm::mat4& projection, GLuint vao,
                      GlState& state) {
  // Without a working program nothing is bound or drawn, and the caller gets 0.
  if (!link_.ready([this](std::string& why) { return create(why); })) return 0;
  image_.bind_for_drawing(t.size, ScreenImageFormat{GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR}, state);
  state.use_program(program_);
  bind_screen_texture(program_, 0, t.scene_depth, "u_depth", at_, state);
  glUniformMatrix4fv(at_(program_, "u_projection", state), 1, GL_FALSE, &projection[0][0]);
  const glm::mat4 inv = glm::inverse(projection);
  glUniformMatrix4fv(at_(program_, "u_inv_projection", state), 1, GL_FALSE, &inv[0][0]);
  // A negative intensity acts as 0, which leaves every pixel fully open. With an occlusion sum of
  // 4, intensity 2 and power 2, the shader gives (1 - 4 / 16 * 2)^2 = 0.25.
  glUniform3f(at_(program_, "u_ao", state), env.ssao_radius, std::max(env.ssao_intensity, 0.0f),
              env.ssao_power);
  state.bind_vertex_array(vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  state.draw_queued();
  // The texture still belongs to `image_`: the caller must not delete it, and the next draw writes
  // over it.
  return image_.texture();
}

// Resetting the link lets a later draw build the program again. The locations go too, since a new
// program may reuse the old name with other locations.
void SsaoPass::release() {
  link_.reset();
  if (program_) glDeleteProgram(program_);
  image_.release();
  at_.clear();
  program_ = 0;
}

}  // namespace orv::gl
