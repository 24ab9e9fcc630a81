/*
 * Solves a limb of two segments with the law of cosines, working in a frame placed at the upper
 * joint. The hinge phase, get_joint_axis, chooses the axis the limb bends about; the pose phase,
 * solve_trig_ik_redux, turns that axis into three local rotations. Each phase rebuilds the frame
 * from the root it is given, so the root and the axis that shoulder returns must be passed on
 * together. Both phases also step overflow_state through wrap_twist, so their results depend on
 * earlier calls. The rest offsets and the mirror factor must be set before either runs.
 */
#include "shell/xr/ik/limb_solver.h"

#include <algorithm>
#include <cmath>

#include "shell/xr/ik/ik_helper.h"

namespace orv::shell {

using namespace ik_helper;

namespace {
const Vec3 kX(1, 0, 0);
const Vec3 kY(0, 1, 0);
const Vec3 kZ(0, 0, 1);

// The direction a turned toward b by the fraction t of the angle between
// them; for parallel or opposite directions their straight blend.
Vec3 slerp_direction(const Vec3& a, const Vec3& b, float t) {
  Vec3 axis = glm::cross(a, b);
  if (length_squared(axis) < 1e-12f) return normalized(a + (b - a) * t);
  return normalized(rotated(a, axis, angle(a, b) * t));
}
}  // namespace

// Copies only the twist and pole fields from a default-constructed object, so stretch, shoulder
// and dynamic-pole settings keep their current values.
void LimbSettings::assign_arm_defaults() {
  LimbSettings d;
  upper_twist_offset = d.upper_twist_offset;
  lower_twist_offset = d.lower_twist_offset;
  roll_offset = d.roll_offset;
  upper_limb_twist = d.upper_limb_twist;
  lower_limb_twist = d.lower_limb_twist;
  twist_inflection_point_offset = d.twist_inflection_point_offset;
  twist_overflow = d.twist_overflow;
  target_rotation_influence = d.target_rotation_influence;
  pole_offset = d.pole_offset;
  target_position_influence = d.target_position_influence;
}

void LimbSettings::assign_leg_defaults() {
  upper_twist_offset = 0.0;
  lower_twist_offset = kPi;
  roll_offset = 0.0;
  upper_limb_twist = 0.25;
  lower_limb_twist = 0.25;
  twist_inflection_point_offset = 0.0;
  twist_overflow = kPi / 4.0;
  target_rotation_influence = 0.5;
  pole_offset = Quat::from_euler(Vec3(0.0f, 0.0f, float(kPi)));
  // With no position influence the positional roll (delta) of a leg stays 0 wherever the target
  // goes.
  target_position_influence = Vec3(0.0f);
}

// The offsets are tested both raw and carried through the bones in between, because those bones
// can cancel an offset: a translation of (0, 1, 0) followed by a lower offset of (0, -1, 0) has no
// length. trig_angles divides by these lengths.
bool LimbRest::has_zero_segment() const {
  return upper == Vec3(0.0f) || lower == Vec3(0.0f) || leaf == Vec3(0.0f) ||
         length_squared(upper_extra_bones.xform(lower)) == 0.0f ||
         length_squared(lower_extra_bones.xform(leaf)) == 0.0f;
}

// The quantities both the hinge and the pose phase derive from the root and
// the target, in the frame S of the upper joint with the parent's axes.
struct LimbSolver::Frame {
  Transform3D s;
  Basis target_basis;  // B
  Vec3 t{0.0f};        // the target, clamped to the reach
  Vec3 n{0.0f};        // unit(t)
  Vec3 u{0.0f}, w{0.0f};
  LimbAngles angles;
  double delta = 0.0;  // positional roll
  Vec3 y_t{0.0f}, x_t{0.0f};
  Quat pole_mirrored;  // P_m
};

LimbAngles LimbSolver::trig_angles(const Vec3& side1, const Vec3& side2, const Vec3& side3) {
  double a = length(side1), b = length(side2), c = length(side3);
  LimbAngles out;
  // With a = b = 1 and c = 1.414 this gives alpha = 45 degrees and beta = 90. At c = 2 both are 0,
  // a straight limb.
  out.alpha = safe_acos((a * a + c * c - b * b) / (2.0 * a * c));
  out.beta = kPi - safe_acos((a * a + b * b - c * c) / (2.0 * a * b));
  return out;
}

LimbSolver::Frame LimbSolver::frame(const Transform3D& root, const Transform3D& target) const {
  Frame f;
  const double m = mirror_factor;
  f.s = root.translated_local(rest.upper);
  Transform3D local = f.s.affine_inverse() * target;
  f.target_basis = local.basis;
  f.u = rest.upper_extra_bones.xform(rest.lower);
  f.w = rest.lower_extra_bones.xform(rest.leaf);
  Vec3 t = local.origin;
  // A target on the joint itself gives no direction and a zero divisor in trig_angles, so it is
  // moved a tenth of a millimetre along +y.
  if (length_squared(t) < 1e-8f) t = Vec3(0.0f, 0.0001f, 0.0f);
  f.n = normalized(t);
  float reach = length(f.u) + length(f.w);
  // Clamping to the summed segment lengths makes a distant target produce a straight limb pointing
  // at it.
  if (length(t) > reach) t = f.n * reach;
  f.t = t;
  f.angles = trig_angles(f.u, f.w, t);
  Vec3 tpi = settings.target_position_influence;
  // Mirroring flips the y and z weights but keeps x. The default (2, -1.5, -1) becomes (2, 1.5, 1)
  // on a mirrored limb; 0.1 m along +x adds 0.2 rad of roll on either side.
  Vec3 k(tpi.x, float(m) * tpi.y, float(m) * tpi.z);
  f.delta = glm::dot(k, t - (rest.lower + rest.leaf));
  f.y_t = f.target_basis * kY;
  f.x_t = f.target_basis * kX;
  Quat p = settings.pole_offset;
  // Negating y and z of the quaternion reflects the pole frame across the plane x = 0; a factor of
  // 1 leaves it as it is.
  f.pole_mirrored = Quat(p.x, p.y * float(m), p.z * float(m), p.w);
  return f;
}

double LimbSolver::measured_twist(const Frame& f, const Vec3& lower_dir, const Vec3& hinge, double roll, double tau,
                                  bool geometric_sign) const {
  // The target's x axis follows as its y axis is brought onto the lower bone, so the angle left
  // between it and the hinge is pure twist about that bone.
  Vec3 x_rolled = align_vectors(rotated(f.y_t, f.n, roll), rotated(lower_dir, f.n, roll)).xform(f.x_t);
  Vec3 hinge_twisted = rotated(hinge, lower_dir, -tau);
  double theta = angle(x_rolled, hinge_twisted);
  // The angle is unsigned. The hinge phase signs it by the limb's side, the pose phase by the side
  // of the hinge on which the x axis lies.
  bool negate = geometric_sign ? glm::dot(x_rolled, glm::cross(hinge_twisted, lower_dir)) > 0.0f : mirror_factor > 0;
  return negate ? -theta : theta;
}

namespace {
// The roll that the target's orientation asks of the hinge, before its sign.
double target_roll(const Vec3& y_t, const Vec3& lower_dir, const Vec3& n, double influence) {
  // The triple product fades the roll to zero when the target's y axis, the lower bone and the
  // target line share a plane, so it does not jump where the angle reaches pi.
  return angle(vector_rejection(y_t, n), vector_rejection(lower_dir, n)) * influence *
         std::abs(glm::dot(glm::cross(y_t, lower_dir), n));
}
}  // namespace

Vec3 LimbSolver::get_joint_axis(const Transform3D& root, const Transform3D& target, bool has_pole,
                                const Vec3& target_pole) {
  const Frame f = frame(root, target);
  const double m = mirror_factor;
  Vec3 joint;
  if (has_pole) {
    // The hinge is the normal of the plane through the target line and the pole, which makes a
    // positive turn about it lead toward the pole. A pole on the target line spans no plane, hence
    // the perpendicular fallback.
    joint = glm::cross(f.t, f.s.affine_inverse().xform(target_pole));
    if (length_squared(joint) < 1e-10f) joint = get_perpendicular_vector(f.n);
    joint = normalized(joint);
  } else {
    joint = align_vectors(f.pole_mirrored.xform(kY), f.t).xform(f.pole_mirrored.xform(kX));
    joint = rotated(joint, f.n, f.delta + m * settings.roll_offset);
  }
  // The upper segment leaves the target line by alpha and the joint bends back by beta: 45 - 90
  // puts the lower segment at -45 degrees.
  Vec3 lower_dir = normalized(rotated(f.n, joint, f.angles.alpha - f.angles.beta));
  double roll = target_roll(f.y_t, lower_dir, f.n, settings.target_rotation_influence);
  if (m < 0) roll = -roll;
  joint = rotated(joint, f.n, roll);
  double tau = roll + f.delta + m * settings.roll_offset;
  double theta = measured_twist(f, lower_dir, joint, roll, tau, false);
  if (has_pole) {
    // With a pole only the wrap state is stepped; the twist must not turn the hinge away from the
    // pole.
    wrap_twist(theta, false);
  } else {
    theta = wrap_twist(theta, true);
    joint = rotated(joint, f.n, theta * settings.target_rotation_influence);
  }
  return joint;
}

LimbRotations LimbSolver::solve_trig_ik_redux(const Transform3D& root, const Transform3D& target,
                                              const Vec3& joint_axis) {
  const Frame f = frame(root, target);
  const double m = mirror_factor;
  const double alpha = f.angles.alpha, beta = f.angles.beta;
  // A hinge carried through the shoulder's turn is no longer quite square
  // to the target line, and bending about it would miss the target.
  Vec3 square = normalized(vector_rejection(joint_axis, f.n));
  if (square == Vec3(0.0f)) square = get_perpendicular_vector(f.n);
  Vec3 lower_dir = normalized(rotated(f.n, square, alpha - beta));

  Vec3 e_t = vector_rejection(f.y_t, f.n);
  Vec3 e_l = vector_rejection(lower_dir, f.n);
  double roll = target_roll(f.y_t, lower_dir, f.n, settings.target_rotation_influence);
  // The sign is chosen so that the roll carries the lower bone toward the target's y axis,
  // whichever side it lies on.
  if (glm::dot(glm::cross(e_t, e_l), f.n) > 0.0f) roll = -roll;
  Vec3 hinge = rotated(square, f.n, roll);
  double tau = roll + f.delta + m * settings.roll_offset;
  double theta = wrap_twist(measured_twist(f, lower_dir, hinge, roll, tau, true), true);

  // A twist of 0.9 with the arm defaults gives the lower bone 0.6 and the upper bone half of that,
  // 0.3, before the offsets.
  double twist_lower = theta * settings.lower_limb_twist;
  double twist_upper = twist_lower * settings.upper_limb_twist + m * settings.upper_twist_offset - tau;
  // One of the two roll offsets is added back where the lower basis is built, so that bone ends at
  // twist_lower + m * lower_twist_offset - tau, matching the tau taken from the upper twist.
  double twist_lower_final =
      twist_lower + m * settings.lower_twist_offset - 2.0 * m * settings.roll_offset - f.delta - roll;

  Vec3 upper_dir = rotated(f.n, hinge, alpha);
  Vec3 upper_x = rotated(hinge, upper_dir, twist_upper);
  Basis upper(upper_x, upper_dir, glm::cross(upper_x, upper_dir));
  // The upper twist is undone first, which returns the local x axis to the hinge. Bending before
  // that would use a twisted axis and miss the target.
  Basis lower = Basis::from_axis_angle(kY, float(-twist_upper)) * Basis::from_axis_angle(kX, float(-beta)) *
                Basis::from_axis_angle(kY, float(m * settings.roll_offset + twist_lower_final));
  // Removing the two parent rotations leaves the leaf with exactly the target's orientation,
  // provided the bones in between stay unrotated.
  Basis leaf = (upper * lower).inverse() * f.target_basis;

  LimbRotations out;
  out.upper = rot(upper.orthonormalized());
  out.lower = rot(lower.orthonormalized());
  out.leaf = rot(leaf);
  return out;
}

double LimbSolver::wrap_twist(double theta, bool apply) {
  const double m = mirror_factor;
  const double overflow = settings.twist_overflow;
  double inflection = (theta > 0.0 ? kPi : -kPi) - m * settings.twist_inflection_point_offset;
  // The shift uses the state from before this call, so a state entered now takes effect on the
  // next one. With no inflection offset and an overflow of 0.785, theta = 3.0 sets state 1; a
  // following -3.1 then returns 3.18 instead of jumping, and -2.3 returns unchanged and clears the
  // state.
  double shift = overflow_state * overflow;
  double d = theta - inflection;
  if (std::abs(d) < overflow) {
    if (overflow_state == 0) overflow_state = d < 0.0 ? 1 : -1;
  } else {
    overflow_state = 0;
  }
  if (!apply) return theta;
  inflection += shift;
  if (theta > 0.0 && theta > inflection) return theta - kTau;
  if (theta < 0.0 && theta < inflection) return theta + kTau;
  return theta;
}

Vec3 LimbSolver::explicit_pole_point(const Transform3D& pole) const {
  // With m = 1 the default offset of -pi/2 turns this axis to the pole's +x, and the leg's pi
  // turns it to -z. The long distance lets the pole's orientation outweigh its position.
  Vec3 along = rotated(Vec3(0.0f, 0.0f, 1000.0f), kY, -mirror_factor * settings.lower_twist_offset);
  return pole.orthonormalized().xform(along);
}

Vec3 LimbSolver::dynamic_pole(const Transform3D& hips, const Transform3D& head, const Transform3D& parent,
                              const Transform3D& target) const {
  const float m = float(mirror_factor);
  float span = 2.0f * (length(rest.leaf) + length(rest.lower));
  Vec3 up = normalized(head.origin - hips.origin);
  Vec3 fwd = slerp_direction(normalized(hips.basis * -kZ), normalized(head.basis * -kZ), 0.3f);
  // The small forward term keeps a direction when the torso's forward lies along the spine and the
  // cross product vanishes.
  Vec3 right = normalized(glm::cross(up, fwd) + 0.001f * fwd);
  Basis frame = Basis(right, up, fwd).orthonormalized();
  double facing = glm::dot(normalized(target.origin - parent.origin), target.basis * kZ);
  // The sign is split off because a negative base with a fractional exponent gives NaN. A facing
  // of 0.5 yields 0.31, and with the defaults a blend of about 0.43.
  double measure = (facing < 0.0   ? -1.0
                    : facing > 0.0 ? 1.0
                                   : 0.0) *
                   std::pow(std::abs(facing), settings.dynamic_pole_power);
  float blend = float(settings.dynamic_pole_spine_length *
                      smoothstep(settings.dynamic_pole_min, settings.dynamic_pole_max, measure));
  // The low point starts as far beyond the hips as the head is on the other side and moves outward
  // and forward; the high one starts at the head and moves outward, up and back.
  Vec3 low = 2.0f * hips.origin - head.origin + 0.5f * span * normalized(frame * Vec3(-2.0f * m, 0.0f, 2.0f));
  Vec3 high = head.origin + span * normalized(frame * Vec3(-2.0f * m, 1.0f, -2.0f));
  return low + (high - low) * blend;
}

ShoulderTurn LimbSolver::shoulder(const Transform3D& parent, const Vec3& joint_axis, const Transform3D& target,
                                  const Transform3D* pole) const {
  const double influence = settings.arm_shoulder_influence;
  Transform3D to_parent = parent.affine_inverse();
  Vec3 v = to_parent.xform(pole ? pole->origin : target.origin);
  Quat reference = arc(settings.arm_shoulder_offset.xform(Vec3(-1, 0, 0)), joint_axis);
  double yaw = Basis::from_quat(reference).get_euler().y;
  Quat turn = Quat::from_axis_angle(kY, float(influence * yaw));
  // The lift is zero when the goal is one lower-offset length away, positive nearer and negative
  // beyond. At twice that length it is -1.33, which the default influence, halved for negative
  // lift, turns into about -0.26 rad unless the next line raises it.
  double lift = std::atan(4.0 * (1.0 - length(v) / length(rest.lower)));
  lift = std::max(lift, 2.0 * normalized(to_parent.xform(target.origin)).z);
  double scaled = lift < 0.0 ? lift * influence / 2.0 : lift * influence;
  Vec3 lift_axis = settings.arm_shoulder_pole_offset.xform(kY);
  Quat raise = Quat::from_axis_angle(lift_axis, float(scaled * kPi / 2.0)).normalized();

  ShoulderTurn out;
  out.rotation = turn * raise;
  out.root = Transform3D(parent.basis * Basis::from_quat(out.rotation), parent.origin);
  // The inverse turn keeps the hinge fixed in space while its parent rotates.
  out.joint_axis = out.rotation.inverse().xform(joint_axis);
  return out;
}

double LimbSolver::stretch_factor(const Vec3& target, const Vec3& upper_joint, const Vec3& leaf) const {
  if (settings.stretchiness <= 0.0) return 1.0;
  double reach = length(leaf - upper_joint);
  // The negated test also catches a NaN reach. For a reach of 0.5, a target at 0.6 and a
  // stretchiness of 0.1, the ratio 1.2 is cut to 1.1.
  if (!(reach > 0.0)) return 1.0;
  return std::clamp(double(length(target - upper_joint)) / reach, 1.0, 1.0 + settings.stretchiness);
}

}  // namespace orv::shell
