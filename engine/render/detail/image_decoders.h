#pragma once

// The decoders behind Image::decode for pictures that come from outside
// (hub pictures, pictures inside models, browser frames). Each one reads the
// header first, holds its size to one budget, and only then takes memory and
// decodes; a failure of the library is a value, never a jump or a throw past
// the decoder.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/core/error.h"
#include "engine/render/image.h"

namespace orv::detail {

// The largest picture any decoder takes: up to 65536 pixels a side and at
// most 2^31 - 1 bytes of decoded pixels.
inline constexpr std::int64_t kMaxImageSide = 65536;
inline constexpr std::int64_t kMaxImageBytes = 0x7FFFFFFF;

// Why a picture of this size (from its header) is not decoded, or null when
// it is within the budget. `bytes_per_pixel` is what the decoded pixels take.
[[nodiscard]] const char* size_refusal(std::int64_t width, std::int64_t height, int bytes_per_pixel);

// Where a decoder writes its rows, top row first. It lives in the caller's
// frame: a decoder whose library reports errors by jumping keeps nothing
// with a destructor in the function that holds the jump buffer, and calls
// only these noexcept members from there.
class PixelRows {
 public:
  // Takes memory for a picture of `channels` bytes a pixel (1, 3 or 4) once
  // the header told its size, plus `scratch` bytes for one row in the
  // library's own layout. False, with the reason kept, when the size is
  // outside the budget or the memory cannot be had.
  [[nodiscard]] bool start(std::int64_t width, std::int64_t height, int channels, std::size_t scratch = 0) noexcept;
  std::uint8_t* row(std::int64_t y) noexcept { return data_.data() + std::size_t(y) * std::size_t(width_) * channels_; }
  std::uint8_t* scratch() noexcept { return scratch_.data(); }
  std::int64_t width() const { return width_; }
  // Keeps the first reason given (copied, cut to fit).
  void fail(const char* why) noexcept;

  // The picture when `decoded`, else ParseError with a warning line that
  // gives the reason; `out` stays empty then.
  [[nodiscard]] Error finish(bool decoded, Image& out);

 private:
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> scratch_;
  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
  int channels_ = 0;
  char why_[160] = {};
};

// JPEG through libjpeg-turbo: grey gives L8, colour RGB8, CMYK is turned into
// RGB8; with `rgba` every picture comes out as RGBA8.
[[nodiscard]] Error decode_jpeg(std::string_view bytes, bool rgba, Image& out);
// PNG through libpng: L8, RGB8 or RGBA8 (grey with alpha, palettes with
// transparency and 16-bit files are narrowed to those); with `rgba`, RGBA8.
[[nodiscard]] Error decode_png(std::string_view bytes, bool rgba, Image& out);

}  // namespace orv::detail
