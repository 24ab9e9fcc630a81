/*
 * Keeps, for each viewport, the framebuffers and images its view is drawn into, and makes them
 * again when the size, samples or pixel format asked for change. for_view takes the images from a
 * worker that reserve_linear started, or makes them on the spot, then builds the framebuffers on
 * the current context, because contexts do not share framebuffers. A frame draws into draw_fbo;
 * copy_screen and resolve blit from there, and the two read functions turn the results into
 * Images. A worker writes only to the images of its own entry in ahead_, so their names are read
 * only after joining it.
 */
#include "engine/gl/detail/gl_targets.h"

#include <algorithm>
#include <cstring>

#include "engine/core/log.h"
#include "engine/gl/detail/gl_post.h"
#include "engine/gl/detail/gl_storage.h"
#include "engine/render/render_backend.h"

namespace orv::gl {

// GL ignores the name 0 when deleting textures, renderbuffers and framebuffers, so a target
// holding only some of its images is released by the same calls. The reset at the end also clears
// sizes and flags, which a caller that reuses the target sets again.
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

// Computed from the formats, not asked of the driver. A 100 by 50 half-float target with 4 samples
// and no screen copy counts 5000 * 8 for the 8-bit image, 5000 * 12 for the linear one and 5000 *
// 4 * 12 for the samples: 340000 bytes.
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

// Images still waiting in ahead_ are not counted until a target takes them.
long long Targets::bytes() const {
  long long b = 0;
  for (const auto& [id, t] : targets_) b += t.bytes();
  return b;
}

namespace {

// A texture of one level, filtered `filter`, clamped at its edges.
GLuint image_texture(Vec2i size, GLint internal, GLenum format, GLenum type, GLint filter, GlState& state) {
  GLuint name = 0;
  glGenTextures(1, &name);
  state.edit_texture(GL_TEXTURE_2D, name);
  texture_storage_2d(GL_TEXTURE_2D, 1, GLenum(internal), size.x, size.y, format, type);
  // GL's default minifying filter reads mipmaps; ending the levels at 0 keeps a texture with a
  // single level complete under it.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // A filter of 0 leaves GL's default filter and wrap in place. A sampler object on the unit
  // overrides both, as bind_texture in gl_uniforms.cpp relies on.
  if (filter) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  // The texture is still bound for editing here; callers bind 0 after their last image.
  return name;
}

// A texture of one level attached to the bound framebuffer.
GLuint attach_texture(Vec2i size, GLint internal, GLenum format, GLenum type, GLenum attachment, GlState& state) {
  const GLuint name = image_texture(size, internal, format, type, 0, state);
  glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, name, 0);
  return name;
}

GLuint storage_renderbuffer(int samples, GLenum format, Vec2i size) {
  GLuint rb = 0;
  glGenRenderbuffers(1, &rb);
  glBindRenderbuffer(GL_RENDERBUFFER, rb);
  if (samples > 0)
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, size.x, size.y);
  else
    glRenderbufferStorage(GL_RENDERBUFFER, format, size.x, size.y);
  return rb;
}

// The linear, multisampled and copied images all take their format from here, so the blits between
// them convert nothing.
GLenum colour_format(bool hdr, bool full_float) {
  if (!hdr) return GL_RGBA8;
  return full_float ? GL_RGBA32F : GL_RGBA16F;
}
GLenum colour_format(const Target& t) { return colour_format(t.hdr, t.full_float); }

// Every image of the target `im` describes, on the current context.
void make_images(TargetImages& im, GlState& state) {
  // Runs on the drawing thread or on a worker of reserve_linear, so it must not reach into
  // Targets: it reads the size, samples and format from `im` and writes the new names back into
  // it.
  hand_over();
  im.color = image_texture(im.size, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, state);
  im.depth = storage_renderbuffer(0, GL_DEPTH24_STENCIL8, im.size);
  if (im.hdr) {
    im.scene_color = image_texture(im.size, GLint(colour_format(im.hdr, im.full_float)), GL_RGBA,
                                   im.full_float ? GL_FLOAT : GL_HALF_FLOAT, GL_LINEAR, state);
    // A texture, so that the resolve can read the depth (ambient occlusion).
    im.scene_depth =
        image_texture(im.size, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_NEAREST, state);
  }
  if (im.samples > 0) {
    im.ms_color = storage_renderbuffer(im.samples, colour_format(im.hdr, im.full_float), im.size);
    // Same depth format as the images it is blitted to: GL refuses a depth blit between different
    // formats.
    im.ms_depth = storage_renderbuffer(im.samples, GL_DEPTH24_STENCIL8, im.size);
  }
  state.edit_texture(GL_TEXTURE_2D, 0);
}

// Deletes without going through GlState, because both callers pass images a worker made, which the
// backend's own state has not bound yet.
void release_images(TargetImages& im) {
  GLuint texs[] = {im.color, im.scene_color, im.scene_depth};
  glDeleteTextures(3, texs);
  GLuint rbs[] = {im.depth, im.ms_color, im.ms_depth};
  glDeleteRenderbuffers(3, rbs);
  im = TargetImages();
}

