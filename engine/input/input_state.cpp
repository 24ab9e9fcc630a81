/*
 * Keeps the held keys and buttons, the mouse position and the action map, and tells receivers what
 * changed. Nearly all input runs through dispatch, which notes the state of the actions an event
 * touches, updates what is held, reports the actions that changed and then hands out the event
 * itself. Whether an action is on is not stored but worked out from the held input and the marks
 * left by action_release. Focus and pause come in as notices, and losing focus sends releases
 * through dispatch as well.
 */
#include "engine/input/input_state.h"

#include <algorithm>

namespace orv {

// Each action is added before its binding, because action_add_binding refuses a name that is not
// in the map.
InputState::InputState() {
  // Fixed, valid names and bindings: these cannot fail.
  (void)add_action(kPointerPinch);
  (void)action_add_mouse_button(kPointerPinch, MouseButton::Left);
  (void)add_action(kPointerTalk);
  (void)action_add_key(kPointerTalk, Key::Space);
}

InputState* InputState::of(SceneTree& tree) {
  if (InputState* s = tree.service<InputState>()) return s;
  return tree.add_service(std::make_unique<InputState>());
}

// ---- Delivery ------------------------------------------------------------

bool InputState::dispatch(InputEvent event) {
  // Which actions might change, with their held state before the event.
  std::vector<std::pair<std::string, bool>> touched;
  // The state must be read before the update below, or there would be nothing to compare with
  // afterwards. Names are copied, so the list does not depend on the map while receivers run.
  for (const auto& [name, bindings] : actions_) {
    for (const auto& b : bindings) {
      if (binding_matches(b, event)) {
        touched.emplace_back(name, is_action_pressed(name));
        break;
      }
    }
  }

  switch (event.kind) {
    case InputEvent::Kind::Key:
      // An echo leaves the held set alone, and Unknown is never recorded because many different
      // sources share it.
      if (event.key != Key::Unknown && !event.echo) {
        if (event.pressed) {
          keys_.insert(event.key);
        } else if (keys_.erase(event.key) == 0) {
          // Leaves before any signal, so receivers never hear of a release whose press was not
          // recorded.
          return false;
        }
      }
      break;
    case InputEvent::Kind::MouseButton: {
      mouse_ = event.position;
      has_mouse_ = true;
      // Wheel turns are momentary and never enter the mask. For other buttons the bit is one less
      // than the number: Extra1, 8, is 1 << 7, or 128.
      if (!is_wheel(event.button) && event.button != MouseButton::None) {
        const std::uint32_t bit = mouse_button_bit(event.button);
        if (event.pressed) {
          buttons_ |= bit;
        } else if ((buttons_ & bit) == 0) {
          return false;
        } else {
          buttons_ &= ~bit;
        }
      }
      break;
    }
    case InputEvent::Kind::MouseMotion:
      mouse_ = event.position;
      has_mouse_ = true;
      break;
  }

  // Suppose A and B are both held for an action that action_release has turned off. Letting go of
  // A keeps the mark, since B still holds it; letting go of B removes it. The action was off
  // before and after, so nothing is emitted, and the next press turns it on.
  for (const auto& [name, before] : touched) {
    // A released action comes back only with a fresh press of a binding.
    if (auto r = released_.find(name); r != released_.end() && !held_by_binding(name)) released_.erase(r);
    bool now = is_action_pressed(name);
    if (now != before) action_changed.emit(name, now);
  }

  // Comes after the action notices, so receivers find the held state up to date. They get a
  // reference to this one copy, which is how a `handled` set by them is seen on the next line.
  input_event.emit(event);
  if (!event.handled) unhandled_input.emit(event);
  return event.handled;
}

void InputState::type_text(std::string_view utf8) {
  // One typed character per code point; a malformed byte ends the text.
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte's top bits give the length in bytes; 0 means it cannot start a character.
    const int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > utf8.size()) return;
    // Keeps the lead byte's payload, then adds six bits per following byte: C3 A9 gives 3, then 3
    // << 6 | 0x29, which is U+00E9.
    char32_t c = n == 1 ? b : char32_t(b & (0x7F >> n));
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    dispatch(InputEvent::char_event(c, true));
    i += std::size_t(n);
  }
}

void InputState::press_key(Key key, std::uint32_t modifiers) {
  dispatch(InputEvent::key_event(key, true, false, modifiers));
}

// Whether the key is really held is not checked; the echo is delivered either way and does not
// make it held.
void InputState::repeat_key(Key key, std::uint32_t modifiers) {
  dispatch(InputEvent::key_event(key, true, true, modifiers));
}

void InputState::release_key(Key key, std::uint32_t modifiers) {
  dispatch(InputEvent::key_event(key, false, false, modifiers));
}

void InputState::press_mouse_button(MouseButton button, std::uint32_t modifiers) {
  // The mask of a button event includes the button while it is down.
  std::uint32_t mask = is_wheel(button) ? buttons_ : buttons_ | mouse_button_bit(button);
  dispatch(InputEvent::mouse_button_event(button, true, mouse_, mask, 1.0f, modifiers));
}

void InputState::release_mouse_button(MouseButton button, std::uint32_t modifiers) {
  // The button is taken out of the mask here because buttons_ itself changes only inside dispatch:
  // with Left and Right held (3), releasing Right sends 1.
  dispatch(InputEvent::mouse_button_event(button, false, mouse_, buttons_ & ~mouse_button_bit(button), 1.0f, modifiers));
}

void InputState::move_mouse_to(const Vec2& position, std::uint32_t modifiers) {
  // Must be worked out before dispatch overwrites mouse_: from (10, 10) to (13, 9) it is (3, -1).
  Vec2 relative = has_mouse_ ? position - mouse_ : Vec2(0.0f);
  dispatch(InputEvent::mouse_motion_event(position, relative, buttons_, modifiers));
}

