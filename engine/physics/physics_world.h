#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_types.h"

namespace orv {

// The physics of one scene tree: every CollisionObject inside the tree, the
// fixed-step simulation and the queries.
//
// The world is made by the first body that enters the tree (or the first
// caller of `of`). It steps once per physics tick of the tree, after every
// node's physics callback, and then writes the rigid bodies' new transforms
// into their nodes. The same inputs give the same results.
//
// Queries may run at any time on the main thread (from physics callbacks or
// from coroutines between frames); each sees every change made before it.
class PhysicsWorld : public TreeService {
 public:
  explicit PhysicsWorld(SceneTree& tree);
  ~PhysicsWorld() override;

  // The tree's world, made on first use.
  static PhysicsWorld& of(SceneTree& tree);

  SceneTree& tree() const { return *tree_; }

  Vec3 gravity() const { return gravity_; }
  void set_gravity(const Vec3& gravity);
  // The damping of bodies outside every area that replaces it (0 by
  // default); see combined_damping. InvalidParameter outside 0..1.
  const Damping& default_damping() const { return default_damping_; }
  Error set_default_damping(Damping damping);
  // Physics steps simulated so far.
  std::uint64_t step_count() const { return steps_; }
  // Collision objects in the world.
  int body_count() const;
  // The object with that id while it is in this world, else null.
  CollisionObject* find_body(BodyId id) const;

  // ---- Queries -------------------------------------------------------------
  // The nearest hit along the ray, or none.
  std::optional<RayHit> cast_ray(const RayQuery& query);
  // Every collider shape the query shape overlaps, ordered by body id and
  // shape index. Only convex query shapes find anything.
  std::vector<ShapeOverlap> overlap_shape(const ShapeQuery& query);
  // The points where the query shape interpenetrates colliders, at most
  // `max_results` of them (0: all).
  std::vector<ContactPoint> shape_contacts(const ShapeQuery& query);
  // Moves the query shape from its transform along `motion`.
  MotionCast cast_motion(const ShapeQuery& query, const Vec3& motion);
  // Moves the body's shapes (grown by `margin`) from `from` along `motion`,
  // against the bodies its collision mask looks for. The body itself is
  // never hit; starting within `margin` of something counts as a collision
  // at once. Concave shapes and planes of the body do not move with it.
  MoveTest test_move(const CollisionObject& body, const Transform3D& from, const Vec3& motion,
                     float margin = 0.001f, const Exclusions& exclude = {});

 private:
  friend class CollisionObject;
  friend class CollisionShape;
  friend class RigidBody;
  friend class PhysicsBody;
  struct Impl;

  void attach(CollisionObject& object);
  // `keep_state`: the body is still whole and keeps its velocities and
  // contacts for a later return (false while it is being destroyed).
  void detach(CollisionObject& object, bool keep_state = true);
  // Shapes, kind, filter or material changed: rebuilt before the next query or step.
  void mark_dirty(CollisionObject& object);
  // The node moved by something other than the simulation.
  void moved(CollisionObject& object);
  void step(double seconds);
  // Before a step: the damping each moving body moves with.
  void apply_damping();
  // After the step's contacts: every awake body's step callback. The bodies
  // a callback teleported.
  std::vector<BodyId> run_step_callbacks(double seconds);

  Vec3 linear_velocity(const RigidBody& body) const;
  void set_linear_velocity(RigidBody& body, const Vec3& v);
  Vec3 angular_velocity(const RigidBody& body) const;
  void set_angular_velocity(RigidBody& body, const Vec3& v);
  bool sleeping(const RigidBody& body) const;
  void set_sleeping(RigidBody& body, bool sleeping);

  SceneTree* tree_;
  Vec3 gravity_{0.0f, -9.8f, 0.0f};
  Damping default_damping_;
  std::uint64_t steps_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv
