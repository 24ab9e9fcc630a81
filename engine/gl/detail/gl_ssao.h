#pragma once

// Internal to the backend: screen-space ambient occlusion of a view drawn
// in linear light, from its depth alone; the resolve darkens by it.

#include <epoxy/gl.h>

#include <string>

#include <glm/mat4x4.hpp>

#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_screen_image.h"
#include "engine/gl/detail/gl_targets.h"
#include "engine/render/environment.h"

namespace orv::gl {

class SsaoPass {
 public:
  SsaoPass() = default;
  SsaoPass(const SsaoPass&) = delete;
  SsaoPass& operator=(const SsaoPass&) = delete;

  // How much ambient light reaches each pixel (1: all) into a texture of
  // the target's size, from its depth and the camera's projection (0: its
  // program did not link). Leaves its framebuffer bound.
  GLuint draw(const Target& t, const Environment& env, const glm::mat4& projection, GLuint vao, GlState& state);
  void release();

 private:
  bool create(std::string& why);

  LinkOnFirstUse link_{"ambient occlusion"};
  GLuint program_ = 0;
  UniformLocations at_;
  ScreenImage image_;
};

}  // namespace orv::gl
