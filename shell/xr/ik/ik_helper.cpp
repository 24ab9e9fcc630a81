/*
 * Splits rotations into twist and swing and builds rotations between directions; the swing is
 * derived from the twist, and the alignment from the angle and the perpendicular, so a change to
 * one of those carries over to its users.
 */
#include "shell/xr/ik/ik_helper.h"

#include <algorithm>
#include <cmath>

namespace orv::shell::ik_helper {

double safe_acos(double f) { return std::acos(std::clamp(f, -1.0, 1.0)); }

Quat get_twist(const Quat& q, const Vec3& axis) {
  float along = glm::dot(Vec3(q.x, q.y, q.z), axis);
  Vec3 p = axis * along;
  float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z + q.w * q.w);
  Quat twist(p.x / len, p.y / len, p.z / len, q.w / len);
  // A len of 0 makes the components NaN, and this check turns that into the identity.
  return twist.is_finite() ? twist : Quat();
}

Quat get_swing(const Quat& q, const Vec3& axis) {
  Quat swing = get_twist(q, axis).inverse() * q;
  return swing.is_finite() ? swing : Quat();
}

Vec3 get_perpendicular_vector(const Vec3& v) {
  if (length_squared(v) < 1e-12f) return Vec3(1, 0, 0);
  Vec3 u = normalized(v);
  Vec3 r = std::abs(u.y) < 0.9f ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
  return normalized(glm::cross(r, u));
}

Vec3 vector_rejection(const Vec3& v, const Vec3& normal) {
  if (v == Vec3(0.0f) || normal == Vec3(0.0f)) return Vec3(0.0f);
  float len = length(normal);
  Vec3 unit = normal / len;
  return v - unit * (glm::dot(normal, v) / len);
}

Quat align_vectors(const Vec3& a, const Vec3& b, double influence) {
  if (a == Vec3(0.0f) || b == Vec3(0.0f)) return Quat();
  Vec3 ua = normalized(a);
  Vec3 ub = normalized(b);
  Vec3 axis = glm::cross(ua, ub);
  // Equal and opposite directions both have a zero cross product; for equal ones the angle is 0,
  // so the axis picked here makes no difference.
  if (axis == Vec3(0.0f)) axis = get_perpendicular_vector(ua);
  return Quat::from_axis_angle(normalized(axis), static_cast<float>(angle(ua, ub) * influence)).normalized();
}

double angle(const Vec3& a, const Vec3& b) {
  if (a == Vec3(0.0f) || b == Vec3(0.0f)) return 0.0;
  // Unlike acos of a dot product, this needs no unit vectors and stays accurate near 0 and pi.
  return std::atan2(double(length(glm::cross(a, b))), double(glm::dot(a, b)));
}

Quat arc(const Vec3& a, const Vec3& b) { return Quat::shortest_arc(a, b); }

Vec3 rotated(const Vec3& v, const Vec3& axis, double phi) {
  return Quat::from_axis_angle(axis, static_cast<float>(phi)).xform(v);
}

}  // namespace orv::shell::ik_helper
