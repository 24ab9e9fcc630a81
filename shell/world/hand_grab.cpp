/*
 * Lets a pinch move, turn, scale and toss the thing this node is a child of. A press may start a
 * hold that opens the edit card and may claim a drag; each frame then serves the hold first and
 * moves the thing only once that has ended. A second press turns the drag into a two-hand one, and
 * a release commits, passes the thing to the remaining hand or puts it back. _preview is the last
 * pose the grab wrote, in the parent's frame, and a mismatch with the body means someone else
 * moved it. A rigid body is left to physics until take() freezes it, and _finish() hands it back.
 */
#include "shell/world/hand_grab.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "shell/core/link.h"
#include "shell/core/pointer_view.h"
#include "shell/core/room_holds.h"
#include "shell/core/room_view.h"
#include "shell/core/scene_view.h"
#include "shell/core/zmp.h"
#include "shell/world/world_thing.h"

namespace orv::shell {

namespace {

// Transforms the grab compares are its own writes read back: only a real
// move by someone else differs by more than this.
constexpr float kSameTransform = 1e-4f;

Vec3 limit_length(const Vec3& v, float most) {
  const float l = length(v);
  return l > most && l > 0.0f ? v * (most / l) : v;
}

Vec3 along(const AimRay& ray, float depth) { return ray.origin + ray.direction * depth; }

}  // namespace

HandGrab::HandGrab(bool picture) : Node("HandGrab"), picture(picture) {}

// Grows with the distance from hands to thing: 1 up to 0.2 m, 1.5 at 1.2 m, and 3 from 4.2 m on.
double HandGrab::pair_smoothing(double reach) { return 1.0 + 0.5 * std::clamp(reach - 0.2, 0.0, 4.0); }

// ---- Neighbours -------------------------------------------------------------------------

RigidBody* HandGrab::rigid() const { return dynamic_cast<RigidBody*>(_body); }
PointerView* HandGrab::pointer() const { return PointerView::of(tree()); }
SceneView* HandGrab::scene() const { return SceneView::of(tree()); }

bool HandGrab::scene_ready() const {
  Link* link = tree() ? tree()->singleton<Link>() : nullptr;
  return link && link->scene_ready();
}

// Without a 3D parent this is the identity, so local and world poses coincide.
Transform3D HandGrab::parent_global() const { return _parent ? _parent->global_transform() : Transform3D(); }

// ---- Lifetime -------------------------------------------------------------------------------

void HandGrab::_enter_tree() {
  _body = dynamic_cast<CollisionObject*>(parent());
  _parent = _body ? dynamic_cast<Node3D*>(_body->parent()) : nullptr;
  // Read once on entry: a "thing_id" set later is not seen until the node enters a tree again.
  id_ = _body ? rec::as_string(_body->get_meta("thing_id")) : "";
  // Drops an earlier connection first, so entering again cannot handle a pinch twice.
  phases_.disconnect();
  if (PointerView* p = pointer(); p && _body) {
    phases_ = p->pinch_phase_changed.connect(
        this, [this](PinchPhase phase, Hand hand, const std::string& target) { on_phase(phase, hand, target); });
  }
  set_process(false);
}

void HandGrab::_exit_tree() {
  // The body leaves with this controller: nothing is left to hand back.
  phases_.disconnect();
  hold_hand_.reset();
  hold_opened_ = false;
  drag_hand_.reset();
  second_hand_.reset();
  pair_.reset();
  set_process(false);
}

void HandGrab::on_phase(PinchPhase phase, Hand hand, const std::string& target) {
  // The test for an empty id matters: a thing without one would otherwise answer to pinches that
  // have no target.
  if (target != id_ || id_.empty() || !_body || !is_inside_tree()) return;
  if (phase == PinchPhase::Down) press(hand);
  else release(phase, hand);
}

// ---- Press --------------------------------------------------------------------------------------

void HandGrab::press(Hand hand) {
  PointerView* p = pointer();
  // An inactive app's things are not taken, even when shown.
  if (!p || !_body->is_visible_in_tree() || !RoomHolds::app_started(*_body) || p->over_keyboard()) return;
  if (picture && !scene_ready()) return;
  // A thing the room holds still is left alone, except the app drops and
  // things the room put back after a fall, which the wearer may rescue.
  if (_body->has_meta("room_paused") && !_body->is_in_group(WorldThing::APP_DROPS) &&
      !_body->has_meta("room_recovery_attempts"))
    return;

  const std::optional<Vec3> position = p->pinch_position(hand);

  // While a drag is on, a further press either joins it or is ignored; it does not start a grab of
  // its own.
  if (drag_hand_) {
    // A second hand joins a held grab.
    if (!hold_opened_ && position && p->pinch_position(drag_hand_) && !second_hand_ &&
        p->claim_drag(true, false, false, true)) {
      // Ends the hold so that its timer cannot open the card under two hands.
      end_hold();
      p->reject_tap(drag_hand_);
      // A pair takes a rigid body at once, without the distance a single hand must first cover.
      take();
      if (!preview_intact()) {
        p->cancel_drag(id_);
        return;
      }
      // The pair's turn, scale and movement are all measured from this moment, so the thing does
      // not jump when the second hand joins.
      start_ = _preview;
      start_scale_ = WorldThing::grab_scale(_body);
      second_hand_ = hand;
      // Stays set after one hand lets go, which keeps release() from adding a last unsmoothed
      // follow step.
      compound_ = true;
      const Vec3 a = *p->pinch_position(drag_hand_);
      const Vec3 b = *position;
      start_mid_ = (a + b) * 0.5f;
      current_mid_ = filtered_mid_ = start_mid_;
      pair_velocity_ = Vec3(0.0f);
      smoothing_ = pair_smoothing(length(_body->global_position() - start_mid_));
      // The pair works in the parent's frame, like _preview, while pinch points are in the world.
      const Transform3D to_parent = parent_global().affine_inverse();
      pair_.emplace();
      pair_->begin(start_, to_parent * a, to_parent * b, false);
    }
    return;
  }

  const PointerHit& hit = p->pinch_hit();
  const Vec3 point = hit ? hit.position : _body->global_position();
  // Wheel turns are a running count; noting it here makes only turns after this press matter.
  wheel_seen_ = p->wheel_turns(hand);
  SceneView* s = scene();
  // Begun before the drag is claimed, so a hold can run, and open the card, even when the thing
  // itself will not move.
  if (scene_ready() && s && s->node_for(id_) == _body && !hold_hand_) begin_hold(hand, position, point);

  // Without a hand point only a picture moves, along the gaze or mouse ray;
  // any other thing stays put for the mouse, whose still hold opens its card.
  const AimRay ray = (!position && picture) ? p->ray(hand) : AimRay();
  if ((!position && !ray) || !p->claim_drag(position.has_value(), false, rigid() != nullptr, true)) return;

  drag_hand_ = hand;
  mouse_drag_ = false;
  compound_ = false;
  rebase(position, point);
  // Taken after rebase(), which has just read the pose. Passing the thing to the other hand leaves
  // it alone, so a cancel goes back to before the whole grab.
  initial_ = start_;
  initial_scale_ = WorldThing::grab_scale(_body);
  if (ray) {
    // The body's depth along the ray, not below 0. ray_start_ is the point at that depth, so the
    // first offset is zero.
    ray_depth_ = std::max(0.0f, glm::dot(_body->global_position() - ray.origin, ray.direction));
    ray_start_ = along(ray, ray_depth_);
  }
  set_process(true);
}

// Makes the present pose and hand point the new zero of the drag. The smoothed offset is cleared
// with them, or the thing would leap by the old one.
void HandGrab::rebase(const std::optional<Vec3>& position, const Vec3& point) {
  hand_start_ = position;
  start_ = _body->transform();
  _preview = start_;
  smoothed_offset_ = Vec3(0.0f);
  if (position) {
    PointerView* p = pointer();
    gain_ = p->hand_gain(point, *position);
    depth_axis_ = normalized(point - p->head_position());
  }
}

void HandGrab::take() {
  RigidBody* body = rigid();
  // A repeat call must do nothing, or the saved physics state would be overwritten by the frozen
  // one.
  if (!body || _frozen_for_drag) return;
  // Read again, because physics may have moved the body since the press. This is also the pose a
  // cancel restores.
  start_ = _preview = initial_ = body->transform();
  saved_frozen_ = body->is_frozen();
  saved_freeze_mode_ = body->freeze_mode();
  physics_preview_ = body->global_transform();
  saved_linear_ = body->linear_velocity();
  saved_angular_ = body->angular_velocity();
  body->set_freeze_mode(FreezeMode::Kinematic);
  body->set_freeze(true);
  _frozen_for_drag = true;
}

// A rigid body not yet taken still belongs to physics, so its pose says nothing about the grab.
bool HandGrab::preview_active() const { return !rigid() || _frozen_for_drag; }

bool HandGrab::preview_intact() {
  if (!preview_active()) return true;
  if (_body->transform().is_equal_approx(_preview, kSameTransform)) return true;
  // The room frame moved under a held body: it still stands where the grab
  // put it in the world.
  if (_frozen_for_drag && _body->global_transform().is_equal_approx(physics_preview_, kSameTransform)) {
    // Takes over the new local pose, so the next move starts from where the body stands in the
    // moved frame.
    _preview = _body->transform();
    return true;
  }
  return false;
}

// ---- The hold that opens the edit card ------------------------------------------------------------

void HandGrab::begin_hold(Hand hand, const std::optional<Vec3>& position, const Vec3& point) {
  PointerView* p = pointer();
  const AimRay& live = p->live_ray(hand);
  // Without a hand point only the desktop mouse can hold still.
  if (!position && (p->hand_mode(hand) != PointerMode::Desktop || !live)) return;
  hold_hand_ = hand;
  hold_time_ = 0.0;
  hold_opened_ = false;
  if (position) {
    // Zero marks a hold by hand point; hold_moved() reads a positive depth as a hold along the
    // ray.
    hold_depth_ = 0.0f;
    hold_start_ = *position;
  } else {
    // The lower limit also covers a point level with or behind the ray's origin.
    hold_depth_ = std::max(MIN_HOLD_DEPTH, glm::dot(point - live.origin, live.direction));
    hold_start_ = along(live, hold_depth_);
  }
  set_process(true);
}

bool HandGrab::hold_moved(Hand hand) const {
  PointerView* p = pointer();
  if (!p) return true;
  std::optional<Vec3> now = p->pinch_position(hand);
  if (hold_depth_ > 0.0f) {
    const AimRay& live = p->live_ray(hand);
    now = live ? std::optional<Vec3>(along(live, hold_depth_)) : std::nullopt;
  }
  // Turning the wheel moves the thing, so it ends a hold as a move would.
  if (p->wheel_turns(hand) != wheel_seen_) return true;
  // A lost hand or ray counts as movement. The distance is from the start of the hold, so slow
  // drift adds up.
  return !now || length(*now - hold_start_) > HOLD_SLOP;
}

// Leaves hold_opened_ alone, since release() still has to know whether the card came up.
void HandGrab::end_hold() {
  hold_hand_.reset();
  hold_time_ = 0.0;
}

// ---- Per-frame step ---------------------------------------------------------------------------------

void HandGrab::_process(double delta) { _step(delta); }

void HandGrab::_step(double delta) {
  // Once the card is open the thing stays put until the release clears this flag.
  if (hold_opened_) return;
  PointerView* p = pointer();
  if (!p || !_body) return;
  if (hold_hand_) {
    // A broken hold falls through to the drag below in the same frame.
    if (!scene_ready() || hold_moved(*hold_hand_)) {
      end_hold();
    } else {
      hold_time_ += delta;
      // If the editor does not open, the time stays past the limit and the next frame tries again.
      if (hold_time_ >= HOLD_SECONDS) {
        SceneView* s = scene();
        if (s && s->open_object_editor(id_)) {
          hold_opened_ = true;
          p->reject_tap(hold_hand_);
        }
      }
      // A held thing does not move.
      return;
    }
  }
  if (!drag_hand_) {
    set_process(false);
    return;
  }
  // Must come before any move, which would overwrite the pose someone else gave the thing.
  if ((picture && !scene_ready()) || !preview_intact()) {
    p->cancel_drag(id_);
    return;
  }
  if (second_hand_) step_pair(delta);
  else follow(PointerView::drag_alpha(delta));
}

void HandGrab::step_pair(double delta) {
  PointerView* p = pointer();
  const std::optional<Vec3> a = p->pinch_position(drag_hand_);
  const std::optional<Vec3> b = p->pinch_position(second_hand_);
  // If either hand is lost for a frame, the thing keeps its last pose.
  if (!a || !b || !pair_) return;
  const Transform3D parent = parent_global();
  const Transform3D to_parent = parent.affine_inverse();
  Basis basis = pair_->sample_basis(to_parent * *a, to_parent * *b, float(PointerView::drag_alpha(delta)),
                                    MIN_SCALE / start_scale_, MAX_SCALE / start_scale_);
  filtered_mid_ += ((*a + *b) * 0.5f - filtered_mid_) * float(PointerView::drag_alpha(delta, smoothing_));
  // The midpoint trails the filtered one by a small dead band, so that a
  // pinch held still does not creep.
  const Vec3 lag = filtered_mid_ - current_mid_;
  // Only the part of the lag beyond the band is made up: with a band of 1 cm and a lag of 3 cm the
  // midpoint moves 2 cm. Inside the band it does not move.
  current_mid_ += lag - limit_length(lag, PAIR_MOVE_SLOP * float(smoothing_));
  // The midpoint's shift is a displacement, so it goes through the basis alone, without the
  // parent's origin. The thing turns about its own origin, not about the midpoint.
  Transform3D pose(basis, start_.origin + to_parent.basis * (current_mid_ - start_mid_));
  const float current_scale = WorldThing::grab_scale(_body);
  float next_scale = float(start_scale_ * pair_->ratio);
  if (rigid() && (!basis.is_equal_approx(_preview.basis, kSameTransform) ||
                  std::abs(next_scale - current_scale) > 1e-6f)) {
    // A blocked turn gives up both turn and growth for this frame, while the move still goes
    // ahead.
    if (turn_hits_room(basis, next_scale / current_scale)) {
      pose.basis = _preview.basis;
      next_scale = current_scale;
    }
  }
  WorldThing::set_grab_scale(_body, next_scale);
  const Vec3 before = _preview.origin;
  place(pose);
  // Measured from _preview, so it is the way the thing really went after collisions, in world
  // axes.
  if (delta > 0.0) pair_velocity_ = parent.basis * (_preview.origin - before) / float(delta);
}

bool HandGrab::turn_hits_room(const Basis& basis, float scale_ratio) const {
  SceneTree* t = tree();
  if (!t) return false;
  PhysicsWorld& world = PhysicsWorld::of(*t);
  // Tries the new turn at the present position; place() tests the move separately.
  const Transform3D at = parent_global() * Transform3D(basis, _preview.origin);
  for (CollisionShape* cs : _body->shape_nodes()) {
    if (cs->is_disabled() || !cs->shape().is_convex()) continue;
    const Transform3D local = cs->transform();
    ShapeQuery query;
    query.shape = cs->shape();
    // The shapes still have their current size, so only the change is applied: a shape 0.2 m off
    // centre is tested at 0.3 m for a ratio of 1.5.
    query.transform = at * Transform3D(local.basis.scaled(Vec3(scale_ratio)), local.origin * scale_ratio);
    query.mask = ROOM_LAYER;
    query.exclude.add(_body->body_id());
    query.max_results = 1;
    if (!world.overlap_shape(query).empty()) return true;
  }
  return false;
}

// `alpha` is the share of the remaining gap closed by this call; release() passes 1 to close it
// all.
void HandGrab::follow(double alpha) {
  PointerView* p = pointer();
  Vec3 offset(0.0f);
  if (hand_start_) {
    const std::optional<Vec3> now = p->pinch_position(drag_hand_);
    if (!now) return;
    offset = *now - *hand_start_;
    // Until the raw hand movement passes this distance the body stays with physics, and letting go
    // counts as a tap.
    if (rigid() && !_frozen_for_drag && length_squared(offset) < TAKE_DISTANCE_SQUARED) return;
    offset = PointerView::gained_offset(offset, depth_axis_, gain_);
  } else {
    const AimRay ray = p->ray(drag_hand_);
    if (!ray) return;
    turn_depth_by_wheel();
    offset = along(ray, ray_depth_) - ray_start_;
    if (mouse_drag_ && rigid() && !_frozen_for_drag && length_squared(offset) < TAKE_DISTANCE_SQUARED) return;
  }
  // Has to come before start_ is used below, because it may read that pose anew.
  take();
  smoothed_offset_ += (offset - smoothed_offset_) * float(alpha);
  const Transform3D parent = parent_global();
  Transform3D pose = _preview;
  // The offset is in world axes, so the start pose goes out to the world, is shifted and comes
  // back.
  pose.origin = parent.affine_inverse() * (parent * start_.origin + smoothed_offset_);
  const Vec3 before = _preview.origin;
  place(pose);
  // Once one hand has really moved the thing, the speed left over from the pair no longer
  // describes it.
  if (!is_equal_approx(_preview.origin, before, 1e-7f)) pair_velocity_.reset();
}

void HandGrab::turn_depth_by_wheel() {
  const double turns = pointer()->wheel_turns(*drag_hand_);
  const double change = turns - wheel_seen_;
  wheel_seen_ = turns;
  if (change == 0.0) return;
  // Each turn multiplies the depth, so steps are larger farther out, and turning back undoes them
  // unless a limit was met.
  const double depth = double(ray_depth_) * std::pow(WHEEL_DEPTH_RATIO, change);
  ray_depth_ = float(std::clamp(depth, double(MIN_HOLD_DEPTH), double(MAX_RAY_DEPTH)));
}

void HandGrab::place(const Transform3D& pose) {
  RigidBody* body = rigid();
  // Things without a rigid body go straight to the pose, with no collision test.
  if (!body) {
    _preview = pose;
    _body->set_transform(pose);
    return;
  }
  const Transform3D parent = parent_global();
  // The new turn is applied at the old position, and only the movement is cast from there.
  const Transform3D from = parent * Transform3D(pose.basis, _preview.origin);
  Vec3 motion = parent.basis * (pose.origin - _preview.origin);
  Vec3 travel = motion;
  if (SceneTree* t = tree(); t && length_squared(motion) > 0.0f) {
    PhysicsWorld& world = PhysicsWorld::of(*t);
    // Stays zero if the motion is used up or all eight passes end in touching contacts.
    travel = Vec3(0.0f);
    // What the body already touches (the table a box rests on) must not
    // hold it: the part of the move into such a contact is dropped and the
    // contact left out of the cast. What it meets on the way stops it.
    Exclusions exclude;
    for (int i = 0; i < 8; ++i) {
      const MoveTest test = world.test_move(*body, from, motion, 0.001f, exclude);
      // Accepts a clear path, a hit after some free way, or a hit that names no body to leave out.
      if (!test.collided || test.unsafe > 0.0f || !test.contact.body) {
        travel = test.travel;
        break;
      }
      const Vec3 n = test.contact.normal;
      // Only the part into the surface goes: (1, -2, 0) against the normal (0, 1, 0) becomes (1,
      // 0, 0), a slide. A motion already leading away is kept.
      if (glm::dot(motion, n) < 0.0f) motion -= n * glm::dot(motion, n);
      exclude.add(test.contact.body);
      if (length_squared(motion) <= 0.0f) break;
    }
  }
  // Records the distance travelled, not the one asked for, so _preview keeps matching the body
  // when something stops it.
  _preview = Transform3D(pose.basis, _preview.origin + parent.basis.inverse() * travel);
  body->set_transform(_preview);
  physics_preview_ = body->global_transform();
}

// ---- Release ----------------------------------------------------------------------------------------

void HandGrab::release(PinchPhase phase, Hand hand) {
  PointerView* p = pointer();
  if (!p) return;
  const bool hold_hand = hold_hand_ && hand == *hold_hand_;
  // These are worked out before the hold is cleared just below.
  const bool still = hold_hand && !hold_moved(hand);
  const bool opened = hold_hand && hold_opened_;
  if (hold_hand) {
    end_hold();
    hold_opened_ = false;
  }
  // A hand that was not dragging ends at most its own hold. An empty second_hand_ compares unequal
  // to any hand.
  if (!drag_hand_ || (hand != *drag_hand_ && hand != second_hand_)) {
    if (!drag_hand_ && !hold_hand_) set_process(false);
    return;
  }

  const RoomView* room = RoomView::of(tree());
  // A cancelled pinch or an unlocked room puts the thing back instead of leaving it where it is.
  bool commit = phase == PinchPhase::Up && room && room->locked() && (!picture || scene_ready());
  const bool intact = preview_intact();

  if (second_hand_ && commit && intact) {
    // The other hand goes on alone, from where the thing is now.
    const Hand other = hand == *drag_hand_ ? *second_hand_ : *drag_hand_;
    if (const std::optional<Vec3> at = p->pinch_position(other)) {
      // Returns without _finish(), so a taken body stays frozen in the remaining hand. If that
      // hand has no point, the grab is undone below.
      drag_hand_ = other;
      second_hand_.reset();
      pair_.reset();
      rebase(at, _body->global_position());
      return;
    }
    commit = false;
  }

  SceneView* s = scene();
  if (commit && intact) {
    // Closes the smoothing gap so the thing ends at the hand's last point. After a still hold or
    // an opened card this would nudge a thing meant to stay.
    if (!compound_ && !still && !opened) follow(1.0);
    if (rigid() && !_frozen_for_drag) {
      p->confirm_drag_tap();
    } else if (!_body->transform().is_equal_approx(initial_, kSameTransform) ||
               std::abs(WorldThing::grab_scale(_body) - initial_scale_) > 1e-6f) {
      if (s) {
        s->remember_manipulation(_body, initial_, {initial_scale_});
        // A rigid thing reports its pose once it has come to rest.
        if (!rigid()) s->node_moved(id_, _body);
      }
    } else if (mouse_drag_) {
      p->confirm_drag_tap();
    }
  }
  // Puts the thing back only if its pose is still the grab's own; a pose set by someone else is
  // kept.
  if (!commit && intact && preview_active()) {
    _body->set_transform(initial_);
    WorldThing::set_grab_scale(_body, initial_scale_);
  }
  // Copied out before _finish() clears the pair's velocity.
  const Vec3 velocity = pair_velocity_ ? *pair_velocity_ : p->hand_velocity(hand);
  _finish(commit && intact, velocity);
  // drag_hand_ is empty by now, so a phase for this thing that comes back from here ends early in
  // release().
  if (!(commit && intact)) p->cancel_drag(id_);
}

void HandGrab::_finish(bool commit, const Vec3& velocity) {
  drag_hand_.reset();
  mouse_drag_ = false;
  second_hand_.reset();
  pair_.reset();
  pair_velocity_.reset();
  set_process(false);
  RigidBody* body = rigid();
  // A thing that was never taken has no physics state to restore.
  if (!body || !_frozen_for_drag) return;
  body->set_freeze_mode(saved_freeze_mode_);
  body->set_freeze(saved_frozen_);
  _frozen_for_drag = false;
  if (commit && (body->is_in_group(WorldThing::APP_DROPS) || body->has_meta("room_recovery_attempts"))) {
    // Put down by hand: this is where it belongs now.
    body->set_meta("rest_pose", ZMP::pose(body->transform()));
    RoomHolds::clear_drop_recovery(body);
    if (body->has_meta("restore_hold")) {
      body->remove_meta("restore_hold");
      WorldThing::pause_for_room(body, false);
    }
  }
  // A committed body leaves with the hand's speed, capped; an undone one resumes the motion it had
  // when taken.
  body->set_linear_velocity(commit ? limit_length(velocity, TOSS_SPEED_CAP) : saved_linear_);
  body->set_angular_velocity(commit ? Vec3(0.0f) : saved_angular_);
  // A body that was frozen before the grab is frozen again, so it is neither marked to settle nor
  // woken.
  if (commit && !body->is_frozen()) {
    if (!body->is_in_group(WorldThing::APP_DROPS)) body->set_meta("settle_after_grab", true);
    body->wake();
  }
}

}  // namespace orv::shell
