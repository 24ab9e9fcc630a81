#pragma once

#include <glm/mat3x3.hpp>

#include "engine/math/vector.h"

namespace orv {

// A rotation quaternion, stored x, y, z, w (as records carry them).
struct Quat {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

  constexpr Quat() = default;
  constexpr Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

  static Quat from_axis_angle(const Vec3& axis, float angle);
  // Euler angles in radians, applied as R = Ry * Rx * Rz.
  static Quat from_euler(const Vec3& euler_yxz);
  // The smallest rotation taking direction `from` onto direction `to`.
  // Opposite directions turn half a circle about an axis perpendicular to
  // both; zero vectors give the identity.
  static Quat shortest_arc(const Vec3& from, const Vec3& to);

  float length() const;
  float dot(const Quat& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
  // The identity for a zero quaternion.
  Quat normalized() const;
  bool is_normalized(float eps = 1e-4f) const;
  Quat inverse() const { return Quat(-x, -y, -z, w); }  // for unit quaternions
  Quat operator-() const { return Quat(-x, -y, -z, -w); }
  // Component-wise: q and -q turn alike but are not equal.
  bool operator==(const Quat&) const = default;

  Vec3 get_euler() const;
  // The rotation as a matrix of columns (the identity for a zero quaternion).
  glm::mat3 to_matrix() const;
  Vec3 get_axis() const;
  float get_angle() const;
  // The angle of the rotation from this to `to`, in [0, pi].
  float angle_to(const Quat& to) const;

  // Spherical interpolation along the shorter arc.
  Quat slerp(const Quat& to, float t) const;

  Quat operator*(const Quat& o) const;
  Vec3 operator*(const Vec3& v) const { return xform(v); }
  Vec3 xform(const Vec3& v) const;

  bool is_equal_approx(const Quat& o, float eps = kCmpEpsilon) const;
  // The same rotation (q and -q are).
  bool same_rotation(const Quat& o, float eps = 1e-4f) const;
  bool is_finite() const;
};

// Euler angles in radians (R = Ry * Rx * Rz) of a rotation matrix of
// orthonormal columns. Looking straight up or down, y and z turn about the
// same axis: it all goes in y.
Vec3 euler_yxz(const glm::mat3& rotation);

}  // namespace orv
