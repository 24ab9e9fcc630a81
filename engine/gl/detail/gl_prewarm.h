#pragma once

// Internal to the backend: compiling and drawing shaders once before they
// are needed.

#include <epoxy/gl.h>

#include <memory>
#include <vector>

#include "engine/gl/detail/gl_frame_block.h"
#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_resources.h"
#include "engine/gl/detail/gl_targets.h"
#include "engine/gl/shader_build.h"
#include "engine/render/shader.h"

namespace orv::gl {

struct PrewarmContext {
  ProgramCache& programs;
  Resources& res;
  const Targets& targets;
  FrameBlock& frame;
  GlState& state;  // what prewarming sets goes through it
  GLuint empty_vao = 0;
  GLuint shadow_maps = 0;  // the 2D array every lit program samples
};

// Each shader's program, kept in the cache, drawn once into a 4 x 4 image.
// Leaves the default framebuffer bound.
PrewarmResult prewarm_shaders(const std::vector<std::shared_ptr<Shader>>& shaders, PrewarmContext& ctx);

}  // namespace orv::gl
