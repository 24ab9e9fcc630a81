#pragma once

#include "engine/math/scalar.h"
#include "engine/math/transform.h"

namespace orv::shell {

// The tunable part of the two-bone limb solve. Angles in radians.
struct LimbSettings {
  double upper_twist_offset = -kPi / 2.0;      // constant twist of the upper bone
  double lower_twist_offset = -kPi / 2.0;      // of the lower bone; also turns the explicit pole
  double roll_offset = -2.0943951023931953;    // -120 degrees: rest roll of the hinge
  double upper_limb_twist = 0.5;               // share of the lower bone's twist the upper bone also takes, 0..1
  double lower_limb_twist = 0.66666;           // share of the measured twist the lower bone takes, 0..1
  double twist_inflection_point_offset = kPi;  // moves the point where the twist wraps
  double twist_overflow = kPi / 4.0;           // how far the twist may run past that point, 0..pi
  double target_rotation_influence = 0.33;     // how far the target's orientation rolls the hinge
  Quat pole_offset = Quat::from_euler(Vec3(float(kPi / 12.0), 0.0f, float(kPi / 3.0)));  // built-in pole frame
  Vec3 target_position_influence{2.0f, -1.5f, -1.0f};  // roll in radians per metre of target displacement
  double stretchiness = 0.0;                           // the limb may lengthen up to 1 + this times, 0..10
  double arm_shoulder_influence = 0.25;                // scale of the shoulder's turn and lift, 0..1
  Quat arm_shoulder_offset;                            // turns the shoulder's reference direction (-1, 0, 0)
  Quat arm_shoulder_pole_offset = Quat::from_axis_angle(Vec3(0, 0, 1), float(-78.0 * kPi / 180.0));
  double dynamic_pole_spine_length = 0.5;  // largest blend toward the upper pole point
  double dynamic_pole_min = 0.0;           // edges of the dynamic-pole smoothstep
  double dynamic_pole_max = 0.4;
  double dynamic_pole_power = 1.7;  // exponent of the reach measure

  // The declared defaults of the twist and pole settings, for an arm.
  void assign_arm_defaults();
  // The same settings tuned for a leg.
  void assign_leg_defaults();
};

// What the solve needs of the skeleton's rest pose. Every limb bone points
// along its own +y: segments are placed by the lengths of these offsets.
struct LimbRest {
  Vec3 upper{0.0f};  // rest position of the upper bone relative to its parent
  Vec3 lower{0.0f};  // of the lower bone relative to its parent
  Vec3 leaf{0.0f};   // of the leaf relative to its parent
  // Accumulated rest transforms of the bones strictly between upper and
  // lower bone, and between lower bone and leaf (identity for none).
  Transform3D upper_extra_bones;
  Transform3D lower_extra_bones;

  // The rest limb has a segment of no length, which has no direction.
  [[nodiscard]] bool has_zero_segment() const;
};

struct LimbAngles {
  double alpha = 0.0;  // at the upper joint, between upper segment and target line
  double beta = 0.0;   // bend of the middle joint: 0 straight, pi fully folded
};

// Local rotations of the three limb bones; the bones in between keep the
// identity.
struct LimbRotations {
  Quat upper, lower, leaf;
};

// The shoulder's turn toward the reach and the solve inputs it changes.
struct ShoulderTurn {
  Quat rotation;     // composed onto the shoulder's local rotation
  Transform3D root;  // the upper bone's parent pose after the turn
  Vec3 joint_axis;   // the hinge in the turned parent's axes
};

// Closed-form two-bone IK with pole, twist sharing and twist wrap. All
// poses are in the skeleton's space. The twist wrap keeps state from call
// to call (`overflow_state`), so one solver serves one limb.
class LimbSolver {
 public:
  LimbSettings settings;
  LimbRest rest;
  int mirror_factor = 1;   // -1 for a mirrored (right) limb
  int overflow_state = 0;  // -1, 0 or 1: where the twist wrap stands

  // Law of cosines on the segment lengths |side1|, |side2| and the target
  // distance |side3|. A target nearer than the difference folds fully.
  [[nodiscard]] static LimbAngles trig_angles(const Vec3& side1, const Vec3& side2, const Vec3& side3);

  // The hinge axis, in the axes of the upper bone's parent (pose `root`),
  // toward `target_pole` when `has_pole`, else from the built-in pole frame.
  // Steps the twist wrap.
  [[nodiscard]] Vec3 get_joint_axis(const Transform3D& root, const Transform3D& target, bool has_pole,
                                    const Vec3& target_pole);
  // The local rotations that put the leaf on the target with its
  // orientation, bending about `joint_axis`. Steps the twist wrap.
  [[nodiscard]] LimbRotations solve_trig_ik_redux(const Transform3D& root, const Transform3D& target,
                                                  const Vec3& joint_axis);
  // Wraps a twist in [-pi, pi] at the inflection point, letting it run on
  // by `twist_overflow` once it came near. Only the state changes unless
  // `apply`.
  double wrap_twist(double theta, bool apply);

  // The point far along an explicit pole node's axis (skeleton space).
  [[nodiscard]] Vec3 explicit_pole_point(const Transform3D& pole) const;
  // A pole point derived from the torso: `hips` and `head` are the poses of
  // the two torso bones, `parent` the upper bone's parent.
  [[nodiscard]] Vec3 dynamic_pole(const Transform3D& hips, const Transform3D& head, const Transform3D& parent,
                                  const Transform3D& target) const;
  // The shoulder's turn toward the target (or toward the explicit pole node
  // when one is given).
  [[nodiscard]] ShoulderTurn shoulder(const Transform3D& parent, const Vec3& joint_axis, const Transform3D& target,
                                      const Transform3D* pole) const;
  // How far the limb stretches: 1 up to the solved reach, then the ratio of
  // target distance to the solved upper-joint-to-leaf distance, at most
  // 1 + `stretchiness`. `upper_joint` and `leaf` are the posed positions.
  [[nodiscard]] double stretch_factor(const Vec3& target, const Vec3& upper_joint, const Vec3& leaf) const;

 private:
  struct Frame;
  [[nodiscard]] Frame frame(const Transform3D& root, const Transform3D& target) const;
  [[nodiscard]] double measured_twist(const Frame& f, const Vec3& lower_dir, const Vec3& hinge, double roll, double tau,
                                      bool geometric_sign) const;
};

}  // namespace orv::shell
