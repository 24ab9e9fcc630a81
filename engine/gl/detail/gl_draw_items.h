#pragma once

// Internal to the backend: one draw of the colour pass: an item alone, a
// run of alike labels whose glyphs go in one buffer, or a run of alike
// surfaces drawn as the instances of one draw. Every GL call of it goes
// through the pass's state cache, so what the draw before it set is not set
// again.

#include <span>
#include <vector>

#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_targets.h"
#include "engine/gl/detail/gl_uniforms.h"
#include "engine/gl/draw_stats.h"
#include "engine/render/draw_list.h"

namespace orv::gl {

struct PassContext;

// How a transparent item with a depth pre-pass is drawn: its depth among
// the opaque items, then its colour without touching the depth again.
enum class Phase { Normal, DepthPrepass };

// The program an item draws with, built on first use; null when it has
// none (a shader material without a shader, a material of another kind).
// A program that failed to build is returned, not ok.
// An item without bones and blend weights draws with its shader's rigid
// program (deform_of).
Program* program_for(const DrawItem& item, ProgramCache& programs);
VertexDeform deform_of(const DrawItem& item);

// What one camera's draws share.
struct CameraDraw {
  const DrawList& list;
  const std::vector<GpuLight>& lights;  // the list's, in the camera's view space
  Target& target;
  PassContext& ctx;
  DrawStats& stats;
  // The shadow maps' and the light pictures' array textures. Asked for
  // before the camera's draws: asking may make them, which binds them
  // behind the state cache's back.
  GLuint shadow_maps = 0;
  GLuint projector_maps = 0;
};

// Draws `item` with `program` (from program_for); with `labels` (the item
// first), the run of labels that join it; with `instances` (the item first),
// the run of alike surfaces drawn as instances of one draw. False, with the
// cause reported, when it had nothing to draw or nothing to draw with.
bool draw_item(const DrawItem& item, Program* program, CameraDraw& d, Phase phase = Phase::Normal,
               std::span<const DrawItem* const> labels = {}, std::span<const DrawItem* const> instances = {});

// Labels that follow each other in the list and look alike are drawn in one
// go: their glyphs reach the driver already in world space, in list order,
// so they blend over each other as when drawn one by one.
bool joins_text(const DrawItem& a, const DrawItem& b);

}  // namespace orv::gl
