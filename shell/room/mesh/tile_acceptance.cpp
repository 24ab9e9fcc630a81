/*
 * Holds the tests that decide whether a rebuilt tile may take the place of an archived one.
 * complete joins the enclosure test with the rejected regions, while same_geometry and
 * retains_contributions compare tiles through surface_of.
 */
#include "shell/room/mesh/tile_acceptance.h"

#include <algorithm>

namespace orv::shell {

bool TileAcceptance::touches(const Aabb& cell, const std::vector<Aabb>& regions) {
  return std::any_of(regions.begin(), regions.end(),
                     [&](const Aabb& r) { return overlaps(cell, r.grow(RoomMeshTiles::EPS)); });
}

bool TileAcceptance::enclosed(const Aabb& query, const CellKey& key) {
  return query.grow(RoomMeshTiles::EPS).encloses(RoomMeshTiles::cell_bounds(key));
}

bool TileAcceptance::complete(const Aabb& query, const CellKey& key, const std::vector<Aabb>& rejected,
                              bool unknown_rejection) {
  // A rejection without a known place could lie in any cell, so it makes every cell of the job
  // incomplete.
  return enclosed(query, key) && !unknown_rejection && !touches(RoomMeshTiles::cell_bounds(key), rejected);
}

std::shared_ptr<const Surface> TileAcceptance::surface_of(const MeshTile& tile) {
  if (tile.surface) return tile.surface;
  return std::make_shared<const Surface>(RoomMeshTiles::surface(tile));
}

bool TileAcceptance::same_geometry(const TilePtr& old, const MeshTile& tile, const Cancelled& cancelled) {
  if (!old) return false;
  return RoomMeshTiles::same_surface(*surface_of(*old), *surface_of(tile), cancelled);
}

bool TileAcceptance::retains_contributions(const TilePtr& old, const TilePtr& prior, const MeshTile& tile,
                                           const Lineage& lineage, const Cancelled& cancelled) {
  if (!old) return true;
  auto line = lineage.find(old->key);
  // The lineage entry counts only while it names this very record; after a replacement its chunk
  // ids would describe another tile.
  const std::set<std::string>& parts =
      line != lineage.end() && line->second.tile == old ? line->second.parts : old->parts;
  const auto held_by = [&parts](const std::set<std::string>& in) {
    return std::all_of(parts.begin(), parts.end(), [&in](const std::string& id) { return in.count(id) > 0; });
  };
  // The empty check matters because all_of holds for an empty set. A tile without chunk ids must
  // go through the face comparison instead.
  if (!parts.empty() && held_by(tile.parts) && prior && held_by(prior->parts)) return true;
  return RoomMeshTiles::includes_surface(*surface_of(tile), *surface_of(*old), cancelled);
}

bool TileAcceptance::keeps_prior_parts(const MeshTile& prior, const MeshTile& tile) {
  return std::all_of(prior.parts.begin(), prior.parts.end(),
                     [&tile](const std::string& id) { return tile.parts.count(id) > 0; });
}

}  // namespace orv::shell
