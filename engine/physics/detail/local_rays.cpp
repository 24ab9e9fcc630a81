/*
 * Solves the first entry of the segment p + t * d into a shape, with t kept as a fraction of d,
 * which is never normalized. Spheres and tubes solve a quadratic, boxes and polytopes clip the
 * segment against slabs or face planes, and a plane compares signed distances at both ends.
 * Capsules and cylinders reject a start inside first, then keep the nearest of their side and end
 * hits.
 */
#include "engine/physics/detail/local_rays.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orv::detail {

namespace {

// The side of a y-axis cylinder of radius r between -hh and hh.
std::optional<LocalHit> ray_tube(const Vec3& p, const Vec3& d, float r, float hh) {
  float a = d.x * d.x + d.z * d.z;
  // A ray along the axis never crosses the side, and dividing by a would blow up; the callers' end
  // tests answer it.
  if (a < 1e-12f) return std::nullopt;
  float b = 2.0f * (p.x * d.x + p.z * d.z);
  float c = p.x * p.x + p.z * p.z - r * r;
  float disc = b * b - 4.0f * a * c;
  if (disc < 0.0f) return std::nullopt;
  float t = (-b - std::sqrt(disc)) / (2.0f * a);
  if (t < 0.0f || t > 1.0f) return std::nullopt;
  Vec3 q = p + d * t;
  if (std::abs(q.y) > hh) return std::nullopt;
  return LocalHit{t, normalized(Vec3(q.x, 0.0f, q.z))};
}

// The comparison is strict, so on a tie the part tested first keeps its normal.
void keep_nearest(std::optional<LocalHit>& best, const std::optional<LocalHit>& h) {
  if (h && (!best || h->t < best->t)) best = h;
}

}  // namespace

std::optional<LocalHit> ray_sphere(const Vec3& p, const Vec3& d, float r) {
  float c = glm::dot(p, p) - r * r;
  if (c < 0.0f) return std::nullopt;  // starts inside
  float a = glm::dot(d, d);
  float b = 2.0f * glm::dot(p, d);
  float disc = b * b - 4.0f * a * c;
  // A zero-length d gives a = 0 and is refused before the division below.
  if (a <= 0.0f || disc < 0.0f) return std::nullopt;
  float t = (-b - std::sqrt(disc)) / (2.0f * a);
  if (t < 0.0f || t > 1.0f) return std::nullopt;
  return LocalHit{t, normalized(p + d * t)};
}

std::optional<LocalHit> ray_box(const Vec3& p, const Vec3& d, const Vec3& h) {
  if (std::abs(p.x) < h.x && std::abs(p.y) < h.y && std::abs(p.z) < h.z) return std::nullopt;
  float tmin = -std::numeric_limits<float>::infinity(), tmax = std::numeric_limits<float>::infinity();
  Vec3 n(0.0f);
  for (int i = 0; i < 3; ++i) {
    if (std::abs(d[i]) < 1e-12f) {
      if (p[i] < -h[i] || p[i] > h[i]) return std::nullopt;
      continue;
    }
    // With p.x = -3, d.x = 4 and h.x = 1, the slab is entered at (-1 + 3) / 4 = 0.5 and left at 1,
    // with normal -x.
    float t_near = (d[i] > 0 ? -h[i] - p[i] : h[i] - p[i]) / d[i];
    float t_far = (d[i] > 0 ? h[i] - p[i] : -h[i] - p[i]) / d[i];
    if (t_near > tmin) {
      tmin = t_near;
      n = Vec3(0.0f);
      n[i] = d[i] > 0 ? -1.0f : 1.0f;
    }
    tmax = std::min(tmax, t_far);
  }
  if (tmin > tmax || tmin < 0.0f || tmin > 1.0f) return std::nullopt;
  return LocalHit{tmin, n};
}

std::optional<LocalHit> ray_capsule(const Vec3& p, const Vec3& d, float r, float hh) {
  Vec3 on_axis(0.0f, std::clamp(p.y, -hh, hh), 0.0f);
  if (length_squared(p - on_axis) < r * r) return std::nullopt;
  std::optional<LocalHit> best;
  keep_nearest(best, ray_tube(p, d, r, hh));
  // Whole spheres suffice: their halves inside the tube can only be reached after the capsule's
  // surface, so the nearest hit is never one of those.
  for (float y : {hh, -hh}) {
    Vec3 c(0.0f, y, 0.0f);
    keep_nearest(best, ray_sphere(p - c, d, r));
  }
  return best;
}

std::optional<LocalHit> ray_cylinder(const Vec3& p, const Vec3& d, float r, float hh) {
  if (p.x * p.x + p.z * p.z < r * r && std::abs(p.y) < hh) return std::nullopt;
  std::optional<LocalHit> best;
  keep_nearest(best, ray_tube(p, d, r, hh));
  if (std::abs(d.y) > 1e-12f) {
    for (float y : {hh, -hh}) {
      float t = (y - p.y) / d.y;
      if (t < 0.0f || t > 1.0f) continue;
      Vec3 q = p + d * t;
      if (q.x * q.x + q.z * q.z <= r * r) keep_nearest(best, LocalHit{t, Vec3(0.0f, y > 0 ? 1.0f : -1.0f, 0.0f)});
    }
  }
  return best;
}

std::optional<LocalHit> ray_polytope(const Vec3& p, const Vec3& d, const std::vector<Plane>& faces) {
  float t_enter = -std::numeric_limits<float>::infinity(), t_exit = std::numeric_limits<float>::infinity();
  Vec3 n(0.0f);
  for (const Plane& f : faces) {
    float dist = f.distance_to(p);
    float den = glm::dot(f.normal, d);
    if (std::abs(den) < 1e-12f) {
      if (dist > 0.0f) return std::nullopt;
      continue;
    }
    float t = -dist / den;
    if (den < 0.0f) {
      if (t > t_enter) {
        t_enter = t;
        n = f.normal;
      }
    } else {
      t_exit = std::min(t_exit, t);
    }
  }
  // A start inside puts every entering plane behind the ray, so t_enter is negative and nothing is
  // hit.
  if (t_enter > t_exit || t_enter < 0.0f || t_enter > 1.0f) return std::nullopt;
  return LocalHit{t_enter, n};
}

std::optional<LocalHit> ray_plane(const Vec3& p, const Vec3& d, const Plane& plane, bool back) {
  float d0 = plane.distance_to(p);
  float d1 = plane.distance_to(p + d);
  // Distances 3 and -1 give t = 3 / (3 + 1) = 0.75; the differing signs keep the divisor above
  // zero.
  if (d0 > 0.0f && d1 <= 0.0f) return LocalHit{d0 / (d0 - d1), plane.normal};
  if (back && d0 < 0.0f && d1 >= 0.0f) return LocalHit{d0 / (d0 - d1), -plane.normal};
  return std::nullopt;
}

}  // namespace orv::detail
