/*
 * Keeps the pictures of projecting lights as layers of one array texture, scaling each into its
 * layer with a framebuffer blit. An update lists a view's lights, copies the layers whose picture
 * or version changed, and then replaces the record that layer lookups search. Lookups and the
 * texture name therefore belong to the latest update and should be asked for after it. The end of
 * a frame frees the array if no update in that frame found a picture.
 */
#include "engine/gl/detail/gl_projectors.h"

namespace orv::gl {

bool Projectors::ensure(GlState& state) {
  if (array_) return true;
  state.make_names(glGenTextures, 1, &array_);
  state.edit_texture(GL_TEXTURE_2D_ARRAY, array_);
  // sRGB storage: the copies keep the pictures' values and lookups give light.
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_SRGB8_ALPHA8, kProjectorSize, kProjectorSize, kMaxProjectors, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Outside the picture the light is dark, as a slide's frame is.
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
  state.edit_texture(GL_TEXTURE_2D_ARRAY, 0);
  // The framebuffers outlive the array, which end_frame may delete, so a rebuilt array reuses
  // them.
  if (!read_fbo_) glGenFramebuffers(1, &read_fbo_);
  if (!draw_fbo_) glGenFramebuffers(1, &draw_fbo_);
  return true;
}

void Projectors::update(const DrawList& list, Resources& res, GlState& state) {
  std::vector<Entry> now;
  // An entry's position is its layer number, so layers follow list order: with five projecting
  // lights, the fifth gets no entry and layer_of gives -1 for it.
  for (std::size_t i = 0; i < list.lights.size() && int(now.size()) < kMaxProjectors; ++i) {
    const DrawLight& l = list.lights[i];
    if ((l.kind != LightKind::Spot && l.kind != LightKind::Omni) || !l.projector) continue;
    now.push_back({int(i), l.projector, 0});
  }
  if (now.empty()) {
    layers_.clear();
    return;
  }
  used_ = true;
  (void)ensure(state);
  for (std::size_t layer = 0; layer < now.size(); ++layer) {
    Entry& e = now[layer];
    const std::shared_ptr<const Texture> tex = e.texture.lock();
    e.version = tex->version();
    // A layer that holds this picture already is left as it is.
    if (layer < layers_.size() && layers_[layer].texture.lock() == tex && layers_[layer].version == e.version) continue;
    const GpuTexture* gpu = res.texture(std::const_pointer_cast<Texture>(tex), true, false);
    if (!gpu || gpu->target != GL_TEXTURE_2D) {
      // Without a 2D texture to copy, the light index is cleared so that layer_of does not match
      // this entry, while later entries keep their layer numbers.
      e.light = -1;
      continue;
    }
    const Vec2i size(tex->width(), tex->height());
    state.bind_framebuffer(GL_READ_FRAMEBUFFER, read_fbo_);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gpu->name, 0);
    state.bind_framebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo_);
    glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, array_, 0, GLint(layer));
    // Conversion stays off so that stored values are copied without an encode, and a scissor box
    // left on would clip the blit.
    state.enable(GL_FRAMEBUFFER_SRGB, false);
    state.enable(GL_SCISSOR_TEST, false);
    // Proportions are not kept: a 512x128 picture is halved across and doubled down to fill
    // 256x256.
    glBlitFramebuffer(0, 0, size.x, size.y, 0, 0, kProjectorSize, kProjectorSize, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    state.draw_queued();
  }
  state.bind_framebuffer(GL_FRAMEBUFFER, 0);
  layers_ = std::move(now);
}

void Projectors::end_frame(GlState& state) {
  if (array_ && !used_) {
    state.delete_textures(1, &array_);
    array_ = 0;
    // The records must go with the array, or the next update would take a new, unfilled layer for
    // one already copied.
    layers_.clear();
  }
  used_ = false;
}

int Projectors::layer_of(int light) const {
  for (std::size_t i = 0; i < layers_.size(); ++i)
    if (layers_[i].light == light) return int(i);
  return -1;
}

GLuint Projectors::texture(GlState& state) {
  if (array_) return array_;
  // Without pictures no lookup reads it, but a sampler still wants an
  // array texture bound: one texel stands in for the layers.
  if (!stand_in_) {
    state.make_names(glGenTextures, 1, &stand_in_);
    state.edit_texture(GL_TEXTURE_2D_ARRAY, stand_in_);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_SRGB8_ALPHA8, 1, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
    state.edit_texture(GL_TEXTURE_2D_ARRAY, 0);
  }
  return stand_in_;
}

void Projectors::release() {
  GLuint textures[] = {array_, stand_in_};
  // GL ignores zero names here, so textures never made need no check.
  glDeleteTextures(2, textures);
  GLuint fbos[] = {read_fbo_, draw_fbo_};
  glDeleteFramebuffers(2, fbos);
  array_ = stand_in_ = read_fbo_ = draw_fbo_ = 0;
  layers_.clear();
}

}  // namespace orv::gl
