#include "engine/gl/detail/gl_resources.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/log.h"
#include "engine/gl/detail/gl_surfaces.h"

namespace orv::gl {

namespace {

struct PixelFormat {
  GLint internal;
  GLenum format;
  GLenum type;
  bool grey;  // one channel shown as grey with alpha 1
};

PixelFormat pixel_format(ImageFormat f, bool srgb) {
  switch (f) {
    case ImageFormat::L8:
      return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, true};
    case ImageFormat::RGB8:
      return {srgb ? GL_SRGB8 : GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, false};
    case ImageFormat::RGBA8:
      return {srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false};
    case ImageFormat::RF:
      return {GL_R32F, GL_RED, GL_FLOAT, true};
    case ImageFormat::RGBAF:
      return {GL_RGBA32F, GL_RGBA, GL_FLOAT, false};
    case ImageFormat::RG8:
      return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, false};
    case ImageFormat::RG32F:
      return {GL_RG32F, GL_RG, GL_FLOAT, false};
    case ImageFormat::RGBA16F:
      return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, false};
  }
  return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false};
}

// GL has no one-channel sRGB format in its core: grey sRGB images go up as
// RGB, through `copy`; every other image goes up as it is, uncopied (a page
// frame is megabytes, rewritten many times a second).
const Image& prepared(const Image& image, bool srgb, Image& copy) {
  if (!srgb || image.format() != ImageFormat::L8) return image;
  copy = image;
  (void)copy.convert(ImageFormat::RGB8);  // grey to RGB always converts
  return copy;
}

void set_grey_swizzle(GLenum target, bool grey) {
  if (!grey) return;
  const GLint swizzle[] = {GL_RED, GL_RED, GL_RED, GL_ONE};
  glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
}

// Levels down to 1 x 1 (x 1): what a mipmapped sampler needs for the texture
// to be complete.
int full_chain(int width, int height, int depth) {
  int largest = std::max({width, height, depth, 1});
  int levels = 1;
  while (largest > 1) largest /= 2, ++levels;
  return levels;
}

// Caps the texture at the levels it holds; with only its base level it makes
// the rest, unless `later` (a 2D texture's chain is made when a sampler first
// filters between its levels: the only sampler of a page's frame does not,
// and making the chain costs the software driver more than the upload).
// The cap has to cover the whole chain before the levels are made:
// glGenerateMipmap stops at the cap, and a sampler that filters between
// mipmaps reads black from a texture whose levels stop short of it. A
// sampler that does not filter between levels needs the base level only.
void finish_chain(GLenum target, int given, int full, GlState& state, bool later = false) {
  if (given > 1) {
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, given - 1);
    return;
  }
  glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, full - 1);
  if (later) return;
  glGenerateMipmap(target);
  state.draw_queued();
}

// Pixels handed to GL from our memory make a driver with a thread of its own
// (Mesa's) wait for its queue and then copy them, and make the texture's
// storage, on the caller's thread. Copied once into a buffer of the
// driver's and read from there, the storage and the copy into it are made
// on the driver's thread. Every piece is added first, then `send` copies
// them all in one mapping, and `at` gives each piece's place to read it
// from (its own pixels again when the buffer could not be had). The buffer
// stays bound for reading until the stage goes.
class Staged {
 public:
  void add(const void* data, std::size_t bytes) { pieces_.push_back({data, bytes, total_}), total_ += bytes; }
  void send() {
    if (total_ == 0) return;
    glGenBuffers(1, &buffer_);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer_);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(total_), nullptr, GL_STREAM_DRAW);
    auto* to = static_cast<unsigned char*>(
        glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, GLsizeiptr(total_), GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    if (to) {
      for (const Piece& p : pieces_) std::memcpy(to + p.offset, p.data, p.bytes);
      mapped_ = glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER) == GL_TRUE;
    }
    if (!mapped_) release();
  }
  // Whether the pieces are in the buffer (else each is read from its own pixels).
  bool sent() const { return mapped_; }
  const void* at(std::size_t piece) const {
    const Piece& p = pieces_[piece];
    return mapped_ ? reinterpret_cast<const void*>(p.offset) : p.data;
  }
  ~Staged() { release(); }

 private:
  struct Piece {
    const void* data;
    std::size_t bytes, offset;
  };
  void release() {
    if (!buffer_) return;
    // GL reads what the uploads queued need before the buffer goes.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glDeleteBuffers(1, &buffer_);
    buffer_ = 0;
  }
  std::vector<Piece> pieces_;
  std::size_t total_ = 0;
  GLuint buffer_ = 0;
  bool mapped_ = false;
};

