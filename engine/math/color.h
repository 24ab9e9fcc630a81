#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// Colour with alpha, components as floats (1.0 = full). Whether the values
// are sRGB or linear is the caller's to know; the conversions are exact.
struct Color {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;

  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}

  // "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa", the "#" optional, any case.
  static std::optional<Color> from_hex(std::string_view text);
  static Color from_rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return Color(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
  }
  // Hue, saturation and value in [0, 1].
  static Color from_hsv(float h, float s, float v, float a = 1.0f);

  // "rrggbb" or "rrggbbaa", lower case, no "#".
  std::string to_hex(bool with_alpha = true) const;
  std::uint32_t to_rgba32() const;

  // Alpha is left as it is.
  Color srgb_to_linear() const;
  Color linear_to_srgb() const;

  Color lerp(const Color& to, float t) const {
    return Color(r + (to.r - r) * t, g + (to.g - g) * t, b + (to.b - b) * t, a + (to.a - a) * t);
  }
  Color with_alpha(float alpha) const { return Color(r, g, b, alpha); }
  // Each channel moved the fraction `amount` of the way to 1 (lightened) or
  // to 0 (darkened), alpha unchanged. They act on the values as they are:
  // applied to sRGB values they lighten as a painter's mix toward white or
  // black does, so convert to linear afterwards, not before.
  Color lightened(float amount) const {
    return Color(r + (1.0f - r) * amount, g + (1.0f - g) * amount, b + (1.0f - b) * amount, a);
  }
  Color darkened(float amount) const { return Color(r * (1.0f - amount), g * (1.0f - amount), b * (1.0f - amount), a); }
  float luminance() const { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

  Color operator*(const Color& o) const { return Color(r * o.r, g * o.g, b * o.b, a * o.a); }
  Color operator*(float s) const { return Color(r * s, g * s, b * s, a * s); }
  Color operator+(const Color& o) const { return Color(r + o.r, g + o.g, b + o.b, a + o.a); }
  Color operator-(const Color& o) const { return Color(r - o.r, g - o.g, b - o.b, a - o.a); }
  bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool is_equal_approx(const Color& o, float eps = 1e-5f) const;
};

float srgb_to_linear(float c);
float linear_to_srgb(float c);

}  // namespace orv
