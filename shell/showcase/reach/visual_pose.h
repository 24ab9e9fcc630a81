#pragma once

#include <array>
#include <optional>

#include "shell/showcase/reach/hand_continuity.h"

namespace orv {
class Skeleton3D;
}

namespace orv::shell {

// Turns one sampled hand into a clean pose for the anatomy hand model.
// Measured joints carry the wearer's own bone lengths and the tracker's
// jitter; the model has its own proportions. So the fit keeps the model's
// bone lengths and takes only directions from the measurement: per finger
// a curl and a spread held within what a hand can do, a straight index
// finger while the hand points, the thumb lifted clear of a closed fist,
// thumb and index tips brought onto one contact point as a pinch closes,
// and, when asked, a glide from the previous frame's pose.
//
// The hand frame is the wrist's: +Y toward the fingers, +Z the side they
// curl toward. A curl is atan2(z, y) in the Y-Z plane, a spread the
// sideways (X) part.
class VisualPose {
 public:
  static constexpr int WRIST = 1;
  static constexpr int THUMB = 2;   // thumb metacarpal
  static constexpr int INDEX = 7;   // index proximal
  static constexpr int MIDDLE = 12; // middle proximal
  static constexpr std::array<int, 4> FINGERS = {7, 12, 17, 22};

  // `rest_local[j]` is joint j's bone rest relative to its parent joint's
  // bone (joints 2..25; the wrist's own entry and the palm are unused).
  explicit VisualPose(const std::array<Transform3D, 26>& rest_local);
  // From a skeleton and one side's bones by joint (index 0, the palm, is
  // unused); none when a bone from the wrist to the tips is missing.
  [[nodiscard]] static std::optional<VisualPose> from_skeleton(const Skeleton3D& skeleton,
                                                               const std::array<int, 26>& bones);

  // Rewrites joints 2..25 of `poses` (rig space, INF positions where a
  // joint has none) in place, and the wrist when blending; the palm is
  // untouched. `previous` is the last frame's poses of this hand or null;
  // `follow` 0..1 is how far to move from them toward the new fit.
  void fit(HandJointPoses& poses, const std::array<bool, 26>& oriented, const HandJointPoses* previous,
           double follow = 1.0) const;

  // 1 when thumb and index tips (joints 5 and 10) are 1.7 cm apart or
  // closer, 0 from 4.2 cm or when either is missing.
  [[nodiscard]] static float pinch_strength(const HandJointPoses& poses);
  // How much the hand points: the index finger straight and the middle
  // finger bent away from it (hand-frame or rig-space poses alike).
  [[nodiscard]] static float point_strength(const HandJointPoses& poses);

  const std::array<Transform3D, 26>& rest() const { return rest_; }
  const std::array<Transform3D, 26>& bind() const { return bind_; }

 private:
  struct Work;
  void solve_digit(Work& w, int base, float pointing) const;
  static void clear_grip(Work& w, float strength);
  static void oppose(Work& w, float strength);
  void blend(HandJointPoses& poses, const HandJointPoses& previous, float follow) const;

  std::array<Transform3D, 26> rest_;
  std::array<Transform3D, 26> bind_;
};

}  // namespace orv::shell