// The base level alone goes up; the chain waits for `chain_pending`'s sampler.
GpuTexture upload_2d(const Image& source, bool srgb, GlState& state) {
  Image converted;
  const Image& image = prepared(source, srgb, converted);
  PixelFormat pf = pixel_format(image.format(), srgb);
  GpuTexture t;
  t.target = GL_TEXTURE_2D;
  glGenTextures(1, &t.name);
  state.edit_texture(GL_TEXTURE_2D, t.name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const int levels = image.mipmap_count();
  Staged staged;
  for (int level = 0; level < levels; ++level) {
    const std::size_t from = image.mipmap_offset(level);
    const std::size_t to = level + 1 < levels ? image.mipmap_offset(level + 1) : image.data().size();
    staged.add(image.data().data() + from, to - from);
  }
  staged.send();
  for (int level = 0; level < levels; ++level) {
    Vec2i size = image.mipmap_size(level);
    glTexImage2D(GL_TEXTURE_2D, level, pf.internal, size.x, size.y, 0, pf.format, pf.type, staged.at(std::size_t(level)));
  }
  finish_chain(GL_TEXTURE_2D, levels, full_chain(image.width(), image.height(), 1), state, true);
  set_grey_swizzle(GL_TEXTURE_2D, pf.grey);
  t.mipmaps = true;
  return t;
}

// The blocks as they are, each level the file holds; the renderer cannot
// make further levels of a compressed texture, so the cap is what it has.
GpuTexture upload_bc7(const CompressedImage& c, bool srgb, GlState& state) {
  GpuTexture t;
  t.target = GL_TEXTURE_2D;
  glGenTextures(1, &t.name);
  state.edit_texture(GL_TEXTURE_2D, t.name);
  const GLenum internal = srgb ? GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM : GL_COMPRESSED_RGBA_BPTC_UNORM;
  for (std::size_t level = 0; level < c.levels.size(); ++level) {
    const int w = std::max(1, c.width >> level), h = std::max(1, c.height >> level);
    glCompressedTexImage2D(GL_TEXTURE_2D, GLint(level), internal, w, h, 0, GLsizei(c.levels[level].size()),
                           c.levels[level].data());
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(c.levels.size()) - 1);
  t.mipmaps = c.levels.size() > 1;
  return t;
}

// Rewrites every level of a 2D texture in the storage it has; levels the
// image lacks are left for `chain_pending` to make again from the base.
void rewrite_2d(const GpuTexture& t, const Image& source, bool srgb, GlState& state) {
  Image converted;
  const Image& image = prepared(source, srgb, converted);
  PixelFormat pf = pixel_format(image.format(), srgb);
  state.edit_texture(GL_TEXTURE_2D, t.name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const int levels = image.mipmap_count();
  for (int level = 0; level < levels; ++level) {
    Vec2i size = image.mipmap_size(level);
    glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, size.x, size.y, pf.format, pf.type,
                    image.data().data() + image.mipmap_offset(level));
  }
}

// Faces in the order of the GL targets (+x, -x, +y, -y, +z, -z), each with
// its own mipmaps when it has them; row 0 of a face is its top, as GL reads
// cube faces.
GpuTexture upload_cube(const std::array<Image, 6>& faces, bool srgb, GlState& state) {
  GpuTexture t;
  t.target = GL_TEXTURE_CUBE_MAP;
  glGenTextures(1, &t.name);
  state.edit_texture(GL_TEXTURE_CUBE_MAP, t.name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  int levels = 1;
  bool grey = false;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    Image converted;
    const Image& image = prepared(faces[f], srgb, converted);
    PixelFormat pf = pixel_format(image.format(), srgb);
    grey = pf.grey;
    levels = image.mipmap_count();
    for (int level = 0; level < levels; ++level) {
      Vec2i size = image.mipmap_size(level);
      glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), level, pf.internal, size.x, size.y, 0, pf.format,
                   pf.type, image.data().data() + image.mipmap_offset(level));
    }
  }
  finish_chain(GL_TEXTURE_CUBE_MAP, levels, full_chain(faces[0].width(), faces[0].height(), 1), state);
  set_grey_swizzle(GL_TEXTURE_CUBE_MAP, grey);
  t.mipmaps = true;
  return t;
}

