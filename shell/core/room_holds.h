#pragma once

namespace orv {
class RigidBody;
}

namespace orv::shell {

// How rigid things wait for the room to support them again: the world's
// things and the room both hold and release them this way.
struct RoomHolds {
  // The group of the bodies hub apps drop into the room.
  static constexpr const char* APP_DROPS = "orvane_app_drops";
  // Freezes the body while the room cannot support it, remembering whether
  // it was frozen before; unpausing puts that back.
  static void pause_for_room(RigidBody* body, bool paused);
  // Holds a restored (or dropped) body still until drop support releases it.
  static void hold_restored(RigidBody* body);
  // Forgets the room's put-backs of the body (a hand put it down).
  static void clear_drop_recovery(RigidBody* body);
};

}  // namespace orv::shell
