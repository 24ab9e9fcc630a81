#pragma once

#include <string_view>

#include "engine/math/vector.h"

namespace orv {

// The size of a PNG, JPEG or WebP picture read from its header, without
// decoding it, so that a picture too large to hold is refused before any
// pixel memory is taken.
class ImageHeader {
 public:
  // (width, height); (0, 0) when the picture cannot be read. `ext` names the
  // format ("png", "jpg", "jpeg", "webp"); empty recognises it from the first
  // bytes. Reads only within `data`.
  static Vec2i dimensions(std::string_view data, std::string_view ext = {});
};

}  // namespace orv