// The target's framebuffers, over its images; without the samples when
// the driver refuses them.
void attach_images(Target& t, const TargetImages& im, const std::string& name, GlState& state) {
  // The target owns the names from here on, and Target::release deletes them. Its hdr and samples
  // must already agree with `im`, as they decide which framebuffers are built.
  t.color = im.color;
  t.depth = im.depth;
  glGenFramebuffers(1, &t.fbo);
  state.bind_framebuffer(GL_FRAMEBUFFER, t.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth);
  hand_over();
  // An incomplete framebuffer is reported but kept, here and for the linear one; only the
  // multisampled one can be given up, since the view can be drawn without it.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    log::warn("GL backend: the target of viewport %s is incomplete", log::escape(name).c_str());
  if (t.hdr) {
    t.scene_color = im.scene_color;
    t.scene_depth = im.scene_depth;
    glGenFramebuffers(1, &t.scene_fbo);
    state.bind_framebuffer(GL_FRAMEBUFFER, t.scene_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.scene_color, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, t.scene_depth, 0);
    hand_over();
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      log::warn("GL backend: the linear target of viewport %s is incomplete", log::escape(name).c_str());
  }
  if (t.samples <= 0) return;
  t.ms_color = im.ms_color;
  t.ms_depth = im.ms_depth;
  glGenFramebuffers(1, &t.ms_fbo);
  state.bind_framebuffer(GL_FRAMEBUFFER, t.ms_fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.ms_color);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.ms_depth);
  hand_over();
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return;
  log::warn("GL backend: %d samples are not available; viewport %s draws without", t.samples, log::escape(name).c_str());
  // With samples at 0, draw_fbo answers with the linear or 8-bit framebuffer and resolve returns
  // at once, so the rest of the frame needs no special case.
  state.delete_framebuffers(1, &t.ms_fbo);
  GLuint rbs[] = {t.ms_color, t.ms_depth};
  glDeleteRenderbuffers(2, rbs);
  t.ms_fbo = t.ms_color = t.ms_depth = 0;
  t.samples = 0;
}

}  // namespace

// The reference stays good while other views get their targets, since map nodes do not move;
// keep_only and release can end it.
Target& Targets::for_view(const DrawView& view, int max_side) {
  Target& t = targets_[view.viewport];
  const bool hdr = wants_hdr(view) || full_float_;
  // Compared with the size the view asked for, not with `size`: a view scaled down to max_side
  // would never equal the latter and would be made again at each drawing.
  if (t.fbo && t.view_size == view.size && t.samples == view.msaa && t.hdr == hdr && t.full_float == full_float_)
    return t;
  // Must come before the fields are set, as it resets them all.
  t.release(*state_);
  t.view_size = view.size;
  // The driver refuses a larger image (and some fail to allocate it): the
  // view draws at a lower resolution instead of not at all.
  t.size = fit_side(view.size.x, view.size.y, max_side);
  t.samples = view.msaa;
  t.hdr = hdr;
  t.full_float = full_float_;
  TargetImages want;
  want.size = t.size;
  want.samples = t.samples;
  want.hdr = t.hdr;
  want.full_float = t.full_float;
  if (std::optional<TargetImages> made = take_ahead(view.viewport, want)) {
    want = *made;
    ++made_ahead_;
  } else {
    make_images(want, *state_);
    ++made_drawing_;
  }
  attach_images(t, want, view.name, *state_);
  state_->edit_texture(GL_TEXTURE_2D, 0);
  return t;
}

// Destroying a std::thread that is still joinable ends the program, so each worker is waited for
// even though nothing is deleted here.
Targets::~Targets() {
  // Their images go with the context the backend releases first.
  for (auto& [id, a] : ahead_)
    if (a->worker.joinable()) a->worker.join();
}

void Targets::reserve_linear(ObjectId viewport, int samples, const std::function<std::unique_ptr<GlContext>()>& shared) {
  auto it = targets_.find(viewport);
  if (it == targets_.end() || !it->second.fbo || (it->second.hdr && it->second.samples == samples) || !shared) return;
  const Target& t = it->second;
  TargetImages want;
  // The size already scaled down, not view_size, because for_view compares images by the size it
  // draws at.
  want.size = t.size;
  want.samples = samples;
  want.hdr = true;
  want.full_float = full_float_;
  // A fitting set is left to its worker. The fields compared here are never written by the worker,
  // so they can be read without joining it; hdr is true for each entry and needs no test.
  if (auto a = ahead_.find(viewport); a != ahead_.end()) {
    const TargetImages& had = a->second->images;
    if (had.size == want.size && had.samples == want.samples && had.full_float == want.full_float) return;
    drop_ahead(viewport);
  }
  auto ahead = std::make_unique<Ahead>();
  ahead->images = want;
  // Points into the heap object, whose address survives the move into the map below.
  TargetImages* images = &ahead->images;
  ahead->worker = std::thread([images, shared] {
    std::unique_ptr<GlContext> context = shared();
    if (!context || !context->make_current()) {
      // A color of 0 tells take_ahead that nothing was made, and the drawing then makes its own
      // images.
      images->color = 0;
      return;
    }
    // The backend's GlState mirrors another context's bindings and belongs to another thread, so
    // the worker keeps its own.
    GlState own;
    make_images(*images, own);
    // Made whole before the backend's context first binds them.
    glFinish();
    context->release_current();
  });
  ahead_[viewport] = std::move(ahead);
}

