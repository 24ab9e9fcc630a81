// The desktop source of the pointer: the mouse ray and its left button drive
// the right hand, and the talk key talks about what the mouse points at.

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/input/input_state.h"
#include "engine/scene/camera.h"
#include "shell/input/pointer.h"

namespace orv::shell {

bool Pointer::sample_mouse(bool& talk_key) {
  if (mode_ != PointerMode::Desktop) {
    tracking_interrupted();
    mode_ = PointerMode::Desktop;
    right_.mode = PointerMode::Desktop;
  }
  Camera* camera = current_camera();
  if (!camera) {
    tracking_interrupted();
    return false;
  }
  InputState* input = InputState::of(*tree());
  // The button is sampled once a physics frame, and a slow frame can take in
  // both halves of a quick click at once: each change since the last sample
  // lasts one sample, aimed where the mouse was then, so no press or release
  // is lost or moved.
  bool pinch = input->is_action_pressed(InputState::kPointerPinch);
  bool has_at = input->has_mouse_position();
  Vec2 at = input->mouse_position();
  if (!pinch_changes_.empty()) {
    pinch = pinch_changes_.front().held;
    has_at = pinch_changes_.front().has_at;
    at = pinch_changes_.front().at;
    pinch_changes_.pop_front();
  }
  AimRay mouse;
  if (has_at) mouse = AimRay::of(camera->project_ray_origin(at), camera->project_ray_normal(at));
  // Only a finite ray of unit length aims.
  AimRay aim;
  if (mouse && is_finite(mouse.origin) && std::abs(length(mouse.direction) - 1.0f) <= 1e-4f) aim = mouse;
  primary_ = Hand::Right;
  right_.mode = mode_;
  right_.aim = aim;
  right_.strength = pinch ? 1.0 : 0.0;
  talk_key = input->is_action_pressed(InputState::kPointerTalk);
  return true;
}

bool Pointer::aim_mouse(std::int64_t now) {
  _aim(right_.aim, now, nullptr, false);
  right_.hit = hit_;
  if (ray_) return true;
  tracking_interrupted();
  return false;
}

bool Pointer::talk_key_holds_presses(bool held) {
  // The key starts disarmed and every cancellation disarms it, so a key
  // held at start or through an interruption must be released first.
  if (held) {
    if (space_armed_) {
      space_armed_ = false;
      if (!talking_) {
        _start_talk();
        space_talk_ = talking_;
      }
    }
    return true;
  }
  if (space_talk_ && talking_) _end_talk(false);
  space_talk_ = false;
  space_armed_ = true;
  return false;
}

void Pointer::note_pinch_button(bool held) {
  if (!desktop_) return;
  const InputState* input = InputState::of(*tree());
  pinch_changes_.push_back({held, input->has_mouse_position(), input->mouse_position()});
  // Changes alternate; a burst beyond two clicks drops whole clicks from its
  // start so that the pinch does not lag behind the button.
  while (pinch_changes_.size() > 4) pinch_changes_.erase(pinch_changes_.begin(), pinch_changes_.begin() + 2);
}

void Pointer::count_wheel(const InputEvent& event) {
  if (!desktop_ || event.kind != InputEvent::Kind::MouseButton || !event.pressed) return;
  // Turning the wheel up (away from the user's hand) pushes away.
  if (event.button == MouseButton::WheelUp) wheel_turns_ += event.factor;
  else if (event.button == MouseButton::WheelDown) wheel_turns_ -= event.factor;
}

double Pointer::wheel_turns(Hand hand) const { return desktop_ && hand == Hand::Right ? wheel_turns_ : 0.0; }

}  // namespace orv::shell
