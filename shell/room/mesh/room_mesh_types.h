#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/record.h"
#include "engine/math/aabb.h"
#include "engine/math/vector.h"
#include "shell/core/room_types.h"

namespace orv::shell {

// A 0.5 m cell of room space: each coordinate of a point divided by the
// tile size and rounded toward minus infinity. Keys order by x, then y,
// then z.
struct CellKey {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  auto operator<=>(const CellKey&) const = default;
  Vec3i vec() const { return Vec3i(x, y, z); }
};

// Points compare exactly, by x, then y, then z.
struct PointLess {
  bool operator()(const Vec3& a, const Vec3& b) const {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
  }
};

// A face as three room points, rotated to start at its lexicographically
// smallest corner with the winding kept. Faces order corner by corner.
using Face = std::array<Vec3, 3>;
struct FaceLess {
  bool operator()(const Face& a, const Face& b) const {
    PointLess less;
    for (int i = 0; i < 3; ++i) {
      if (less(a[i], b[i])) return true;
      if (less(b[i], a[i])) return false;
    }
    return false;
  }
};
// The faces of a tile, counted.
using Surface = std::map<Face, int, FaceLess>;

// The mesh of one cell. Records never change once made: a change makes a
// new record, and everything that holds tiles shares them and asks "is it
// the very same record" where it asks whether a tile is unchanged.
struct MeshTile {
  CellKey key;
  // 0 when built; the scheduler stamps published and staged copies from 1.
  std::int64_t revision = 0;
  std::vector<Vec3> vertices;  // room coordinates
  // Three per triangle into `vertices`; (b - a) x (c - a) points into the room.
  std::vector<std::int32_t> indices;
  Aabb bounds;  // of the used vertices; the zero box at the origin when empty
  bool saved = false;  // read from the room mesh file
  // Built tiles only: the chunk ids that reached the cell, and the faces.
  std::set<std::string> parts;
  std::shared_ptr<const Surface> surface;

  std::size_t triangle_count() const { return indices.size() / 3; }
};
using TilePtr = std::shared_ptr<const MeshTile>;
using TileMap = std::map<CellKey, TilePtr>;
using CellSet = std::set<CellKey>;
// A segment [start, end].
using MeshSegment = std::pair<Vec3, Vec3>;

// Closed intervals on every axis: boxes that only touch overlap. (Aabb's
// own `intersects` is strict.)
inline bool overlaps_closed(const Aabb& a, const Aabb& b) {
  const Vec3 ae = a.end(), be = b.end();
  return a.position.x <= be.x && b.position.x <= ae.x && a.position.y <= be.y && b.position.y <= ae.y &&
         a.position.z <= be.z && b.position.z <= ae.z;
}

// The numbers and words every part of the room mesh shares. Never made.
struct RoomMeshTypes {
  RoomMeshTypes() = delete;

  static constexpr float TILE_SIZE_M = 0.5f;
  static constexpr int MAX_RESIDENT_TILES = 1024;
  static constexpr int MAX_COLLIDER_TRIANGLES = 80000;
  static constexpr int MAX_ARCHIVE_TILES = 8192;
  static constexpr int MAX_ARCHIVE_TRIANGLES = 400000;
  static constexpr double POLL_SECONDS = 0.5;

  static constexpr const char* CHUNK_UPDATED = "updated";
  static constexpr const char* CHUNK_UNCHANGED = "unchanged";
  static constexpr const char* CHUNK_ABSENT = "absent";
  static constexpr const char* CHUNK_INVALIDATED = "invalidated";

  static constexpr const char* KIND_TABLE = "table";
  static constexpr const char* KIND_FLOOR = "floor";
  static constexpr const char* KIND_WALL = "wall";
  static constexpr const char* KIND_ANY = "any";
  static constexpr const char* TABLE_MISS = "No table here - look at the tabletop from a bit closer";

  static constexpr const char* STATUS_UNAVAILABLE = "unavailable";
  static constexpr const char* STATUS_PERMISSION = "permission needed";
  static constexpr const char* STATUS_SCANNING = "scanning";
  static constexpr const char* STATUS_RESTORING = "restoring";
  static constexpr const char* STATUS_NO_MESH = "no room mesh yet";
  static constexpr const char* STATUS_LIVE = "live";
  static constexpr const char* STATUS_HELD = "held";
  static constexpr const char* STATUS_SAVED = "saved";
  static constexpr const char* STATUS_FINISHED = "finished";
  static constexpr const char* STATUS_SAVING = "saving";
  static constexpr const char* STATUS_NOT_SAVED = "not_saved";
  static constexpr const char* STATUS_LOST = "lost";

  static constexpr const char* WAITING = "Waiting for room tracking\u2026";

  // The text shown for a status word: the fixed texts above, "" for "", and
  // any other word with underscores as spaces and each word capitalised.
  static std::string status_text(const std::string& status);
  // The cell of a room point. Coordinates beyond the 32-bit key range are
  // held at its ends.
  static CellKey tile_key(const Vec3& room_point);
  static MeshHit miss(const std::string& reason) {
    MeshHit h;
    h.reason = reason;
    return h;
  }
};

}  // namespace orv::shell
