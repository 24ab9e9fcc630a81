/*
 * Gives a plane's outline; with under three boundary points, extents (2, 1) give corners (±1,
 * ±0.5).
 */
#include "shell/core/room_types.h"

namespace orv::shell {

std::vector<Vec2> PlaneRecord::outline() const {
  if (boundary.size() >= 3) return boundary;
  const Vec2 h = extents * 0.5f;
  return {Vec2(-h.x, -h.y), Vec2(h.x, -h.y), Vec2(h.x, h.y), Vec2(-h.x, h.y)};
}

}  // namespace orv::shell