GpuTexture upload_layers(GLenum target, const std::vector<const Image*>& base, int width, int height,
                         const std::vector<std::vector<const Image*>>& levels, bool srgb, GlState& state) {
  GpuTexture t;
  t.target = target;
  if (base.empty()) return t;
  const ImageFormat fmt = base[0]->format();
  PixelFormat pf = pixel_format(fmt == ImageFormat::L8 && srgb ? ImageFormat::RGB8 : fmt, srgb);
  glGenTextures(1, &t.name);
  state.edit_texture(target, t.name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Every slice of every level, converted where it must be, staged at once.
  std::vector<const std::vector<const Image*>*> all{&base};
  for (const auto& l : levels) all.push_back(&l);
  std::vector<Image> converted;
  std::vector<const Image*> slices;
  std::size_t conversions = 0;
  for (const auto* l : all)
    for (const Image* img : *l) conversions += srgb && img->format() == ImageFormat::L8 ? 1 : 0;
  converted.reserve(conversions);  // the slices point into it
  Staged staged;
  for (const auto* l : all)
    for (const Image* img : *l) {
      Image copy;
      const Image& ready = prepared(*img, srgb, copy);
      const Image* kept = &ready;
      if (&ready == &copy) kept = &converted.emplace_back(std::move(copy));
      slices.push_back(kept);
      staged.add(kept->data().data(), kept->data().size());
    }
  staged.send();
  std::size_t piece = 0;
  auto put_level = [&](int level, int w, int h, std::size_t count) {
    if (staged.sent()) {
      // A level's slices lie one after another in the buffer, as GL reads a
      // whole level.
      glTexImage3D(target, level, pf.internal, w, h, GLsizei(count), 0, pf.format, pf.type, staged.at(piece));
      piece += count;
      return;
    }
    glTexImage3D(target, level, pf.internal, w, h, GLsizei(count), 0, pf.format, pf.type, nullptr);
    for (std::size_t z = 0; z < count; ++z, ++piece)
      glTexSubImage3D(target, level, 0, 0, GLint(z), w, h, 1, pf.format, pf.type, staged.at(piece));
  };
  put_level(0, width, height, base.size());
  for (std::size_t l = 0; l < levels.size(); ++l)
    if (!levels[l].empty()) put_level(int(l) + 1, levels[l][0]->width(), levels[l][0]->height(), levels[l].size());
  const int depth = target == GL_TEXTURE_3D ? int(base.size()) : 1;
  finish_chain(target, int(levels.size()) + 1, full_chain(width, height, depth), state);
  set_grey_swizzle(target, pf.grey);
  t.mipmaps = true;
  return t;
}

}  // namespace

Resources::~Resources() = default;

Resources::UploadScope::UploadScope(GlState& state)
    : state_(state), active_(state.active_unit()), vao_(state.vertex_array()) {
  // An upload asks the driver for names and takes pixels from our memory,
  // both of which wait for its queue: the draws queued before it go to the
  // driver's thread first (see GlState::hand_over).
  (void)state_.hand_over();
  state_.set_active_unit(kUploadUnit);
}

Resources::UploadScope::~UploadScope() {
  if (active_) state_.set_active_unit(*active_);
  if (vao_) state_.bind_vertex_array(*vao_);
}

const GpuMesh* Resources::mesh(const std::shared_ptr<Mesh>& mesh) {
  if (!mesh) return nullptr;
  GpuMesh& g = meshes_[mesh->id()];
  if (g.version == mesh->version() && !g.owner.expired()) return &g;
  const UploadScope upload(*state_);
  ++meshes_uploaded_;
  for (GpuSurface& s : g.surfaces) release_surface(s, *state_);
  g.surfaces.clear();
  g.owner = mesh;
  g.version = mesh->version();
  for (const Surface& s : mesh->surfaces()) {
    GpuSurface gs;
    if (s.arrays.vertex_count() > 0) upload_surface(s, gs, *state_);
    g.surfaces.push_back(gs);
  }
  return &g;
}

