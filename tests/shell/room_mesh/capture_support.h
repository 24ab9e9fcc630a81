#pragma once

// What the capture suites share: the driver's side of the archive while the
// driver itself is not there, and the numbers of a poll line.

#include <regex>
#include <string>
#include <vector>

#include "shell/room/mesh/room_mesh_scheduler.h"

namespace orv::test {

// Admits every published tile into `archive`, as the driver does while it
// has room, and forgets the cell's lineage as the driver must.
inline void admit_into(shell::RoomMeshScheduler& scheduler, shell::TileMap& archive,
                       std::vector<std::vector<shell::TilePtr>>* batches = nullptr) {
  scheduler.set_archive_tiles(&archive);
  scheduler.tile_observations.connect(&scheduler, [&scheduler, &archive, batches](const std::vector<shell::TilePtr>& batch) {
    if (batches) batches->push_back(batch);
    for (const shell::TilePtr& tile : batch) {
      archive[tile->key] = tile;
      scheduler.lineage().erase(tile->key);
    }
  });
}

// The number after " name=" in a poll line, or -1.
inline int line_field(const std::string& line, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(" " + name + "=(-?[0-9]+)"))) return -1;
  return std::stoi(m[1]);
}

}  // namespace orv::test
