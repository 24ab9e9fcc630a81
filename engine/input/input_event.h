#pragma once

#include <cstdint>
#include <string>

#include "engine/math/vector.h"

namespace orv {

// Physical keys, named by where they sit on a US keyboard whatever the
// layout says (W is the key above S). The numbers equal GLFW's key tokens,
// so a GLFW key maps over unchanged.
enum class Key : int {
  Unknown = -1,
  Space = 32,
  Apostrophe = 39,
  Comma = 44,
  Minus = 45,
  Period = 46,
  Slash = 47,
  Num0 = 48, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  Semicolon = 59,
  Equal = 61,
  A = 65, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  LeftBracket = 91,
  Backslash = 92,
  RightBracket = 93,
  GraveAccent = 96,
  World1 = 161,
  World2 = 162,
  Escape = 256,
  Enter = 257,
  Tab = 258,
  Backspace = 259,
  Insert = 260,
  Delete = 261,
  Right = 262,
  Left = 263,
  Down = 264,
  Up = 265,
  PageUp = 266,
  PageDown = 267,
  Home = 268,
  End = 269,
  CapsLock = 280,
  ScrollLock = 281,
  NumLock = 282,
  PrintScreen = 283,
  Pause = 284,
  F1 = 290, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20, F21, F22,
  F23, F24, F25,
  Kp0 = 320, Kp1, Kp2, Kp3, Kp4, Kp5, Kp6, Kp7, Kp8, Kp9,
  KpDecimal = 330,
  KpDivide = 331,
  KpMultiply = 332,
  KpSubtract = 333,
  KpAdd = 334,
  KpEnter = 335,
  KpEqual = 336,
  LeftShift = 340,
  LeftControl = 341,
  LeftAlt = 342,
  LeftSuper = 343,
  RightShift = 344,
  RightControl = 345,
  RightAlt = 346,
  RightSuper = 347,
  Menu = 348,
};
inline constexpr int kKeyLast = static_cast<int>(Key::Menu);
// A name that is a real key (Unknown and gaps in the numbering are not).
bool is_valid_key(int code);
// "W", "F3", "Space", "LeftShift" ...; "Unknown" otherwise.
std::string key_name(Key key);

// Mouse buttons. The wheel is reported as presses of the wheel buttons, each
// with a factor saying how far it turned (1 for one notch).
enum class MouseButton : int {
  None = 0,
  Left = 1,
  Right = 2,
  Middle = 3,
  WheelUp = 4,
  WheelDown = 5,
  WheelLeft = 6,
  WheelRight = 7,
  Extra1 = 8,
  Extra2 = 9,
  Extra3 = 10,
  Extra4 = 11,
  Extra5 = 12,
};
inline constexpr std::uint32_t mouse_button_bit(MouseButton b) {
  return b == MouseButton::None ? 0u : 1u << (static_cast<int>(b) - 1);
}
bool is_wheel(MouseButton b);

// Modifier bits (the same bits GLFW reports).
enum KeyModifiers : std::uint32_t {
  kModShift = 1u << 0,
  kModControl = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
};

// One input event. Receivers set `handled` to keep it from those after them.
struct InputEvent {
  enum class Kind { Key, MouseButton, MouseMotion };
  Kind kind = Kind::Key;
  bool handled = false;
  std::uint32_t modifiers = 0;

  // Key
  Key key = Key::Unknown;  // physical position
  int scancode = 0;        // the platform's own code, 0 when unknown
  bool pressed = false;    // also for mouse buttons
  bool echo = false;       // a repeat of a key held down
  // The character the key types (a Unicode code point), 0 for none. A
  // character typed without a physical key (an on-screen keyboard,
  // dictation) has the key Unknown.
  char32_t unicode = 0;

  // Mouse (position in window pixels, y down)
  MouseButton button = MouseButton::None;
  float factor = 1.0f;            // wheel: how far it turned
  std::uint32_t button_mask = 0;  // buttons held at the time of the event
  Vec2 position{0.0f};
  Vec2 relative{0.0f};            // motion since the previous position

  static InputEvent key_event(Key key, bool pressed, bool echo = false, std::uint32_t modifiers = 0, int scancode = 0);
  // A typed character with no key code.
  static InputEvent char_event(char32_t unicode, bool pressed, std::uint32_t modifiers = 0);
  static InputEvent mouse_button_event(MouseButton button, bool pressed, const Vec2& position, std::uint32_t mask,
                                       float factor = 1.0f, std::uint32_t modifiers = 0);
  static InputEvent mouse_motion_event(const Vec2& position, const Vec2& relative, std::uint32_t mask,
                                       std::uint32_t modifiers = 0);

  bool is_key_press(Key k) const { return kind == Kind::Key && key == k && pressed && !echo; }
  // A compact description for logs and test failure messages.
  std::string describe() const;

  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

}  // namespace orv