bool Resources::holds_mesh(const Mesh& mesh) const {
  auto it = meshes_.find(mesh.id());
  return it != meshes_.end() && it->second.version == mesh.version() && !it->second.owner.expired();
}

bool Resources::holds_instances(const MultiMesh& multimesh) const {
  auto it = instances_.find(multimesh.id());
  return it != instances_.end() && it->second.vbo && it->second.version == multimesh.version() &&
         !it->second.owner.expired();
}

const GpuTexture* Resources::texture(const std::shared_ptr<Texture>& texture, bool srgb, bool mipmaps) {
  if (!texture || texture->kind() == TextureKind::Viewport || texture->width() <= 0 || texture->height() <= 0)
    return nullptr;
  TextureEntry& e = textures_[{texture->id(), srgb}];
  if (e.gpu.name && e.version == texture->version() && !e.owner.expired()) return with_chain(e, mipmaps);
  const UploadScope upload(*state_);
  if (e.gpu.name && !e.owner.expired() && texture->kind() == TextureKind::Texture2D) {
    const auto& t2 = static_cast<const Texture2D&>(*texture);
    if (t2.layout_version() == e.layout) {
      rewrite_2d(e.gpu, t2.image(), srgb, *state_);
      e.version = texture->version();
      e.chain_pending = t2.image().mipmap_count() <= 1;
      ++uploads_.updated;
      state_->edit_texture(GL_TEXTURE_2D, 0);
      return with_chain(e, mipmaps);
    }
  }
  if (e.gpu.name) state_->delete_textures(1, &e.gpu.name);
  e.gpu = GpuTexture();
  e.chain_pending = false;
  e.owner = texture;
  e.version = texture->version();
  if (auto why = texture_size_error(*texture, limits_)) {
    // The driver would refuse it with a bare GL error, or fail to allocate.
    if (oversized_.insert(texture->id()).second) {
      const std::string& name = texture->resource_name();
      if (name.empty()) log::warn("gl: a texture is not drawn: %s", why->c_str());
      else log::warn("gl: texture \"%s\" is not drawn: %s", log::escape(name).c_str(), why->c_str());
    }
    return nullptr;
  }
  switch (texture->kind()) {
    case TextureKind::Texture2D: {
      const auto& t2 = static_cast<const Texture2D&>(*texture);
      e.layout = t2.layout_version();
      if (t2.compressed() && samples_bc7()) {
        e.gpu = upload_bc7(*t2.compressed(), srgb, *state_);
        ++uploads_.compressed;
      } else if (!t2.image().is_empty()) {
        e.gpu = upload_2d(t2.image(), srgb, *state_);
        e.chain_pending = t2.image().mipmap_count() <= 1;
      }
      break;
    }
    case TextureKind::Texture3D: {
      const auto& t3 = static_cast<const Texture3D&>(*texture);
      std::vector<std::vector<const Image*>> levels;
      for (int l = 1; l < t3.level_count(); ++l) levels.push_back(t3.level(l));
      e.gpu = upload_layers(GL_TEXTURE_3D, t3.level(0), t3.width(), t3.height(), levels, srgb, *state_);
      break;
    }
    case TextureKind::Texture2DArray: {
      const auto& ta = static_cast<const Texture2DArray&>(*texture);
      // The base level sits at the start of each layer's bytes.
      std::vector<const Image*> base;
      for (const Image& l : ta.layers()) base.push_back(&l);
      // Layers that carry mipmaps: every level of every layer goes up.
      std::vector<std::vector<const Image*>> levels;
      std::vector<Image> level_images;
      if (!ta.layers().empty() && ta.layers()[0].has_mipmaps()) {
        const int count = ta.layers()[0].mipmap_count();
        level_images.reserve(std::size_t(count) * ta.layers().size());
        for (int l = 1; l < count; ++l) {
          std::vector<const Image*> slices;
          for (const Image& layer : ta.layers()) {
            Vec2i sz = layer.mipmap_size(l);
            Image img;
            std::vector<std::uint8_t> bytes(layer.data().begin() + std::ptrdiff_t(layer.mipmap_offset(l)),
                                            layer.data().begin() + std::ptrdiff_t(layer.mipmap_offset(l)) +
                                                std::ptrdiff_t(std::size_t(sz.x) * std::size_t(sz.y) *
                                                               std::size_t(bytes_per_pixel(layer.format()))));
            // A level of a layer that holds it: the sizes agree by construction.
            (void)Image::from_data(sz.x, sz.y, layer.format(), false, std::move(bytes), img);
            level_images.push_back(std::move(img));
            slices.push_back(&level_images.back());
          }
          levels.push_back(std::move(slices));
        }
      }
      e.gpu = upload_layers(GL_TEXTURE_2D_ARRAY, base, ta.width(), ta.height(), levels, srgb, *state_);
      break;
    }
    case TextureKind::Cube:
      e.gpu = upload_cube(static_cast<const TextureCube&>(*texture).faces(), srgb, *state_);
      break;
    case TextureKind::Viewport:
      break;
  }
  if (e.gpu.name) ++uploads_.created;
  state_->edit_texture(e.gpu.target, 0);
  return e.gpu.name ? with_chain(e, mipmaps) : nullptr;
}

