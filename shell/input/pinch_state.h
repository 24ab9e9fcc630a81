#pragma once

#include <optional>

#include "shell/core/pointing.h"

namespace orv::shell {

// Turns a pinch strength into press and release edges. A press needs a
// release first, and the band between the two thresholds keeps a wavering
// strength from chattering.
class PinchState {
 public:
  static constexpr double RELEASE_AT = 0.2;
  static constexpr double PRESS_AT = 0.9;

  // A down or up edge, or none. Losing tracking (or a strength that is not
  // finite) clears the detector without an up: whatever was pressed is
  // cancelled elsewhere, never released.
  std::optional<PinchPhase> update(bool tracked, double strength);
  void reset() { armed = pressed = false; }

  bool armed = false;
  bool pressed = false;
};

}  // namespace orv::shell
