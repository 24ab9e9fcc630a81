#include "engine/math/plane.h"

#include <cmath>

namespace orv {

Plane Plane::from_points(const Vec3& a, const Vec3& b, const Vec3& c) {
  // Clockwise seen from the front is the front face, so the normal is
  // (a - c) x (a - b).
  Vec3 n = normalized(glm::cross(a - c, a - b));
  return Plane(n, glm::dot(n, a));
}

Plane Plane::normalized_plane() const {
  float l = glm::length(normal);
  if (l == 0.0f) return Plane(Vec3(0), 0);
  return Plane(normal / l, d / l);
}

std::optional<Vec3> Plane::intersects_ray(const Vec3& from, const Vec3& dir) const {
  float den = glm::dot(normal, dir);
  if (std::abs(den) < 1e-9f) return std::nullopt;
  float t = (d - glm::dot(normal, from)) / den;
  if (t < 0.0f) return std::nullopt;
  return from + dir * t;
}

std::optional<Vec3> Plane::intersects_segment(const Vec3& a, const Vec3& b) const {
  Vec3 seg = b - a;
  float den = glm::dot(normal, seg);
  if (std::abs(den) < 1e-9f) return std::nullopt;
  float t = (d - glm::dot(normal, a)) / den;
  if (t < 0.0f || t > 1.0f) return std::nullopt;
  return a + seg * t;
}

}  // namespace orv
