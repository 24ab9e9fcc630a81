/*
 * Intersection tests that answer with a fraction or distance along the line, or nullopt for a
 * miss. The box test narrows one interval axis by axis; the two triangle tests solve for
 * barycentric weights first and the distance last, leaving at the first value out of range.
 */
#include "engine/math/segment.h"

#include <cmath>

namespace orv {

std::optional<float> segment_box(const Vec3& from, const Vec3& to, const Aabb& box) {
  if (box.size.x < 0.0f || box.size.y < 0.0f || box.size.z < 0.0f) return std::nullopt;
  const Vec3 d = to - from;
  const Vec3 lo = box.position, hi = box.end();
  // The part of the segment inside every slab so far. On an axis running from -1 to 3 against a
  // box from 0 to 1, it shrinks to 0.25..0.5.
  float enter = 0.0f, leave = 1.0f;
  for (int axis = 0; axis < 3; ++axis) {
    // Parallel to this slab, so only the position decides; dividing would give 0/0 for a start
    // exactly on a face.
    if (d[axis] == 0.0f) {
      if (from[axis] < lo[axis] || from[axis] > hi[axis]) return std::nullopt;
      continue;
    }
    float t0 = (lo[axis] - from[axis]) / d[axis];
    float t1 = (hi[axis] - from[axis]) / d[axis];
    if (t0 > t1) std::swap(t0, t1);
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
    if (enter > leave) return std::nullopt;
  }
  return enter;
}

std::optional<float> segment_triangle(const Vec3& from, const Vec3& to, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 d = to - from;
  const Vec3 e1 = b - a, e2 = c - a;
  const Vec3 p = glm::cross(d, e2);
  const float det = glm::dot(e1, p);
  // Zero means a parallel segment or a flat triangle. The sign is not tested, which is what lets
  // both sides count.
  if (det == 0.0f || !std::isfinite(det)) return std::nullopt;
  const float inv = 1.0f / det;
  const Vec3 s = from - a;
  const float u = glm::dot(s, p) * inv;
  if (u < 0.0f || u > 1.0f) return std::nullopt;
  const Vec3 q = glm::cross(s, e1);
  const float v = glm::dot(d, q) * inv;
  if (v < 0.0f || u + v > 1.0f) return std::nullopt;
  const float t = glm::dot(e2, q) * inv;
  if (t < 0.0f || t > 1.0f) return std::nullopt;
  return t;
}

std::optional<RayTriangleHit> ray_triangle(const Vec3& origin, const Vec3& dir, const Vec3& a, const Vec3& b,
                                           const Vec3& c) {
  const Vec3 e1 = b - a, e2 = c - a;
  const Vec3 p = glm::cross(dir, e2);
  const float det = glm::dot(e1, p);
  if (det == 0.0f || !std::isfinite(det)) return std::nullopt;
  const float inv = 1.0f / det;
  const Vec3 s = origin - a;
  const float u = glm::dot(s, p) * inv;
  if (u < 0.0f || u > 1.0f) return std::nullopt;
  const Vec3 q = glm::cross(s, e1);
  const float v = glm::dot(dir, q) * inv;
  if (v < 0.0f || u + v > 1.0f) return std::nullopt;
  const float t = glm::dot(e2, q) * inv;
  // No upper bound here, unlike the segment: with dir (0, 0, 2) a plane 6 units ahead gives t = 3.
  if (t < 0.0f) return std::nullopt;
  return RayTriangleHit{t, Vec3(1.0f - u - v, u, v)};
}

}  // namespace orv
