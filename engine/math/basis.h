#pragma once

#include "engine/math/quat.h"
#include "engine/math/vector.h"

namespace orv {

// A 3x3 linear map stored as three column vectors: `basis[0]` is the image
// of x, `basis[1]` of y, `basis[2]` of z.
class Basis {
 public:
  Vec3 cols[3] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};

  constexpr Basis() = default;
  Basis(const Vec3& x, const Vec3& y, const Vec3& z) : cols{x, y, z} {}

  static Basis from_quat(const Quat& q);
  static Basis from_axis_angle(const Vec3& axis, float angle) { return from_quat(Quat::from_axis_angle(axis, angle)); }
  // R = Ry * Rx * Rz, angles in radians.
  static Basis from_euler(const Vec3& euler_yxz);
  static Basis from_scale(const Vec3& s) { return Basis(Vec3(s.x, 0, 0), Vec3(0, s.y, 0), Vec3(0, 0, s.z)); }
  // A rotation whose -z points along `target` (or +z with `use_model_front`).
  // When `target` is parallel to `up`, another up is used instead of failing.
  static Basis looking_at(const Vec3& target, const Vec3& up = Vec3(0, 1, 0), bool use_model_front = false);

  Vec3& operator[](int i) { return cols[i]; }
  const Vec3& operator[](int i) const { return cols[i]; }
  // Row r, column c.
  float at(int r, int c) const { return cols[c][r]; }
  void set(int r, int c, float v) { cols[c][r] = v; }

  Basis operator*(const Basis& o) const;
  Vec3 operator*(const Vec3& v) const { return cols[0] * v.x + cols[1] * v.y + cols[2] * v.z; }
  Vec3 xform(const Vec3& v) const { return *this * v; }
  // The transposed map applied (the inverse for a pure rotation).
  Vec3 xform_inv(const Vec3& v) const { return Vec3(glm::dot(cols[0], v), glm::dot(cols[1], v), glm::dot(cols[2], v)); }
  bool operator==(const Basis& o) const { return cols[0] == o.cols[0] && cols[1] == o.cols[1] && cols[2] == o.cols[2]; }

  float determinant() const;
  Basis transposed() const;
  // The general inverse; the identity for a singular basis (with a warning).
  Basis inverse() const;
  // Gram-Schmidt in the order x, y, z.
  Basis orthonormalized() const;
  bool is_orthonormal(float eps = 1e-4f) const;

  // Lengths of the columns, all negated when the basis mirrors.
  Vec3 get_scale() const;
  Vec3 get_scale_abs() const { return Vec3(glm::length(cols[0]), glm::length(cols[1]), glm::length(cols[2])); }
  // Scales in the parent's axes (S * B) or the local ones (B * S).
  Basis scaled(const Vec3& s) const { return from_scale(s) * *this; }
  Basis scaled_local(const Vec3& s) const { return *this * from_scale(s); }
  Basis rotated(const Vec3& axis, float angle) const { return from_axis_angle(axis, angle) * *this; }
  Basis rotated_local(const Vec3& axis, float angle) const { return *this * from_axis_angle(axis, angle); }

  // The rotation part (scale and shear removed) as a quaternion.
  Quat get_rotation_quat() const;
  Vec3 get_euler() const;
  Basis slerp(const Basis& to, float t) const;

  bool is_equal_approx(const Basis& o, float eps = kCmpEpsilon) const;
  bool is_finite() const { return orv::is_finite(cols[0]) && orv::is_finite(cols[1]) && orv::is_finite(cols[2]); }
};

}  // namespace orv
