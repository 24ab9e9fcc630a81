#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"
#include "engine/math/color.h"
#include "engine/math/vector.h"

namespace orv {

enum class ImageFormat {
  L8,       // one byte of luminance
  RGB8,     // three bytes
  RGBA8,    // four bytes
  R32F,     // one 32-bit float
  RGBA32F,  // four 32-bit floats
  RG8,      // two bytes: red and green
  RG32F,    // two 32-bit floats
  RGBA16F,  // four 16-bit (half) floats
  RF = R32F,
  RGBAF = RGBA32F,
};

// Bytes per pixel of a format.
int bytes_per_pixel(ImageFormat format);
const char* format_name(ImageFormat format);

enum class Interpolation { Nearest, Bilinear, Cubic, Lanczos };

// Pixels in memory, top row first, with an optional chain of mipmaps stored
// after the base level (each level half the one before, rounded down, at
// least 1, down to 1 x 1). A plain value: copies are deep.
//
// Colours read and written through get_pixel/set_pixel are as stored: 8-bit
// values map to 0..1 (rounded to the nearest step and clamped on writing),
// float formats keep any value (RGBA16F to half precision), L8 and R32F read
// as grey with alpha 1 and write the colour's luminance, RG formats read blue
// 0, formats without alpha read alpha 1.
class Image {
 public:
  Image() = default;
  // A zero-filled image; empty for a size below 1.
  Image(int width, int height, ImageFormat format, bool mipmaps = false);
  // Takes the bytes when their count is exactly what the size, format and
  // mipmap flag need; otherwise the image stays empty and InvalidParameter is
  // returned.
  static Error from_data(int width, int height, ImageFormat format, bool mipmaps, std::vector<std::uint8_t> data,
                         Image& out);

  int width() const { return width_; }
  int height() const { return height_; }
  Vec2i size() const { return Vec2i(width_, height_); }
  ImageFormat format() const { return format_; }
  bool is_empty() const { return width_ == 0 || height_ == 0; }
  bool has_mipmaps() const { return mipmaps_; }
  // Levels in the chain including the base one (1 without mipmaps).
  int mipmap_count() const;
  // The size and byte offset of a level.
  Vec2i mipmap_size(int level) const;
  std::size_t mipmap_offset(int level) const;
  const std::vector<std::uint8_t>& data() const { return data_; }
  // The base level's bytes can be written directly (the size stays).
  std::uint8_t* base_data() { return data_.data(); }

  // Transparent black outside the image.
  Color get_pixel(int x, int y) const;
  // The same in a mipmap level (transparent black for a level not there).
  Color get_level_pixel(int level, int x, int y) const;
  // InvalidParameter outside the image. Mipmaps are not refreshed.
  Error set_pixel(int x, int y, const Color& c);
  void fill(const Color& c);

  // A copy of the rectangle, clipped to the image (empty when nothing is left).
  Image get_region(int x, int y, int width, int height) const;
  // Keeps the top left corner at the new size; new area is zero. Mipmaps are regenerated.
  Error crop(int width, int height);
  // Resamples the base level; mipmaps are regenerated when the image had them.
  Error resize(int width, int height, Interpolation interpolation = Interpolation::Bilinear);
  // Box-filtered chain down to 1 x 1.
  Error generate_mipmaps();
  // The same chain for a normal map (xyz stored as 0.5 + 0.5 n): each level's
  // averaged normals are made unit length again, so distant surfaces keep
  // their relief instead of flattening toward grey. Alpha is averaged.
  Error generate_normal_map_mipmaps();
  void clear_mipmaps();
  // Converts the pixels (and keeps the mipmap flag, regenerating the chain).
  Error convert(ImageFormat format);
  // Copies the whole of `src` (same format) into this image at (x, y), clipped.
  Error blit(const Image& src, int x, int y);

  bool operator==(const Image& o) const = default;

  // ---- Files ---------------------------------------------------------------
  // PNG, JPEG, WebP, OpenEXR or DDS, told apart by their first bytes. 8-bit
  // files give L8, RGB8 or RGBA8 (grey with alpha becomes RGBA8); EXR gives
  // RGBA32F with values above 1 kept; a BC7 DDS file is decoded to RGBA8 with
  // its mipmaps when it holds the whole chain (image_bc7.h). Malformed or
  // truncated data is a ParseError, an unknown kind of file (or a DDS of
  // another encoding) Unavailable; nothing throws. A header that declares
  // more than 65536 pixels a side or more than 2^31 - 1 bytes of decoded
  // pixels is a ParseError before any pixel memory is taken.
  static Error decode(std::string_view bytes, Image& out);
  // The same, its pixels as RGBA8 whatever the file holds (what a GPU takes
  // without converting; PNG and JPEG are converted as they decode).
  static Error decode_rgba8(std::string_view bytes, Image& out);
  static Error load(const std::string& path, Image& out);
  // PNG bytes of the base level (float formats are clamped to 0..1 and written
  // as 8 bits: R32F as grey, RG formats as RGB, the others as RGBA). Empty for
  // an empty image.
  std::string encode_png() const;
  Error save_png(const std::string& path) const;

 private:
  static std::size_t byte_size(int width, int height, ImageFormat format, bool mipmaps);

  int width_ = 0;
  int height_ = 0;
  ImageFormat format_ = ImageFormat::RGBA8;
  bool mipmaps_ = false;
  std::vector<std::uint8_t> data_;
};

}  // namespace orv
