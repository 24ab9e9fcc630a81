#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/plane.h"
#include "shell/room/mesh/room_mesh_types.h"

namespace orv {
class Node3D;
class RigidBody;
class StaticBody;
}  // namespace orv

namespace orv::shell {

class RoomMeshFeedback;
class RoomMeshScheduler;

// What the archive needs of the driver that owns it.
class ArchiveHost {
 public:
  virtual ~ArchiveHost() = default;
  // The node the collider bodies hang under; its space is room space.
  virtual Node3D& collider_parent() = 0;
  virtual RoomMeshScheduler& capture() = 0;
  virtual RoomMeshFeedback& visuals() = 0;
  // The room frame's "Content" node, whose things the colliders page around.
  virtual Node3D* paging_content() const = 0;
  // The drop segment [top, bottom] of a paused body, world coordinates.
  virtual MeshSegment drop_segment(const RigidBody& body) const = 0;
  virtual const std::optional<Plane>& contact_floor() const = 0;
  // The scan focus and the wearer position, room coordinates.
  virtual Vec3 paging_focus() const = 0;
  virtual Vec3 paging_wearer() const = 0;
  virtual bool capture_finished() const = 0;
  // Restored tiles are being installed.
  virtual bool restoring() const = 0;
  // A tile from capture or a replacement entered the archive.
  virtual void archive_changed() = 0;
  // A collider was installed (after the visuals heard of it).
  virtual void collider_installed(const MeshTile& tile) = 0;
  // A staged refresh gave support and was swapped in.
  virtual void refresh_swapped_in() = 0;
};

// The tile archive of a room (up to 8192 tiles and 1.2 M indices) and the
// part of it that is installed as static colliders around the wearer and
// the placed things (up to 1024 tiles and 240 k indices), one collider per
// physics frame; with the eviction of far colliders and the swap-in of a
// refreshed mesh once it supports the wearer. Main thread only.
//
// Collider bodies hang under the host's node, one per tile, on the room
// layer (0 while fenced), mask 0, with the metadata `mesh_tile` = [x, y, z]
// and one concave shape whose triangles (a, b, c) are handed over as (a, c, b).
class ColliderArchive {
 public:
  static constexpr int MAX_ARCHIVE_TILES = RoomMeshTypes::MAX_ARCHIVE_TILES;
  static constexpr std::size_t MAX_ARCHIVE_INDICES = std::size_t(RoomMeshTypes::MAX_ARCHIVE_TRIANGLES) * 3;
  static constexpr int MAX_RESIDENT_TILES = RoomMeshTypes::MAX_RESIDENT_TILES;
  static constexpr std::size_t MAX_COLLIDER_INDICES = std::size_t(RoomMeshTypes::MAX_COLLIDER_TRIANGLES) * 3;
  static constexpr float PAGE_GRID = 0.25f;
  static constexpr float PAGE_MOVE_SQ = 0.0025f;
  static constexpr float AIM_REACH = 10.0f;
  static constexpr float PENDING_GROW = 0.001f;
  static constexpr std::uint32_t ROOM_LAYER = 1;
  static constexpr const char* FULL_WARNING = "Room mesh archive at capacity; keeping existing cells";

  explicit ColliderArchive(ArchiveHost& host) : host_(host) {}
  ColliderArchive(const ColliderArchive&) = delete;
  ColliderArchive& operator=(const ColliderArchive&) = delete;

  // ---- Admission ------------------------------------------------------------------
  // Tiles from capture (or, loading, from the file) in order; from a refresh
  // they only replace installed keys or enter as refresh swaps.
  void queue(const std::vector<TilePtr>& tiles, bool loading = false, bool from_refresh = false);
  // Takes a cell out of the archive.
  void erase(const CellKey& key);
  bool fits_archive(const MeshTile& tile) const;

  // ---- Physics frames ----------------------------------------------------------
  // `aim` the wearer's table aim (world origin and unit direction), `drop`
  // the drop segment (world) of a paused thing over a pending tile.
  void commit(const std::optional<MeshSegment>& aim, const std::optional<MeshSegment>& drop);
  // The pending tile whose box the world segment enters first.
  std::optional<CellKey> pending_on(const MeshSegment& world_segment) const;
  // Takes every collider off the physics layers (kept, not dropped).
  void suspend_contact();

  // ---- Clearing --------------------------------------------------------------------
  // What a fence drops: pending tiles, replacements and refresh swaps; the
  // selection is redone at the next commit.
  void drop_pending();
  // What finishing capture drops: replacements, refresh swaps and the
  // pending tiles that were replacements.
  void drop_replacements();
  // The archive emptied at once (reset); colliders go at the next commit.
  void clear();
  // Every tile erased (forget); colliders go at the next commit.
  void erase_all();
  void mark_clear() { clear_mark_ = true; }
  void mark_budget() { budget_mark_ = true; }
  // The floor plane changed: contact tiles are made anew.
  void floor_changed();