const GpuTexture* Resources::with_chain(TextureEntry& e, bool mipmaps) {
  if (mipmaps && e.chain_pending) {
    const UploadScope upload(*state_);
    state_->edit_texture(e.gpu.target, e.gpu.name);
    glGenerateMipmap(e.gpu.target);
    state_->draw_queued();
    state_->edit_texture(e.gpu.target, 0);
    e.chain_pending = false;
    ++uploads_.chains_made;
  }
  return &e.gpu;
}

void send_buffer(GLenum target, GLsizeiptr bytes, const void* data, GLenum usage) {
  glBufferData(target, bytes, nullptr, usage);
  if (data) send_buffer_range(target, 0, bytes, data);
}

void send_buffer_range(GLenum target, GLintptr offset, GLsizeiptr bytes, const void* data) {
  constexpr GLsizeiptr kPiece = 4096;  // well inside what Mesa queues with its call
  const auto* from = static_cast<const unsigned char*>(data);
  for (GLsizeiptr at = 0; at < bytes; at += kPiece)
    glBufferSubData(target, offset + at, std::min(kPiece, bytes - at), from + at);
}

GLuint Resources::instance_buffer(const std::shared_ptr<MultiMesh>& mm) {
  InstanceEntry& e = instances_[mm->id()];
  if (e.vbo && e.version == mm->version() && !e.owner.expired()) return e.vbo;
  if (!e.vbo) state_->make_names(glGenBuffers, 1, &e.vbo);
  e.owner = mm;
  e.version = mm->version();
  glBindBuffer(GL_ARRAY_BUFFER, e.vbo);
  send_buffer(GL_ARRAY_BUFFER, GLsizeiptr(mm->buffer().size() * sizeof(float)), mm->buffer().data(), GL_DYNAMIC_DRAW);
  return e.vbo;
}

GLuint Resources::upload_blend_weights(const std::vector<float>& weights) {
  if (weights.empty()) return 0;
  const UploadScope upload(*state_);
  if (!blend_weights_buffer_) glGenBuffers(1, &blend_weights_buffer_);
  glBindBuffer(GL_TEXTURE_BUFFER, blend_weights_buffer_);
  send_buffer(GL_TEXTURE_BUFFER, GLsizeiptr(weights.size() * sizeof(float)), weights.data(), GL_STREAM_DRAW);
  if (!blend_weights_texture_) {
    glGenTextures(1, &blend_weights_texture_);
    state_->edit_texture(GL_TEXTURE_BUFFER, blend_weights_texture_);
    glTexBuffer(GL_TEXTURE_BUFFER, GL_R32F, blend_weights_buffer_);
    state_->edit_texture(GL_TEXTURE_BUFFER, 0);
  }
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  return blend_weights_texture_;
}

