/*
 * Turns skeleton-space joint poses into bone poses, and fills the gaps in sampled hands
 * beforehand. The completing methods change the caller's array, while the modification pass reads
 * what the rig has stored in `joint_poses`. In that pass the forearm is aimed first, then the hand
 * bone is put on the wrist, then each finger joint is written relative to its parent joint.
 */
#include "shell/showcase/reach/matrix_hand_pose_modifier.h"

#include "engine/math/quat.h"
#include "engine/scene/skeleton3d.h"

namespace orv::shell {

void MatrixHandPoseModifier::_process_modification(double) {
  Skeleton3D* sk = skeleton();
  if (!sk) return;
  for (int side = 0; side < 2; ++side) {
    if (!wrist_tracked[side] || !side_ready(side) || !joint_poses[side]) continue;
    const HandJointPoses& poses = *joint_poses[side];
    place_wrist(*sk, side, poses[WRIST]);
    for (int j = 2; j < 26; ++j) {
      const int bone = _joint_bones[side][j];
      if (bone < 0) continue;
      set_local_pose(*sk, bone, poses[JOINT_PARENTS[j]].affine_inverse() * poses[j]);
    }
  }
}

void MatrixHandPoseModifier::place_wrist(Skeleton3D& sk, int side, const Transform3D& wrist) {
  if (arms_active) reach_forearm(sk, _forearm_bones[side], wrist.origin);
  const int hand = _joint_bones[side][WRIST];
  // The parent's pose is read after the forearm has moved, so the hand's local pose makes up
  // whatever gap is left and the bone lands on the wrist.
  set_local_pose(sk, hand, sk.bone_global_pose(sk.bone_parent(hand)).affine_inverse() * wrist);
}

void MatrixHandPoseModifier::reach_forearm(Skeleton3D& sk, const std::array<int, 4>& forearm, const Vec3& wrist_point) {
  const int lower = forearm[0];
  const Vec3 d = wrist_point - sk.bone_global_pose(lower).origin;
  const float reach = glm::length(d);
  if (reach <= 0.02f) return;
  const int parent = sk.bone_parent(lower);
  const Basis above = parent >= 0 ? sk.bone_global_pose(parent).basis : Basis();
  // Pose rotations are relative to the parent bone, so the aim is brought into its frame; a lower
  // arm without a parent uses the identity.
  const Vec3 direction = normalized(above.inverse() * (d / reach));
  const Quat aim = Quat::shortest_arc(Vec3(0, 1, 0), direction);
  const Quat rest = sk.bone_rest(lower).basis.get_rotation_quat();
  sk.set_bone_pose_rotation(lower, (aim * rest).normalized());
  for (int k = 1; k < 4; ++k) {
    // A reach of 0.24 m puts each twist bone 0.06 m past the one before; the hand bone covers the
    // last quarter.
    sk.set_bone_pose_position(forearm[k], Vec3(0.0f, reach / 4.0f, 0.0f));
    sk.set_bone_pose_rotation(forearm[k], Quat());
  }
}

void MatrixHandPoseModifier::resolve_fingers(int side, HandJointPoses& poses,
                                             const std::array<bool, 26>& oriented) const {
  const Skeleton3D* sk = skeleton();
  if (!sk) return;
  auto rest_of = [&](int j) {
    const int bone = _joint_bones[side][j];
    return bone >= 0 ? sk->bone_rest(bone) : Transform3D();
  };
  // Ascending order matters: a joint builds on its parent's pose, which has to be complete by
  // then. The wrist must therefore be valid on entry.
  for (int j = 2; j < 26; ++j) {
    if (oriented[j]) continue;
    const Transform3D rest = poses[JOINT_PARENTS[j]] * rest_of(j);
    if (!is_finite(poses[j].origin)) {
      poses[j] = rest;
      continue;
    }
    Basis basis = rest.basis;
    const int next = j + 1;
    if (next < 26 && JOINT_PARENTS[next] == j) {
      const Vec3 segment = poses[next].origin - poses[j].origin;
      // The next joint is not completed yet, so its origin may be infinite; that, or a segment
      // under 1 mm, keeps the rest turn.
      if (is_finite(segment) && length_squared(segment) > 0.000001f) {
        const Vec3 rest_dir = rest.basis * rest_of(next).origin;
        basis = Basis::from_quat(Quat::shortest_arc(rest_dir, segment)) * basis;
      }
    }
    poses[j].basis = basis;
  }
}

void MatrixHandPoseModifier::fit_skin(int side, HandJointPoses& poses, const std::array<bool, 26>& oriented,
                                      double follow) {
  const Skeleton3D* sk = skeleton();
  if (!sk) return;
  if (!fitters_[side]) {
    fitters_[side] = VisualPose::from_skeleton(*sk, _joint_bones[side]);
    if (!fitters_[side]) return;
  }
  // Points into `joint_poses`, so it is the earlier pose only as long as the caller stores the new
  // one after this call.
  const HandJointPoses* previous = joint_poses[side] ? &*joint_poses[side] : nullptr;
  fitters_[side]->fit(poses, oriented, previous, follow);
}

}  // namespace orv::shell
