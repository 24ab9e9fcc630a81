#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/math/transform.h"
#include "engine/xr/xr_spatial.h"
#include "shell/room/mesh/room_mesh_source.h"

namespace orv::shell {

// A ray in world coordinates; the direction is a unit vector or zero.
struct GazeRay {
  Vec3 origin{0.0f};
  Vec3 direction{0.0f};
};

// The headset source's memory of one accepted submesh.
struct SubmeshEntry {
  Transform3D pose;                               // world pose when baked
  std::shared_ptr<const SubmeshMeshData> local;   // as the runtime gave it
  PointsPtr triangles;                            // baked world triangles
  Aabb bounds;                                    // world box of `triangles`
  std::int64_t version = 0;                       // the runtime's last-update time
};
using SubmeshEntryPtr = std::shared_ptr<const SubmeshEntry>;
using SubmeshEntries = std::map<std::string, SubmeshEntryPtr>;

// One query of the runtime's scene mesh: taken on the main thread, turned
// into chunk records on a worker by `run`, and adopted by the source's
// `finish` on the main thread. It only reads `previous`; entries it carries
// forward are shared with it, never changed.
struct Snapshot {
  std::vector<SceneSubmesh> native;  // the runtime's answer, in its order
  std::shared_ptr<const SubmeshEntries> previous;
  SubmeshEntries next;
  Transform3D world_from_play;
  Transform3D world_from_room;
  Aabb bounds;  // the query box, room coordinates
  GazeRay gaze;
  std::vector<MeshChunk> updates;
  std::array<int, 4> counts{};  // by SubmeshUpdateState
  int queued = 0;               // created or updated submeshes to read
  int read = 0;
  double snapshot_us = 0.0;  // main-thread time of the runtime query
  double copy_us = 0.0;      // worker time reading and comparing arrays
  bool had_snapshot = false;
  bool accepted = false;

  // Classifies and bakes the snapshot into `updates` and `next` (worker).
  // A cancelled run discards everything and produces nothing.
  void run(const Cancelled& cancelled = {});
  void discard();
};
using SnapshotPtr = std::shared_ptr<Snapshot>;

// The headset's scene mesh, read through the runtime's scene-meshing
// provider as snapshots of the scheduler's query box.
class RoomMeshSourceAndroid : public RoomMeshSource {
 public:
  // The runtime's complaints that a snapshot counts.
  static constexpr const char* ZERO_VERTICES = "OpenXR: received zero vertices for submesh data";
  static constexpr const char* ZERO_INDICES = "OpenXR: received zero indices for submesh data";
  static constexpr const char* INDICES_NOT_TRIANGLES = "OpenXR: expected the number of indices to be divisible by 3";

  RoomMeshSourceAndroid() : RoomMeshSource("RoomMeshSourceAndroid") {}

  // "unavailable" without scene meshing or a label set; otherwise
  // "scanning", or "permission needed" without the scene mesh permission.
  std::string availability() const override;
  void start() override;
  void stop() override;

  // Queries the runtime for the room box (room coordinates, carried by
  // `world_from_room`); none without a provider or when the permission was
  // withdrawn (which stops the source).
  SnapshotPtr snapshot(const Transform3D& world_from_room, const Aabb& bounds, const GazeRay& gaze);
  // Adopts a finished snapshot of the current capture.
  void finish(Snapshot& snapshot);

  bool has_provider() const { return provider_ != nullptr; }
  const SubmeshEntries& entries() const { return *entries_; }

  // (squared distance to the gaze ray, squared distance to the wearer);
  // points behind the ray's origin measure to the origin.
  using Priority = std::pair<double, double>;
  static Priority ray_priority(const Vec3& point, const Vec3& origin, const Vec3& direction, const Vec3& wearer);
  static bool priority_before(const Priority& a, const Priority& b);

 private:
  XRSceneMeshing* meshing() const;
  bool permission_granted() const;
  Transform3D world_from_play() const;

  std::unique_ptr<XRSceneMeshProvider> provider_;
  std::shared_ptr<const SubmeshEntries> entries_ = std::make_shared<const SubmeshEntries>();
};

}  // namespace orv::shell
