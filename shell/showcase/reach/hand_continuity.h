#pragma once

#include <array>
#include <optional>
#include <string>

#include "engine/math/transform.h"

namespace orv::shell {

// 26 rig-space transforms in hand-joint order (0 palm, 1 wrist, 2..5 thumb,
// then index, middle, ring and little, five joints each).
using HandJointPoses = std::array<Transform3D, 26>;

// Keeps a lost lesson hand on screen for a while instead of dropping it:
// a still hand is held longer than one that was moving fast (a fast hand
// that vanishes has usually left the cameras' view), then faded; when the
// hand comes back near where it was held, its pose glides there over a
// short blend instead of jumping; far away, it fades in where it is.
class HandContinuity {
 public:
  static constexpr double FADE = 0.115;  // seconds from full to none, and back
  // The missing time at which the diagnostics call a hand lost.
  static constexpr double LOST_MARK = 0.1;

  double opacity = 0.0;     // multiplier of the skin's presence, 0..1
  double missing = 0.0;     // seconds since the hand was last seen
  double recovering = 0.0;  // seconds of glide still to run after a return
  double speed = 0.0;       // smoothed wrist speed while tracked, m/s

  // The hand was not seen this frame (delta in seconds). The opacity never
  // rises while the hand stays lost.
  void lose(double delta);
  // The hand was seen: `previous` holds the side's last joint poses (null
  // when the side had been hidden), `wrist` the new wrist pose. Returns the
  // weight, 0..1, by which this frame's pose moves from the previous one
  // toward the new one; 1 means take the new pose.
  [[nodiscard]] double follow(const HandJointPoses* previous, const Transform3D& wrist, double delta);

  // Whether the last `lose` carried the missing time across `LOST_MARK`
  // (given the missing time before it): the frame that reports the loss.
  [[nodiscard]] bool reached_lost_mark(double missing_before) const {
    return missing_before < LOST_MARK && missing >= LOST_MARK;
  }
  // Whether a hand seen now had been missing long enough to report its
  // return (asked before `follow`, which forgets the missing time).
  [[nodiscard]] bool was_reported_lost() const { return missing >= LOST_MARK; }

  // How long a hand lost at `speed` (m/s) stays at full opacity.
  [[nodiscard]] static double hold_for(double speed);
};

// The diagnostic line of the advert flavour for a wrist lost (`lost` true)
// or found again, milliseconds of the monotonic clock.
[[nodiscard]] std::string wrist_line(bool lost, int side, long long ms);

}  // namespace orv::shell
