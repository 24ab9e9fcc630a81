#pragma once

#include <string>

#include "engine/core/record.h"
#include "engine/math/vector.h"

namespace orv {
class CollisionObject;
}

namespace orv::shell {

// What a query of the room mesh found, in room coordinates.
struct MeshHit {
  bool ok = false;
  Vec3 point{0.0f};
  Vec3 normal{0.0f};
  std::string kind;
  Vec3i tile{0, 0, 0};
  std::string reason;
  CollisionObject* collider = nullptr;
};

// The mesh constants and status words with their display texts.
struct RoomMeshTypes {
  static constexpr const char* KIND_TABLE = "table";
  static constexpr const char* TABLE_MISS = "No table here - look at the tabletop from a bit closer";
  static constexpr const char* STATUS_LOST = "lost";
  static constexpr const char* STATUS_UNAVAILABLE = "unavailable";
  static constexpr const char* WAITING = "Waiting for room tracking\u2026";

  static MeshHit miss(const std::string& reason) {
    MeshHit h;
    h.reason = reason;
    return h;
  }
  static const char* display_text(const std::string& status);
};

}  // namespace orv::shell
