#pragma once

// Internal to the backend: images the backend draws into (view targets,
// shadow maps, probe cubes), made without stalling the frame that makes
// them.
//
// Asking GL for an answer runs what is still queued on the caller's side
// on the caller's thread (see GlState's driver's queue); these images are
// made after `hand_over`, so the caller only waits for the driver's thread.
//
// glTexStorage* makes every mipmap level with the image, so no chain is
// made of a blank image (which has the software driver make code too).

#include <epoxy/gl.h>

#include <algorithm>

namespace orv::gl {

inline bool has_texture_storage() {
  static const bool has = epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_texture_storage");
  return has;
}

// Levels of a full mipmap chain from `size` texels across.
inline int mip_levels(int size) {
  int levels = 1;
  while ((size >> levels) > 0) ++levels;
  return levels;
}

// The storage of the texture bound to `target` (GL_TEXTURE_2D or
// GL_TEXTURE_CUBE_MAP, every face), `levels` levels from w x h down.
// `format` and `type` matter only to a driver without texture storage.
inline void texture_storage_2d(GLenum target, int levels, GLenum internal, int w, int h, GLenum format, GLenum type) {
  if (has_texture_storage()) {
    glTexStorage2D(target, levels, internal, w, h);
    return;
  }
  for (int level = 0; level < levels; ++level) {
    const int lw = std::max(1, w >> level), lh = std::max(1, h >> level);
    if (target == GL_TEXTURE_CUBE_MAP) {
      for (int face = 0; face < 6; ++face)
        glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), level, GLint(internal), lw, lh, 0, format, type,
                     nullptr);
    } else {
      glTexImage2D(target, level, GLint(internal), lw, lh, 0, format, type, nullptr);
    }
  }
}

// One level of `layers` layers for the texture bound to `target` (an array).
inline void texture_storage_3d(GLenum target, GLenum internal, int w, int h, int layers, GLenum format, GLenum type) {
  if (has_texture_storage()) {
    glTexStorage3D(target, 1, internal, w, h, layers);
    return;
  }
  glTexImage3D(target, 0, GLint(internal), w, h, layers, 0, format, type, nullptr);
}

// What is queued goes to the driver's thread before GL is asked an answer,
// whether or not draws were noted (GlState::hand_over sends only then).
inline void hand_over() { glFlush(); }

}  // namespace orv::gl
