/*
 * Fills an RGBA buffer with one opaque colour, encodes it with libwebp and writes the result to a
 * file.
 */
#pragma once

// A tiny lossless WebP picture of one colour, written where a test asks.
#include <cstdint>
#include <string>
#include <vector>

#include <webp/encode.h>

#include "engine/core/file_io.h"

namespace orv::test {

inline bool webp_file(const std::string& path, int width, int height, std::uint32_t rgb) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    // Red is the top byte of 0xRRGGBB: 0x3366CC gives 0x33, 0x66, 0xCC, and the casts drop higher
    // bits.
    pixels[i] = std::uint8_t(rgb >> 16);
    pixels[i + 1] = std::uint8_t(rgb >> 8);
    pixels[i + 2] = std::uint8_t(rgb);
    pixels[i + 3] = 255;
  }
  std::uint8_t* data = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &data);
  if (size == 0 || !data) return false;
  // The encoder's buffer must be released with WebPFree, so its bytes are copied out first.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WebPFree(data);
  (void)fs::make_dirs(fs::parent_dir(path));
  return fs::write_file(path, bytes) == Error::Ok;
}

}  // namespace orv::test
