/*
 * Maps hands, pointer modes and pinch phases to fixed words, and hands and modes back again by
 * exact, case-sensitive match, so both directions must keep the same spellings.
 */
#include "shell/core/pointing.h"

namespace orv::shell {

const char* hand_name(Hand hand) { return hand == Hand::Left ? "left" : "right"; }

std::optional<Hand> hand_named(std::string_view name) {
  if (name == "right") return Hand::Right;
  if (name == "left") return Hand::Left;
  return std::nullopt;
}

const char* pointer_mode_name(PointerMode mode) {
  switch (mode) {
    case PointerMode::Hands: return "hands";
    case PointerMode::Gaze: return "gaze";
    case PointerMode::Desktop: return "desktop";
  }
  // Reached only by a value outside the enum, as each mode returns above.
  return "hands";
}

std::optional<PointerMode> pointer_mode_named(std::string_view name) {
  if (name == "hands") return PointerMode::Hands;
  if (name == "gaze") return PointerMode::Gaze;
  if (name == "desktop") return PointerMode::Desktop;
  return std::nullopt;
}

const char* pinch_phase_name(PinchPhase phase) {
  switch (phase) {
    case PinchPhase::Down: return "down";
    case PinchPhase::Up: return "up";
    case PinchPhase::Cancel: return "cancel";
  }
  // An out-of-range phase reads as a cancel, not as a completed press.
  return "cancel";
}

}  // namespace orv::shell
