/*
 * Keeps rigid bodies still while they wait for support, with the whole hold state stored as
 * metadata on the body itself. A pause and its release are paired through "room_paused", and the
 * drop marks decide how far support is searched.
 */
#include "shell/core/room_holds.h"

#include "engine/core/node.h"
#include "engine/physics/collision_object.h"

namespace orv::shell {

void RoomHolds::pause_for_room(RigidBody* body, bool paused) {
  if (paused) {
    // Recorded on the first pause only: a repeat would read the freeze set below and leave the
    // body frozen after release. A hidden body stores false.
    if (!body->has_meta("room_paused")) body->set_meta("room_paused", body->is_frozen() && body->is_visible());
    body->set_freeze(true);
    return;
  }
  if (!body->has_meta("room_paused")) return;
  const bool was_frozen = rec::as_bool(body->get_meta("room_paused"));
  // A body hidden at release stays frozen whatever was stored.
  body->set_freeze(was_frozen || !body->is_visible());
  body->remove_meta("room_paused");
}

void RoomHolds::hold_restored(RigidBody* body) {
  body->remove_meta("create_drop");
  body->set_meta("restore_hold", true);
  pause_for_room(body, true);
}

void RoomHolds::clear_drop_recovery(RigidBody* body) {
  for (const char* key : {"room_recovery_attempts", "room_recovery_after", "room_recovery_pose"}) body->remove_meta(key);
}

bool RoomHolds::app_started(const Node& node) {
  for (const Node* n = &node; n; n = n->parent()) {
    // A rigid sculpture carries its app's id too, but is made at the commit.
    if (n->has_meta("app_id") && !n->is_in_group(APP_DROPS)) return n->is_processing();
  }
  return true;
}

// A fresh drop at y = 1 searches from 1.12 down to -3; a held one from 1 to 0.7, since
// hold_restored removes "create_drop".
std::pair<Vec3, Vec3> RoomHolds::drop_segment(const RigidBody& body) {
  const Vec3 at = body.global_position();
  const Vec3 top = body.has_meta("create_drop") ? at + Vec3(0.0f, DROP_RAISE, 0.0f) : at;
  const float depth = body.has_meta("restore_hold") ? HOLD_DEPTH : DROP_DEPTH;
  return {top, at - Vec3(0.0f, depth, 0.0f)};
}

}  // namespace orv::shell
