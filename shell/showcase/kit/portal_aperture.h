#pragma once

#include "engine/math/vector.h"

namespace orv::shell {

// The door-shaped opening of a portal gate for one opening value, in gate
// space (metres): x across the door (0 on its centre line), y up from the
// bottom of the fully open doorway, the door in the plane z = 0. As the
// opening grows from 0 to 1 a slit opens downward from 1.66 m into an arched
// doorway 1.28 m wide and 2.16 m high; until the opening passes about 0.74
// the two edges still meet below the sill in a rounded V (the closed part
// of the zipper). The portal's shaders compute the same shape
// ("showcase/creative_studio/portal_aperture").
struct PortalAperture {
  static constexpr float kHeight = 2.16f;
  static constexpr float kHalfWidth = 0.64f;

  // 0..1; values outside are taken as they are (the gate clamps).
  float opening = 0.0f;

  // The lowest point of the opening: 1.66 m when shut, the floor when open.
  float sill() const;
  // The top of the arch: 1.66 m when shut, 2.16 m from opening 0.55 on.
  float top() const;
  // Half the opening's width at height y (0 outside sill..top).
  float half_width(float y) const;
  // The edge at height y on side -1 (left) or +1, 3 mm on the study side of
  // the plane; below the sill both edges lie on the centre line.
  Vec3 edge(float y, int side) const;
  // Whether the point (x, y) of the door's plane is inside the opening:
  // sill <= y < top and |x| < half width(y).
  bool contains(const Vec2& point) const;
};

}  // namespace orv::shell
