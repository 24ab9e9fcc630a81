// The apps wall reads its picture cache files from disk and its tiles from
// the hub: whatever the bytes, the cache reader keeps only files whose ETag
// length fits and writes them back byte for byte, the tile reader takes only
// lists of titled records within the cap, and a picture decodes within its
// size limits or not at all.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/core/record.h"
#include "shell/showcase/wall_layout.h"
#include "shell/showcase/wall_pictures.h"

namespace wall = orv::shell::wall;
namespace wall_image = orv::shell::wall_image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto cached = wall_image::parse_cache(bytes)) {
    if (cached->etag.size() > wall_image::MAX_ETAG) __builtin_trap();
    if (wall_image::cache_bytes(cached->etag, cached->bytes) != bytes) __builtin_trap();
  }
  if (const auto record = orv::rec::parse(bytes)) {
    const orv::shell::WallTilesRead read = wall::read_tiles(*record);
    if (read.ok() && (read.tiles.empty() || read.tiles.size() > wall::MAX_TILES)) __builtin_trap();
    if (!read.ok() && !read.tiles.empty()) __builtin_trap();
    (void)wall::place_tiles(read.tiles);
    (void)wall::phone_layout(read.tiles);
  }
  for (bool phone : {false, true})
    if (const auto image = wall_image::decode(bytes, phone)) {
      const int limit = phone ? wall_image::MAX_PHONE_SIDE : wall_image::MAX_TEXTURE_SIDE;
      if (image->width() < 1 || image->height() < 1 || image->width() > limit || image->height() > limit)
        __builtin_trap();
    }
  return 0;
}
