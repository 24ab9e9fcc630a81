#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/math/plane.h"
#include "engine/math/transform.h"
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

// One tracked plane of the room, as the room's plane list keeps and stores
// it (room coordinates). Its normal is the frame's y axis; its outline lies
// in the frame's x-z plane, centred on the origin: the boundary when it has
// at least three points, else the rectangle of the extents.
struct PlaneRecord {
  int id = 0;                    // stable, from 1
  std::string kind;              // "wall", "floor", "ceiling", "table" or "unknown"
  Transform3D room_from_plane;
  std::vector<Vec2> boundary;    // plane x, z, metres; may be empty
  Vec2 extents{0.0f};            // full size along plane x and z, both positive
  std::string seen = "live";     // "live" when the last poll saw it, else "saved"
  bool operator==(const PlaneRecord&) const = default;

  // The boundary, or the corners (+-x/2, +-z/2) of the extents.
  std::vector<Vec2> outline() const;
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
