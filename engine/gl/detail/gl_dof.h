#pragma once

// Internal to the backend: the depth of field of a view drawn in linear
// light. Each pixel's circle of confusion comes from its distance in the
// depth buffer; a disc of taps gathers what blurs over it, before the
// resolve tone maps the image.

#include <epoxy/gl.h>

#include <string>

#include <glm/mat4x4.hpp>

#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_screen_image.h"
#include "engine/gl/detail/gl_targets.h"
#include "engine/render/draw_list.h"

namespace orv::gl {

// The widest circle's radius, at amount 1 and above, as a share of the
// view's height.
inline constexpr float kDofRadiusPerHeight = 0.08f;
// Taps of the gather, on a spiral filling the widest circle.
inline constexpr int kDofTaps = 48;

class DofPass {
 public:
  DofPass() = default;
  DofPass(const DofPass&) = delete;
  DofPass& operator=(const DofPass&) = delete;

  // Blurs the target's linear image in place (it must be hdr and resolved),
  // `halves` side by side (2 for a stereo view) never blurring into each
  // other. Nothing when `dof` does not blur.
  void draw(const Target& t, const DrawDepthOfField& dof, const glm::mat4& projection, int halves, GLuint vao,
            GlState& state);
  void release();

 private:
  bool create(std::string& why);

  LinkOnFirstUse link_{"depth of field"};
  GLuint program_ = 0;
  UniformLocations at_;
  ScreenImage image_;
};

}  // namespace orv::gl
