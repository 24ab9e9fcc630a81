/*
 * Builds, combines and takes apart 3x3 column matrices, using quaternions for axis-angle
 * construction and for interpolation. Reading out a rotation first goes through `orthonormalized`,
 * which removes scale and shear, while scale is read separately from the column lengths.
 * `looking_at` and `inverse` answer input they cannot use with the identity.
 */
#include "engine/math/basis.h"

#include <algorithm>
#include <cmath>

namespace orv {

Basis Basis::from_quat(const Quat& q) {
  const glm::mat3 m = q.to_matrix();
  return Basis(m[0], m[1], m[2]);
}

Basis Basis::from_euler(const Vec3& e) {
  // The rightmost factor acts on a vector first: the turn about z, then x, then y.
  return from_axis_angle(Vec3(0, 1, 0), e.y) * from_axis_angle(Vec3(1, 0, 0), e.x) * from_axis_angle(Vec3(0, 0, 1), e.z);
}

Basis Basis::looking_at(const Vec3& target, const Vec3& up, bool use_model_front) {
  Vec3 z = normalized(target);
  if (z == Vec3(0.0f)) return Basis();
  // The z column is the image of +z, so it has to point away from the target for -z to face it.
  // Target (0, 0, -1) with up (0, 1, 0) gives z = (0, 0, 1), x = (1, 0, 0) and y = (0, 1, 0), the
  // identity.
  if (!use_model_front) z = -z;
  Vec3 x = glm::cross(up, z);
  if (glm::length(x) < 1e-5f) {
    // `up` is parallel to the view: any up across it will do; prefer z, then x.
    Vec3 fallback = std::abs(z.z) < 0.9f ? Vec3(0, 0, 1) : Vec3(1, 0, 0);
    x = glm::cross(fallback, z);
  }
  x = normalized(x);
  // Both inputs are unit length and perpendicular, so y needs no normalizing; it replaces `up`,
  // which may lean toward the target.
  Vec3 y = glm::cross(z, x);
  return Basis(x, y, z);
}

Basis Basis::operator*(const Basis& o) const { return Basis(*this * o.cols[0], *this * o.cols[1], *this * o.cols[2]); }

float Basis::determinant() const { return glm::dot(cols[0], glm::cross(cols[1], cols[2])); }

Basis Basis::transposed() const {
  return Basis(Vec3(cols[0].x, cols[1].x, cols[2].x), Vec3(cols[0].y, cols[1].y, cols[2].y),
               Vec3(cols[0].z, cols[1].z, cols[2].z));
}

Basis Basis::inverse() const {
  float det = determinant();
  // The determinant grows with the cube of a uniform scale: 0.001 gives 1e-9 and is inverted,
  // 0.00001 gives 1e-15 and counts as singular.
  if (std::abs(det) < 1e-12f || !std::isfinite(det)) return Basis();
  // Rows of the inverse are the cross products of the columns over det.
  Vec3 r0 = glm::cross(cols[1], cols[2]) / det;
  Vec3 r1 = glm::cross(cols[2], cols[0]) / det;
  Vec3 r2 = glm::cross(cols[0], cols[1]) / det;
  // The constructor takes columns, so the three rows are passed as columns and then transposed.
  return Basis(r0, r1, r2).transposed();
}

Basis Basis::orthonormalized() const {
  Vec3 x = normalized(cols[0]);
  Vec3 y = normalized(cols[1] - x * glm::dot(x, cols[1]));
  Vec3 z = normalized(cols[2] - x * glm::dot(x, cols[2]) - y * glm::dot(y, cols[2]));
  if (x == Vec3(0.0f) || y == Vec3(0.0f) || z == Vec3(0.0f)) {
    // Degenerate columns: rebuild what is missing so the result is a rotation.
    if (x == Vec3(0.0f)) x = Vec3(1, 0, 0);
    if (y == Vec3(0.0f) || std::abs(glm::dot(x, y)) > 0.999f) y = any_perpendicular(x);
    z = glm::cross(x, y);
  }
  return Basis(x, y, z);
}

bool Basis::is_orthonormal(float eps) const {
  return std::abs(glm::dot(cols[0], cols[0]) - 1) < eps && std::abs(glm::dot(cols[1], cols[1]) - 1) < eps &&
         std::abs(glm::dot(cols[2], cols[2]) - 1) < eps && std::abs(glm::dot(cols[0], cols[1])) < eps &&
         std::abs(glm::dot(cols[0], cols[2])) < eps && std::abs(glm::dot(cols[1], cols[2])) < eps;
}

Vec3 Basis::get_scale() const {
  Vec3 s = get_scale_abs();
  // The sign of the determinant shows that the basis mirrors but not along which axis, so all
  // three are negated: a scale of (-1, 2, 3) reads back as (-1, -2, -3).
  if (determinant() < 0.0f) s = -s;
  return s;
}

Quat Basis::get_rotation_quat() const {
  Basis m = orthonormalized();
  // A quaternion cannot hold a mirroring. Negating three columns flips the sign of the
  // determinant, which matches the convention of `get_scale`.
  if (m.determinant() < 0.0f) {
    m.cols[0] = -m.cols[0];
    m.cols[1] = -m.cols[1];
    m.cols[2] = -m.cols[2];
  }
  float trace = m.at(0, 0) + m.at(1, 1) + m.at(2, 2);
  Quat q;
  // Each branch takes the root for a component that is well away from zero, and s is four times
  // that component, so the divisions stay stable. The identity has trace 3, s = 4 and w = 1; a
  // half turn about x has trace -1 and takes the next branch, with s = 4 and x = 1.
  if (trace > 0.0f) {
    float s = std::sqrt(trace + 1.0f) * 2.0f;
    q = Quat((m.at(2, 1) - m.at(1, 2)) / s, (m.at(0, 2) - m.at(2, 0)) / s, (m.at(1, 0) - m.at(0, 1)) / s, 0.25f * s);
  } else if (m.at(0, 0) > m.at(1, 1) && m.at(0, 0) > m.at(2, 2)) {
    float s = std::sqrt(1.0f + m.at(0, 0) - m.at(1, 1) - m.at(2, 2)) * 2.0f;
    q = Quat(0.25f * s, (m.at(0, 1) + m.at(1, 0)) / s, (m.at(0, 2) + m.at(2, 0)) / s, (m.at(2, 1) - m.at(1, 2)) / s);
  } else if (m.at(1, 1) > m.at(2, 2)) {
    float s = std::sqrt(1.0f + m.at(1, 1) - m.at(0, 0) - m.at(2, 2)) * 2.0f;
    q = Quat((m.at(0, 1) + m.at(1, 0)) / s, 0.25f * s, (m.at(1, 2) + m.at(2, 1)) / s, (m.at(0, 2) - m.at(2, 0)) / s);
  } else {
    float s = std::sqrt(1.0f + m.at(2, 2) - m.at(0, 0) - m.at(1, 1)) * 2.0f;
    q = Quat((m.at(0, 2) + m.at(2, 0)) / s, (m.at(1, 2) + m.at(2, 1)) / s, 0.25f * s, (m.at(1, 0) - m.at(0, 1)) / s);
  }
  return q.normalized();
}

Vec3 Basis::get_euler() const {
  const Basis m = orthonormalized();
  return euler_yxz(glm::mat3(m.cols[0], m.cols[1], m.cols[2]));
}

Basis Basis::slerp(const Basis& to, float t) const {
  Quat a = get_rotation_quat();
  Quat b = to.get_rotation_quat();
  Vec3 sa = get_scale_abs(), sb = to.get_scale_abs();
  // Rotation and scale are blended apart, because mixing the columns directly would shorten them
  // between two differing rotations. Lengths 1 and 3 at t = 0.5 give 2, applied in the local axes.
  return from_quat(a.slerp(b, t)).scaled_local(sa + (sb - sa) * t);
}

bool Basis::is_equal_approx(const Basis& o, float eps) const {
  return orv::is_equal_approx(cols[0], o.cols[0], eps) && orv::is_equal_approx(cols[1], o.cols[1], eps) &&
         orv::is_equal_approx(cols[2], o.cols[2], eps);
}

}  // namespace orv
