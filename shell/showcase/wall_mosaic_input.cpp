// The apps wall's pinches: taps pull and send tiles home, the "Move wall"
// bar and the move grip drag the wall or the pulled tile.
#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "shell/core/pointer_view.h"
#include "shell/core/room_view.h"
#include "shell/core/voice_view.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/wall_mosaic.h"
#include "shell/showcase/wall_place.h"
#include "shell/showcase/wall_pose_file.h"

namespace orv::shell {

namespace {

// Index into `pressed_`, which keeps one open press for each hand.
std::size_t slot_of(Hand hand) { return hand == Hand::Right ? 0 : 1; }

// Gives an empty string when the ray met nothing or the collider carries no `thing_id`, so callers
// can compare ids without a null check.
std::string hit_id(const PointerHit& hit) {
  const Node* collider = hit.collider.get();
  return collider && collider->has_meta("thing_id") ? rec::as_string(collider->get_meta("thing_id")) : "";
}

// A ray nearly parallel to the plane would divide by almost zero, and a negative `t` means the
// plane lies behind the hand; both give no point, and the drag then holds still for that frame.
std::optional<Vec3> ray_on_plane(const AimRay& ray, const Vec3& point, const Vec3& normal) {
  if (!ray) return std::nullopt;
  const float denom = glm::dot(normal, ray.direction);
  if (std::abs(denom) < 1e-6f) return std::nullopt;
  const float t = glm::dot(normal, point - ray.origin) / denom;
  if (t < 0.0f) return std::nullopt;
  return ray.origin + ray.direction * t;
}

}  // namespace

void WallMosaic::pinch_phase(PinchPhase phase, Hand hand, const std::string& id) {
  if (closing_ || !interactive_) return;
  PointerView* pointer = PointerView::of(tree());
  const std::string prefix = wall::TARGET_PREFIX;
  const bool ours = id.starts_with(prefix);
  if (phase == PinchPhase::Down) {
    // A press off the wall only sends a pulled tile home, and not while a drag is running.
    if (!ours) {
      if (pulled_ && !drag_) return_to_wall();
      return;
    }
    if (pointer) pointer->reject_tap(hand);
    // While one hand drags, a wall press by the other leaves no `Press` behind, so its release
    // cannot count as a tap.
    if (drag_) return;
    const std::string key = id.substr(prefix.size());
    if (key == "drag" || key == "move") {
      (void)start_drag(hand);
      return;
    }
    // In the advert flavour a press on a tile is both a possible drag and a possible tap. The
    // press must be recorded after `start_drag`, which clears `pressed_`. While a tile is pulled,
    // only that tile can start a drag here.
    if (ad_ && key.starts_with("tile/") && (!pulled_ || pulled_->key() == key)) (void)start_drag(hand);
    pressed_[slot_of(hand)] = Press{id, tree()->now_ms()};
    return;
  }
  // The drag ends before the tap is judged. If it went past its slop, `step_drag` has already
  // dropped the press, so letting go of a moved wall activates nothing.
  if (drag_ && drag_->hand == hand) end_drag(phase);
  // Taking the press out on any phase but Down means a cancelled pinch cannot leave a stale press
  // for a later release.
  std::optional<Press> press = std::exchange(pressed_[slot_of(hand)], std::nullopt);
  if (phase != PinchPhase::Up || !press || !pointer) return;
  const bool desktop = pointer->hand_mode(hand) == PointerMode::Desktop;
  if (is_tap(press->id, press->at, id, hit_id(pointer->live_hit(hand)), desktop, tree()->now_ms()))
    activate(id.substr(prefix.size()));
}

// Under a headset, a press at 1000 ms released at 1349 ms is a tap and one released at 1350 ms is
// not. The time limit does not apply on the desktop.
bool WallMosaic::is_tap(const std::string& pressed, std::int64_t pressed_at, const std::string& released,
                        const std::string& under_hand, bool desktop, std::int64_t now) {
  if (pressed != released || under_hand != released) return false;
  return desktop || now - pressed_at < XR_TAP_LIMIT_MS;
}

// A pinch anywhere off the wall sends a pulled tile home, also on targets
// whose phases the wall never hears (home buttons, session windows): once
// the frame's presses are dispatched, the hand's live hit decides.
void WallMosaic::pinch_started(Hand hand) {
  if (!interactive_ || !pulled_ || drag_) return;
  tree()->call_deferred(this, [this, hand] {
    const PointerView* pointer = PointerView::of(tree());
    // The state is checked again because the wall may have begun closing since the call was
    // queued. Without a live ray there is no target to judge, so the tile stays.
    if (closing_ || !pointer || !pointer->live_ray(hand)) return;
    if (!hit_id(pointer->live_hit(hand)).starts_with(wall::TARGET_PREFIX)) return_to_wall();
  });
}

void WallMosaic::home_changed() {
  const PointerView* pointer = PointerView::of(tree());
  if (!pointer || closing_) return;
  const Node3D* home = pointer->home_sheet();
  if (home && home->is_visible() && pointer->home_sheet_open()) dismiss_requested.emit();
}

void WallMosaic::activate(const std::string& key) {
  if (key == "close") {
    if (interactive_ && !pulled_ && !drag_ && !closing_) dismiss_requested.emit();
  } else if (key == "back") {
    return_to_wall();
  } else if (key == "sites") {
    if (pulled_ && pulled_->opens_sites) sites_requested.emit();
  } else if (key.starts_with("tile/")) {
    WallCard* tile = card(key);
    if (!tile) return;
    // With a tile pulled, taps on other tiles do nothing; a tap on the pulled one opens the sites
    // or sends it home.
    if (!pulled_) {
      pull(tile);
    } else if (pulled_ == tile) {
      if (tile->opens_sites)
        sites_requested.emit();
      else
        return_to_wall();
    }
  }
}

// ---- Drags ---------------------------------------------------------------------------------

std::optional<Vec3> WallMosaic::drag_point(const Drag& d) const {
  const PointerView* pointer = PointerView::of(tree());
  if (!pointer) return std::nullopt;
  // Keeps to the source chosen in `start_drag`; mixing hand positions with ray points would make
  // the offset jump.
  if (d.physical) return pointer->physical_pinch_position(d.hand);
  return ray_on_plane(pointer->live_ray(d.hand), d.plane_point, d.plane_normal);
}

// Captures what `step_drag` measures against: the grabbed point, the subject's place and a plane
// through the hit that faces along the subject's Z axis. A known physical pinch position wins over
// the ray. With neither, nothing has been changed yet and the drag is refused.
bool WallMosaic::start_drag(Hand hand) {
  PointerView* pointer = PointerView::of(tree());
  if (!pointer) return false;
  const PointerHit& hit = pointer->pinch_hit();
  Drag d;
  d.hand = hand;
  d.plane_point = hit.present ? hit.position : global_position();
  const std::optional<Vec3> physical = pointer->physical_pinch_position(hand);
  Node3D* subject = pulled_ ? pulled_->node() : this;
  d.subject = subject;
  d.subject_is_wall = !pulled_;
  d.plane_normal = normalized(subject->global_basis()[2]);
  d.physical = physical.has_value();
  const std::optional<Vec3> start =
      physical ? physical : ray_on_plane(pointer->live_ray(hand), d.plane_point, d.plane_normal);
  if (!start) return false;
  d.point = *start;
  d.start = subject->global_position();
  d.local_start = subject->position();
  if (RoomView* room = RoomView::of(tree()); room && room->locked()) (void)pointer->claim_drag(d.physical, true);
  // Clears the presses of both hands, so a press made before the drag cannot end as a tap during
  // it.
  pressed_ = {};
  if (d.subject_is_wall && close_pill_) close_pill_->set_active(false);
  d.control = pills_.empty() ? drag_bar_ : pills_.back();
  d.gain = d.physical ? static_cast<float>(pointer->hand_gain(d.plane_point, *physical)) : 1.0f;
  drag_ = d;
  return true;
}

// A cancel puts the subject back at its local start. Otherwise only a wall that really moved is
// saved; a pulled tile's place is never stored.
void WallMosaic::end_drag(PinchPhase phase) {
  Drag d = *drag_;
  drag_.reset();
  Node3D* subject = d.subject.get();
  if (subject) {
    if (phase == PinchPhase::Cancel)
      subject->set_position(d.local_start);
    else if (d.subject_is_wall && d.moving && subject->position() != d.local_start)
      save_pose();
  }
  if (!pulled_ && close_pill_) close_pill_->set_active(true);
}

void WallMosaic::step_drag(double delta) {
  if (!drag_ || closing_) return;
  Drag& d = *drag_;
  Node3D* subject = d.subject.get();
  PointerView* pointer = PointerView::of(tree());
  if (!subject || !pointer) return;
  const std::optional<Vec3> current = drag_point(d);
  if (!current) return;
  Vec3 offset = *current - d.point;
  // The advert wall needs the longer travel because there a tap on a tile also starts a wall drag.
  const float slop = d.subject_is_wall && ad_ ? WALL_GRAB_SLOP : DRAG_SLOP;
  if (!d.moving) {
    if (length(offset) < slop) return;
    d.moving = true;
    pressed_[slot_of(d.hand)].reset();
  }
  // A pulled tile slides only within its plane, so movement toward or away from the wearer is
  // removed.
  if (!d.subject_is_wall) offset -= d.plane_normal * glm::dot(offset, d.plane_normal);
  // The slop is taken off so the subject starts without a jump: with a slop of 0.018, an offset of
  // 0.048 becomes 0.030. The filtered value then trails by `HAND_NOISE`, here reaching 0.027 from
  // rest, and tremor inside that radius moves nothing.
  if (d.physical) {
    const float l = length(offset);
    offset = l > slop ? offset * ((l - slop) / l) : Vec3(0.0f);
    const Vec3 gap = offset - d.filtered;
    const float g = length(gap);
    d.filtered = g > HAND_NOISE ? offset - gap / g * HAND_NOISE : d.filtered;
    offset = d.filtered;
  }
  Vec3 target = d.start + PointerView::gained_offset(offset, d.plane_normal, d.gain);
  // Keeps the tile within `INSPECT_TRAVEL` of the inspect centre: a target 0.50 away is scaled by
  // 0.68 to 0.34.
  if (!d.subject_is_wall) {
    Vec3 part = target - inspect_center_;
    part -= d.plane_normal * glm::dot(part, d.plane_normal);
    const float l = length(part);
    if (l > INSPECT_TRAVEL) part *= INSPECT_TRAVEL / l;
    target = inspect_center_ + part;
  }
  const Vec3 at = subject->global_position();
  double smoothing = 1.0;
  // The smoothing value falls from 2 for gaps up to 0.008 to 1 for gaps from 0.065, so small
  // corrections and large moves are treated differently.
  if (d.physical) smoothing = 2.0 + (1.0 - 2.0) * smoothstep(0.008, 0.065, length(target - at));
  Vec3 next = at + (target - at) * static_cast<float>(PointerView::drag_alpha(delta, smoothing));
  if (d.subject_is_wall && pointer->hand_mode(d.hand) != PointerMode::Desktop)
    next = clear_wall_position(*tree(), pointer->head_position(), next);
  subject->set_global_position(next);
}

// A pose is kept only while the locked room is the one this wall was set up for, so a wall cannot
// overwrite another room's pose.
void WallMosaic::save_pose() {
  RoomView* room = RoomView::of(tree());
  if (room_id_.empty() || !room || !room->locked() || room->room_id() != room_id_) return;
  // The advert room's TV keeps its own fit: the drag moves that instead.
  if (ad_ && room->ad_tv_pose()) {
    room->save_ad_tv_center(transform().xform(Vec3(wall::TV_CENTER_X, wall::TV_CENTER_Y, 0.0f)));
    return;
  }
  (void)WallPoseFile(tree()->paths().user_dir()).save(room_id_, transform(), tree()->clock().unix_time());
}

}  // namespace orv::shell

