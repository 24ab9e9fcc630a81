#pragma once

// Internal to the backend: the sky, drawn behind a view and into a small
// cube map of linear light whose average lights the view's ambient.

#include <epoxy/gl.h>

#include "engine/gl/detail/gl_passes.h"
#include "engine/gl/detail/gl_uniforms.h"
#include "engine/render/draw_list.h"

namespace orv::gl {

// The sky of the view's environment behind everything (target: the view's,
// for screen-reading samplers; null when drawing elsewhere). False when the
// environment has no sky that can be drawn.
bool draw_sky(const DrawList& list, const FrameUniforms& f, const Target* target, PassContext& ctx);

// A cube map of half floats with its mip levels, filtered between them.
[[nodiscard]] GLuint linear_cube(int size);

// The sky seen in every direction, kSkyCubeSize texels a face.
class SkyRadiance {
 public:
  static constexpr int kSkyCubeSize = 32;

  SkyRadiance() = default;
  SkyRadiance(const SkyRadiance&) = delete;
  SkyRadiance& operator=(const SkyRadiance&) = delete;

  // Draws the list's sky into the cube, its mip levels filtered from it; the
  // average light of all directions (zero when there is no sky to draw).
  // Leaves the framebuffer unbound.
  Vec3 capture(const DrawList& list, const FrameUniforms& view, PassContext& ctx);
  // The cube of world directions the last capture drew; 0 when it drew no sky.
  GLuint captured_cube() const { return drawn_ ? cube_ : 0; }
  void release();

 private:
  GLuint cube_ = 0, fbo_ = 0;
  bool drawn_ = false;
};

}  // namespace orv::gl
