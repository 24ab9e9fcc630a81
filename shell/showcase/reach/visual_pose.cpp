/*
 * Redraws a measured hand with the skeleton's own bone lengths, taking only directions from the
 * measurement. The rest pose is chained into a bind pose once; fit then moves the sample into the
 * wrist's frame, solves the digits from base to tip, and only after that corrects the thumb and
 * index, since those corrections read the solved joints. The result goes back to the space it came
 * from and is blended with the previous pose. Scratch data lives in Work, so fitting leaves the
 * object unchanged.
 */
#include "shell/showcase/reach/visual_pose.h"

#include <algorithm>
#include <cmath>

#include "engine/math/quat.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/scene/skeleton3d.h"

namespace orv::shell {

namespace {

constexpr std::array<int, 26> kParents = {-1, -1, 1, 2, 3, 4, 1, 6, 7, 8, 9, 1, 11, 12, 13, 14, 1, 16, 17, 18, 19, 1, 21, 22, 23, 24};
const Vec3 kInf(INFINITY);

// The angle in the YZ plane: 0 along +Y, a quarter turn along +Z. Sideways lean does not count.
float curl_of(const Vec3& d) { return std::atan2(d.z, d.y); }

// The rotation by the fraction `t` of `q`.
Quat part_of(const Quat& q, float t) { return Quat().slerp(q, t); }

}  // namespace

// The hand being fitted, in the hand frame.
struct VisualPose::Work {
  HandJointPoses sample;  // measured
  const std::array<bool, 26>* oriented = nullptr;
  const HandJointPoses* previous = nullptr;  // rig space, or null
  HandJointPoses local;                      // fitted

