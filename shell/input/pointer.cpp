/*
 * Drives the pointer once per physics frame: a frame samples either the mouse or the XR trackers,
 * settles the aim and ends in the press dispatch, with finger gestures routed on XR frames before
 * any press. The two hand states carry position, aim, hit and pinch from step to step, so the
 * order inside `_tick` matters. Lost focus, a pause or a change of the room's lock goes through
 * `tracking_interrupted`, which empties that shared state and cancels gestures. The remaining code
 * loads and saves input settings and answers queries from the same hand states, treating an absent
 * neighbour as a plain "no".
 */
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
#include "shell/core/companion_view.h"
#include "shell/core/link.h"
#include "shell/core/rehearsal_host.h"
#include "shell/core/room_view.h"
#include "shell/core/fun_mode.h"
#include "shell/core/scene_view.h"
#include "shell/core/sites_stage.h"
#include "shell/core/voice_view.h"

namespace orv::shell {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kSessionPrefix = "shell:session/";

// `substr` clamps its length, so a text shorter than the prefix compares unequal instead of
// reading past its end.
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
  // Entering the tree can happen more than once for a node. The recogniser is made the first time
  // and kept, so its samples and the `intent` connection survive a move.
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
  // The interface is followed once above and again whenever one is added, so an interface
  // registered after this node is ready is still picked up.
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
  input->input_event.connect(this, [this](InputEvent& e) { count_wheel(e); });
  // Button changes are queued as they arrive, because polling in `sample_mouse` sees only the
  // state that holds at the frame.
  input->action_changed.connect(this, [this](const std::string& name, bool held) {
    if (name == InputState::kPointerPinch) note_pinch_button(held);
  });
  // Until this is set, the focus and pause handlers record their state but do not call
  // `tracking_interrupted`, which also draws the hand pointers.
  started_ = true;
}

// ---- The frame -----------------------------------------------------------------

void Pointer::_physics_process(double delta) { _tick(delta, tree()->now_ms()); }

// Takes the time once as `now`, so all steps of a frame agree on it. A desktop frame does not
// route gestures. An XR frame ends early, without launcher, presses or drawing, when sampling
// fails or a held talk claims the frame.
void Pointer::_tick(double delta, std::int64_t now) {
  if (!focused_ || paused_) {
    tracking_interrupted();
    return;
  }
  if (desktop_) {
    bool talk_key = false;
    if (!sample_mouse(talk_key)) return;
    // The order of the two calls counts. When the aim fails, the talk key is not looked at, so its
    // arming does not advance. When the key is held, presses are withheld but the pointers are
    // still drawn.
    if (aim_mouse(now) && !talk_key_holds_presses(talk_key)) _sample_hand(Hand::Right, right_, now);
    draw_pointers(nullptr, now);
    return;
  }
  XrFrame frame;
  if (!sample_xr(delta, now, frame)) return;
  choose_primary_and_mode(frame);
  aim_tracked(frame, now);
  if (!route_gestures(frame, now)) return;
  end_talk_when_menu_hand_lost(frame);
  feed_launcher(frame, now);
  dispatch_presses(frame, now);
  draw_pointers(frame.camera, now);
}

void Pointer::choose_primary_and_mode(const XrFrame& frame) {
  // The right hand leads by default, even without an aim, unless it is in Hands mode with no aim
  // while the left hand has one. A gaze ray in the frame then decides the pointer's mode, though
  // not which hand is primary.
  primary_ = (right_.mode == PointerMode::Hands && !right_.aim && left_.aim) ? Hand::Left : Hand::Right;
  const PointerMode live = frame.gaze ? PointerMode::Gaze : hand(primary_).mode;
  if (live != mode_) {
    // Runs before `mode_` changes and only when it does, so a steady mode keeps its fixations from
    // frame to frame.
    _clear_fixations();
    mode_ = live;
  }
}

void Pointer::aim_tracked(const XrFrame& frame, std::int64_t now) {
  HandState& primary = hand(primary_);
  _aim(mode_ == PointerMode::Gaze ? frame.gaze : primary.aim, now, &primary.hit, true);
  // Hands that aim along the gaze share the pointer's single cast.
  for (HandState* state : {&right_, &left_}) {
    // If the pointer is not in gaze mode there is no gaze cast to share, and the hand gets an
    // empty hit rather than one found along another hand's ray.
    if (state->mode == PointerMode::Gaze) state->hit = mode_ == PointerMode::Gaze ? hit_ : PointerHit();
  }
}

