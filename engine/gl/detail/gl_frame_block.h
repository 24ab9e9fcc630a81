#pragma once

// Internal to the backend: the view's values that every translated program
// reads (camera matrices, viewport, time, ambient light, fog, the display
// curve), in one uniform buffer bound at kFrameBlockBinding. A camera's
// values go to the GPU once however many programs draw with them.

#include <epoxy/gl.h>

#include <cstdint>

#include "engine/gl/detail/gl_state.h"
#include "engine/gl/detail/gl_uniforms.h"

namespace orv::gl {

// Where programs find the block (the material block is at 0).
inline constexpr unsigned kFrameBlockBinding = 1;
inline constexpr const char* kFrameBlockName = "orv_frame";

// The block as std140 lays it out (common_uniforms.glsl).
struct FrameBlockData {
  float view[16], inv_view[16], projection[16], inv_projection[16];
  float viewport[4];
  float ambient[3];
  float time;
  float eye_offset[3];
  std::int32_t view_index;
  std::uint32_t camera_layers;
  std::uint32_t orthogonal;
  std::uint32_t pad[2];
  float fog_color[4], fog_params[4], fog_params2[4], fog_sun[4], fog_sun_color[4], tonemap[4], tonemap2[4];
};
static_assert(sizeof(FrameBlockData) == 432, "the frame block's std140 size");

class FrameBlock {
 public:
  FrameBlock() = default;
  FrameBlock(const FrameBlock&) = delete;
  FrameBlock& operator=(const FrameBlock&) = delete;

  // Makes `f` the values programs read: written to the buffer only when they
  // differ from the last ones written, and the buffer bound at its binding.
  // Counted in `state`'s buffer calls.
  void bind(const FrameUniforms& f, GlState& state);
  // Blocks written since the backend started.
  std::uint64_t writes() const { return writes_; }
  void release();

 private:
  GLuint buffer_ = 0;
  FrameBlockData last_{};
  bool written_ = false;
  std::uint64_t writes_ = 0;
};

// Points a linked program's frame block (if it has one) at kFrameBlockBinding.
void use_frame_block(GLuint program);

}  // namespace orv::gl
