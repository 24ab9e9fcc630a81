#pragma once

#include <vector>

#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "shell/showcase/creative_studio/dna_meshes.h"

namespace orv::shell {

// The tabletop cell's shape and the curve helpers its anatomy (and the
// voyage's scenery) is swept with. Cell space: metres, origin at the cell's
// centre, y up.
class LivingCell {
 public:
  static constexpr float RADIUS = 0.218f;
  static inline const Vec3 SHELL_SHAPE{1.0f, 0.94f, 1.0f};
  static inline const Vec3 NUCLEAR_CENTER{-0.012f, 0.01f, 0.01f};
  static inline const Vec3 NUCLEAR_SHAPE{0.082f, 0.067f, 0.073f};

  // A tube of `sides` vertices a ring along `points` (rotation-minimising
  // frames), its radius going from `start` to `end` along the length and its
  // colour from `tint` toward `tip_tint` (or `tint` when that is fully
  // transparent); texture (share of the length, k / sides); open ends, no
  // repeated seam. Nothing for fewer than two distinct points.
  static void _sweep(DNA::Surface& out, const std::vector<Vec3>& points, float start, float end, int sides,
                     const Color& tint, const Color& tip_tint = Color(0, 0, 0, 0));
  // The steps + 1 points of the cubic Bezier a, b, c, d at u = i / steps.
  static std::vector<Vec3> _bezier(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, int steps);
  // A point on a cradle curtain: `t` in [0, 1] along it, `s` the angle
  // around its folded elliptical section, bent about the cell's z axis.
  static Vec3 _curtain_point(float azimuth, float span, float t, float s);
};

}  // namespace orv::shell
