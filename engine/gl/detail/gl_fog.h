#pragma once

// Internal to the backend: the fog volumes of one camera's drawing, drawn
// over its opaque pass (see DrawFogVolume).

#include <vector>

#include "engine/gl/detail/gl_passes.h"
#include "engine/gl/detail/gl_uniforms.h"

namespace orv::gl {

// Makes (links) the program a volume of `material` draws with, if it can.
void make_fog_program(const Material* material, ProgramCache& programs);

// Draws the list's fog volumes on the camera's layers into `target` (bound,
// viewport set), over what its opaque pass left there; copies the screen
// first for the depth it marches against. Each volume drawn counts a draw
// call and goes into `drawn`.
void draw_fog_volumes(const DrawList& list, const FrameUniforms& f, Target& target, PassContext& ctx, DrawStats& stats,
                      std::vector<ObjectId>& drawn);

}  // namespace orv::gl