namespace orv::shell {

// ---- The advert palm push ---------------------------------------------------------------

WallPalmPush::Frame WallMosaic::push_frame(const PointerView& pointer, Hand hand) const {
  WallPalmPush::Frame f;
  const PointerView::PalmSample s = pointer.palm_sample(hand);
  // A tip at exactly zero counts as not known; at least three known tips are needed for an open
  // hand.
  int known = 0;
  for (const Vec3& tip : s.tips)
    if (tip != Vec3(0.0f)) ++known;
  bool spread = true;
  for (int i = 0; i < 3; ++i) spread &= length(s.tips[i] - s.palm) >= 0.068f;
  f.open_hand = s.valid && s.optical && !s.palm_toward && s.idle && s.index_gap >= 0.045 && known >= 3 && spread;
  f.palm = s.palm;
  f.palm_normal = s.palm_normal;
  f.head = pointer.head_position();
  const Viewport* vp = Viewport::of(this);
  const auto* cam = vp ? dynamic_cast<const Node3D*>(vp->camera()) : nullptr;
  // Without a camera the frame goes back before any tile is filled in.
  if (!cam) return f;
  f.view = normalized(cam->global_basis()[2]);
  // In gaze mode the target comes from the shared pointer hit, otherwise from this hand's own ray.
  const bool gaze = pointer.mode() == PointerMode::Gaze;
  const std::string id = hit_id(gaze ? pointer.pointer_hit() : pointer.live_hit(hand));
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    if (tiles_[i]->target_id() != id) continue;
    f.tile = static_cast<int>(i);
    f.focused = tiles_[i]->focused();
    f.hover = tiles_[i]->hover();
    f.tile_position = tiles_[i]->area()->global_position();
  }
  return f;
}

void WallMosaic::step_push(double delta) {
  const PointerView* pointer = PointerView::of(tree());
  const VoiceView* voice = VoiceView::of(tree());
  const bool ready = pointer && interactive_ && !pulled_ && !drag_ && pointer->mode() != PointerMode::Desktop &&
                     !pointer->gestures_locked() && pointer->pinch_phase() == PointerPhase::Idle &&
                     !(voice && voice->mic_capturing()) && !pointer->launcher_open();
  bool pinching = false;
  if (pointer)
    for (Hand hand : HANDS) pinching |= pointer->palm_sample(hand).pinching;
  // Progress of both hands is dropped as soon as the wall is not ready or either hand pinches, so
  // a push cannot resume half done after a tap or drag.
  if (!ready || pinching) {
    push_.drop_all();
    return;
  }
  for (Hand hand : HANDS) {
    // The result is an index into `tiles_`, as set by `push_frame`. The first hand to finish wins,
    // and returning at once keeps the other from pulling a second tile.
    if (const auto pulled = push_.step(hand, push_frame(*pointer, hand), delta)) {
      pull(tile(static_cast<std::size_t>(*pulled)));
      return;
    }
  }
}

}  // namespace orv::shell
