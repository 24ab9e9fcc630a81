/*
 * Works out the damping a body moves with and records what a step callback changes on its
 * `BodyState`. Each setter stores the value and raises a flag, so a value that was set can be told
 * from one that was merely there.
 */
#include "engine/physics/body_state.h"

#include <algorithm>

namespace orv {

namespace {

Damping clamped(Damping d) { return Damping{std::clamp(d.linear, 0.0f, 1.0f), std::clamp(d.angular, 0.0f, 1.0f)}; }

}  // namespace

Damping combined_damping(DampingMode mode, Damping own, Damping world_default, std::vector<AreaDampingInfluence> areas) {
  // The body's own damping stands alone here, and neither areas nor the world default matter.
  if (mode == DampingMode::Replace) return clamped(own);
  std::sort(areas.begin(), areas.end(), [](const AreaDampingInfluence& a, const AreaDampingInfluence& b) {
    return a.priority != b.priority ? a.priority > b.priority : a.area < b.area;
  });
  Damping around;
  bool replaced = false;
  for (const AreaDampingInfluence& a : areas) {
    if (a.mode == AreaDampingOverride::Disabled) continue;
    around.linear += a.damping.linear;
    around.angular += a.damping.angular;
    if (a.mode == AreaDampingOverride::Replace) {
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    around.linear += world_default.linear;
    around.angular += world_default.angular;
  }
  // Clamped only after summing. Combine areas of 0.2, then a Replace area of 0.3, with own damping
  // 0.1 give 0.6; a total of 1.5 becomes 1.
  return clamped(Damping{around.linear + own.linear, around.angular + own.angular});
}

void BodyState::set_transform(const Transform3D& transform) {
  transform_ = transform;
  transform_set_ = true;
}

void BodyState::set_linear_velocity(const Vec3& v) {
  linear_velocity_ = v;
  linear_set_ = true;
}

void BodyState::set_angular_velocity(const Vec3& w) {
  angular_velocity_ = w;
  angular_set_ = true;
}

Vec3 BodyState::velocity_at(const Vec3& world_point) const {
  return linear_velocity_ + glm::cross(angular_velocity_, world_point - center_of_mass());
}

}  // namespace orv
