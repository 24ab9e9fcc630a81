#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "engine/physics/body_state.h"
#include "engine/physics/physics_types.h"
#include "engine/physics/shape.h"
#include "engine/scene/node3d.h"

namespace orv {

class PhysicsWorld;
class CollisionObject;

namespace detail {
struct BodyHandle;  // the simulation's side of a collision object
struct BuiltShape;  // a shape as the simulation holds it
}  // namespace detail

// One collider of a collision object: a direct child node of the object,
// placed by its own transform (whose scale scales the shape). The object's
// shape indices count its CollisionShape children in child order, disabled
// ones included, so that disabling one does not renumber the others.
class CollisionShape : public Node3D {
 public:
  explicit CollisionShape(std::string name = "CollisionShape");
  CollisionShape(const Shape& shape, const Transform3D& transform = Transform3D(), std::string name = "CollisionShape");

  const Shape& shape() const { return shape_; }
  void set_shape(const Shape& shape);
  bool is_disabled() const { return disabled_; }
  void set_disabled(bool disabled);

  // The object this shape belongs to (its parent), or null.
  CollisionObject* owner() const;

 protected:
  void _transform_changed() override;
  void _parent_changed() override;
  void _exit_tree() override;

 private:
  friend class PhysicsWorld;
  void changed();

  Shape shape_;
  bool disabled_ = false;
  Transform3D applied_;  // the local transform the owner last saw
  // Built for the scale it was built with; dropped when the shape changes.
  std::shared_ptr<detail::BuiltShape> built_;
  Vec3 built_scale_{0.0f};
};

enum class BodyKind { Area, Static, Kinematic, Rigid };

// A node that takes part in physics: a 32-bit collision layer (what it is)
// and mask (what it looks for), and the CollisionShape children that give it
// its form. Inside a tree it belongs to that tree's PhysicsWorld; every
// change (transform, shapes, layer, mask) is seen by the very next query.
//
// Bodies collide when (a.layer & b.mask) || (b.layer & a.mask): either side
// looking for the other is enough. Queries use their own mask only.
class CollisionObject : public Node3D {
 public:
  ~CollisionObject() override;

  BodyKind kind() const { return kind_; }
  BodyId body_id() const { return id_; }

  std::uint32_t collision_layer() const { return layer_; }
  void set_collision_layer(std::uint32_t layer);
  std::uint32_t collision_mask() const { return mask_; }
  void set_collision_mask(std::uint32_t mask);

  // Adds a CollisionShape child and returns it.
  CollisionShape* add_shape(const Shape& shape, const Transform3D& transform = Transform3D());
  // The CollisionShape children in index order.
  std::vector<CollisionShape*> shape_nodes() const;
  // The shape at an index of hits and contacts, or null.
  CollisionShape* shape_node(int index) const;
  int shape_count() const;

  // The world this object is in while inside a tree, else null.
  PhysicsWorld* world() const { return world_; }

 protected:
  CollisionObject(BodyKind kind, std::string name);

  void _enter_tree() override;
  void _exit_tree() override;
  void _transform_changed() override;

  // Simulation state changed in a way the world must rebuild (kind, mass,
  // freeze): done before the next query or step.
  void mark_rebuild();

 private:
  friend class PhysicsWorld;
  friend class CollisionShape;
  void shapes_changed();

  BodyKind kind_;
  BodyId id_;
  std::uint32_t layer_ = 1;
  std::uint32_t mask_ = 1;
  PhysicsWorld* world_ = nullptr;
  detail::BodyHandle* handle_ = nullptr;
  // Set while the simulation writes its result back into the node, so that
  // the write does not come back as a teleport.
  bool writing_back_ = false;
};

// Not solid: nothing collides with an area. Queries find it only when they
// include areas.
//
// An area may damp the rigid bodies whose centre of mass lies inside one of
// its convex shapes and whose collision layer its mask looks for (see
// AreaDampingOverride and combined_damping); it is read at every step.
class Area : public CollisionObject {
 public:
  explicit Area(std::string name = "Area");

  AreaDampingOverride damping_override() const { return damping_override_; }
  void set_damping_override(AreaDampingOverride mode) { damping_override_ = mode; }
  // The fraction of the velocity lost per second, 0..1.
  float linear_damping() const { return damping_.linear; }
  Error set_linear_damping(float damping);
  float angular_damping() const { return damping_.angular; }
  Error set_angular_damping(float damping);
  // Higher first where areas overlap.
  int priority() const { return priority_; }
  void set_priority(int priority) { priority_ = priority; }

 private:
  AreaDampingOverride damping_override_ = AreaDampingOverride::Disabled;
  Damping damping_;
  int priority_ = 0;
};

// A solid body with a surface: bounce, friction, and how much the surface
// resists rolling and spinning on it.
//
// Where two bodies touch, their frictions multiply and the larger bounce
// wins, so a bouncy ball keeps bouncing on a floor that sets nothing. The
// larger rolling and the larger spinning resistance win too. Without them a
// ball rolls for ever; with the defaults one let go on a table comes to rest
// within a few seconds, as on a wooden or cloth top. A body resting on a
// face never turns, so they change nothing for boxes.
class PhysicsBody : public CollisionObject {
 public:
  // Metres: how far ahead of the contact point the body's weight acts
  // against a roll (the braking torque is this times the contact force).
  static constexpr float DEFAULT_ROLLING_FRICTION = 0.002f;
  // Metres likewise, against turning about the contact normal.
  static constexpr float DEFAULT_SPINNING_FRICTION = 0.002f;

