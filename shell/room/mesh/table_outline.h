#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "shell/room/mesh/room_mesh_types.h"

namespace orv::shell {

// A corner on the 0.1 mm welding grid: equal across tiles without any
// tolerance search. Orders by x, then y, then z.
struct WeldPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;
  auto operator<=>(const WeldPoint&) const = default;
};
// An edge between two welded corners, the smaller first.
struct WeldEdge {
  WeldPoint a;
  WeldPoint b;
  auto operator<=>(const WeldEdge&) const = default;
};

// One triangle of a tile as the outline sees it.
struct OutlineFace {
  CellKey key;
  // The cell and the position of the triangle's first index in its tile.
  std::array<std::int64_t, 4> id{};
  std::array<Vec3, 3> points{};  // the tile's stored order, room coordinates
  Vec3 normal{0.0f};             // unit (b - a) x (c - a)
  std::vector<WeldEdge> edges;   // a-b, b-c, c-a, those whose ends weld apart
};
using PatchFaces = std::map<CellKey, std::vector<OutlineFace>>;

// The ribbon: a plain triangle list. The first texture coordinate is the
// distance along the line from its start and the signed distance across
// it; the second holds the line's length.
struct OutlineArrays {
  std::vector<Vec3> positions;
  std::vector<Vec2> uvs;
  std::vector<Vec2> uv2s;
  bool empty() const { return positions.empty(); }
};

// The outline of the table under a table hit: the connected, nearly level
// patch of resident tile faces around the hit, across tile borders, its
// largest boundary loop thinned and chamfered into a clean outline, and a
// ribbon 4 cm wide laid along it 4 mm above the table's own faces.
//
// One job per hit: made on the main thread with a copy of the tile map
// (the records are shared and never change), run once on a worker, then
// read on the main thread. `watched` names every cell the result depends
// on, so a tile arriving or changing there makes the outline stale.
class TableOutline {
 public:
  static constexpr float COPLANAR_M = 0.006f;
  static constexpr float TABLE_RELIEF_M = 0.035f;
  static constexpr double WELD_M = 0.0001;
  static constexpr std::int64_t CELL_WELDS = 5000;
  static constexpr float HALO = 0.02f;
  static constexpr float LIFT = 0.004f;
  static constexpr float SIMPLIFY = 0.018f;
  static constexpr float EPS = 0.00015f;
  static constexpr float SEED_DOT = 0.98f;
  static constexpr float LEVEL_Y = 0.95f;
  static constexpr float INSIDE_SLACK = -0.000001f;
  static constexpr float CHAMFER_M = 0.03f;
  static constexpr float CHAMFER_SHARE = 0.24f;
  static constexpr float CHAMFER_MIN_EDGE = 0.008f;

  TableOutline(TileMap tiles, MeshHit hit) : tiles(std::move(tiles)), hit(std::move(hit)) {}

  // Builds `faces`, `watched` and `arrays`; then drops the per-cell cache.
  void run();

  // The point lies in the face: within COPLANAR_M of its plane and on the
  // inner side of its three edges.
  static bool contains(const Vec3& point, const OutlineFace& face);
  using Loops = std::vector<std::vector<Vec2>>;
  // The ribbon along the boundary: the smoothed largest loop, or every
  // boundary edge straight when the edges close no loop. `outline` gets the
  // smoothed loop (empty without a loop).
  static OutlineArrays build(const std::vector<WeldEdge>& boundaries, const PatchFaces& patch,
                             std::vector<Vec2>* outline = nullptr);
  // The outline drawn for closed boundary loops (room x and z), largest
  // first: the first loop thinned three times and chamfered twice, the
  // others only keeping the cuts out of them.
  static std::vector<Vec2> smooth(const Loops& loops);
  // One thinning pass over the outline: points on their neighbours' chord
  // go, and in the first pass also points within SIMPLIFY of a chord that
  // keeps to the patch (never two neighbours at once by that rule).
  static void thin(std::vector<Vec2>& outline, bool first_pass, const Loops& loops);
  // One chamfer pass: each corner cut back toward both neighbours by at
  // most CHAMFER_M and CHAMFER_SHARE of each edge, where the cut keeps to
  // the patch and is longer than CHAMFER_MIN_EDGE.
  static std::vector<Vec2> chamfer(const std::vector<Vec2>& outline, const Loops& loops);
  // The segment keeps to the patch: its midpoint inside the outer loop and
  // outside every other, and no loop edge crosses it away from its ends.
  static bool inside(const Vec2& a, const Vec2& b, const Loops& loops);
  // The corners of a tile's triangles as faces of the cell.
  static std::vector<OutlineFace> faces_of(const MeshTile& tile);
  static WeldPoint weld(const Vec3& p);

  // Inputs.
  TileMap tiles;
  MeshHit hit;
  // Outputs.
  PatchFaces faces;
  std::set<CellKey> watched;
  OutlineArrays arrays;
  // The smoothed outline in room x and z; empty without a closed loop.
  std::vector<Vec2> outline;

 private:
  struct CellGeometry {
    std::vector<OutlineFace> faces;
    std::map<WeldEdge, std::vector<int>> by_edge;
  };
  const CellGeometry* geometry(const CellKey& key);
  bool table_face(const OutlineFace& face) const;
  std::vector<WeldEdge> walk(const CellKey& seed_cell, int seed);

  std::map<CellKey, CellGeometry> cache_;
};
using TableOutlinePtr = std::shared_ptr<TableOutline>;

}  // namespace orv::shell
