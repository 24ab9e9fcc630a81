#pragma once

// Internal to the backend: one view's drawing, pass by pass (after its
// shadow maps): clear, sky, opaque items, a copy of the screen when an alpha
// item reads it, alpha items, then the resolve of a multisampled target.

#include <epoxy/gl.h>

#include <cstdint>

#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_resources.h"
#include "engine/gl/detail/gl_shadows.h"
#include "engine/gl/detail/gl_targets.h"
#include "engine/gl/draw_stats.h"
#include "engine/render/draw_list.h"

namespace orv::gl {

// Vertex arrays of the backend's own: none for full-screen triangles, and a
// streamed one for glyph quads (position 3, normal 3, uv 2).
struct SharedGeometry {
  GLuint empty_vao = 0;
  GLuint text_vao = 0, text_vbo = 0, text_ebo = 0;

  void create();
  void release();
};

// What the passes draw with, owned by the backend.
class Projectors;
class SkyRadiance;

struct PassContext {
  Resources& res;
  ProgramCache& programs;
  Targets& targets;
  const SharedGeometry& geometry;
  ShadowMaps& shadows;  // already drawn for this list
  SkyRadiance& sky;
  Projectors& projectors;  // already updated for this list
  const ShaderParams& globals;  // values of `global uniform`s
  float time = 0.0f;            // seconds, for TIME
  std::uint64_t pass = 0;       // never the same for two drawings
};

// Draws the list into its target (already bound, with the viewport set).
DrawStats draw_passes(const DrawList& list, Target& target, PassContext& ctx);

}  // namespace orv::gl
