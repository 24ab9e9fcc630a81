#pragma once

// The 32-bit ramps the scene builders lay out meshes, motion and colours
// with. They compute in float from start to finish, as shading code does,
// and the scenes rely on that rounding: they are not the double forms of
// scalar.h narrowed (smoothstep_as_float is, by name).
#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "engine/math/vector.h"

namespace orv {

inline constexpr float kTauF = 2.0f * kPiF;

constexpr float lerpf(float a, float b, float t) { return a + (b - a) * t; }

// x - floor(x), also below zero: in [0, 1], a value a hair below an
// integer rounding up to 1 rather than to just under it.
inline double fract(double x) { return x - std::floor(x); }
inline float fractf(float x) { return x - std::floor(x); }

// The cubic ease of clamp((x - e0) / (e1 - e0), 0, 1). Unlike smoothstep
// there is no step for e0 == e1: x == e0 then gives NaN, the shading
// language's function being undefined there.
inline float smoothstepf(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// 0 at or below `from`, 1 at or above `to`, the cubic ease between. The
// ends are tested first, so equal or reversed edges make a step at `from`
// (0 up to and including it), never NaN.
inline float smoothstep_edges(float from, float to, float x) {
  if (x <= from) return 0.0f;
  if (x >= to) return 1.0f;
  const float w = (x - from) / (to - from);
  return w * w * (3.0f - 2.0f * w);
}

// smoothstep computed in double, handed out as a float.
inline float smoothstep_as_float(double from, double to, double x) { return static_cast<float>(smoothstep(from, to, x)); }

// The quintic ease of clamp((x - from) / (to - from), 0, 1), summed as
// u^3 (10 - 15u + 6u^2), which rounds apart from quintic_fade's nesting.
// No step for from == to.
inline float quintic_stepf(float from, float to, float x) {
  const float u = std::clamp((x - from) / (to - from), 0.0f, 1.0f);
  return u * u * u * (10.0f - 15.0f * u + 6.0f * u * u);
}

}  // namespace orv
