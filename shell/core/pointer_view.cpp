/*
 * Shared pointer arithmetic: pose checks, drag smoothing and reach gain, of which only the gain
 * reads live state, the head position.
 */
#include "shell/core/pointer_view.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/xr/xr_tracker.h"

namespace orv::shell {

PointerView* PointerView::of(const SceneTree* tree) { return tree ? tree->singleton<PointerView>() : nullptr; }

bool PointerView::pose_valid(const XRPositionalTracker* tracker, std::string_view pose) {
  if (!tracker) return false;
  const XRPose* p = tracker->pose(pose);
  return p && p->has_tracking_data() && p->confidence() != TrackingConfidence::None &&
         p->adjusted_transform().is_finite();
}

double PointerView::drag_alpha(double delta, double smoothing) {
  // The cap keeps a stalled frame from jumping: at smoothing 1 no step exceeds about 0.67 of the
  // way.
  return 1.0 - std::exp(-std::min(delta, DRAG_DELTA_CAP) / (DRAG_TAU * smoothing));
}

double PointerView::hand_gain(const Vec3& point, const Vec3& hand) const {
  const double to_point = length(head_position() - point);
  // The floor avoids dividing by zero when hand and head meet.
  const double to_hand = std::max(double(length(head_position() - hand)), GAIN_NEAREST_HAND);
  return std::clamp(to_point / to_hand, GAIN_MIN, GAIN_MAX);
}

Vec3 PointerView::gained_offset(const Vec3& offset, const Vec3& axis, double gain) {
  const float g = float(gain);
  // Needs a unit axis. At gain 4 the excess is 1.5, so depth grows 2.5 times and sideways 4.
  const float excess = float(gain - std::min(gain, DEPTH_GAIN_CAP));
  return offset * g - axis * glm::dot(offset, axis) * excess;
}

}  // namespace orv::shell