bool Pointer::route_gestures(const XrFrame& frame, std::int64_t now) {
  HandGestures& g = *gestures_;
  // Intents are handled while the route runs.
  Link* link = tree()->singleton<Link>();
  const bool session_talk = link && link->talk_query_supported() && !_companion_enabled();
  const bool holding_before = g.holding_talk;
  g.route(now, !room_locked(), session_talk, _ad_loading(), frame.reserve_snap);
  // Looks at both sides of the route, since the intent handlers may start or end a talk inside it.
  // The first and last frames of a held talk therefore belong to the talk too, and its release
  // cannot also act as a press.
  if (!holding_before && !g.holding_talk) return true;
  // A held talk: the action hand can neither engage a finger nor press.
  const Hand action = g.action_hand();
  HandGestures::Sample& a = g.sample(action);
  if (a.active_finger >= 0 || a.tentative_finger >= 0) a.reset();
  // Clears `armed` as well as `pressed`. After the talk the action hand must first open to a
  // strength of 0.2 or less; a hand still closed at 0.95 gives no Down.
  hand(action).pinch.update(false, kNaN);
  return false;
}

void Pointer::end_talk_when_menu_hand_lost(const XrFrame& frame) {
  const HandGestures& g = *gestures_;
  // An invalid menu hand is not enough by itself: the frame must also say that it was valid
  // before. A talk that runs without a tracked menu hand is thus not ended here on each frame.
  if (talking_ && frame.menu_was_valid && !g.sample(g.menu_hand()).valid) _end_talk(true);
}

void Pointer::feed_launcher(const XrFrame& frame, std::int64_t now) {
  auto* launcher = dynamic_cast<PointerLauncher*>(bloom_.get());
  if (!launcher) return;
  // A hand in any other mode passes an empty ray, so the launcher receives no controller ray as if
  // it were a finger's.
  const HandRays rays{right_.mode == PointerMode::Hands ? right_.aim : AimRay(),
                      left_.mode == PointerMode::Hands ? left_.aim : AimRay()};
  launcher->sample_hands(frame.gaze, rays, now);
}

void Pointer::dispatch_presses(const XrFrame& frame, std::int64_t now) {
  HandGestures& g = *gestures_;
  // The sites stage takes the head's view when the eyes give no aim.
  AimRay stage_aim = frame.gaze;
  if (_sites_stage_exists() && !frame.gaze && frame.head_valid) {
    const Transform3D view = frame.camera->global_transform();
    // The camera looks along its negative z axis, so forward is the third basis column negated;
    // normalising removes any scale in the transform.
    stage_aim = AimRay::of(view.origin, normalized(-view.basis[2]));
  }
  for (const Hand hand : HANDS) {
    HandState& state = this->hand(hand);
    state.strength = g.select_strength(hand, state.strength);
    // Must follow `select_strength`, whose result would otherwise overwrite the NaN. During a
    // table setup whose frame is untracked, the action hand therefore cannot press, while the menu
    // hand keeps its strength.
    if (hand == g.action_hand() && _room_untracked_during_table_setup()) {
      g.sample(hand).reset();
      state.strength = kNaN;
    }
    _sample_hand(hand, state, now, frame.origin, stage_aim);
  }
}

void Pointer::draw_pointers(const Camera* stage_camera, std::int64_t now) {
  for (const Hand hand : HANDS) {
    HandState& state = this->hand(hand);
    // Desktop frames pass no camera, which leaves out the stage swipe and just draws the pointers.
    if (stage_camera && _sites_stage_exists()) _sites_stage_swipe(hand, state, stage_camera, now);
    _draw_hand_pointer(hand, state);
  }
}

void Pointer::_set_hand_mode(Hand hand, HandState& state, PointerMode value) {
  if (value == state.mode) return;
  // A change of mode normally cancels the hand's pinch. Beside the sites stage, a hand that is
  // neither pressed nor in a press phase changes mode without that. The cancellation runs while
  // the state still holds the old mode.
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
    // NaN, not 0: `PinchState::update` takes a non-finite strength as lost tracking and clears
    // silently, whereas 0 would yield an Up and release whatever was pressed.
    state->strength = kNaN;
    state->aim = AimRay();
    state->hit = PointerHit();
  }
  ray_ = AimRay();
  // A talk started before the room was mapped goes on into the locked room.
  _cancel_gesture(reaching_lock && rec::get_bool(talk_capture_, "unmapped"));
  // Any interruption other than the room becoming locked also ends the voice service's unmapped
  // talk.
  if (!reaching_lock) _voice_cancel_unmapped();
  _draw_hand_pointer(Hand::Right, right_);
  _draw_hand_pointer(Hand::Left, left_);
  filtered_gaze_ = AimRay();
  // Aims with an empty ray after all inputs are cleared. Outside the tree there is no clock to
  // read, so the time passed is 0.
  _aim(AimRay(), tree() ? tree()->now_ms() : 0);
}

