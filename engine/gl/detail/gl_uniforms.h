#pragma once

// Internal to the backend: uniform values from the render model into GL.

#include <epoxy/gl.h>

#include <cstdint>
#include <functional>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_resources.h"
#include "engine/gl/detail/gl_targets.h"
#include "engine/render/shader.h"
#include "engine/render/shader_value.h"

namespace orv::gl {

class GlState;

// What every program of one camera's drawing reads, from the frame block
// (gl_frame_block.h).
struct FrameUniforms {
  glm::mat4 view{1.0f}, inv_view{1.0f}, projection{1.0f}, inv_projection{1.0f};
  Vec2 size{1.0f};
  float time = 0.0f;  // seconds since the backend started, on the tree's clock
  std::uint32_t camera_layers = 0xFFFFFFFFu;
  bool orthogonal = false;
  Vec3 ambient{0.0f};
  Vec4 fog_color{0.0f}, fog_params{0.0f}, fog_params2{0.0f};
  // Toward the first directional light, view space, w = the fog's sun
  // scatter; and that light's radiance (w 0: no such light).
  Vec4 fog_sun{0.0f}, fog_sun_color{0.0f};
  Vec4 tonemap{0.0f, 1.0f, 1.0f, 0.0f};
  float agx_contrast = 1.0f;
  Vec3 eye_offset{0.0f};  // of a stereo view's eye, in the centre's camera space
  int view_index = 0;
};

// A light as the lighting model takes it, in view space.
struct GpuLight {
  Vec4 color{0.0f};      // radiance, a = specular amount
  Vec4 position{0.0f};   // w = kind (0 directional, 1 omni, 2 spot, 3 area)
  Vec4 direction{0.0f};  // the way the light travels, w = range
  Vec4 params{0.0f};     // falloff exponent, cos of the cone, cone falloff, size
  // An area light's rectangle: from its centre to the middle of its right
  // and its top side, view space (zero for a point: the other kinds). An
  // omni light with a panorama has its up, view space, in area_up.
  Vec4 area_right{0.0f};
  Vec4 area_up{0.0f};
  // View space to the light's shadow map (see ShadowProjection).
  glm::mat4 shadow_matrix{1.0f};
  // Map layer (-1: no shadow), opacity, bias and normal bias in texels.
  Vec4 shadow{-1.0f, 0.0f, 0.0f, 0.0f};
  // Metres per texel, the same per metre from the light, blur in texels,
  // one texel in map coordinates.
  Vec4 shadow_texel{0.0f};
  // Layer of the light's picture (-1: none): a spot's lies where
  // shadow_matrix says, an omni light's panorama around it.
  Vec4 projector{-1.0f, 0.0f, 0.0f, 0.0f};
};

// The GL call a uniform value takes.
enum class UniformCall { F1, F2, F3, F4, I1, I2, I3, I4, U1, U2, U3, U4, Mat2, Mat3, Mat4 };

// Sets `count` elements of the uniform at `location` of `p`, which must be
// the current program, unless the location already holds those values (set
// through here before). False when the call was skipped; a call that reaches
// GL is counted in `state` when there is one. Location -1 does nothing.
bool put_uniform(Program& p, GLint location, UniformCall call, GLsizei count, const void* values,
                 GlState* state = nullptr);

void set_lights(Program& p, const GpuLight* lights, int count, GlState* state = nullptr);

// The buffer textures a draw of `s` with `p` (current) reads beyond its
// attributes: the surface's custom channels, and the blend shapes' offsets
// with the draw's weights, bound through `state`.
void bind_vertex_channels(Program& p, const GpuSurface& s, Resources& res, const DrawItemBlend& blend,
                          GlState& state);

// Where sampler uniforms find their textures: the model's textures, other
// viewports' drawings and the current view's screen copies.
struct SamplerSources {
  Resources& res;
  const Targets& targets;
  ObjectId view = kNoObject;        // a view never samples its own drawing
  const Target* target = nullptr;  // the current view's, for screen copies
  int anisotropy = 1;  // the view's, for samplers that ask for it (DrawView::anisotropy)
  // What binds the textures, and counts the calls.
  GlState& state;
};

// The value of a declared uniform; unset for "use the declared default".
using ValueLookup = std::function<ShaderValue(const ShaderUniform&)>;
// Sets every uniform the shader declares, binding textures to sampler units.
// The material block's members go through a buffer filled for this call
// alone, unless `block_bound` says the caller has bound a block of them.
void set_declared_uniforms(Program& p, const ValueLookup& lookup, const SamplerSources& sources,
                           bool block_bound = false);
// The material block's bytes (std140, as the program lays them out) for
// these values; empty when the program has no block.
void fill_material_block(const Program& p, const ValueLookup& lookup, std::vector<std::uint8_t>& out);

}  // namespace orv::gl
