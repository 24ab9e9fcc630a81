#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/math/transform.h"
#include "engine/physics/physics_types.h"

namespace orv {

// Linear and angular damping: the fraction of the velocity lost per second,
// 0..1.
struct Damping {
  float linear = 0.0f;
  float angular = 0.0f;
};

// One area around a body, as the damping rule sees it.
struct AreaDampingInfluence {
  AreaDampingOverride mode = AreaDampingOverride::Disabled;
  Damping damping;
  int priority = 0;
  BodyId area;
};

// The damping a body moves with in a step. The areas are taken from the
// highest priority down (the lower area id first on equal priority): each
// adds its damping; after a Replace area nothing lower is taken, neither
// lower areas nor the world's default, which is added otherwise. Then the body's own damping is added (DampingMode::
// Combine) or taken alone (DampingMode::Replace). Each part is clamped to
// 0..1.
Damping combined_damping(DampingMode mode, Damping own, Damping world_default,
                         std::vector<AreaDampingInfluence> areas);

// A simulated rigid body as its step callback sees it, inside a physics step:
// the step has detected and solved its contacts and moved the body. What
// the callback sets here goes into the body at once and so into the next
// step; the node follows the body after the callbacks.
class BodyState {
 public:
  // Seconds simulated by this step.
  double step() const { return step_; }
  // The acceleration gravity gave the body in this step (the world's gravity
  // times the body's gravity scale), m/s^2.
  const Vec3& total_gravity() const { return gravity_; }
  // The damping it moved with in this step (see combined_damping).
  const Damping& total_damping() const { return damping_; }

  // The body's global transform (scale included, as its node has it).
  const Transform3D& transform() const { return transform_; }
  // Teleports the body; its scale is kept as it is.
  void set_transform(const Transform3D& transform);
  const Vec3& linear_velocity() const { return linear_velocity_; }
  void set_linear_velocity(const Vec3& v);
  const Vec3& angular_velocity() const { return angular_velocity_; }
  void set_angular_velocity(const Vec3& w);
  // World position of the centre of mass (the body's origin).
  Vec3 center_of_mass() const { return transform_.origin; }

  // The velocity of the body's material at a world point: the linear
  // velocity plus the turn about the centre of mass.
  Vec3 velocity_at(const Vec3& world_point) const;
  // The same for a point given relative to the body's origin in world axes.
  Vec3 velocity_at_local_position(const Vec3& offset) const { return velocity_at(center_of_mass() + offset); }

  // This step's contacts, at most the body's `max_contacts_reported`: the
  // point on the body (`local_position`) and on the collider (`position`),
  // both in world coordinates, the normal from the collider toward the body,
  // the collider and its velocity at its point, the solver's impulse.
  std::span<const ContactPoint> contacts() const { return contacts_; }
  int contact_count() const { return int(contacts_.size()); }

 private:
  friend class PhysicsWorld;
  double step_ = 0.0;
  Vec3 gravity_{0.0f};
  Damping damping_;
  Transform3D transform_;
  Vec3 linear_velocity_{0.0f};
  Vec3 angular_velocity_{0.0f};
  std::vector<ContactPoint> contacts_;
  bool transform_set_ = false;
  bool linear_set_ = false;
  bool angular_set_ = false;
};

// Called once per physics step for a simulated body that is awake.
using BodyStepCallback = std::function<void(BodyState&)>;

}  // namespace orv
