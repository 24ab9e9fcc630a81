/*
 * Turns two moving pinch points into a smoothed pose. A call to begin fixes the reference span,
 * axis and pivot; each later sample first runs update_turn, which advances the shared span, turn
 * and ratio, and then builds its result from them.
 */
#include "shell/world/hand_pair.h"

#include <algorithm>

namespace orv::shell {

Vec3 HandPair::_direction(const Vec3& span, bool yaw_only) {
  Vec3 v = span;
  if (yaw_only) v.y = 0.0f;
  if (length_squared(v) > MIN_SPAN * MIN_SPAN) return normalized(v);
  return Vec3(0.0f);
}

void HandPair::begin(const Transform3D& pose, const Vec3& a, const Vec3& b, bool yaw_only) {
  start_ = pose;
  pivot_ = (a + b) * 0.5f;
  mid_ = pivot_;
  base_span_ = std::max(length(b - a), MIN_SPAN);
  span_ = base_span_;
  axis_ = _direction(b - a, yaw_only);
  turn_ = Quat();
  smooth_turn_ = Quat();
  ratio = 1.0;
}

void HandPair::update_turn(const Vec3& a, const Vec3& b, float alpha, double low, double high, bool yaw_only) {
  // With a base span of 0.2 m, hands now 0.4 m apart and alpha 0.5, the span becomes 0.3 m and the
  // ratio 1.5, limits permitting.
  span_ += (std::max(length(b - a), MIN_SPAN) - span_) * alpha;
  ratio = std::clamp(double(span_) / double(base_span_), low, high);
  const Vec3 axis = _direction(b - a, yaw_only);
  // Hands too close give no axis; the last good one stays, so turning resumes from it once they
  // part.
  if (axis != Vec3(0.0f)) {
    if (axis_ != Vec3(0.0f)) {
      const Vec3 up(0.0f, 1.0f, 0.0f);
      const Quat step = yaw_only ? Quat::from_axis_angle(up, signed_angle(axis_, axis, up))
                                 : Quat::shortest_arc(axis_, axis);
      turn_ = (step * turn_).normalized();
    }
    axis_ = axis;
  }
  smooth_turn_ = smooth_turn_.slerp(turn_, alpha).normalized();
}

Transform3D HandPair::sample(const Vec3& a, const Vec3& b, float alpha, double low, double high, bool yaw_only) {
  update_turn(a, b, alpha, low, high, yaw_only);
  mid_ += ((a + b) * 0.5f - mid_) * alpha;
  const Basis turn = Basis::from_quat(smooth_turn_);
  const Vec3 offset = smooth_turn_.xform(start_.origin - pivot_) * float(ratio);
  return Transform3D(turn * start_.basis, mid_ + offset);
}

Basis HandPair::sample_basis(const Vec3& a, const Vec3& b, float alpha, double low, double high) {
  update_turn(a, b, alpha, low, high, false);
  return Basis::from_quat(smooth_turn_) * start_.basis;
}

}  // namespace orv::shell