  // ---- Read back ---------------------------------------------------------------------
  const TileMap& archive() const { return archive_; }
  std::size_t archive_indices() const { return archive_indices_; }
  bool archive_full_logged() const { return archive_full_logged_; }
  // The installed contact tiles and their bodies.
  const TileMap& tiles() const { return tiles_; }
  StaticBody* body(const CellKey& key) const;
  std::size_t indices() const { return indices_; }
  const std::vector<CellKey>& pending_order() const { return pending_order_; }
  const TileMap& pending() const { return pending_; }
  CellSet pending_keys() const;
  const std::set<CellKey>& wanted() const { return wanted_; }
  bool has_replacement(const CellKey& key) const { return replacements_.count(key) > 0; }
  std::size_t replacement_count() const { return replacements_.size(); }
  bool fenced() const { return fenced_; }
  bool clear_pending() const { return clear_mark_; }
  bool budget_marked() const { return budget_mark_; }
  bool live() const { return !fenced_ && !clear_mark_ && !tiles_.empty(); }
  // Whether some installed tile was built from capture.
  bool has_captured_collider() const;
  std::uint64_t changes() const { return changes_; }
  double install_ms() const { return install_ms_; }
  // The whole archive fits the collider budget.
  bool fits_colliders() const;

  // Collider change flags, read and cleared by the room frame.
  bool support_changed = false;
  bool support_paged = false;
  bool near_support = false;

 private:
  struct Replacement {
    TilePtr tile;
    TilePtr contact;  // made on need; dropped when the floor changes
  };
  struct PagingRecord {
    std::vector<Vec3> origins;
    std::vector<ObjectId> bodies;
    Vec3 wearer{0.0f};
    Vec3 focus{0.0f};
  };
  struct Origins {
    std::vector<Vec3> points;
    std::vector<ObjectId> bodies;
    std::vector<Vec3> body_points;
  };
  struct Sample {
    Vec3 wearer{0.0f};
    float distance = 0.0f;
  };
  struct RefreshInputs {
    std::int64_t stage_revision = -1;
    std::optional<Plane> floor;
    Vec3 up{0.0f};
    std::vector<Vec3> origins;
    std::uint64_t changes = 0;
  };

  TilePtr contact_of(const TilePtr& tile) const;
  TilePtr cached_contact(const CellKey& key);
  TilePtr replacement_contact(Replacement& r) const;
  void admit(const TilePtr& tile, const TilePtr& contact, bool loading);
  void warn_full();

  Origins paging_origins() const;
  float page_distance(const Aabb& box, const std::vector<Vec3>& origins) const;
  std::vector<CellKey> select_page(const std::vector<Vec3>& origins, std::set<CellKey>& floor_only,
                                   const CellKey* replacement_key = nullptr, const TilePtr& replacement = nullptr,
                                   const TilePtr& replacement_contact = nullptr,
                                   const std::vector<CellKey>* victims = nullptr);
  bool paging_moved() const;
  void page(bool moved);
  bool fits_colliders(const CellKey& key, const MeshTile& tile) const;
  std::optional<std::vector<CellKey>> evictions(const CellKey& key, const TilePtr& tile, const TilePtr& replacement,
                                                const std::vector<Vec3>* refresh_origins = nullptr);
  void install(const CellKey& key, const TilePtr& tile, const std::vector<CellKey>& victims);
  void remove(const CellKey& key, bool paging = false);
  void retire_unwanted();
  void unfence();
  void drop_stale_swaps();
  std::optional<CellKey> choose_pending(const std::optional<MeshSegment>& aim,
                                        const std::optional<MeshSegment>& drop) const;
  void install_pending(const CellKey& key);
  bool commit_refresh();
  void take_pending(const CellKey& key);
  void drop_replacement(const CellKey& key);
  Aabb ranking_box(const CellKey& key) const;

  ArchiveHost& host_;
  TileMap archive_;
  std::size_t archive_indices_ = 0;
  bool archive_full_logged_ = false;
  std::map<CellKey, TilePtr> filtered_;
  std::set<CellKey> wanted_;
  std::vector<CellKey> pending_order_;
  TileMap pending_;
  std::map<CellKey, Replacement> replacements_;
  std::set<CellKey> swaps_;
  std::int64_t swap_revision_ = -1;
  TileMap tiles_;
  std::map<CellKey, StaticBody*> bodies_;
  std::size_t indices_ = 0;
  std::optional<PagingRecord> record_;
  std::vector<Vec3> paged_origins_;
  bool retire_mark_ = false;
  bool budget_mark_ = false;
  bool clear_mark_ = false;
  bool fenced_ = false;
  std::uint64_t changes_ = 0;
  double install_ms_ = 0.0;

  // Refresh memo.
  std::optional<RefreshInputs> refresh_geometry_;
  std::optional<RefreshInputs> refresh_inputs_;
  Vec3 refresh_wearer_{0.0f};
  float move_margin_ = std::numeric_limits<float>::infinity();
  std::map<CellKey, TilePtr> refresh_contacts_;
  std::map<CellKey, Sample> refresh_samples_;
};

}  // namespace orv::shell
