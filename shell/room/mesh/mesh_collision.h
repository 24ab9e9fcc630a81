#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/signal.h"
#include "engine/jobs/job_pool.h"
#include "engine/math/plane.h"
#include "engine/physics/physics_types.h"
#include "engine/scene/node3d.h"
#include "shell/room/mesh/collider_archive.h"
#include "shell/room/mesh/mesh_sidecar.h"
#include "shell/room/mesh/room_mesh_source_android.h"
#include "shell/room/mesh/room_mesh_types.h"

namespace orv::shell {

class RoomMeshFeedback;
class RoomMeshScheduler;

// The room mesh of the current room frame ("MeshCollision", a child of the
// room at the identity, so its space is room space). It binds to one room
// and frame binding at a time, restores that binding's saved mesh, drives
// capture through its scheduler, finishes capture on request or after 45 s
// of tracked capture without growth, keeps the floor plane, saves the mesh
// back off the main thread, reports the status word behind the wearer's
// pill, and answers surface queries against the mesh colliders.
//
// The room frame alone drives it: `begin` at every lock, `scan` every
// tracked frame, `commit` every physics frame while its surface frame is
// fresh, `fence`, `reset` and the capture controls on state changes and
// menu commands. Its own frame step runs the file job and the save policy.
// Main thread only; the file job, the scheduler's builds and the visuals'
// columns run on the worker pool with copies and shared tile records.
class MeshCollision : public Node3D, private ArchiveHost {
 public:
  static constexpr std::int64_t SAVE_DELAY_MS = 3000;
  static constexpr float SUPPORT_REACH = 0.08f;
  static constexpr double SCAN_TIMEOUT = 10.0;
  static constexpr double FINISH_NO_GROWTH_SECONDS = 45.0;
  static constexpr double MAPPING_MIN = 2.0;
  static constexpr double FIRST_CONTACT_DWELL = 0.2;
  static constexpr double MAPPING_SOFT_SETTLE = 3.0;
  static constexpr double MAPPED_HEADSET_POLL_SECONDS = 1.0;
  static constexpr std::int64_t SAVED_DISPLAY_MS = 3000;
  static constexpr float TABLE_Y = 0.3f;
  static constexpr float UP_DOT = 0.95f;
  static constexpr float WALL_DOT = 0.25f;
  static constexpr const char* PERMISSION_GUIDE = "Enable detailed scene access for the room mesh.";
  static constexpr const char* UNAVAILABLE_MISS = "Room mesh unavailable.";
  static constexpr const char* NOT_LIVE_MISS = "Scan the tabletop, or open Room and choose Refresh.";
  static constexpr const char* AIM_MISS = "Aim at a scanned part of the room.";
  static constexpr const char* THING_MISS = "Something is in the way. Look at a clear part of the table.";
  static constexpr const char* FLOOR_UNKNOWN = "Room floor unknown. Scan the floor or relock with floor tracking.";
  static constexpr const char* SAVE_FAILED = "Could not save the room mesh";
  static constexpr const char* FILE_TASK = "Room mesh sidecar";

  // Answers the source's availability word once.
  using Probe = std::function<std::string()>;
  using PlaneSnapshot = std::function<std::vector<PlaneRecord>()>;

  MeshCollision();
  ~MeshCollision() override;

  RoomMeshScheduler* scheduler() const { return scheduler_; }
  RoomMeshFeedback* feedback() const { return feedback_; }

  // ---- Binding and capture ---------------------------------------------------------
  void begin(const std::string& room_id, const std::string& binding, Probe probe,
             const std::optional<Plane>& known_floor, const Vec3& floor_up, bool same_unbound_frame = true,
             const std::string& legacy_planes_path = "", bool archive_only = false);
  // `now` in seconds; the focus and the wearer (head) in world coordinates.
  void scan(double now, const Vec3& head_world, const Vec3& wearer_world,
            const std::optional<GazeRay>& gaze = std::nullopt);
  // `aim` the table aim [origin, unit direction] and `drop` a paused
  // thing's drop segment [top, bottom], world coordinates.
  void commit(const std::optional<MeshSegment>& aim = std::nullopt,
              const std::optional<MeshSegment>& drop = std::nullopt);
  // Stops capture for a room that is not locked: "lost" or "unavailable".
  void fence(const std::string& next);
  void suspend_contact();
  void reset(const std::string& next, bool wait_for_capture = true);
  // Runs the settings write under the checkpoint gate and, when it (or no
  // write) succeeds, stops all saving until the next `begin` and resets;
  // returns the write's result.
  [[nodiscard]] Error suspend_checkpoints(const std::function<Error()>& persist_preference = {});
  void refresh(Probe probe = {});
  void pause_growth();
  bool finish_room();
  void scan_more(Probe probe);
  void forget(Probe probe = {});

