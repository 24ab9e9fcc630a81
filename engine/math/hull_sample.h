#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/math/vector.h"

namespace orv {

// A few points of a point set that span nearly all of its convex hull,
// found by growing a hull from the extremes one farthest point at a time.
struct HullSample {
  // The chosen points, in the order they were chosen.
  std::vector<Vec3> points;
  // The grown hull's faces: each an outward unit normal and a point on it.
  struct Face {
    glm::dvec3 normal{0.0};
    glm::dvec3 origin{0.0};
    double height(const glm::dvec3& p) const { return glm::dot(normal, p - origin); }
  };
  std::vector<Face> faces;
  // Every point lies within the plane tolerance of one plane: `points` is
  // then the whole input, unchanged, and there are no faces.
  bool flat = false;
};

// Grows a hull over `points` up to `limit` points (at least the four of the
// first tetrahedron and the six axis extremes, even past `limit`):
//  1. the first point with the smallest and the largest coordinate on each
//     axis; on the axis of the largest extent (x before y before z on ties)
//     a = its smallest and b = its largest;
//  2. c = the point farthest from the line ab, d = the one farthest from the
//     plane abc (the first on ties); when d lies within `epsilon` of that
//     plane the input is flat;
//  3. the tetrahedron abcd, then each axis extreme not yet chosen (smallest
//     x, y, z, then largest), then, while fewer than `limit` are chosen, the
//     point farthest above the face (in face order, the first on ties) that
//     has the highest one not yet chosen, until no face has a point more
//     than `epsilon` above it.
// Every new point takes away the faces it lies more than `epsilon` above
// and closes the hole with faces to it. Scans test `stopped` every 1024
// points; nothing (no value) when it fired. Fewer than four points, or
// points on one line, count as flat.
std::optional<HullSample> sample_hull(std::span<const Vec3> points, int limit, double epsilon,
                                      const std::function<bool()>& stopped = {});

}  // namespace orv
