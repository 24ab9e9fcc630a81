#pragma once

// Internal to the backend: the environment's volumetric fog, over the whole
// of one camera's drawing after its opaque pass and fog volumes.

#include <epoxy/gl.h>

#include <map>
#include <string>
#include <utility>

#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_passes.h"
#include "engine/gl/detail/gl_uniforms.h"

namespace orv::gl {

// The fog is worked out in a grid over the view, kColumns x kColumns cells
// across and kSlices deep out to the fog's length (slices crowd toward the
// eye as its detail spread says): the light each cell scatters toward the
// eye and gives off, and how much it lets through, then those summed from
// the eye outward. Each pixel takes the sum at its depth (at the length
// when farther), so the cost hardly grows with the view's size.
class VolumetricFog {
 public:
  static constexpr int kColumns = 64;
  static constexpr int kSlices = 64;

  VolumetricFog() = default;
  VolumetricFog(const VolumetricFog&) = delete;
  VolumetricFog& operator=(const VolumetricFog&) = delete;

  // Fogs `target` (bound, viewport set to the camera's part, which it
  // keeps) as the view's environment says: its density, albedo and
  // emission, lit by its share of the ambient light and by the lights (each
  // times its fog energy, unshadowed). Copies the screen first for the
  // depth; counts a draw call. Nothing when the fog is off.
  void draw(const DrawList& list, const FrameUniforms& f, Target& target, PassContext& ctx, DrawStats& stats);
  void release();

 private:
  bool create(std::string& why);

  LinkOnFirstUse link_{"volumetric fog"};
  GLuint fill_ = 0, sum_ = 0, apply_ = 0;
  GLuint grid_[2] = {0, 0}, fbo_[2] = {0, 0};
  UniformLocations locations_;
};

}  // namespace orv::gl
