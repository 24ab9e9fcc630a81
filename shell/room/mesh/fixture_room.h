#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shell/room/mesh/room_mesh_tiles.h"

namespace orv::shell {

// The fixed room the desktop mesh source serves when it has no simulator
// faces (room coordinates, metres, y up): a 4.8 x 3.95 m floor at height 0,
// the wall z = -2.55 facing +z, a 1.33 x 1.0 m table top at TABLE_Y with a
// 0.43 x 0.39 m notch in its front edge, and a shelf beside it at the same
// height. Every face's (b - a) x (c - a) points out of its surface.
struct FixtureRoom {
  FixtureRoom() = delete;

  static constexpr float TABLE_Y = 0.78f;

  // "floor", "wall", "table" and "shelf", in that order.
  static std::vector<std::pair<std::string, PointsPtr>> chunks();
  // The two triangles (a, b, c) and (a, c, d) of a horizontal rectangle at
  // height h, with a = (left, h, back), b = (left, h, front),
  // c = (right, h, front) and d = (right, h, back).
  static void add_rectangle(Points& out, float left, float right, float back, float front, float h);
};

}  // namespace orv::shell
