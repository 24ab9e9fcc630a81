#include "shell/input/pointer.h"

#include <algorithm>
#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/input/input_state.h"
#include "engine/math/scalar.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"
#include "shell/core/link.h"
#include "shell/core/room_view.h"
#include "shell/core/scene_view.h"
#include "shell/voice/voice.h"

namespace orv::shell {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kSessionPrefix = "shell:session/";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The trackers of each hand, right first, named once rather than built every frame.
struct HandTrackers {
  Hand hand;
  const char* controller;
  const char* joints;
};
constexpr HandTrackers kHandTrackers[] = {
    {Hand::Right, xr_names::kRightController, xr_names::kRightHand},
    {Hand::Left, xr_names::kLeftController, xr_names::kLeftHand},
};

// Still part of the scene: freed and queued objects no longer count.
bool live_in_tree(const Node* node) { return node && node->is_inside_tree() && !node->is_queued_for_deletion(); }

}  // namespace

Pointer::Pointer() : Node("Pointer") {}

Pointer::~Pointer() = default;

// ---- Start -------------------------------------------------------------------

void Pointer::_enter_tree() {
  if (gestures_) return;
  SceneTree& t = *tree();
  gestures_ = std::make_unique<HandGestures>(t.clock(), t.os().has_feature("pcvr_ad"));
  set_physics_process(true);
}

void Pointer::_ready() {
  SceneTree& t = *tree();
  // First subscriber, so the pointer's handler of an intent runs before the launcher's.
  gestures_->intent.connect(this, [this](const std::string& action, Hand hand) {
    _gesture_action(action, hand);
  });
  load_input_preference();
  _follow_xr_interface();
  XRServer::of(t)->interface_added.connect(this, [this](const std::string&) { _follow_xr_interface(); });
  ray_query_.collide_with_areas = true;
  home_query_.collide_with_areas = true;
  reach_query_.shape = Shape::sphere(REACH);
  reach_query_.mask = THINGS_LAYER;
  reach_query_.collide_with_areas = true;
  _build_visuals();
  if (RoomView* r = room()) {
    r->state_changed.connect(this, [this](RoomState state) { _room_state_changed(state); });
  }
  InputState* input = InputState::of(t);
  input->focus_out.connect(this, [this] { _notice_focus(false); });
  input->focus_in.connect(this, [this] { _notice_focus(true); });
  input->paused.connect(this, [this] { _notice_pause(true); });
  input->resumed.connect(this, [this] { _notice_pause(false); });
  started_ = true;
}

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

// ---- The frame -----------------------------------------------------------------

void Pointer::_physics_process(double delta) { _tick(delta, tree()->now_ms()); }

