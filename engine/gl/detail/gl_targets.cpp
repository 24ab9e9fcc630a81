#include "engine/gl/detail/gl_targets.h"

#include <algorithm>
#include <cstring>

#include "engine/core/log.h"
#include "engine/gl/detail/gl_post.h"
#include "engine/gl/detail/gl_storage.h"
#include "engine/render/render_backend.h"

namespace orv::gl {

void Target::release(GlState& state) {
  GLuint fbos[] = {fbo, ms_fbo, copy_fbo, scene_fbo};
  state.delete_framebuffers(4, fbos);
  GLuint texs[] = {color, copy_color, copy_depth, scene_color, scene_depth};
  state.delete_textures(5, texs);
  GLuint rbs[] = {depth, ms_color, ms_depth};
  glDeleteRenderbuffers(3, rbs);
  if (query) glDeleteQueries(1, &query);
  *this = Target();
}

long long Target::bytes() const {
  if (!fbo) return 0;
  const long long px = (long long)size.x * size.y;
  const long long colour = !hdr ? 4 : full_float ? 16 : 8;  // the linear (or only) image's texel
  const long long depth = 4;                                // 24-bit depth and 8-bit stencil
  long long b = px * (4 + depth);                           // the 8-bit image
  if (hdr) b += px * (colour + depth);
  if (ms_fbo) b += px * samples * (colour + depth);
  if (copy_fbo) b += px * (colour + depth);
  return b;
}

long long Targets::bytes() const {
  long long b = 0;
  for (const auto& [id, t] : targets_) b += t.bytes();
  return b;
}

namespace {

// A texture of one level attached to the bound framebuffer.
GLuint attach_texture(Vec2i size, GLint internal, GLenum format, GLenum type, GLenum attachment, GlState& state) {
  GLuint name = 0;
  glGenTextures(1, &name);
  state.edit_texture(GL_TEXTURE_2D, name);
  texture_storage_2d(GL_TEXTURE_2D, 1, GLenum(internal), size.x, size.y, format, type);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, name, 0);
  return name;
}

void make_image(Target& t, const std::string& name, GlState& state) {
  hand_over();
  glGenFramebuffers(1, &t.fbo);
  state.bind_framebuffer(GL_FRAMEBUFFER, t.fbo);
  t.color = attach_texture(t.size, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_COLOR_ATTACHMENT0, state);
  glGenRenderbuffers(1, &t.depth);
  glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, t.size.x, t.size.y);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth);
  hand_over();
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    log::warn("GL backend: the target of viewport %s is incomplete", log::escape(name).c_str());
  if (!t.hdr) return;
  glGenFramebuffers(1, &t.scene_fbo);
  state.bind_framebuffer(GL_FRAMEBUFFER, t.scene_fbo);
  t.scene_color = attach_texture(t.size, t.full_float ? GL_RGBA32F : GL_RGBA16F, GL_RGBA,
                                 t.full_float ? GL_FLOAT : GL_HALF_FLOAT, GL_COLOR_ATTACHMENT0, state);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // A texture, so that the resolve can read the depth (ambient occlusion).
  t.scene_depth = attach_texture(t.size, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                                 GL_DEPTH_STENCIL_ATTACHMENT, state);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  hand_over();
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    log::warn("GL backend: the linear target of viewport %s is incomplete", log::escape(name).c_str());
}

GLenum colour_format(const Target& t) {
  if (!t.hdr) return GL_RGBA8;
  return t.full_float ? GL_RGBA32F : GL_RGBA16F;
}

// Without the samples when the driver refuses them.
void make_multisampled(Target& t, const std::string& name, GlState& state) {
  glGenFramebuffers(1, &t.ms_fbo);
  state.bind_framebuffer(GL_FRAMEBUFFER, t.ms_fbo);
  glGenRenderbuffers(1, &t.ms_color);
  glBindRenderbuffer(GL_RENDERBUFFER, t.ms_color);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, t.samples, colour_format(t), t.size.x, t.size.y);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.ms_color);
  glGenRenderbuffers(1, &t.ms_depth);
  glBindRenderbuffer(GL_RENDERBUFFER, t.ms_depth);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, t.samples, GL_DEPTH24_STENCIL8, t.size.x, t.size.y);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.ms_depth);
  hand_over();
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return;
  log::warn("GL backend: %d samples are not available; viewport %s draws without", t.samples, log::escape(name).c_str());
  state.delete_framebuffers(1, &t.ms_fbo);
  GLuint rbs[] = {t.ms_color, t.ms_depth};
  glDeleteRenderbuffers(2, rbs);
  t.ms_fbo = t.ms_color = t.ms_depth = 0;
  t.samples = 0;
}

}  // namespace

