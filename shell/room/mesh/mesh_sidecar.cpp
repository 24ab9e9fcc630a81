#include "shell/room/mesh/mesh_sidecar.h"

#include "engine/core/file_io.h"
#include "shell/room/planes/plane_store.h"
#include "shell/room/planes/relock_solver.h"

namespace orv::shell {

void SidecarJob::run(const RoomMeshStore& store) {
  if (saving) {
    const bool staged = store.stage_save(room_id, binding, snapshot, finished, floor_plane, planes);
    // Without a gate nothing may publish it: the staging file goes at once.
    if (staged && !gate) store.discard_save(room_id);
    saved = staged && gate && gate->publish(store, room_id);
    return;
  }
  loaded = store.load_result(room_id, binding);
  if (!archive_only && legacy_planes_path.empty()) return;
  planes = store.registration(room_id, binding).planes;
  if (planes || legacy_planes_path.empty()) return;
  // An old plane file counts only where the saved mesh confirms it.
  if (fs::exists(legacy_planes_path))
    planes = RelockSolver::corroborate(PlaneStore::load_records(legacy_planes_path), loaded->tiles, loaded->floor_plane);
}

}  // namespace orv::shell
