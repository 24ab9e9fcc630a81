/*
 * Keeps the physics settings of scene nodes and passes changes on to the tree's `PhysicsWorld`. An
 * object attaches to the world on entering the tree and detaches on leaving it. Most setters check
 * the value, store it and mark the object for a rebuild; without a world the mark does nothing and
 * the value is only stored. Shape nodes report their changes to the parent object, which marks
 * itself in the same way. The velocities and the sleeping state of a rigid body go to the world
 * directly instead.
 */
#include "engine/physics/collision_object.h"

#include <atomic>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_world.h"

namespace orv {

namespace {
std::uint64_t next_body_id() {
  // Atomic, so objects made on different threads still get different ids. The increment comes
  // first, so the first id is 1 and 0 is not handed out at the start.
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// Refuses NaN and infinity as well as values below `min`, so callers need only add their own upper
// bound.
bool finite_at_least(float v, float min) { return std::isfinite(v) && v >= min; }
}  // namespace

// ---- CollisionShape ---------------------------------------------------------

CollisionShape::CollisionShape(std::string name) : Node3D(std::move(name)) {}

CollisionShape::CollisionShape(const Shape& shape, const Transform3D& transform, std::string name)
    : Node3D(std::move(name)), shape_(shape) {
  set_transform(transform);
}

// Null when the shape has no parent or the parent is no collision object; changes to the shape are
// then reported to no one.
CollisionObject* CollisionShape::owner() const { return dynamic_cast<CollisionObject*>(parent()); }

void CollisionShape::set_shape(const Shape& shape) {
  shape_ = shape;
  // What was built from the old shape no longer fits, so it is dropped before the owner hears of
  // the change.
  built_.reset();
  changed();
}

void CollisionShape::set_disabled(bool disabled) {
  if (disabled_ == disabled) return;
  disabled_ = disabled;
  changed();
}

void CollisionShape::changed() {
  if (CollisionObject* o = owner()) o->shapes_changed();
}

void CollisionShape::_transform_changed() {
  // Every move of the owner reaches its shapes too; only a change of the
  // shape's place within the owner needs the owner rebuilt.
  if (transform() == applied_) return;
  changed();
}

void CollisionShape::_parent_changed() {
  // The base class handles the change first; the shape then reports to whichever parent it has
  // now.
  Node3D::_parent_changed();
  changed();
}

void CollisionShape::_exit_tree() {
  // Still a child here: the owner rebuilds without it once it is gone.
  changed();
}

// ---- CollisionObject --------------------------------------------------------

CollisionObject::CollisionObject(BodyKind kind, std::string name)
    : Node3D(std::move(name)), kind_(kind), id_{next_body_id()} {}

CollisionObject::~CollisionObject() {
  // Objects leave their world when they leave the tree; this only guards
  // against a world outliving an object that skipped that.
  if (world_) world_->detach(*this, false);
}

void CollisionObject::set_collision_layer(std::uint32_t layer) {
  if (layer_ == layer) return;
  layer_ = layer;
  mark_rebuild();
}

void CollisionObject::set_collision_mask(std::uint32_t mask) {
  if (mask_ == mask) return;
  mask_ = mask;
  mark_rebuild();
}

CollisionShape* CollisionObject::add_shape(const Shape& shape, const Transform3D& transform) {
  return add_child(std::make_unique<CollisionShape>(shape, transform, "CollisionShape"));
}

// Only direct children count; a shape nested deeper, under another node, is not found.
std::vector<CollisionShape*> CollisionObject::shape_nodes() const {
  std::vector<CollisionShape*> out;
  for (Node* c : children())
    if (auto* s = dynamic_cast<CollisionShape*>(c)) out.push_back(s);
  return out;
}

// The index counts shape children alone and skips other nodes. With children mesh, shape A, light,
// shape B, index 1 gives shape B; an index past the last shape gives null.
CollisionShape* CollisionObject::shape_node(int index) const {
  if (index < 0) return nullptr;
  int i = 0;
  for (Node* c : children()) {
    if (auto* s = dynamic_cast<CollisionShape*>(c)) {
      if (i == index) return s;
      ++i;
    }
  }
  return nullptr;
}

int CollisionObject::shape_count() const { return static_cast<int>(shape_nodes().size()); }

void CollisionObject::_enter_tree() {
  PhysicsWorld::of(*tree()).attach(*this);
}

void CollisionObject::_exit_tree() {
  if (world_) world_->detach(*this);
}

void CollisionObject::_transform_changed() {
  // While `writing_back_` is set, a transform change is not reported to the world as a move, which
  // keeps a written-back pose from returning as a teleport.
  if (writing_back_ || !world_) return;
  world_->moved(*this);
}

void CollisionObject::mark_rebuild() {
  // Outside a world there is nothing to mark; the stored settings stay in the object's fields.
  if (world_) world_->mark_dirty(*this);
}

void CollisionObject::shapes_changed() { mark_rebuild(); }

Area::Area(std::string name) : CollisionObject(BodyKind::Area, std::move(name)) {}

// Damping is a fraction, so values outside 0..1 are refused and the old one stays. Unlike the
// setters of a body, this one marks no rebuild.
Error Area::set_linear_damping(float damping) {
  if (!finite_at_least(damping, 0.0f) || damping > 1.0f) return Error::InvalidParameter;
  damping_.linear = damping;
  return Error::Ok;
}

Error Area::set_angular_damping(float damping) {
  if (!finite_at_least(damping, 0.0f) || damping > 1.0f) return Error::InvalidParameter;
  damping_.angular = damping;
  return Error::Ok;
}

// There is no upper bound, unlike for bounce, which must stay within 0..1.
Error PhysicsBody::set_friction(float friction) {
  if (!finite_at_least(friction, 0.0f)) return Error::InvalidParameter;
  friction_ = friction;
  mark_rebuild();
  return Error::Ok;
}

Error PhysicsBody::set_bounce(float bounce) {
  if (!finite_at_least(bounce, 0.0f) || bounce > 1.0f) return Error::InvalidParameter;
  bounce_ = bounce;
  mark_rebuild();
  return Error::Ok;
}

Error PhysicsBody::set_rolling_friction(float metres) {
  if (!finite_at_least(metres, 0.0f)) return Error::InvalidParameter;
  rolling_friction_ = metres;
  mark_rebuild();
  return Error::Ok;
}

Error PhysicsBody::set_spinning_friction(float metres) {
  if (!finite_at_least(metres, 0.0f)) return Error::InvalidParameter;
  spinning_friction_ = metres;
  mark_rebuild();
  return Error::Ok;
}

StaticBody::StaticBody(std::string name) : PhysicsBody(BodyKind::Static, std::move(name)) {}

KinematicBody::KinematicBody(std::string name) : PhysicsBody(BodyKind::Kinematic, std::move(name)) {}

// ---- RigidBody --------------------------------------------------------------

RigidBody::RigidBody(std::string name) : PhysicsBody(BodyKind::Rigid, std::move(name)) {}

Error RigidBody::set_mass(float kg) {
  // Zero is refused as well, so the stored mass stays positive and can be divided by.
  if (!std::isfinite(kg) || kg <= 0.0f) return Error::InvalidParameter;
  mass_ = kg;
  mark_rebuild();
  return Error::Ok;
}

Error RigidBody::set_gravity_scale(float scale) {
  // Only finiteness is checked: 0 turns gravity off for the body and a negative scale reverses it.
  if (!std::isfinite(scale)) return Error::InvalidParameter;
  gravity_scale_ = scale;
  mark_rebuild();
  return Error::Ok;
}

Error RigidBody::set_linear_damping(float damping) {
  if (!finite_at_least(damping, 0.0f) || damping > 1.0f) return Error::InvalidParameter;
  linear_damping_ = damping;
  mark_rebuild();
  return Error::Ok;
}

Error RigidBody::set_angular_damping(float damping) {
  if (!finite_at_least(damping, 0.0f) || damping > 1.0f) return Error::InvalidParameter;
  angular_damping_ = damping;
  mark_rebuild();
  return Error::Ok;
}

// Inside a world the world's value is the current one; the field answers only while there is no
// world.
Vec3 RigidBody::linear_velocity() const { return world() ? world()->linear_velocity(*this) : linear_velocity_; }

void RigidBody::set_linear_velocity(const Vec3& v) {
  // A vector that is not finite is ignored silently, and the previous velocity stays.
  if (!is_finite(v)) return;
  // Stored even when a world takes the value too, so the field holds the last velocity that was
  // set.
  linear_velocity_ = v;
  if (world()) world()->set_linear_velocity(*this, v);
}

Vec3 RigidBody::angular_velocity() const { return world() ? world()->angular_velocity(*this) : angular_velocity_; }

void RigidBody::set_angular_velocity(const Vec3& v) {
  if (!is_finite(v)) return;
  angular_velocity_ = v;
  if (world()) world()->set_angular_velocity(*this, v);
}

bool RigidBody::is_sleeping() const { return world() ? world()->sleeping(*this) : sleeping_; }

void RigidBody::set_sleeping(bool sleeping) {
  sleeping_ = sleeping;
  if (world()) world()->set_sleeping(*this, sleeping);
}

void RigidBody::set_freeze(bool frozen) {
  // Setting the same state again must return early, or it would clear the velocities of a moving
  // body.
  if (frozen_ == frozen) return;
  frozen_ = frozen;
  // Freezing stops the body; thawing lets it move from rest, awake.
  linear_velocity_ = Vec3(0.0f);
  angular_velocity_ = Vec3(0.0f);
  sleeping_ = false;
  mark_rebuild();
}

void RigidBody::set_freeze_mode(FreezeMode mode) {
  if (freeze_mode_ == mode) return;
  freeze_mode_ = mode;
  // The mode matters only while the body is frozen; otherwise it is just stored for the next
  // freeze, which marks the rebuild itself.
  if (frozen_) mark_rebuild();
}

void RigidBody::set_continuous_collision(bool on) {
  if (ccd_ == on) return;
  ccd_ = on;
  mark_rebuild();
}

void RigidBody::set_max_contacts_reported(int count) {
  // A negative count means 0, which also drops the contacts already held. Lowering the limit to 3
  // with 5 contacts held keeps the first 3.
  max_contacts_ = count < 0 ? 0 : count;
  if (max_contacts_ == 0) contacts_.clear();
  else if (static_cast<int>(contacts_.size()) > max_contacts_) contacts_.resize(static_cast<std::size_t>(max_contacts_));
}

}  // namespace orv
