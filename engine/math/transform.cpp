/*
 * Builds, inverts, turns and blends transforms by treating basis and origin separately; each
 * method returns a new transform and leaves its operands alone.
 */
#include "engine/math/transform.h"

namespace orv {

Transform3D Transform3D::looking_at_from(const Vec3& eye, const Vec3& target, const Vec3& up) {
  return Transform3D(Basis::looking_at(target - eye, up), eye);
}

Transform3D Transform3D::affine_inverse() const {
  Basis inv = basis.inverse();
  // Solving p' = B * p + o for p gives B^-1 * p' + B^-1 * -o, so the origin also passes through
  // the inverse.
  return Transform3D(inv, inv * -origin);
}

Transform3D Transform3D::inverse() const {
  // The transpose is the inverse only without scale: a scale of 2 would stay 2 instead of becoming
  // 0.5.
  Basis inv = basis.transposed();
  return Transform3D(inv, inv * -origin);
}

Transform3D Transform3D::looking_at(const Vec3& target, const Vec3& up) const {
  return Transform3D(Basis::looking_at(target - origin, up), origin);
}

Transform3D Transform3D::rotated(const Vec3& axis, float angle) const {
  Basis r = Basis::from_axis_angle(axis, angle);
  return Transform3D(r * basis, r * origin);
}

Transform3D Transform3D::rotated_local(const Vec3& axis, float angle) const {
  return Transform3D(basis * Basis::from_axis_angle(axis, angle), origin);
}

Transform3D Transform3D::interpolate_with(const Transform3D& to, float t) const {
  return Transform3D(basis.slerp(to.basis, t), origin + (to.origin - origin) * t);
}

}  // namespace orv
