/*
 * Keeps the hovering avatar near the wearer's view, one physics step at a time. Each step reads
 * the head's pose, searches for a new target when the old one no longer serves, follows it with a
 * spring, adds bob and sway, and turns the avatar to the wearer. Movement is tested with a sphere
 * whose size and centre come from `fit`, so `fit` has to run before the steps. `target_` is the
 * place aimed for, and `base_` is the sprung position without bob and sway. With no usable target
 * the avatar is hidden.
 */
#include "shell/companion/pipsel_flight.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/node3d.h"

namespace orv::shell {

namespace {

const Vec3 kUp(0.0f, 1.0f, 0.0f);

Vec3 horizontal(const Vec3& v) { return Vec3(v.x, 0.0f, v.z); }
Vec3 turned_about_up(const Vec3& v, float angle) { return Basis::from_axis_angle(kUp, angle).xform(v); }

// A rotation whose +z points along the horizontal direction `dir` (unit),
// with up kept.
Basis facing(const Vec3& dir) {
  const Vec3 x = normalized(glm::cross(kUp, dir));
  return Basis(x, kUp, dir);
}

// The probe sphere's slot candidates, in the order they are tried.
struct Candidate {
  float angle;
  bool preferred;
};
// `preferred` means the side in `side_`, otherwise the opposite one. Angle 0 needs one entry, as
// both sides give the same point.
constexpr Candidate kSlotOrder[] = {{PipselFlight::SIDE_ANGLE, true},
                                    {PipselFlight::SIDE_ANGLE, false},
                                    {PipselFlight::WIDE_ANGLE, true},
                                    {PipselFlight::WIDE_ANGLE, false},
                                    {0.0f, true}};
constexpr float kSlotDistances[] = {PipselFlight::DISTANCE, PipselFlight::NEAR_DISTANCE};
constexpr float kFlankDistances[] = {0.9f, 1.12f, 0.72f};
constexpr float kFlankAngles[] = {PipselFlight::SIDE_ANGLE, PipselFlight::WIDE_ANGLE, 1.25f, 1.48f};

}  // namespace

void PipselFlight::fit(const Aabb& bounds) {
  const Vec3 lo = bounds.position, hi = bounds.end();
  center_y_ = (lo.y + hi.y) * 0.5f;
  // Measured from the origin sideways and from the middle in height, so the sphere still holds the
  // avatar when it turns about up. Bounds of x -0.1 to 0.2, z -0.1 to 0.1 and height 0.4 give a
  // reach of (0.2, 0.2, 0.1), length 0.3, plus the margin.
  const Vec3 reach(std::max(std::abs(lo.x), std::abs(hi.x)), bounds.size.y * 0.5f,
                   std::max(std::abs(lo.z), std::abs(hi.z)));
  radius_ = glm::length(reach) + SPHERE_MARGIN;
}

// A positive angle about up turns to the left, so the minus sign makes side 1 the wearer's right
// and -1 the left.
Vec3 PipselFlight::heading_turned(float angle, int side) const { return turned_about_up(forward_, -angle * float(side)); }

// ---- Queries -------------------------------------------------------------------------

bool PipselFlight::clear(PhysicsWorld& world, const Vec3& p) const {
  ShapeQuery q;
  q.shape = Shape::sphere(radius_);
  // `p` is the avatar's origin; the sphere sits at the middle of its bounds, which may be lower.
  q.transform = Transform3D::from_origin(p + kUp * center_y_);
  q.mask = MASK;
  q.collide_with_areas = true;
  q.max_results = 1;
  return world.overlap_shape(q).empty();
}

float PipselFlight::sweep(PhysicsWorld& world, const Vec3& from, const Vec3& motion) const {
  ShapeQuery q;
  q.shape = Shape::sphere(radius_);
  q.transform = Transform3D::from_origin(from + kUp * center_y_);
  q.mask = MASK;
  q.collide_with_areas = true;
  return world.cast_motion(q, motion).safe;
}

std::optional<Vec3> PipselFlight::slot(PhysicsWorld& world, const Vec3& eye, std::optional<Vec3> skip) const {
  const Vec3 origin = eye - kUp * HEAD_DROP;
  // A sweep that starts inside something tells nothing: paths are tested
  // only from a clear point.
  const bool sweeps = clear(world, origin);
  // All angles are tried at the full distance before any at the near one.
  for (float distance : kSlotDistances) {
    for (const Candidate& c : kSlotOrder) {
      const Vec3 candidate = origin + heading_turned(c.angle, c.preferred ? side_ : -side_) * distance;
      if (skip && glm::length(candidate - *skip) <= SAME_SLOT) continue;
      if (!clear(world, candidate)) continue;
      if (sweeps && sweep(world, origin, candidate - origin) < 1.0f) continue;
      return candidate;
    }
  }
  // When no other slot is free the skipped one is returned, so the caller keeps its target;
  // without a skip this is empty.
  return skip;
}

// The fallback when `slot` finds nothing. It tests only the point itself, not the way there, and
// so accepts places that `slot` turns down.
std::optional<Vec3> PipselFlight::flank(PhysicsWorld& world, const Vec3& eye) const {
  const Vec3 origin = eye - kUp * HEAD_DROP;
  for (float distance : kFlankDistances)
    for (float angle : kFlankAngles)
      for (int side : {side_, -side_}) {
        const Vec3 candidate = origin + heading_turned(angle, side) * distance;
        if (clear(world, candidate)) return candidate;
      }
  return std::nullopt;
}

// ---- The step ------------------------------------------------------------------------------

void PipselFlight::remember_search(const Vec3& eye) {
  // Notes where the wearer stood and faced, so `step` can tell walking or turning since this
  // search, and holds off the next one for REPROBE.
  head_origin_ = eye;
  target_heading_ = forward_;
  retry_ = REPROBE;
}

void PipselFlight::search(PhysicsWorld& world, const Vec3& eye, const AimRay& gaze, const Vec3& position,
                          bool visible, bool embedded) {
  // Looking to the right of the heading: the slot goes to the left.
  if (gaze) side_ = glm::dot(gaze.direction, glm::cross(forward_, kUp)) > 0.0f ? -1 : 1;
  target_ = slot(world, eye);
  if (!target_) target_ = flank(world, eye);
  // As a last resort a visible avatar stays where it is, provided it is not inside something.
  if (!target_ && visible && !embedded) target_ = position;
  remember_search(eye);
}

Vec3 PipselFlight::goal(const Vec3& eye, const Vec3& at, bool speaking, double delta) {
  // The exponential makes the easing independent of the step length.
  speaking_ += ((speaking ? 1.0 : 0.0) - speaking_) * (1.0 - std::exp(-SPEAK_RATE * delta));
  const Vec3 out = at - eye;
  const Vec3 flat = horizontal(out);
  if (length_squared(flat) == 0.0f) return at;
  const float az = signed_angle(forward_, flat, kUp);
  // Turns the goal back toward the heading by at most SPEAK_DRIFT and not past it, since the swing
  // is capped at the angle itself. With `speaking_` at 0.5, half of that is applied.
  const float swing = -std::copysign(std::min(std::abs(az), SPEAK_DRIFT), az) * float(speaking_);
  return eye + turned_about_up(out, swing);
}

// A critically damped spring, solved exactly over the step.
Vec3 PipselFlight::spring(const Vec3& goal, double delta) {
  // Being exact, this stays stable for long steps too. Starting at rest with w * dt = 1, 2/e or
  // about 0.74 of the distance to the goal remains.
  const float w = float(FOLLOW_RATE), dt = float(delta);
  const Vec3 e = base_ - goal;
  const Vec3 j = velocity_ + w * e;
  const float d = std::exp(-w * dt);
  velocity_ = (velocity_ - w * j * dt) * d;
  return goal + (e + j * dt) * d;
}

Vec3 PipselFlight::bob_and_sway(const Vec3& next, const Vec3& eye) const {
  const Vec3 toward = normalized(horizontal(eye - next));
  const double tau = 2.0 * M_PI;
  return glm::cross(toward, kUp) * (SWAY * float(std::sin(tau * time_ / SWAY_PERIOD))) +
         kUp * (BOB * float(std::sin(tau * time_ / BOB_PERIOD)) + bounce);
}

void PipselFlight::face(Node3D& actor, const Vec3& at, const Vec3& eye, double delta) const {
  const Vec3 dir = normalized(horizontal(eye - at));
  // With the eye straight above or below there is no direction to face, and the avatar keeps its
  // rotation.
  if (length_squared(dir) == 0.0f) return;
  Transform3D t = actor.global_transform();
  t.basis = t.basis.orthonormalized().slerp(facing(dir), float(1.0 - std::exp(-FACE_RATE * delta))).orthonormalized();
  actor.set_global_transform(t);
}

void PipselFlight::step(Node3D& actor, const Node3D& camera, const AimRay& gaze, bool speaking, double delta) {
  if (!actor.tree()) return;
  PhysicsWorld& world = PhysicsWorld::of(*actor.tree());
  const Transform3D head = camera.global_transform();
  const Vec3 eye = head.origin;
  // Looking nearly straight up or down keeps the last heading.
  const Vec3 ahead = horizontal(-head.basis[2]);
  // 0.01 is a squared length, so the heading is kept when the view is within about 6 degrees of
  // vertical.
  if (length_squared(ahead) > 0.01f) forward_ = normalized(ahead);
  time_ += delta;
  retry_ -= delta;
  const Vec3 position = actor.global_position();
  const bool visible = actor.is_visible();
  const bool embedded = visible && !clear(world, position);

  const Vec3 toward = normalized(horizontal(position - eye));
  const bool outside = glm::dot(toward, forward_) < CONE_LIMIT;
  // Being outside the cone is not enough: the heading must also have changed since the last
  // search. Otherwise a target that lies off to the side would be searched for again and again.
  const bool turned = outside && glm::dot(target_heading_, forward_) < TURN_COS;
  const bool walked = !head_origin_ || glm::length(eye - *head_origin_) > HEAD_MOVE;
  // An embedded avatar searches at once; the other reasons wait for the retry time.
  if (embedded || (retry_ <= 0.0 && (!target_ || !visible || walked || turned)))
    search(world, eye, gaze, position, visible, embedded);
  if (embedded && target_ && !clear(world, *target_)) target_.reset();
  if (!target_ || (embedded && glm::length(*target_ - position) < 1e-6f)) {
    actor.hide();
    return;
  }
  const Vec3 at = *target_;
  // A hidden or embedded avatar is put at the target directly instead of flying there, and the
  // spring restarts at rest from that point.
  if (embedded || !visible) {
    const Vec3 dir = normalized(horizontal(eye - at));
    Transform3D t = actor.global_transform();
    t.origin = at;
    if (length_squared(dir) > 0.0f) t.basis = facing(dir);
    actor.set_global_transform(t);
    base_ = at;
    velocity_ = Vec3(0.0f);
    actor.show();
  }

  const Vec3 next = spring(goal(eye, at, speaking, delta), delta);
  const Vec3 offset = bob_and_sway(next, eye);
  const Vec3 from = actor.global_position();
  const Vec3 motion = next + offset - from;
  float safe = sweep(world, from, motion);
  // Stops BACK_OFF short of the contact, expressed as a fraction of the motion: for a motion four
  // times BACK_OFF long, 0.75 becomes 0.5. The inner max prevents a division by zero.
  if (safe < 1.0f) safe = std::max(0.0f, safe - BACK_OFF / std::max(glm::length(motion), BACK_OFF));
  Vec3 cleared = from + motion * safe;
  // The end point is tested again, and if it is not clear the avatar stays put for this step.
  if (!clear(world, cleared)) {
    cleared = from;
    safe = 0.0f;
  }
  actor.set_global_position(cleared);
  // Taken from where the avatar really ended up, so after a blocked move the spring goes on from
  // there and not from the place it failed to reach.
  base_ = cleared - offset;
  if (safe < 1.0f) {
    velocity_ = Vec3(0.0f);
    if (retry_ <= 0.0) {
      // The way to the current target is blocked, so another slot is preferred; the old one stays
      // if there is none.
      target_ = slot(world, eye, target_);
      remember_search(eye);
    }
  }
  face(actor, cleared, eye, delta);
}

}  // namespace orv::shell
