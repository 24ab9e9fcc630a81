/*
 * Holds pixels as one byte vector, base level first and smaller levels after it, and converts
 * between those bytes and float colours through read_px and write_px. Sizes, offsets and the
 * per-pixel switches must agree on each format's layout, since the methods index data_ by
 * bytes_per_pixel. Operations that change size or format build a new image from the base level,
 * move it over this one, and then rebuild the chain if there was one. Writing pixels or blitting
 * touches only the base level, so generate_mipmaps has to follow for the smaller levels to match.
 */
#include "engine/render/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include <glm/gtc/packing.hpp>

namespace orv {

namespace {

// Clamping comes before the rounding, so infinities never reach lround. Halves round away from
// zero: 0.5 gives 127.5 and is stored as 128.
std::uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// Copies through memcpy because p points into a byte buffer, where dereferencing a float pointer
// would break the aliasing rules.
float read_float(const std::uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

void write_float(std::uint8_t* p, float f) { std::memcpy(p, &f, sizeof f); }

float read_half(const std::uint8_t* p) {
  std::uint16_t h;
  std::memcpy(&h, p, sizeof h);
  return glm::unpackHalf1x16(h);
}

void write_half(std::uint8_t* p, float f) {
  const std::uint16_t h = glm::packHalf1x16(f);
  std::memcpy(p, &h, sizeof h);
}

// Decodes one pixel to four floats. The byte offsets here must mirror those in write_px, and p
// must have bytes_per_pixel(f) bytes behind it.
Vec4 read_px(const std::uint8_t* p, ImageFormat f) {
  switch (f) {
    case ImageFormat::L8: {
      float l = p[0] / 255.0f;
      return Vec4(l, l, l, 1.0f);
    }
    case ImageFormat::RGB8:
      return Vec4(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f);
    case ImageFormat::RGBA8:
      return Vec4(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
    case ImageFormat::R32F: {
      float l = read_float(p);
      return Vec4(l, l, l, 1.0f);
    }
    case ImageFormat::RGBA32F:
      return Vec4(read_float(p), read_float(p + 4), read_float(p + 8), read_float(p + 12));
    case ImageFormat::RG8:
      return Vec4(p[0] / 255.0f, p[1] / 255.0f, 0.0f, 1.0f);
    case ImageFormat::RG32F:
      return Vec4(read_float(p), read_float(p + 4), 0.0f, 1.0f);
    case ImageFormat::RGBA16F:
      return Vec4(read_half(p), read_half(p + 2), read_half(p + 4), read_half(p + 6));
  }
  return Vec4(0.0f);
}

// The luminance a one-channel format keeps of a colour. A grey colour keeps
// its value exactly, so grey reads back unchanged.
float lum(const Vec4& c) {
  // The weights add up to 1 only within float rounding, so the weighted sum could shift a grey by
  // its last bits.
  if (c.x == c.y && c.y == c.z) return c.x;
  return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
}

// The inverse of read_px. Channels the format has no room for are dropped, and only the byte
// formats clamp to 0..1.
void write_px(std::uint8_t* p, ImageFormat f, const Vec4& c) {
  switch (f) {
    case ImageFormat::L8:
      p[0] = to_byte(lum(c));
      break;
    case ImageFormat::RGB8:
      p[0] = to_byte(c.x), p[1] = to_byte(c.y), p[2] = to_byte(c.z);
      break;
    case ImageFormat::RGBA8:
      p[0] = to_byte(c.x), p[1] = to_byte(c.y), p[2] = to_byte(c.z), p[3] = to_byte(c.w);
      break;
    case ImageFormat::R32F:
      write_float(p, lum(c));
      break;
    case ImageFormat::RGBA32F:
      write_float(p, c.x), write_float(p + 4, c.y), write_float(p + 8, c.z), write_float(p + 12, c.w);
      break;
    case ImageFormat::RG8:
      p[0] = to_byte(c.x), p[1] = to_byte(c.y);
      break;
    case ImageFormat::RG32F:
      write_float(p, c.x), write_float(p + 4, c.y);
      break;
    case ImageFormat::RGBA16F:
      write_half(p, c.x), write_half(p + 2, c.y), write_half(p + 4, c.z), write_half(p + 6, c.w);
      break;
  }
}

// Halves each side, rounding down but never below 1, so 5 x 1 goes to 2 x 1 and then 1 x 1. Every
// size and offset calculation steps through this, which keeps the levels aligned with the bytes.
Vec2i next_level(Vec2i s) { return Vec2i(std::max(1, s.x / 2), std::max(1, s.y / 2)); }

// Weight of a sample at distance x from the wanted position. resample_1d divides the distance by
// its widening factor first, so x is in kernel units and not always in source samples.
float kernel(Interpolation mode, float x) {
  x = std::abs(x);
  switch (mode) {
    case Interpolation::Nearest:
      return x < 0.5f ? 1.0f : 0.0f;
    case Interpolation::Bilinear:
      return x < 1.0f ? 1.0f - x : 0.0f;
    case Interpolation::Cubic: {
      // Catmull-Rom: passes through the samples, sharper than a B-spline.
      const float a = -0.5f;
      // Halfway between two samples the near pair weighs 0.5625 each and the outer pair, at
      // distance 1.5, weighs -0.0625 each, for a sum of 1.
      if (x < 1.0f) return (a + 2.0f) * x * x * x - (a + 3.0f) * x * x + 1.0f;
      if (x < 2.0f) return a * x * x * x - 5.0f * a * x * x + 8.0f * a * x - 4.0f * a;
      return 0.0f;
    }
    case Interpolation::Lanczos: {
      const float a = 3.0f;
      // The formula below is 0/0 at the centre; its limit there is 1.
      if (x < 1e-6f) return 1.0f;
      if (x >= a) return 0.0f;
      float px = kPiF * x;
      return a * std::sin(px) * std::sin(px / a) / (px * px);
    }
  }
  return 0.0f;
}

// The distance at which kernel drops to zero for each mode. The two must change together, or
// resample_1d would leave out samples that still have weight.
float radius_of(Interpolation mode) {
  switch (mode) {
    case Interpolation::Nearest:
      return 0.5f;
    case Interpolation::Bilinear:
      return 1.0f;
    case Interpolation::Cubic:
      return 2.0f;
    case Interpolation::Lanczos:
      return 3.0f;
  }
  return 1.0f;
}

// Resamples `count` rows of `src_len` samples (spaced `stride` apart along a
// row and `row_step` between rows) to `dst_len` samples. Shrinking widens the
// kernel so every source sample contributes.
void resample_1d(const std::vector<Vec4>& src, int src_len, std::vector<Vec4>& dst, int dst_len, int count,
                 Interpolation mode, bool along_x, int src_other) {
  // Source samples per destination sample: 2 when four samples become two, 0.5 when two become
  // four.
  const float scale = float(src_len) / float(dst_len);
  // Enlarging keeps the kernel at its natural width; only shrinking stretches it.
  const float fscale = std::max(1.0f, scale);
  const float support = radius_of(mode) * fscale;
  // Along x, a row is src_len samples long. Along y, "row" is really a column index and src_other
  // is the width of both buffers, so it is unused in the x pass.
  auto src_at = [&](int row, int i) -> const Vec4& {
    return along_x ? src[std::size_t(row) * src_len + i] : src[std::size_t(i) * src_other + row];
  };
  auto dst_at = [&](int row, int i) -> Vec4& {
    return along_x ? dst[std::size_t(row) * dst_len + i] : dst[std::size_t(i) * src_other + row];
  };
  for (int i = 0; i < dst_len; ++i) {
    if (mode == Interpolation::Nearest) {
      // Takes the sample under the destination pixel's centre: from four to two, the picks are 1
      // and 3.
      int s = std::clamp(int(std::floor((i + 0.5f) * scale)), 0, src_len - 1);
      for (int row = 0; row < count; ++row) dst_at(row, i) = src_at(row, s);
      continue;
    }
    // Pixel centres sit at half positions, hence the two 0.5 terms. Shrinking four to two with
    // Bilinear puts i = 0 at 0.5, with a support of 2 and candidates from -2 to 3.
    float center = (i + 0.5f) * scale - 0.5f;
    int lo = int(std::floor(center - support)), hi = int(std::ceil(center + support));
    std::vector<std::pair<int, float>> taps;
    float sum = 0.0f;
    for (int s = lo; s <= hi; ++s) {
      float w = kernel(mode, (float(s) - center) / fscale);
      if (w == 0.0f) continue;
      // The weight uses the unclamped position and only the index is clamped, which repeats the
      // edge sample beyond the border. In the four to two case, i = 0 gets weights 0.25 and 0.75
      // on sample 0, 0.75 on sample 1 and 0.25 on sample 2.
      taps.emplace_back(std::clamp(s, 0, src_len - 1), w);
      sum += w;
    }
    // Falls back to the nearest sample so that the division by sum below is never by zero.
    if (sum == 0.0f) {
      taps.assign(1, {std::clamp(int(std::lround(center)), 0, src_len - 1), 1.0f});
      sum = 1.0f;
    }
    // The taps depend only on i, so one list serves all rows. Dividing by the sum keeps a flat
    // colour flat. Cubic and Lanczos have negative weights, so results may overshoot the source
    // range; write_px clamps that for byte formats only.
    for (int row = 0; row < count; ++row) {
      Vec4 acc(0.0f);
      for (auto [s, w] : taps) acc += src_at(row, s) * w;
      dst_at(row, i) = acc / sum;
    }
  }
}

}  // namespace

// The stride used for all pixel addressing. It must cover the bytes read_px and write_px touch,
// and fill relies on 16 being the largest value.
int bytes_per_pixel(ImageFormat format) {
  switch (format) {
    case ImageFormat::L8:
      return 1;
    case ImageFormat::RGB8:
      return 3;
    case ImageFormat::RGBA8:
      return 4;
    case ImageFormat::R32F:
      return 4;
    case ImageFormat::RGBA32F:
      return 16;
    case ImageFormat::RG8:
      return 2;
    case ImageFormat::RG32F:
    case ImageFormat::RGBA16F:
      return 8;
  }
  return 4;
}

const char* format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::L8:
      return "L8";
    case ImageFormat::RGB8:
      return "RGB8";
    case ImageFormat::RGBA8:
      return "RGBA8";
    case ImageFormat::R32F:
      return "R32F";
    case ImageFormat::RGBA32F:
      return "RGBA32F";
    case ImageFormat::RG8:
      return "RG8";
    case ImageFormat::RG32F:
      return "RG32F";
    case ImageFormat::RGBA16F:
      return "RGBA16F";
  }
  return "?";
}

// Sums the levels down to 1 x 1 when mipmaps is set. A 4 x 2 RGBA8 chain takes 32 + 8 + 4 = 44
// bytes. The factors are widened before multiplying so that large images don't overflow int.
std::size_t Image::byte_size(int width, int height, ImageFormat format, bool mipmaps) {
  if (width < 1 || height < 1) return 0;
  std::size_t total = 0;
  Vec2i s(width, height);
  for (;;) {
    total += std::size_t(s.x) * std::size_t(s.y) * std::size_t(bytes_per_pixel(format));
    if (!mipmaps || (s.x == 1 && s.y == 1)) break;
    s = next_level(s);
  }
  return total;
}

Image::Image(int width, int height, ImageFormat format, bool mipmaps) {
  // Set before the size check, so even an empty image remembers its format.
  format_ = format;
  if (width < 1 || height < 1) return;
  width_ = width;
  height_ = height;
  mipmaps_ = mipmaps;
  data_.assign(byte_size(width, height, format, mipmaps), 0);
}

Error Image::from_data(int width, int height, ImageFormat format, bool mipmaps, std::vector<std::uint8_t> data,
                       Image& out) {
  // Resetting first means a failed call leaves an empty image, not the old contents. The data
  // parameter is a separate vector, so this cannot disturb it.
  out = Image();
  if (width < 1 || height < 1 || data.size() != byte_size(width, height, format, mipmaps))
    return Error::InvalidParameter;
  out.width_ = width;
  out.height_ = height;
  out.format_ = format;
  out.mipmaps_ = mipmaps;
  out.data_ = std::move(data);
  return Error::Ok;
}

int Image::mipmap_count() const {
  if (is_empty()) return 0;
  if (!mipmaps_) return 1;
  int n = 1;
  for (Vec2i s = size(); s.x > 1 || s.y > 1; s = next_level(s)) ++n;
  return n;
}

// The level isn't checked here; past the end of the chain the size simply stays 1 x 1.
Vec2i Image::mipmap_size(int level) const {
  Vec2i s = size();
  for (int i = 0; i < level; ++i) s = next_level(s);
  return s;
}

// Adds up the sizes of the levels before this one: in a 4 x 2 RGBA8 chain, level 1 starts at byte
// 32 and level 2 at 40. Callers must check the level against mipmap_count before indexing data_
// with the result.
std::size_t Image::mipmap_offset(int level) const {
  std::size_t off = 0;
  Vec2i s = size();
  for (int i = 0; i < level; ++i) {
    off += std::size_t(s.x) * std::size_t(s.y) * std::size_t(bytes_per_pixel(format_));
    s = next_level(s);
  }
  return off;
}

Color Image::get_pixel(int x, int y) const {
  // An empty image has width and height 0, so this check also covers it.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return Color(0, 0, 0, 0);
  Vec4 v = read_px(&data_[(std::size_t(y) * width_ + x) * bytes_per_pixel(format_)], format_);
  return Color(v.x, v.y, v.z, v.w);
}

Color Image::get_level_pixel(int level, int x, int y) const {
  if (level < 0 || level >= mipmap_count()) return Color(0, 0, 0, 0);
  const Vec2i s = mipmap_size(level);
  if (x < 0 || y < 0 || x >= s.x || y >= s.y) return Color(0, 0, 0, 0);
  Vec4 v = read_px(&data_[mipmap_offset(level) + (std::size_t(y) * s.x + x) * bytes_per_pixel(format_)], format_);
  return Color(v.x, v.y, v.z, v.w);
}

Error Image::set_pixel(int x, int y, const Color& c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return Error::InvalidParameter;
  write_px(&data_[(std::size_t(y) * width_ + x) * bytes_per_pixel(format_)], format_, Vec4(c.r, c.g, c.b, c.a));
  return Error::Ok;
}

// Encodes the colour once and stamps it over all of data_, mipmap levels included, so an existing
// chain stays in step with the base.
void Image::fill(const Color& c) {
  if (is_empty()) return;
  const int bpp = bytes_per_pixel(format_);
  std::uint8_t px[16];
  write_px(px, format_, Vec4(c.r, c.g, c.b, c.a));
  for (std::size_t off = 0; off + bpp <= data_.size(); off += bpp) std::memcpy(&data_[off], px, bpp);
}

Image Image::get_region(int x, int y, int width, int height) const {
  // Clips to the half-open range x0..x1: x = -2 with width 5 keeps columns 0 to 2, so the result
  // is 3 wide. The result carries no mipmaps.
  int x0 = std::max(0, x), y0 = std::max(0, y);
  int x1 = std::min(width_, x + width), y1 = std::min(height_, y + height);
  if (x1 <= x0 || y1 <= y0) return Image();
  Image out(x1 - x0, y1 - y0, format_);
  const int bpp = bytes_per_pixel(format_);
  for (int row = y0; row < y1; ++row)
    std::memcpy(&out.data_[std::size_t(row - y0) * out.width_ * bpp], &data_[(std::size_t(row) * width_ + x0) * bpp],
                std::size_t(out.width_) * bpp);
  return out;
}

Error Image::crop(int width, int height) {
  if (width < 1 || height < 1) return Error::InvalidParameter;
  // Starts zero-filled, so area beyond the old image stays zero. An empty image therefore crops to
  // a zero image of the requested size.
  Image out(width, height, format_);
  (void)out.blit(get_region(0, 0, width, height), 0, 0);  // a region of the same format
  // Must be read before the move below, which replaces mipmaps_ with the false of out.
  bool mips = mipmaps_;
  *this = std::move(out);
  if (mips) (void)generate_mipmaps();  // had them before, so can have them again
  return Error::Ok;
}

Error Image::blit(const Image& src, int x, int y) {
  // Comes before the format check because an empty region from get_region has the default format,
  // which may differ from this one.
  if (src.is_empty()) return Error::Ok;
  if (src.format_ != format_) return Error::InvalidParameter;
  const int bpp = bytes_per_pixel(format_);
  for (int row = 0; row < src.height_; ++row) {
    int ty = y + row;
    if (ty < 0 || ty >= height_) continue;
    // The source columns that land inside this image. With x = -3, a source 10 wide and a target 5
    // wide, columns 3 to 7 are copied to target columns 0 to 4.
    int sx0 = std::max(0, -x), sx1 = std::min(src.width_, width_ - x);
    if (sx1 <= sx0) continue;
    std::memcpy(&data_[(std::size_t(ty) * width_ + (x + sx0)) * bpp], &src.data_[(std::size_t(row) * src.width_ + sx0) * bpp],
                std::size_t(sx1 - sx0) * bpp);
  }
  return Error::Ok;
}

Error Image::resize(int width, int height, Interpolation interpolation) {
  if (width < 1 || height < 1 || is_empty()) return Error::InvalidParameter;
  const int bpp = bytes_per_pixel(format_);
  // Both passes work on floats, so byte formats are rounded once, at the final write, and not
  // between passes.
  std::vector<Vec4> src(std::size_t(width_) * height_);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = read_px(&data_[i * bpp], format_);
  // Along x first (rows of the source height), then along y.
  std::vector<Vec4> mid(std::size_t(width) * height_);
  resample_1d(src, width_, mid, width, height_, interpolation, true, 0);
  std::vector<Vec4> dst(std::size_t(width) * height);
  // In this pass each column counts as a row, so count and src_other are both the new width.
  resample_1d(mid, height_, dst, height, width, interpolation, false, width);
  bool mips = mipmaps_;
  Image out(width, height, format_);
  for (std::size_t i = 0; i < dst.size(); ++i) write_px(&out.data_[i * bpp], format_, dst[i]);
  *this = std::move(out);
  if (mips) (void)generate_mipmaps();  // had them before, so can have them again
  return Error::Ok;
}

Error Image::generate_mipmaps() {
  if (is_empty()) return Error::InvalidParameter;
  const int bpp = bytes_per_pixel(format_);
  // The new buffer is filled from the old base before it replaces data_. Any earlier chain is
  // discarded, and only the base level matters.
  std::vector<std::uint8_t> chain(byte_size(width_, height_, format_, true));
  const std::size_t base = std::size_t(width_) * height_ * bpp;
  std::memcpy(chain.data(), data_.data(), base);
  data_ = std::move(chain);
  mipmaps_ = true;
  Vec2i s = size();
  std::size_t src_off = 0, dst_off = base;
  while (s.x > 1 || s.y > 1) {
    Vec2i d = next_level(s);
    for (int y = 0; y < d.y; ++y)
      for (int x = 0; x < d.x; ++x) {
        Vec4 acc(0.0f);
        for (int k = 0; k < 4; ++k) {
          // The two bits of k pick a corner of the 2 x 2 block. Clamping repeats the only column
          // or row once a side has reached 1. On a longer odd side the last one is not sampled: 5
          // columns become 2, read from columns 0 to 3.
          int sx = std::min(s.x - 1, 2 * x + (k & 1)), sy = std::min(s.y - 1, 2 * y + (k >> 1));
          acc += read_px(&data_[src_off + (std::size_t(sy) * s.x + sx) * bpp], format_);
        }
        write_px(&data_[dst_off + (std::size_t(y) * d.x + x) * bpp], format_, acc * 0.25f);
      }
    // The level just written becomes the source of the next, so each level averages values already
    // rounded to the format.
    src_off = dst_off;
    dst_off += std::size_t(d.x) * d.y * bpp;
    s = d;
  }
  return Error::Ok;
}

// Renormalises after the whole chain is built, so deeper levels were averaged from the shorter,
// not yet renormalised normals. The base level is left as it is.
Error Image::generate_normal_map_mipmaps() {
  if (Error e = generate_mipmaps(); e != Error::Ok) return e;
  const int bpp = bytes_per_pixel(format_);
  for (int level = 1; level < mipmap_count(); ++level) {
    const Vec2i s = mipmap_size(level);
    std::uint8_t* px = &data_[mipmap_offset(level)];
    for (std::size_t i = 0; i < std::size_t(s.x) * s.y; ++i, px += bpp) {
      const Vec4 c = read_px(px, format_);
      Vec3 n(c.x * 2.0f - 1.0f, c.y * 2.0f - 1.0f, c.z * 2.0f - 1.0f);
      const float len = length(n);
      // Opposing normals can cancel out to almost nothing; those become straight +z, stored as
      // (0.5, 0.5, 1). Otherwise (0.6, 0, 0.8) and (-0.6, 0, 0.8) average to (0, 0, 0.8), which
      // becomes (0, 0, 1).
      n = len > 1e-6f ? n / len : Vec3(0.0f, 0.0f, 1.0f);
      write_px(px, format_, Vec4(0.5f + 0.5f * n.x, 0.5f + 0.5f * n.y, 0.5f + 0.5f * n.z, c.w));
    }
  }
  return Error::Ok;
}

void Image::clear_mipmaps() {
  if (!mipmaps_) return;
  // The base level lies first, so cutting the tail leaves its bytes untouched.
  data_.resize(std::size_t(width_) * height_ * bytes_per_pixel(format_));
  mipmaps_ = false;
}

Error Image::convert(ImageFormat format) {
  if (format == format_) return Error::Ok;
  if (is_empty()) {
    // With no pixels to convert, only the format changes.
    format_ = format;
    return Error::Ok;
  }
  bool mips = mipmaps_;
  Image out(width_, height_, format);
  // Source and destination strides differ, so the pixels go to a separate image. What the new
  // format can't hold is lost: RGBA8 to L8 and back gives grey with alpha 1.
  const int sb = bytes_per_pixel(format_), db = bytes_per_pixel(format);
  for (std::size_t i = 0; i < std::size_t(width_) * height_; ++i)
    write_px(&out.data_[i * db], format, read_px(&data_[i * sb], format_));
  *this = std::move(out);
  if (mips) (void)generate_mipmaps();  // had them before, so can have them again
  return Error::Ok;
}

}  // namespace orv
