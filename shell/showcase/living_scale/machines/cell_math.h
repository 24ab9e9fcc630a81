#pragma once

// The short names the cell machines lay their shapes out with, so the
// machines ease and normalise alike: the ease and the colours are
// engine/math's under the machines' names; only the normalising rule is
// the machines' own.
#include <cstdint>

#include <glm/geometric.hpp>

#include "engine/math/color.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/math/vector.h"

namespace orv::shell::cell_math {

// The cubic ease of x between e0 and e1, clamped to 0..1.
inline float smooth(float e0, float e1, float x) { return smoothstepf(e0, e1, x); }

// The unit vector; a vector too short to turn is handed back as it is.
inline Vec3 unit(const Vec3& v) {
  const float l = glm::length(v);
  return l > 1e-12f ? v / l : v;
}

// A colour written as 0xRRGGBB, opaque.
inline constexpr Color hex(std::uint32_t h) { return color_from_rgb24(h); }

inline Color mix(const Color& a, const Color& b, float t) { return a.lerp(b, t); }

}  // namespace orv::shell::cell_math
