/*
 * Tracks one stroke per hand and reports a tile once the palm has moved far enough toward it in
 * time. The conditions run in order each frame: unfit frames drop the stroke, sudden changes
 * restart it, and only then is progress measured.
 */
#include "shell/showcase/wall_push.h"

namespace orv::shell {

std::optional<int> WallPalmPush::step(Hand hand, const Frame& f, double delta) {
  std::optional<Stroke>& stroke = strokes_[slot(hand)];
  if (!f.open_hand || f.tile < 0 || !f.focused || f.hover < MIN_HOVER) {
    stroke.reset();
    return std::nullopt;
  }
  const Vec3 axis = normalized(f.tile_position - f.head);
  if (glm::dot(f.palm_normal, axis) < FACING_DOT || glm::dot(f.palm - f.head, axis) < MIN_REACH) {
    stroke.reset();
    return std::nullopt;
  }
  const bool restart = !stroke || stroke->tile != f.tile || stroke->age > WINDOW ||
                       glm::dot(f.view, stroke->view) < VIEW_DOT || length(f.palm - stroke->last) > JUMP ||
                       length(f.palm - stroke->start) <= STILL;
  if (restart) {
    stroke = Stroke{f.tile, f.palm, f.palm, f.head, axis, f.view, 0.0};
    return std::nullopt;
  }
  stroke->age += delta;
  stroke->last = f.palm;
  const Vec3 travel = f.palm - stroke->start;
  const Vec3 reach = travel - (f.head - stroke->head);
  const float forward = glm::dot(reach, stroke->axis);
  const float across = length(reach - stroke->axis * forward);
  if (forward < -BACK_LIMIT || across > DRIFT_LIMIT) {
    stroke.reset();
    return std::nullopt;
  }
  // Reach discounts head motion, but the palm itself must travel 0.084 m: 0.05 m forward with the
  // head 0.06 m back is not a push.
  if (stroke->age >= MIN_AGE && stroke->age <= WINDOW && forward >= TRAVEL &&
      glm::dot(travel, stroke->axis) >= 0.8f * TRAVEL) {
    const int tile = stroke->tile;
    drop_all();
    return tile;
  }
  return std::nullopt;
}

}  // namespace orv::shell
