// The XR source of the pointer: the tracked head, the eyes, the hand joints
// and the controllers fill both hands' state, right first.

#include <cmath>
#include <limits>

#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/scene/camera.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"
#include "shell/input/pointer.h"

namespace orv::shell {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The trackers of a hand, named once rather than built every frame.
struct HandTrackers {
  const char* controller;
  const char* joints;
};

constexpr HandTrackers trackers_of(Hand hand) {
  return hand == Hand::Right ? HandTrackers{xr_names::kRightController, xr_names::kRightHand}
                             : HandTrackers{xr_names::kLeftController, xr_names::kLeftHand};
}

}  // namespace

// The interface that drives the views may be registered or initialised
// after the pointer starts, so it is looked up again every frame.
void Pointer::_follow_xr_interface() {
  XRInterface* iface = XRServer::of(*tree())->primary_interface();
  if (iface == xr_.get()) return;
  xr_visible_.disconnect();
  xr_stopping_.disconnect();
  xr_ = iface;
  if (!iface) return;
  // Visible means focus went elsewhere (or not yet here); stopping ends tracking.
  xr_visible_ = iface->session_visible.connect(this, [this] { tracking_interrupted(); });
  xr_stopping_ = iface->session_stopping.connect(this, [this] { tracking_interrupted(); });
}

bool Pointer::sample_xr(double delta, std::int64_t now, XrFrame& frame) {
  // Only a focused session gets input.
  _follow_xr_interface();
  if (XRInterface* xr = xr_.get(); xr && xr->is_initialized() && xr->session_state() != SessionState::Focused) {
    tracking_interrupted();
    return false;
  }
  // The tracking origin and the head. A grab survives a loss of head tracking.
  frame.camera = current_camera();
  frame.origin = frame.camera ? dynamic_cast<const Node3D*>(frame.camera->parent()) : nullptr;
  XRPositionalTracker* head = tracker(xr_names::kHead);
  frame.head_valid = pose_valid(head, "default");
  if (!frame.origin || (!frame.head_valid && !right_.grabbed && !left_.grabbed)) {
    tracking_interrupted();
    return false;
  }
  sample_head_and_eyes(head, delta, frame);
  const HandGestures& g = *gestures_;
  frame.menu_was_valid = g.sample(g.menu_hand()).valid;
  const Transform3D to_world = joint_space(frame);
  frame.reserve_snap = _lesson_snap_reserved();
  if (_frame_match_shown()) {
    sample_frame_match(frame, to_world, now);
    return false;
  }
  for (const Hand hand : HANDS) sample_tracked_hand(hand, frame, to_world, delta, now);
  return true;
}

void Pointer::sample_head_and_eyes(const XRPositionalTracker* head, double delta, XrFrame& frame) {
  // The eyes are never read with the preference hands.
  AimRay eyes;
  if (preference_ == PointerMode::Gaze && frame.head_valid)
    eyes = tracked_ray(frame.origin, tracker(EYES_TRACKER), "default");
  if (frame.head_valid)
    head_position_ = (frame.origin->global_transform() * head->pose("default")->adjusted_transform()).origin;
  if (eyes) frame.gaze = _filter_gaze(eyes, delta);
  else filtered_gaze_ = AimRay();
  // The eyes a gesture talk starts from.
  gesture_eyes_ = room_locked() ? eyes : AimRay();
}

Transform3D Pointer::joint_space(const XrFrame& frame) const {
  // Tracking origin, then reference frame, then world scale.
  const XRServer* server = XRServer::of(*tree());
  const float scale = server->world_scale();
  return frame.origin->global_transform() * server->reference_frame() *
         Transform3D(Basis::from_scale(Vec3(scale)), Vec3(0.0f));
}

void Pointer::sample_frame_match(const XrFrame& frame, const Transform3D& to_world, std::int64_t now) {
  // While the overlay shows, only the left launcher gesture and a dismissing
  // pinch hold count.
  HandGestures& g = *gestures_;
  XRServer* server = XRServer::of(*tree());
  for (const Hand hand : HANDS) {
    XRHandTracker* joints = frame.head_valid ? server->tracker_as<XRHandTracker>(trackers_of(hand).joints) : nullptr;
    g.sample_hand(hand, joints, to_world, head_position_, now);
    HandGestures::Sample& s = g.sample(hand);
    auto* launcher = dynamic_cast<PointerLauncher*>(bloom_.get());
    if (hand == Hand::Left && s.valid && launcher && g.claim_bloom(s, now)) {
      _frame_match_clear();
      launcher->toggle(frame.camera, now, nullptr, Hand::Left);
      return;
    }
    if (_frame_match_held(hand, s.valid ? s.index_gap : kNaN, now)) {
      _frame_match_clear();
      return;
    }
  }
}

