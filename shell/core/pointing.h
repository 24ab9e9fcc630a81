#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orv::shell {

// A wearer's hand. Wherever both hands are handled in turn, the right one
// goes first.
enum class Hand { Right, Left };
inline constexpr std::array<Hand, 2> HANDS = {Hand::Right, Hand::Left};
constexpr Hand other_hand(Hand hand) { return hand == Hand::Right ? Hand::Left : Hand::Right; }
// "right" or "left", as the hub, the settings and the log lines spell them.
const char* hand_name(Hand hand);
// The hand of that name; none for any other text.
std::optional<Hand> hand_named(std::string_view name);

// How a hand, or the pointer as a whole, aims: along the hand's own ray,
// along the gaze, or with the desktop mouse.
enum class PointerMode { Hands, Gaze, Desktop };
// "hands", "gaze" or "desktop".
const char* pointer_mode_name(PointerMode mode);
std::optional<PointerMode> pointer_mode_named(std::string_view name);

// One hand's press as the press dispatch keeps it: none, pressed, or
// claimed as a drag.
enum class PressPhase { Idle, Down, Drag };

// What the press dispatch tells the receivers of a press: it went down, it
// was let go, or it was cancelled (never followed by an up).
enum class PinchPhase { Down, Up, Cancel };
// "down", "up" or "cancel", as the hub's "pinch" event spells them.
const char* pinch_phase_name(PinchPhase phase);

// The pointer's activity over both hands: a drag wins over a press, a press
// over a talk.
enum class PointerPhase { Idle, Down, Drag, Talk };

}  // namespace orv::shell
