/*
 * Keeps one colour texture and its framebuffer at the size a full-screen pass asks for, and sets
 * up the GL state for that pass.
 */
#include "engine/gl/detail/gl_screen_image.h"

namespace orv::gl {

void ScreenImage::bind_for_drawing(Vec2i size, const ScreenImageFormat& format, GlState& state) {
  // The format matters only when the texture is made: at an unchanged size the existing image is
  // kept, whatever format comes in.
  if (!texture_ || size_ != size) {
    if (texture_) state.delete_textures(1, &texture_);
    state.make_names(glGenTextures, 1, &texture_);
    state.edit_texture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format.internal_format), size.x, size.y, 0, format.format, format.type,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(format.filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(format.filter));
    // The framebuffer outlives a change of size; only the texture attached to it is replaced.
    if (!fbo_) glGenFramebuffers(1, &fbo_);
    state.bind_framebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    size_ = size;
  }
  state.bind_framebuffer(GL_FRAMEBUFFER, fbo_);
  state.viewport(0, 0, size.x, size.y);
  state.enable(GL_DEPTH_TEST, false);
  state.enable(GL_BLEND, false);
  state.enable(GL_CULL_FACE, false);
  state.enable(GL_SCISSOR_TEST, false);
}

void ScreenImage::release() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (texture_) glDeleteTextures(1, &texture_);
  fbo_ = texture_ = 0;
  // With the texture gone, the next bind makes a new one.
  size_ = Vec2i(0, 0);
}

}  // namespace orv::gl
