#pragma once

#include <utility>

#include "engine/math/vector.h"

namespace orv {
class Node;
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
  // Forgets that the room put the body back after a fall: the metadata
  // room_recovery_attempts, room_recovery_after and room_recovery_pose.
  static void clear_drop_recovery(RigidBody* body);
  // Where the room looks for support under a body, [top, bottom] in world
  // coordinates: from its position (0.12 m higher for a fresh drop) straight
  // down, 0.3 m for a held restore and 4 m otherwise.
  static std::pair<Vec3, Vec3> drop_segment(const RigidBody& body);
  // Whether the app a node belongs to has started: an app's root (the node
  // with "app_id" that holds its things) keeps processing off from its load
  // until its commit. Nodes outside apps never switch processing on, so
  // their own flag says nothing; a node in no app counts as started.
  static bool app_started(const Node& node);
  static constexpr float DROP_RAISE = 0.12f;
  static constexpr float HOLD_DEPTH = 0.3f;
  static constexpr float DROP_DEPTH = 4.0f;
};

}  // namespace orv::shell
