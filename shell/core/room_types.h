#pragma once

#include <cmath>
#include <limits>
#include <string>

#include "engine/math/plane.h"
#include "engine/math/vector.h"
#include "engine/physics/physics_types.h"

namespace orv {
class CollisionObject;
}

namespace orv::shell {

// One flat proxy face of the wearer's room, in room coordinates.
struct SurfaceFace {
  std::string kind;  // "floor", "wall", "table" or "desk"
  Plane plane;       // unit normal and distance
  Vec3 center{0.0f};
  // Half sizes along the face frame's x and y; infinite for an unbounded face.
  Vec2 extent{std::numeric_limits<float>::infinity()};
  bool approximate = false;
  BodyId body;

  bool bounded() const { return std::isfinite(extent.x) && std::isfinite(extent.y); }
};

// What a query of the room mesh found, in room coordinates.
struct MeshHit {
  bool ok = false;
  Vec3 point{0.0f};
  Vec3 normal{0.0f};
  std::string kind;
  Vec3i tile{0, 0, 0};
  std::string reason;
  CollisionObject* collider = nullptr;
};

}  // namespace orv::shell
