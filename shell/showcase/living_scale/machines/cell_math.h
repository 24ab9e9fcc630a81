#pragma once

// The small float helpers every cell machine lays its shapes out with; one
// copy, so the machines ease and normalise alike.
#include <algorithm>

#include <glm/geometric.hpp>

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

}  // namespace orv::shell::cell_math
