#pragma once

// Internal to the backend: the one-colour image a full-screen pass draws
// into, made again whenever the view it follows changes size.

#include <epoxy/gl.h>

#include "engine/gl/detail/gl_state.h"
#include "engine/math/vector.h"

namespace orv::gl {

struct ScreenImageFormat {
  GLenum internal_format;
  GLenum format;
  GLenum type;
  GLenum filter;
};

class ScreenImage {
 public:
  ScreenImage() = default;
  ScreenImage(const ScreenImage&) = delete;
  ScreenImage& operator=(const ScreenImage&) = delete;

  // The image at `size` (made again when its size differs) as the target
  // of a full-screen draw: its framebuffer bound, the viewport over it, and
  // depth test, blending, culling and scissor off.
  void bind_for_drawing(Vec2i size, const ScreenImageFormat& format, GlState& state);
  GLuint texture() const { return texture_; }
  GLuint framebuffer() const { return fbo_; }
  void release();

 private:
  GLuint fbo_ = 0, texture_ = 0;
  Vec2i size_{0, 0};
};

}  // namespace orv::gl
