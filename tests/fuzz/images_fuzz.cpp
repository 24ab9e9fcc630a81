// Pictures come from the hub's packs: whatever the bytes, reading the size
// from the header and decoding (PNG through libpng, JPEG through
// libjpeg-turbo, WebP, EXR, DDS), as the file's own channels or as RGBA for a
// GPU, answer without crashing. The shell decodes only what the header says
// fits the side limit, so the decoded picture must be the size its header
// said: otherwise the limit bounds nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/assets/image_header.h"
#include "engine/render/image.h"

namespace {
constexpr int kMaxSide = 8192;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* ext : {"png", "jpg", "jpeg", "webp"}) orv::ImageHeader::dimensions(bytes, ext);
  const orv::Vec2i side = orv::ImageHeader::dimensions(bytes);
  if (side.x <= 0 || side.y <= 0 || side.x > kMaxSide || side.y > kMaxSide) return 0;
  orv::Image image;
  if (orv::Image::decode(bytes, image) == orv::Error::Ok && !image.is_empty() &&
      (image.width() != side.x || image.height() != side.y))
    __builtin_trap();
  orv::Image rgba;
  if (orv::Image::decode_rgba8(bytes, rgba) == orv::Error::Ok && !rgba.is_empty() &&
      (rgba.width() != side.x || rgba.height() != side.y || rgba.format() != orv::ImageFormat::RGBA8))
    __builtin_trap();
  return 0;
}
