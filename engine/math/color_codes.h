#pragma once

// Colours as the scene builders write them: hex codes, and mixes that stay
// opaque.
#include <cstdint>
#include <string_view>

#include "engine/math/color.h"

namespace orv {

// 0xRRGGBB (bits above 24 ignored, not read as alpha), opaque; each
// channel n / 255 exactly as Color::from_rgba8 and Color::from_hex give it.
constexpr Color color_from_rgb24(std::uint32_t rgb) {
  return Color(static_cast<float>((rgb >> 16) & 0xffu) / 255.0f, static_cast<float>((rgb >> 8) & 0xffu) / 255.0f,
               static_cast<float>(rgb & 0xffu) / 255.0f, 1.0f);
}

// Color::from_hex, or `fallback` for text that is not a colour.
inline Color color_from_hex_or(std::string_view text, const Color& fallback = Color(1.0f, 1.0f, 1.0f, 1.0f)) {
  return Color::from_hex(text).value_or(fallback);
}

// a's channels moved the fraction t toward b's; alpha 1 whatever theirs.
inline Color lerp_opaque(const Color& a, const Color& b, float t) { return a.lerp(b, t).with_alpha(1.0f); }

}  // namespace orv
