#pragma once

#include <optional>

#include "engine/math/aabb.h"
#include "engine/math/vector.h"

namespace orv {

// Where the segment from -> to first meets the box, as a fraction of the
// segment (0 when it starts inside or on it); none when it misses. A box
// with a negative size on any axis is met by nothing.
std::optional<float> segment_box(const Vec3& from, const Vec3& to, const Aabb& box);

// Where the segment from -> to passes through the triangle a, b, c from
// either side, as a fraction of the segment; edges count. None for a miss,
// a segment lying in the triangle's plane and a triangle of no area.
std::optional<float> segment_triangle(const Vec3& from, const Vec3& to, const Vec3& a, const Vec3& b, const Vec3& c);

// Where a ray meets a triangle from either side: the distance along `dir`
// (in units of its length) and the barycentric weights of a, b and c.
struct RayTriangleHit {
  float distance;
  Vec3 weights;
};
// None for a miss, a hit behind the origin, a ray lying in the triangle's
// plane and a triangle of no area; edges count.
std::optional<RayTriangleHit> ray_triangle(const Vec3& origin, const Vec3& dir, const Vec3& a, const Vec3& b,
                                           const Vec3& c);

}  // namespace orv
