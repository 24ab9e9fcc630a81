/*
 * Derives two obstacle sets from the constant tables, pairing each body with its half-axes by
 * index. The spheres list the Golgi first and the boxes last, so an index does not carry over.
 */
#include "shell/showcase/living_scale/machines/deep_cell_ecology.h"

#include <algorithm>

namespace orv::shell {

std::vector<Vec4> Ecology::obstacle_spheres() {
  std::vector<Vec4> out;
  for (const Vec3& c : GOLGI) out.emplace_back(c, GOLGI_RADIUS);
  for (std::size_t i = 0; i < BODIES.size(); ++i)
    out.emplace_back(BODIES[i], 1.07f * std::max({AXES[i].x, AXES[i].y, AXES[i].z}));
  return out;
}

std::vector<Aabb> Ecology::keep_out_boxes(float guard) {
  std::vector<Aabb> out;
  // The first body's x half-extent is 1.12 * 0.125 = 0.14 before the guard.
  for (std::size_t i = 0; i < BODIES.size(); ++i)
    out.push_back(Aabb::from_center(BODIES[i], 1.12f * AXES[i]).grow(guard));
  for (const Vec3& c : GOLGI) out.push_back(Aabb::from_center(c, Vec3(GOLGI_RADIUS)).grow(guard));
  return out;
}

}  // namespace orv::shell