  // ---- Floor ------------------------------------------------------------------------
  const std::optional<Plane>& floor_plane() const { return floor_plane_; }
  // `observed`: newly measured, so saved with the mesh when it differs.
  void set_floor(const std::optional<Plane>& plane, bool observed = false);
  const std::optional<Plane>& saved_floor() const { return saved_floor_; }
  BodyId floor_proxy() const { return floor_proxy_; }
  void set_floor_proxy(BodyId id) { floor_proxy_ = id; }

  // ---- Queries (room coordinates) --------------------------------------------------------
  MeshHit surface_hit(const Vec3& origin, const Vec3& direction, const std::string& kind, float reach,
                      const Exclusions& exclude = {}) const;
  MeshHit support_at(const Vec3& point, const std::string& kind) const;
  std::string classify(const Vec3& point, const Vec3& normal) const;
  Vec3 up() const;
  bool can_sample() const { return !finished_ && !reading_sidecar(); }
  bool provider_available() const { return !finished_ && readiness_ == RoomMeshTypes::STATUS_SCANNING; }
  bool usable() const { return !archive_.archive().empty() || reading_sidecar() || (provider_available() && !no_mesh_); }
  bool live() const { return archive_.live(); }
  std::string presentation_status() const;
  // "Mesh: <status text> · <installed>/<archived> active tiles · <ms> ms cook".
  std::string readout() const;
  std::optional<CellKey> pending_on(const MeshSegment& world_segment) const { return archive_.pending_on(world_segment); }

  // ---- Visuals ---------------------------------------------------------------------------
  // The table outline under a dragged thing: `segment` the room ray that found `hit`.
  void show_hit(const MeshHit& hit, const std::optional<MeshSegment>& segment);
  void update_overlay();
  bool overlay() const { return overlay_; }
  void set_overlay(bool on) { overlay_ = on; }

  // ---- State the room frame reads and writes ------------------------------------------------
  const std::string& status() const { return status_; }
  bool finished() const { return finished_; }
  ColliderArchive& colliders() { return archive_; }
  const ColliderArchive& colliders() const { return archive_; }
  const TileMap& archive() const { return archive_.archive(); }
  int archived_tiles() const { return int(archive_.archive().size()); }
  // Three per archived triangle.
  std::int64_t archive_indices() const { return std::int64_t(archive_.archive_indices()); }
  const TileMap& tiles() const { return archive_.tiles(); }
  bool fenced() const { return archive_.fenced(); }
  bool clear_installed() const { return archive_.clear_pending(); }
  std::uint64_t generation() const { return generation_; }
  bool started() const { return started_; }
  bool mapping() const { return mapping_; }
  bool mapped() const { return mapped_; }
  const std::string& room_id() const { return room_id_; }
  const std::string& binding() const { return binding_; }
  bool archive_only() const { return archive_only_; }
  // The planes stored with each save; none stores no plane list.
  void set_plane_snapshot(PlaneSnapshot snapshot) { plane_snapshot_ = std::move(snapshot); }
  bool has_plane_snapshot() const { return bool(plane_snapshot_); }
  // The room forbids saving while it cannot recover its record; cleared by `reset`.
  void set_checkpoints_blocked(bool on) { checkpoint_blocked_ = on; }
  bool checkpoints_blocked() const { return checkpoint_blocked_; }
  bool checkpoints_suspended() const { return gate_->suspended(); }
  // Emitted with the plane records read together with the mesh file, or
  // the old plane file's rows the saved mesh confirms when it has none.
  Signal<std::vector<PlaneRecord>> planes_restored;

