#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "engine/input/input_event.h"

namespace orv {

// What can trigger an action: a physical key or a mouse button.
struct InputBinding {
  enum class Kind { Key, MouseButton };
  Kind kind = Kind::Key;
  Key key = Key::Unknown;
  MouseButton button = MouseButton::None;

  static InputBinding of_key(Key k) { return {Kind::Key, k, MouseButton::None}; }
  static InputBinding of_button(MouseButton b) { return {Kind::MouseButton, Key::Unknown, b}; }
  friend bool operator==(const InputBinding&, const InputBinding&) = default;
};

// The input of one tree: which keys and buttons are held, where the mouse
// is, the action map, application focus and pause, and the delivery of
// every event to its receivers. Platform code (the GLFW window) and tests
// feed it through the same calls.
//
// Invariants: a release only comes after its press, so a release of a key
// or button that is not held is dropped; losing focus releases everything
// held (with release events), because releases that happen while the
// window is unfocused never arrive.
class InputState : public TreeService {
 public:
  static constexpr const char* kPointerPinch = "pointer_pinch";
  static constexpr const char* kPointerTalk = "pointer_talk";

  // With the default actions: "pointer_pinch" on the left mouse button
  // (the right one looks around on the desktop) and "pointer_talk" on Space.
  InputState();
  // The tree's input state, made on first use.
  static InputState* of(SceneTree& tree);

  // ---- Feeding events ------------------------------------------------------
  // Updates the held state and the actions, then emits `input_event` and,
  // when no receiver handled it, `unhandled_input`. Returns whether the
  // event was delivered and handled.
  bool dispatch(InputEvent event);

  // Shaped like what a user does; each builds the event from the current
  // state (mouse position, held buttons) and dispatches it.
  void press_key(Key key, std::uint32_t modifiers = 0);
  void repeat_key(Key key, std::uint32_t modifiers = 0);  // an echo of a held key
  void release_key(Key key, std::uint32_t modifiers = 0);
  void press_mouse_button(MouseButton button, std::uint32_t modifiers = 0);
  void release_mouse_button(MouseButton button, std::uint32_t modifiers = 0);
  // The first position ever seen moves by nothing.
  void move_mouse_to(const Vec2& position, std::uint32_t modifiers = 0);
  void move_mouse_by(const Vec2& relative, std::uint32_t modifiers = 0);
  // A wheel button pressed and released, turned by `factor`.
  void scroll(MouseButton wheel, float factor, std::uint32_t modifiers = 0);
  // Characters typed without keys (UTF-8), one character event each.
  void type_text(std::string_view utf8);

  // Application notices.
  void notify_focus(bool focused);
  void notify_pause(bool paused);

  // ---- State ---------------------------------------------------------------
  bool is_key_pressed(Key key) const { return keys_.count(key) > 0; }
  std::vector<Key> pressed_keys() const { return {keys_.begin(), keys_.end()}; }
  bool is_mouse_button_pressed(MouseButton b) const { return (buttons_ & mouse_button_bit(b)) != 0; }
  std::uint32_t mouse_button_mask() const { return buttons_; }
  Vec2 mouse_position() const { return mouse_; }
  bool has_mouse_position() const { return has_mouse_; }
  bool is_focused() const { return focused_; }
  bool is_paused() const { return paused_; }

  // ---- Actions -------------------------------------------------------------
  // AlreadyExists when there is one of that name.
  Error add_action(const std::string& name);
  Error erase_action(std::string_view name);
  bool has_action(std::string_view name) const { return actions_.count(std::string(name)) > 0; }
  std::vector<std::string> actions() const;
  // DoesNotExist for an unknown action; adding a binding twice keeps one.
  Error action_add_binding(std::string_view name, const InputBinding& binding);
  Error action_add_key(std::string_view name, Key key) { return action_add_binding(name, InputBinding::of_key(key)); }
  Error action_add_mouse_button(std::string_view name, MouseButton b) {
    return action_add_binding(name, InputBinding::of_button(b));
  }
  Error action_clear_bindings(std::string_view name);
  std::vector<InputBinding> action_bindings(std::string_view name) const;
  // Held: any binding of the action is held, and it was not released by
  // `action_release` since its bindings were last all let go.
  bool is_action_pressed(std::string_view name) const;
  // Lets go of a held action as if its bindings had been released (one
  // `action_changed` to off): it stays off until every binding is let go and
  // one is pressed again. Used when a receiver takes the key for itself, such
  // as typing the talk key into a text field. DoesNotExist for an unknown action.
  Error action_release(std::string_view name);
  // The event is a press, echo or release of one of the action's bindings.
  bool event_is_action(const InputEvent& event, std::string_view name) const;

  // ---- Notices -------------------------------------------------------------
  Signal<InputEvent&> input_event;
  Signal<InputEvent&> unhandled_input;
  // An action's held state changed (name, now held).
  Signal<std::string, bool> action_changed;
  Signal<> focus_in;
  Signal<> focus_out;
  Signal<> paused;
  Signal<> resumed;

 private:
  bool binding_held(const InputBinding& b) const;
  bool held_by_binding(std::string_view name) const;
  bool binding_matches(const InputBinding& b, const InputEvent& e) const;

  std::set<Key> keys_;
  std::uint32_t buttons_ = 0;
  Vec2 mouse_{0.0f};
  bool has_mouse_ = false;
  bool focused_ = true;
  bool paused_ = false;
  std::map<std::string, std::vector<InputBinding>> actions_;
  // Actions let go of by `action_release` while a binding is still held.
  std::set<std::string, std::less<>> released_;
};

}  // namespace orv