// The entry is gone afterwards whether or not it fits. An unfinished worker is waited for, so a
// late reservation can still hold up the frame.
std::optional<TargetImages> Targets::take_ahead(ObjectId viewport, const TargetImages& want) {
  auto it = ahead_.find(viewport);
  if (it == ahead_.end()) return std::nullopt;
  if (it->second->worker.joinable()) it->second->worker.join();
  TargetImages had = it->second->images;
  ahead_.erase(it);
  if (had.color && had.size == want.size && had.samples == want.samples && had.hdr == want.hdr &&
      had.full_float == want.full_float)
    return had;
  release_images(had);
  return std::nullopt;
}

void Targets::drop_ahead(ObjectId viewport) {
  auto it = ahead_.find(viewport);
  if (it == ahead_.end()) return;
  if (it->second->worker.joinable()) it->second->worker.join();
  release_images(it->second->images);
  ahead_.erase(it);
}

const Target* Targets::find(ObjectId viewport) const {
  auto it = targets_.find(viewport);
  return it == targets_.end() ? nullptr : &it->second;
}

std::vector<ObjectId> Targets::keep_only(const std::vector<ObjectId>& live) {
  std::vector<ObjectId> dropped;
  for (auto it = targets_.begin(); it != targets_.end();) {
    if (std::find(live.begin(), live.end(), it->first) == live.end()) {
      // Entries in ahead_ exist only for viewports that have a target, so dropping them along with
      // the targets leaves none behind.
      drop_ahead(it->first);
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
  while (!ahead_.empty()) drop_ahead(ahead_.begin()->first);
  for (auto& entry : targets_) entry.second.release(*state_);
  targets_.clear();
}

void copy_screen(Target& t, GlState& state) {
  // Made at the first copy and kept until the target is released, so views that never read the
  // screen pay nothing for it.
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
  // When the view is multisampled this blit also resolves the samples, which needs equal
  // rectangles; a depth blit needs GL_NEAREST.
  state.bind_framebuffer(GL_READ_FRAMEBUFFER, t.draw_fbo());
  state.bind_framebuffer(GL_DRAW_FRAMEBUFFER, t.copy_fbo);
  glBlitFramebuffer(0, 0, t.size.x, t.size.y, 0, 0, t.size.x, t.size.y, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT,
                    GL_NEAREST);
  state.draw_queued();
  // The frame goes on drawing after the copy, so its framebuffer is bound again for both reading
  // and drawing.
  state.bind_framebuffer(GL_FRAMEBUFFER, t.draw_fbo());
}

void resolve(const Target& t, GlState& state) {
  // Without samples the view was drawn straight into the destination.
  if (t.samples <= 0) return;
  state.bind_framebuffer(GL_READ_FRAMEBUFFER, t.ms_fbo);
  state.bind_framebuffer(GL_DRAW_FRAMEBUFFER, t.scene_or_image_fbo());
  // A linear drawing keeps its depth for the resolve.
  glBlitFramebuffer(0, 0, t.size.x, t.size.y, 0, 0, t.size.x, t.size.y,
                    t.hdr ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT, GL_NEAREST);
  state.draw_queued();
}

Image read_pixels(const Target& t, GlState& state) {
  Image img(t.size.x, t.size.y, ImageFormat::RGBA8);
  if (img.is_empty()) return img;
  // Reads the 8-bit image, so a multisampled or linear drawing must have been resolved into it
  // first.
  state.bind_framebuffer(GL_READ_FRAMEBUFFER, t.fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  std::vector<std::uint8_t> rows(std::size_t(t.size.x) * std::size_t(t.size.y) * 4);
  glReadPixels(0, 0, t.size.x, t.size.y, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  state.bind_framebuffer(GL_READ_FRAMEBUFFER, 0);
  // GL's first row is the bottom one unless the target was drawn top first;
  // an Image starts at the top.
  const std::size_t stride = std::size_t(t.size.x) * 4;
  for (int y = 0; y < t.size.y; ++y) {
    // With 4 rows stored bottom first, row 0 of the Image comes from row 3 and row 3 from row 0.
    const int from = t.top_first ? y : t.size.y - 1 - y;
    std::memcpy(img.base_data() + std::size_t(y) * stride, rows.data() + std::size_t(from) * stride, stride);
  }
  return img;
}

Image read_linear(const Target& t, GlState& state) {
  if (!t.hdr || t.size.x <= 0 || t.size.y <= 0) return Image();
  Image img(t.size.x, t.size.y, ImageFormat::RGBA32F);
  // The single-sampled linear image: multisampled drawings must be resolved before this. GL widens
  // half floats to the 32-bit floats asked for.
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
