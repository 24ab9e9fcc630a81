#pragma once

#include <span>
#include <vector>

#include "engine/math/plane.h"
#include "engine/math/vector.h"

namespace orv {

// The convex hull of a set of 3D points.
struct ConvexHull {
  // The input points that are corners of the hull, each once, in the order
  // they came in (duplicates and points inside or on a face are left out).
  std::vector<Vec3> vertices;
  // One plane per hull face, its normal pointing out of the hull: a point
  // lies inside when `distance_to` is at most 0 for every face.
  std::vector<Plane> faces;
  double volume = 0.0;

  bool empty() const { return vertices.empty(); }
  // Inside or on the hull, within `tolerance` (the hull's units).
  bool contains(const Vec3& p, float tolerance = 1e-6f) const;
};

// The hull of `points`; empty for fewer than four points, points without
// volume (all on one plane, a line or one spot) and points that are not all
// finite. Safe on any thread: every call works on its own state.
ConvexHull convex_hull(std::span<const Vec3> points);

}  // namespace orv
