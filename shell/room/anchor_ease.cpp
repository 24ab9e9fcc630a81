/*
 * Blends a frame from its current transform to a corrected one over a short time. A correction
 * records the start, the target and the time, and later steps compute the blend from these alone.
 * A new small correction restarts the blend from the transform passed in.
 */
#include "shell/room/anchor_ease.h"

#include "engine/core/log.h"
#include "engine/math/scalar.h"

namespace orv::shell {

Transform3D AnchorEase::correct(const Transform3D& current, const Transform3D& target, double now) {
  if (!target.is_finite()) return current;
  if (current.is_equal_approx(target)) {
    stop();
    return target;
  }
  const float meters = glm::distance(current.origin, target.origin);
  const float radians = current.basis.orthonormalized().get_rotation_quat().angle_to(
      target.basis.orthonormalized().get_rotation_quat());
  // The thresholds hold as written despite rounding in the measurement.
  const bool snap = meters >= SNAP_METERS - 1e-6f || radians >= SNAP_RADIANS - 1e-6f;
  log::line("ORVANE_ANCHOR", "correction=%s meters=%.3f degrees=%.2f", snap ? "snap" : "ease", double(meters),
            rad_to_deg(double(radians)));
  if (snap) {
    stop();
    return target;
  }
  start_time_ = now;
  start_ = current;
  target_ = target;
  return current;
}

std::optional<Transform3D> AnchorEase::step(double now) {
  if (!running()) return std::nullopt;
  const double t = (now - start_time_) / SECONDS;
  if (t >= 1.0) {
    stop();
    return target_;
  }
  // Smoothstep starts and ends the motion gently: after 0.05 s, a quarter of the time, the weight
  // is about 0.16. The blended basis carries rotation only.
  const float w = float(smoothstep(0.0, 1.0, t));
  const Quat from = start_.basis.orthonormalized().get_rotation_quat();
  const Quat to = target_.basis.orthonormalized().get_rotation_quat();
  return Transform3D(Basis::from_quat(from.slerp(to, w)), start_.origin + (target_.origin - start_.origin) * w);
}

void AnchorEase::rebase(const Transform3D& rebase) {
  start_ = rebase * start_;
  target_ = rebase * target_;
}

// Applied to a pose origin x old x p, the inner factors cancel and origin x new x p remains.
Transform3D reference_rebase(const Transform3D& origin, const Transform3D& new_reference,
                             const Transform3D& old_reference) {
  return origin * new_reference * old_reference.affine_inverse() * origin.affine_inverse();
}

}  // namespace orv::shell
