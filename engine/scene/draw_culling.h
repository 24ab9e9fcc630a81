#pragma once

// What a view leaves out and which lights reach what it keeps, on the CPU.

#include <array>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/math/aabb.h"
#include "engine/math/plane.h"
#include "engine/render/draw_list.h"

namespace orv {

class GeometryInstance;

// The planes of a view's clip volume, normals pointing inward.
class Frustum {
 public:
  // Keeps everything.
  Frustum() = default;
  explicit Frustum(const glm::mat4& view_projection);

  // True when the box lies wholly behind one of the planes.
  bool excludes(const Aabb& box) const;

 private:
  std::array<Plane, 6> planes_;
  int count_ = 0;
};

// Whether the node's visibility range admits bounds at this distance from
// the camera (a node without a range always does).
bool within_visibility_range(const GeometryInstance& node, const Aabb& box, const Vec3& camera_position);
// The same for a range of these ends.
bool within_visibility_range(float begin, float end, const Aabb& box, const Vec3& camera_position);

// The lights of `lights` that light bounds on `layers`: every directional one
// first, then the others that reach the bounds, nearest first; at most
// kMaxLightsPerDraw, as indices into `lights`. Returns how many.
int pick_lights(const std::vector<DrawLight>& lights, std::uint32_t layers, const Aabb& box,
                std::array<std::uint16_t, kMaxLightsPerDraw>& out);

}  // namespace orv
