#pragma once

// Where the deep cytoplasm's larger organelle volumes lie, in macro units:
// three Golgi centres and four ellipsoidal bodies with their half-axes
// along x, y and z. The streams bend around them and the free crowd keeps
// out of them; nothing here is drawn.
#include <array>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/math/vector.h"

namespace orv::shell {

struct Ecology {
  static constexpr std::array<Vec3, 3> GOLGI{Vec3(-0.298f, 0.045f, 0.574f), Vec3(0.304f, -0.054f, 0.484f),
                                             Vec3(0.015f, 0.278f, 0.618f)};
  static constexpr std::array<Vec3, 4> BODIES{Vec3(-0.214f, -0.198f, 0.518f), Vec3(0.258f, 0.185f, 0.588f),
                                              Vec3(-0.212f, 0.156f, 0.711f), Vec3(0.061f, -0.271f, 0.398f)};
  // Half-axes of the bodies, by index.
  static constexpr std::array<Vec3, 4> AXES{Vec3(0.125f, 0.092f, 0.113f), Vec3(0.092f, 0.142f, 0.115f),
                                            Vec3(0.107f, 0.078f, 0.058f), Vec3(0.14f, 0.088f, 0.096f)};
  static constexpr float GOLGI_RADIUS = 0.064f;

  // The streams' obstacles as (centre, radius): each Golgi centre, then
  // each body at 1.07 times its largest half-axis.
  static std::vector<Vec4> obstacle_spheres();
  // The crowd's keep-outs, axis-aligned and grown by `guard`: each body at
  // 1.12 times its half-axes, then a cube about each Golgi centre.
  static std::vector<Aabb> keep_out_boxes(float guard);
};

}  // namespace orv::shell
