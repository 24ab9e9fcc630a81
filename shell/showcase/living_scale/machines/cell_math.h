#pragma once

// The small float helpers every cell machine lays its shapes out with; one
// copy, so the machines ease and normalise alike.
#include <algorithm>
#include <cstdint>

#include <glm/geometric.hpp>

#include "engine/math/color.h"
#include "engine/math/vector.h"

namespace orv::shell::cell_math {

// The cubic ease of x between e0 and e1, clamped to 0..1.
inline float smooth(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The unit vector; a vector too short to turn is handed back as it is.
inline Vec3 unit(const Vec3& v) {
  const float l = glm::length(v);
  return l > 1e-12f ? v / l : v;
}

// A colour written as 0xRRGGBB, opaque.
inline Color hex(std::uint32_t h) {
  return Color::from_rgba8(std::uint8_t((h >> 16) & 0xFF), std::uint8_t((h >> 8) & 0xFF), std::uint8_t(h & 0xFF));
}

inline Color mix(const Color& a, const Color& b, float t) { return a.lerp(b, t); }

}  // namespace orv::shell::cell_math
