#pragma once

#include <memory>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/object.h"
#include "engine/render/image.h"
#include "engine/render/resource.h"

namespace orv {

enum class TextureKind { Texture2D, Texture3D, Texture2DArray, Viewport };

// Pixels a shader samples. How it is filtered and repeated is the sampler's
// business (the material's or the shader uniform's hints), not the texture's.
class Texture : public Resource {
 public:
  virtual TextureKind kind() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

class Texture2D final : public Texture {
 public:
  // Null for an empty image.
  static std::shared_ptr<Texture2D> from_image(Image image);
  TextureKind kind() const override { return TextureKind::Texture2D; }
  int width() const override { return image_.width(); }
  int height() const override { return image_.height(); }
  const Image& image() const { return image_; }
  // Replaces the pixels (any size or format; InvalidParameter for an empty image).
  Error set_image(Image image);

 private:
  Image image_;
};

// A volume: `depth` slices per level; with mipmaps every level is given
// explicitly, each half the one before in all three directions (at least 1).
class Texture3D final : public Texture {
 public:
  // `slices` holds the base level's depth slices, then (with mipmaps) each
  // further level's slices in order. Every slice must have the format
  // and the size of its level and no mipmaps of its own. InvalidParameter
  // (with a warning) otherwise.
  static Error create(ImageFormat format, int width, int height, int depth, bool mipmaps, std::vector<Image> slices,
                      std::shared_ptr<Texture3D>& out);
  TextureKind kind() const override { return TextureKind::Texture3D; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  int depth() const { return depth_; }
  ImageFormat format() const { return format_; }
  bool has_mipmaps() const { return mipmaps_; }
  int level_count() const;
  // The depth slices of one level.
  std::vector<const Image*> level(int level) const;
  const std::vector<Image>& slices() const { return slices_; }

 private:
  int width_ = 0, height_ = 0, depth_ = 0;
  ImageFormat format_ = ImageFormat::RGBA8;
  bool mipmaps_ = false;
  std::vector<Image> slices_;
};

// Layers of equal size and format (and equal mipmap flag).
class Texture2DArray final : public Texture {
 public:
  static Error create(std::vector<Image> layers, std::shared_ptr<Texture2DArray>& out);
  TextureKind kind() const override { return TextureKind::Texture2DArray; }
  int width() const override { return layers_.empty() ? 0 : layers_[0].width(); }
  int height() const override { return layers_.empty() ? 0 : layers_[0].height(); }
  int layer_count() const { return static_cast<int>(layers_.size()); }
  // An empty image for a layer that does not exist.
  const Image& layer(int i) const;
  const std::vector<Image>& layers() const { return layers_; }

 private:
  std::vector<Image> layers_;
};

// What an offscreen viewport draws, for materials to show. The backend binds
// the viewport's colour target; the CPU side knows only which viewport and
// its size.
class ViewportTexture final : public Texture {
 public:
  explicit ViewportTexture(ObjectId viewport) : viewport_(viewport) {}
  TextureKind kind() const override { return TextureKind::Viewport; }
  int width() const override { return size_.x; }
  int height() const override { return size_.y; }
  ObjectId viewport_id() const { return viewport_; }
  void set_size(Vec2i size) {
    if (size == size_) return;
    size_ = size;
    changed();
  }

 private:
  ObjectId viewport_;
  Vec2i size_{0, 0};
};

}  // namespace orv
