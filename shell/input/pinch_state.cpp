/*
 * Turns successive strengths into edges, using two flags kept between calls.
 */
#include "shell/input/pinch_state.h"

#include <cmath>

namespace orv::shell {

std::optional<PinchPhase> PinchState::update(bool tracked, double strength) {
  if (!tracked || !std::isfinite(strength)) {
    reset();
    return std::nullopt;
  }
  if (strength <= RELEASE_AT) {
    armed = true;
    if (pressed) {
      pressed = false;
      return PinchPhase::Up;
    }
    return std::nullopt;
  }
  // Strengths 0.1, 0.95, 0.5 and 0.1 give none, Down, none and Up.
  if (strength >= PRESS_AT && armed && !pressed) {
    pressed = true;
    return PinchPhase::Down;
  }
  return std::nullopt;
}

}  // namespace orv::shell
