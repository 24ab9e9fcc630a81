#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/object.h"
#include "engine/render/image.h"
#include "engine/render/image_bc7.h"
#include "engine/render/resource.h"

namespace orv {

enum class TextureKind { Texture2D, Texture3D, Texture2DArray, Viewport, Cube };

// How the CPU reads a texture back (sample()), with the GPU's conventions:
// texel centres at (i + 0.5) / size, uv (0, 0) the top left texel of the
// image, clamped to the edge texels unless repeating. Linear filtering is
// bilinear within a layer and trilinear in a volume; `level` picks a mipmap
// (clamped to the ones there are).
enum class SampleFilter { Nearest, Linear };
struct SampleOptions {
  SampleFilter filter = SampleFilter::Linear;
  bool repeat = false;
  int level = 0;
};
// One image's level read at uv; transparent black for an empty image.
Color sample_image(const Image& image, Vec2 uv, const SampleOptions& options = {});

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
  // Replaces the pixels in place: the size, format and mipmap flag must stay
  // (InvalidParameter otherwise), so a backend rewrites its copy without
  // making a new one.
  Error update(Image image);
  // Changes with set_image only; while it holds, a backend's storage fits.
  std::uint64_t layout_version() const { return layout_version_; }
  Color sample(Vec2 uv, const SampleOptions& options = {}) const { return sample_image(image_, uv, options); }

  // BC7 blocks kept for a renderer that samples them itself (a quarter of
  // the memory of RGBA8); image() holds their decoded pixels for everything
  // else. Null for blocks that do not decode. New pixels (set_image or
  // update) drop the blocks.
  static std::shared_ptr<Texture2D> from_compressed(CompressedImage blocks);
  const CompressedImage* compressed() const { return compressed_.get(); }

 private:
  Image image_;
  std::shared_ptr<const CompressedImage> compressed_;
  std::uint64_t layout_version_ = 1;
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
  // w runs through the depth: slice z's centre is at (z + 0.5) / depth.
  Color sample(Vec3 uvw, const SampleOptions& options = {}) const;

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
  // The layer is rounded to the nearest and clamped to those there are.
  Color sample(Vec2 uv, float layer, const SampleOptions& options = {}) const;

 private:
  std::vector<Image> layers_;
};

enum class CubeFace { PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };

// Six square faces of one size and format, read by direction the way GPUs
// read cube maps (the face of the largest component, uv across it as the
// face's own axes run).
class TextureCube final : public Texture {
 public:
  // Faces in CubeFace order; InvalidParameter (with a warning) when they are
  // not square or differ in size, format or mipmaps.
  static Error create(std::array<Image, 6> faces, std::shared_ptr<TextureCube>& out);
  TextureKind kind() const override { return TextureKind::Cube; }
  int width() const override { return faces_[0].width(); }
  int height() const override { return faces_[0].height(); }
  const Image& face(CubeFace f) const { return faces_[std::size_t(f)]; }
  const std::array<Image, 6>& faces() const { return faces_; }
  // Repeat does not apply: a direction never leaves the cube.
  Color sample(const Vec3& direction, const SampleOptions& options = {}) const;

 private:
  std::array<Image, 6> faces_;
};

// The largest textures a renderer takes (0: no limit known).
struct TextureLimits {
  int max_size_2d = 0;    // width and height of 2D textures and array layers
  int max_size_3d = 0;    // every side of a volume
  int max_layers = 0;     // layers of an array
  int max_size_cube = 0;  // the side of a cube face
};
// The reason a texture of that kind and size does not fit, for example
// "a 2D texture of 8192 x 64 is wider than the 4096 pixels this renderer
// takes"; nullopt when it fits. `size.z` is the depth or the layer count.
[[nodiscard]] std::optional<std::string> texture_size_error(TextureKind kind, Vec3i size, const TextureLimits& limits);
[[nodiscard]] std::optional<std::string> texture_size_error(const Texture& texture, const TextureLimits& limits);

// Textures of image files by path, each file read and decoded once however
// many materials show it. A path that could not be read or decoded is
// remembered as missing and answers null at once, without touching the disk
// again, until it is forgotten.
class TextureCache {
 public:
  // Relative paths resolve under `root` (absolute ones are taken as given).
  explicit TextureCache(std::string root = "") : root_(std::move(root)) {}

  // Null for a missing or undecodable file (warned about once). With
  // `mipmaps` the image gets its chain, generated unless the file has one.
  std::shared_ptr<Texture2D> load(const std::string& path, bool mipmaps = true);
  bool is_missing(const std::string& path) const { return missing_.count(path) > 0; }
  bool contains(const std::string& path, bool mipmaps = true) const {
    return textures_.count({path, mipmaps}) > 0;
  }
  // Drops what is known of the path (its textures or its miss).
  void forget(const std::string& path);
  void clear();

 private:
  std::string root_;
  std::map<std::pair<std::string, bool>, std::shared_ptr<Texture2D>> textures_;
  std::map<std::string, Error> missing_;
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
