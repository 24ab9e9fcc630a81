/*
 * Builds input events, names keys and formats events as text. The factories fill in just the
 * fields that belong to their kind and leave the rest at the defaults, so events can be compared
 * field by field. They store what they are given without checking it; held buttons and mouse
 * movement are worked out by the caller.
 */
#include "engine/input/input_event.h"

#include <cstdio>

namespace orv {

// These ranges mirror the enumerators of Key and must change along with them, since key_from_glfw,
// key_name and action bindings all rely on this test. 93 (RightBracket) passes, 94 falls in a gap,
// and -1 (Unknown) matches no range.
bool is_valid_key(int c) {
  if (c == 32 || c == 39 || (c >= 44 && c <= 57) || c == 59 || c == 61 || (c >= 65 && c <= 93) || c == 96) return true;
  if (c == 161 || c == 162) return true;
  if ((c >= 256 && c <= 269) || (c >= 280 && c <= 284) || (c >= 290 && c <= 314)) return true;
  if ((c >= 320 && c <= 336) || (c >= 340 && c <= 348)) return true;
  return false;
}

std::string key_name(Key key) {
  const int c = static_cast<int>(key);
  if (!is_valid_key(c)) return "Unknown";
  // Letter and digit codes equal their ASCII characters, so the code itself is the name: 87 gives
  // "W", 48 gives "0".
  if (c >= 65 && c <= 90) return std::string(1, char(c));
  if (c >= 48 && c <= 57) return std::string(1, char(c));
  // The offset is one less than F1's code, so numbering starts at one: 290 gives "F1" and 314
  // gives "F25". The keypad digits below start at zero instead, so 320 gives "Kp0".
  if (c >= 290 && c <= 314) return "F" + std::to_string(c - 289);
  if (c >= 320 && c <= 329) return "Kp" + std::to_string(c - 320);
  switch (key) {
    case Key::Space: return "Space";
    case Key::Apostrophe: return "Apostrophe";
    case Key::Comma: return "Comma";
    case Key::Minus: return "Minus";
    case Key::Period: return "Period";
    case Key::Slash: return "Slash";
    case Key::Semicolon: return "Semicolon";
    case Key::Equal: return "Equal";
    case Key::LeftBracket: return "LeftBracket";
    case Key::Backslash: return "Backslash";
    case Key::RightBracket: return "RightBracket";
    case Key::GraveAccent: return "GraveAccent";
    case Key::World1: return "World1";
    case Key::World2: return "World2";
    case Key::Escape: return "Escape";
    case Key::Enter: return "Enter";
    case Key::Tab: return "Tab";
    case Key::Backspace: return "Backspace";
    case Key::Insert: return "Insert";
    case Key::Delete: return "Delete";
    case Key::Right: return "Right";
    case Key::Left: return "Left";
    case Key::Down: return "Down";
    case Key::Up: return "Up";
    case Key::PageUp: return "PageUp";
    case Key::PageDown: return "PageDown";
    case Key::Home: return "Home";
    case Key::End: return "End";
    case Key::CapsLock: return "CapsLock";
    case Key::ScrollLock: return "ScrollLock";
    case Key::NumLock: return "NumLock";
    case Key::PrintScreen: return "PrintScreen";
    case Key::Pause: return "Pause";
    case Key::KpDecimal: return "KpDecimal";
    case Key::KpDivide: return "KpDivide";
    case Key::KpMultiply: return "KpMultiply";
    case Key::KpSubtract: return "KpSubtract";
    case Key::KpAdd: return "KpAdd";
    case Key::KpEnter: return "KpEnter";
    case Key::KpEqual: return "KpEqual";
    case Key::LeftShift: return "LeftShift";
    case Key::LeftControl: return "LeftControl";
    case Key::LeftAlt: return "LeftAlt";
    case Key::LeftSuper: return "LeftSuper";
    case Key::RightShift: return "RightShift";
    case Key::RightControl: return "RightControl";
    case Key::RightAlt: return "RightAlt";
    case Key::RightSuper: return "RightSuper";
    case Key::Menu: return "Menu";
    // Catches a code that is_valid_key accepts but that has no name above, as when a new key is
    // added in one place only.
    default: return "Unknown";
  }
}

bool is_wheel(MouseButton b) {
  return b == MouseButton::WheelUp || b == MouseButton::WheelDown || b == MouseButton::WheelLeft ||
         b == MouseButton::WheelRight;
}

InputEvent InputEvent::key_event(Key key, bool pressed, bool echo, std::uint32_t modifiers, int scancode) {
  InputEvent e;
  e.kind = Kind::Key;
  e.key = key;
  e.pressed = pressed;
  e.echo = echo;
  e.modifiers = modifiers;
  e.scancode = scancode;
  return e;
}

// A typed character is a Key event too, so receivers tell it from a physical key by its non-zero
// unicode. With the key Unknown it changes no held key in InputState::dispatch.
InputEvent InputEvent::char_event(char32_t unicode, bool pressed, std::uint32_t modifiers) {
  InputEvent e = key_event(Key::Unknown, pressed, false, modifiers);
  e.unicode = unicode;
  return e;
}

// The mask is stored as given, not derived from the button. InputState passes one that already
// shows the state after the event: with Left alone going down it is 1, and on its release 0.
InputEvent InputEvent::mouse_button_event(MouseButton button, bool pressed, const Vec2& position, std::uint32_t mask,
                                          float factor, std::uint32_t modifiers) {
  InputEvent e;
  e.kind = Kind::MouseButton;
  e.button = button;
  e.pressed = pressed;
  e.position = position;
  e.button_mask = mask;
  e.factor = factor;
  e.modifiers = modifiers;
  return e;
}

// Position is where the mouse ends up and relative is how it got there; the two are not checked
// against each other.
InputEvent InputEvent::mouse_motion_event(const Vec2& position, const Vec2& relative, std::uint32_t mask,
                                          std::uint32_t modifiers) {
  InputEvent e;
  e.kind = Kind::MouseMotion;
  e.position = position;
  e.relative = relative;
  e.button_mask = mask;
  e.modifiers = modifiers;
  return e;
}

std::string InputEvent::describe() const {
  char buf[160];
  switch (kind) {
    case Kind::Key:
      // The character is added only when there is one: F3 pressed with Shift reads "key F3 down
      // mods=1", while a typed A reads "key Unknown down mods=0 char=U+0041".
      if (unicode != 0)
        std::snprintf(buf, sizeof buf, "key %s %s%s mods=%u char=U+%04X", key_name(key).c_str(),
                      pressed ? "down" : "up", echo ? " echo" : "", modifiers, static_cast<unsigned>(unicode));
      else
        std::snprintf(buf, sizeof buf, "key %s %s%s mods=%u", key_name(key).c_str(), pressed ? "down" : "up",
                      echo ? " echo" : "", modifiers);
      break;
    case Kind::MouseButton:
      // The button is printed as its number, so Left is 1 and WheelUp is 4.
      std::snprintf(buf, sizeof buf, "button %d %s at (%.1f, %.1f) mask=%u factor=%.2f", static_cast<int>(button),
                    pressed ? "down" : "up", position.x, position.y, button_mask, factor);
      break;
    case Kind::MouseMotion:
      std::snprintf(buf, sizeof buf, "motion to (%.1f, %.1f) by (%.1f, %.1f) mask=%u", position.x, position.y,
                    relative.x, relative.y, button_mask);
      break;
  }
  return buf;
}

}  // namespace orv
