#include "shell/core/room_holds.h"

#include "engine/physics/collision_object.h"

namespace orv::shell {

void RoomHolds::pause_for_room(RigidBody* body, bool paused) {
  if (paused) {
    if (!body->has_meta("room_paused")) body->set_meta("room_paused", body->is_frozen() && body->is_visible());
    body->set_freeze(true);
    return;
  }
  if (!body->has_meta("room_paused")) return;
  const bool was_frozen = rec::as_bool(body->get_meta("room_paused"));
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

}  // namespace orv::shell
