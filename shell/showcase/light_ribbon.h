#pragma once

#include <array>

#include "engine/math/transform.h"
#include "engine/render/mesh.h"

// The guide's light ribbon: a camera-facing band with two thin strands
// twisting around it, drawn from the guide's seat to the portal while the
// guide travels; its head runs ahead to the portal and its tail retracts
// from 42 % of the travel on.
namespace orv::shell::light_ribbon {

inline constexpr int RIBBON_POINTS = 42;
inline constexpr int STRANDS = 3;

// The cubic curve the ribbon follows, in world space.
struct Path {
  Vec3 start, c1, c2, end;
  Vec3 at(float u) const;
  Vec3 tangent(float u) const;
};

// The curve for this travel: from low in front of the guide (its root
// climbing the body as the guide dissolves) to `end`, a world point in
// front of the destination.
[[nodiscard]] Path path(const Transform3D& guide, const Transform3D& destination, const Vec3& end, float travel);

// How far along the curve the head and the tail are.
[[nodiscard]] float tip(float travel, bool streaming);
[[nodiscard]] float tail(float travel);

// The three strands as triangle strips of 43 point pairs each, positions
// and normals in the guide's frame, uvs (u, 0) and (u, 1).
[[nodiscard]] std::array<SurfaceArrays, STRANDS> strands(const Path& path, const Transform3D& guide, const Vec3& eye,
                                                         float travel, bool streaming);

}  // namespace orv::shell::light_ribbon
