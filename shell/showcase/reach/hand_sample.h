#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "shell/showcase/reach/hand_continuity.h"

namespace orv::shell {

// One joint as the hand tracker reports it: its flags (the runtime's
// valid/tracked bits) and its transform in tracking space.
struct JointReading {
  std::uint32_t flags = 0;
  Transform3D pose;
};

// A sampled hand: poses in rig space (the tracking space), which joints
// carry an orientation, and the world points the consumers see (an
// infinite vector for every joint not tracked, estimated ones included).
struct HandReading {
  HandJointPoses poses;
  std::array<bool, 26> oriented{};
  std::array<Vec3, 26> points;
  bool wrist_orientation_tracked = false;
};

// Finger joints the runtime only estimates keep their pose this close to
// the wrist (metres); farther ones are dropped as implausible.
inline constexpr float ESTIMATED_JOINT_REACH = 0.25f;

// Classifies the 26 joints of one reading and maps tracked ones through
// `rig_world` into the world. Does not decide whether the sample is usable.
[[nodiscard]] HandReading read_joints(const std::array<JointReading, 26>& joints, const Transform3D& rig_world);

// A wrist basis from the index-to-little knuckles (their rest positions
// in the wrist bone's rest frame in `rest_in_wrist`, indexed by joint), or
// failing that from the palm; none when neither can orient it.
[[nodiscard]] std::optional<Basis> orient_wrist(const HandJointPoses& poses, const std::array<Vec3, 26>& rest_in_wrist);

// The whole sample: none (a missed sample) when the wrist has no finite
// position or no orientation, neither its own nor from knuckles or palm.
[[nodiscard]] std::optional<HandReading> sample_hand(const std::array<JointReading, 26>& joints,
                                                     const Transform3D& rig_world,
                                                     const std::array<Vec3, 26>& rest_in_wrist);

struct PinchState {
  std::optional<Vec3> pinch;  // the tips' midpoint while pinching
  float glow = 0.0f;          // 0..1, the skin's `pinch_glow`
};
// Thumb and index tips (world points, possibly infinite) at world scale
// `scale`: a pinch starts under 2 cm and, once begun, lasts until 3 cm
// (both times the scale). `pinching` is whether the hand had one before.
[[nodiscard]] PinchState pinch_of(const Vec3& thumb_tip, const Vec3& index_tip, float scale, bool pinching);

// What the shader is given for a tip: the point, or a far-away stand-in.
[[nodiscard]] Vec3 tip_uniform(const Vec3& tip);

}  // namespace orv::shell
