/*
 * Answers box queries by comparing the two extreme corners, `position` and `end()`, axis by axis.
 * The tests and merges take `position` as the lower corner, so a box with a negative size has to
 * pass through `abs` first. Results come back as new values and the box itself is left unchanged.
 */
#include "engine/math/aabb.h"

#include <algorithm>
#include <limits>

namespace orv {

float Aabb::longest_axis_size() const { return std::max({size.x, size.y, size.z}); }

Vec3 Aabb::corner(int i) const {
  return Vec3(i & 1 ? position.x + size.x : position.x, i & 2 ? position.y + size.y : position.y,
              i & 4 ? position.z + size.z : position.z);
}

Aabb Aabb::abs() const {
  // With position 5 and size -3 on an axis, the lower of 5 and 2 becomes the start and the size
  // becomes 3.
  Vec3 p = glm::min(position, position + size);
  return Aabb(p, glm::abs(size));
}

bool Aabb::has_point(const Vec3& p) const {
  Vec3 e = end();
  return p.x >= position.x && p.y >= position.y && p.z >= position.z && p.x <= e.x && p.y <= e.y && p.z <= e.z;
}

bool Aabb::intersects(const Aabb& o) const {
  Vec3 e = end(), oe = o.end();
  // The comparisons are strict, so boxes that only share a face do not intersect here, while
  // `intersection` gives a box of zero thickness for them.
  return position.x < oe.x && e.x > o.position.x && position.y < oe.y && e.y > o.position.y && position.z < oe.z &&
         e.z > o.position.z;
}

bool Aabb::encloses(const Aabb& o) const {
  Vec3 e = end(), oe = o.end();
  return position.x <= o.position.x && position.y <= o.position.y && position.z <= o.position.z && e.x >= oe.x &&
         e.y >= oe.y && e.z >= oe.z;
}

std::optional<Aabb> Aabb::intersection(const Aabb& o) const {
  Vec3 lo = glm::max(position, o.position);
  Vec3 hi = glm::min(end(), o.end());
  if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z) return std::nullopt;
  return Aabb(lo, hi - lo);
}

Aabb Aabb::merge(const Aabb& o) const {
  Vec3 lo = glm::min(position, o.position);
  Vec3 hi = glm::max(end(), o.end());
  return Aabb(lo, hi - lo);
}

Aabb Aabb::expand(const Vec3& p) const {
  Vec3 lo = glm::min(position, p);
  Vec3 hi = glm::max(end(), p);
  return Aabb(lo, hi - lo);
}

Aabb Aabb::transformed(const Transform3D& t) const {
  Vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
  for (int i = 0; i < 8; ++i) {
    Vec3 c = t * corner(i);
    lo = glm::min(lo, c);
    hi = glm::max(hi, c);
  }
  return Aabb(lo, hi - lo);
}

std::optional<float> Aabb::intersects_ray(const Vec3& from, const Vec3& dir) const {
  float tmin = 0.0f, tmax = std::numeric_limits<float>::max();
  Vec3 e = end();
  for (int a = 0; a < 3; ++a) {
    // A ray parallel to these two faces never crosses them, so it can only hit if it starts
    // between them.
    if (std::abs(dir[a]) < 1e-12f) {
      if (from[a] < position[a] || from[a] > e[a]) return std::nullopt;
      continue;
    }
    float inv = 1.0f / dir[a];
    float t0 = (position[a] - from[a]) * inv;
    float t1 = (e[a] - from[a]) * inv;
    if (t0 > t1) std::swap(t0, t1);
    // The ray is inside the box from the latest entry to the earliest exit. Values count in
    // lengths of `dir`: faces at 2 and 4, seen from 0 with a step of 2, give 1 and 2. Since tmin
    // starts at 0, a box behind the start is rejected.
    tmin = std::max(tmin, t0);
    tmax = std::min(tmax, t1);
    if (tmin > tmax) return std::nullopt;
  }
  return tmin;
}

}  // namespace orv
