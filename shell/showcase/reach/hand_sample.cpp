/*
 * Turns raw joint readings into rig-space poses plus world-space points, with infinity marking
 * what is missing. A hand needs a tracked wrist position; a missing wrist orientation is rebuilt
 * from the knuckles, or failing that from the palm. The pinch and tip helpers accept the same
 * infinite points.
 */
#include "shell/showcase/reach/hand_sample.h"

#include <cmath>

#include "engine/math/scalar.h"
#include "engine/xr/xr_types.h"

namespace orv::shell {

namespace {

constexpr int kWrist = 1;
constexpr int kPalm = 0;
constexpr std::array<int, 4> kKnuckles = {7, 12, 17, 22};
const Vec3 kInf(INFINITY);

bool has(std::uint32_t flags, std::uint32_t bits) { return (flags & bits) == bits; }

// Z away from `forward`, X from `up` across it, Y completing the frame.
Basis look_at(const Vec3& forward, const Vec3& up) {
  const Vec3 z = -normalized(forward);
  const Vec3 x = normalized(glm::cross(up, z));
  return Basis(x, glm::cross(z, x), z);
}

// Uses the outermost two knuckles that are present. Two are needed, and they must not line up with
// the wrist, since a line leaves the roll open.
std::optional<Basis> from_knuckles(const HandJointPoses& poses, const std::array<Vec3, 26>& rest_in_wrist) {
  int first = -1;
  int last = -1;
  for (int k : kKnuckles) {
    if (!is_finite(poses[k].origin)) continue;
    if (first < 0) first = k;
    last = k;
  }
  if (first < 0 || first == last) return std::nullopt;
  const Vec3 wrist = poses[kWrist].origin;
  const Vec3 a = poses[first].origin - wrist;
  const Vec3 b = poses[last].origin - wrist;
  if (length_squared(glm::cross(a, b)) <= 0.00000001f) return std::nullopt;
  const Vec3 ra = rest_in_wrist[first];
  const Vec3 rb = rest_in_wrist[last];
  // The same frame is built from the observed and the rest knuckles; observed times the inverse of
  // rest is the rotation that carries the rest hand onto the seen one.
  return look_at(a + b, b - a) * look_at(ra + rb, rb - ra).transposed();
}

std::optional<Basis> from_palm(const HandJointPoses& poses) {
  const Vec3 forward = poses[kPalm].origin - poses[kWrist].origin;
  if (!is_finite(forward) || length_squared(forward) < 0.000001f) return std::nullopt;
  const Vec3 y = normalized(forward);
  // Near the X axis the slide of X would vanish, so Y takes over. The roll about the fingers is a
  // convention here, not a measurement.
  const Vec3 reference = std::abs(y.x) >= 0.9f ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
  const Vec3 x = normalized(slide(reference, y));
  return Basis(x, y, glm::cross(x, y));
}

}  // namespace

HandReading read_joints(const std::array<JointReading, 26>& joints, const Transform3D& rig_world) {
  HandReading out;
  const Vec3 wrist = joints[kWrist].pose.origin;
  for (int i = 0; i < 26; ++i) {
    const JointReading& j = joints[i];
    const bool tracked = has(j.flags, kJointPositionValid | kJointPositionTracked) && is_finite(j.pose.origin);
    bool oriented = has(j.flags, kJointPositionValid | kJointOrientationValid) && j.pose.is_finite() &&
                    j.pose.basis.determinant() > 0.0001f;
    // An untracked joint still gets a pose if it is oriented and close enough to the wrist. Palm
    // and wrist are excluded, as the wrist is the anchor of this test.
    const bool estimated =
        !tracked && oriented && i > kWrist && glm::length(j.pose.origin - wrist) <= ESTIMATED_JOINT_REACH;
    if (!tracked && !estimated) oriented = false;
    if (i == kWrist) out.wrist_orientation_tracked = oriented && has(j.flags, kJointAllFlags);
    out.oriented[i] = oriented;
    if (tracked || estimated) {
      out.poses[i] = oriented ? j.pose.orthonormalized() : j.pose;
    } else {
      out.poses[i] = Transform3D(Basis(), kInf);
    }
    // Estimated joints keep an infinite point, so code reading points sees tracked positions only.
    out.points[i] = tracked ? rig_world * j.pose.origin : kInf;
  }
  return out;
}

std::optional<Basis> orient_wrist(const HandJointPoses& poses, const std::array<Vec3, 26>& rest_in_wrist) {
  if (auto basis = from_knuckles(poses, rest_in_wrist)) return basis;
  return from_palm(poses);
}

std::optional<HandReading> sample_hand(const std::array<JointReading, 26>& joints, const Transform3D& rig_world,
                                       const std::array<Vec3, 26>& rest_in_wrist) {
  HandReading reading = read_joints(joints, rig_world);
  if (!is_finite(reading.points[kWrist])) return std::nullopt;
  // Filling in the basis leaves `wrist_orientation_tracked` false, so a rebuilt orientation stays
  // distinguishable from a tracked one.
  if (!reading.oriented[kWrist]) {
    const auto basis = orient_wrist(reading.poses, rest_in_wrist);
    if (!basis) return std::nullopt;
    reading.poses[kWrist].basis = *basis;
    reading.oriented[kWrist] = true;
  }
  return reading;
}

PinchState pinch_of(const Vec3& thumb_tip, const Vec3& index_tip, float scale, bool pinching) {
  PinchState out;
  if (!is_finite(thumb_tip) || !is_finite(index_tip)) return out;
  // The wider limit while pinching prevents flicker: at scale 1, tips 2.5 cm apart keep a pinch
  // but do not start one.
  const float limit = (pinching ? 0.03f : 0.02f) * scale;
  const float d = glm::length(thumb_tip - index_tip);
  out.glow = static_cast<float>(1.0 - smoothstep(0.016, 0.055, d / scale));
  if (d < limit) out.pinch = (thumb_tip + index_tip) * 0.5f;
  return out;
}

// A missing tip becomes a far but finite point, so no infinity or NaN is passed on.
Vec3 tip_uniform(const Vec3& tip) { return is_finite(tip) ? tip : Vec3(1000000.0f); }

}  // namespace orv::shell
