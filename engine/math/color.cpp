/*
 * Converts colours between float channels, hex text, a packed 32-bit value and HSV, and between
 * sRGB and linear light. Parsing rejects malformed text with an empty optional, while both 8-bit
 * outputs clamp and round through the same helper. The sRGB and linear conversions pass alpha
 * through unchanged.
 */
#include "engine/math/color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orv {

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
std::uint8_t to8(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
}  // namespace

std::optional<Color> Color::from_hex(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  int digits[8];
  // This check also keeps the loop below within the eight entries of `digits`.
  if (text.size() != 3 && text.size() != 4 && text.size() != 6 && text.size() != 8) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    digits[i] = hex_digit(text[i]);
    if (digits[i] < 0) return std::nullopt;
  }
  if (text.size() <= 4) {
    // Multiplying by 17 repeats the digit, as the short form means: f gives 255 and 8 gives 136,
    // the same as 88.
    auto one = [&](int i) { return (digits[i] * 17) / 255.0f; };
    return Color(one(0), one(1), one(2), text.size() == 4 ? one(3) : 1.0f);
  }
  auto two = [&](int i) { return (digits[i] * 16 + digits[i + 1]) / 255.0f; };
  return Color(two(0), two(2), two(4), text.size() == 8 ? two(6) : 1.0f);
}

Color Color::from_hsv(float h, float s, float v, float a) {
  // Hue counts in whole turns. `fmod` keeps the sign, so -0.25 needs the added turn to become
  // 0.75.
  h = std::fmod(h, 1.0f);
  if (h < 0) h += 1.0f;
  float hh = h * 6.0f;
  // A tiny negative hue can round up to exactly 1 above, giving 6 here; the remainder brings it
  // back to sector 0. Hue 0.5 at full s and v lands in sector 3 with f = 0 and gives (0, 1, 1).
  int i = static_cast<int>(hh) % 6;
  float f = hh - std::floor(hh);
  float p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
  switch (i) {
    case 0: return Color(v, t, p, a);
    case 1: return Color(q, v, p, a);
    case 2: return Color(p, v, t, a);
    case 3: return Color(p, q, v, a);
    case 4: return Color(t, p, v, a);
    default: return Color(v, p, q, a);
  }
}

std::string Color::to_hex(bool with_alpha) const {
  char buf[16];
  if (with_alpha) std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", to8(r), to8(g), to8(b), to8(a));
  else std::snprintf(buf, sizeof buf, "%02x%02x%02x", to8(r), to8(g), to8(b));
  return buf;
}

std::uint32_t Color::to_rgba32() const {
  // Red takes the highest byte, so opaque red packs to 0xff0000ff.
  return (std::uint32_t(to8(r)) << 24) | (std::uint32_t(to8(g)) << 16) | (std::uint32_t(to8(b)) << 8) | to8(a);
}

// Negative values take the straight segment, so `pow` never gets a negative base.
float srgb_to_linear(float c) { return c < 0.04045f ? c * (1.0f / 12.92f) : std::pow((c + 0.055f) * (1.0f / 1.055f), 2.4f); }

float linear_to_srgb(float c) { return c < 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }

Color Color::srgb_to_linear() const { return Color(orv::srgb_to_linear(r), orv::srgb_to_linear(g), orv::srgb_to_linear(b), a); }

Color Color::linear_to_srgb() const { return Color(orv::linear_to_srgb(r), orv::linear_to_srgb(g), orv::linear_to_srgb(b), a); }

bool Color::is_equal_approx(const Color& o, float eps) const {
  // The comparisons are strict, so an `eps` of 0 matches nothing, not even the same colour.
  return std::abs(r - o.r) < eps && std::abs(g - o.g) < eps && std::abs(b - o.b) < eps && std::abs(a - o.a) < eps;
}

}  // namespace orv
