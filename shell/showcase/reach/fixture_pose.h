#pragma once

#include <array>

#include "shell/showcase/reach/hand_continuity.h"

namespace orv::shell {

// Scripted hands for scenes without hand tracking: a wrist frame from a
// position, the direction of the fingers and the way the palm faces, and
// a hand sculpted from the model's rest pose, open or closed. World space
// (the rig root is the identity while fixtures pose the arms).

// Y along `forward` ((0, 0, -1) when zero), Z the palm side: `palm_up`
// without its Y part, falling back to (0, 1, 0) and then (1, 0, 0) when
// that part vanishes; X = Y x Z.
[[nodiscard]] Transform3D fixture_wrist_frame(const Vec3& wrist, const Vec3& forward, const Vec3& palm_up);

// The unit direction from the wrist to the grasp point, or (0, 0, -1) when
// they coincide.
[[nodiscard]] Vec3 fixture_toward(const Vec3& wrist, const Vec3& grasp);

// The extra rotation a joint's rest basis gets in a sculpted hand (right
// side is `side` 1: thumb y and z turns and the finger splay mirror, the
// curls do not). The identity for joints that keep their rest pose.
[[nodiscard]] Basis fixture_bend(int side, int joint, bool closed);

// The 26 world poses of a sculpted hand: `rest_local` holds each joint
// bone's local rest transform relative to its parent joint (index by
// joint; the palm and wrist entries are unused).
[[nodiscard]] HandJointPoses sculpt_hand(int side, const Transform3D& wrist_frame, bool closed,
                                         const std::array<Transform3D, 26>& rest_local);

}  // namespace orv::shell
