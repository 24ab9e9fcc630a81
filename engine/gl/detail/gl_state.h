#pragma once

// Internal to the backend: what the backend last told GL, so that a call
// that would set what is already set never reaches the driver. Each such
// call costs the software driver a state check at the next draw, and most
// items of a frame share their neighbour's state, program and textures.
//
// Every pass of the backend sets GL's state through here, so the cache
// knows it all the time. What it cannot know is what code outside the
// backend does on the same context (the XR runtime that draws into its
// swapchain images with it, a test painting a texture): `forget` says so,
// and the next call of each kind goes through. `verify` reads GL's state
// back and names each part the cache holds wrongly: a pass that sets state
// behind the cache's back shows there.

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  // GL 3.3 promises 48; the last one is the edit unit.
  static constexpr int kUnits = 48;
  // Where a texture is bound to be made or changed (its storage, pixels,
  // parameters, mipmaps): no program samples it, so what a draw has bound
  // stays bound whatever is uploaded meanwhile.
  static constexpr int kEditUnit = kUnits - 1;

  // ---- Objects ----------------------------------------------------------------
  // Each reaches GL only when it differs from what the cache knows to be set.
  void use_program(GLuint program);
  void bind_vertex_array(GLuint vao);
  // GL_FRAMEBUFFER binds both the draw and the read framebuffer.
  void bind_framebuffer(GLenum target, GLuint fbo);
  void bind_texture(int unit, GLenum target, GLuint texture);
  void bind_sampler(int unit, GLuint sampler);
  // Binds `texture` on the edit unit and makes that unit the active one: a
  // call that changes the texture bound there (glTexImage2D, glGenerateMipmap)
  // follows.
  void edit_texture(GLenum target, GLuint texture) {
    set_active_unit(kEditUnit);
    bind_texture(kEditUnit, target, texture);
  }
  void bind_uniform_range(GLuint binding, GLuint buffer, GLintptr offset, GLsizeiptr size);

  // ---- Fixed-function state ---------------------------------------------------
  // GL_BLEND, GL_CULL_FACE, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST,
  // GL_POLYGON_OFFSET_FILL and GL_FRAMEBUFFER_SRGB; another capability always
  // goes through.
  void enable(GLenum cap, bool on);
  void viewport(GLint x, GLint y, GLsizei width, GLsizei height);
  // The viewport as last set here, into `out` (x, y, width, height); false
  // while unknown. Asking GL instead waits for the driver's queue.
  bool viewport_of(GLint out[4]) const;
  void scissor(GLint x, GLint y, GLsizei width, GLsizei height);
  void depth_func(GLenum func);
  void depth_mask(bool write);
  // All four channels alike.
  void color_mask(bool write);
  void cull_face(GLenum face);
  void front_face(GLenum winding);
  // One equation for colour and alpha.
  void blend_equation(GLenum equation);
  void blend_func(GLenum src_rgb, GLenum dst_rgb, GLenum src_alpha, GLenum dst_alpha);
  // Front and back faces alike.
  void stencil_func(GLenum func, GLint ref, GLuint mask);
  void stencil_op(GLenum fail, GLenum depth_fail, GLenum pass);
  void stencil_mask(GLuint mask);
  void polygon_offset(GLfloat factor, GLfloat units);
  // The raster state of an item drawn, in the calls above.
  void set_raster(const RasterState& s);

  // ---- Deleting ---------------------------------------------------------------
  // GL unbinds what is deleted from the current context: these delete and
  // tell the cache, so that a new object given the old name is bound again.
  void delete_textures(GLsizei n, const GLuint* names);
  void delete_framebuffers(GLsizei n, const GLuint* names);
  void delete_vertex_arrays(GLsizei n, const GLuint* names);
  void delete_buffers(GLsizei n, const GLuint* names);
  void delete_samplers(GLsizei n, const GLuint* names);

  // Code outside the backend may have changed GL state: the next call of
  // every kind goes through.
  void forget();

  // Each part of GL's state the cache holds a value for and GL holds
  // another, as "what: cache ..., GL ..."; empty when they agree. Reads GL
  // back (the driver waits for its queue): for tests and debug checks.
  std::vector<std::string> verify() const;

  // The program the cache knows to be in use (nullopt: unknown).
  std::optional<GLuint> program() const { return program_; }
  // The vertex array the cache knows to be bound (nullopt: unknown).
  std::optional<GLuint> vertex_array() const { return vao_; }
  // The active texture unit the cache knows (nullopt: unknown).
  std::optional<int> active_unit() const {
    return active_ < 0 ? std::nullopt : std::optional<int>(active_);
  }
  // Makes `unit` the active one (a unit past kUnits included).
  void set_active_unit(int unit);

  // ---- The driver's queue -----------------------------------------------------
  // A driver that runs GL on a thread of its own (Mesa's) runs the calls
  // still queued on the caller's side on the caller's own thread the moment
  // the caller asks it for an answer (a new name, a status, a buffer too big
  // for its queue): the code a queued draw's new state needs (the software
  // rasteriser compiles it at the first draw in that state) is then made
  // inside the caller's frame. Every draw notes itself here (and a program
  // put to use counts as drawing, so that a pass's own draws are noted); `hand_over`
  // sends what is queued to the driver's thread when draws were queued since
  // it last went, and whatever waits for an answer then only waits. A blit
  // and a mipmap chain count as draws: the driver draws them with code of
  // its own, compiled at their first use.
  void draw_queued() { draws_queued_ = true; }
  // Whether it sent anything (a flush).
  bool hand_over();
  // The flush was made elsewhere (the end of a frame, a prepared slice).
  void handed_over() { draws_queued_ = false; }
  // `n` new names from `gen` (glGenTextures, glGenBuffers and the like):
  // asking for a name waits for the driver's queue, so what is queued goes
  // to its thread first.
  template <typename Gen>
  void make_names(Gen gen, GLsizei n, GLuint* names) {
    (void)hand_over();
    gen(n, names);
  }
  // Hand-overs made since the start.
  std::uint64_t hand_overs() const { return hand_overs_; }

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
  struct Rect {
    GLint x, y;
    GLsizei w, h;
    bool operator==(const Rect&) const = default;
  };
  struct StencilFunc {
    GLenum func;
    GLint ref;
    GLuint mask;
    bool operator==(const StencilFunc&) const = default;
  };
  enum Cap { kBlend, kCull, kDepth, kStencil, kScissor, kPolygonOffset, kFramebufferSrgb, kCaps };
  static int cap_index(GLenum cap);
  int* cap_counter(int index);
  void forget_bindings();

  GlCallCounts counts_;
  bool draws_queued_ = false;
  std::uint64_t hand_overs_ = 0;
  // What GL holds, each part nullopt while unknown.
  std::optional<GLuint> program_;
  std::optional<GLuint> vao_;
  std::optional<GLuint> draw_fbo_, read_fbo_;
  std::array<std::optional<bool>, kCaps> caps_{};
  std::optional<Rect> viewport_, scissor_;
  std::optional<GLenum> depth_func_;
  std::optional<bool> depth_mask_;
  std::optional<bool> color_mask_;
  std::optional<GLenum> cull_face_;
  std::optional<GLenum> front_face_;
  std::optional<GLenum> blend_equation_;
  std::optional<std::array<GLenum, 4>> blend_func_;
  std::optional<StencilFunc> stencil_func_;
  std::optional<std::array<GLenum, 3>> stencil_op_;
  std::optional<GLuint> stencil_mask_;
  std::optional<std::array<GLfloat, 2>> polygon_offset_;
  int active_ = -1;  // the active texture unit, -1 unknown
  std::array<Unit, kUnits> units_{};
  std::array<UniformRange, 4> ranges_{};
};

}  // namespace orv::gl
