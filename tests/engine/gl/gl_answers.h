#pragma once

// Counts the GL calls that ask the driver for an answer (a uniform's
// location, a state, a new name, a framebuffer's completeness, an image's
// format), or that it waits on as if they did
// (Mesa's GL thread does on glUniform3i), while one is in scope, through the
// GL library's own entry points. A driver with a thread of its own carries out
// the draws still queued on the caller's thread when it is asked one, and
// a software rasteriser compiles their code there: a steady frame asks
// nothing.
#include <epoxy/gl.h>

#include <utility>

#include "engine/render/image.h"

namespace orv::test {

class AnswersCounted {
 public:
  AnswersCounted() {
    real_location_ = epoxy_glGetUniformLocation;
    real_integers_ = epoxy_glGetIntegerv;
    real_textures_ = epoxy_glGenTextures;
    real_buffers_ = epoxy_glGenBuffers;
    real_framebuffers_ = epoxy_glGenFramebuffers;
    real_uniform3i_ = epoxy_glUniform3i;
    real_status_ = epoxy_glCheckFramebufferStatus;
    real_level_ = epoxy_glGetTexLevelParameteriv;
    asked_ = 0;
    epoxy_glGetUniformLocation = [](GLuint program, const GLchar* name) -> GLint {
      ++asked_;
      return real_location_(program, name);
    };
    epoxy_glGetIntegerv = [](GLenum what, GLint* out) {
      ++asked_;
      real_integers_(what, out);
    };
    epoxy_glGenTextures = [](GLsizei n, GLuint* out) {
      ++asked_;
      real_textures_(n, out);
    };
    epoxy_glGenBuffers = [](GLsizei n, GLuint* out) {
      ++asked_;
      real_buffers_(n, out);
    };
    epoxy_glGenFramebuffers = [](GLsizei n, GLuint* out) {
      ++asked_;
      real_framebuffers_(n, out);
    };
    epoxy_glUniform3i = [](GLint location, GLint x, GLint y, GLint z) {
      ++asked_;
      real_uniform3i_(location, x, y, z);
    };
    epoxy_glCheckFramebufferStatus = [](GLenum target) -> GLenum {
      ++asked_;
      return real_status_(target);
    };
    epoxy_glGetTexLevelParameteriv = [](GLenum target, GLint level, GLenum what, GLint* out) {
      ++asked_;
      real_level_(target, level, what, out);
    };
  }
  ~AnswersCounted() {
    epoxy_glGetUniformLocation = real_location_;
    epoxy_glGetIntegerv = real_integers_;
    epoxy_glGenTextures = real_textures_;
    epoxy_glGenBuffers = real_buffers_;
    epoxy_glGenFramebuffers = real_framebuffers_;
    epoxy_glUniform3i = real_uniform3i_;
    epoxy_glCheckFramebufferStatus = real_status_;
    epoxy_glGetTexLevelParameteriv = real_level_;
  }
  AnswersCounted(const AnswersCounted&) = delete;
  AnswersCounted& operator=(const AnswersCounted&) = delete;

  int asked() const { return asked_; }

 private:
  static inline int asked_ = 0;
  static inline PFNGLGETUNIFORMLOCATIONPROC real_location_ = nullptr;
  static inline PFNGLGETINTEGERVPROC real_integers_ = nullptr;
  static inline PFNGLGENTEXTURESPROC real_textures_ = nullptr;
  static inline PFNGLGENBUFFERSPROC real_buffers_ = nullptr;
  static inline PFNGLGENFRAMEBUFFERSPROC real_framebuffers_ = nullptr;
  static inline PFNGLUNIFORM3IPROC real_uniform3i_ = nullptr;
  static inline PFNGLCHECKFRAMEBUFFERSTATUSPROC real_status_ = nullptr;
  static inline PFNGLGETTEXLEVELPARAMETERIVPROC real_level_ = nullptr;
};

// A scene drawn once more, and how many answers that frame asked of GL.
struct Redrawn {
  Image image;
  int asked = 0;
};
template <typename Scene>
Redrawn redrawn(Scene& s) {
  const AnswersCounted answers;
  Image image = s.render();
  return {std::move(image), answers.asked()};
}

}  // namespace orv::test
