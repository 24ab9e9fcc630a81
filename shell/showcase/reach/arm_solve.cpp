/*
 * Derives the body pose around the tracked wrists. Head yaw feeds the smoothed torso yaw, which in
 * turn places the hip and head targets; the elbow step works per side from shoulder, wrist and hip
 * basis. State between frames lives in TorsoYaw and ArmPole, which the caller keeps, and the other
 * functions depend on their arguments alone.
 */
#include "shell/showcase/reach/arm_solve.h"

#include <algorithm>
#include <cmath>

#include "engine/math/quat.h"
#include "engine/math/scalar.h"

namespace orv::shell {

namespace {

constexpr Vec3 kUp(0.0f, 1.0f, 0.0f);

Vec3 turned_about(const Vec3& v, const Vec3& axis, float angle) { return Basis::from_axis_angle(axis, angle) * v; }

// The absolute determinant lets a mirrored basis pass and rejects a flattened one, which has no
// rotation to recover.
bool usable(const Transform3D& t) { return t.is_finite() && std::abs(t.basis.determinant()) > 0.0001f; }

}  // namespace

float head_yaw_of(const Basis& raw_head, float fallback) {
  const Vec3 z = raw_head[2];
  if (z.x * z.x + z.z * z.z <= 0.0001f) return fallback;
  return std::atan2(z.x, z.z);
}

// Starts from the present yaw, so a head turning inside the dead zone does not drag the torso
// along. The chord runs from the right wrist to the left, giving yaw 0 for a body facing +Z. With
// the head at 50 degrees and the goal at 0, the clamp returns 50 - 28 = 22 degrees.
float TorsoYaw::target(float head_yaw, const std::array<Vec3, 2>& wrists, const std::array<bool, 2>& tracked) const {
  double goal = yaw;
  if (tracked[0] && tracked[1]) {
    const Vec3 chord = wrists[0] - wrists[1];
    const double width = std::hypot(chord.x, chord.z);
    if (width > 0.12) {
      const double chord_yaw = std::atan2(-chord.z, chord.x);
      const double hint = wrap_angle(chord_yaw - head_yaw);
      // A chord 90 degrees or more off the head, as with crossed hands, is ignored. The pull grows
      // with width: 0.175 at 0.26 m, 0.35 from 0.4 m.
      if (std::abs(hint) < kPi / 2.0) goal = lerp_angle(goal, head_yaw + hint, 0.35 * smoothstep(0.12, 0.4, width));
    }
  }
  const double limit = deg_to_rad(TORSO_DEADZONE_DEG);
  return static_cast<float>(head_yaw + std::clamp(wrap_angle(goal - head_yaw), -limit, limit));
}

void TorsoYaw::update(const Basis& raw_head, const std::array<Vec3, 2>& wrists, const std::array<bool, 2>& tracked,
                      double delta) {
  // Passing the current yaw as fallback keeps the torso still while the head's axis is nearly
  // vertical.
  const float head_yaw = head_yaw_of(raw_head, yaw);
  if (!initialised || delta <= 0.0) {
    yaw = head_yaw;
    initialised = true;
    return;
  }
  yaw = static_cast<float>(lerp_angle(yaw, target(head_yaw, wrists, tracked), damp_alpha(8.0, delta)));
}

// Product of a rising and a falling ramp: with a reach of 0.56 m it is 1 from 0.16 to 0.48 m, and
// 0.5 at 0.11 and 0.52 m.
float reach_quality(float r) {
  return static_cast<float>(smoothstep(0.06, 0.16, r) * (1.0 - smoothstep(ARM_REACH - 0.08, ARM_REACH, r)));
}

BodyTargets body_targets(const Transform3D& camera, float torso_yaw) {
  // The camera looks along its -Z; the half turn makes the head's +Z the
  // way it looks, as the spine solver expects of its target.
  const Basis raw = camera.basis * Basis::from_axis_angle(kUp, kPiF);
  const Basis hip = Basis::from_axis_angle(kUp, torso_yaw);
  const Basis head = hip.slerp(raw, 0.45f).orthonormalized();
  const Vec3 head_pos = camera.origin + Vec3(0.0f, -0.045f, 0.0f) - hip[2] * 0.035f;
  const Vec3 hip_pos = head_pos - Vec3(0.0f, SPINE_HEIGHT, 0.0f) - hip[2] * 0.02f;
  return {Transform3D(head, head_pos), Transform3D(hip, hip_pos)};
}

Transform3D choose_head(const std::optional<Transform3D>& fixture_head, const std::optional<Transform3D>& camera,
                        const std::optional<Transform3D>& tracker, const Vec3& wrist_centre) {
  for (const auto* source : {&fixture_head, &camera, &tracker}) {
    if (source->has_value() && usable(**source)) return (*source)->orthonormalized();
  }
  return Transform3D(Basis(), wrist_centre + Vec3(0.0f, 0.24f, 0.4f));
}

// Picks a natural bend direction, corrects it by a measured elbow, then limits the turn from the
// last pole. Directions are kept perpendicular to the shoulder-wrist line, so each correction is a
// signed turn about that line.
PoleResult step_pole(ArmPole& state, const PoleInput& in) {
  const float outward = in.side == 0 ? 1.0f : -1.0f;
  const Vec3 d = in.wrist - in.shoulder;
  const float r = glm::length(d);
  const Vec3 reach = r > 0.001f ? d / r : in.hip[2];

  PoleResult out;
  out.reach_quality = reach_quality(r);
  // Outward, down and slightly back from the hips. The vector is about unit length, so what is
  // left after the slide shrinks as the arm points along it, and its direction becomes unreliable.
  const Vec3 natural = slide(in.hip * Vec3(outward * 0.43f, -0.86f, -0.26f), reach);
  const float natural_quality = static_cast<float>(smoothstep(0.08, 0.36, glm::length(natural)));
  const Vec3 previous = slide(state.last_pole, reach);
  const bool has_previous = length_squared(previous) > 0.0001f;

  Vec3 pole = normalized(natural);
  if (natural_quality <= 0.0f) {
    pole = has_previous ? normalized(previous) : normalized(slide(in.hip[0] * outward, reach));
  }

  if (is_finite(in.measured_elbow)) {
    const float upper = glm::length(in.measured_elbow - in.shoulder);
    const float lower = glm::length(in.measured_elbow - in.wrist);
    // A measured elbow counts only at plausible distances from both shoulder and wrist. Its pull
    // then grows as it leaves the straight line, from 2 cm to 7.5 cm.
    if (upper > 0.04f && upper < 0.44f && lower > 0.04f && lower < 0.42f) {
      const Vec3 bend = slide(in.measured_elbow - in.shoulder, reach);
      out.measured_quality = static_cast<float>(smoothstep(0.02, 0.075, glm::length(bend)));
      if (out.measured_quality > 0.0f) {
        pole = turned_about(pole, reach, signed_angle(pole, bend, reach) * out.measured_quality);
      }
    }
  }

  // The cap keeps a long frame from swinging the elbow: at most 4 * 0.05 = 0.2 rad in one step.
  const float step = in.delta > 0.0 ? std::min(static_cast<float>(in.delta), 0.05f) : 1.0f / 90.0f;
  // The first step, with a zero last pole, and a fixture without a time step take the new pole at
  // once.
  if (has_previous && (in.delta > 0.0 || !in.fixture)) {
    const Vec3 from = normalized(previous);
    const float follow = static_cast<float>(damp_alpha(12.0, step)) * out.reach_quality *
                         std::max(natural_quality, out.measured_quality);
    const float turn = std::clamp(signed_angle(from, pole, reach) * follow, -4.0f * step, 4.0f * step);
    pole = turned_about(from, reach, turn);
  }
  state.last_pole = pole;
  out.pole = pole;

  const float inferred = (in.wrist_orientation_tracked ? 0.82f : 0.48f) * natural_quality;
  const float presence_target = out.reach_quality * std::max(inferred, out.measured_quality);
  if (in.fixture && in.delta <= 0.0) {
    state.arm_presence = out.reach_quality;
  } else {
    state.arm_presence = static_cast<float>(lerp(state.arm_presence, presence_target, damp_alpha(12.0, step)));
  }
  return out;
}

Transform3D pole_marker(const Vec3& wrist, const Vec3& pole, float mirror_factor, float lower_twist_offset) {
  // The twist is on the right of the aim, so it turns about the marker's own Y; swapping the
  // factors would turn about the rig's Y.
  const Basis aim = Basis::from_quat(Quat::shortest_arc(Vec3(0.0f, 0.0f, 1.0f), pole));
  return Transform3D(aim * Basis::from_axis_angle(kUp, mirror_factor * lower_twist_offset), wrist);
}

}  // namespace orv::shell
