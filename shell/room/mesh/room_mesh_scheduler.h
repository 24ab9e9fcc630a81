#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/signal.h"
#include "engine/jobs/job_pool.h"
#include "engine/math/plane.h"
#include "engine/scene/node3d.h"
#include "shell/room/mesh/build_job.h"
#include "shell/room/mesh/room_mesh_source.h"
#include "shell/room/mesh/room_mesh_source_android.h"
#include "shell/room/mesh/tile_acceptance.h"

namespace orv::shell {

// Turns a running mesh source into tiles for the driver's archive. It
// decides when to ask the source and for which box of the room, builds the
// tiles on a worker task (one at a time), and lets a rebuilt tile replace
// an archived one only after two agreeing observations: it publishes tiles
// through `tile_observations`, stages them while a refresh pass runs, or
// keeps the archived tile. It keeps no tiles of its own.
//
// Two paths, chosen by the source at every step: the headset source is
// driven by snapshots of one large box around the wearer, applied 32 tiles
// a frame; any other source is polled for a near box below the wearer and
// look boxes where the wearer looks, applied at once.
//
// The driver owns it, switches nothing on by itself and steps it through
// `step` every frame while capture runs. All of it lives on the main thread.
class RoomMeshScheduler : public Node {
 public:
  static inline const Vec3 ROOM_HALF_EXTENT{8.0f, 4.0f, 8.0f};
  static constexpr int STREAM_CELLS_PER_FRAME = 32;
  static inline const Vec3 HALF_EXTENT{1.5f, 1.5f, 1.5f};
  static inline const Vec3 QUERY_OFFSET{0.0f, -0.65f, 0.0f};
  static constexpr float RECENTER_M = 0.5f;
  static constexpr double LOOK_DWELL = 0.5;
  static constexpr float TURN_DOT = 0.8660254037844386f;
  static constexpr float SETTLE_DOT = 0.984807753012208f;
  static constexpr float LOOK_AHEAD_M = 2.5f;
  static constexpr float LOOK_RAY_M = 10.0f;
  static constexpr int QUIET_POLLS = 3;
  static constexpr double HELD_POLL_SECONDS = 10.0;
  static constexpr float REFRESH_SUPPORT_M = 1.5f;
  static constexpr int MAX_CHUNKS = 32;
  static constexpr std::size_t MAX_INPUT_BYTES = 8388608;
  static constexpr std::size_t VERTEX_BYTES = 12;
  static constexpr const char* STREAM_TASK = "Room mesh stream";
  static constexpr const char* TILES_TASK = "Room mesh tiles";

  RoomMeshScheduler();

  // ---- Set by the driver --------------------------------------------------------
  // The driver's archive (cell key -> tile), read here and never written.
  void set_archive_tiles(const TileMap* archive) { archive_ = archive ? archive : &no_tiles_; }
  const TileMap& archive_tiles() const { return *archive_; }
  // [installed collider tiles, wire regions] for the poll line.
  std::function<std::pair<int, int>()> page_counts;
  // Newly revisioned tiles to admit; the driver admits what it can before
  // the emission returns.
  Signal<std::vector<TilePtr>> tile_observations;

  // ---- Set by the room frame (a different value resets first) -------------------
  RoomMeshSource* source() const { return source_.get(); }
  void set_source(RoomMeshSource* source);
  // The room frame: its world transform, its child "Surfaces" and its
  // world's physics space are all that is read of it.
  Node3D* room() const { return room_.get(); }
  void set_room(Node3D* room);
  const Vec3& half_extent() const { return half_extent_; }
  void set_half_extent(const Vec3& half) { half_extent_ = half; }

  // ---- Floor inputs and outputs -------------------------------------------------
  const std::optional<Plane>& floor_plane() const { return floor_plane_; }
  void set_floor_plane(const std::optional<Plane>& plane) { floor_plane_ = plane; }
  const Vec3& floor_up() const { return floor_up_; }
  // The zero vector switches the floor search off.
  void set_floor_up(const Vec3& up) { floor_up_ = up; }
  const std::optional<Plane>& floor_candidate() const { return floor_candidate_; }
  void clear_floor_candidate() { floor_candidate_.reset(); }
  bool near_floor_seen() const { return near_floor_seen_; }

  // ---- Capture --------------------------------------------------------------------
  // "unavailable", "permission needed", "lost", "scanning", "live", "held" or "finished".
  const std::string& status() const { return status_; }
  const Vec3& focus() const { return focus_; }
  // The current query box (room coordinates); the empty box after a reset.
  const Aabb& query() const { return query_; }