  float friction() const { return friction_; }
  Error set_friction(float friction);
  float bounce() const { return bounce_; }
  Error set_bounce(float bounce);
  // 0 and up; 0 lets the other side decide.
  float rolling_friction() const { return rolling_friction_; }
  Error set_rolling_friction(float metres);
  float spinning_friction() const { return spinning_friction_; }
  Error set_spinning_friction(float metres);

 protected:
  PhysicsBody(BodyKind kind, std::string name) : CollisionObject(kind, std::move(name)) {}

 private:
  float friction_ = 1.0f;
  float bounce_ = 0.0f;
  float rolling_friction_ = DEFAULT_ROLLING_FRICTION;
  float spinning_friction_ = DEFAULT_SPINNING_FRICTION;
};

// Never moves by itself; moving its node teleports it.
class StaticBody : public PhysicsBody {
 public:
  explicit StaticBody(std::string name = "StaticBody");
};

// Moved only by its transform; pushes rigid bodies it moves into.
class KinematicBody : public PhysicsBody {
 public:
  explicit KinematicBody(std::string name = "KinematicBody");
};

// A simulated body: falls, bounces and comes to rest. Its node follows the
// simulation after every physics step; moving the node by hand teleports it.
// Concave shapes and planes on a rigid body take part only while it is
// frozen (the simulation cannot move them).
class RigidBody : public PhysicsBody {
 public:
  explicit RigidBody(std::string name = "RigidBody");

  float mass() const { return mass_; }
  // Kilograms, above 0.
  Error set_mass(float kg);
  float gravity_scale() const { return gravity_scale_; }
  Error set_gravity_scale(float scale);
  // The fraction of the velocity lost per second, 0..1.
  float linear_damping() const { return linear_damping_; }
  Error set_linear_damping(float damping);
  float angular_damping() const { return angular_damping_; }
  Error set_angular_damping(float damping);
  // Whether these are added to the damping of the areas around the body
  // and the world's default (Combine, the default), or are all it moves
  // with (Replace). Read at every step.
  DampingMode damping_mode() const { return damping_mode_; }
  void set_damping_mode(DampingMode mode) { damping_mode_ = mode; }

  // Called inside each physics step in which the body is simulated and
  // awake, with its direct state (see BodyState): this step's contacts (as
  // many as max_contacts_reported), velocities, gravity and damping.
  // Settings made there go into the next step. An empty function removes it.
  void set_step_callback(BodyStepCallback callback) { step_callback_ = std::move(callback); }
  bool has_step_callback() const { return static_cast<bool>(step_callback_); }

  Vec3 linear_velocity() const;
  // A non-zero velocity wakes the body.
  void set_linear_velocity(const Vec3& v);
  Vec3 angular_velocity() const;
  void set_angular_velocity(const Vec3& v);

  // A body at rest for a while sleeps until something touches it or it is woken.
  bool is_sleeping() const;
  void set_sleeping(bool sleeping);
  void wake() { set_sleeping(false); }

  // A frozen body leaves the simulation and follows its node: as a static
  // body, or as a kinematic one that still pushes others. Freezing stops it.
  bool is_frozen() const { return frozen_; }
  void set_freeze(bool frozen);
  FreezeMode freeze_mode() const { return freeze_mode_; }
  void set_freeze_mode(FreezeMode mode);
  // Frozen in kinematic mode.
  bool is_kinematic_frozen() const { return frozen_ && freeze_mode_ == FreezeMode::Kinematic; }

  // Continuous collision: a fast body is swept between steps so that it
  // cannot pass through thin colliders.
  bool is_continuous_collision() const { return ccd_; }
  void set_continuous_collision(bool on);

  // Contacts of the last physics step, at most this many (0: none kept):
  // the other body, its shape, the point on it, the normal toward this body.
  // Node physics callbacks read the step before theirs; the body's step
  // callback reads the step it runs in.
  int max_contacts_reported() const { return max_contacts_; }
  void set_max_contacts_reported(int count);
  const std::vector<ContactPoint>& contacts() const { return contacts_; }

 private:
  friend class PhysicsWorld;
  float mass_ = 1.0f;
  float gravity_scale_ = 1.0f;
  float linear_damping_ = 0.0f;
  float angular_damping_ = 0.0f;
  DampingMode damping_mode_ = DampingMode::Combine;
  BodyStepCallback step_callback_;
  // Kept here while the body is outside a world.
  Vec3 linear_velocity_{0.0f};
  Vec3 angular_velocity_{0.0f};
  bool sleeping_ = false;
  bool frozen_ = false;
  FreezeMode freeze_mode_ = FreezeMode::Static;
  bool ccd_ = false;
  int max_contacts_ = 0;
  std::vector<ContactPoint> contacts_;
};

}  // namespace orv
