#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/math/transform.h"
#include "shell/room/mesh/room_mesh_source.h"
#include "shell/core/room_types.h"

namespace orv::shell {

// Scripted changes of the served room, applied one per poll, oldest first.
enum class MeshChange {
  PoseOnly,    // "pose-only": the shelf moves by SHELF_MOVE (moves add up)
  Deleted,     // "deleted": the shelf is gone
  OmitTable,   // "omit-table": this poll leaves the table out
  Empty,       // "empty": this poll gives nothing and keeps what was reported
  MovedTable,  // "moved-table": the table moves by TABLE_MOVE for good
  Unchanged,   // "unchanged": nothing
};
// The change of a script word, or none for a word that names none.
std::optional<MeshChange> mesh_change_from_name(std::string_view word);

// The desktop's room mesh: the simulated room's surface faces, or without
// them the fixed fixture room, served as chunk records of a world box at
// once, on the main thread.
class RoomMeshSourceDesktop : public RoomMeshSource {
 public:
  static inline const Vec3 SHELF_MOVE{-0.04f, 0.13f, 0.05f};
  static inline const Vec3 TABLE_MOVE{-0.28f, 0.04f, -0.19f};

  RoomMeshSourceDesktop() : RoomMeshSource("RoomMeshSourceDesktop") {}

  // Keeps the floor, desk and wall faces (room coordinates) and the room's
  // world transform; a start after this serves them.
  void use_simulator(const std::vector<SurfaceFace>& faces, const Transform3D& frame);
  const std::vector<SurfaceFace>& simulator_faces() const { return simulator_faces_; }

  std::string availability() const override { return RoomMeshTypes::STATUS_SCANNING; }
  void start() override;
  void stop() override;
  bool running() const { return running_; }
  void queue_update(MeshChange change) { changes_.push_back(change); }
  // The chunks whose boxes (grown by 0.00001 m) overlap the world box, then
  // an "absent" record for every chunk the last poll reported and this one
  // did not.
  std::vector<MeshChunk> poll(const Vec3& center_world, const Vec3& half_extent) override;

  // The chunks being served (room coordinates), in the order they were made.
  const std::vector<std::pair<std::string, PointsPtr>>& chunk_geometry() const { return chunks_; }

 private:
  void apply(MeshChange change, bool& omit_table);
  PointsPtr world_points(const std::string& key, const PointsPtr& room_points) const;

  bool running_ = false;
  std::vector<std::pair<std::string, PointsPtr>> chunks_;
  Transform3D shelf_pose_;
  std::map<std::string, PointsPtr> reported_;
  std::deque<MeshChange> changes_;
  std::vector<SurfaceFace> simulator_faces_;
  Transform3D frame_;
};

}  // namespace orv::shell
