// Room mesh files come from disk, where anything may have been left: whatever
// the bytes, reading must answer without crashing, throwing or allocating
// beyond what the file holds, and what it accepts must be a valid archive that
// writes back to the same tiles.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/room/mesh/room_mesh_store.h"

using orv::shell::MeshLoadResult;
using orv::shell::RoomMeshStore;
using orv::shell::TilePtr;

namespace {

bool valid_tile(const TilePtr& t) {
  if (!t || !t->saved || t->indices.size() % 3 != 0 || t->vertices.size() > t->indices.size()) return false;
  for (std::int32_t i : t->indices)
    if (i < 0 || static_cast<std::size_t>(i) >= t->vertices.size()) return false;
  for (const auto& v : t->vertices)
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string room = "fuzz-room", binding = "fuzz-binding";
  const MeshLoadResult r = RoomMeshStore::parse(bytes, room, binding);
  const bool ok = r.reason.empty() || r.reason == RoomMeshStore::EMPTY_SIDECAR;
  if (!ok && (!r.tiles.empty() || !r.unreadable)) __builtin_trap();
  if (ok) {
    if (r.unreadable) __builtin_trap();
    for (const TilePtr& t : r.tiles)
      if (!valid_tile(t)) __builtin_trap();
    // What was accepted writes back and reads again as the same archive.
    auto again = RoomMeshStore::encode(room, binding, r.tiles, r.finished, r.floor_plane, std::nullopt);
    if (!again) __builtin_trap();
    const MeshLoadResult back = RoomMeshStore::parse(*again, room, binding);
    if (back.reason != r.reason || back.tiles.size() != r.tiles.size() || back.finished != r.finished) __builtin_trap();
    for (std::size_t i = 0; i < r.tiles.size(); ++i)
      if (back.tiles[i]->vertices != r.tiles[i]->vertices || back.tiles[i]->indices != r.tiles[i]->indices)
        __builtin_trap();
  }
  RoomMeshStore::parse_registration(bytes, room, binding);
  if (auto frame = RoomMeshStore::parse_archive_frame(bytes, room))
    if (!RoomMeshStore::valid_binding(frame->binding)) __builtin_trap();
  return 0;
}
