/*
 * Samples the room's mesh around the wearer and decides which rebuilt tiles may go into the
 * archive. step takes the snapshot path for a headset source and the polling path for any other;
 * both run at most one build job at a time on a worker. finish_job collects the job on the main
 * thread and, if its generation is still current, compares it with the last sample. Accepted tiles
 * go out through tile_observations or wait in the stage. Raising generation_ in pause is what
 * makes a running job's result stale. Enough quiet samples put the capture to rest until the
 * wearer moves.
 */
#include "shell/room/mesh/room_mesh_scheduler.h"

#include <algorithm>
#include <chrono>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/room/surfaces.h"

namespace orv::shell {

namespace {

constexpr std::uint32_t kRoomLayer = 1;

double since_us(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

RoomMeshScheduler::RoomMeshScheduler() : Node("RoomMeshScheduler") {}

// ---- Wiring ------------------------------------------------------------------------------

void RoomMeshScheduler::set_source(RoomMeshSource* source) {
  // Setting the same source again must not end a running capture. For a new one, reset comes
  // first, so that stop reaches the old source and not its successor.
  if (source == source_.get()) return;
  reset();
  source_ = Ref<RoomMeshSource>(source);
}

void RoomMeshScheduler::set_room(Node3D* room) {
  if (room == room_.get()) return;
  // Anchor, query box and covered tiles are in the old room's coordinates, so they are dropped
  // before the room changes.
  reset();
  room_ = Ref<Node3D>(room);
}

// Null for no source as well as for a source of another kind; step picks its path by this.
RoomMeshSourceAndroid* RoomMeshScheduler::headset() const {
  return dynamic_cast<RoomMeshSourceAndroid*>(source_.get());
}

Transform3D RoomMeshScheduler::world_from_room() const {
  Node3D* room = room_.get();
  return room ? room->global_transform() : Transform3D();
}

// Empty without a viewport or camera. Callers then use a zero direction, which look_due refuses.
std::optional<Transform3D> RoomMeshScheduler::camera() const {
  Viewport* view = Viewport::of(this);
  Camera* cam = view ? view->camera() : nullptr;
  if (!cam) return std::nullopt;
  return cam->global_transform();
}

// ---- Capture operations ---------------------------------------------------------------

void RoomMeshScheduler::clear_stage() {
  stage_.clear();
  ++stage_revision_;
}

// Neither cancels nor waits: a running job finishes, and finish_job only logs it because its
// generation is old. The last sample and covered tiles go too, so a replacement must again be seen
// twice before it is accepted.
void RoomMeshScheduler::pause() {
  ++generation_;
  // An outstanding snapshot may have left the source's entries behind the
  // runtime's own record of what it reported: start the source afresh.
  if ((job_ && job_->stream) || observation_) restart_source_ = true;
  observation_.reset();
  last_sample_.reset();
  covered_.clear();
  clear_stage();
  confirm_look_.reset();
  quiet_ = 0;
}

void RoomMeshScheduler::refresh(bool staging) {
  pause();
  staging_ = staging;
  RoomMeshSource* source = source_.get();
  if (!source || !room_.get()) {
    status_ = RoomMeshTypes::STATUS_UNAVAILABLE;
    return;
  }
  // The source stays started over repeated refreshes; only the paths that stop it clear this flag.
  if (!started_) {
    source->start();
    started_ = true;
  }
  if (RoomMeshSource::blocked(source->status())) return stop_source();
  scanning_ = true;
  auto_held_ = false;
  // Minus infinity makes the time since the last poll infinite, so the next step passes any poll
  // interval.
  last_poll_ = last_near_ = -std::numeric_limits<double>::infinity();
  anchor_.reset();
  look_pending_ = true;
  look_candidate_.reset();
  status_ = RoomMeshTypes::STATUS_SCANNING;
}

// The source stays started, but with scanning_ and auto_held_ both false a step only collects a
// finished job. With `forget` the call blocks until the worker is done.
void RoomMeshScheduler::hold(bool forget) {
  pause();
  if (forget) cancel_job();
  scanning_ = auto_held_ = staging_ = false;
  status_ = RoomMeshTypes::STATUS_HELD;
}

void RoomMeshScheduler::finish_capture() {
  pause();
  // Cancels without waiting; job_ and task_ stay until a later step collects them through
  // finish_job, which runs even when the source is stopped.
  if (job_) job_->cancel();
  if (started_ && source_.get()) source_->stop();
  started_ = restart_source_ = false;
  scanning_ = auto_held_ = staging_ = false;
  status_ = RoomMeshTypes::STATUS_FINISHED;
}

void RoomMeshScheduler::reset(bool /*notify*/, bool wait_for_worker) {
  pause();
  if (wait_for_worker) cancel_job();
  scanning_ = auto_held_ = staging_ = false;
  floor_candidate_.reset();
  near_floor_seen_ = false;
  anchor_.reset();
  look_pending_ = false;
  look_requested_.reset();
  look_candidate_.reset();
  query_ = Aabb();
  if (started_ && source_.get()) source_->stop();
  // pause may just have asked for a restart; a stopped source needs none, so the request is
  // dropped with it.
  started_ = restart_source_ = false;
  status_ = RoomMeshTypes::STATUS_UNAVAILABLE;
}

// Ends staging but keeps the last sample and covered tiles, so the comparison with the next sample
// goes on. stage_revision_ stays as it is, unlike in clear_stage.
void RoomMeshScheduler::refresh_installed() {
  staging_ = false;
  stage_.clear();
}

void RoomMeshScheduler::stop_source() {
  if (RoomMeshSource* source = source_.get()) {
    // The status is read before the stop, so that the reason for the block is what remains to be
    // shown.
    status_ = source->status();
    source->stop();
  }
  started_ = scanning_ = auto_held_ = false;
  pause();
}

void RoomMeshScheduler::cancel_job() {
  if (!task_) return;
  // Cancel comes before the wait to shorten it. Without a tree there is no wait, and the task's
  // own reference keeps the job alive.
  job_->cancel();
  if (tree()) JobPool::of(*tree()).wait(*task_);
  task_.reset();
  job_.reset();
}

// Needs an empty task_ and a node inside the tree. The lambda holds the job by shared pointer, so
// it outlives a job_ that is reset while the worker runs.
void RoomMeshScheduler::submit(const BuildJobPtr& job, const char* name) {
  job_ = job;
  task_ = JobPool::of(*tree()).submit<bool>(name, [job](const CancelFlag&) {
    job->run();
    return true;
  });
}

// ---- Timing ------------------------------------------------------------------------------

bool RoomMeshScheduler::due_to_move() const {
  return !anchor_ || glm::distance(focus_, *anchor_) >= RECENTER_M;
}

// The first look after a refresh or a moved near box needs no dwell. Later ones need a turn past
// TURN_DOT, held for LOOK_DWELL. A drift past SETTLE_DOT restarts the wait: turned at 10.0 s and
// drifted at 10.3 s, the dwell counts from 10.3 s.
bool RoomMeshScheduler::look_due(double now, const Vec3& direction) {
  if (direction == Vec3(0.0f)) return false;
  if (look_pending_ || !look_requested_) return true;
  if (glm::dot(direction, *look_requested_) >= TURN_DOT) {
    look_candidate_.reset();
    return false;
  }
  if (!look_candidate_ || glm::dot(direction, *look_candidate_) < SETTLE_DOT) {
    look_candidate_ = direction;
    look_since_ = now;
  }
  return now - look_since_ >= LOOK_DWELL;
}

BuildJobPtr RoomMeshScheduler::new_job(const Aabb& bounds, const Transform3D& room_from_world, bool look,
                                       bool retry) const {
  auto job = std::make_shared<BuildJob>();
  // Generation and floor plane are copied so that the main thread can later tell whether the
  // result still applies. With up (0, 1, 0) and the focus at height 1.6, the floor limit below
  // becomes 0.7.
  job->generation = generation_;
  job->room_from_world = room_from_world;
  job->bounds = bounds;
  job->look = look;
  job->retry = retry;
  job->floor_plane = floor_plane_;
  job->floor_up = floor_up_;
  // Upward faces less than 0.9 m below the focus never count for the floor.
  job->max_floor_height = glm::dot(floor_up_, focus_) - 0.9f;
  if (!floor_plane_ && floor_up_ != Vec3(0.0f) && headset())
    job->floor_box = Aabb::from_center(focus_ + QUERY_OFFSET, HALF_EXTENT);
  return job;
}

// ---- Steps ---------------------------------------------------------------------------------

void RoomMeshScheduler::step(double now, const Vec3& head_world, double poll_seconds,
                             const std::optional<GazeRay>& gaze) {
  if (headset()) step_room(now, head_world, poll_seconds, gaze);
  else step_polled(now, head_world, poll_seconds);
}

void RoomMeshScheduler::step_room(double now, const Vec3& head_world, double poll_seconds,
                                  const std::optional<GazeRay>& gaze) {
  // Read before finish_job, which may clear both, so a job that completes in this frame still
  // counts as busy.
  const bool busy = task_.has_value() || observation_;
  if (!started_) return finish_job();
  if (!room_.get()) return reset();
  if (RoomMeshSource::blocked(source_->status())) return stop_source();
  finish_job();
  if (!scanning_ && !auto_held_) return;
  const Transform3D room_from_world = world_from_room().affine_inverse();
  focus_ = room_from_world * head_world;
  // No snapshot in the frame a job completes, nor while one is being applied.
  if (busy) return;
  GazeRay ray;
  if (gaze) {
    ray = *gaze;
  } else {
    auto cam = camera();
    ray = GazeRay{head_world, cam ? normalized(-cam->basis[2]) : Vec3(0.0f)};
  }
  // Only the basis is applied: a direction must turn with the room but not shift with its origin.
  const Vec3 direction = normalized(room_from_world.basis * ray.direction);
  bool move = due_to_move();
  if (auto_held_ && move) refresh(staging_);
  // Asked again because refresh clears the anchor, and without an anchor a move is always due.
  move = due_to_move();
  // Runs before the interval test so that the dwell is followed on each idle frame, not just on
  // those that poll.
  const bool look = look_due(now, direction);
  if (now - last_poll_ < poll_seconds) return;
  // At rest, a snapshot needs a settled look or HELD_POLL_SECONDS since the last one.
  if (!scanning_ && !look && now - last_near_ < HELD_POLL_SECONDS) return;
  // The box stays put until the wearer has moved RECENTER_M. Samples of an unchanged box can be
  // compared with each other, which the acceptance of replacements relies on.
  if (move) {
    anchor_ = focus_;
    query_ = Aabb::from_center(focus_, ROOM_HALF_EXTENT);
  }
  // On this path a look moves no box: it only lets a resting capture take a snapshot.
  if (look) {
    look_requested_ = direction;
    look_pending_ = false;
    look_candidate_.reset();
  }
  last_poll_ = last_near_ = now;
  take_snapshot(room_from_world, ray);
}

void RoomMeshScheduler::take_snapshot(const Transform3D& room_from_world, const GazeRay& gaze) {
  BuildJobPtr job = new_job(query_, room_from_world, false, false);
  clear_stage();
  RoomMeshSourceAndroid* source = headset();
  if (restart_source_) {
    // Stopping forgets the submesh entries, which the runtime's next answer
    // no longer matches after a dropped snapshot.
    restart_source_ = false;
    source->stop();
    source->start();
  }
  // The worker decides against these copies, while the main thread may go on changing the archive,
  // lineage and covered tiles.
  job->archived = *archive_;
  job->lineage = lineage_;
  job->covered = covered_;
  job->staging = staging_;
  SnapshotPtr snapshot = source->snapshot(world_from_room(), query_, gaze);
  // last_poll_ is already set, so a failed snapshot is tried again after a full interval, not on
  // the next frame.
  if (!snapshot) {
    if (RoomMeshSource::blocked(source->status())) stop_source();
    return;
  }
  // Microseconds to milliseconds: 2500 becomes 2.5. It is read here because the move below empties
  // `snapshot`.
  job->stats.fetch_ms = snapshot->snapshot_us / 1000.0;
  job->previous = last_sample_;
  job->stream = std::move(snapshot);
  submit(job, STREAM_TASK);
}

void RoomMeshScheduler::step_polled(double now, const Vec3& head_world, double poll_seconds) {
  // Collecting first frees task_, so on this path a new poll may start in the same frame.
  finish_job();
  if (!started_ || task_) return;
  RoomMeshSource* source = source_.get();
  if (!source || !room_.get()) return reset();
  if (RoomMeshSource::blocked(source->status())) return stop_source();
  if (!scanning_ && !auto_held_) return;
  const Transform3D room_from_world = world_from_room().affine_inverse();
  focus_ = room_from_world * head_world;
  const auto cam = camera();
  const Vec3 direction = cam ? normalized(room_from_world.basis * -cam->basis[2]) : Vec3(0.0f);
  if (auto_held_ && due_to_move()) refresh(staging_);
  const bool move = due_to_move();
  const bool look = look_due(now, direction);
  if (now - last_poll_ < poll_seconds) return;
  // A confirmation goes before other polls, but only while the wearer has not moved on and still
  // looks the same way.
  if (confirm_look_ && !move && look_requested_ && glm::dot(direction, *look_requested_) >= SETTLE_DOT) {
    fetch(*confirm_look_, room_from_world, true, true);
  } else if (scanning_ && move && (!anchor_ || !look_pending_)) {
    poll_near(room_from_world);
    last_near_ = now;
  } else if (look) {
    // cam is set here: without a camera the direction is zero and look_due returns false.
    poll_look(room_from_world * cam->origin, direction, room_from_world);
  } else if (scanning_ || now - last_near_ >= HELD_POLL_SECONDS) {
    poll_near(room_from_world);
    last_near_ = now;
  } else {
    // Nothing was polled, so last_poll_ must stay as it is.
    return;
  }
  last_poll_ = now;
}

void RoomMeshScheduler::poll_near(const Transform3D& room_from_world) {
  if (due_to_move()) {
    anchor_ = focus_;
    // A moved box also makes a look due at once, without a dwell.
    look_pending_ = true;
    query_ = Aabb::from_center(focus_ + QUERY_OFFSET, half_extent_);
  }
  fetch(query_, room_from_world, false, false);
}

void RoomMeshScheduler::poll_look(const Vec3& origin, const Vec3& direction, const Transform3D& room_from_world) {
  look_pending_ = false;
  look_requested_ = direction;
  look_candidate_.reset();
  const Transform3D to_world = world_from_room();
  // The ray is cast in world space and the hit brought back to room coordinates. The box is
  // centred on the hit, or LOOK_AHEAD_M along the gaze when nothing is struck.
  RayQuery q;
  q.from = to_world * origin;
  q.to = to_world * (origin + direction * LOOK_RAY_M);
  q.mask = kRoomLayer;
  if (auto* surfaces = dynamic_cast<Surfaces*>(room_->find_child("Surfaces"))) q.exclude.add(surfaces->qr_wall_rid());
  std::optional<RayHit> hit = PhysicsWorld::of(*tree()).cast_ray(q);
  const Vec3 center = hit ? room_from_world * hit->position : origin + direction * LOOK_AHEAD_M;
  fetch(Aabb::from_center(center, half_extent_), room_from_world, true, false);
}

// The source is polled on the calling thread; a worker is used only when chunks were admitted and
// they differ from the last sample.
void RoomMeshScheduler::fetch(const Aabb& bounds, const Transform3D& room_from_world, bool look, bool retry) {
  confirm_look_.reset();
  clear_stage();
  BuildJobPtr job = new_job(bounds, room_from_world, look, retry);
  const Aabb world_box = bounds.transformed(world_from_room());
  const auto started = std::chrono::steady_clock::now();
  const std::vector<MeshChunk> records = source_->poll(world_box.center(), world_box.size * 0.5f);
  job->stats.fetch_ms = since_us(started) / 1000.0;
  if (RoomMeshSource::blocked(source_->status())) {
    log_poll(*job, 0, 0, 0.0, 0.0);
    return stop_source();
  }
  admit(*job, records);
  // With no chunk admitted there is nothing to build. same_input is false, so an empty sample
  // never counts as quiet.
  if (job->chunks.empty()) {
    auto empty = std::make_shared<BuildResult>();
    job->result = std::move(empty);
    return accept(job, false);
  }
  if (job->matches(last_sample_.get())) {
    // The last result is shared, so a copy is changed. Its `changed` tiles stay in place:
    // observe_tile sees them a second time, which is what a replacement has to wait for.
    auto same = std::make_shared<BuildResult>(*last_sample_->result);
    same->rebuilt.clear();
    job->result = std::move(same);
    return accept(job, true);
  }
  job->previous = last_sample_;
  submit(job, TILES_TASK);
}

// Sorts the records into rejected regions, which later mark cells as incomplete, and candidates,
// which are admitted nearest first so that the caps cost the farthest ones.
void RoomMeshScheduler::admit(BuildJob& job, const std::vector<MeshChunk>& records) {
  struct Candidate {
    const MeshChunk* record;
    Aabb region;
    float distance_sq;
  };
  // The near box is offset from the wearer, so nearness is measured from the focus there and from
  // the box centre for a look.
  const Vec3 centre = job.look ? job.bounds.center() : focus_;
  const Transform3D& to_room = job.room_from_world;
  std::vector<Candidate> candidates;
  for (const MeshChunk& c : records) {
    if (c.state == ChunkState::Absent) {
      ++job.stats.ignored;
      std::optional<Aabb> region;
      // The record's own region is in world space and is transformed; bounds from the last sample
      // are already in room coordinates. With neither, the rejection cannot be placed and is
      // flagged for the whole job.
      if (c.uncertain) {
        region = c.uncertain->transformed(to_room);
      } else if (last_sample_) {
        auto it = last_sample_->chunks.find(c.key);
        if (it != last_sample_->chunks.end()) region = it->second.bounds;
      }
      if (region) job.rejected.push_back(*region);
      else job.unknown_rejection = true;
      continue;
    }
    if (c.state == ChunkState::Invalidated || !c.has_triangles()) {
      std::optional<Aabb> region = c.uncertain;
      // Bounds with zero position and zero size count as not given, so they do not place a
      // rejection at the origin.
      if (!region && !(c.bounds.position == Vec3(0.0f) && c.bounds.size == Vec3(0.0f))) region = c.bounds;
      if (region) region = region->transformed(to_room);
      job.reject(c.reason.value_or(RejectReason::Read), region);
      ++job.stats.ignored;
      continue;
    }
    const Aabb region = c.bounds.transformed(to_room);
    if (!overlaps_closed(region, job.bounds)) {
      job.reject(RejectReason::Bounds, region);
      continue;
    }
    candidates.push_back(Candidate{&c, region, RoomMeshTiles::distance_sq(region, centre)});
  }
  // Equal distances are ordered by key, so the choice under the caps does not depend on the order
  // in which the source lists its records.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.distance_sq != b.distance_sq) return a.distance_sq < b.distance_sq;
    return a.record->key < b.record->key;
  });
  for (const Candidate& c : candidates) {
    const std::size_t size = c.record->triangles->size() * VERTEX_BYTES;
    // Later, smaller candidates may still fit the byte budget.
    if (job.chunks.size() >= static_cast<std::size_t>(MAX_CHUNKS) || job.stats.bytes + size > MAX_INPUT_BYTES) {
      job.reject(RejectReason::Cap, c.region);
      continue;
    }
    job.stats.bytes += size;
    job.chunks[c.record->key] = ChunkEntry{c.record->key, c.record->triangles, c.region};
  }
}

// ---- Collecting jobs ------------------------------------------------------------------------

void RoomMeshScheduler::finish_job() {
  if (task_ && task_->done()) {
    // Both slots are emptied before acceptance, so a cancel_job during it finds no task to wait
    // for.
    BuildJobPtr job = std::move(job_);
    task_.reset();
    job_.reset();
    // A job of an older generation (or one that was cancelled, which only
    // an older generation's can be) is only logged.
    if (job->generation != generation_ || !job->result) {
      log_poll(*job, 0, 0, 0.0, 0.0);
    } else if (job->stream) {
      if (RoomMeshSourceAndroid* source = headset()) source->finish(*job->stream);
      observation_ = begin_accept(job, job->reused);
    } else {
      accept(job, false);
    }
  }
  // Runs in the frame that began the observation too. pause drops the observation, so one that is
  // still here belongs to the current generation.
  if (observation_) drain_observation();
}

// ---- Acceptance -------------------------------------------------------------------------------

TilePtr RoomMeshScheduler::archived(const CellKey& key) const {
  auto it = archive_->find(key);
  return it == archive_->end() ? nullptr : it->second;
}

// The job's tile is shared with covered_ and the last sample, so the new revision goes on a copy.
TilePtr RoomMeshScheduler::revisioned(const TilePtr& tile) {
  auto copy = std::make_shared<MeshTile>(*tile);
  copy->revision = ++revision_;
  return copy;
}

std::unique_ptr<Observation> RoomMeshScheduler::begin_accept(const BuildJobPtr& job, bool same_input) const {
  auto o = std::make_unique<Observation>();
  o->job = job;
  o->same_input = same_input;
  // Two sightings of a cell are comparable only if both samples asked for the same box.
  o->same_box = last_sample_ && BuildJob::same_query(last_sample_->bounds, job->bounds);
  o->blocked = job->blocked();
  return o;
}

void RoomMeshScheduler::accept(const BuildJobPtr& job, bool same_input) {
  std::unique_ptr<Observation> o = begin_accept(job, same_input);
  o->wants_confirmation = o->blocked;
  const auto started = std::chrono::steady_clock::now();
  for (const TilePtr& tile : job->result->changed) observe_tile(*o, tile);
  flush_observation(*o);
  o->publish_us = o->peak_publish_us = since_us(started);
  // Last, because it replaces last_sample_ and covered_, which the steps above still read.
  finish_accept(*o);
}

// Outside staging, a cell without an archived tile is published on first sight. Staged or archived
// cells need two consecutive samples of the same box showing the same surface. New geometry over
// an old tile is thus only noted in `covered` the first time and passes the second.
void RoomMeshScheduler::observe_tile(Observation& o, const TilePtr& tile) {
  const BuildJob& job = *o.job;
  const bool enclosed = TileAcceptance::enclosed(job.bounds, tile->key);
  const bool complete = TileAcceptance::complete(job.bounds, tile->key, job.rejected, job.unknown_rejection);
  if (complete) o.covered[tile->key] = tile;
  const TilePtr old = archived(tile->key);
  const bool identical = TileAcceptance::same_geometry(old, *tile);
  if (staging_ || old) {
    auto it = covered_.find(tile->key);
    const TilePtr prior = it == covered_.end() ? nullptr : it->second;
    const bool consistent = o.same_box && complete && prior &&
                            RoomMeshTiles::same_surface(*TileAcceptance::surface_of(*prior),
                                                        *TileAcceptance::surface_of(*tile));
    if (!consistent || !TileAcceptance::retains_contributions(old, prior, *tile, lineage_)) {
      if (enclosed && (staging_ || !identical)) o.wants_confirmation = true;
      return;
    }
    // The geometry is unchanged, but the parts it came from may differ, so the lineage is renewed
    // without publishing.
    if (identical) lineage_[tile->key] = LineageEntry{old, tile->parts};
  }
  if (staging_) {
    o.stage[tile->key] = identical ? old : revisioned(tile);
    ++o.stage_changes;
  } else if (!identical) {
    o.changed.push_back(tile);
    o.had_changes = true;
  }
}

// Spreads one result over frames. Were the budget 32, 70 cells would take three: 32, 32 and 6.
// ordered and decisions are parallel, so one cursor serves both.
void RoomMeshScheduler::drain_observation() {
  Observation& o = *observation_;
  const BuildJob& job = *o.job;
  const auto started = std::chrono::steady_clock::now();
  const std::size_t end = std::min(o.cursor + STREAM_CELLS_PER_FRAME, job.ordered.size());
  for (; o.cursor < end; ++o.cursor) {
    const TilePtr& tile = job.ordered[o.cursor];
    const TileDecision& d = job.decisions[o.cursor];
    if (d.complete) o.covered[tile->key] = tile;
    // The archive changed since the job was made: the next job decides again.
    if (archived(tile->key) != d.old) continue;
    if (d.consistent && d.identical) lineage_[tile->key] = LineageEntry{d.old, tile->parts};
    if (staging_ && d.consistent) {
      o.stage[tile->key] = d.identical ? d.old : revisioned(tile);
      // A decision to publish was made with the floor plane of its time; if the plane has changed
      // since, the tile is left to a later job.
      ++o.stage_changes;
    } else if (d.publish && same_plane(job.floor_plane, floor_plane_)) {
      o.changed.push_back(tile);
      o.had_changes = true;
    }
  }
  flush_observation(o);
  const double spent = since_us(started);
  o.publish_us += spent;
  o.peak_publish_us = std::max(o.peak_publish_us, spent);
  // Until the last cell is done, last_sample_ and covered_ keep describing the previous sample,
  // and step_room takes no new snapshot.
  if (o.cursor < job.ordered.size()) return;
  // The job lives on as last_sample_, where its decisions are no longer needed.
  o.job->decisions.clear();
  std::unique_ptr<Observation> done = std::move(observation_);
  finish_accept(*done);
}

// Listeners must have updated the archive by the time emit returns, as the counts are read
// straight after. If five tiles are all found there and it grew from 40 to 42, that is five
// upserts, three of them replacements.
void RoomMeshScheduler::flush_observation(Observation& o) {
  if (o.changed.empty()) return;
  std::vector<TilePtr> batch;
  batch.reserve(o.changed.size());
  for (const TilePtr& tile : o.changed) batch.push_back(revisioned(tile));
  o.changed.clear();
  const std::size_t before = archive_->size();
  tile_observations.emit(batch);
  int upserts = 0;
  for (const TilePtr& tile : batch)
    if (archived(tile->key) == tile) ++upserts;
  const int growth = static_cast<int>(archive_->size()) - static_cast<int>(before);
  o.upserts += upserts;
  o.replaced += upserts - growth;
}

void RoomMeshScheduler::finish_accept(Observation& o) {
  const BuildJobPtr job = o.job;
  // A retry never asks for another, so one look leads to at most one confirmation.
  if (job->look && !job->retry && o.wants_confirmation) confirm_look_ = job->bounds;
  last_sample_ = job;
  // Replaced, not merged: a sighting is good only for comparison with the very next sample.
  covered_ = std::move(o.covered);
  if (staging_ && o.stage_changes > 0) {
    stage_ = std::move(o.stage);
    stage_revision_ += o.stage_changes;
  }
  const BuildResult& result = *job->result;
  // Looks leave the floor findings alone; these come from samples around the wearer.
  if (!job->look) {
    near_floor_seen_ = near_floor_seen_ || result.floor_seen || result.floor_candidate.has_value();
    if (!floor_plane_) floor_candidate_ = result.floor_candidate;
  }
  if (!auto_held_) {
    const bool live = !job->chunks.empty() && (!archive_->empty() || o.had_changes);
    status_ = live ? RoomMeshTypes::STATUS_LIVE : RoomMeshTypes::STATUS_SCANNING;
  }
  // Looks neither raise nor clear the count. A near or room sample with new input, changes,
  // staging or rejections sets it back to 0, so QUIET_POLLS must be reached without a break. An
  // empty archive never rests.
  if (!job->look) {
    const bool quiet = o.same_input && !o.had_changes && !staging_ && !o.blocked;
    quiet_ = quiet ? quiet_ + 1 : 0;
    if (quiet_ >= QUIET_POLLS && !archive_->empty()) {
      // Unlike hold, this rest goes on polling at the slower pace, and a move ends it through
      // refresh.
      auto_held_ = true;
      scanning_ = false;
      status_ = RoomMeshTypes::STATUS_HELD;
    }
  }
  log_poll(*job, o.upserts, o.replaced, o.publish_us, o.peak_publish_us);
}

void RoomMeshScheduler::log_poll(const BuildJob& job, int upserts, int replacements, double publish_us,
                                 double peak_us) const {
  // page_counts is optional; without it both counts are logged as 0.
  const auto [active, wire] = page_counts ? page_counts() : std::pair<int, int>(0, 0);
  const JobStats& s = job.stats;
  const int rebuilt = job.result ? static_cast<int>(job.result->rebuilt.size()) : 0;
  const int archive = static_cast<int>(archive_->size());
  if (job.stream) {
    // Snapshot and publishing load the main thread in different frames, so the logged peak is the
    // larger of the two, not their sum.
    const Snapshot& snap = *job.stream;
    log::line("ROOM_MESH",
              "box=room native_created=%d native_unchanged=%d native_updated=%d native_deleted=%d queued=%d read=%d "
              "snapshot_ms=%.2f copy_ms=%.2f build_ms=%.2f cells_rebuilt=%d publish_ms=%.2f main_peak_ms=%.2f "
              "rejected_bounds=%d rejected_read=%d upserts=%d replacements=%d archive=%d active=%d wire=%d",
              s.native[0], s.native[1], s.native[2], s.native[3], snap.queued, snap.read, snap.snapshot_us / 1000.0,
              snap.copy_us / 1000.0, job.build_ms, rebuilt, publish_us / 1000.0,
              std::max(snap.snapshot_us, peak_us) / 1000.0, s.bounds, s.read, upserts, replacements, archive, active,
              wire);
    return;
  }
  log::line("ROOM_MESH",
            "box=%s fetch_ms=%.2f build_ms=%.2f cells_rebuilt=%d native_created=0 native_unchanged=0 "
            "native_updated=0 native_deleted=0 rejected_bounds=%d rejected_cap=%d rejected_read=%d admitted=%d "
            "upserts=%d replacements=%d ignored_withdrawals=%d archive=%d active=%d wire=%d",
            job.look ? "look" : "near", s.fetch_ms, job.build_ms, rebuilt, s.bounds, s.cap, s.read,
            static_cast<int>(job.chunks.size()), upserts, replacements, s.ignored, archive, active, wire);
}

}  // namespace orv::shell
