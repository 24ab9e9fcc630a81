#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shell/room/mesh/room_mesh_tiles.h"

namespace orv::shell {

class BuildJob;

// The chunks of a consistent observation that was found identical to the
// archived record named here.
struct LineageEntry {
  TilePtr tile;
  std::set<std::string> parts;
};
using Lineage = std::map<CellKey, LineageEntry>;

// What the worker of a snapshot job decided for one changed tile.
struct TileDecision {
  TilePtr old;  // the archived tile of the cell when the job was made
  bool enclosed = false;
  bool complete = false;
  bool identical = false;
  bool consistent = false;
  bool publish = false;
};

// The acceptance of one job, from its collection to its end (over several
// frames on the snapshot path).
struct Observation {
  std::shared_ptr<BuildJob> job;
  bool same_input = false;
  bool same_box = false;
  bool blocked = false;             // the job has a rejection, placed or not
  bool wants_confirmation = false;  // polled path: a look box should be polled again
  TileMap covered;                  // cells this job saw completely
  std::vector<TilePtr> changed;     // the batch waiting to be published
  std::size_t cursor = 0;           // snapshot path: tiles applied so far
  bool had_changes = false;
  int upserts = 0;
  int replaced = 0;
  double publish_us = 0.0;
  double peak_publish_us = 0.0;
  TileMap stage;
  int stage_changes = 0;
};

// The rules by which a rebuilt tile may replace an archived one: it must be
// seen completely, twice from the same box, agreeing within 1 cm, and still
// hold what the archived tile held. Pure; the snapshot path's worker calls
// these with its job's cancellation, the main thread with none.
struct TileAcceptance {
  TileAcceptance() = delete;

  // Closed intervals: boxes that only touch overlap.
  static bool overlaps(const Aabb& a, const Aabb& b) { return overlaps_closed(a, b); }
  // The cell overlaps a region grown by EPS.
  static bool touches(const Aabb& cell, const std::vector<Aabb>& regions);
  // The query box, grown by EPS, encloses the cell.
  static bool enclosed(const Aabb& query, const CellKey& key);
  // Enclosed, and no rejection of the job (placed or not) puts it in doubt.
  static bool complete(const Aabb& query, const CellKey& key, const std::vector<Aabb>& rejected, bool unknown_rejection);

  // The tile's surface: its own, or for a tile read from the file one made now.
  static std::shared_ptr<const Surface> surface_of(const MeshTile& tile);
  // An archived tile exists and the new one shows the same surface.
  static bool same_geometry(const TilePtr& old, const MeshTile& tile, const Cancelled& cancelled = {});
  // Whether the new tile still holds what the archived one held: by the
  // chunks that built it (its lineage's, or its own), else face by face.
  static bool retains_contributions(const TilePtr& old, const TilePtr& prior, const MeshTile& tile,
                                    const Lineage& lineage, const Cancelled& cancelled = {});
  // Every chunk of the prior tile is among the new tile's.
  static bool keeps_prior_parts(const MeshTile& prior, const MeshTile& tile);
};

}  // namespace orv::shell
