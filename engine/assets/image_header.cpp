/*
 * Reads a picture's width and height from its leading bytes without touching pixel data. The
 * format, given or recognised, picks one parser, which walks the container with the byte readers
 * and answers (0, 0) when it finds no size. The readers check no bounds, so each parser must prove
 * its offsets first.
 */
#include "engine/assets/image_header.h"

#include <algorithm>
#include <cstdint>

namespace orv {

namespace {

std::uint32_t u8(std::string_view d, std::size_t at) { return static_cast<unsigned char>(d[at]); }
std::uint32_t be16(std::string_view d, std::size_t at) { return (u8(d, at) << 8) | u8(d, at + 1); }
std::uint32_t be32(std::string_view d, std::size_t at) { return (be16(d, at) << 16) | be16(d, at + 2); }
std::uint32_t le16(std::string_view d, std::size_t at) { return u8(d, at) | (u8(d, at + 1) << 8); }
std::uint32_t le24(std::string_view d, std::size_t at) { return le16(d, at) | (u8(d, at + 2) << 16); }
std::uint32_t le32(std::string_view d, std::size_t at) { return le24(d, at) | (u8(d, at + 3) << 24); }

// Caps at the largest int: a stored 0xFFFFFFFF would otherwise turn negative, while 2147483647
// still reads as oversized.
int clamp_int(std::uint64_t v) { return static_cast<int>(std::min<std::uint64_t>(v, 0x7fffffff)); }

Vec2i png(std::string_view d) {
  if (d.size() < 24 || d.substr(12, 4) != "IHDR") return Vec2i(0, 0);
  return Vec2i(clamp_int(be32(d, 16)), clamp_int(be32(d, 20)));
}

Vec2i jpeg(std::string_view d) {
  if (d.size() < 2 || u8(d, 0) != 0xFF || u8(d, 1) != 0xD8) return Vec2i(0, 0);
  std::size_t at = 2;
  while (d.size() - at >= 4 && u8(d, at) == 0xFF) {
    std::size_t m = at + 1;
    while (m < d.size() && u8(d, m) == 0xFF) ++m;  // fill bytes
    if (m >= d.size()) break;
    const std::uint32_t marker = u8(d, m);
    if (marker == 0xD9 || marker == 0xDA) break;
    if (marker == 0x01) {
      at = m + 1;
      continue;
    }
    if (m + 2 >= d.size()) break;
    const std::uint32_t length = be16(d, m + 1);
    // The length counts its own two bytes, so less than 2 is malformed. The second test keeps `at`
    // within the data, which the unsigned subtraction in the loop condition relies on.
    if (length < 2 || m + 1 + length > d.size()) break;
    // C4, C8 and CC lie in the same range but are not frame headers and hold no size.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 8) {
      // After the length: precision (1 byte), height (2), width (2).
      return Vec2i(static_cast<int>(be16(d, m + 6)), static_cast<int>(be16(d, m + 4)));
    }
    at = m + 1 + length;
  }
  return Vec2i(0, 0);
}

Vec2i webp(std::string_view d) {
  Vec2i canvas(0, 0);
  std::size_t at = 12;
  while (at <= d.size() && d.size() - at >= 8) {
    const std::string_view type = d.substr(at, 4);
    const std::uint64_t length = le32(d, at + 4);
    const std::size_t data = at + 8;
    if (length > d.size() - data) break;
    if (type == "VP8X" && length >= 10) {
      // Stored as the side minus one: 799 means 800. The walk goes on, since a frame chunk further
      // in may be larger than the canvas.
      canvas = Vec2i(clamp_int(1ull + le24(d, data + 4)), clamp_int(1ull + le24(d, data + 7)));
    } else if (type == "VP8 " && length >= 10) {
      const int w = static_cast<int>(le16(d, data + 6) & 0x3FFF);
      const int h = static_cast<int>(le16(d, data + 8) & 0x3FFF);
      return Vec2i(std::max(canvas.x, w), std::max(canvas.y, h));
    } else if (type == "VP8L" && length >= 5) {
      const std::uint32_t bits = le32(d, data + 1);
      const int w = static_cast<int>(1 + (bits & 0x3FFF));
      const int h = static_cast<int>(1 + ((bits >> 14) & 0x3FFF));
      return Vec2i(std::max(canvas.x, w), std::max(canvas.y, h));
    }
    // Chunks are padded to an even length: 5 bytes of data advance by 6. When the last pad byte is
    // absent, `at` lands one past the end, so the loop compares before it subtracts.
    at = data + static_cast<std::size_t>(length + (length & 1));
  }
  return canvas;
}

}  // namespace

// A given `ext` skips the recognition and its 12-byte minimum, so the parsers also have to cope
// with shorter data. Names match in lower case only.
Vec2i ImageHeader::dimensions(std::string_view data, std::string_view ext) {
  std::string_view format = ext;
  if (format.empty() && data.size() >= 12) {
    if (data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) format = "png";
    else if (u8(data, 0) == 0xFF && u8(data, 1) == 0xD8) format = "jpeg";
    else if (data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP") format = "webp";
  }
  if (format == "png") return png(data);
  if (format == "jpg" || format == "jpeg") return jpeg(data);
  if (format == "webp") return webp(data);
  return Vec2i(0, 0);
}

}  // namespace orv
