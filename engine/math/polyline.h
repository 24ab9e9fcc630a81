#pragma once

#include <vector>

#include "engine/math/vector.h"

namespace orv {

// A 3D polyline read by arc length: points along it at a distance from its
// start, and the distance of the point nearest to any other. Exact on the
// straight pieces between its points; bake() makes an evenly spaced one.
class Polyline3 {
 public:
  Polyline3() = default;
  // Repeated consecutive points are dropped (they add no length).
  explicit Polyline3(const std::vector<Vec3>& points);

  // Points every `interval` along the line from its start, then its end
  // point (unless the last step landed on it): the even sampling a line is
  // often stored as. An interval of 0 or less keeps the line as it is.
  Polyline3 bake(float interval) const;

  const std::vector<Vec3>& points() const { return points_; }
  // Arc length at each point, 0 first.
  const std::vector<float>& distances() const { return distances_; }
  float length() const { return distances_.empty() ? 0.0f : distances_.back(); }
  bool empty() const { return points_.empty(); }

  // The point `offset` along the line, clamped to its ends; the origin for an empty line.
  Vec3 sample(float offset) const;
  // The unit direction of the line there (of the piece it falls on; zero for
  // a line of one point).
  Vec3 direction(float offset) const;
  // The arc length of the point of the line nearest to `p` (the first on a tie).
  float closest_offset(const Vec3& p) const;
  Vec3 closest_point(const Vec3& p) const { return sample(closest_offset(p)); }

 private:
  // The piece that holds `offset` and how far into it (0..1).
  std::size_t piece_at(float offset, float& t) const;

  std::vector<Vec3> points_;
  std::vector<float> distances_;
};

}  // namespace orv
