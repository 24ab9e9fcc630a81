#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "engine/math/plane.h"
#include "engine/physics/physics_types.h"
#include "engine/scene/node3d.h"
#include "shell/room/mesh/room_mesh_types.h"

namespace orv::shell {

// The room mesh node that the room owns ("MeshCollision"). Until a mesh
// source has produced tiles it holds no colliders, so its queries answer
// with the miss that says why; the room's proxy faces serve placement then.
class MeshCollision : public Node3D {
 public:
  static constexpr float SUPPORT_REACH = 0.08f;
  static constexpr const char* PERMISSION_GUIDE = "Enable detailed scene access for the room mesh.";

  MeshCollision() : Node3D("MeshCollision") {}

  // The floor plane in room coordinates, when known.
  const std::optional<Plane>& floor_plane() const { return floor_plane_; }
  void set_floor(std::optional<Plane> plane, bool observed = false);
  const std::optional<Plane>& saved_floor() const { return saved_floor_; }
  BodyId floor_proxy() const { return floor_proxy_; }
  void set_floor_proxy(BodyId id) { floor_proxy_ = id; }
  bool finished() const { return finished_; }

  bool usable() const { return archived_tiles_ > 0; }
  bool live() const { return !fenced_ && installed_ > 0; }
  bool permission_needed() const { return permission_needed_; }
  void set_permission_needed(bool on) { permission_needed_ = on; }
  const std::string& status() const { return status_; }
  void fence(const std::string& status);
  int archived_tiles() const { return archived_tiles_; }
  bool archive_full() const { return archive_full_; }

  // Checkpoints publish staged mesh files under the checkpoint lock. They
  // stop while suspended (mapping off) or blocked (the room's files cannot
  // be trusted until a failed forget is put right).
  // Runs `save` under the checkpoint lock and suspends checkpoints only
  // when it succeeds; its error is returned.
  Error suspend_checkpoints_around(const std::function<Error()>& save);
  void suspend_checkpoints();
  void resume_checkpoints() { checkpoints_suspended_ = false; }
  void set_checkpoints_blocked(bool on) { checkpoints_blocked_ = on; }
  bool checkpoints_suspended() const { return checkpoints_suspended_; }
  bool checkpoints_blocked() const { return checkpoints_blocked_; }

  // The world's up direction in room coordinates.
  Vec3 up() const;
  MeshHit surface_hit(const Vec3& origin, const Vec3& direction, const std::string& kind, float reach) const;
  MeshHit support_at(const Vec3& point, const std::string& kind) const;
  // "table", "floor", "wall" or "any" for a point and normal of the mesh.
  std::string classify(const Vec3& point, const Vec3& normal) const;

 private:
  std::optional<Plane> floor_plane_;
  std::optional<Plane> saved_floor_;
  BodyId floor_proxy_;
  bool finished_ = false;
  bool fenced_ = true;
  bool permission_needed_ = false;
  int installed_ = 0;
  int archived_tiles_ = 0;
  bool archive_full_ = false;
  std::mutex checkpoint_lock_;
  bool checkpoints_suspended_ = false;
  bool checkpoints_blocked_ = false;
  std::string status_ = "unavailable";
};

}  // namespace orv::shell
