/*
 * Packs a camera's FrameUniforms into the std140 layout shaders share and keeps the result in one
 * uniform buffer. FrameBlock::bind packs the values, uploads them only if their bytes differ from
 * the last upload, and then binds the buffer. use_frame_block does the program's side, pointing
 * its block at the same binding.
 */
#include "engine/gl/detail/gl_frame_block.h"

#include <cstring>

namespace orv::gl {

namespace {

void put(float* to, const glm::mat4& m) { std::memcpy(to, &m[0][0], sizeof(float) * 16); }
void put(float* to, const Vec4& v) { std::memcpy(to, &v.x, sizeof(float) * 4); }
// Copies three floats only, because the fourth of the std140 slot holds a scalar of its own, such
// as time after ambient.
void put(float* to, const Vec3& v) { std::memcpy(to, &v.x, sizeof(float) * 3); }

FrameBlockData data_of(const FrameUniforms& f) {
  // Zeroed so that the pad words are equal in every block, since bind compares whole blocks byte
  // by byte.
  FrameBlockData d{};
  put(d.view, f.view);
  put(d.inv_view, f.inv_view);
  put(d.projection, f.projection);
  put(d.inv_projection, f.inv_projection);
  put(d.viewport, Vec4(f.size.x, f.size.y, 0.0f, 0.0f));
  put(d.ambient, f.ambient);
  d.time = f.time;
  put(d.eye_offset, f.eye_offset);
  d.view_index = f.view_index;
  d.camera_layers = f.camera_layers;
  d.orthogonal = f.orthogonal ? 1u : 0u;
  put(d.fog_color, f.fog_color);
  put(d.fog_params, f.fog_params);
  put(d.fog_params2, f.fog_params2);
  put(d.fog_sun, f.fog_sun);
  put(d.fog_sun_color, f.fog_sun_color);
  put(d.tonemap, f.tonemap);
  put(d.tonemap2, Vec4(f.agx_contrast, 0.0f, 0.0f, 0.0f));
  return d;
}

}  // namespace

void FrameBlock::bind(const FrameUniforms& f, GlState& state) {
  const FrameBlockData d = data_of(f);
  if (!buffer_) glGenBuffers(1, &buffer_);
  if (!written_ || std::memcmp(&d, &last_, sizeof d) != 0) {
    // A fresh store each time: draws still queued keep reading the old one.
    glBindBuffer(GL_UNIFORM_BUFFER, buffer_);
    glBufferData(GL_UNIFORM_BUFFER, sizeof d, &d, GL_STREAM_DRAW);
    last_ = d;
    written_ = true;
    ++writes_;
    ++state.counts().buffers;
  }
  state.bind_uniform_range(kFrameBlockBinding, buffer_, 0, sizeof d);
}

void FrameBlock::release() {
  if (buffer_) glDeleteBuffers(1, &buffer_);
  buffer_ = 0;
  // Makes the next bind upload into its new buffer even if the values still equal last_.
  written_ = false;
}

void use_frame_block(GLuint program) {
  const GLuint index = glGetUniformBlockIndex(program, kFrameBlockName);
  if (index != GL_INVALID_INDEX) glUniformBlockBinding(program, index, kFrameBlockBinding);
}

}  // namespace orv::gl
