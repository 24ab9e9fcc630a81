#pragma once

// Exact ray tests against our shapes in a shape's own frame: the ray is
// p + t * d for t in [0, 1]. The simulation library's own ray tests round
// boxes and hulls by their contact skin; these answer for the shape as it
// was given. Pure geometry: no simulation types.

#include <optional>
#include <vector>

#include "engine/math/plane.h"
#include "engine/math/vector.h"

namespace orv::detail {

struct LocalHit {
  float t;
  Vec3 normal;  // outward at the hit, in the shape's frame
};

// Each is nothing for a ray that starts inside (solid shapes) or misses.
std::optional<LocalHit> ray_sphere(const Vec3& p, const Vec3& d, float r);
std::optional<LocalHit> ray_box(const Vec3& p, const Vec3& d, const Vec3& half);
// A y-axis capsule or cylinder: radius r, hh half the distance between the
// cap centres (capsule) or half the height (cylinder).
std::optional<LocalHit> ray_capsule(const Vec3& p, const Vec3& d, float r, float hh);
std::optional<LocalHit> ray_cylinder(const Vec3& p, const Vec3& d, float r, float hh);
// A convex polytope given by its outward face planes.
std::optional<LocalHit> ray_polytope(const Vec3& p, const Vec3& d, const std::vector<Plane>& faces);
// The plane's front side only, unless `back`.
std::optional<LocalHit> ray_plane(const Vec3& p, const Vec3& d, const Plane& plane, bool back);

}  // namespace orv::detail
