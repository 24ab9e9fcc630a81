// The room mesh driver's persistence: the file jobs that read and write the
// room mesh file of the binding, the save policy, the flush, and the one
// "ROOM_MESH_CACHE" line of each restore attempt.
#include "shell/room/mesh/mesh_collision.h"

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "shell/room/mesh/room_mesh_feedback.h"

namespace orv::shell {

bool MeshCollision::reading_sidecar() const {
  return load_requested_ || (job_ && !job_->saving && job_->generation == generation_);
}

bool MeshCollision::saving_allowed() const {
  return !archive_only_ && !gate_->suspended() && !checkpoint_blocked_ && !binding_.empty() && !reading_sidecar() &&
         !unreadable_;
}

void MeshCollision::step_sidecar() {
  if (task_ && task_->done()) finish_io();
  if (!task_ && load_requested_) {
    load_requested_ = false;
    start_io(false);
  }
}

void MeshCollision::start_io(bool saving) {
  auto job = std::make_shared<SidecarJob>();
  job->generation = generation_;
  job->room_id = room_id_;
  job->binding = binding_;
  job->saving = saving;
  job->legacy_planes_path = legacy_planes_path_;
  job->archive_only = archive_only_;
  if (saving) {
    job->gate = gate_;
    job->snapshot.reserve(archive_.archive().size());
    for (const auto& [key, tile] : archive_.archive()) job->snapshot.push_back(tile);
    job->finished = finished_;
    job->floor_plane = floor_plane_;
    if (plane_snapshot_) job->planes = plane_snapshot_();
  }
  job_ = job;
  const RoomMeshStore store = *store_;
  task_ = JobPool::of(*tree()).submit<bool>(FILE_TASK, [job, store](const CancelFlag&) {
    job->run(store);
    return true;
  });
}

void MeshCollision::finish_io(bool exiting) {
  if (!task_) return;
  JobPool::of(*tree()).wait(*task_);
  SidecarJobPtr job = std::move(job_);
  task_.reset();
  job_.reset();
  if (job->generation != generation_) return;
  if (job->saving) {
    // A save staged while the gate was suspended was discarded: nothing to report.
    if (job->gate->suspended()) return;
    save_failed_ = !job->saved;
    if (!job->saved) {
      log::warn("%s", SAVE_FAILED);
      // The changes it carried are still unsaved: the policy and the exit
      // flush try again.
      dirty_ = true;
    }
    return;
  }
  unreadable_ = job->loaded && job->loaded->unreadable;
  if (exiting) return;
  finish_load(*job);
}

void MeshCollision::finish_load(SidecarJob& job) {
  const MeshLoadResult& loaded = *job.loaded;
  finished_ = loaded.finished || (archive_only_ && !loaded.tiles.empty());
  save_failed_ = false;
  saved_floor_ = loaded.floor_plane;
  archive_.queue(loaded.tiles, true);
  set_status_for_archive();
  cache_installing_ = !archive_.archive().empty();
  if (!loaded.reason.empty()) cache_result_ = loaded.reason;
  else if (archive_.archive().empty()) cache_result_ = "no usable cached tiles";
  if (job.planes) planes_restored.emit(*job.planes);
}

void MeshCollision::save_when_stable(std::int64_t now) {
  if (!dirty_ || !saving_allowed()) return;
  if (save_deadline_ == 0) save_deadline_ = now + SAVE_DELAY_MS;
  // A finished capture saves at once, but a save that failed waits out the
  // delay before it tries again.
  const bool due = (finished_ && !save_failed_) || now >= save_deadline_;
  if (!due || task_) return;
  dirty_ = false;
  save_deadline_ = 0;
  start_io(true);
}

void MeshCollision::flush(bool exiting) {
  if (!tree()) return;
  if (task_) finish_io(exiting);
  if (!dirty_ || !saving_allowed()) return;
  dirty_ = false;
  save_deadline_ = 0;
  start_io(true);
  finish_io(exiting);
}

void MeshCollision::_exit_tree() { flush(true); }

void MeshCollision::open_cache_attempt() {
  cache_attempt_start_ = now_ms();
  first_collider_ms_ = -1;
  cache_result_.clear();
}

void MeshCollision::log_cache() {
  if (cache_attempt_start_ < 0 || cache_result_.empty()) return;
  const bool restored = cache_result_.rfind("tiles=", 0) == 0;
  const std::string first = restored ? cache_result_ : "reject=" + cache_result_;
  const std::string ms = first_collider_ms_ < 0 ? "n/a" : std::to_string(first_collider_ms_);
  log::line("ROOM_MESH_CACHE", "%s first_collider_ms=%s", log::escape(first).c_str(), ms.c_str());
  cache_attempt_start_ = -1;
}

}  // namespace orv::shell
