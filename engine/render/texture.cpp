#include "engine/render/texture.h"

#include <algorithm>

#include "engine/core/log.h"

namespace orv {

std::shared_ptr<Texture2D> Texture2D::from_image(Image image) {
  if (image.is_empty()) return nullptr;
  auto t = std::make_shared<Texture2D>();
  t->image_ = std::move(image);
  return t;
}

Error Texture2D::set_image(Image image) {
  if (image.is_empty()) return Error::InvalidParameter;
  image_ = std::move(image);
  changed();
  return Error::Ok;
}

namespace {
struct Size3 {
  int w, h, d;
};
Size3 half(Size3 s) { return {std::max(1, s.w / 2), std::max(1, s.h / 2), std::max(1, s.d / 2)}; }
int levels_of(Size3 s) {
  int n = 1;
  while (s.w > 1 || s.h > 1 || s.d > 1) s = half(s), ++n;
  return n;
}
}  // namespace

Error Texture3D::create(ImageFormat format, int width, int height, int depth, bool mipmaps, std::vector<Image> slices,
                        std::shared_ptr<Texture3D>& out) {
  out.reset();
  if (width < 1 || height < 1 || depth < 1) return Error::InvalidParameter;
  Size3 s{width, height, depth};
  const int levels = mipmaps ? levels_of(s) : 1;
  std::size_t expected = 0;
  for (int l = 0; l < levels; ++l, s = half(s)) expected += std::size_t(s.d);
  if (slices.size() != expected) {
    log::warn("Texture3D: %zu slices given, %zu needed", slices.size(), expected);
    return Error::InvalidParameter;
  }
  s = {width, height, depth};
  std::size_t i = 0;
  for (int l = 0; l < levels; ++l, s = half(s))
    for (int z = 0; z < s.d; ++z, ++i) {
      const Image& img = slices[i];
      if (img.format() != format || img.width() != s.w || img.height() != s.h || img.has_mipmaps()) {
        log::warn("Texture3D: slice %zu does not have the format and size of level %d", i, l);
        return Error::InvalidParameter;
      }
    }
  auto t = std::make_shared<Texture3D>();
  t->width_ = width, t->height_ = height, t->depth_ = depth;
  t->format_ = format;
  t->mipmaps_ = mipmaps;
  t->slices_ = std::move(slices);
  out = std::move(t);
  return Error::Ok;
}

int Texture3D::level_count() const { return mipmaps_ ? levels_of({width_, height_, depth_}) : 1; }

std::vector<const Image*> Texture3D::level(int level) const {
  std::vector<const Image*> out;
  if (level < 0 || level >= level_count()) return out;
  Size3 s{width_, height_, depth_};
  std::size_t first = 0;
  for (int l = 0; l < level; ++l, s = half(s)) first += std::size_t(s.d);
  for (int z = 0; z < s.d; ++z) out.push_back(&slices_[first + z]);
  return out;
}

const Image& Texture2DArray::layer(int i) const {
  static const Image kNone;
  return i >= 0 && i < layer_count() ? layers_[std::size_t(i)] : kNone;
}

Error Texture2DArray::create(std::vector<Image> layers, std::shared_ptr<Texture2DArray>& out) {
  out.reset();
  if (layers.empty() || layers[0].is_empty()) return Error::InvalidParameter;
  for (const Image& l : layers)
    if (l.size() != layers[0].size() || l.format() != layers[0].format() || l.has_mipmaps() != layers[0].has_mipmaps()) {
      log::warn("Texture2DArray: layers differ in size, format or mipmaps");
      return Error::InvalidParameter;
    }
  auto t = std::make_shared<Texture2DArray>();
  t->layers_ = std::move(layers);
  out = std::move(t);
  return Error::Ok;
}

}  // namespace orv
