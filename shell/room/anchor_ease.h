#pragma once

#include <optional>

#include "engine/math/transform.h"

namespace orv::shell {

// How a locked frame follows its anchor: a small correction eases over
// 0.2 s, a large one (10 cm, 3 degrees) snaps, so placed things neither jump
// on every anchor update nor drift when the anchor moves a lot. Times are
// monotonic seconds.
class AnchorEase {
 public:
  static constexpr double SECONDS = 0.2;
  static constexpr float SNAP_METERS = 0.1f;
  static constexpr float SNAP_RADIANS = kPiF / 60.0f;

  // The transform the frame takes at once on its way from `current` to
  // `target`: the target itself when equal or snapping (any ease stops), the
  // current one when an ease starts. A target that is not finite changes
  // nothing.
  Transform3D correct(const Transform3D& current, const Transform3D& target, double now);
  // The eased transform of this moment, or nothing when no ease runs; the
  // ease ends once 0.2 s have passed (the target is then returned once).
  std::optional<Transform3D> step(double now);
  bool running() const { return start_time_ >= 0.0; }
  void stop() { start_time_ = -1.0; }
  // Carries a running ease into a rebased world (start and target alike).
  void rebase(const Transform3D& rebase);
  const Transform3D& target() const { return target_; }

 private:
  double start_time_ = -1.0;
  Transform3D start_;
  Transform3D target_;
};

// What keeps the room physically still when the runtime's reference frame
// changes (a recentre, a new play area): origin x new x old^-1 x origin^-1.
Transform3D reference_rebase(const Transform3D& origin, const Transform3D& new_reference,
                             const Transform3D& old_reference);

}  // namespace orv::shell