GLuint Resources::upload_bones(const std::vector<Transform3D>& bones) {
  if (bones.empty()) return 0;
  const UploadScope upload(*state_);
  const std::size_t texels = bones.size() * 3;
  const int height = int((texels + kBoneTextureWidth - 1) / kBoneTextureWidth);
  std::vector<float> rows(std::size_t(height) * kBoneTextureWidth * 4, 0.0f);
  for (std::size_t b = 0; b < bones.size(); ++b) {
    const Transform3D& t = bones[b];
    for (int r = 0; r < 3; ++r) {
      float* texel = &rows[(b * 3 + std::size_t(r)) * 4];
      for (int c = 0; c < 3; ++c) texel[c] = t.basis[c][r];
      texel[3] = t.origin[r];
    }
  }
  if (!bones_) glGenTextures(1, &bones_);
  state_->edit_texture(GL_TEXTURE_2D, bones_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kBoneTextureWidth, height, 0, GL_RGBA, GL_FLOAT, rows.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  state_->edit_texture(GL_TEXTURE_2D, 0);
  return bones_;
}

void bind_bones(GLuint texture, int unit, GLint base, GLint count, const DrawItemBones& draw, GlState& state) {
  if (unit < 0) return;
  state.bind_texture(unit, GL_TEXTURE_2D, texture);
  state.bind_sampler(unit, 0);  // fetched, never filtered
  const bool skinned = texture != 0 && draw.count > 0;
  glUniform1i(base, skinned ? draw.first : 0);
  glUniform1i(count, skinned ? draw.count : 0);
}

GLuint Resources::font_page(const std::shared_ptr<Font>& font, int page) {
  PageEntry& e = pages_[{font->id(), page}];
  const std::uint64_t version = font->page_version(page);
  if (e.name && e.version == version && !e.owner.expired()) return e.name;
  const Image& img = font->page(page);
  if (img.is_empty()) return 0;
  const UploadScope upload(*state_);
  if (!e.name) glGenTextures(1, &e.name);
  e.owner = font;
  e.version = version;
  state_->edit_texture(GL_TEXTURE_2D, e.name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  PixelFormat pf = pixel_format(img.format(), false);
  glTexImage2D(GL_TEXTURE_2D, 0, pf.internal, img.width(), img.height(), 0, pf.format, pf.type, img.data().data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  set_grey_swizzle(GL_TEXTURE_2D, pf.grey);
  state_->edit_texture(GL_TEXTURE_2D, 0);
  return e.name;
}

int Resources::max_anisotropy() const {
  return std::max(1, std::min(max_anisotropy_, int(driver_anisotropy_)));
}

GLuint Resources::sampler(bool linear, bool mipmaps, bool repeat, int anisotropy) {
  // Each level the sampler gets is a sampler of its own.
  const int samples = mipmaps ? std::clamp(anisotropy, 1, max_anisotropy()) : 1;
  GLuint& s = samplers_[{linear, mipmaps, repeat, samples}];
  if (s) return s;
  state_->make_names(glGenSamplers, 1, &s);
  GLint min = linear ? (mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR) : (mipmaps ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST);
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, min);
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
  const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, wrap);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, wrap);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, wrap);
  if (samples > 1) glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(samples));
  return s;
}

