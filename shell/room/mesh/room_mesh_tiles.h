#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/math/plane.h"
#include "engine/math/transform.h"
#include "shell/room/mesh/room_mesh_types.h"

namespace orv::shell {

// Answers true once the caller wants the work abandoned. An empty callable
// never cancels.
using Cancelled = std::function<bool()>;

using Points = std::vector<Vec3>;
using PointsPtr = std::shared_ptr<const Points>;

// The scheduler's copy of one mesh chunk: world points, three per face.
// Only `triangles` is read by the builder.
struct ChunkEntry {
  std::string key;
  PointsPtr triangles;
  Aabb bounds;  // room coordinates
};
using ChunkMap = std::map<std::string, ChunkEntry>;

// One chunk as it was clipped, kept for the next build to reuse.
struct ClipRecord {
  PointsPtr triangles;                 // the list that was clipped
  std::map<CellKey, PointsPtr> bins;   // its points per cell, three per face
  bool floor_seen = false;             // it held a floor face touching the query box
};
using ClipPtr = std::shared_ptr<const ClipRecord>;

// Everything a clip depends on besides the chunk's own triangles. Clips are
// reused only under an exactly equal context.
struct ClipContext {
  Transform3D room_from_world;
  CellKey first;
  CellKey last;
  std::optional<Plane> floor_plane;
  std::optional<Aabb> floor_query;  // the query box, when a floor plane is given
  bool operator==(const ClipContext& o) const;
};

// What one build gives back, and what the next build reuses. Results share
// clips, point lists and tiles with their predecessor instead of copying.
struct BuildResult {
  std::vector<TilePtr> changed;  // every tile with faces, ascending keys
  std::optional<Plane> floor_candidate;
  bool floor_seen = false;
  std::vector<CellKey> rebuilt;  // cells built anew, ascending
  std::map<std::string, ClipPtr> clips;
  std::map<CellKey, std::map<std::string, PointsPtr>> cells;
  TileMap tiles;
  std::optional<ClipContext> clip_context;
};
using BuildResultPtr = std::shared_ptr<const BuildResult>;

// Exact equality of optional planes (both none counts as equal).
bool same_plane(const std::optional<Plane>& a, const std::optional<Plane>& b);
bool same_optional_box(const std::optional<Aabb>& a, const std::optional<Aabb>& b);

// Turns scene-mesh triangles into 0.5 m tiles of room space: pure functions,
// safe to run on several threads at once. Every result depends only on the
// set of triangles given, not on the order of chunks or triangles, nor on
// which corner a triangle's list starts with.
struct RoomMeshTiles {
  RoomMeshTiles() = delete;

  static constexpr float CELL = 0.5f;
  static constexpr float EPS = 0.00001f;         // grid snap, weld quantum, touch growth
  static constexpr float SHORT_EDGE_SQ = 0.0009f;  // edges up to 3 cm may collapse
  static constexpr float FLAT_DOT = 0.999f;
  static constexpr float FLOOR_BAND = 0.05f;
  static constexpr float MIN_FLOOR_AREA = 1.5f;  // square metres
  static constexpr double MIN_AREA_SQ = 1e-18;
  static constexpr float SURFACE_TOLERANCE = 0.01f;
  // A face with a unit normal at least this close to a direction faces it.
  static constexpr float UP_DOT = 0.95f;

  // Clips every chunk onto the grid of `bounds` (room coordinates), welds
  // and simplifies each cell into a tile, and with no floor plane but a
  // non-zero `floor_up` looks for the lowest floor patch first (upward faces
  // no higher than `max_floor_height` along `floor_up`, inside `floor_box`
  // when given), then builds without its floor faces. `previous` (or null)
  // is the last result: unchanged chunks and cells reuse it. Null once
  // `cancelled` answers true.
  static BuildResultPtr build_incremental(const ChunkMap& chunks, const Transform3D& room_from_world, const Aabb& bounds,
                                          const std::optional<Plane>& floor_plane, const Vec3& floor_up,
                                          float max_floor_height, const std::optional<Aabb>& floor_box,
                                          const BuildResult* previous, const Cancelled& cancelled);

  static Surface surface(const MeshTile& tile);
  // Whether the two surfaces hold the same faces within 1 cm per corner.
  static bool same_surface(const Surface& a, const Surface& b, const Cancelled& cancelled = {});
  // Whether every face copy of `previous` has its own counterpart in
  // `observed` within 1 cm (`observed` may hold more).
  static bool includes_surface(const Surface& observed, const Surface& previous, const Cancelled& cancelled = {});

  // The tile itself, or a new tile without the faces lying in the floor
  // band of the plane (keeping the old tile's revision and saved flag).
  static TilePtr without_floor(const TilePtr& tile, const Plane& floor_plane);
  // The distance from `head` to an upward face of the tile: at most `reach`
  // only when some upward face lies within reach, and never more than the
  // true distance to the nearest one; the distance to the tile's box when
  // the box lies beyond reach; infinity without upward faces.
  static float support_distance(const MeshTile& tile, const Vec3& up, const Vec3& head, float reach);
  // Squared distance from the point to the box (0 inside or on it).
  static float distance_sq(const Aabb& bounds, const Vec3& point);
  static Aabb cell_bounds(const CellKey& key);
  // Whether the key lies between the keys of the box's lowest and highest corners.
  static bool in_query(const CellKey& key, const Aabb& query);
};

}  // namespace orv::shell