void Pointer::_room_state_changed(RoomState state) {
  const bool locked = state == RoomState::Locked;
  // A change between two unlocked states is ignored here, so it interrupts neither a press nor a
  // talk.
  if (locked == room_was_locked_) return;
  room_was_locked_ = locked;
  // Decided before the interruption, which cancels gestures and could alter the values read here.
  // An unmapped capture survives the room locking if no talk is being held; the same capture is
  // replaced by an empty record when the room unlocks.
  const bool keep_capture = locked && rec::get_bool(talk_capture_, "unmapped") && !gestures_->holding_talk;
  tracking_interrupted(locked);
  if (!keep_capture) talk_capture_ = Record::object();
}

void Pointer::_notice_focus(bool focused) {
  // Once `use_pcvr_focus` has been called, window focus no longer counts and `focused_` stays
  // true. Pausing still stops the pointer.
  if (pcvr_focus_) return;
  focused_ = focused;
  // A click made before the window lost focus is not one made after.
  pinch_changes_.clear();
  if (RoomView* r = room()) r->set_app_focus(focused_, paused_);
  // Tests both flags, not just the one that changed: gaining focus while still paused interrupts
  // again, and `_tick` keeps returning early until both allow it.
  if (started_ && (!focused_ || paused_)) tracking_interrupted();
}

void Pointer::_notice_pause(bool paused) {
  paused_ = paused;
  pinch_changes_.clear();
  if (RoomView* r = room()) r->set_app_focus(focused_, paused_);
  if (started_ && (!focused_ || paused_)) tracking_interrupted();
}

void Pointer::use_pcvr_focus() {
  pcvr_focus_ = true;
  // Set here because a focus loss noted earlier would otherwise last for good, the focus-in that
  // ends it being ignored from now on.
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
  // Takes effect before the file is touched. If loading or saving fails, the new preference still
  // holds for this run, and the returned error concerns the saving alone.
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
  // Reads the file back so that a new value passes the same checks as one found at start. A
  // `menu_hand` of "up", for instance, is stored as given but takes effect as "left". When an
  // earlier step fails, the running settings stay as they were.
  load_input_preference(file);
  return Error::Ok;
}

