#include "shell/input/pinch_state.h"

#include <cmath>

namespace orv::shell {

std::string PinchState::update(bool tracked, double strength) {
  if (!tracked || !std::isfinite(strength)) {
    reset();
    return "";
  }
  if (strength <= RELEASE_AT) {
    armed = true;
    if (pressed) {
      pressed = false;
      return "up";
    }
    return "";
  }
  if (strength >= PRESS_AT && armed && !pressed) {
    pressed = true;
    return "down";
  }
  return "";
}

}  // namespace orv::shell
