#pragma once

// Internal to the backend: what the draw path last told GL, so that a call
// that would set what is already set never reaches the driver. Each such
// call costs the software driver a state check at the next draw, and most
// items of a frame share their neighbour's state, program and textures.
//
// The cache only knows what went through it. Code that calls GL on its own
// (the sky, fog volumes, post passes, shadow maps) leaves it
// unsure: `forget` says so, and the next call of each kind goes through.

#include <epoxy/gl.h>

#include <array>
#include <cstdint>

#include "engine/gl/draw_stats.h"
#include "engine/render/draw_state.h"
#include "engine/render/material.h"

namespace orv::gl {

// How a draw rasterises and what it writes, as GL takes it.
struct RasterState {
  CullMode cull = CullMode::Back;
  // Front faces wind clockwise; a mirroring transform turns them over.
  bool front_clockwise = true;
  bool depth_test = true;
  bool depth_write = true;
  // The colour buffer is written (false: depth and stencil only).
  bool color_write = true;
  bool blend = false;
  BlendMode blend_mode = BlendMode::Mix;
  StencilState stencil;

  bool operator==(const RasterState&) const = default;
};

class GlState {
 public:
  // Texture units the cache follows; a unit past them always goes through.
  static constexpr int kUnits = 32;

  // A program, a raster state, a texture and a sampler on a unit, a vertex
  // array, a uniform buffer range at a binding point: each reaches GL only
  // when it differs from what the cache knows to be set.
  void use_program(GLuint program);
  void set_raster(const RasterState& s);
  void bind_texture(int unit, GLenum target, GLuint texture);
  void bind_sampler(int unit, GLuint sampler);
  void bind_vertex_array(GLuint vao);
  void bind_uniform_range(GLuint binding, GLuint buffer, GLintptr offset, GLsizeiptr size);

  // Something else changed GL state: the next call of every kind goes through.
  void forget();
  // Something bound textures or a vertex array without the cache (an
  // upload): the next texture and vertex array calls go through.
  void forget_bindings();

  // Counts of the calls that reached GL since the last `take_counts`.
  GlCallCounts& counts() { return counts_; }
  GlCallCounts take_counts();

 private:
  struct Unit {
    GLenum target = 0;
    GLuint texture = 0;
    bool known = false;
    GLuint sampler = 0;
    bool sampler_known = false;
  };
  struct UniformRange {
    GLuint buffer = 0;
    GLintptr offset = 0;
    GLsizeiptr size = 0;
    bool known = false;
  };
  void active_unit(int unit);
  void set_enabled(GLenum cap, bool on, bool& known_on, bool& known, int& counter);
  void set_blend(const RasterState& s);
  void set_stencil(const StencilState& s);

  GlCallCounts counts_;
  GLuint program_ = 0;
  bool program_known_ = false;
  // What GL holds, each part with whether it is known.
  bool cull_on_ = false, cull_known_ = false;
  GLenum cull_face_ = GL_BACK;
  bool cull_face_known_ = false;
  bool front_clockwise_ = true, front_known_ = false;
  bool depth_test_on_ = false, depth_test_known_ = false;
  bool depth_write_ = true, depth_write_known_ = false;
  bool depth_func_known_ = false;
  bool color_write_ = true, color_known_ = false;
  bool blend_on_ = false, blend_known_ = false;
  BlendMode blend_mode_ = BlendMode::Mix;
  bool blend_mode_known_ = false;
  bool stencil_on_ = false, stencil_known_ = false;
  StencilState stencil_;
  bool stencil_mode_known_ = false;
  int active_ = -1;  // the active texture unit, -1 unknown
  std::array<Unit, kUnits> units_{};
  GLuint vao_ = 0;
  bool vao_known_ = false;

  std::array<UniformRange, 4> ranges_{};
};

}  // namespace orv::gl
