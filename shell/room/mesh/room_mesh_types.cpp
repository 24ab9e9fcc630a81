#include "shell/room/mesh/room_mesh_types.h"

namespace orv::shell {

const char* RoomMeshTypes::display_text(const std::string& status) {
  if (status == "scanning") return "Learning room - look around";
  if (status == "restoring") return "Restoring room\u2026";
  if (status == "live" || status == "held") return "Room ready";
  if (status == "saved") return "Saved room loaded";
  if (status == "finished") return "Room saved";
  if (status == "saving") return "Saving room\u2026";
  if (status == "not_saved") return "Room not saved";
  if (status == "lost") return "Tracking lost";
  if (status == "permission needed") return "Scene access needed";
  if (status == "unavailable") return "Room mesh unavailable";
  if (status == "no room mesh yet") return "No room mesh yet";
  return "";
}

}  // namespace orv::shell
