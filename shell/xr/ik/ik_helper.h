#pragma once

#include "engine/math/basis.h"
#include "engine/math/quat.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"

// Vector and rotation functions shared by the limb and spine solvers. All
// are pure: no state, no errors; degenerate input gets the stated fallback.
// Angles are radians and turn by the right-hand rule, +y up.
namespace orv::shell::ik_helper {

// acos of f clamped to [-1, 1].
[[nodiscard]] double safe_acos(double f);

// The rotation about the unit `axis` contained in q: the quaternion
// (projection of q's vector part on the axis, q.w), normalised. It keeps
// the sign of q.w. The identity when that is not finite (q's vector part is
// perpendicular to the axis and w is 0).
[[nodiscard]] Quat get_twist(const Quat& q, const Vec3& axis);
// What is left of q once its twist about `axis` is taken away, so that
// q = twist * swing (swing first, twist last). The identity when not finite.
[[nodiscard]] Quat get_swing(const Quat& q, const Vec3& axis);

// A unit vector perpendicular to v: unit(r x unit(v)) with r = +y, or +x
// once |unit(v).y| reaches 0.9. (1, 0, 0) for |v|^2 < 1e-12.
[[nodiscard]] Vec3 get_perpendicular_vector(const Vec3& v);

// The part of v perpendicular to `normal` (any length). Zero when v or the
// normal is exactly zero.
[[nodiscard]] Vec3 vector_rejection(const Vec3& v, const Vec3& normal);

// The rotation that turns the direction of a toward that of b by the
// fraction `influence` of the angle between them (1 carries a onto b).
// Opposite directions turn about get_perpendicular_vector(a). The identity
// when a or b is exactly zero.
[[nodiscard]] Quat align_vectors(const Vec3& a, const Vec3& b, double influence = 1.0);

// The notation both solvers share.
// atan2(|a x b|, a . b) in [0, pi]; 0 when either vector is zero.
[[nodiscard]] double angle(const Vec3& a, const Vec3& b);
// The shortest-arc rotation carrying the direction of a onto that of b; a
// half turn about a perpendicular of a for opposite directions.
[[nodiscard]] Quat arc(const Vec3& a, const Vec3& b);
// R(axis, phi) applied to v.
[[nodiscard]] Vec3 rotated(const Vec3& v, const Vec3& axis, double phi);
// The rotation of a basis, scale removed.
[[nodiscard]] inline Quat rot(const Basis& m) { return m.get_rotation_quat(); }
[[nodiscard]] inline Transform3D orthonormalise(const Transform3D& t) { return t.orthonormalized(); }

}  // namespace orv::shell::ik_helper
