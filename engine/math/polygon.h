#pragma once

#include <vector>

#include "engine/math/vector.h"

namespace orv {

// Even-odd test; points on an edge may land on either side.
bool point_in_polygon(const Vec2& p, const std::vector<Vec2>& polygon);
// Twice the signed area: positive for counter-clockwise order (x right, y up).
float polygon_signed_area2(const std::vector<Vec2>& polygon);
// Whether the axis-aligned rectangle lo..hi and the polygon's inside share
// area: a corner of either lies inside the other, or their edges cross.
// Shapes that only touch along an edge may land on either side. A polygon of
// fewer than 3 points overlaps nothing.
bool rect_overlaps_polygon(const Vec2& lo, const Vec2& hi, const std::vector<Vec2>& polygon);
// Whether the rectangle lo..hi lies wholly inside the polygon, notches and
// all: its corners are inside, and no vertex or edge of the polygon enters
// it. Rectangles are shrunk by `slack` on every side first, so one that
// touches the polygon's edge from inside still counts.
bool rect_inside_polygon(const Vec2& lo, const Vec2& hi, const std::vector<Vec2>& polygon, float slack = 1e-5f);
// Ear clipping of a simple polygon (either winding, no holes): indices into
// `polygon`, three per triangle, each triangle wound as the polygon is.
// Empty for fewer than 3 points, a polygon of no area, or one that crosses
// itself so that no ear can be cut.
std::vector<int> triangulate_polygon(const std::vector<Vec2>& polygon);

}  // namespace orv
