#pragma once

// Internal to the backend: one view's drawing, pass by pass (after its
// shadow maps): clear, sky, opaque items, a copy of the screen when an alpha
// item reads it, alpha items, then the resolve of a multisampled target.

#include <epoxy/gl.h>

#include <cstdint>

#include "engine/gl/detail/gl_draw_failures.h"
#include "engine/gl/detail/gl_draw_order.h"
#include "engine/gl/detail/gl_frame_block.h"
#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_state.h"
#include "engine/gl/detail/gl_resources.h"
#include "engine/gl/detail/gl_shadows.h"
#include "engine/gl/detail/gl_targets.h"
#include "engine/gl/draw_stats.h"
#include "engine/render/draw_list.h"

namespace orv::gl {

// Vertex arrays of the backend's own: none for full-screen triangles, and a
// streamed one for glyph quads (position 3, normal 3, uv 2); and the
// streamed instance rows of alike items drawn as one: each run's rows
// follow the last one's in the buffer's store, and a full store is given
// up for a fresh one (draws still queued keep reading the old).
struct SharedGeometry {
  GLuint empty_vao = 0;
  GLuint text_vao = 0, text_vbo = 0, text_ebo = 0;
  GLuint run_rows = 0;
  GLsizeiptr run_rows_capacity = 0, run_rows_used = 0;  // bytes of its store
  // The labels whose glyphs the text buffers hold now (their runs, and the
  // transforms baked into them), so labels drawn again as they were, in a
  // second pass or an unchanged frame, are neither built nor sent again.
  // Holding the runs keeps a freed run's address from passing for it.
  std::vector<std::shared_ptr<const TextRun>> text_runs;
  std::vector<Transform3D> text_transforms;  // empty when none were baked
  GLsizei text_indices = 0;

  void create(GlState& state);
  void release();
};

// Buffers a camera's drawing fills and empties again, kept by the backend so
// that a frame allocates none of them once they have grown.
struct DrawScratch {
  DrawOrder order;
  std::vector<const DrawItem*> run;
  std::vector<float> rows;  // instance rows of a run (upload_rows)
};

// What the passes draw with, owned by the backend.
class MaterialBlocks;
class Projectors;
class ProbeCubes;
class SkyRadiance;
class VolumetricFog;

struct PassContext {
  Resources& res;
  ProgramCache& programs;
  Targets& targets;
  SharedGeometry& geometry;
  ShadowMaps& shadows;  // already drawn for this list
  SkyRadiance& sky;
  Projectors& projectors;  // already updated for this list
  const ShaderParams& globals;  // values of `global uniform`s
  GlState& state;               // what the draw path last set
  FrameBlock& frame;            // the camera's values for every program
  DrawFailures& failures;       // causes of items not drawn, warned about once
  float time = 0.0f;            // seconds, for TIME
  const ProbeCubes* probes = nullptr;  // captured for this list
  // While a probe captures, surfaces reflect no probe (it is being drawn),
  // and are shadowed only when the probe asks for shadows.
  bool capturing = false;
  bool capture_shadows = true;
  // The sky's cube that items without a probe reflect (0: they reflect the
  // flat ambient light). Set by draw_passes when the view's environment
  // reflects its sky.
  GLuint sky_reflection = 0;
  // The environment's volumetric fog (null: none is drawn).
  VolumetricFog* volumetric_fog = nullptr;
  // Where materials' values are kept between frames; null: set at each draw.
  MaterialBlocks* blocks = nullptr;
  // The backend's buffers for the draws (null: each camera makes its own).
  DrawScratch* scratch = nullptr;
};

// Draws the list into its target (already bound, with the viewport set).
DrawStats draw_passes(const DrawList& list, Target& target, PassContext& ctx);

// One face of a probe's capture: the list's items on the camera's layers,
// lit with their lights' shadows when `with_shadows`, and the sky when
// `with_sky`, into `face` (bound, viewport set).
void draw_probe_face(const DrawList& list, const DrawCamera& cam, bool with_sky, bool with_shadows, Target& face,
                     PassContext& ctx);

}  // namespace orv::gl
