#include "engine/scene/draw_culling.h"

#include <algorithm>

#include "engine/scene/visual_instance.h"

namespace orv {

Frustum::Frustum(const glm::mat4& view_projection) {
  // Rows of the clip matrix combine into the six planes.
  const glm::mat4 m = glm::transpose(view_projection);
  const Vec4 rows[6] = {m[3] + m[0], m[3] - m[0], m[3] + m[1], m[3] - m[1], m[3] + m[2], m[3] - m[2]};
  for (const Vec4& r : rows) {
    const float len = glm::length(Vec3(r));
    if (len <= 0.0f) continue;
    planes_[std::size_t(count_++)] = Plane(Vec3(r) / len, -r.w / len);
  }
}

bool Frustum::excludes(const Aabb& box) const {
  const Vec3 c = box.center(), h = glm::abs(box.size) * 0.5f;
  for (int i = 0; i < count_; ++i) {
    const Plane& p = planes_[std::size_t(i)];
    const float r = glm::dot(h, glm::abs(p.normal));
    if (p.distance_to(c) < -r) return true;
  }
  return false;
}

bool within_visibility_range(const GeometryInstance& node, const Aabb& box, const Vec3& camera_position) {
  return within_visibility_range(node.visibility_range_begin(), node.visibility_range_end(), box, camera_position);
}

bool within_visibility_range(float begin, float end, const Aabb& box, const Vec3& camera_position) {
  if (begin <= 0.0f && end <= 0.0f) return true;
  const float d = glm::length(box.center() - camera_position);
  return d >= begin && (end <= 0.0f || d <= end);
}

int pick_lights(const std::vector<DrawLight>& lights, std::uint32_t layers, const Aabb& box,
                std::array<std::uint16_t, kMaxLightsPerDraw>& out) {
  // The best picks so far, by score; a directional light scores below any distance.
  std::array<float, kMaxLightsPerDraw> scores{};
  int count = 0;
  auto offer = [&](std::uint16_t index, float score) {
    int at = count;
    while (at > 0 && scores[std::size_t(at - 1)] > score) --at;  // equal scores keep the world's order
    if (at >= kMaxLightsPerDraw) return;
    for (int k = std::min(count, kMaxLightsPerDraw - 1); k > at; --k) {
      out[std::size_t(k)] = out[std::size_t(k - 1)];
      scores[std::size_t(k)] = scores[std::size_t(k - 1)];
    }
    out[std::size_t(at)] = index;
    scores[std::size_t(at)] = score;
    count = std::min(count + 1, kMaxLightsPerDraw);
  };
  const Vec3 c = box.center();
  const Vec3 lo = glm::min(box.position, box.end()), hi = glm::max(box.position, box.end());
  for (std::size_t i = 0; i < lights.size() && i <= 0xFFFF; ++i) {
    const DrawLight& l = lights[i];
    if ((l.cull_mask & layers) == 0) continue;
    if (l.kind == LightKind::Directional) {
      offer(std::uint16_t(i), -1.0f);
      continue;
    }
    // A light lights nothing beyond its range, and the shader runs its loop
    // once for every light it is given, however far: the light is given
    // only when its range reaches into the bounds. An area light's range
    // runs from its rectangle, so from the box around it.
    const Vec3 half = glm::abs(l.area_right) + glm::abs(l.area_up);
    const Vec3 gap = glm::max(glm::max(lo - (l.position + half), (l.position - half) - hi), Vec3(0.0f));
    if (glm::dot(gap, gap) <= l.range * l.range) offer(std::uint16_t(i), glm::length(l.position - c));
  }
  return count;
}

}  // namespace orv