  // Turns a digit's four joints as one rigid piece about its base, so the base stays put and the
  // link lengths survive.
  void swing(int base, const Quat& rotation) {
    const Basis r = Basis::from_quat(rotation);
    const Vec3 pivot = local[base].origin;
    for (int j = base; j < base + 4; ++j) {
      local[j].origin = pivot + r * (local[j].origin - pivot);
      local[j].basis = r * local[j].basis;
    }
  }
};

VisualPose::VisualPose(const std::array<Transform3D, 26>& rest_local) : rest_(rest_local) {
  bind_[WRIST] = Transform3D();
  // Parents have lower indices than their children, so one forward pass is enough.
  for (int j = 2; j < 26; ++j) bind_[j] = bind_[kParents[j]] * rest_[j];
}

std::optional<VisualPose> VisualPose::from_skeleton(const Skeleton3D& skeleton, const std::array<int, 26>& bones) {
  std::array<Transform3D, 26> rest;
  for (int j = 1; j < 26; ++j) {
    // Joint 0 may lack a bone, but a gap at any other joint gives no pose at all.
    if (bones[j] < 0) return std::nullopt;
  }
  for (int j = 2; j < 26; ++j) {
    // Relative to the parent joint's bone, whatever bones lie between.
    rest[j] = skeleton.bone_global_rest(bones[kParents[j]]).affine_inverse() * skeleton.bone_global_rest(bones[j]);
  }
  return VisualPose(rest);
}

float VisualPose::pinch_strength(const HandJointPoses& poses) {
  const float d = glm::length(poses[5].origin - poses[10].origin);
  if (!std::isfinite(d)) return 0.0f;
  // Full strength up to 0.017 between thumb and index tips, none from 0.042, and one half midway
  // at 0.0295.
  return 1.0f - smoothstep_as_float(0.017, 0.042, d);
}

float VisualPose::point_strength(const HandJointPoses& p) {
  const Vec3 first = p[8].origin - p[7].origin;
  const Vec3 last = p[10].origin - p[9].origin;
  const Vec3 middle = p[14].origin - p[13].origin;
  if (!is_finite(first) || !is_finite(last) || !is_finite(middle)) return 0.0f;
  // High only when both hold: the middle finger is bent away from the index's first link, and the
  // index's last link still runs along its first.
  return smoothstep_as_float(0.7, 1.45, angle_between(first, middle)) * (1.0f - smoothstep_as_float(0.39, 0.83, angle_between(first, last)));
}

void VisualPose::fit(HandJointPoses& poses, const std::array<bool, 26>& oriented, const HandJointPoses* previous,
                     double follow) const {
  // Measured on the raw poses, because the fit moves the tips. Pinch then weakens both pointing
  // and the grip correction, so they do not work against it.
  const float pinch = pinch_strength(poses);
  const Transform3D wrist = poses[WRIST];
  const Transform3D to_hand = wrist.affine_inverse();
  Work w;
  w.oriented = &oriented;
  w.previous = previous;
  for (int j = 2; j < 26; ++j) {
    // A joint without a finite origin gets an infinite one, which later fails the link test in
    // solve_digit.
    w.sample[j] = is_finite(poses[j].origin) ? to_hand * poses[j] : Transform3D(Basis(), kInf);
  }
  w.local[WRIST] = Transform3D();
  const float pointing = point_strength(w.sample) * (1.0f - pinch);
  for (int base : FINGERS) {
    // The joint before a finger's base is taken from the bind pose, not from the measurement.
    w.local[base - 1] = bind_[base - 1];
    solve_digit(w, base, base == INDEX ? pointing : 0.0f);
  }
  solve_digit(w, THUMB, 0.0f);
  clear_grip(w, 1.0f - pinch);
  if (pinch > 0.0f) oppose(w, pinch);
  for (int j = 2; j < 26; ++j) poses[j] = wrist * w.local[j];
  if (previous != nullptr && follow < 1.0) blend(poses, *previous, static_cast<float>(follow));
}

void VisualPose::solve_digit(Work& w, int base, float pointing) const {
  const bool thumb = base == THUMB;
  float curl = 0.0f;
  float spread = 0.0f;
  for (int j = base; j < base + 3; ++j) {
    Transform3D pose = w.local[kParents[j]] * rest_[j];
    const Vec3 link = rest_[j + 1].origin;
    Vec3 measured = w.sample[j + 1].origin - w.sample[j].origin;
    // Compares the measured link with the rest link. A rest length of 0.04 measured as 0.02 gives
    // 0.5 and is rejected; missing joints give a ratio that is not finite and are rejected too.
    const float ratio = glm::length(measured) / glm::length(link);
    if (!std::isfinite(ratio) || ratio < 0.55f || ratio > 1.6f) {
      if ((*w.oriented)[j] && is_finite(w.sample[j].origin)) {
        measured = w.sample[j].basis[1];
      } else {
        // Without a usable link or orientation, the joint repeats its previous rotation relative
        // to its parent, or stays at rest if there is no previous pose.
        if (w.previous != nullptr) {
          const HandJointPoses& prev = *w.previous;
          const Basis relative = prev[kParents[j]].basis.transposed() * prev[j].basis;
          pose.basis = (w.local[kParents[j]].basis * relative).orthonormalized();
        }
        const Vec3 bone = normalized(pose.basis * link);
        // Curl and spread are still updated, since the next joint measures its bend from them.
        curl = curl_of(bone);
        if (j == base) spread = std::asin(std::clamp(bone.x, -1.0f, 1.0f));
        w.local[j] = pose;
        continue;
      }
    }
    Vec3 direction = normalized(measured);
    if (!thumb) {
      const float angle = curl_of(direction);
      if (j == base) {
        curl = std::clamp(angle, -0.55f, 1.8f);
        const Vec3 rest_dir = normalized(bind_[j + 1].origin - bind_[j].origin);
        const float fan = std::asin(std::clamp(rest_dir.x, -1.0f, 1.0f));
        const float observed = std::asin(std::clamp(direction.x, -0.48f, 0.48f));
        // Keeps three quarters of the departure from the rest fan and fades the whole spread out
        // as the finger curls. A fan of 0.10 and an observed 0.30 give 0.25 up to a curl of 0.55,
        // and 0 from 1.5.
        spread = (fan + 0.75f * (observed - fan)) * (1.0f - smoothstep_as_float(0.55, 1.5, curl));
      } else {
        const float high = j == base + 1 ? 2.1f : 1.55f;
        const float bend = std::clamp(static_cast<float>(wrap_angle(angle - curl)), -0.26f, high);
        // Pointing pulls the bend most of the way to nearly straight: at full pointing a bend of
        // 0.4 becomes 0.4 - 0.85 * 0.355, about 0.10.
        curl += bend + 0.85f * pointing * (std::clamp(bend, -0.018f, 0.045f) - bend);
      }
      // Rebuilding the direction from curl and one shared spread keeps a finger's measured links
      // in a single plane, so its joints cannot bend sideways.
      direction = Basis::from_axis_angle(Vec3(0, 0, 1), -spread) * Vec3(0.0f, std::cos(curl), std::sin(curl));
    }
    Quat swing = Quat::shortest_arc(normalized(pose.basis * link), direction);
    if (thumb) {
      // The absolute value is needed because a quaternion and its negative are the same rotation.
      // A thumb swing of 2.0 is cut to the fraction 0.8, which is 1.6.
      const float angle = 2.0f * std::acos(std::min(1.0f, std::abs(swing.w)));
      if (angle > 1.6f) swing = part_of(swing, 1.6f / angle);
    }
    pose.basis = Basis::from_quat(swing) * pose.basis;
    w.local[j] = pose;
  }
  w.local[base + 3] = w.local[base + 2] * rest_[base + 3];
}

// Lifts the thumb over the curled middle finger in a fist. The sign flip makes one test serve both
// hands: with the index base at x 0.02, a thumb tip at 0 gives full weight and one at 0.05 gives
// none.
void VisualPose::clear_grip(Work& w, float strength) {
  HandJointPoses& l = w.local;
  const float index_x = l[INDEX].origin.x;
  const float across = (index_x - l[5].origin.x) * (index_x < 0.0f ? -1.0f : 1.0f);
  const float middle_curl = angle_between(l[13].origin - l[12].origin, l[14].origin - l[13].origin);
  const float weight = strength * smoothstep_as_float(-0.022, 0.0, across) * smoothstep_as_float(0.45, 1.15, middle_curl);
  if (weight <= 0.0f) return;
  const Vec3 pivot = l[THUMB].origin;
  Vec3 reach = l[5].origin - pivot;
  reach.x = 0.0f;
  const float clearance = std::max(l[13].origin.z, l[14].origin.z) + 0.015f - pivot.z;
  const float target = std::asin(std::clamp(clearance / std::max(glm::length(reach), 0.001f), 0.0f, 0.94f));
  // Clamped at zero, so a thumb that already clears the finger is not pushed back down.
  const float turn = std::clamp(target - std::atan2(reach.z, reach.y), 0.0f, 0.98f) * weight;
  w.swing(THUMB, Quat::from_axis_angle(Vec3(1, 0, 0), turn));
}

void VisualPose::oppose(Work& w, float strength) {
  HandJointPoses& l = w.local;
  const Vec3 a = l[THUMB].origin;
  const Vec3 b = l[INDEX].origin;
  const Vec3 thumb_tip = l[5].origin;
  const Vec3 index_tip = l[10].origin;
  const float span = glm::length(b - a);
  if (span <= 0.0f) return;
  const Vec3 axis = (b - a) / span;
  const float ta = length_squared(thumb_tip - a);
  // The tips can reach two spheres around their bases, which meet in a circle; this is how far
  // along the axis its centre lies. Tip distances of 0.10 and 0.08 with bases 0.10 apart give
  // 0.068, and a radius of about 0.073.
  const float along = (ta - length_squared(index_tip - b) + span * span) / (2.0f * span);
  const float radius = std::sqrt(std::max(0.0f, ta - along * along));
  const Vec3 outward = slide((thumb_tip + index_tip) * 0.5f - a, axis);
  // If the circle is tiny or the tips show no clear side of the axis, there is no stable contact
  // point and the digits stay as solved.
  if (radius < 0.005f || length_squared(outward) < 0.0001f) return;
  const Vec3 contact = a + axis * along + normalized(outward) * radius;
  for (int base : {THUMB, INDEX}) {
    const Vec3 pivot = l[base].origin;
    const Quat turn = Quat::shortest_arc(l[base + 3].origin - pivot, contact - pivot);
    const float angle = angle_between(l[base + 3].origin - pivot, contact - pivot);
    // Limits the turn to 0.6: at full strength an angle of 1.2 gets weight 0.5.
    const float weight = strength * std::min(1.0f, 0.6f / std::max(angle, 0.001f));
    w.swing(base, part_of(turn, weight));
  }
}

// Blends rotations only and rebuilds the origins from the rest links, parent first. Blending the
// positions themselves would shorten the bones on the way.
void VisualPose::blend(HandJointPoses& poses, const HandJointPoses& previous, float follow) const {
  poses[WRIST] = previous[WRIST].interpolate_with(poses[WRIST], follow);
  for (int j = 2; j < 26; ++j) {
    const Transform3D& parent = poses[kParents[j]];
    poses[j].basis = previous[j].basis.slerp(poses[j].basis, follow);
    poses[j].origin = parent * rest_[j].origin;
  }
}

}  // namespace orv::shell
