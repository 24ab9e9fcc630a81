#pragma once

// The cell machines write their pigments as sRGB hexadecimal triples and
// mix, darken and lighten them on those values; only storing a vertex or an
// instance colour converts to linear light.
#include <cstdint>

#include "engine/math/color.h"

namespace orv::shell {

// 0xRRGGBB as an sRGB colour of alpha 1.
constexpr Color pigment(std::uint32_t rgb) {
  return Color(static_cast<float>((rgb >> 16) & 0xffu) / 255.0f, static_cast<float>((rgb >> 8) & 0xffu) / 255.0f,
               static_cast<float>(rgb & 0xffu) / 255.0f, 1.0f);
}

}  // namespace orv::shell
