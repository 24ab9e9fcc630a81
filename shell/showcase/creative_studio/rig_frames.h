#pragma once

#include "engine/math/quat.h"
#include "engine/math/transform.h"

namespace orv {
class Node3D;
class Skeleton3D;
}  // namespace orv

// Turning bones by rotations stated in a figure's own frame (+x its left,
// +y up, +z its front), shared by the guide's bodies and the teacher.
namespace orv::shell::rig_frames {

// The rotation that, multiplied from the left onto the bone's local pose
// rotation, turns the bone by `r` as seen in `actor`'s frame: with P the
// basis of the bone's parent pose in skeleton space (the identity for a
// root bone) and A = (actor world basis)^-1 x skeleton world basis x P,
// orthonormalised, the rotation of A^-1 x r x A. The identity for a bone
// the skeleton does not have.
[[nodiscard]] Quat actor_rotation(const Skeleton3D& skeleton, const Node3D& actor, int bone, const Quat& r);
// Turns the bone's local pose by `r` in the actor's frame; nothing for -1.
void turn(Skeleton3D& skeleton, const Node3D& actor, int bone, const Quat& r);
// Skeleton space to `frame`'s space: frame world^-1 x skeleton world.
[[nodiscard]] Transform3D skeleton_to(const Skeleton3D& skeleton, const Node3D& frame);
// The bone's pose origin (the skeleton's own pose) in `frame`'s space.
[[nodiscard]] Vec3 bone_position(const Skeleton3D& skeleton, int bone, const Node3D& frame);

}  // namespace orv::shell::rig_frames
