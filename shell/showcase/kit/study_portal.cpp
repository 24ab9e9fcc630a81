/*
 * Answers three questions by arithmetic alone and keeps no state: how deep a study's table lies,
 * whether a gaze passes through the door opening, and how far a wide render target is scaled down.
 */
#include "shell/showcase/kit/study_portal.h"

#include <algorithm>
#include <cmath>

namespace orv::shell {

std::optional<float> StudyPortalRules::table_depth(float requested_m) {
  if (!std::isfinite(requested_m)) return std::nullopt;
  return std::clamp(requested_m, kMinTableZ, kMaxTableZ);
}

bool StudyPortalRules::viewing(const PortalAperture& aperture, const Vec3& eye, const Vec3& gaze) {
  if (!(aperture.opening > 0.0f)) return false;
  // Written as negated comparisons so that a NaN also counts as not viewing; a positive gaze.z
  // rules out a division by zero below.
  if (!(eye.z < 0.0f) || !(gaze.z > 0.0f)) return false;
  // Where the gaze ray meets the door plane: eye + gaze * t with z = 0.
  const float t = -eye.z / gaze.z;
  const Vec2 hit{eye.x + gaze.x * t, eye.y + gaze.y * t};
  return aperture.contains(hit);
}

float xr_scale(const Vec2i& target, float incoming) {
  if (target.x <= STUDY_TARGET_WIDTH) return incoming;
  // A target 2700 wide gives 2160 / 2700 = 0.8: an incoming 1.0 becomes 0.8, while 0.7 stays.
  return std::min(incoming, static_cast<float>(STUDY_TARGET_WIDTH) / static_cast<float>(target.x));
}

}  // namespace orv::shell