Target& Targets::for_view(const DrawView& view, int max_side) {
  Target& t = targets_[view.viewport];
  const bool hdr = wants_hdr(view) || full_float_;
  if (t.fbo && t.view_size == view.size && t.samples == view.msaa && t.hdr == hdr && t.full_float == full_float_)
    return t;
  t.release(*state_);
  t.view_size = view.size;
  // The driver refuses a larger image (and some fail to allocate it): the
  // view draws at a lower resolution instead of not at all.
  t.size = fit_side(view.size.x, view.size.y, max_side);
  t.samples = view.msaa;
  t.hdr = hdr;
  t.full_float = full_float_;
  make_image(t, view.name, *state_);
  if (t.samples > 0) make_multisampled(t, view.name, *state_);
  state_->edit_texture(GL_TEXTURE_2D, 0);
  return t;
}

const Target* Targets::find(ObjectId viewport) const {
  auto it = targets_.find(viewport);
  return it == targets_.end() ? nullptr : &it->second;
}

std::vector<ObjectId> Targets::keep_only(const std::vector<ObjectId>& live) {
  std::vector<ObjectId> dropped;
  for (auto it = targets_.begin(); it != targets_.end();) {
    if (std::find(live.begin(), live.end(), it->first) == live.end()) {
      it->second.release(*state_);
      dropped.push_back(it->first);
      it = targets_.erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

void Targets::release() {
  for (auto& entry : targets_) entry.second.release(*state_);
  targets_.clear();
}

void copy_screen(Target& t, GlState& state) {
  if (!t.copy_fbo) {
    hand_over();
    glGenFramebuffers(1, &t.copy_fbo);
    state.bind_framebuffer(GL_FRAMEBUFFER, t.copy_fbo);
    const GLenum type = !t.hdr ? GL_UNSIGNED_BYTE : t.full_float ? GL_FLOAT : GL_HALF_FLOAT;
    t.copy_color = attach_texture(t.size, GLint(colour_format(t)), GL_RGBA, type, GL_COLOR_ATTACHMENT0, state);
    t.copy_depth = attach_texture(t.size, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                                  GL_DEPTH_STENCIL_ATTACHMENT, state);
    state.edit_texture(GL_TEXTURE_2D, 0);
  }
  state.bind_framebuffer(GL_READ_FRAMEBUFFER, t.draw_fbo());
  state.bind_framebuffer(GL_DRAW_FRAMEBUFFER, t.copy_fbo);
  glBlitFramebuffer(0, 0, t.size.x, t.size.y, 0, 0, t.size.x, t.size.y, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT,
                    GL_NEAREST);
  state.bind_framebuffer(GL_FRAMEBUFFER, t.draw_fbo());
}

void resolve(const Target& t, GlState& state) {
  if (t.samples <= 0) return;
  state.bind_framebuffer(GL_READ_FRAMEBUFFER, t.ms_fbo);
  state.bind_framebuffer(GL_DRAW_FRAMEBUFFER, t.scene_or_image_fbo());
  // A linear drawing keeps its depth for the resolve.
  glBlitFramebuffer(0, 0, t.size.x, t.size.y, 0, 0, t.size.x, t.size.y,
                    t.hdr ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

Image read_pixels(const Target& t, GlState& state) {
  Image img(t.size.x, t.size.y, ImageFormat::RGBA8);
  if (img.is_empty()) return img;
  state.bind_framebuffer(GL_READ_FRAMEBUFFER, t.fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  std::vector<std::uint8_t> rows(std::size_t(t.size.x) * std::size_t(t.size.y) * 4);
  glReadPixels(0, 0, t.size.x, t.size.y, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  state.bind_framebuffer(GL_READ_FRAMEBUFFER, 0);
  // GL's first row is the bottom one unless the target was drawn top first;
  // an Image starts at the top.
  const std::size_t stride = std::size_t(t.size.x) * 4;
  for (int y = 0; y < t.size.y; ++y) {
    const int from = t.top_first ? y : t.size.y - 1 - y;
    std::memcpy(img.base_data() + std::size_t(y) * stride, rows.data() + std::size_t(from) * stride, stride);
  }
  return img;
}

Image read_linear(const Target& t, GlState& state) {
  if (!t.hdr || t.size.x <= 0 || t.size.y <= 0) return Image();
  Image img(t.size.x, t.size.y, ImageFormat::RGBA32F);
  state.bind_framebuffer(GL_READ_FRAMEBUFFER, t.scene_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  std::vector<float> rows(std::size_t(t.size.x) * std::size_t(t.size.y) * 4);
  glReadPixels(0, 0, t.size.x, t.size.y, GL_RGBA, GL_FLOAT, rows.data());
  state.bind_framebuffer(GL_READ_FRAMEBUFFER, 0);
  const std::size_t stride = std::size_t(t.size.x) * 4 * sizeof(float);
  for (int y = 0; y < t.size.y; ++y) {
    const int from = t.top_first ? y : t.size.y - 1 - y;
    std::memcpy(img.base_data() + std::size_t(y) * stride,
                reinterpret_cast<const std::uint8_t*>(rows.data()) + std::size_t(from) * stride, stride);
  }
  return img;
}

}  // namespace orv::gl
