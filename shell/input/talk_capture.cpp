// The talk capture of the pointer: what the wearer looked or pointed at when
// a talk began, frozen into a record in room coordinates for the voice
// service and the room's table capture.

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "shell/core/room_view.h"
#include "shell/core/zmp.h"
#include "shell/input/pointer.h"

namespace orv::shell {

namespace {

Record ray_record(const RoomView& room, const AimRay& aim) {
  return Record{{"o", ZMP::xyz(room.world_to_room(aim.origin))},
                {"d", ZMP::xyz(room.direction_to_room(aim.direction))}};
}

}  // namespace

bool Pointer::toggle_gesture_talk(std::optional<Hand> hand) {
  HandGestures& g = *gestures_;
  if (g.holding_talk || (g.hold_to_talk && _ad_loading())) return false;
  if (talking_) {
    _end_talk(false);
    return true;
  }
  if (g.locked) return false;
  _start_talk(gesture_eyes_, true, hand.value_or(g.menu_hand()));
  return talking_;
}

Record Pointer::talk_capture() const {
  if (room_locked() || rec::get_bool(talk_capture_, "unmapped")) return talk_capture_;
  return Record::object();
}

void Pointer::_start_talk(const AimRay& eyes, bool allow_no_aim, std::optional<Hand> hand) {
  if (!focused_ || paused_) return;
  talk_hand_ = hand;
  RoomView* r = room();

  // Unmapped: a talk is possible before the room locks, about nothing.
  if (!r || !r->locked()) {
    if (desktop_) _cancel_pinch(Hand::Right, right_);
    talk_capture_ = Record{{"target", nullptr}, {"unmapped", true}};
    talking_ = true;
    talk_started.emit("");
    return;
  }

  // The aim and its hit.
  Camera* camera = current_camera();
  AimRay aim = eyes ? eyes : ray_;
  AimRay used_eyes = eyes;
  PointerHit hit;
  if (!aim) {
    if (!allow_no_aim || !camera) return;
    const Transform3D view = camera->global_transform();
    aim = AimRay::of(view.origin, normalized(-view.basis[2]));
  } else {
    hit = eyes ? cast(aim.origin, aim.direction) : hit_;
  }
  // Speech is never about the shell's own buttons and windows.
  if (is_home(hit) || _is_session_hit(hit)) hit = cast(aim.origin, aim.direction, true);
  if (is_keyboard(hit)) {
    if (!allow_no_aim) return;
    hit = PointerHit();
    used_eyes = AimRay();
  }
  std::string target = hit_target(hit);

  // A talk begun just after a fast eye movement is about what was looked at before it.
  if (used_eyes && !_inside_studio()) {
    const GazeCandidateMap hits = _near_gaze(used_eyes, hit);
    const ObjectId current = GazeTiming::pick(GazeCandidates::thing(hit), hits);
    const GazeCandidate chosen = _gaze_snapshot(tree()->now_ms(), hits, current, used_eyes, hit);
    target = chosen ? hit_target(chosen.hit) : "";
  }
  if (desktop_) _cancel_pinch(Hand::Right, right_);

  Record capture{{"target", _target_or_null(target)}, {"ray", ray_record(*r, aim)}};
  if (hit) capture["hit"] = ZMP::xyz(_room_point(hit.position));

  // Where new things go: the head's view unless the talk followed the eyes.
  Record placement_ray = capture["ray"];
  PointerHit placement_hit = hit;
  if (!eyes && !desktop_ && camera) {
    const Transform3D view = camera->global_transform();
    const AimRay head = AimRay::of(view.origin, normalized(-view.basis[2]));
    placement_ray = ray_record(*r, head);
    placement_hit = cast(head.origin, head.direction, true);
  }
  Record placement_hit_record = nullptr;
  if (placement_hit && placement_hit.normal && !is_keyboard(placement_hit)) {
    RayHit raw;
    raw.collider = dynamic_cast<CollisionObject*>(placement_hit.collider.get());
    raw.position = placement_hit.position;
    raw.normal = *placement_hit.normal;
    placement_hit_record = r->hit_record(raw);
  }
  Record placement{{"ray", placement_ray}, {"hit", placement_hit_record}};
  capture["ray"]["placementGaze"] = placement;
  talk_capture_ = capture;

  talking_ = true;
  const Record* h = rec::find(talk_capture_, "hit");
  log::line("ORVANE_TALK", "aim=%s target=%s hit=%s", pointer_mode_name(mode_),
            log::escape(rec::dump(talk_capture_["target"])).c_str(),
            h ? rec::dump(*h).c_str() : "null");
  talk_started.emit(target);
}

void Pointer::_end_talk(bool cancelled) {
  const Record* target = rec::find(talk_capture_, "target");
  const std::string id = (target && target->is_string()) ? target->get<std::string>() : "";
  if (cancelled) talk_capture_ = Record::object();
  finish_talk();
  talk_ended.emit(id);
}

void Pointer::finish_talk() {
  gestures_->holding_talk = false;
  talking_ = false;
  space_talk_ = false;
}

}  // namespace orv::shell