void InputState::move_mouse_by(const Vec2& relative, std::uint32_t modifiers) {
  dispatch(InputEvent::mouse_motion_event(mouse_ + relative, relative, buttons_, modifiers));
}

// Both events carry the same factor. An action bound to the wheel never counts as held, so
// receivers find it with event_is_action rather than action_changed.
void InputState::scroll(MouseButton wheel, float factor, std::uint32_t modifiers) {
  if (!is_wheel(wheel)) return;
  dispatch(InputEvent::mouse_button_event(wheel, true, mouse_, buttons_, factor, modifiers));
  dispatch(InputEvent::mouse_button_event(wheel, false, mouse_, buttons_, factor, modifiers));
}

void InputState::notify_focus(bool focused) {
  if (focused == focused_) return;
  // Set before anything is emitted, so receivers of the releases and notices below already read
  // the new focus.
  focused_ = focused;
  if (focused) {
    focus_in.emit();
    return;
  }
  // Release what is held first, so that receivers of the focus notice
  // already see nothing held.
  std::vector<Key> held(keys_.begin(), keys_.end());
  for (Key k : held) release_key(k);
  for (int b = static_cast<int>(MouseButton::Left); b <= static_cast<int>(MouseButton::Extra5); ++b) {
    auto button = static_cast<MouseButton>(b);
    if (is_mouse_button_pressed(button)) release_mouse_button(button);
  }
  focus_out.emit();
}

void InputState::notify_pause(bool pause) {
  if (pause == paused_) return;
  paused_ = pause;
  if (pause) paused.emit();
  else resumed.emit();
}

// ---- Actions -------------------------------------------------------------

Error InputState::add_action(const std::string& name) {
  if (name.empty()) return Error::InvalidParameter;
  if (actions_.count(name)) return Error::AlreadyExists;
  actions_[name] = {};
  return Error::Ok;
}

Error InputState::erase_action(std::string_view name) {
  auto it = actions_.find(std::string(name));
  if (it == actions_.end()) return Error::DoesNotExist;
  bool was = is_action_pressed(name);
  // The name is copied because erasing the entry destroys the key that `it` points to, and the
  // notice still needs it.
  std::string key = it->first;
  actions_.erase(it);
  // Without this, an action added again under the same name would start with the old mark.
  released_.erase(key);
  if (was) action_changed.emit(key, false);
  return Error::Ok;
}

std::vector<std::string> InputState::actions() const {
  std::vector<std::string> out;
  for (const auto& [name, b] : actions_) out.push_back(name);
  return out;
}

Error InputState::action_add_binding(std::string_view name, const InputBinding& binding) {
  auto it = actions_.find(std::string(name));
  if (it == actions_.end()) return Error::DoesNotExist;
  // Only the field that the kind uses is checked. Wheel buttons are accepted, though they only
  // ever match events.
  if ((binding.kind == InputBinding::Kind::Key && !is_valid_key(static_cast<int>(binding.key))) ||
      (binding.kind == InputBinding::Kind::MouseButton && binding.button == MouseButton::None)) {
    return Error::InvalidParameter;
  }
  auto& list = it->second;
  if (std::find(list.begin(), list.end(), binding) == list.end()) list.push_back(binding);
  return Error::Ok;
}

Error InputState::action_clear_bindings(std::string_view name) {
  auto it = actions_.find(std::string(name));
  if (it == actions_.end()) return Error::DoesNotExist;
  // Read before clearing, since an action without bindings is never held.
  bool was = is_action_pressed(name);
  it->second.clear();
  if (was) action_changed.emit(it->first, false);
  return Error::Ok;
}

std::vector<InputBinding> InputState::action_bindings(std::string_view name) const {
  auto it = actions_.find(std::string(name));
  return it == actions_.end() ? std::vector<InputBinding>() : it->second;
}

bool InputState::binding_held(const InputBinding& b) const {
  if (b.kind == InputBinding::Kind::Key) return is_key_pressed(b.key);
  return !is_wheel(b.button) && is_mouse_button_pressed(b.button);
}

// Press, release, echo and modifiers are all ignored, so Shift+Space matches a Space binding. A
// typed character matches none, because a binding to Unknown is refused.
bool InputState::binding_matches(const InputBinding& b, const InputEvent& e) const {
  if (b.kind == InputBinding::Kind::Key) return e.kind == InputEvent::Kind::Key && e.key == b.key;
  return e.kind == InputEvent::Kind::MouseButton && e.button == b.button;
}

bool InputState::held_by_binding(std::string_view name) const {
  auto it = actions_.find(std::string(name));
  if (it == actions_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const InputBinding& b) { return binding_held(b); });
}

bool InputState::is_action_pressed(std::string_view name) const {
  return released_.find(name) == released_.end() && held_by_binding(name);
}

Error InputState::action_release(std::string_view name) {
  auto it = actions_.find(std::string(name));
  if (it == actions_.end()) return Error::DoesNotExist;
  if (!is_action_pressed(name)) return Error::Ok;
  // Marked before the notice, so receivers already see the action off. The key or button itself
  // stays held; only the action is let go.
  released_.insert(it->first);
  action_changed.emit(it->first, false);
  return Error::Ok;
}

// Looks at the event alone, so it also answers true for wheel buttons and for an action that
// action_release has turned off.
bool InputState::event_is_action(const InputEvent& event, std::string_view name) const {
  auto it = actions_.find(std::string(name));
  if (it == actions_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const InputBinding& b) { return binding_matches(b, event); });
}

}  // namespace orv
