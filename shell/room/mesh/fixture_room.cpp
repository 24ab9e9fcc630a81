/*
 * Builds a small furnished room from hard-coded triangles and returns it as named, immutable
 * shared point lists, three points to a triangle.
 */
#include "shell/room/mesh/fixture_room.h"

#include <memory>

namespace orv::shell {

// Needs left < right and front > back, or the faces turn downwards. For the first table piece the
// cross product's y is 0.61 * 0.39, about 0.24, so it faces up.
void FixtureRoom::add_rectangle(Points& out, float left, float right, float back, float front, float h) {
  const Vec3 a(left, h, back), b(left, h, front), c(right, h, front), d(right, h, back);
  out.insert(out.end(), {a, b, c, a, c, d});
}

std::vector<std::pair<std::string, PointsPtr>> FixtureRoom::chunks() {
  Points floor;
  add_rectangle(floor, -2.4f, 2.4f, -2.55f, 1.4f, 0.0f);
  // Both triangles run counter-clockwise seen from inside the room: the first has edges (4.8, 0,
  // 0) and (4.8, 2.45, 0), whose cross product points along +z.
  const Points wall{Vec3(-2.4f, 0.0f, -2.55f), Vec3(2.4f, 0.0f, -2.55f),  Vec3(2.4f, 2.45f, -2.55f),
                    Vec3(-2.4f, 0.0f, -2.55f), Vec3(2.4f, 2.45f, -2.55f), Vec3(-2.4f, 2.45f, -2.55f)};
  // Five rectangles meeting corner to corner around the notch (x -0.39 to
  // 0.04 of the front row), so no corner lies inside another's edge.
  Points table;
  add_rectangle(table, -0.78f, -0.39f, -1.63f, -1.02f, TABLE_Y);
  add_rectangle(table, -0.39f, 0.04f, -1.63f, -1.02f, TABLE_Y);
  add_rectangle(table, 0.04f, 0.55f, -1.63f, -1.02f, TABLE_Y);
  add_rectangle(table, -0.78f, -0.39f, -1.02f, -0.63f, TABLE_Y);
  add_rectangle(table, 0.04f, 0.55f, -1.02f, -0.63f, TABLE_Y);
  Points shelf;
  add_rectangle(shelf, 0.84f, 1.32f, -1.88f, -1.49f, TABLE_Y);
  const auto shared = [](Points p) { return std::make_shared<const Points>(std::move(p)); };
  return {{"floor", shared(std::move(floor))},
          {"wall", shared(wall)},
          {"table", shared(std::move(table))},
          {"shelf", shared(std::move(shelf))}};
}

}  // namespace orv::shell