void Pointer::_tick(double delta, std::int64_t now) {
  HandGestures& g = *gestures_;

  // 1. Focus gate.
  if (!focused_ || paused_) {
    tracking_interrupted();
    return;
  }

  // 2. Desktop: the mouse ray, the right hand only.
  if (desktop_) {
    if (mode_ != PointerMode::Desktop) {
      tracking_interrupted();
      mode_ = PointerMode::Desktop;
      right_.mode = PointerMode::Desktop;
    }
    Camera* camera = current_camera();
    if (!camera) {
      tracking_interrupted();
      return;
    }
    InputState* input = InputState::of(*tree());
    AimRay mouse;
    if (input->has_mouse_position()) {
      const Vec2 at = input->mouse_position();
      mouse = AimRay::of(camera->project_ray_origin(at), camera->project_ray_normal(at));
    }
    _sample(mouse, input->is_action_pressed(InputState::kPointerPinch) ? 1.0 : 0.0,
            input->is_action_pressed(InputState::kPointerTalk), now);
    _draw_hand_pointer(Hand::Right, right_);
    _draw_hand_pointer(Hand::Left, left_);
    return;
  }

  // 3. XR focus gate: only a focused session gets input.
  _follow_xr_interface();
  if (XRInterface* xr = xr_.get(); xr && xr->is_initialized() && xr->session_state() != SessionState::Focused) {
    tracking_interrupted();
    return;
  }

  // 4. Origin and head. A grab survives a loss of head tracking.
  XRServer* server = XRServer::of(*tree());
  Camera* camera = current_camera();
  const Node3D* origin = camera ? dynamic_cast<const Node3D*>(camera->parent()) : nullptr;
  XRPositionalTracker* head = tracker(xr_names::kHead);
  const bool head_valid = pose_valid(head, "default");
  if (!origin || (!head_valid && !right_.grabbed && !left_.grabbed)) {
    tracking_interrupted();
    return;
  }

  // 5. Eyes: never read with the preference "hands".
  AimRay eyes;
  if (preference_ == PointerMode::Gaze && head_valid) eyes = tracked_ray(origin, tracker(EYES_TRACKER), "default");

  // 6. Head position.
  if (head_valid) head_position_ = (origin->global_transform() * head->pose("default")->adjusted_transform()).origin;

  // 7. Gaze.
  AimRay gaze;
  if (eyes) gaze = _filter_gaze(eyes, delta);
  else filtered_gaze_ = AimRay();

  // 8. The eyes a gesture talk starts from.
  gesture_eyes_ = room_locked() ? eyes : AimRay();

  // 9. For the talk's end at step 20.
  const bool menu_was_valid = g.sample(g.menu_hand()).valid;

  // 10. Joint space: tracking origin, then reference frame, then world scale.
  const float scale = server->world_scale();
  const Transform3D to_world = origin->global_transform() * server->reference_frame() *
                               Transform3D(Basis::from_scale(Vec3(scale)), Vec3(0.0f));

  // 11. Lesson snap reservation.
  const bool reserve_snap = _lesson_snap_reserved();

  // 12. Frame-match overlay: while it shows, only the left launcher gesture
  // and a dismissing pinch hold count.
  if (_frame_match_shown()) {
    for (const HandTrackers& names : kHandTrackers) {
      const Hand hand = names.hand;
      g.sample_hand(hand, head_valid ? server->tracker_as<XRHandTracker>(names.joints) : nullptr, to_world,
                    head_position_, now);
      HandGestures::Sample& s = g.sample(hand);
      auto* launcher = dynamic_cast<PointerLauncher*>(bloom_.get());
      if (hand == Hand::Left && s.valid && launcher && g.claim_bloom(s, now)) {
        _frame_match_clear();
        launcher->toggle(camera, now, nullptr, Hand::Left);
        break;
      }
      if (_frame_match_held(hand, s.valid ? s.index_gap : kNaN, now)) {
        _frame_match_clear();
        break;
      }
    }
    return;
  }

  // 13. Each hand: joints, ray, trigger, mode, aim, position and velocity.
  for (const HandTrackers& names : kHandTrackers) {
    const Hand hand = names.hand;
    HandState& state = this->hand(hand);
    XRPositionalTracker* controller = tracker(names.controller);
    XRHandTracker* joints = head_valid ? server->tracker_as<XRHandTracker>(names.joints) : nullptr;
    g.sample_hand(hand, joints, to_world, head_position_, now,
                  hand == Hand::Right && reserve_snap && _lesson_student_waiting());

    AimRay hand_ray;
    if (head_valid || state.grabbed) hand_ray = tracked_ray(origin, controller, "aim");
    std::optional<float> trigger;
    if (pose_valid(controller, "pinch_pose")) trigger = controller->input_float("trigger");

    const bool riding_dropout = head_valid && _gaze_press_in_dropout(state, now, !gaze);
    if (!state.grabbed && !riding_dropout) _set_hand_mode(hand, state, gaze ? PointerMode::Gaze : PointerMode::Hands);

    if (state.mode == PointerMode::Hands) state.aim = hand_ray;
    else if (state.mode == PointerMode::Gaze) state.aim = gaze;
    else state.aim = AimRay();
    const bool own_ray = state.mode == PointerMode::Hands && state.aim;
    state.hit = own_ray ? _cast(state.aim.origin, state.aim.direction) : PointerHit();

    const std::optional<Vec3> previous = state.position;
    state.position.reset();
    state.strength = kNaN;
    if (trigger && std::isfinite(*trigger)) {
      state.strength = *trigger;
      state.position = (origin->global_transform() * controller->pose("pinch_pose")->adjusted_transform()).origin;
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

    if (previous && state.position && delta > 0.0 && delta <= MAX_SMOOTH_DELTA) {
      const Vec3 velocity = (*state.position - *previous) / float(delta);
      state.velocity += (velocity - state.velocity) * float(drag_alpha(delta));
    } else {
      state.velocity = Vec3(0.0f);
    }
  }

  // 14. Primary hand.
  primary_ = (right_.mode == PointerMode::Hands && !right_.aim && left_.aim) ? Hand::Left : Hand::Right;

  // 15. Live mode.
  const PointerMode live = gaze ? PointerMode::Gaze : hand(primary_).mode;
  if (live != mode_) {
    _clear_fixations();
    mode_ = live;
  }

  // 16. Aim.
  HandState& primary = hand(primary_);
  _aim(mode_ == PointerMode::Gaze ? gaze : primary.aim, now, &primary.hit, true);

  // 17. Hands that aim along the gaze share the pointer's single cast.
  for (HandState* state : {&right_, &left_}) {
    if (state->mode == PointerMode::Gaze) state->hit = mode_ == PointerMode::Gaze ? hit_ : PointerHit();
  }

  // 18. Gestures: intents are handled while the route runs.
  Link* link = tree()->singleton<Link>();
  const bool session_talk = link && link->talk_query_supported() && !_companion_enabled();
  const bool holding_before = g.holding_talk;
  g.route(now, !room_locked(), session_talk, _ad_loading(), reserve_snap);

  // 19. Held talk: the action hand can neither engage a finger nor press.
  if (holding_before || g.holding_talk) {
    const Hand action = g.action_hand();
    HandGestures::Sample& a = g.sample(action);
    if (a.active_finger >= 0 || a.tentative_finger >= 0) a.reset();
    hand(action).pinch.update(false, kNaN);
    return;
  }

  // 20. A talk ends when the menu hand it runs on is lost.
  if (talking_ && menu_was_valid && !g.sample(g.menu_hand()).valid) _end_talk(true);

  // 21. Launcher.
  if (auto* launcher = dynamic_cast<PointerLauncher*>(bloom_.get())) {
    const HandRays rays{right_.mode == PointerMode::Hands ? right_.aim : AimRay(),
                        left_.mode == PointerMode::Hands ? left_.aim : AimRay()};
    launcher->sample_hands(gaze, rays, now);
  }

  // 22. Stage aim.
  AimRay stage_aim = gaze;
  if (_sites_stage_exists() && !gaze && head_valid) {
    const Transform3D view = camera->global_transform();
    stage_aim = AimRay::of(view.origin, normalized(-view.basis[2]));
  }

  // 23. Press dispatch.
  for (const Hand hand : HANDS) {
    HandState& state = this->hand(hand);
    state.strength = g.select_strength(hand, state.strength);
    if (hand == g.action_hand() && _room_untracked_during_table_setup()) {
      g.sample(hand).reset();
      state.strength = kNaN;
    }
    _sample_hand(hand, state, now, origin, stage_aim);
  }

  // 24. Sites stage swipes and the pointer visuals.
  for (const Hand hand : HANDS) {
    HandState& state = this->hand(hand);
    if (_sites_stage_exists()) _sites_stage_swipe(hand, state, camera, now);
    _draw_hand_pointer(hand, state);
  }
}

void Pointer::_sample(const AimRay& live_ray, double strength, bool space, std::int64_t now) {
  AimRay aim;
  if (live_ray && is_finite(live_ray.origin) && std::abs(length(live_ray.direction) - 1.0f) <= 1e-4f) aim = live_ray;
  primary_ = Hand::Right;
  right_.mode = mode_;
  right_.aim = aim;
  right_.strength = strength;
  _aim(aim, now, nullptr, false);
  right_.hit = hit_;
  if (!ray_) {
    tracking_interrupted();
    return;
  }
  if (mode_ == PointerMode::Desktop) {
    // The key starts disarmed and every cancellation disarms it, so a key
    // held at start or through an interruption must be released first.
    if (space) {
      if (space_armed_) {
        space_armed_ = false;
        if (!talking_) {
          _start_talk();
          space_talk_ = talking_;
        }
      }
      return;
    }
    if (space_talk_ && talking_) _end_talk(false);
    space_talk_ = false;
    space_armed_ = true;
  }
  _sample_hand(Hand::Right, right_, now);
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

void Pointer::_set_hand_mode(Hand hand, HandState& state, PointerMode value) {
  if (value == state.mode) return;
  const bool idle_beside_stage = _sites_stage_exists() && !state.pinch.pressed && state.phase == PressPhase::Idle;
  if (!idle_beside_stage) _cancel_pinch(hand, state);
  state.mode = value;
}

// ---- Interruption, focus and room state ---------------------------------------------

void Pointer::tracking_interrupted(bool reaching_lock) {
  _frame_match_reset_hold();
  for (HandState* state : {&right_, &left_}) {
    state->position.reset();
    state->velocity = Vec3(0.0f);
    state->strength = kNaN;
    state->aim = AimRay();
    state->hit = PointerHit();
  }
  ray_ = AimRay();
  // A talk started before the room was mapped goes on into the locked room.
  _cancel_gesture(reaching_lock && rec::get_bool(talk_capture_, "unmapped"));
  if (!reaching_lock) _voice_cancel_unmapped();
  _draw_hand_pointer(Hand::Right, right_);
  _draw_hand_pointer(Hand::Left, left_);
  filtered_gaze_ = AimRay();
  _aim(AimRay(), tree() ? tree()->now_ms() : 0);
}

void Pointer::_room_state_changed(RoomState state) {
  const bool locked = state == RoomState::Locked;
  if (locked == room_was_locked_) return;
  room_was_locked_ = locked;
  const bool keep_capture = locked && rec::get_bool(talk_capture_, "unmapped") && !gestures_->holding_talk;
  tracking_interrupted(locked);
  if (!keep_capture) talk_capture_ = Record::object();
}

void Pointer::_notice_focus(bool focused) {
  if (pcvr_focus_) return;
  focused_ = focused;
  if (RoomView* r = room()) r->set_app_focus(focused_, paused_);
  if (started_ && (!focused_ || paused_)) tracking_interrupted();
}

void Pointer::_notice_pause(bool paused) {
  paused_ = paused;
  if (RoomView* r = room()) r->set_app_focus(focused_, paused_);
  if (started_ && (!focused_ || paused_)) tracking_interrupted();
}

void Pointer::use_pcvr_focus() {
  pcvr_focus_ = true;
  focused_ = true;
  if (RoomView* r = room()) r->set_app_focus(focused_, paused_);
}

// ---- Settings ----------------------------------------------------------------------

std::string Pointer::settings_path() const { return tree() ? tree()->paths().user(SETTINGS) : std::string(); }

namespace {

// Loads the whole file so that a writer keeps every other key and section.
// A missing file starts empty; one that exists but cannot be read must not
// be replaced by a file holding a single key.
Error load_for_writing(Settings& s, const std::string& path) {
  const Error e = s.load(path);
  if (e == Error::Ok || e == Error::FileNotFound) return Error::Ok;
  log::warn("input setting not saved: %s could not be read (%s)", log::escape(path).c_str(), error_name(e));
  return e;
}

Error save_settings(const Settings& s, const std::string& path) {
  const std::string dir = fs::parent_dir(path);
  if (!dir.empty()) (void)fs::make_dirs(dir);  // the save says whether the folder is there
  return s.save(path);
}

}  // namespace

Error Pointer::set_input_preference(const std::string& value, const std::string& path) {
  const std::optional<PointerMode> mode = pointer_mode_named(value);
  if (!mode || *mode == PointerMode::Desktop) return Error::InvalidParameter;
  preference_ = *mode;
  const std::string file = path.empty() ? settings_path() : path;
  Settings s;
  if (Error e = load_for_writing(s, file); e != Error::Ok) return e;
  if (Error e = s.set("input", "mode", value); e != Error::Ok) return e;
  return save_settings(s, file);
}

Error Pointer::set_gesture_setting(const std::string& key, const Record& value, const std::string& path) {
  const std::string file = path.empty() ? settings_path() : path;
  Settings s;
  if (Error e = load_for_writing(s, file); e != Error::Ok) return e;
  if (Error e = s.set("input", key, value); e != Error::Ok) return e;
  if (Error e = save_settings(s, file); e != Error::Ok) return e;
  load_input_preference(file);
  return Error::Ok;
}

void Pointer::load_input_preference(const std::string& path) {
  HandGestures& g = *gestures_;
  const std::string default_hints = g.ad_filming() ? "Off" : "Learning";
  g.hints = default_hints;
  Settings s;
  if (s.load(path.empty() ? settings_path() : path) != Error::Ok) return;

  preference_ = s.get_string("input", "mode", "gaze") == "hands" ? PointerMode::Hands : PointerMode::Gaze;

  std::string choice = s.get_string("input", "menu_hand", "left");
  if (choice != "left" && choice != "right" && choice != "both") choice = "left";
  const std::optional<Hand> chosen = hand_named(choice);
  if (choice != menu_hand_choice_ || (chosen && *chosen != g.menu_hand())) {
    _cancel_gesture();
    menu_hand_choice_ = choice;
    if (chosen) g.set_menu_hand(*chosen);
  }

  g.rays = s.get_bool("input", "rays", false);
  const std::string hints = s.get_string("input", "hints", default_hints);
  g.hints = HandGestures::is_mode(hints) ? hints : default_hints;
}

void Pointer::menu_invoked(Hand hand) {
  if (menu_hand_choice_ != "both") return;
  if (gestures_->sample(other_hand(hand)).active_finger < 0) gestures_->take_menu_hand(hand);
}

void Pointer::set_mode(PointerMode value) {
  if (value == PointerMode::Desktop) {
    desktop_ = true;
  } else {
    desktop_ = false;
    (void)set_input_preference(pointer_mode_name(value));  // both modes are preferences it takes
  }
}

PointerPhase Pointer::pinch_phase() const {
  if (right_.phase == PressPhase::Drag || left_.phase == PressPhase::Drag) return PointerPhase::Drag;
  if (right_.phase == PressPhase::Down || left_.phase == PressPhase::Down) return PointerPhase::Down;
  if (talking_) return PointerPhase::Talk;
  return PointerPhase::Idle;
}

// ---- Queries -------------------------------------------------------------------------

Hand Pointer::resolve_hand(std::optional<Hand> hand) const {
  if (hand) return *hand;
  return dispatch_hand_.value_or(primary_);
}

Pointer::HandState& Pointer::hand(std::optional<Hand> which) {
  return resolve_hand(which) == Hand::Left ? left_ : right_;
}

const Pointer::HandState& Pointer::hand(std::optional<Hand> which) const {
  return resolve_hand(which) == Hand::Left ? left_ : right_;
}

AimRay Pointer::ray(std::optional<Hand> hand) const {
  const bool own = !hand && !dispatch_hand_;
  const HandState& state = this->hand(hand);
  AimRay aim = own ? ray_ : state.aim;
  const PointerHit& hit = own ? hit_ : state.hit;
  if (state.dispatch_aim) {
    aim = state.dispatch_aim;
  } else if (state.phase == PressPhase::Down && state.onset_aim && !_is_keyboard(hit)) {
    // The press was aimed off the live ray (a gaze pick, a paired target):
    // while the pressed thing is no longer under the ray, keep its aim.
    const Node* pressed = state.onset_hit.get();
    if (live_in_tree(pressed) && pressed != hit.collider.get()) aim = state.onset_aim;
  }
  if (!aim) return AimRay();
  const bool locked = room_locked();
  const bool session = _is_session_hit(hit);
  if (own && (!locked || session)) return AimRay();
  if (!locked && !session && !starts_with(state.onset_target, kSessionPrefix)) return AimRay();
  return aim;
}

const AimRay& Pointer::live_ray(Hand hand) const { return this->hand(hand).aim; }
const PointerHit& Pointer::live_hit(Hand hand) const { return this->hand(hand).hit; }
PointerMode Pointer::hand_mode(Hand hand) const { return this->hand(hand).mode; }
std::optional<Vec3> Pointer::pinch_position(std::optional<Hand> hand) const { return this->hand(hand).position; }
Vec3 Pointer::hand_velocity(Hand hand) const { return this->hand(hand).velocity; }

std::optional<Vec3> Pointer::physical_pinch_position(Hand hand) const {
  const HandGestures::Sample& s = gestures_->sample(hand);
  if (!s.optical) return pinch_position(hand);
  if (!s.valid) return std::nullopt;
  return s.pinch_point;
}

double Pointer::pinch_gap_mm(Hand hand) const {
  if (desktop_) return kNaN;
  return gestures_->sample(hand).index_gap * 1000.0;
}

AimRay Pointer::live_gaze_ray() const { return room_locked() ? filtered_gaze_ : AimRay(); }

std::optional<Vec3> Pointer::gaze_point() const {
  if (!hit_ || _is_keyboard(hit_) || _is_session_hit(hit_)) return std::nullopt;
  return hit_.position;
}

bool Pointer::has_active_grab() const {
  return right_.grabbed || left_.grabbed || right_.phase == PressPhase::Drag || left_.phase == PressPhase::Drag;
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

// ---- Neighbours --------------------------------------------------------------------------
// Each answers "absent" until its owner offers what the frame reads: Fun
// Mode's advert lesson and the frame-match overlay (both reached through
// `Scene`), the sites stage, the advert preload, the companion, the room's
// tracking flow during a table setup and the voice service's unmapped talk.

bool Pointer::_lesson_snap_reserved() const { return false; }
bool Pointer::_lesson_student_waiting() const { return false; }
bool Pointer::_frame_match_shown() const { return false; }
bool Pointer::_frame_match_held(Hand, double, std::int64_t) { return false; }
void Pointer::_frame_match_reset_hold() {}
void Pointer::_frame_match_clear() {}
bool Pointer::_sites_stage_exists() const { return false; }
void Pointer::_sites_stage_swipe(Hand, HandState&, const Camera*, std::int64_t) {}
bool Pointer::_ad_loading() const {
  const SceneView* s = scene();
  return s && s->ad_loading();
}
bool Pointer::_companion_enabled() const { return false; }
bool Pointer::_room_untracked_during_table_setup() const { return false; }
void Pointer::_voice_cancel_unmapped() {
  if (Voice* voice = tree() ? tree()->singleton<Voice>() : nullptr) voice->cancel_unmapped();
}

// ---- Helpers --------------------------------------------------------------------------------

RoomView* Pointer::room() const { return RoomView::of(tree()); }

bool Pointer::room_locked() const {
  const RoomView* r = room();
  return r && r->locked();
}

Camera* Pointer::current_camera() const {
  Viewport* viewport = Viewport::of(this);
  return viewport ? viewport->camera() : nullptr;
}

}  // namespace orv::shell
