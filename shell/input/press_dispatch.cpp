// The press dispatch of the pointer: pinch edges become presses, offered to
// their claimants in a fixed order, dispatched to the receiver that owns the
// target, claimed as drags, and ended as taps, releases or cancellations.

#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/camera.h"
#include "engine/xr/xr_types.h"
#include "shell/core/link.h"
#include "shell/core/pointer_zipper.h"
#include "shell/core/room_view.h"
#include "shell/core/fun_mode.h"
#include "shell/core/scene_view.h"
#include "shell/core/sites_stage.h"
#include "shell/core/voice_view.h"
#include "shell/input/pointer.h"

namespace orv::shell {

namespace {

// Passed as the strength when _cancel_pinch resets the pinch detector, where no reading applies.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kSessionPrefix = "shell:session/";
constexpr const char* kHomePrefix = "shell:home/";

// A text shorter than the prefix yields a shorter substring, so it compares unequal instead of
// reading past the end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Accepts null, so results of Ref::get() can be passed straight in. A node queued for deletion
// counts as dead although its pointer still works this frame.
bool live_in_tree(const Node* node) { return node && node->is_inside_tree() && !node->is_queued_for_deletion(); }

// True for a collider marked as a window's frame that also resolves to the given id. _reach uses
// it to let a second hand take the frame of what the first hand holds.
bool is_frame_of(const Node* collider, const std::string& id, const Pointer& p) {
  return rec::as_bool(collider->get_meta("window_frame")) && p.target_for_collider(collider) == id;
}

}  // namespace

SceneView* Pointer::scene() const { return SceneView::of(tree()); }

// Fun Mode's zipper while the mode runs; none otherwise.
PointerZipper* Pointer::_zipper() const {
  // Looked up afresh on each call because the mode can end during a hold. The cast of a null mode
  // gives null, so callers need only one check.
  const SceneView* s = scene();
  const auto* holder = dynamic_cast<const ZipperHolder*>(s ? s->matrix_mode() : nullptr);
  return holder ? holder->pointer_zipper() : nullptr;
}

// Tells whether the pressed thing can no longer be pressed. The stored id outlives the node: no id
// means the press began on nothing and cannot lose its target, while an id whose node is dead
// means the target is gone. A live body also counts as gone once its layers share no bit with the
// interaction mask, for example layer 4 against mask 3.
bool Pointer::_onset_gone(const HandState& state) const {
  if (state.onset_hit.id() == kNoObject) return false;
  const Node* pressed = state.onset_hit.get();
  if (!live_in_tree(pressed)) return true;
  const auto* body = dynamic_cast<const CollisionObject*>(pressed);
  return body && (body->collision_layer() & interaction_mask()) == 0;
}

// ---- Sampling a hand ----------------------------------------------------------------

void Pointer::_sample_hand(Hand hand, HandState& state, std::int64_t now, const Node3D* /*origin*/,
                           const AimRay& stage_aim) {
  // A press whose thing is gone, whose strength is lost or whose aim is gone ends here.
  const bool riding_dropout = !state.aim && state.mode == PointerMode::Gaze && state.keep_gaze;
  // Losing the aim does not always end a press. A hand hold survives, as does a gaze press that
  // may ride out a dropout. An idle hand with a known position also carries on, because it can
  // still press what its fingers reach.
  const bool lost_aim =
      !state.aim && !state.grabbed && !riding_dropout && (state.phase != PressPhase::Idle || !state.position);
  // This check runs before the detector update, so a strength that is not finite never reaches it
  // as a real reading. _cancel_pinch may run frame after frame here, since it emits Cancel only
  // when a press is in progress.
  if (_onset_gone(state) || !std::isfinite(state.strength) || lost_aim) {
    _cancel_pinch(hand, state);
    return;
  }

  // Gives a value only on the frame the pinch closes or opens. It must run during a zipper hold
  // too, or the Up that ends the hold would be missed.
  const std::optional<PinchPhase> edge = state.pinch.update(true, state.strength);

  // A zipper hold follows the hand and nothing else happens.
  if (state.matrix_grabbed) {
    if (edge == PinchPhase::Up) {
      _release_matrix_hand(hand, state);
    } else if (PointerZipper* zipper = _zipper()) {
      // Without a fingertip position the zipper cannot follow, so the hold is cancelled rather
      // than left at its last place.
      if (auto point = physical_pinch_position(hand)) zipper->drag_hand(hand, *point);
      else _cancel_pinch(hand, state);
    }
    return;
  }

  const HandGestures::Sample& sample = gestures_->sample(hand);
  if (edge == PinchPhase::Down) {
    // The claim order: the first claimant that takes the press ends it.
    if (desktop_ || !sample.optical) pinch_started.emit(hand);
    if (!desktop_) log::line("ORVANE_PINCH", "hand=%s down gap_mm=%.1f", hand_name(hand), pinch_gap_mm(hand));
    // The launcher.
    if (auto* launcher = dynamic_cast<PointerLauncher*>(bloom_.get())) {
      PointerHit tile;
      if (launcher->press(hand, state.aim, now, tile)) {
        // The press belongs to the launcher and the phase stays Idle. Only the contact is
        // recorded, and on Up the launcher is asked about its own release.
        _capture_pointer_contact(state, tile, state.aim);
        return;
      }
    }
    const bool studio = _inside_studio();
    const bool home_hit = is_home(state.hit);
    // Inside the study only the shell's own UI can be pressed.
    if (studio && !home_hit && !_is_session_hit(state.hit)) return;
    // The room's alignment and table tools.
    RoomView* r = room();
    // The table tools get the press ahead of the zipper, the sites stage and ordinary targets, but
    // only in a locked room and with a tracked hand position.
    if (!studio && r && r->locked() && state.position && r->claim_table_select(hand, *state.position, now)) return;
    // A closed home sheet takes no press.
    if (_home_closed(state.hit)) return;
    // Fun Mode's zipper.
    const bool stage_free = !studio && !desktop_ && !talking_ && !home_hit && !is_keyboard(state.hit);
    // Both stage claimants need bare space: a press on home UI or the keyboard, or one made while
    // talking, skips them and goes on to normal selection.
    if (stage_free) {
      if (PointerZipper* zipper = _zipper()) {
        if (auto point = physical_pinch_position(hand); point && zipper->claim_hand(hand, *point)) {
          state.matrix_grabbed = true;
          // Setting grabbed keeps the hold alive when the aim drops out, because the lost aim test
          // skips grabbed hands. The phase stays Idle, so no receiver gets a Down for it.
          state.grabbed = true;
          return;
        }
      }
      // Asked only after the zipper has declined, so the zipper wins where both could take the
      // same pinch.
      if (SitesStage* stage = _sites_stage()) {
        const Vec3 aim = stage_aim ? stage_aim.direction : Vec3(0.0f);
        if (auto point = physical_pinch_position(hand); point && stage->claim_hand(hand, *point, aim)) {
          state.sites_grabbed = true;
          state.grabbed = true;
          return;
        }
      }
    }
    // What the press is on.
    _select_and_press(hand, state, now);
    return;
  }

  if (edge == PinchPhase::Up) {
    // A stage hold never entered a press phase, so it ends here without the launcher or
    // _release_pinch being involved.
    if (state.sites_grabbed) {
      _release_sites_hand(hand, state, true);
      return;
    }
    // Unpins the contact before any receiver hears of the release.
    state.contact = HandState::Contact();
    bool completed = false;
    if (auto* launcher = dynamic_cast<PointerLauncher*>(bloom_.get())) completed = launcher->release(hand, state.aim);
    // _release_pinch stands left of the || so that it runs even when the launcher has already
    // completed; swapped, a press could be left open.
    if (state.phase != PressPhase::Idle) completed = _release_pinch(hand, state, now) || completed;
    if (completed && !desktop_ && sample.optical) gesture_completed.emit(hand, 0);
  }
}

// ---- Target selection and the "down" dispatch ------------------------------------------------

void Pointer::_select_and_press(Hand hand, HandState& state, std::int64_t now) {
  // Settles what the press is on, records it in the state, then sends Down. The eyes' pick is the
  // starting point, and finger reach, the hand's own aim or a nearby small thing may replace it.
  // The recording must come before the dispatch, because receivers call claim_drag and pinch_hit
  // from inside it.
  const bool gaze = state.mode == PointerMode::Gaze;
  state.keyboard = is_keyboard(state.hit);

  // The eyes' pick.
  GazeCandidate pick;
  if (gaze && !state.keyboard) pick = _eye_pinch_pick(state, now);
  GazeCandidate selection = pick;
  bool selection_is_pick = bool(pick);
  // A pick may carry an aim without a hit; the sampled hit then stands.
  PointerHit press_hit = (pick && pick.hit) ? pick.hit : state.hit;

  // A thing within reach of the fingers, or the one the other hand holds.
  if (!_inside_studio() && state.position && !state.keyboard && room_locked()) {
    const HandState& other = this->hand(other_hand(hand));
    // Empty unless the other hand holds something claimed as pairable. It is the id that a
    // two-handed hold would join.
    const std::string held = (other.grabbed && other.pairable) ? other.onset_target : "";
    // In gaze mode the hand has no hit of its own at first, so the reach below is guided by what
    // the eyes rest on.
    PointerHit own = gaze ? PointerHit() : press_hit;
    if (gaze && !held.empty() && hit_target(press_hit) == held) {
      // The eyes rest on what the other hand holds: this hand's own aim decides.
      const char* controller = hand == Hand::Right ? xr_names::kRightController : xr_names::kLeftController;
      const Camera* camera = current_camera();
      const Node3D* origin = camera ? dynamic_cast<const Node3D*>(camera->parent()) : nullptr;
      const AimRay own_aim = tracked_ray(origin, tracker(controller), "aim");
      if (own_aim) {
        own = cast(own_aim.origin, own_aim.direction);
        if (!hit_target(own).empty() || is_keyboard(own)) {
          press_hit = own;
          // The selection now carries the controller's ray, so the press is recorded with the
          // hand's aim and no longer counts as an eye pick.
          selection = GazeCandidate{own_aim, PointerHit(), std::nullopt, true};
          selection_is_pick = false;
        }
      }
    }
    const std::string aimed = hit_target(own);
    std::string reach_id = aimed;
    // With gaze the reach is limited to one id: what the eyes hit, or failing that what the other
    // hand holds. If both are empty the reach is skipped below, since an empty id would match
    // every grabbable thing.
    if (gaze && aimed.empty()) {
      reach_id = hit_target(press_hit);
      if (reach_id.empty()) reach_id = held;
    }
    PointerHit reached;
    if (!is_keyboard(own) && !(gaze && reach_id.empty()))
      reached = _reach(*state.position, own.collider.get(), reach_id, held);
    if (reached) {
      press_hit = reached;
      // The fingers chose the target and no ray of this hand points at it, so the press is
      // recorded without an aim.
      if (aimed.empty()) {
        selection = GazeCandidate();
        selection_is_pick = false;
      }
    } else if (!gaze && aimed.empty() && state.aim) {
      // A hand ray that hit no target gets a second chance at a small thing near it. An exact
      // target is never overridden, because this runs only when aimed is empty.
      const GazeCandidate small = _small_thing_pick(state.aim, state.hit);
      if (small) {
        selection = small;
        selection_is_pick = false;
        press_hit = small.hit;
      }
    } else if (aimed.empty() && !held.empty() && hit_target(press_hit) == held) {
      // Looking at what the other hand holds does not join the hold.
      press_hit = PointerHit();
      selection = GazeCandidate();
      selection_is_pick = false;
    }
  }

  // A press on nothing needs an aim and a locked room.
  state.keyboard = is_keyboard(press_hit);
  // Selection may have emptied the hit, so this is tested late. A press on empty space is still a
  // real press with an empty target id.
  if (!press_hit && (!state.aim || !room_locked())) return;

  // Recording the press.
  state.onset_target = hit_target(press_hit);
  state.onset_hit.reset();
  // Only a live collider is stored. With no id stored, _onset_gone treats the press as one on
  // nothing and does not cancel it.
  if (Node* collider = press_hit.collider.get(); live_in_tree(collider)) state.onset_hit = collider;
  state.onset_aim = selection ? selection.aim : AimRay();
  state.started_ms = now;
  // These are the defaults of an unclaimed press. A receiver changes them during the dispatch
  // through claim_drag or reject_tap, so setting them afterwards would undo its answer.
  state.tap_allowed = true;
  state.keep_gaze = true;
  state.phase = PressPhase::Down;
  // The dispatch fields describe this press only while Down is being sent. They are cleared at the
  // end, after which pinch_hit returns an empty hit.
  state.dispatch_aim = state.onset_aim;
  state.dispatch_hit = press_hit;
  state.dispatch_gaze_pick = selection_is_pick && bool(selection);

  _emit_phase(PinchPhase::Down, hand, state.onset_target);

  // Evaluated after the receivers have answered. A press that was neither claimed as a drag nor
  // left open to a tap gets no pinned contact.
  if (state.mode == PointerMode::Hands && (state.phase == PressPhase::Drag || state.tap_allowed))
    _capture_pointer_contact(state, press_hit, state.onset_aim ? state.onset_aim : state.aim);
  state.dispatch_aim = AimRay();
  state.dispatch_hit = PointerHit();
  state.dispatch_gaze_pick = false;
}

// Finds the grabbable thing at the fingers. A non-empty aimed_id restricts the search to that id;
// an empty one admits any target. The result has the finger point as its position and no normal,
// because no ray met a surface.
PointerHit Pointer::_reach(const Vec3& point, const Node* aimed, const std::string& aimed_id, const std::string& held) {
  if (!tree()) return PointerHit();
  reach_query_.transform = Transform3D::from_origin(point);
  const std::vector<ShapeOverlap> overlaps = PhysicsWorld::of(*tree()).overlap_shape(reach_query_);
  CollisionObject* best = nullptr;
  float best_distance = std::numeric_limits<float>::infinity();
  for (const ShapeOverlap& o : overlaps) {
    CollisionObject* c = o.collider;
    if (!live_in_tree(c) || !c->is_visible_in_tree()) continue;
    const std::string id = target_for_collider(c);
    if (!aimed_id.empty() && id != aimed_id) continue;
    const bool grabbable = rec::as_bool(c->get_meta("hand_grabbable"));
    // Things not marked grabbable are skipped, except the frame of the window the other hand
    // already holds.
    if (!grabbable && !(!held.empty() && is_frame_of(c, held, *this))) continue;
    // The collider under the hand's own ray wins at once, even if another lies closer to the
    // fingers.
    if (c == aimed) {
      best = c;
      break;
    }
    // Squared distance to the collider's origin, not to its surface, which is enough for ranking:
    // 0.03 away gives 0.0009 and beats 0.05 with 0.0025.
    const float d = length_squared(c->global_position() - point);
    if (d < best_distance) {
      best_distance = d;
      best = c;
    }
  }
  if (!best) return PointerHit();
  PointerHit out;
  out.collider = best;
  out.position = point;
  out.rid = best->body_id();
  out.present = true;
  return out;
}

void Pointer::_emit_phase(PinchPhase phase, Hand hand, const std::string& id) {
  // Saved and restored: a receiver of one hand's phase may cause the other's.
  const std::optional<Hand> previous = dispatch_hand_;
  dispatch_hand_ = hand;
  auto* home = dynamic_cast<PointerHome*>(home_.get());
  // Each phase goes to one route, chosen by the id's prefix. A home id with no home present falls
  // through to the general signal, while a session id without a window is sent nowhere.
  if (starts_with(id, kHomePrefix) && home) {
    home->phase(phase, hand, id);
  } else if (starts_with(id, kSessionPrefix)) {
    SceneView* s = scene();
    auto* window = dynamic_cast<PointerWindow*>(s ? s->session_window(id) : nullptr);
    if (window) window->phase(phase, hand, id);
  } else {
    pinch_phase_changed.emit(phase, hand, id);
  }
  dispatch_hand_ = previous;
}

// ---- Claims -------------------------------------------------------------------------------

bool Pointer::claim_drag(bool by_hand, bool keep_gaze, bool may_tap, bool pairable) {
  HandState& state = hand();
  if (!room_locked() && !starts_with(state.onset_target, kSessionPrefix)) return false;
  if (state.phase != PressPhase::Down || _onset_gone(state)) return false;
  // A hold by hand needs a tracked position; without one the drag goes on as a ray drag, and the
  // next line then makes it unpairable too.
  state.grabbed = by_hand && state.position.has_value();
  state.pairable = pairable && state.grabbed;
  state.keep_gaze = keep_gaze;
  state.tap_allowed = may_tap;
  state.phase = PressPhase::Drag;
  return true;
}

void Pointer::reject_tap(std::optional<Hand> hand) { this->hand(hand).tap_allowed = false; }

// Meant for a receiver handling Up: _release_pinch has set the phase to Idle by then but has not
// yet cleared tap_allowed. Called while the press is still held, it records false.
void Pointer::confirm_drag_tap() {
  HandState& state = hand();
  state.drag_tap = state.tap_allowed && state.phase == PressPhase::Idle;
}

void Pointer::cancel_drag(const std::string& id) {
  for (HandState* state : {&right_, &left_}) {
    // Both hands are checked, so a two-handed hold on one id ends completely. A press still in
    // Down is left alone.
    if (state->phase == PressPhase::Drag && state->onset_target == id)
      _cancel_pinch(state == &right_ ? Hand::Right : Hand::Left, *state);
  }
}

const PointerHit& Pointer::pinch_hit() const { return hand().dispatch_hit; }

Node* Pointer::dragged_node(Hand which) const {
  const HandState& state = hand(which);
  Node* pressed = state.onset_hit.get();
  return state.phase == PressPhase::Drag && pressed && !pressed->is_queued_for_deletion() ? pressed : nullptr;
}

bool Pointer::over_keyboard() const {
  if (!dispatch_hand_) return is_keyboard(hit_);
  const HandState& state = hand();
  // During a dispatch the press's own hit decides, since it may differ from what the ray meets
  // this frame.
  return is_keyboard(state.dispatch_hit ? state.dispatch_hit : state.hit);
}

bool Pointer::pinch_aim_adjusted() const {
  const HandState& state = hand();
  return state.dispatch_aim && !(state.dispatch_aim == state.aim);
}

// ---- Release and cancellation ---------------------------------------------------------------

bool Pointer::_release_pinch(Hand hand, HandState& state, std::int64_t now) {
  // Ends a press in a fixed order: read the state, reset it, send Up, then send the click if the
  // press was a tap. Returns true for any drag and for a tap that took effect.
  const bool drag_press = state.phase == PressPhase::Drag;
  // A desktop press may last any time and still click. Elsewhere the press must be shorter than
  // the limit; lasting exactly the limit is already too long.
  bool clicked = state.tap_allowed && (state.mode == PointerMode::Desktop || now - state.started_ms < XR_TAP_LIMIT_MS);
  const std::string target = state.onset_target;
  const bool pressed_keyboard = state.keyboard;
  const bool current_keyboard = is_keyboard(state.hit);
  const bool had_collider = state.onset_hit.id() != kNoObject;
  // Held as a reference because a receiver of Up may delete the node. The raw pointer is fetched
  // again after the dispatch for the same reason.
  Ref<Node> pressed_ref = state.onset_hit;
  Node* pressed = live_in_tree(state.onset_hit.get()) ? state.onset_hit.get() : nullptr;
  const bool same_keyboard = pressed_keyboard && current_keyboard && pressed && pressed == state.hit.collider.get();
  // The aim drifted off the thing during a tap, so receivers are given the aim the press began
  // with.
  if (clicked && !current_keyboard && pressed && pressed != state.hit.collider.get()) state.dispatch_aim = state.onset_aim;

  state.onset_aim = AimRay();
  state.onset_hit.reset();
  state.grabbed = false;
  state.pairable = false;
  state.keep_gaze = false;
  // Idle before Up is sent, so a cancel arriving from inside a receiver finds no open press and
  // does not add a Cancel to the Up.
  state.phase = PressPhase::Idle;
  _emit_phase(PinchPhase::Up, hand, target);

  pressed = live_in_tree(pressed_ref.get()) ? pressed_ref.get() : nullptr;
  if (drag_press && pressed && pressed->has_meta("thing_id")) {
    // A thrown thing must not pass through thin walls between steps.
    if (auto* body = dynamic_cast<RigidBody*>(pressed); body && !body->is_frozen() && !body->is_sleeping())
      body->set_continuous_collision(true);
  }
  // A plain press clicks if it was short enough. A drag clicks only if its receiver also called
  // confirm_drag_tap during Up, so a quick drag without that call ends as a release alone.
  clicked = clicked && (!drag_press || state.drag_tap);
  state.tap_allowed = false;
  state.drag_tap = false;

  const std::optional<Hand> previous = dispatch_hand_;
  dispatch_hand_ = hand;
  bool completed = drag_press;
  if (clicked) {
    if (pressed_keyboard || current_keyboard) {
      // A key counts only if press and release are on the same keyboard collider; sliding onto or
      // off the keyboard types nothing.
      if (same_keyboard && ray()) {
        keyboard_tapped.emit(target, hand);
        completed = true;
      }
    } else {
      // A press on nothing passes; a pressed thing that vanished before or during Up does not
      // count as completed.
      const bool pressed_exists = !had_collider || pressed;
      if (ray() && pressed_exists) completed = true;
      SceneView* s = scene();
      auto* window =
          dynamic_cast<PointerWindow*>(starts_with(target, kSessionPrefix) && s ? s->session_window(target) : nullptr);
      if (window) {
        // A window gets the click as a Down and Up pair after the phase Up, so it sees a click
        // only once the press is known to be a tap.
        window->click(PinchPhase::Down, hand, target);
        window->click(PinchPhase::Up, hand, target);
      } else if (room_locked() && !starts_with(target, kSessionPrefix)) {
        for (const PinchPhase phase : {PinchPhase::Down, PinchPhase::Up}) {
          // Tested before each half, because a receiver of the first may have taken the ray away.
          if (!ray()) break;
          if (Link* link = tree()->singleton<Link>())
            link->send_event(Record{{"ev", "pinch"},
                                    {"phase", pinch_phase_name(phase)},
                                    {"hand", hand_name(hand)},
                                    {"target", _target_or_null(target)}});
          pinched.emit(phase, hand, target);
        }
      }
    }
  }
  dispatch_hand_ = previous;
  state.dispatch_aim = AimRay();
  state.onset_target.clear();
  return completed;
}

// Drops whatever the hand is doing, whether a zipper or stage hold, a launcher press or an
// ordinary press. It can be called on an idle hand, where it mostly clears fields that are already
// clear.
void Pointer::_cancel_pinch(Hand hand, HandState& state) {
  if (state.matrix_grabbed) {
    if (PointerZipper* zipper = _zipper()) zipper->cancel_hand(hand);
    state.matrix_grabbed = false;
  }
  if (state.sites_grabbed) _release_sites_hand(hand, state, false);
  if (state.contact.present) {
    if (state.visual) state.visual->reset();
    state.contact = HandState::Contact();
  }
  state.pairable = false;
  if (auto* launcher = dynamic_cast<PointerLauncher*>(bloom_.get())) launcher->cancel_press(hand);
  // A pinch that is still closed must open before it can press again.
  state.pinch.update(false, kNaN);
  state.onset_aim = AimRay();
  state.dispatch_aim = AimRay();
  state.onset_hit.reset();
  state.eyes_lost_since = -1;
  state.grabbed = false;
  state.tap_allowed = false;
  state.drag_tap = false;
  state.keep_gaze = false;
  state.keyboard = false;
  if (state.phase != PressPhase::Idle) {
    state.phase = PressPhase::Idle;
    // The id is cleared only after this, since the receiver is chosen by it. The phase is already
    // Idle, so a nested cancel does not send a second Cancel.
    _emit_phase(PinchPhase::Cancel, hand, state.onset_target);
  }
  state.onset_target.clear();
}

void Pointer::_release_matrix_hand(Hand hand, HandState& state) {
  if (PointerZipper* zipper = _zipper()) zipper->release_hand(hand);
  state.matrix_grabbed = false;
  state.grabbed = false;
}

void Pointer::_release_sites_hand(Hand hand, HandState& state, bool completed) {
  // The flag tells the stage a finished hold from a cancelled one: Up passes true, _cancel_pinch
  // passes false.
  if (SitesStage* stage = _sites_stage()) stage->release_hand(hand, completed);
  state.sites_grabbed = false;
  state.grabbed = false;
}

void Pointer::_cancel_gesture(bool keep_talk) {
  _cancel_pinch(Hand::Right, right_);
  _cancel_pinch(Hand::Left, left_);
  gestures_->reset();
  gesture_eyes_ = AimRay();
  space_armed_ = false;
  // A talk survives only if the caller asked to keep it and it is not held by a gesture. The
  // gesture tracking was just reset, so a held talk would have no release to end it.
  if (talking_ && !(keep_talk && !gestures_->holding_talk)) _end_talk(true);
}

// ---- Gesture intents ---------------------------------------------------------------------------

void Pointer::_gesture_action(const std::string& action, Hand hand) {
  HandGestures& g = *gestures_;
  SceneView* s = scene();
  if (action == "lesson_snap") {
    if (FunMode* fun = FunMode::of(tree())) (void)fun->snap_lesson();
  } else if (action == "talk_hold") {
    // A talk hold must not start over a grab or a closed pinch, whose coming release belongs to a
    // press.
    if (talking_ || has_active_grab() || right_.pinch.pressed || left_.pinch.pressed) return;
    g.holding_talk = true;
    _start_talk(gesture_eyes_, true, hand);
    // _start_talk can return without starting, for instance when unfocused. The flag is set
    // beforehand so listeners see a held talk, then corrected to what happened.
    g.holding_talk = talking_;
  } else if (action == "talk_release" || action == "talk_cancel") {
    // Ignores the release of a hold that never started a talk, so a talk begun by other means is
    // not ended here.
    if (!g.holding_talk) return;
    const bool cancel = action == "talk_cancel";
    _end_talk(cancel);
    if (!cancel) gesture_completed.emit(hand, 2);
    else if (!g.sample(hand).valid && s) s->toast("Hand tracking lost · hold again to talk", 2.0);
  } else if (action == "talk") {
    if (toggle_gesture_talk(hand)) gesture_completed.emit(hand, 2);
  } else if (action == "undo") {
    if (s && rec::get_bool(s->undo_manipulation(), "ok")) gesture_completed.emit(hand, 2);
  } else if (action == "lock") {
    // Runs on locking and unlocking alike, so neither change leaves a half-made press or an open
    // talk behind.
    _cancel_pinch(Hand::Right, right_);
    _cancel_pinch(Hand::Left, left_);
    if (talking_) _end_talk(true);
    if (g.locked) {
      if (VoiceView* voice = VoiceView::of(tree())) voice->cancel();
    }
    if (s) s->toast(g.locked ? "Gestures locked" : "Gestures unlocked", 2.0);
    gesture_completed.emit(hand, 3);
  }
}

}  // namespace orv::shell
