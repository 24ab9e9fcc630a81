#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/math/plane.h"
#include "engine/math/transform.h"
#include "shell/room/mesh/room_mesh_source_android.h"
#include "shell/room/mesh/room_mesh_tiles.h"
#include "shell/room/mesh/tile_acceptance.h"

namespace orv::shell {

// Counters of one job for the poll line.
struct JobStats {
  std::array<int, 4> native{};  // snapshot path: runtime submeshes by update state
  int bounds = 0;               // rejections by reason
  int cap = 0;
  int read = 0;
  int ignored = 0;              // absent or invalidated records
  std::size_t bytes = 0;        // admitted triangle bytes
  double fetch_ms = 0.0;        // the poll or snapshot
  void count(RejectReason reason);
};

// One tile build of the scheduler, shared by the main thread and the
// worker task that runs it. Everything the worker reads is the job's own
// (copies, or records that nobody changes any more); the main thread reads
// what the worker wrote only after the task completed. The cancel flag is
// the one field both touch while it runs.
class BuildJob {
 public:
  std::uint64_t generation = 0;
  ChunkMap chunks;
  Transform3D room_from_world;
  Aabb bounds;  // the query box, room coordinates
  bool look = false;
  bool retry = false;
  BuildResultPtr result;
  double build_ms = 0.0;
  std::optional<Plane> floor_plane;
  Vec3 floor_up{0.0f};
  float max_floor_height = 0.0f;
  std::optional<Aabb> floor_box;
  std::vector<Aabb> rejected;  // room boxes left in doubt by rejected chunks
  bool unknown_rejection = false;
  JobStats stats;
  SnapshotPtr stream;  // snapshot path only
  std::shared_ptr<const BuildJob> previous;
  // Snapshot path: the input equals the previous job's.
  bool reused = false;
  // Snapshot path: what the decisions are made against, and the decisions,
  // one per tile of `ordered` (the changed tiles nearest the gaze first).
  TileMap archived;
  Lineage lineage;
  TileMap covered;
  std::vector<TilePtr> ordered;
  std::vector<TileDecision> decisions;
  bool staging = false;
  // Whether a previous job existed with an approximately equal box.
  bool same_box = false;

  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

  // Whether this job's input equals the prior's: boxes approximately, the
  // look flag, floor inputs and transform exactly, and every chunk's
  // triangles value for value. A cancelled job matches nothing.
  bool matches(const BuildJob* prior) const;
  bool blocked() const { return unknown_rejection || !rejected.empty(); }
  // Every component of position and size within 0.00001 (or 0.00001 of
  // its magnitude when that is larger).
  static bool same_query(const Aabb& a, const Aabb& b);
  // Rejects a chunk: counts the reason, and places the doubt it leaves.
  void reject(RejectReason reason, const std::optional<Aabb>& region);

  // The worker task: collects the snapshot (snapshot path), builds the
  // tiles and, on the snapshot path, orders them and decides each one.
  void run();

 private:
  void collect_stream();
  void decide_all();
  TileDecision decide(const TilePtr& tile) const;
  void discard();
  Cancelled cancelled_callback() const {
    return [this] { return cancelled(); };
  }

  std::atomic<bool> cancelled_{false};
};
using BuildJobPtr = std::shared_ptr<BuildJob>;

}  // namespace orv::shell
