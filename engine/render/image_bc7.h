#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"
#include "engine/render/image.h"

namespace orv {

// BC7 block compression (4 x 4 texels in 16 bytes, RGBA 8 bits), decoded on
// the CPU for renderers that cannot sample it themselves. Decoding is bit
// exact: every mode, partition, rotation and index selection of the format.
namespace bc7 {

inline constexpr int kBlockBytes = 16;

// Decodes one block into 16 RGBA8 texels, row by row (texel x + 4y at
// out[4 (x + 4y)]). A block of the reserved mode (low byte 0) gives
// transparent black.
void decode_block(const std::uint8_t* block, std::uint8_t* out);

// Bytes a level of that size takes: ceil(w / 4) * ceil(h / 4) blocks.
std::size_t level_bytes(int width, int height);

}  // namespace bc7

// Blocks of one level in raster order to an RGBA8 image of width x height
// (texels of partial blocks past the edge are dropped). InvalidParameter
// when the byte count is not that of the size.
Error decode_bc7(int width, int height, std::string_view blocks, Image& out);

// A BC7 texture as a DDS file holds it: each mip level's blocks, kept
// compressed for a renderer that samples them directly.
struct CompressedImage {
  int width = 0;
  int height = 0;
  bool srgb = false;  // the colours are sRGB-encoded
  std::vector<std::string> levels;  // level 0 first, each level_bytes() long

  // RGBA8 with the file's mipmaps when it holds the whole chain, else the
  // base level alone.
  Error decompress(Image& out) const;
};

// Reads a DDS file of one BC7 2D image (the DX10 header with format
// BC7_UNORM, BC7_UNORM_SRGB or BC7_TYPELESS). ParseError for a truncated or
// inconsistent file, Unavailable for any other encoding, a cube map, a
// volume or an array.
Error parse_dds(std::string_view bytes, CompressedImage& out);
// parse_dds followed by decompress.
Error decode_dds(std::string_view bytes, Image& out);

}  // namespace orv
