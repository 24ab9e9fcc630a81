#pragma once

#include <optional>

#include "engine/math/vector.h"

namespace orv {

// The points p with dot(normal, p) == d.
struct Plane {
  Vec3 normal{0, 1, 0};
  float d = 0.0f;

  Plane() = default;
  Plane(const Vec3& n, float d_) : normal(n), d(d_) {}
  Plane(const Vec3& n, const Vec3& point) : normal(normalized(n)), d(glm::dot(normalized(n), point)) {}
  // Through three points; the normal faces the side from which they wind
  // clockwise (front faces wind clockwise).
  static Plane from_points(const Vec3& a, const Vec3& b, const Vec3& c);

  bool operator==(const Plane&) const = default;

  float distance_to(const Vec3& p) const { return glm::dot(normal, p) - d; }
  bool is_point_over(const Vec3& p) const { return distance_to(p) > 0.0f; }
  Vec3 project(const Vec3& p) const { return p - normal * distance_to(p); }
  Vec3 center() const { return normal * d; }
  Plane normalized_plane() const;
  // Where the ray meets the plane (only forward along `dir`).
  std::optional<Vec3> intersects_ray(const Vec3& from, const Vec3& dir) const;
  std::optional<Vec3> intersects_segment(const Vec3& a, const Vec3& b) const;
};

}  // namespace orv
