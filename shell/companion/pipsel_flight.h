#pragma once

#include <optional>

#include "engine/math/aabb.h"
#include "engine/math/transform.h"
#include "engine/physics/physics_types.h"
#include "shell/core/aim.h"

namespace orv {
class Node3D;
class PhysicsWorld;
}  // namespace orv

namespace orv::shell {

// Where the hovering avatar flies: a slot to one side of the wearer's view,
// clear of the room and of placed things, reached by a damped spring, with
// a bob and a sway, turned toward the wearer, drifting a little toward the
// middle of the view while it speaks, and moved elsewhere when the wearer
// walks away, turns, or something intrudes into its space. It alone decides
// whether the hovering avatar is shown.
//
// Owned by the companion actor; `step` runs every physics frame. All
// positions are world coordinates; angles about up count counter-clockwise
// seen from above (a positive angle turns toward the wearer's left).
class PipselFlight {
 public:
  static constexpr float DISTANCE = 0.9f;
  static constexpr float SIDE_ANGLE = 0.6109f;   // 35 degrees
  static constexpr float CONE_LIMIT = 0.3420f;   // cos 70 degrees
  static constexpr double FOLLOW_RATE = 5.0;
  static constexpr double REPROBE = 0.25;
  static constexpr float HEAD_DROP = 0.15f;
  static constexpr float NEAR_DISTANCE = 0.69f;
  static constexpr float WIDE_ANGLE = 1.02f;     // 58.4 degrees
  static constexpr float SAME_SLOT = 0.035f;
  static constexpr float HEAD_MOVE = 0.5f;
  static constexpr float TURN_COS = 0.8191520f;  // cos 35 degrees
  static constexpr float SPEAK_DRIFT = 0.19198622f;  // 11 degrees
  static constexpr double SPEAK_RATE = 4.0;
  static constexpr float BOB = 0.03f;
  static constexpr double BOB_PERIOD = 2.4;
  static constexpr float SWAY = 0.012f;
  static constexpr double SWAY_PERIOD = 3.7;
  static constexpr float BACK_OFF = 0.008f;
  static constexpr double FACE_RATE = 9.0;
  static constexpr float SPHERE_MARGIN = 0.035f;
  // Collision layers 1 and 2: the room and placed things.
  static constexpr std::uint32_t MASK = 3;

  // Extra lift the actor sets every frame (a smile's hop), metres.
  float bounce = 0.0f;

  // The avatar's visual box in actor coordinates after fitting: the probe
  // sphere, about the actor's vertical axis at the box's mid-height, holds
  // the whole box with a margin.
  void fit(const Aabb& bounds);
  // One physics step. `speaking`: the actor says "speaking" and its reply
  // still has audio. `gaze` is the pointer's live gaze ray or empty.
  void step(Node3D& actor, const Node3D& camera, const AimRay& gaze, bool speaking, double delta);

  // ---- Searches and state, for tests -----------------------------------------
  // The first clear slot around the point below the eye (see the .cpp), or
  // `skip` when none is found.
  std::optional<Vec3> slot(PhysicsWorld& world, const Vec3& eye, std::optional<Vec3> skip = std::nullopt) const;
  std::optional<Vec3> flank(PhysicsWorld& world, const Vec3& eye) const;
  bool clear(PhysicsWorld& world, const Vec3& p) const;
  float radius() const { return radius_; }
  float center_y() const { return center_y_; }
  const std::optional<Vec3>& target() const { return target_; }
  const Vec3& forward() const { return forward_; }
  int side() const { return side_; }
  double speaking() const { return speaking_; }
  const Vec3& base() const { return base_; }
  const Vec3& velocity() const { return velocity_; }
  // The heading turned about up by `angle` toward side `side` (+1 right).
  Vec3 heading_turned(float angle, int side) const;

 private:
  // The safe fraction of a sweep of the probe sphere from `from` along `motion`.
  float sweep(PhysicsWorld& world, const Vec3& from, const Vec3& motion) const;
  void search(PhysicsWorld& world, const Vec3& eye, const AimRay& gaze, const Vec3& position, bool visible,
              bool embedded);
  void remember_search(const Vec3& eye);
  Vec3 goal(const Vec3& eye, const Vec3& at, bool speaking, double delta);
  Vec3 spring(const Vec3& goal, double delta);
  Vec3 bob_and_sway(const Vec3& next, const Vec3& eye) const;
  void face(Node3D& actor, const Vec3& at, const Vec3& eye, double delta) const;

  float radius_ = 0.3f;
  float center_y_ = 0.0f;
  std::optional<Vec3> target_;
  std::optional<Vec3> head_origin_;
  Vec3 target_heading_{0.0f, 0.0f, -1.0f};
  Vec3 base_{0.0f};
  Vec3 velocity_{0.0f};
  Vec3 forward_{0.0f, 0.0f, -1.0f};
  int side_ = 1;
  double speaking_ = 0.0;
  double time_ = 0.0;
  double retry_ = 0.0;
};

}  // namespace orv::shell
