#pragma once

#include <string>

#include "engine/core/record.h"
#include "engine/math/vector.h"
#include "shell/core/room_types.h"

namespace orv::shell {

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