void Pointer::sample_tracked_hand(Hand hand, const XrFrame& frame, const Transform3D& to_world, double delta,
                                  std::int64_t now) {
  HandGestures& g = *gestures_;
  HandState& state = this->hand(hand);
  XRServer* server = XRServer::of(*tree());
  // The joints, the controller's aim ray and its trigger.
  XRPositionalTracker* controller = tracker(trackers_of(hand).controller);
  XRHandTracker* joints = frame.head_valid ? server->tracker_as<XRHandTracker>(trackers_of(hand).joints) : nullptr;
  g.sample_hand(hand, joints, to_world, head_position_, now,
                hand == Hand::Right && frame.reserve_snap && _lesson_student_waiting());
  AimRay hand_ray;
  if (frame.head_valid || state.grabbed) hand_ray = tracked_ray(frame.origin, controller, "aim");
  std::optional<float> trigger;
  if (pose_valid(controller, "pinch_pose")) trigger = controller->input_float("trigger");

  // The mode, the aim and the hand's own cast.
  const bool riding_dropout = frame.head_valid && _gaze_press_in_dropout(state, now, !frame.gaze);
  if (!state.grabbed && !riding_dropout)
    _set_hand_mode(hand, state, frame.gaze ? PointerMode::Gaze : PointerMode::Hands);
  if (state.mode == PointerMode::Hands) state.aim = hand_ray;
  else if (state.mode == PointerMode::Gaze) state.aim = frame.gaze;
  else state.aim = AimRay();
  const bool own_ray = state.mode == PointerMode::Hands && state.aim;
  state.hit = own_ray ? cast(state.aim.origin, state.aim.direction) : PointerHit();

  // The strength and the pinch point: the controller's, else the tracked fingers'.
  const std::optional<Vec3> previous = state.position;
  state.position.reset();
  state.strength = kNaN;
  if (trigger && std::isfinite(*trigger)) {
    state.strength = *trigger;
    state.position = (frame.origin->global_transform() * controller->pose("pinch_pose")->adjusted_transform()).origin;
  }
  const HandGestures::Sample& s = g.sample(hand);
  if (s.optical) {
    if (!s.valid) {
      state.position.reset();
    } else {
      const bool pinch = s.active_finger == HandGestures::INDEX || s.active_finger == HandGestures::MIDDLE;
      if (s.phase == FingerPhase::Down && pinch && !g.locked && !g.holding_talk) pinch_started.emit(hand);
      if (!state.position) state.position = s.pinch_point;
    }
  }
  track_velocity(state, previous, delta);
}

void Pointer::track_velocity(HandState& state, const std::optional<Vec3>& previous, double delta) {
  if (previous && state.position && delta > 0.0 && delta <= MAX_SMOOTH_DELTA) {
    const Vec3 velocity = (*state.position - *previous) / float(delta);
    state.velocity += (velocity - state.velocity) * float(drag_alpha(delta));
  } else {
    state.velocity = Vec3(0.0f);
  }
}

AimRay Pointer::_filter_gaze(const AimRay& eyes, double delta) {
  AimRay out = eyes;
  const AimRay& last = filtered_gaze_;
  // A saccade, the first sample and a frame gap jump at once; small eye
  // movements are smoothed.
  if (last && delta <= MAX_SMOOTH_DELTA &&
      rad_to_deg(angle_between(last.direction, eyes.direction)) <= GAZE_SACCADE_DEGREES) {
    const float alpha = float(1.0 - std::exp(-delta / GAZE_TAU));
    out.origin = last.origin + (eyes.origin - last.origin) * alpha;
    const Quat step = Quat().slerp(Quat::shortest_arc(last.direction, eyes.direction), alpha);
    out.direction = normalized(step.xform(last.direction));
  }
  filtered_gaze_ = out;
  return out;
}

bool Pointer::_gaze_press_in_dropout(HandState& state, std::int64_t now, bool no_eyes) {
  if (no_eyes && state.mode == PointerMode::Gaze && state.keep_gaze && state.onset_aim) {
    if (state.eyes_lost_since < 0) state.eyes_lost_since = now;
    if (now - state.eyes_lost_since <= CONSENSUS_MS) return true;
  }
  state.eyes_lost_since = -1;
  return false;
}

XRPositionalTracker* Pointer::tracker(std::string_view name) const {
  if (!tree()) return nullptr;
  return XRServer::of(*tree())->tracker_as<XRPositionalTracker>(name);
}

AimRay Pointer::tracked_ray(const Node3D* origin, const XRPositionalTracker* tracker, std::string_view pose) const {
  if (!origin || !pose_valid(tracker, pose)) return AimRay();
  const Transform3D world = origin->global_transform() * tracker->pose(pose)->adjusted_transform();
  return AimRay::of(world.origin, normalized(-world.basis[2]));
}

Hand Pointer::action_hand() const { return gestures_->action_hand(); }

AimRay Pointer::head_ray() const {
  const Camera* camera = current_camera();
  const Node3D* origin = camera ? dynamic_cast<const Node3D*>(camera->parent()) : nullptr;
  return tracked_ray(origin, tracker(xr_names::kHead), "default");
}

}  // namespace orv::shell
