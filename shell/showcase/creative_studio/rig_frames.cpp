/*
 * Carries rotations and positions between a skeleton's bones and another node's frame, reading the
 * current poses on each call.
 */
#include "shell/showcase/creative_studio/rig_frames.h"

#include "engine/scene/skeleton3d.h"

namespace orv::shell::rig_frames {

Quat actor_rotation(const Skeleton3D& skeleton, const Node3D& actor, int bone, const Quat& r) {
  if (bone < 0 || bone >= skeleton.bone_count()) return Quat();
  const int parent = skeleton.bone_parent(bone);
  const Basis p = parent >= 0 ? skeleton.bone_global_pose(parent).basis : Basis();
  // Scale is removed so that the conjugation below yields a pure rotation. With L the local pose,
  // A x (A^-1 x r x A) x L equals r x A x L, which is the turn as seen by the actor.
  const Basis a = (actor.global_basis().inverse() * skeleton.global_basis() * p).orthonormalized();
  return (a.inverse() * Basis::from_quat(r) * a).get_rotation_quat();
}

void turn(Skeleton3D& skeleton, const Node3D& actor, int bone, const Quat& r) {
  if (bone < 0 || bone >= skeleton.bone_count()) return;
  skeleton.set_bone_pose_rotation(bone, actor_rotation(skeleton, actor, bone, r) * skeleton.bone_pose_rotation(bone));
}

Transform3D skeleton_to(const Skeleton3D& skeleton, const Node3D& frame) {
  return frame.global_transform().affine_inverse() * skeleton.global_transform();
}

// Has no range check of its own, so callers pass a bone that exists.
Vec3 bone_position(const Skeleton3D& skeleton, int bone, const Node3D& frame) {
  return skeleton_to(skeleton, frame) * skeleton.bone_global_pose(bone).origin;
}

}  // namespace orv::shell::rig_frames