GpuTexture Resources::fallback(SamplerDefault what, ShaderType type) {
  GLenum target = GL_TEXTURE_2D;
  int kind = 0;  // 0 float, 1 signed, 2 unsigned
  switch (type) {
    case ShaderType::ISampler2D:
      kind = 1;
      break;
    case ShaderType::USampler2D:
      kind = 2;
      break;
    case ShaderType::Sampler2DArray:
      target = GL_TEXTURE_2D_ARRAY;
      break;
    case ShaderType::ISampler2DArray:
      target = GL_TEXTURE_2D_ARRAY, kind = 1;
      break;
    case ShaderType::USampler2DArray:
      target = GL_TEXTURE_2D_ARRAY, kind = 2;
      break;
    case ShaderType::Sampler3D:
      target = GL_TEXTURE_3D;
      break;
    case ShaderType::ISampler3D:
      target = GL_TEXTURE_3D, kind = 1;
      break;
    case ShaderType::USampler3D:
      target = GL_TEXTURE_3D, kind = 2;
      break;
    case ShaderType::SamplerCube:
    case ShaderType::SamplerCubeArray:
      target = GL_TEXTURE_CUBE_MAP;
      break;
    default:
      break;
  }
  GpuTexture& t = fallbacks_[{int(what) * 16 + kind, int(target)}];
  if (t.name) return t;
  std::uint8_t texel[4] = {255, 255, 255, 255};
  switch (what) {
    case SamplerDefault::White:
      break;
    case SamplerDefault::Black:
    case SamplerDefault::ScreenColor:
    case SamplerDefault::ScreenDepth:
      texel[0] = texel[1] = texel[2] = 0;
      break;
    case SamplerDefault::Transparent:
      texel[0] = texel[1] = texel[2] = texel[3] = 0;
      break;
    case SamplerDefault::Normal:
      texel[0] = texel[1] = 128;
      break;
  }
  t.target = target;
  t.integer = kind != 0;
  const UploadScope upload(*state_);
  glGenTextures(1, &t.name);
  state_->edit_texture(target, t.name);
  const GLint internal = kind == 1 ? GL_RGBA8I : kind == 2 ? GL_RGBA8UI : GL_RGBA8;
  const GLenum format = kind == 0 ? GL_RGBA : GL_RGBA_INTEGER;
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  const void* data = kind == 0 ? static_cast<const void*>(texel) : static_cast<const void*>(zero);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (target == GL_TEXTURE_2D) {
    glTexImage2D(target, 0, internal, 1, 1, 0, format, kind == 1 ? GL_BYTE : GL_UNSIGNED_BYTE, data);
  } else if (target == GL_TEXTURE_CUBE_MAP) {
    for (int f = 0; f < 6; ++f)
      glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, internal, 1, 1, 0, format, GL_UNSIGNED_BYTE, data);
  } else {
    glTexImage3D(target, 0, internal, 1, 1, 1, 0, format, kind == 1 ? GL_BYTE : GL_UNSIGNED_BYTE, data);
  }
  glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
  state_->edit_texture(target, 0);
  return t;
}

void Resources::sweep() {
  for (auto it = meshes_.begin(); it != meshes_.end();) {
    if (it->second.owner.expired()) {
      for (GpuSurface& s : it->second.surfaces) release_surface(s, *state_);
      it = meshes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = textures_.begin(); it != textures_.end();) {
    if (it->second.owner.expired()) {
      if (it->second.gpu.name) state_->delete_textures(1, &it->second.gpu.name);
      it = textures_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = instances_.begin(); it != instances_.end();) {
    if (it->second.owner.expired()) {
      state_->delete_buffers(1, &it->second.vbo);
      it = instances_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (it->second.owner.expired()) {
      state_->delete_textures(1, &it->second.name);
      it = pages_.erase(it);
    } else {
      ++it;
    }
  }
}

void Resources::release() {
  for (auto& [id, m] : meshes_)
    for (GpuSurface& s : m.surfaces) release_surface(s, *state_);
  meshes_.clear();
  for (auto& [k, t] : textures_)
    if (t.gpu.name) state_->delete_textures(1, &t.gpu.name);
  textures_.clear();
  for (auto& [k, i] : instances_) state_->delete_buffers(1, &i.vbo);
  instances_.clear();
  for (auto& [k, p] : pages_) state_->delete_textures(1, &p.name);
  pages_.clear();
  for (auto& [k, s] : samplers_) state_->delete_samplers(1, &s);
  samplers_.clear();
  for (auto& [k, t] : fallbacks_) state_->delete_textures(1, &t.name);
  fallbacks_.clear();
  if (bones_) state_->delete_textures(1, &bones_);
  bones_ = 0;
  if (blend_weights_texture_) state_->delete_textures(1, &blend_weights_texture_);
  if (blend_weights_buffer_) state_->delete_buffers(1, &blend_weights_buffer_);
  blend_weights_texture_ = blend_weights_buffer_ = 0;
}

bool samples_bc7() { return epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_texture_compression_bptc"); }

}  // namespace orv::gl
