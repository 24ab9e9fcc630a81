#pragma once

// The small formulas the molecular scenes are written in: the Hermite
// smoothstep, mixes, the positive fraction and modulo, cubic Beziers and
// colours from their hex codes.
#include <algorithm>
#include <cmath>

#include "engine/math/basis.h"
#include "engine/math/color.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/math/vector.h"

namespace orv::shell::molecular {

// Short names for engine/math, for the molecular builders' dense formulas.
inline constexpr float TAU = kTauF;
inline constexpr float PI = kPiF;

inline float S(float from, float to, float x) { return smoothstepf(from, to, x); }
inline float mix(float a, float b, float w) { return lerpf(a, b, w); }
inline Vec3 mix(const Vec3& a, const Vec3& b, float w) { return a + (b - a) * w; }
inline float frac(float x) { return fractf(x); }
inline float fmod_pos(float x, float m) { return x - m * std::floor(x / m); }
inline int imod_pos(int x, int m) { return ((x % m) + m) % m; }

inline Vec3 bezier(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& q, float t) {
  const float s = 1.0f - t;
  return s * s * s * p + 3.0f * s * s * t * a + 3.0f * s * t * t * b + t * t * t * q;
}
inline Vec3 bezier_derivative(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& q, float t) {
  const float s = 1.0f - t;
  return 3.0f * s * s * (a - p) + 6.0f * s * t * (b - a) + 3.0f * t * t * (q - b);
}

// The colour as written (sRGB); white for a code that does not parse.
inline Color srgb(const char* hex) { return color_from_hex_or(hex); }
inline Color linear(const char* hex) { return srgb(hex).srgb_to_linear(); }
inline Color scaled(const Color& c, float k) { return Color(c.r * k, c.g * k, c.b * k, c.a * k); }

// The rotation about the local z axis by `a`.
inline Basis rot_z(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return Basis(Vec3(c, s, 0), Vec3(-s, c, 0), Vec3(0, 0, 1));
}
inline Basis rot_x(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return Basis(Vec3(1, 0, 0), Vec3(0, c, s), Vec3(0, -s, c));
}
inline Basis rot_y(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return Basis(Vec3(c, 0, -s), Vec3(0, 1, 0), Vec3(s, 0, c));
}
// Euler angles (x, y, z) composed as Ry Rx Rz.
inline Basis euler_yxz(const Vec3& e) { return rot_y(e.y) * rot_x(e.x) * rot_z(e.z); }

}  // namespace orv::shell::molecular
