#pragma once

#include "engine/math/transform.h"

namespace orv::shell {

// One two-hand manipulation: turns the two pinch points into a turn about
// the point between the hands, a scale ratio and a held pose. Every point
// and the pose are in one space of the caller's choice. A record serves one
// manipulation; nothing resets its accumulated turn, so it is not reused.
class HandPair {
 public:
  // Below this the hands give no direction and no span.
  static constexpr float MIN_SPAN = 0.01f;

  void begin(const Transform3D& pose, const Vec3& a, const Vec3& b, bool yaw_only);
  // The held pose: the start basis turned by the smoothed turn, about and
  // following the smoothed midpoint; the start offset from the pivot is
  // scaled by `ratio` (the basis is not: callers scale their own size).
  Transform3D sample(const Vec3& a, const Vec3& b, float alpha, double low, double high, bool yaw_only);
  // Only the basis (a full 3D turn); the smoothed midpoint stays.
  Basis sample_basis(const Vec3& a, const Vec3& b, float alpha, double low, double high);

  // The clamped scale ratio after the last sample.
  double ratio = 1.0;

  const Transform3D& start() const { return start_; }
  const Vec3& pivot() const { return pivot_; }
  const Vec3& mid() const { return mid_; }
  float span() const { return span_; }
  float base_span() const { return base_span_; }
  const Vec3& axis() const { return axis_; }
  const Quat& turn() const { return turn_; }
  const Quat& smooth_turn() const { return smooth_turn_; }

 private:
  // The unit vector from the first hand to the second (vertical part
  // removed in yaw-only mode), or zero when the hands are too close.
  static Vec3 _direction(const Vec3& span, bool yaw_only);
  void update_turn(const Vec3& a, const Vec3& b, float alpha, double low, double high, bool yaw_only);

  Transform3D start_;
  Vec3 pivot_{0.0f};
  Vec3 mid_{0.0f};
  float span_ = MIN_SPAN;
  float base_span_ = MIN_SPAN;
  Vec3 axis_{0.0f};
  Quat turn_;
  Quat smooth_turn_;
};

}  // namespace orv::shell
