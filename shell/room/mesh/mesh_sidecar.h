#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/room/mesh/room_mesh_store.h"

namespace orv::shell {

// One read or write of the room mesh file, made on the main thread and
// then only read and filled by its worker task. Its tile records are the
// archive's own (shared, never changed); everything else is a copy.
struct SidecarJob {
  std::uint64_t generation = 0;
  std::string room_id;
  std::string binding;
  bool saving = false;
  bool saved = false;
  // The checkpoint gate in force when a save started.
  std::shared_ptr<CheckpointGate> gate;
  // A save: what it writes.
  std::vector<TilePtr> snapshot;
  bool finished = false;
  std::optional<Plane> floor_plane;
  // A save: the plane records to store; a load: those restored.
  std::optional<std::vector<PlaneRecord>> planes;
  // A load: what the file gave.
  std::optional<MeshLoadResult> loaded;
  std::string legacy_planes_path;
  bool archive_only = false;

  // The worker's part: stage and publish a save, or read the file and,
  // where the binding keeps them, its planes (or the old plane file's rows
  // the loaded mesh confirms).
  void run(const RoomMeshStore& store);
};
using SidecarJobPtr = std::shared_ptr<SidecarJob>;

}  // namespace orv::shell
