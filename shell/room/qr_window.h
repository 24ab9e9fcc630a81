#pragma once

#include <limits>
#include <optional>
#include <vector>

#include "engine/math/transform.h"

namespace orv {
class SceneTree;
class XRPose;
}

namespace orv::shell {

// Small frame helpers every room part shares (a name apart from the window
// geometry of panels). Times are monotonic seconds
// (the tree's milliseconds since start divided by 1000).
struct RoomFrame {
  static double now(const SceneTree& tree);
  // The pose exists, has tracking data, a confidence above none and a
  // finite (adjusted) transform.
  static bool pose_valid(const XRPose* pose);
  // The heading of the basis' z axis, atan2(z.x, z.z); NaN when z lies
  // within about 5.7 degrees of vertical (z.x^2 + z.z^2 < 0.01).
  static float yaw_from_basis(const Basis& basis);
  // A frame turned by `yaw` about +y with its origin at `at`.
  static Transform3D upright(const Vec3& at, float yaw);
  // The content's pose in the frame, and back.
  static Transform3D offset(const Transform3D& frame, const Transform3D& content) {
    return frame.affine_inverse() * content;
  }
  static Transform3D place(const Transform3D& frame, const Transform3D& content_offset) { return frame * content_offset; }
};

// A one-second window over the QR code's pose samples: it locks only on a
// reading that held still (2 cm, 2 degrees) for a whole second without a
// dropout, and reduces the pose to its position and heading.
class QrWindow {
 public:
  static constexpr double WINDOW = 1.0;
  static constexpr double INTERVAL = 1.0 / 30.0;
  static constexpr double MAX_GAP = 0.2;
  static constexpr float MAX_SPREAD_M = 0.02f;
  static constexpr float MAX_YAW_SPREAD = kPiF / 90.0f;

  // A pose that is not finite or lies flat (no heading) empties the window.
  void push(double now, const Transform3D& pose);
  void clear();
  // The upright pose of a steady second, or nothing.
  std::optional<Transform3D> lock(double now);

  std::size_t size() const { return times_.size(); }
  // The spreads the last `lock` measured (infinite before any).
  float spread_m() const { return spread_m_; }
  float spread_yaw() const { return spread_yaw_; }

 private:
  std::vector<double> times_;
  std::vector<Vec3> positions_;
  std::vector<float> yaws_;
  float spread_m_ = std::numeric_limits<float>::infinity();
  float spread_yaw_ = std::numeric_limits<float>::infinity();
};

}  // namespace orv::shell
