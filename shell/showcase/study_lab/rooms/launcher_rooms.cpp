/*
 * Turns a room id into a newly made room that the caller owns, or null when the id matches none,
 * and lists the accepted ids.
 */
#include "shell/showcase/study_lab/rooms/launcher_rooms.h"

#include "shell/showcase/study_lab/rooms/belfry_room.h"
#include "shell/showcase/study_lab/rooms/observatory_room.h"
#include "shell/showcase/study_lab/rooms/veruz_room.h"

namespace orv::shell {

std::unique_ptr<StudyRoomBase> make_launcher_room(std::string_view id) {
  if (id == "belfry") return std::make_unique<BelfryRoom>();
  if (id == "veruz") return std::make_unique<VeruzRoom>();
  if (id == "observatory") return std::make_unique<ObservatoryRoom>();
  return nullptr;
}

const std::vector<std::string_view>& launcher_room_ids() {
  // Must stay in step with the comparisons above: an id listed here without a branch there yields
  // null.
  static const std::vector<std::string_view> ids{"belfry", "veruz", "observatory"};
  return ids;
}

}  // namespace orv::shell
