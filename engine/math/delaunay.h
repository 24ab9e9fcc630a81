#pragma once

#include <span>
#include <vector>

#include "engine/math/vector.h"

namespace orv {

// The Delaunay triangulation of a set of 2D points: no point lies inside the
// circle through any triangle's corners. Index triples into `points`, flat
// (3 indices a triangle), each counter-clockwise, together covering the
// points' convex hull. For n points in general position with h of them on
// the hull that is 2n - 2 - h triangles. Where four or more points share a
// circle, which of the equally good triangulations comes out is not fixed.
// A repeated point is used once (the copy's index is left out).
//
// Empty for fewer than 3 points, points that all lie on one line (or at one
// spot) and points that are not all finite. Safe on any thread.
std::vector<int> delaunay_triangulate(std::span<const Vec2> points);

}  // namespace orv
