#include "shell/room/mesh/mesh_sidecar.h"

#include "engine/core/file_io.h"

namespace orv::shell {

namespace {

std::optional<std::vector<PlaneRecord>> legacy_rows(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::string text;
  if (fs::read_file(path, text) != Error::Ok) return std::nullopt;
  return PlaneStore::decode(text);
}

}  // namespace

void SidecarJob::run(const RoomMeshStore& store) {
  if (saving) {
    saved = store.stage_save(room_id, binding, snapshot, finished, floor_plane, planes) && gate &&
            gate->publish(store, room_id);
    return;
  }
  loaded = store.load_result(room_id, binding);
  if (!archive_only && legacy_planes_path.empty()) return;
  planes = store.registration(room_id, binding).planes;
  if (planes || legacy_planes_path.empty()) return;
  std::optional<std::vector<PlaneRecord>> rows = legacy_rows(legacy_planes_path);
  if (rows && corroborate) planes = corroborate(*rows, loaded->tiles, loaded->floor_plane);
}

}  // namespace orv::shell
