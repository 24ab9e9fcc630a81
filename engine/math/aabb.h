#pragma once

#include <optional>

#include "engine/math/transform.h"

namespace orv {

// An axis-aligned box: `position` is its lowest corner, `size` its extent.
struct Aabb {
  Vec3 position{0.0f};
  Vec3 size{0.0f};

  Aabb() = default;
  Aabb(const Vec3& p, const Vec3& s) : position(p), size(s) {}
  static Aabb from_center(const Vec3& center, const Vec3& half) { return Aabb(center - half, half * 2.0f); }

  Vec3 end() const { return position + size; }
  Vec3 center() const { return position + size * 0.5f; }
  float volume() const { return size.x * size.y * size.z; }
  bool has_volume() const { return size.x > 0 && size.y > 0 && size.z > 0; }
  float longest_axis_size() const;
  // Corner i (0..7): bit 0 picks x, bit 1 y, bit 2 z.
  Vec3 corner(int i) const;
  // With negative sizes turned positive.
  Aabb abs() const;

  bool has_point(const Vec3& p) const;
  bool intersects(const Aabb& o) const;
  bool encloses(const Aabb& o) const;
  std::optional<Aabb> intersection(const Aabb& o) const;
  Aabb merge(const Aabb& o) const;
  Aabb expand(const Vec3& p) const;
  Aabb grow(float by) const { return Aabb(position - Vec3(by), size + Vec3(2 * by)); }
  // The box around the transformed box.
  Aabb transformed(const Transform3D& t) const;
  // Distance along the ray to the first contact (0 when it starts inside).
  std::optional<float> intersects_ray(const Vec3& from, const Vec3& dir) const;
  bool is_equal_approx(const Aabb& o, float eps = kCmpEpsilon) const {
    return orv::is_equal_approx(position, o.position, eps) && orv::is_equal_approx(size, o.size, eps);
  }
};

}  // namespace orv
