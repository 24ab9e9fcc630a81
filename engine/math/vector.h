#pragma once

#include <cmath>

#include <glm/glm.hpp>
#include <glm/gtc/epsilon.hpp>

namespace orv {

// Vectors are glm's: arithmetic, dot, cross, length and normalize come from
// there. Floats (32-bit) in the scene; records carry doubles.
using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Vec2i = glm::ivec2;
using Vec3i = glm::ivec3;
using Vec3d = glm::dvec3;

inline constexpr float kCmpEpsilon = 1e-5f;
inline constexpr float kPiF = 3.14159265358979323846f;

inline float length(const Vec3& v) { return glm::length(v); }
inline float length_squared(const Vec3& v) { return glm::dot(v, v); }
// The unit vector, or zero for the zero vector (glm would give NaN).
inline Vec3 normalized(const Vec3& v) {
  float l = glm::length(v);
  return l > 0.0f ? v / l : Vec3(0.0f);
}
inline Vec2 normalized(const Vec2& v) {
  float l = glm::length(v);
  return l > 0.0f ? v / l : Vec2(0.0f);
}
inline bool is_equal_approx(const Vec3& a, const Vec3& b, float eps = kCmpEpsilon) {
  return glm::all(glm::epsilonEqual(a, b, eps));
}
inline bool is_zero_approx(const Vec3& v, float eps = kCmpEpsilon) { return glm::all(glm::epsilonEqual(v, Vec3(0.0f), eps)); }
inline bool is_finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// Unsigned angle between two vectors, in radians.
inline float angle_between(const Vec3& a, const Vec3& b) {
  return std::atan2(glm::length(glm::cross(a, b)), glm::dot(a, b));
}
// Signed angle from a to b about `axis`.
inline float signed_angle(const Vec3& a, const Vec3& b, const Vec3& axis) {
  Vec3 c = glm::cross(a, b);
  float angle = std::atan2(glm::length(c), glm::dot(a, b));
  return glm::dot(c, axis) < 0.0f ? -angle : angle;
}
// The component of v along `direction` removed.
inline Vec3 slide(const Vec3& v, const Vec3& normal) { return v - normal * glm::dot(v, normal); }
inline Vec3 project_onto(const Vec3& v, const Vec3& onto) {
  float d = glm::dot(onto, onto);
  return d > 0.0f ? onto * (glm::dot(v, onto) / d) : Vec3(0.0f);
}
inline Vec3 move_toward(const Vec3& from, const Vec3& to, float delta) {
  Vec3 d = to - from;
  float l = glm::length(d);
  return (l <= delta || l < kCmpEpsilon) ? to : from + d / l * delta;
}
// Any unit vector perpendicular to v.
inline Vec3 any_perpendicular(const Vec3& v) {
  Vec3 other = std::abs(v.x) < 0.9f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
  return normalized(glm::cross(v, other));
}

}  // namespace orv
