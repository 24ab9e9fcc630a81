/*
 * Keeps a polyline as two parallel arrays, the points and the arc length at each, and answers
 * queries by distance along it. The constructor fills both together. Sampling and direction find
 * their piece through piece_at, while the nearest-point search scans every piece and returns an
 * arc length that sample accepts.
 */
#include "engine/math/polyline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orv {

Polyline3::Polyline3(const std::vector<Vec3>& points) {
  for (const Vec3& p : points) {
    if (!points_.empty() && p == points_.back()) continue;
    distances_.push_back(points_.empty() ? 0.0f : distances_.back() + glm::length(p - points_.back()));
    points_.push_back(p);
  }
}

Polyline3 Polyline3::bake(float interval) const {
  if (interval <= 0.0f || points_.size() < 2) return *this;
  std::vector<Vec3> out;
  const float total = length();
  const auto steps = static_cast<std::size_t>(std::floor(total / interval));
  out.reserve(steps + 2);
  // Length 5 at interval 2 gives steps = 2 and samples at 0, 2 and 4, with the end at 5 added
  // below. Corners that fall between samples are cut.
  for (std::size_t k = 0; k <= steps; ++k) out.push_back(sample(float(k) * interval));
  // The end itself, unless the last even step is already on it.
  if (total - float(steps) * interval > 1e-6f * std::max(1.0f, total)) out.push_back(points_.back());
  return Polyline3(out);
}

std::size_t Polyline3::piece_at(float offset, float& t) const {
  // The last piece whose start is at or before the offset.
  auto it = std::upper_bound(distances_.begin(), distances_.end(), offset);
  std::size_t i = it == distances_.begin() ? 0 : std::size_t(it - distances_.begin()) - 1;
  // Needs at least two points, or size() - 2 wraps around. With distances 0, 2, 5, offset 2 picks
  // piece 1 at t = 0, and offset 5 is pulled back from index 2 to piece 1 at t = 1.
  i = std::min(i, points_.size() - 2);
  const float len = distances_[i + 1] - distances_[i];
  t = len > 0.0f ? std::clamp((offset - distances_[i]) / len, 0.0f, 1.0f) : 0.0f;
  return i;
}

Vec3 Polyline3::sample(float offset) const {
  if (points_.empty()) return Vec3(0.0f);
  if (points_.size() == 1 || offset <= 0.0f) return points_.front();
  if (offset >= length()) return points_.back();
  float t = 0.0f;
  const std::size_t i = piece_at(offset, t);
  return glm::mix(points_[i], points_[i + 1], t);
}

Vec3 Polyline3::direction(float offset) const {
  if (points_.size() < 2) return Vec3(0.0f);
  float t = 0.0f;
  const std::size_t i = piece_at(std::clamp(offset, 0.0f, length()), t);
  return normalized(points_[i + 1] - points_[i]);
}

float Polyline3::closest_offset(const Vec3& p) const {
  if (points_.size() < 2) return 0.0f;
  float best = std::numeric_limits<float>::infinity(), offset = 0.0f;
  for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
    const Vec3 a = points_[i], ab = points_[i + 1] - a;
    const float len2 = glm::dot(ab, ab);
    // Clamping keeps the candidate on the piece: past either end, that end is nearest.
    const float t = len2 > 0.0f ? std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
    const Vec3 q = a + ab * t;
    const float d = glm::dot(p - q, p - q);
    if (d < best) best = d, offset = distances_[i] + t * (distances_[i + 1] - distances_[i]);
  }
  return offset;
}

}  // namespace orv
