// Picture sizes read from headers, before anything is decoded.
#include "engine/assets/image_header.h"

#include <gtest/gtest.h>

#include "engine/render/image.h"

using namespace orv;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// A PNG signature and IHDR claiming any size (nothing after it).
std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  s += bytes({0, 0, 0, 13});
  s += "IHDR";
  for (std::uint32_t v : {w, h}) s += bytes({int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)});
  s += bytes({8, 6, 0, 0, 0});
  return s;
}

std::string le32(std::uint32_t v) { return bytes({int(v & 255), int((v >> 8) & 255), int((v >> 16) & 255), int(v >> 24)}); }

}  // namespace

TEST(ImageHeader, ReadsTheSizeOfEachFormat) {
  Image img(7, 3, ImageFormat::RGB8);
  const std::string real_png = img.encode_png();
  EXPECT_EQ(ImageHeader::dimensions(real_png), Vec2i(7, 3));
  EXPECT_EQ(ImageHeader::dimensions(real_png, "png"), Vec2i(7, 3));
  // A claimed size far beyond anything decodable is still only read.
  EXPECT_EQ(ImageHeader::dimensions(png_header(9000, 10)), Vec2i(9000, 10));

  // JPEG: an APP0 segment, fill bytes, then a progressive frame header.
  const std::string jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xFF, 0xC2, 0, 11, 8, 0x01, 0x2C, 0x02, 0x58, 3, 0, 0, 0});
  EXPECT_EQ(ImageHeader::dimensions(jpeg), Vec2i(600, 300));
  EXPECT_EQ(ImageHeader::dimensions(jpeg, "jpg"), Vec2i(600, 300));
  // A scan before any frame header gives nothing; so does a DHT-only file.
  EXPECT_EQ(ImageHeader::dimensions(bytes({0xFF, 0xD8, 0xFF, 0xDA, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0})), Vec2i(0, 0));
  EXPECT_EQ(ImageHeader::dimensions(bytes({0xFF, 0xD8, 0xFF, 0xC4, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0})), Vec2i(0, 0));

  // WebP lossless: 1 + 14-bit fields of the 32-bit word after the signature byte.
  const std::uint32_t bits = (99u) | (49u << 14);
  const std::string vp8l = std::string("RIFF") + le32(20) + "WEBP" + "VP8L" + le32(5) + bytes({0x2F}) + le32(bits);
  EXPECT_EQ(ImageHeader::dimensions(vp8l), Vec2i(100, 50));
  // An extended file's canvas (24-bit sizes minus one) when no frame follows.
  const std::string vp8x = std::string("RIFF") + le32(22) + "WEBP" + "VP8X" + le32(10) + bytes({0, 0, 0, 0}) +
                           bytes({0x1F, 0x4E, 0}) + bytes({9, 0, 0});
  EXPECT_EQ(ImageHeader::dimensions(vp8x), Vec2i(20000, 10));
  // A lossless 1 x 1 picture, alone and inside an extended file with a larger canvas.
  const std::string one = "VP8L" + le32(5) + bytes({0x2F}) + le32(0);
  EXPECT_EQ(ImageHeader::dimensions(std::string("RIFF") + le32(18) + "WEBP" + one + bytes({0})), Vec2i(1, 1));
  const std::string canvas = "VP8X" + le32(10) + bytes({0, 0, 0, 0}) + bytes({3, 0, 0}) + bytes({1, 0, 0});
  EXPECT_EQ(ImageHeader::dimensions(std::string("RIFF") + le32(36) + "WEBP" + canvas + one + bytes({0})), Vec2i(4, 2));
}

TEST(ImageHeader, AnythingUnreadableIsZero) {
  const std::string png = png_header(64, 32);
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {"not a picture at all", ""},
      {png.substr(0, 23), ""},          // IHDR cut short
      {png, "jpeg"},                    // told the wrong format
      {png, "jpg"},
      {png, "PNG"},                     // formats are named exactly
      {png, "gif"},
      {std::string("RIFF") + le32(4) + "WEBP" + "VP8L" + le32(500), ""},  // chunk runs past the data
      {bytes({0xFF, 0xD8, 0xFF, 0xC0, 0x7F, 0xFF, 8, 0, 1, 0, 1}), ""},   // segment runs past the data
  };
  for (const auto& [data, ext] : cases) EXPECT_EQ(ImageHeader::dimensions(data, ext), Vec2i(0, 0)) << ext;
}