void Pointer::load_input_preference(const std::string& path) {
  HandGestures& g = *gestures_;
  const std::string default_hints = g.ad_filming() ? "Off" : "Learning";
  // Set before the load, so a file that cannot be read still leaves the default hints; the other
  // settings then keep their current values.
  g.hints = default_hints;
  Settings s;
  if (s.load(path.empty() ? settings_path() : path) != Error::Ok) return;

  preference_ = s.get_string("input", "mode", "gaze") == "hands" ? PointerMode::Hands : PointerMode::Gaze;

  std::string choice = s.get_string("input", "menu_hand", "left");
  if (choice != "left" && choice != "right" && choice != "both") choice = "left";
  const std::optional<Hand> chosen = hand_named(choice);
  // Reloading an unchanged choice must not disturb a gesture in progress. The second test catches
  // a menu hand that differs from a fixed choice although the stored text is the same. When no
  // single hand is chosen, the current menu hand stays.
  if (choice != menu_hand_choice_ || (chosen && *chosen != g.menu_hand())) {
    // Comes before `set_menu_hand`, so the cancellation still sees the hands in their old roles.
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
  // The roles decide what a ring or little finger pinch means, so they do not swap while the other
  // hand has a finger engaged. Its pinch would otherwise change meaning halfway.
  if (gestures_->sample(other_hand(hand)).active_finger < 0) gestures_->take_menu_hand(hand);
}

void Pointer::set_mode(PointerMode value) {
  // Only the source is switched here. `mode_` follows on a later tick, where `sample_mouse` sees
  // the difference and interrupts whatever the XR hands were doing.
  if (value == PointerMode::Desktop) {
    desktop_ = true;
  } else {
    desktop_ = false;
    // Clicks still queued would otherwise be replayed on the next return to the desktop.
    pinch_changes_.clear();
    (void)set_input_preference(pointer_mode_name(value));  // both modes are preferences it takes
  }
}

PointerPhase Pointer::pinch_phase() const {
  // Drag outranks Down, and both outrank Talk, whichever hand they are on: a left drag beside a
  // right press reports Drag.
  if (right_.phase == PressPhase::Drag || left_.phase == PressPhase::Drag) return PointerPhase::Drag;
  if (right_.phase == PressPhase::Down || left_.phase == PressPhase::Down) return PointerPhase::Down;
  if (talking_) return PointerPhase::Talk;
  return PointerPhase::Idle;
}

PointerView::PalmSample Pointer::palm_sample(Hand hand) const {
  const HandGestures::Sample& s = gestures_->sample(hand);
  PalmSample out;
  out.valid = s.valid;
  out.optical = s.optical;
  out.palm_toward = s.palm_toward;
  out.idle = s.phase == FingerPhase::Idle;
  // Wider than an engaged finger alone: a tentative finger and a poke that chose a tile count as
  // pinching too.
  out.pinching = s.active_finger >= 0 || s.tentative_finger >= 0 || s.poke_claimed;
  out.palm = s.palm_position;
  out.palm_normal = s.palm_normal;
  out.index_gap = s.index_gap;
  out.tips = s.tips;
  return out;
}

bool Pointer::gestures_locked() const { return gestures_->locked; }

bool Pointer::launcher_open() const {
  const auto* launcher = dynamic_cast<const PointerLauncher*>(bloom_.get());
  return launcher && launcher->opened();
}

Node3D* Pointer::home_sheet() const { return dynamic_cast<Node3D*>(home_.get()); }

bool Pointer::home_sheet_open() const {
  const auto* sheet = dynamic_cast<const PointerHome*>(home_.get());
  return sheet && sheet->is_open();
}

// ---- Queries -------------------------------------------------------------------------

Hand Pointer::resolve_hand(std::optional<Hand> hand) const {
  // A named hand wins, then the hand being dispatched, then the primary. Code called during a
  // dispatch can therefore leave the hand out and still get the one that caused the call.
  if (hand) return *hand;
  return dispatch_hand_.value_or(primary_);
}

Pointer::HandState& Pointer::hand(std::optional<Hand> which) {
  return resolve_hand(which) == Hand::Left ? left_ : right_;
}

const Pointer::HandState& Pointer::hand(std::optional<Hand> which) const {
  return resolve_hand(which) == Hand::Left ? left_ : right_;
}

// Gives the ray a caller may act on, or an empty one. With no hand named and none being
// dispatched, it is the pointer's shared ray, withheld while the room is unlocked or when it hits
// a session. A hand's own ray passes in a locked room; in an unlocked one it needs a session under
// it or a press that began on one.
AimRay Pointer::ray(std::optional<Hand> hand) const {
  const bool own = !hand && !dispatch_hand_;
  const HandState& state = this->hand(hand);
  AimRay aim = own ? ray_ : state.aim;
  const PointerHit& hit = own ? hit_ : state.hit;
  if (state.dispatch_aim) {
    // An aim set for the dispatch comes before both the live ray and the aim kept from the press,
    // but the room checks below still apply to it.
    aim = state.dispatch_aim;
  } else if (state.phase == PressPhase::Down && state.onset_aim && !is_keyboard(hit)) {
    // The press was aimed off the live ray (a gaze pick, a paired target):
    // while the pressed thing is no longer under the ray, keep its aim.
    const Node* pressed = state.onset_hit.get();
    // If the pressed node has left the tree or is queued for deletion, the live ray is used, as it
    // is once the ray returns to that node.
    if (live_in_tree(pressed) && pressed != hit.collider.get()) aim = state.onset_aim;
  }
  if (!aim) return AimRay();
  const bool locked = room_locked();
  const bool session = _is_session_hit(hit);
  if (own && (!locked || session)) return AimRay();
  // The press's first target counts as well as the current hit, so a drag that slides off a
  // session keeps its ray in an unlocked room.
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
  // `optical` is never cleared once joints have been seen. A hand that is lost later gives no
  // position here, instead of falling back to the one in its hand state.
  if (!s.valid) return std::nullopt;
  return s.pinch_point;
}

bool Pointer::aims_at_menu(Hand hand) const {
  const PointerHit& hit = live_hit(hand);
  return is_home(hit) || is_keyboard(hit);
}

double Pointer::pinch_gap_mm(Hand hand) const {
  if (desktop_) return kNaN;
  // The gap is in metres, so 0.032 becomes 32. A gap not yet measured is NaN and stays NaN.
  return gestures_->sample(hand).index_gap * 1000.0;
}

AimRay Pointer::live_gaze_ray() const { return room_locked() ? filtered_gaze_ : AimRay(); }

std::optional<Vec3> Pointer::gaze_point() const {
  if (!hit_ || is_keyboard(hit_) || _is_session_hit(hit_)) return std::nullopt;
  return hit_.position;
}

bool Pointer::has_active_grab() const {
  return right_.grabbed || left_.grabbed || right_.phase == PressPhase::Drag || left_.phase == PressPhase::Drag;
}

// ---- Neighbours --------------------------------------------------------------------------
// Each answers "absent" until its owner offers what the frame reads: Fun
// Mode's advert lesson and the frame-match overlay (both reached through
// `Scene`), the sites stage, the advert preload, the room's
// tracking flow during a table setup and the voice service's unmapped talk.

bool Pointer::_lesson_snap_reserved() const {
  const FunMode* fun = FunMode::of(tree());
  return fun && fun->has_student() && !fun->room_hidden();
}
bool Pointer::_lesson_student_waiting() const {
  const FunMode* fun = FunMode::of(tree());
  return fun && fun->student_waiting();
}
bool Pointer::_frame_match_shown() const {
  const RehearsalHost* r = RehearsalHost::of(tree());
  return r && r->ad_match_shown();
}
bool Pointer::_frame_match_held(Hand hand, double gap, std::int64_t now) {
  RehearsalHost* r = RehearsalHost::of(tree());
  return r && r->ad_match_held(hand, float(gap), now);
}
void Pointer::_frame_match_reset_hold() {
  if (RehearsalHost* r = RehearsalHost::of(tree())) r->ad_match_reset_hold();
}
void Pointer::_frame_match_clear() {
  if (RehearsalHost* r = RehearsalHost::of(tree())) r->clear_ad_match();
}
SitesStage* Pointer::_sites_stage() const { return SitesStage::of(tree()); }
bool Pointer::_sites_stage_exists() const { return _sites_stage() != nullptr; }
void Pointer::_sites_stage_swipe(Hand hand, HandState& /*state*/, const Camera* camera, std::int64_t now) {
  SitesStage* stage = _sites_stage();
  const std::optional<Vec3> point = physical_pinch_position(hand);
  if (!stage || !camera || !point) return;
  HandGestures& g = *gestures_;
  // A NaN `index_gap` fails the comparison below, so a hand without a measured gap does not count
  // as open. A pinch or stage hold by either hand also rules out a swipe by this one.
  const HandGestures::Sample& sample = g.sample(hand);
  // An open hand: no pinch anywhere, no hold of the stage, no finger engaged.
  const bool open = !g.locked && !talking_ && sample.valid && sample.active_finger < 0 &&
                    sample.index_gap >= 0.06 && !right_.pinch.pressed && !left_.pinch.pressed &&
                    !right_.sites_grabbed && !left_.sites_grabbed;
  // Flattens the camera's right axis onto the floor, so that tilting the head does not tilt the
  // swipe direction: (0, 0.8, 0.6) becomes (0, 0, 1). An axis pointing straight up or down leaves
  // no length to normalise, and the world's x axis is used instead.
  const Vec3 r = camera->global_transform().basis[0];
  Vec3 right = Vec3(r.x, 0.0f, r.z);
  right = length(right) > 0.0f ? normalized(right) : Vec3(1.0f, 0.0f, 0.0f);
  // Called for a closed hand too, with `open` false, so the stage also hears when the hand stops
  // being open.
  stage->swipe(hand, *point, open, right, now);
}
bool Pointer::_ad_loading() const {
  const RehearsalHost* r = RehearsalHost::of(tree());
  return r && r->ad_loading();
}
bool Pointer::_companion_enabled() const {
  const CompanionView* companion = CompanionView::of(tree());
  return companion && companion->enabled();
}
bool Pointer::_room_untracked_during_table_setup() const {
  const RoomView* r = room();
  return r && r->table_deadline() != 0 && r->table_frame_untracked();
}
void Pointer::_voice_cancel_unmapped() {
  if (VoiceView* voice = VoiceView::of(tree())) voice->cancel_unmapped();
}

// ---- Helpers --------------------------------------------------------------------------------

RoomView* Pointer::room() const { return RoomView::of(tree()); }

bool Pointer::room_locked() const {
  const RoomView* r = room();
  // Without a room view the room counts as unlocked, so `live_gaze_ray` and the shared `ray` come
  // back empty.
  return r && r->locked();
}

Camera* Pointer::current_camera() const {
  Viewport* viewport = Viewport::of(this);
  // A null camera is a normal answer; `sample_mouse` treats it as an interruption and skips the
  // rest of the frame.
  return viewport ? viewport->camera() : nullptr;
}

}  // namespace orv::shell
