/*
 * Turns GLFW callback arguments into engine input and feeds it to the InputState passed in,
 * keeping no state of its own. Key and button numbers and modifier bits go through the converters
 * first. Keys and typed characters are then dispatched as ready-made events, while mouse and
 * window notices call InputState methods that add what it already knows, such as the last mouse
 * position and the held buttons.
 */
#include "engine/input/glfw_input.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace orv::glfw_input {

// Our key numbers are GLFW's; these guard the assumption at build time.
static_assert(static_cast<int>(Key::Unknown) == GLFW_KEY_UNKNOWN);
static_assert(static_cast<int>(Key::Space) == GLFW_KEY_SPACE);
// Enumerators in a run count up by one, so checking both ends covers the letters between them, 65
// to 90.
static_assert(static_cast<int>(Key::A) == GLFW_KEY_A && static_cast<int>(Key::Z) == GLFW_KEY_Z);
static_assert(static_cast<int>(Key::W) == GLFW_KEY_W && static_cast<int>(Key::D) == GLFW_KEY_D);
static_assert(static_cast<int>(Key::Num0) == GLFW_KEY_0 && static_cast<int>(Key::Num9) == GLFW_KEY_9);
static_assert(static_cast<int>(Key::GraveAccent) == GLFW_KEY_GRAVE_ACCENT);
static_assert(static_cast<int>(Key::World2) == GLFW_KEY_WORLD_2);
static_assert(static_cast<int>(Key::Escape) == GLFW_KEY_ESCAPE && static_cast<int>(Key::End) == GLFW_KEY_END);
static_assert(static_cast<int>(Key::Pause) == GLFW_KEY_PAUSE);
static_assert(static_cast<int>(Key::F1) == GLFW_KEY_F1 && static_cast<int>(Key::F3) == GLFW_KEY_F3 &&
              static_cast<int>(Key::F8) == GLFW_KEY_F8 && static_cast<int>(Key::F25) == GLFW_KEY_F25);
static_assert(static_cast<int>(Key::Kp0) == GLFW_KEY_KP_0 && static_cast<int>(Key::KpEqual) == GLFW_KEY_KP_EQUAL);
static_assert(static_cast<int>(Key::LeftShift) == GLFW_KEY_LEFT_SHIFT);
static_assert(static_cast<int>(Key::Menu) == GLFW_KEY_MENU && kKeyLast == GLFW_KEY_LAST);
// modifiers_from_glfw only masks bits and never remaps them, so it relies on these being equal.
static_assert(kModShift == GLFW_MOD_SHIFT && kModControl == GLFW_MOD_CONTROL && kModAlt == GLFW_MOD_ALT &&
              kModSuper == GLFW_MOD_SUPER);

// The check comes before the cast so that a gap in the numbering never becomes a Key: 87 gives
// Key::W, 94 gives Unknown.
Key key_from_glfw(int key) { return is_valid_key(key) ? static_cast<Key>(key) : Key::Unknown; }

// Buttons can't be cast as keys are: 0 means None here and 4 to 7 are the wheel. GLFW's left
// button, 0, becomes 1, and its fourth, 3, becomes Extra1, 8.
MouseButton mouse_button_from_glfw(int button) {
  switch (button) {
    case GLFW_MOUSE_BUTTON_LEFT: return MouseButton::Left;
    case GLFW_MOUSE_BUTTON_RIGHT: return MouseButton::Right;
    case GLFW_MOUSE_BUTTON_MIDDLE: return MouseButton::Middle;
    case GLFW_MOUSE_BUTTON_4: return MouseButton::Extra1;
    case GLFW_MOUSE_BUTTON_5: return MouseButton::Extra2;
    case GLFW_MOUSE_BUTTON_6: return MouseButton::Extra3;
    case GLFW_MOUSE_BUTTON_7: return MouseButton::Extra4;
    case GLFW_MOUSE_BUTTON_8: return MouseButton::Extra5;
    default: return MouseButton::None;
  }
}

std::uint32_t modifiers_from_glfw(int mods) {
  // Caps Lock and Num Lock are states, not held modifiers.
  return static_cast<std::uint32_t>(mods) & (kModShift | kModControl | kModAlt | kModSuper);
}

void key(InputState& input, int key, int scancode, int action, int mods) {
  if (action != GLFW_PRESS && action != GLFW_RELEASE && action != GLFW_REPEAT) return;
  // A repeat goes in as pressed with echo set. A key without a number here is still delivered, as
  // Unknown, and its scancode then tells it apart.
  input.dispatch(InputEvent::key_event(key_from_glfw(key), action != GLFW_RELEASE, action == GLFW_REPEAT,
                                       modifiers_from_glfw(mods), scancode));
}

void mouse_button(InputState& input, int button, int action, int mods) {
  MouseButton b = mouse_button_from_glfw(button);
  if (b == MouseButton::None) return;
  if (action == GLFW_PRESS) input.press_mouse_button(b, modifiers_from_glfw(mods));
  else if (action == GLFW_RELEASE) input.release_mouse_button(b, modifiers_from_glfw(mods));
}

void cursor_pos(InputState& input, double x, double y) { input.move_mouse_to(Vec2(float(x), float(y))); }

void scroll(InputState& input, double x_offset, double y_offset) {
  // GLFW: positive y scrolls up, positive x scrolls left.
  if (y_offset > 0.0) input.scroll(MouseButton::WheelUp, float(y_offset));
  else if (y_offset < 0.0) input.scroll(MouseButton::WheelDown, float(-y_offset));
  // The axes are tested separately, so a diagonal turn sends both: x 0.5 with y -1.5 gives
  // WheelDown by 1.5, then WheelLeft by 0.5. An offset of zero sends nothing.
  if (x_offset > 0.0) input.scroll(MouseButton::WheelLeft, float(x_offset));
  else if (x_offset < 0.0) input.scroll(MouseButton::WheelRight, float(-x_offset));
}

void character(InputState& input, unsigned int codepoint) {
  // Control characters come as keys; surrogates and values past Unicode are no text.
  if (codepoint < 0x20 || codepoint == 0x7F || (codepoint >= 0xD800 && codepoint <= 0xDFFF) || codepoint > 0x10FFFF)
    return;
  // Only a press is sent; no release follows, and with the key Unknown nothing is recorded as
  // held.
  input.dispatch(InputEvent::char_event(char32_t(codepoint), true));
}

void window_focus(InputState& input, int focused) { input.notify_focus(focused == GLFW_TRUE); }

void window_iconify(InputState& input, int iconified) { input.notify_pause(iconified == GLFW_TRUE); }

}  // namespace orv::glfw_input
