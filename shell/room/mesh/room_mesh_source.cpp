/*
 * Maps chunk states to their shared text names and tests whether a status stops a source from
 * running; any status not compared here, such as scanning or live, counts as not blocked.
 */
#include "shell/room/mesh/room_mesh_source.h"

namespace orv::shell {

const char* chunk_state_name(ChunkState s) {
  switch (s) {
    case ChunkState::Updated: return RoomMeshTypes::CHUNK_UPDATED;
    case ChunkState::Unchanged: return RoomMeshTypes::CHUNK_UNCHANGED;
    case ChunkState::Absent: return RoomMeshTypes::CHUNK_ABSENT;
    case ChunkState::Invalidated: return RoomMeshTypes::CHUNK_INVALIDATED;
  }
  return "";
}

bool RoomMeshSource::blocked(const std::string& status) {
  return status == RoomMeshTypes::STATUS_UNAVAILABLE || status == RoomMeshTypes::STATUS_PERMISSION ||
         status == RoomMeshTypes::STATUS_LOST;
}

}  // namespace orv::shell