  // One step of the capture. `now` in seconds of the driver's clock;
  // `head_world` the scan focus; `gaze` the wearer's gaze ray (world), if any.
  void step(double now, const Vec3& head_world, double poll_seconds = RoomMeshTypes::POLL_SECONDS,
            const std::optional<GazeRay>& gaze = std::nullopt);
  // Starts (or restarts) a pass; with `staging` its tiles go to the stage.
  void refresh(bool staging = false);
  // Drops everything in flight; the capture goes on at the next step.
  void pause();
  // The capture rests until the next refresh; `forget` also cancels the
  // running job and waits for it.
  void hold(bool forget = false);
  // Ends the capture and stops the source (a running job is collected later).
  void finish_capture();
  // Throws the capture away and stops the source. `notify` has no effect.
  void reset(bool notify = true, bool wait_for_worker = true);
  // The driver swapped the stage in: staging ends.
  void refresh_installed();
  // Collects a completed job and applies the next part of an acceptance.
  void finish_job();

  // ---- Read by the driver ---------------------------------------------------------
  bool staging() const { return staging_; }
  const TileMap& stage() const { return stage_; }
  std::int64_t stage_revision() const { return stage_revision_; }
  // Erased by the driver whenever it admits or erases an archived tile.
  Lineage& lineage() { return lineage_; }
  std::int64_t revision() const { return revision_; }

  // ---- State, readable back --------------------------------------------------------
  bool started() const { return started_; }
  bool scanning() const { return scanning_; }
  bool auto_held() const { return auto_held_; }
  bool look_pending() const { return look_pending_; }
  std::uint64_t generation() const { return generation_; }
  // The outstanding worker task, if any (at most one).
  const Job<bool>* task() const { return task_ ? &*task_ : nullptr; }
  bool applying() const { return observation_ != nullptr; }
  const BuildJob* last_sample() const { return last_sample_.get(); }
  const TileMap& covered() const { return covered_; }
  const std::optional<Aabb>& confirm_look() const { return confirm_look_; }
  bool restart_source() const { return restart_source_; }

 protected:
  void _exit_tree() override { reset(false); }

 private:
  RoomMeshSourceAndroid* headset() const;
  Transform3D world_from_room() const;
  std::optional<Transform3D> camera() const;

  // Snapshot path.
  void step_room(double now, const Vec3& head_world, double poll_seconds, const std::optional<GazeRay>& gaze);
  void take_snapshot(const Transform3D& room_from_world, const GazeRay& gaze);
  // Polled path.
  void step_polled(double now, const Vec3& head_world, double poll_seconds);
  void poll_near(const Transform3D& room_from_world);
  void poll_look(const Vec3& origin, const Vec3& direction, const Transform3D& room_from_world);
  void fetch(const Aabb& bounds, const Transform3D& room_from_world, bool look, bool retry);
  void admit(BuildJob& job, const std::vector<MeshChunk>& records);
  void submit(const BuildJobPtr& job, const char* name);

  bool look_due(double now, const Vec3& direction);
  bool due_to_move() const;
  BuildJobPtr new_job(const Aabb& bounds, const Transform3D& room_from_world, bool look, bool retry) const;
  void stop_source();
  void cancel_job();
  void clear_stage();

  // Acceptance.
  std::unique_ptr<Observation> begin_accept(const BuildJobPtr& job, bool same_input) const;
  void accept(const BuildJobPtr& job, bool same_input);
  void observe_tile(Observation& o, const TilePtr& tile);
  void drain_observation();
  void flush_observation(Observation& o);
  void finish_accept(Observation& o);
  TilePtr revisioned(const TilePtr& tile);
  TilePtr archived(const CellKey& key) const;
  void log_poll(const BuildJob& job, int upserts, int replacements, double publish_us, double peak_us) const;

  const TileMap no_tiles_;
  const TileMap* archive_ = &no_tiles_;
  Ref<RoomMeshSource> source_;
  Ref<Node3D> room_;
  std::string status_ = RoomMeshTypes::STATUS_UNAVAILABLE;
  Vec3 half_extent_ = HALF_EXTENT;
  Vec3 focus_{0.0f};
  Aabb query_;
  std::optional<Plane> floor_plane_;
  Vec3 floor_up_{0.0f, 1.0f, 0.0f};
  std::optional<Plane> floor_candidate_;
  bool near_floor_seen_ = false;

  std::int64_t stage_revision_ = 0;
  bool staging_ = false;
  TileMap stage_;
  Lineage lineage_;
  TileMap covered_;
  std::int64_t revision_ = 0;

  std::uint64_t generation_ = 0;
  std::optional<Job<bool>> task_;
  BuildJobPtr job_;
  std::unique_ptr<Observation> observation_;
  bool started_ = false;
  bool scanning_ = false;
  bool auto_held_ = false;
  int quiet_ = 0;
  double last_poll_ = -std::numeric_limits<double>::infinity();
  double last_near_ = -std::numeric_limits<double>::infinity();
  std::optional<Vec3> anchor_;
  std::optional<Vec3> look_requested_;
  std::optional<Vec3> look_candidate_;
  double look_since_ = 0.0;
  bool look_pending_ = false;
  std::optional<Aabb> confirm_look_;
  BuildJobPtr last_sample_;
  bool restart_source_ = false;
};

}  // namespace orv::shell
