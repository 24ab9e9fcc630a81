#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/signal.h"
#include "engine/jobs/job_pool.h"
#include "engine/math/plane.h"
#include "engine/physics/physics_types.h"
#include "engine/scene/node3d.h"
#include "shell/core/room_types.h"
#include "shell/room/mesh/room_mesh_types.h"

namespace orv::shell {

// The room mesh node that the room owns ("MeshCollision"). Until a mesh
// source has produced tiles it holds no colliders, so its queries answer
// with the miss that says why; the room's proxy faces serve placement then.
//
// Bound to a room frame it reads the room mesh file's plane list and floor
// on a worker and hands the planes back (`planes_restored`); marked changed
// it saves the file, with the planes its snapshot gives, 3 s later on a
// worker, and at once when it leaves the tree.
class MeshCollision : public Node3D {
 public:
  static constexpr float SUPPORT_REACH = 0.08f;
  static constexpr const char* PERMISSION_GUIDE = "Enable detailed scene access for the room mesh.";
  static constexpr double SAVE_DELAY = 3.0;
  static constexpr const char* READ_TASK = "Room mesh file read";
  static constexpr const char* SAVE_TASK = "Room mesh file save";

  MeshCollision();
  ~MeshCollision() override;

  // ---- Binding and the mesh file ---------------------------------------------------
  // Binds the mesh to a room frame. It keeps what it holds only when the
  // room id, binding and archive-only flag are unchanged and the binding is
  // not empty (or `same_unbound_frame`); otherwise it resets. With a binding
  // and nothing read yet it starts reading the file. `legacy_planes_path`
  // names the old plane file whose planes the mesh confirms when the file
  // has no plane list; an archive-only mesh is never saved.
  void begin(const std::string& room_id, const std::string& binding, bool same_unbound_frame = true,
             const std::string& legacy_planes_path = "", bool archive_only = false);
  // Throws away what it holds (and any file work under way) and fences
  // with `status`.
  void reset(const std::string& status);
  const std::string& room_id() const { return room_id_; }
  const std::string& binding() const { return binding_; }
  bool archive_only() const { return archive_only_; }
  // Grows at every reset.
  std::uint64_t generation() const { return generation_; }
  bool reading() const { return read_.has_value(); }
  // The capture is not finished and the file is not being read.
  bool can_sample() const { return !finished_ && !reading(); }
  // After a read of the file for the current binding: its plane list, or
  // the confirmed planes of the old plane file when it has none.
  Signal<std::vector<PlaneRecord>> planes_restored;
  // The planes stored with each save; none stores no plane list.
  void set_plane_snapshot(std::function<std::vector<PlaneRecord>()> snapshot) { plane_snapshot_ = std::move(snapshot); }
  bool has_plane_snapshot() const { return bool(plane_snapshot_); }
  // Asks for a save once SAVE_DELAY has passed, when saving is allowed.
  void set_dirty();
  bool dirty() const { return dirty_; }
  bool saving_allowed() const;
  const Job<bool>* save_job() const { return save_ ? &*save_ : nullptr; }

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
  // Three per archived triangle.
  std::int64_t archive_indices() const { return archive_indices_; }
  // The wire overlay switch.
  bool overlay() const { return overlay_; }
  void set_overlay(bool on) { overlay_ = on; }
  bool archive_full() const { return archive_full_; }

  // Checkpoints publish staged mesh files under the checkpoint lock. They
  // stop while suspended (mapping off) or blocked (the room's files cannot
  // be trusted until a failed forget is put right).
  // Runs `save` under the checkpoint lock and suspends checkpoints only
  // when it succeeds; its error is returned.
  Error suspend_checkpoints_around(const std::function<Error()>& save);
  void suspend_checkpoints();
  void resume_checkpoints();
  void set_checkpoints_blocked(bool on) { checkpoints_blocked_ = on; }
  bool checkpoints_suspended() const;
  bool checkpoints_blocked() const { return checkpoints_blocked_; }

  // The world's up direction in room coordinates.
  Vec3 up() const;
  MeshHit surface_hit(const Vec3& origin, const Vec3& direction, const std::string& kind, float reach) const;
  MeshHit support_at(const Vec3& point, const std::string& kind) const;
  // "table", "floor", "wall" or "any" for a point and normal of the mesh.
  std::string classify(const Vec3& point, const Vec3& normal) const;

 protected:
  void _process(double delta) override;
  void _exit_tree() override;

 private:
  // What the file jobs share with the node: the lock under which a staged
  // file is published, and whether checkpoints are suspended.
  struct Checkpoints {
    std::mutex lock;
    bool suspended = false;
  };
  struct FileRead {
    std::optional<std::vector<PlaneRecord>> planes;
    std::optional<Plane> floor;
  };
  double now() const;
  void start_read();
  void finish_read();
  void start_save();
  void finish_save();
  std::function<bool(const CancelFlag&)> save_work();

  std::string room_id_;
  std::string binding_;
  std::string legacy_planes_path_;
  bool archive_only_ = false;
  bool read_started_ = false;
  std::uint64_t generation_ = 0;
  std::optional<Job<FileRead>> read_;
  std::uint64_t read_generation_ = 0;
  std::optional<Job<bool>> save_;
  std::function<std::vector<PlaneRecord>()> plane_snapshot_;
  bool dirty_ = false;
  double save_at_ = 0.0;
  std::int64_t archive_indices_ = 0;
  bool overlay_ = false;
  std::shared_ptr<Checkpoints> checkpoints_ = std::make_shared<Checkpoints>();

  std::optional<Plane> floor_plane_;
  std::optional<Plane> saved_floor_;
  BodyId floor_proxy_;
  bool finished_ = false;
  bool fenced_ = true;
  bool permission_needed_ = false;
  int installed_ = 0;
  int archived_tiles_ = 0;
  bool archive_full_ = false;
  bool checkpoints_blocked_ = false;
  std::string status_ = "unavailable";
};

}  // namespace orv::shell