  // ---- Persistence --------------------------------------------------------------------------
  bool reading_sidecar() const;
  // Bound, not archive-only, not suspended or blocked, and the file is
  // neither being read nor unreadable.
  bool saving_allowed() const;
  bool dirty() const { return dirty_; }
  void set_dirty() { dirty_ = true; }
  // Finishes a running file job now and saves unsaved changes at once.
  void flush(bool exiting = true);
  // Run every frame: the save starts 3 s after the first unsaved change, at
  // once when capture is finished. `now_ms` on the monotonic clock.
  void save_when_stable(std::int64_t now_ms);
  bool file_job_running() const { return task_.has_value(); }
  const SidecarJobPtr& file_job() const { return job_; }
  std::int64_t save_deadline() const { return save_deadline_; }
  bool save_failed() const { return save_failed_; }
  bool unreadable() const { return unreadable_; }
  bool cache_installing() const { return cache_installing_; }
  const std::string& cache_result() const { return cache_result_; }
  std::int64_t saved_until() const { return saved_until_; }
  bool no_mesh() const { return no_mesh_; }
  const RoomMeshStore& store() const { return *store_; }

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
  void _process(double delta) override;

 private:
  // ArchiveHost.
  Node3D& collider_parent() override { return *this; }
  RoomMeshScheduler& capture() override { return *scheduler_; }
  RoomMeshFeedback& visuals() override { return *feedback_; }
  Node3D* paging_content() const override;
  MeshSegment drop_segment(const RigidBody& body) const override;
  const std::optional<Plane>& contact_floor() const override { return floor_plane_; }
  Vec3 paging_focus() const override { return focus_; }
  Vec3 paging_wearer() const override { return wearer_; }
  bool capture_finished() const override { return finished_; }
  bool restoring() const override { return cache_installing_; }
  void archive_changed() override { dirty_ = true; }
  void collider_installed(const MeshTile& tile) override;
  void refresh_swapped_in() override { scan_has_live_ = true; }

  // Capture steps.
  bool capture_blocked() const;
  void take_probe();
  void set_status_for_archive();
  bool restore_settling(double now);
  void start_pass(double now);
  void step_capture(double now, const Vec3& head_world, const std::optional<GazeRay>& gaze);
  void end_blocked_pass();
  void settle_pass(double now);
  void update_floor(const std::optional<Plane>& plane);
  void checkpoint_capture();
  std::int64_t now_ms() const;

  // Persistence (mesh_collision_files.cpp).
  void step_sidecar();
  void start_io(bool saving);
  void finish_io(bool exiting = false);
  void finish_load(SidecarJob& job);
  void log_cache();
  void open_cache_attempt();

  RoomMeshScheduler* scheduler_ = nullptr;
  RoomMeshFeedback* feedback_ = nullptr;
  ColliderArchive archive_;
  std::unique_ptr<RoomMeshStore> store_;
  bool overlay_ = false;
  std::string status_ = RoomMeshTypes::STATUS_UNAVAILABLE;
  bool finished_ = false;
  std::optional<Plane> saved_floor_;
  std::optional<Plane> floor_plane_;
  BodyId floor_proxy_;
  PlaneSnapshot plane_snapshot_;
  bool checkpoint_blocked_ = false;

  // Binding.
  std::string room_id_;
  std::string binding_;
  bool archive_only_ = false;
  bool bound_ = false;
  std::string legacy_planes_path_;
  std::shared_ptr<CheckpointGate> gate_ = std::make_shared<CheckpointGate>();
  std::uint64_t generation_ = 0;

  // Capture.
  bool started_ = false;
  bool refreshed_ = false;
  bool mapping_ = false;
  bool mapped_ = false;
  std::string readiness_ = RoomMeshTypes::STATUS_UNAVAILABLE;
  Probe probe_;
  double growth_time_ = -1.0;
  std::size_t growth_tiles_ = 0;
  double pass_start_ = -1.0;
  bool no_mesh_ = false;
  bool scan_has_live_ = false;
  double first_live_ = -1.0;
  bool forgetting_ = false;
  Vec3 focus_{0.0f};
  Vec3 wearer_{0.0f};

  // Persistence.
  bool load_requested_ = false;
  bool unreadable_ = false;
  bool cache_installing_ = false;
  std::string cache_result_;
  std::int64_t cache_attempt_start_ = -1;
  std::int64_t first_collider_ms_ = -1;
  std::int64_t saved_until_ = 0;
  bool dirty_ = false;
  std::int64_t save_deadline_ = 0;
  bool save_failed_ = false;
  SidecarJobPtr job_;
  std::optional<Job<bool>> task_;
};

}  // namespace orv::shell
