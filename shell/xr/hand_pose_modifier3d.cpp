/*
 * Poses the arm and hand bones of a rig from hand tracker joints, one side at a time. Bone numbers
 * are looked up on entering the tree; an update then passes over a side whose wrist is untracked,
 * whose bones are incomplete or whose tracker has no data. In arm mode the elbow is moved first,
 * then the forearm is pointed at the wrist, and the hand and fingers come last. The order matters
 * because the forearm and hand steps read global poses that the step before has changed.
 */
#include "shell/xr/hand_pose_modifier3d.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/scene/skeleton3d.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"

namespace orv::shell {

namespace {

// The direction u turned toward v by the fraction t of the angle between them.
Vec3 slerp_direction(const Vec3& u, const Vec3& v, double t) {
  Vec3 axis = glm::cross(u, v);
  if (length_squared(axis) < 1e-12f) return normalized(u + (v - u) * float(t));
  return Quat::from_axis_angle(axis, float(angle_between(u, v) * t)).xform(u);
}

// Applies `turn` (skeleton space) to the bone as it stands.
void turn_globally(Skeleton3D& sk, int bone, const Quat& turn) {
  const int parent = sk.bone_parent(bone);
  const Basis parent_basis = parent >= 0 ? sk.bone_global_pose(parent).basis : Basis();
  const Basis global = sk.bone_global_pose(bone).basis;
  // A global basis is parent times local, so the turned bone needs local = inverse(parent) * turn
  // * global. Only the rotation is written; the bone's origin stays where it is.
  sk.set_bone_pose_rotation(bone, (parent_basis.inverse() * Basis::from_quat(turn) * global).get_rotation_quat());
}

// From the wrist back along the forearm, in the hand joints' frames.
Vec3 back_direction(const Transform3D& wrist) { return normalized(wrist.basis[2]); }
// From the wrist toward the fingers.
Vec3 long_axis(const Transform3D& wrist) { return -normalized(wrist.basis[2]); }

}  // namespace

void HandPoseModifier3D::_enter_tree() {
  SkeletonModifier3D::_enter_tree();
  find_bones();
}

void HandPoseModifier3D::find_bones() {
  const Skeleton3D* sk = skeleton();
  for (int side = 0; side < 2; ++side) {
    const std::string prefix = BONE_PREFIXES[side];
    auto find = [&](const std::string& suffix) { return sk ? sk->find_bone(prefix + suffix) : -1; };
    _joint_bones[side].fill(-1);
    for (int j = 1; j < 26; ++j) _joint_bones[side][j] = find(JOINT_NAMES[j]);
    _upper_bones[side] = find("UpperArm");
    _forearm_bones[side] = {find("LowerArm"), find("LowerArmTwist1"), find("LowerArmTwist2"), find("LowerArmTwist3")};
    bool ready = _upper_bones[side] >= 0 && _joint_bones[side][WRIST] >= 0;
    for (int b : _forearm_bones[side]) ready = ready && b >= 0;
    // pose_side() reads the pose of the hand's parent without checking its number, so a hand bone
    // without a parent makes the side not ready.
    ready = ready && sk && sk->bone_parent(_joint_bones[side][WRIST]) >= 0;
    side_ready_[side] = ready;
    if (sk && !ready)
      log::warn("%s: the skeleton lacks the %s arm or hand bones; that side is not posed", name().c_str(),
                prefix.c_str());
  }
}

const XRHandTracker* HandPoseModifier3D::hand_tracker(int side) const {
  XRServer* server = tree() ? XRServer::of(*tree()) : nullptr;
  return server ? server->tracker_as<XRHandTracker>(TRACKERS[side]) : nullptr;
}

void HandPoseModifier3D::_process_modification(double) {
  Skeleton3D* sk = skeleton();
  if (!sk) return;
  for (int side = 0; side < 2; ++side) {
    if (!wrist_tracked[side] || !side_ready_[side]) continue;
    const XRHandTracker* hand = hand_tracker(side);
    if (!hand || !hand->has_tracking_data()) continue;
    pose_side(*sk, side, *hand);
  }
}

void HandPoseModifier3D::pose_side(Skeleton3D& sk, int side, const XRHandTracker& hand) {
  const Transform3D wrist = hand.joint_transform(HandJoint::Wrist).orthonormalized();
  const int hand_bone = _joint_bones[side][WRIST];
  const int parent = sk.bone_parent(hand_bone);
  if (arms_active) {
    // Comes before reach_wrist(), which starts from the elbow that this may move. An elbow from
    // body tracking is kept instead of being estimated from the wrist.
    if (!body_elbow_tracked[side])
      align_forearm_to_wrist(sk, side, _upper_bones[side], _forearm_bones[side][0], wrist, torso_basis);
    reach_wrist(sk, _forearm_bones[side], wrist.origin);
    const Vec3 v = wrist.origin - sk.bone_global_pose(_forearm_bones[side][0]).origin;
    // 0.0004 is 2 cm squared, the same limit at which reach_wrist() gives up: so short a forearm
    // has no dependable direction, and the bend is set to 0.
    wrist_bend_rad[side] = length_squared(v) > 0.0004f ? angle_between(v, long_axis(wrist)) : 0.0f;
  } else {
    wrist_bend_rad[side] = 0.0f;
    // The last forearm bone moves with the hand; the rest of the arm stays.
    const Transform3D target = wrist * sk.bone_rest(hand_bone).affine_inverse();
    const int grand = sk.bone_parent(parent);
    const Transform3D above = grand >= 0 ? sk.bone_global_pose(grand) : Transform3D();
    // The target is where the hand's parent must stand for the hand, at its rest offset, to land
    // on the wrist. It is written relative to the bone above, or directly when there is none.
    set_local_pose(sk, parent, above.affine_inverse() * target);
  }
  set_local_pose(sk, hand_bone, sk.bone_global_pose(parent).affine_inverse() * wrist);
  if (!hand_tracked[side]) return;
  for (int j = 2; j < 26; ++j) {
    const int bone = _joint_bones[side][j];
    if (bone < 0) continue;
    const Transform3D& joint = hand.joint_transform(HandJoint(j));
    const Transform3D& of_parent = hand.joint_transform(HandJoint(JOINT_PARENTS[j]));
    // Index proximal (7) is written relative to index metacarpal (6), and that relative to the
    // wrist (1). The rig's finger bones must be parented like JOINT_PARENTS for the joints to land
    // on the tracked ones.
    set_local_pose(sk, bone, of_parent.affine_inverse() * joint);
  }
}

void HandPoseModifier3D::set_local_pose(Skeleton3D& sk, int bone, const Transform3D& t) {
  BonePose pose;
  pose.position = t.origin;
  pose.rotation = t.basis.get_rotation_quat();
  pose.scale = Vec3(1.0f);
  sk.set_bone_pose(bone, pose);
}

void HandPoseModifier3D::align_forearm_to_wrist(Skeleton3D& sk, int side, int upper_bone, int lower_bone,
                                                const Transform3D& wrist, const Basis& hip_basis) {
  const Transform3D upper = sk.bone_global_pose(upper_bone);
  const Transform3D lower = sk.bone_global_pose(lower_bone);
  const Vec3 back = lower.origin - wrist.origin;
  const float len = length(back);
  if (len <= 0.05f) return;
  const Vec3 d = back / len;
  const Vec3 b = back_direction(wrist);
  const double o = side == 0 ? 1.0 : -1.0;
  const Vec3 c = hip_basis.inverse() * b;
  // The wrist counts for more the further it points the forearm down, back or outward. On the
  // left, c = (1, 0, 0) gives 0.3 + 0.18 = 0.48, and with the other factors at 1 a blend of 0.384.
  // Straight up gives 0.3 - 0.8, clamped to 0, and the arm is left alone.
  const double down_back = std::clamp(0.3 - 0.8 * c.y - 0.65 * c.z + 0.18 * o * c.x, 0.0, 1.0);
  const double forward_penalty = 1.0 - smoothstep(0.15, 0.65, c.z);
  const double up_penalty = 1.0 - smoothstep(0.05, 0.5, c.y);
  const double inward_penalty = 1.0 - smoothstep(0.25, 0.75, -o * c.x);
  const double oppose_guard = smoothstep(-0.75, -0.15, glm::dot(d, b));
  const double blend = 0.8 * down_back * forward_penalty * up_penalty * inward_penalty * oppose_guard;
  if (blend <= 0.001) return;
  Vec3 t = normalized(slerp_direction(d, b, blend));
  const double turned = angle_between(d, t);
  // A turn over the limit is scaled back: a blend of 0.8 across an 80 degree gap asks for 64
  // degrees, and 52 / 64 of that is taken.
  if (turned > MAX_FOREARM_TURN) t = normalized(slerp_direction(d, t, MAX_FOREARM_TURN / turned));
  const Vec3 elbow = wrist.origin + t * len;
  const Vec3 v = elbow - upper.origin;
  const float ulen = length(v);
  if (ulen <= 0.05f) return;
  turn_globally(sk, upper_bone, Quat::shortest_arc(normalized(upper.basis[1]), v / ulen));
  // The upper arm runs along its +y, so this offset changes its length until the elbow lies
  // exactly on the chosen point.
  sk.set_bone_pose_position(lower_bone, Vec3(0.0f, ulen, 0.0f));
}

void HandPoseModifier3D::reach_wrist(Skeleton3D& sk, const std::array<int, 4>& forearm, const Vec3& wrist_point) {
  const Transform3D lower = sk.bone_global_pose(forearm[0]);
  const Vec3 v = wrist_point - lower.origin;
  const float len = length(v);
  if (len <= 0.02f) return;
  turn_globally(sk, forearm[0], Quat::shortest_arc(normalized(lower.basis[1]), v / len));
  // Four bones give four equal steps: a 24 cm forearm has its twist bones 6, 12 and 18 cm from the
  // elbow, and pose_side() then puts the hand at 24.
  const float step = len / float(forearm.size());
  for (std::size_t k = 1; k < forearm.size(); ++k) {
    sk.set_bone_pose_position(forearm[k], Vec3(0.0f, step, 0.0f));
    sk.set_bone_pose_rotation(forearm[k], Quat());
  }
}

}  // namespace orv::shell
