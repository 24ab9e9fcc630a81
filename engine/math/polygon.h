#pragma once

#include <optional>
#include <vector>

#include "engine/math/vector.h"

namespace orv {

// Even-odd test; points on an edge may land on either side.
bool point_in_polygon(const Vec2& p, const std::vector<Vec2>& polygon);
// Twice the signed area: positive for counter-clockwise order (x right, y up).
float polygon_signed_area2(const std::vector<Vec2>& polygon);
// Clockwise with x right and y up (negative signed area); false below 3 points.
bool is_polygon_clockwise(const std::vector<Vec2>& polygon);

// Ear clipping of a simple polygon of P points in either winding: exactly
// P - 2 triangles as index triples (flat, 3 (P - 2) indices; none below 3
// points), each in the polygon's own winding. Collinear runs give triangles
// of no area rather than gaps. A polygon that crosses itself still gets
// P - 2 triangles, but they may overlap.
std::vector<int> triangulate_polygon(const std::vector<Vec2>& polygon);
// The same for a simple outer polygon with simple holes inside it (any
// windings): the holes are joined to the outline by bridges, so the result
// has P + 2 H - 2 triangles for P points in all and H holes. Indices run
// over the outer points, then each hole's in order; triangles take the
// outer polygon's winding.
std::vector<int> triangulate_polygon_with_holes(const std::vector<Vec2>& outer, const std::vector<std::vector<Vec2>>& holes);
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
// The part of `subject` (any simple polygon, either winding) that lies inside
// the convex polygon `clip` (either winding), as one polygon in the
// subject's order; empty when they share no area or either has fewer than
// 3 points. A non-convex subject may come back with edges doubling along the
// clip's border where its inside falls apart.
std::vector<Vec2> clip_polygon_convex(const std::vector<Vec2>& subject, const std::vector<Vec2>& clip);
// Where the segments a0-a1 and b0-b1 meet, ends included; none for parallel
// (and collinear) segments and for segments of no length.
std::optional<Vec2> segment_intersection(const Vec2& a0, const Vec2& a1, const Vec2& b0, const Vec2& b1);
// The area two simple polygons share, as the outer rings of its patches
// (counter-clockwise; holes are left out). Either winding is taken. Fewer
// than 3 points, a point that is not finite, or a ring that crosses itself
// shares nothing. Patches without area are dropped.
std::vector<std::vector<Vec2>> polygon_intersection(const std::vector<Vec2>& a, const std::vector<Vec2>& b);
// The area of a ring by the shoelace formula, whatever its winding.
float polygon_area(const std::vector<Vec2>& polygon);

}  // namespace orv
