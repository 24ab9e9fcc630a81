#pragma once

#include "engine/math/basis.h"

namespace orv {

// An affine transform: p' = basis * p + origin.
class Transform3D {
 public:
  Basis basis;
  Vec3 origin{0.0f};

  Transform3D() = default;
  Transform3D(const Basis& b, const Vec3& o) : basis(b), origin(o) {}
  explicit Transform3D(const Quat& q, const Vec3& o = Vec3(0.0f)) : basis(Basis::from_quat(q)), origin(o) {}
  static Transform3D from_origin(const Vec3& o) { return Transform3D(Basis(), o); }
  // At `eye`, -z pointing at `target`.
  static Transform3D looking_at_from(const Vec3& eye, const Vec3& target, const Vec3& up = Vec3(0, 1, 0));

  Transform3D operator*(const Transform3D& o) const { return Transform3D(basis * o.basis, basis * o.origin + origin); }
  Vec3 operator*(const Vec3& v) const { return basis * v + origin; }
  Vec3 xform(const Vec3& v) const { return *this * v; }
  // The inverse applied, assuming an orthonormal basis.
  Vec3 xform_inv(const Vec3& v) const { return basis.xform_inv(v - origin); }
  bool operator==(const Transform3D& o) const { return basis == o.basis && origin == o.origin; }

  // The inverse of any invertible transform.
  Transform3D affine_inverse() const;
  // The inverse of a rigid transform (rotation and translation only).
  Transform3D inverse() const;
  Transform3D orthonormalized() const { return Transform3D(basis.orthonormalized(), origin); }

  // This transform turned so that -z points at `target` (same origin).
  Transform3D looking_at(const Vec3& target, const Vec3& up = Vec3(0, 1, 0)) const;
  // Moved in the parent's axes, or along its own.
  Transform3D translated(const Vec3& offset) const { return Transform3D(basis, origin + offset); }
  Transform3D translated_local(const Vec3& offset) const { return Transform3D(basis, origin + basis * offset); }
  Transform3D rotated(const Vec3& axis, float angle) const;
  Transform3D rotated_local(const Vec3& axis, float angle) const;
  Transform3D scaled(const Vec3& s) const { return Transform3D(basis.scaled(s), origin * s); }
  Transform3D scaled_local(const Vec3& s) const { return Transform3D(basis.scaled_local(s), origin); }

  // Rotation by slerp, scale and origin linearly.
  Transform3D interpolate_with(const Transform3D& to, float t) const;

  bool is_equal_approx(const Transform3D& o, float eps = kCmpEpsilon) const {
    return basis.is_equal_approx(o.basis, eps) && orv::is_equal_approx(origin, o.origin, eps);
  }
  bool is_finite() const { return basis.is_finite() && orv::is_finite(origin); }
};

}  // namespace orv
