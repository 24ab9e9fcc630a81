#pragma once

#include <vector>

#include "engine/math/vector.h"

namespace orv {

// Even-odd test; points on an edge may land on either side.
bool point_in_polygon(const Vec2& p, const std::vector<Vec2>& polygon);
// Twice the signed area: positive for counter-clockwise order (x right, y up).
float polygon_signed_area2(const std::vector<Vec2>& polygon);

}  // namespace orv
