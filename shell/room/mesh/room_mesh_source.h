#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/math/aabb.h"
#include "shell/room/mesh/room_mesh_tiles.h"

namespace orv::shell {

enum class ChunkState { Updated, Unchanged, Absent, Invalidated };
// "updated", "unchanged", "absent", "invalidated".
const char* chunk_state_name(ChunkState s);

// Why a chunk was left out of a build: its geometry was unreadable or
// untrustworthy, it lies outside the query box, or a job's caps were full.
enum class RejectReason { Read, Bounds, Cap };

// One chunk of the room's raw mesh as a source delivers it.
struct MeshChunk {
  // Stable across deliveries: the runtime's submesh id as text, or a fixed name.
  std::string key;
  ChunkState state = ChunkState::Updated;
  // World points, three per triangle; empty for absent and invalidated chunks.
  // Never changed once delivered.
  PointsPtr triangles;
  Aabb bounds;  // of `triangles`; the zero box for absent and invalidated chunks
  // Headset only: the region an absent or invalidated chunk leaves in doubt.
  std::optional<Aabb> uncertain;
  // Invalidated chunks only: Read or Bounds.
  std::optional<RejectReason> reason;

  bool has_triangles() const { return triangles && !triangles->empty(); }
};

// Where the room's raw mesh comes from: the headset's scene mesh or the
// desktop's simulated room. Exactly one exists at a time; the room frame
// makes it a child of the room mesh node and hands it to the scheduler.
class RoomMeshSource : public Node {
 public:
  explicit RoomMeshSource(std::string name) : Node(std::move(name)) {}

  // "unavailable", "permission needed", "scanning" or "live".
  const std::string& status() const { return status_; }
  // What the source could reach now, without starting it.
  virtual std::string availability() const = 0;
  // Begins delivering; nothing when already started.
  virtual void start() = 0;
  // Stops and forgets everything delivered; the status becomes "unavailable".
  virtual void stop() = 0;
  // Polled sources: the chunks of a world box, at once. Not offered by
  // sources that deliver snapshots.
  virtual std::vector<MeshChunk> poll(const Vec3& /*center_world*/, const Vec3& /*half_extent*/) { return {}; }

  // A source that cannot run now: "unavailable", "permission needed" or "lost".
  static bool blocked(const std::string& status);

 protected:
  std::string status_ = "unavailable";
};

}  // namespace orv::shell
