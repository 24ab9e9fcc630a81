/*
 * Builds rotations from an axis, Euler angles or two directions, then composes, interpolates,
 * applies and reads them back. Euler angles are read by way of the matrix. Products, xform,
 * get_axis and get_angle use the components as they are, so the last three expect unit
 * quaternions, whereas to_matrix, angle_to, slerp and same_rotation normalize first.
 */
#include "engine/math/quat.h"

#include <algorithm>
#include <cmath>


namespace orv {

Quat Quat::from_axis_angle(const Vec3& axis, float angle) {
  Vec3 a = orv::normalized(axis);
  if (a == Vec3(0.0f)) return Quat();
  float s = std::sin(angle * 0.5f);
  return Quat(a.x * s, a.y * s, a.z * s, std::cos(angle * 0.5f));
}

Quat Quat::from_euler(const Vec3& e) {
  // The rightmost factor acts first: z, then x, then y.
  return from_axis_angle(Vec3(0, 1, 0), e.y) * from_axis_angle(Vec3(1, 0, 0), e.x) * from_axis_angle(Vec3(0, 0, 1), e.z);
}

Quat Quat::shortest_arc(const Vec3& from, const Vec3& to) {
  Vec3 a = orv::normalized(from);
  Vec3 b = orv::normalized(to);
  if (a == Vec3(0.0f) || b == Vec3(0.0f)) return Quat();
  float d = glm::dot(a, b);
  if (d >= 1.0f - 1e-7f) return Quat();
  // Near opposite directions the cross product vanishes and s nears 0, so the half turn (w = 0) is
  // built directly.
  if (d <= -1.0f + 1e-6f) {
    Vec3 axis = any_perpendicular(a);
    return Quat(axis.x, axis.y, axis.z, 0.0f);
  }
  Vec3 c = glm::cross(a, b);
  // With d the cosine of the angle, s is twice the cosine of its half, and the length of c over s
  // is the sine of that half. At a right angle d = 0, s = 1.414, and both come to 0.707.
  float s = std::sqrt((1.0f + d) * 2.0f);
  float rs = 1.0f / s;
  return Quat(c.x * rs, c.y * rs, c.z * rs, s * 0.5f).normalized();
}

float Quat::length() const { return std::sqrt(dot(*this)); }

Quat Quat::normalized() const {
  float l = length();
  // The negated test also catches NaN; an infinite length gives the identity too.
  if (!(l > 0.0f) || !std::isfinite(l)) return Quat();
  return Quat(x / l, y / l, z / l, w / l);
}

bool Quat::is_normalized(float eps) const { return std::abs(dot(*this) - 1.0f) < eps; }

glm::mat3 Quat::to_matrix() const {
  const Quat q = normalized();
  const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  return glm::mat3(Vec3(1 - 2 * (yy + zz), 2 * (xy + wz), 2 * (xz - wy)),
                   Vec3(2 * (xy - wz), 1 - 2 * (xx + zz), 2 * (yz + wx)),
                   Vec3(2 * (xz + wy), 2 * (yz - wx), 1 - 2 * (xx + yy)));
}

Vec3 Quat::get_euler() const { return euler_yxz(to_matrix()); }

Vec3 euler_yxz(const glm::mat3& m) {
  // For R = Ry * Rx * Rz: m12 = -sin(x), m02/m22 give y, m10/m11 give z
  // (row, column).
  auto at = [&m](int r, int c) { return m[c][r]; };
  const float m12 = at(1, 2);
  if (m12 < 0.9999999f && m12 > -0.9999999f)
    return Vec3(std::asin(-m12), std::atan2(at(0, 2), at(2, 2)), std::atan2(at(1, 0), at(1, 1)));
  // x holds plus or minus pi and is halved below. At +90 degrees the matrix fixes only y - z, at
  // -90 only y + z; that value is returned as y.
  const float x = m12 <= -0.9999999f ? float(kPiF) : -float(kPiF);
  return Vec3(x * 0.5f, std::atan2(-at(2, 0), at(0, 0)), 0.0f);
}

Vec3 Quat::get_axis() const {
  float s = std::sqrt(std::max(0.0f, 1.0f - w * w));
  if (s < 1e-6f) return Vec3(0, 1, 0);
  return Vec3(x / s, y / s, z / s);
}

float Quat::get_angle() const { return 2.0f * std::acos(std::clamp(w, -1.0f, 1.0f)); }

float Quat::angle_to(const Quat& to) const {
  float d = std::abs(normalized().dot(to.normalized()));
  return 2.0f * std::acos(std::clamp(d, 0.0f, 1.0f));
}

Quat Quat::slerp(const Quat& to_in, float t) const {
  Quat from = normalized();
  Quat to = to_in.normalized();
  float cosom = from.dot(to);
  // A negative dot means the long way round; negating one end keeps its rotation and shortens the
  // arc.
  if (cosom < 0.0f) {
    cosom = -cosom;
    to = -to;
  }
  float s0, s1;
  if (1.0f - cosom > 1e-6f) {
    float omega = std::acos(std::clamp(cosom, -1.0f, 1.0f));
    float sinom = std::sin(omega);
    s0 = std::sin((1.0f - t) * omega) / sinom;
    s1 = std::sin(t * omega) / sinom;
  } else {
    // Nearly the same rotation: linear is exact enough and never divides by 0.
    s0 = 1.0f - t;
    s1 = t;
  }
  return Quat(s0 * from.x + s1 * to.x, s0 * from.y + s1 * to.y, s0 * from.z + s1 * to.z, s0 * from.w + s1 * to.w)
      .normalized();
}

Quat Quat::operator*(const Quat& q) const {
  return Quat(w * q.x + x * q.w + y * q.z - z * q.y, w * q.y + y * q.w + z * q.x - x * q.z,
              w * q.z + z * q.w + x * q.y - y * q.x, w * q.w - x * q.x - y * q.y - z * q.z);
}

Vec3 Quat::xform(const Vec3& v) const {
  Vec3 u(x, y, z);
  Vec3 uv = glm::cross(u, v);
  // A quarter turn about z has u = (0, 0, 0.707) and w = 0.707: v = (1, 0, 0) gains (-1, 1, 0) and
  // becomes (0, 1, 0).
  return v + ((uv * w) + glm::cross(u, uv)) * 2.0f;
}

bool Quat::is_equal_approx(const Quat& o, float eps) const {
  return std::abs(x - o.x) < eps && std::abs(y - o.y) < eps && std::abs(z - o.z) < eps && std::abs(w - o.w) < eps;
}

bool Quat::same_rotation(const Quat& o, float eps) const {
  return std::abs(std::abs(normalized().dot(o.normalized())) - 1.0f) < eps;
}

bool Quat::is_finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }

}  // namespace orv
