#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <vector>

#include "engine/math/transform.h"
#include "engine/physics/shape.h"

namespace orv {

class CollisionObject;

// The physics handle of one collision object: handed out once per object for
// the whole run, never reused, and kept while the object leaves and re-enters
// a tree. Hits carry it so that a query can exclude what it already hit.
struct BodyId {
  std::uint64_t value = 0;
  bool valid() const { return value != 0; }
  explicit operator bool() const { return valid(); }
  auto operator<=>(const BodyId&) const = default;
};

inline constexpr std::uint32_t kAllCollisionLayers = 0xFFFFFFFFu;

// Bodies already hit, to be skipped by the next run of the same query.
struct Exclusions {
  std::vector<BodyId> ids;
  void add(BodyId id) {
    if (id && !contains(id)) ids.push_back(id);
  }
  bool contains(BodyId id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
  void clear() { ids.clear(); }
  bool empty() const { return ids.empty(); }
};

// What a query looks at. A query with mask M finds a collider whose layer
// shares a bit with M; the collider's own mask plays no part.
struct QueryFilter {
  std::uint32_t mask = kAllCollisionLayers;
  bool collide_with_bodies = true;
  bool collide_with_areas = false;
  Exclusions exclude;
};

// A ray from `from` to `to`. A ray that starts inside a solid convex shape
// does not hit that shape. Concave meshes are hit on their front faces only
// unless `hit_back_faces` is set (or the mesh was made with back faces).
struct RayQuery : QueryFilter {
  Vec3 from{0.0f};
  Vec3 to{0.0f};
  bool hit_back_faces = false;
};

struct RayHit {
  CollisionObject* collider = nullptr;
  BodyId body;
  int shape = -1;  // index of the collider's shape that was hit
  Vec3 position{0.0f};
  Vec3 normal{0.0f};  // faces the ray's origin
  float fraction = 1.0f;  // along from -> to
};

// A convex shape at a transform (the transform may scale it).
struct ShapeQuery : QueryFilter {
  Shape shape;
  Transform3D transform;
  // Grows the query shape by this distance on every side.
  float margin = 0.0f;
  // 0: no limit.
  int max_results = 0;
};

// One collider shape that a shape query overlaps.
struct ShapeOverlap {
  CollisionObject* collider = nullptr;
  BodyId body;
  int shape = -1;
  Transform3D shape_transform;  // world transform of that collider shape
};

// A point where two shapes touch or interpenetrate.
struct ContactPoint {
  CollisionObject* collider = nullptr;
  BodyId body;
  int shape = -1;  // the collider's shape
  int local_shape = -1;  // the shape of the body or query the contact is reported for
  Vec3 position{0.0f};  // on the collider's surface
  Vec3 local_position{0.0f};  // on the own shape's surface
  Vec3 normal{0.0f};  // from the collider toward the own shape
  float depth = 0.0f;  // how far the shapes interpenetrate (negative: apart)
  Vec3 collider_velocity{0.0f};  // of the collider at `position`
  float impulse = 0.0f;  // simulation contacts: the impulse the solver applied
};

// A shape moved along a motion until it first touches something.
struct MotionCast {
  bool collided = false;
  // Largest fraction of the motion that stays clear, and the smallest one
  // that overlaps (both 1 without a collision, both 0 when it starts inside).
  float safe = 1.0f;
  float unsafe = 1.0f;
  // The deepest contact at the unsafe fraction.
  ContactPoint contact;
};

// A body's shapes moved from a transform along a motion.
struct MoveTest {
  bool collided = false;
  float safe = 1.0f;
  float unsafe = 1.0f;
  Vec3 travel{0.0f};  // the motion up to the safe fraction
  Vec3 remainder{0.0f};  // the rest
  ContactPoint contact;  // collider, point, normal, collider velocity
};

enum class FreezeMode { Static, Kinematic };

// How a rigid body's own damping meets the damping around it: that of the
// areas its centre lies in, and the world's default where no area replaces it.
enum class DampingMode {
  Combine,  // its own damping is added to the surroundings'
  Replace,  // its own damping only, not combined with the areas' or the world's
};

// What an area does to the damping of the bodies whose centre lies inside it.
// Areas are taken from the highest priority down.
enum class AreaDampingOverride {
  Disabled,  // nothing
  Combine,   // adds its damping; lower areas and the world's default add theirs
  Replace,   // its damping is the surroundings' damping: lower areas and the default are not taken
};

}  // namespace orv
