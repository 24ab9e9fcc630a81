#pragma once

// The cell machines write their pigments as sRGB hexadecimal triples and
// mix, darken and lighten them on those values; only storing a vertex or an
// instance colour converts to linear light.
#include <cstdint>

#include "engine/math/color.h"
#include "engine/math/color_codes.h"

namespace orv::shell {

// 0xRRGGBB as an sRGB colour of alpha 1.
constexpr Color pigment(std::uint32_t rgb) { return color_from_rgb24(rgb); }

}  // namespace orv::shell
