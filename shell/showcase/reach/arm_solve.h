#pragma once

#include <array>
#include <optional>

#include "engine/math/transform.h"

namespace orv::shell {

// The skeleton targets of the glyph arms that hand tracking does not give:
// where the torso faces, where the head and hips are, which way each elbow
// bends and how much of the upper arm may be shown. All in rig space
// (metres, radians, +Y up); side 0 is left, 1 right.

inline constexpr float UPPER_ARM_LEN = 0.29f;
inline constexpr float FOREARM_LEN = 0.27f;
inline constexpr float ARM_REACH = UPPER_ARM_LEN + FOREARM_LEN;
inline constexpr float SPINE_HEIGHT = 0.62f;
inline constexpr float TORSO_DEADZONE_DEG = 28.0f;

// How far the torso lags the head: it follows the head's yaw within the
// dead zone, pulled sideways by the line between the two wrists when the
// hands are held wide apart.
struct TorsoYaw {
  float yaw = 0.0f;
  bool initialised = false;

  // The yaw the torso heads for this frame (before smoothing).
  [[nodiscard]] float target(float head_yaw, const std::array<Vec3, 2>& wrists,
                             const std::array<bool, 2>& tracked) const;
  // One step; a step with delta <= 0 (or the first one) snaps to the head.
  void update(const Basis& raw_head, const std::array<Vec3, 2>& wrists, const std::array<bool, 2>& tracked,
              double delta);
};

// The head's yaw about +Y from its +Z axis, or `fallback` when that axis is
// (nearly) vertical.
[[nodiscard]] float head_yaw_of(const Basis& raw_head, float fallback);

// How well a wrist at `r` metres from the shoulder tells where the elbow
// is: 0 when the hand lies on the shoulder or the arm is at full stretch.
[[nodiscard]] float reach_quality(float r);

struct BodyTargets {
  Transform3D head;
  Transform3D hip;
};
// The head and hip targets from the camera and the torso yaw: the head
// turns only part of the way from the torso toward where the camera looks.
[[nodiscard]] BodyTargets body_targets(const Transform3D& camera, float torso_yaw);

// Where the head is assumed, first usable source wins: a fixture head, the
// viewport camera, the head tracker; none usable gives an identity basis at
// the wrists' centre + (0, 0.24, 0.4). Usable means finite with a basis
// determinant beyond 0.0001; the answer is orthonormalised.
[[nodiscard]] Transform3D choose_head(const std::optional<Transform3D>& fixture_head,
                                      const std::optional<Transform3D>& camera,
                                      const std::optional<Transform3D>& tracker, const Vec3& wrist_centre);

// One side's elbow pole and arm presence carried from frame to frame.
struct ArmPole {
  Vec3 last_pole{0.0f};       // zero before the first step and after a hide
  float arm_presence = 0.0f;  // 0..1, the skin's `upper_arm_presence`
};

struct PoleInput {
  int side = 0;
  Vec3 shoulder{0.0f};
  Vec3 wrist{0.0f};
  Basis hip;
  double delta = 0.0;
  bool fixture = false;
  bool wrist_orientation_tracked = false;
  // The body tracker's elbow, an infinite vector when there is none.
  Vec3 measured_elbow{INFINITY};
};

struct PoleResult {
  Vec3 pole{0.0f};  // unit direction from the wrist toward which the elbow bends
  float reach_quality = 0.0f;
  float measured_quality = 0.0f;
};

// Moves the side's pole (at most 4 rad/s) and eases its arm presence.
[[nodiscard]] PoleResult step_pole(ArmPole& state, const PoleInput& in);

// The elbow pole marker's transform for the limb solver: origin at the
// wrist, +Z along the pole, turned about +Y so that the solver's own
// mirror turn cancels.
[[nodiscard]] Transform3D pole_marker(const Vec3& wrist, const Vec3& pole, float mirror_factor,
                                      float lower_twist_offset);

}  // namespace orv::shell
