#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/math/transform.h"

namespace orv::shell {

// One placed piece of a model as collision sees it: where the piece's mesh
// stands in the model's frame, and its triangle-list surfaces.
struct CollisionPart {
  struct Surface {
    std::vector<Vec3> positions;
    // Three per triangle into `positions`; empty: the positions in order.
    std::vector<std::uint32_t> indices;
  };
  Transform3D transform;
  std::vector<Surface> surfaces;
};

// What collision preparation gives a model: its unit frame (the transform
// that stands the model on the centre of its base at the origin with its
// longest side 1), its box and its convex colliders in that frame. Exactly
// one of a result, an error and a stop.
struct PreparedCollision {
  Transform3D normalization;
  Aabb bounds;
  std::vector<std::vector<Vec3>> hulls;
  std::string error;
  bool stopped = false;
};

// The collision side of a model: the unit frame, whether the model is
// markedly concave, one convex hull or a few convex pieces, and the
// reduction of a large hull to a few points. Runs on a worker inside a
// model job, on copies it owns; `stopped` is tested often, so that a
// cancelled or late job ends promptly.
class ModelGeometry {
 public:
  static constexpr std::size_t TRIANGLE_BUDGET_CORNERS = 3 * 60000;
  static constexpr int GRID = 12;
  static constexpr double RAY_OFFSET_Y = 0.53;
  static constexpr double RAY_OFFSET_Z = 0.37;
  static constexpr double AREA_FLOOR = 0.000001;
  static constexpr double CONCAVITY_RATIO = 0.8;
  static constexpr std::size_t LANDMARK_LIMIT = 96;
  static constexpr float FLATNESS_TOLERANCE = 0.00001f;
  static constexpr int DECOMPOSITION_HULLS = 6;
  static constexpr int DECOMPOSITION_VERTICES = 24;
  static constexpr int DECOMPOSITION_RESOLUTION = 20000;
  static constexpr double DECOMPOSITION_CONCAVITY = 0.005;
  static constexpr int HULL_POINT_LIMIT = 128;
  static constexpr std::size_t HULL_DENSE_POINTS = 1500;
  static constexpr double HULL_INWARD_TOLERANCE_M = 0.012;
  static constexpr double HULL_PLANE_EPSILON = 0.0000001;

  static constexpr const char* NO_VOLUME = "model mesh has no volume for collision";
  static constexpr const char* INVALID_DIMENSIONS = "model mesh has invalid dimensions";
  static constexpr const char* NO_MESH = "model has no triangle mesh";
  static constexpr const char* NO_COLLIDER = "could not build model collider";

  // The unit frame, the box and the hulls of the parts, or the first
  // failure ("model exceeds the 60,000 triangle budget" before a surface
  // that would pass 60,000 triangles is read).
  static PreparedCollision prepare(const std::vector<CollisionPart>& parts, const std::function<bool()>& stopped);
  // `prepare`, then every hull of more than HULL_POINT_LIMIT points reduced
  // by `sample_hull`: the collision step of a model job.
  static PreparedCollision prepare_collision(const std::vector<CollisionPart>& parts,
                                             const std::function<bool()>& stopped);

  // A hull of more than HULL_POINT_LIMIT points cut down to that many: the
  // points grown from its extremes, unless that sample leaves some point
  // more than HULL_INWARD_TOLERANCE_M outside (along its ray from the
  // sample's centre) and the hull has fewer than HULL_DENSE_POINTS points,
  // or the points lie on one plane; then all the points, unchanged.
  // Nothing when stopped.
  static std::optional<std::vector<Vec3>> sample_hull(const std::vector<Vec3>& points,
                                                      const std::function<bool()>& stopped);

  // Some point lies more than FLATNESS_TOLERANCE off the plane of the
  // first three that span one (at least four points).
  static bool has_volume(std::span<const Vec3> points);
  // Whether the groups (each a triangle list mapped into the unit cube)
  // fill less than CONCAVITY_RATIO of their hull in a GRID^3 voxel grid;
  // nothing when stopped.
  static std::optional<bool> concave(const std::vector<std::vector<Vec3>>& unit_groups,
                                     const std::function<bool()>& stopped);
};

}  // namespace orv::shell
