#include "shell/room/mesh/mesh_collision.h"

#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "shell/room/mesh/room_mesh_store.h"
#include "shell/room/mesh/room_mesh_tiles.h"
#include "shell/room/planes/plane_store.h"
#include "shell/room/planes/relock_solver.h"

namespace orv::shell {

MeshCollision::MeshCollision() : Node3D("MeshCollision") { set_process(true); }

MeshCollision::~MeshCollision() = default;

double MeshCollision::now() const { return tree() ? double(tree()->now_us()) / 1e6 : 0.0; }

void MeshCollision::set_floor(std::optional<Plane> plane, bool observed) {
  const bool changed = !same_plane(floor_plane_, plane);
  floor_plane_ = plane;
  if (changed && observed) set_dirty();
}

// ---- Binding and the file ----------------------------------------------------------------

void MeshCollision::begin(const std::string& room_id, const std::string& binding, bool same_unbound_frame,
                          const std::string& legacy_planes_path, bool archive_only) {
  const bool keep = room_id == room_id_ && binding == binding_ && archive_only == archive_only_ &&
                    (!binding.empty() || same_unbound_frame);
  if (!keep) reset(RoomMeshTypes::STATUS_UNAVAILABLE);
  room_id_ = room_id;
  binding_ = binding;
  legacy_planes_path_ = legacy_planes_path;
  archive_only_ = archive_only;
  if (!binding_.empty() && !read_started_ && tree()) start_read();
}

void MeshCollision::reset(const std::string& status) {
  if (tree()) {
    if (read_) JobPool::of(*tree()).wait(*read_);
    if (save_) JobPool::of(*tree()).wait(*save_);
  }
  read_.reset();
  finish_save();
  ++generation_;
  read_started_ = false;
  dirty_ = false;
  finished_ = false;
  floor_plane_.reset();
  saved_floor_.reset();
  archived_tiles_ = 0;
  archive_indices_ = 0;
  fence(status);
}

void MeshCollision::start_read() {
  read_started_ = true;
  read_generation_ = generation_;
  const std::string dir = tree()->paths().user_dir(), room = room_id_, binding = binding_,
                    legacy = legacy_planes_path_;
  read_ = JobPool::of(*tree()).submit<FileRead>(READ_TASK, [dir, room, binding, legacy](const CancelFlag&) {
    const RoomMeshStore store(dir);
    const MeshRegistration registration = store.registration(room, binding);
    FileRead out;
    out.floor = registration.floor_plane;
    if (registration.planes) {
      out.planes = registration.planes;
    } else if (!legacy.empty() && fs::exists(legacy)) {
      // An old plane file counts only where the saved mesh confirms it.
      const MeshLoadResult load = store.load_result(room, binding);
      out.planes = RelockSolver::corroborate(PlaneStore::load_records(legacy), load.tiles, load.floor_plane);
    }
    return out;
  });
}

void MeshCollision::finish_read() {
  if (!read_ || !read_->done()) return;
  const FileRead result = read_->result();
  read_.reset();
  if (read_generation_ != generation_) return;
  saved_floor_ = result.floor;
  if (result.planes) planes_restored.emit(*result.planes);
}

bool MeshCollision::saving_allowed() const {
  return !binding_.empty() && !archive_only_ && !checkpoints_suspended() && !checkpoints_blocked_ && !reading();
}

void MeshCollision::set_dirty() {
  if (dirty_) return;
  dirty_ = true;
  save_at_ = now() + (finished_ ? 0.0 : SAVE_DELAY);
}

std::function<bool(const CancelFlag&)> MeshCollision::save_work() {
  std::optional<std::vector<PlaneRecord>> planes;
  if (plane_snapshot_) planes = plane_snapshot_();
  return [dir = tree()->paths().user_dir(), room = room_id_, binding = binding_, finished = finished_,
          floor = floor_plane_, planes = std::move(planes), gate = checkpoints_](const CancelFlag&) {
    const RoomMeshStore store(dir);
    if (!store.stage_save(room, binding, {}, finished, floor, planes)) return false;
    std::lock_guard<std::mutex> hold(gate->lock);
    if (gate->suspended) {
      store.discard_save(room);
      return false;
    }
    return store.publish_save(room);
  };
}

void MeshCollision::start_save() {
  dirty_ = false;
  save_ = JobPool::of(*tree()).submit<bool>(SAVE_TASK, save_work());
}

void MeshCollision::finish_save() {
  if (!save_ || !save_->done()) return;
  if (!save_->result()) log::warn("the room mesh file of %s was not saved", log::escape(room_id_).c_str());
  save_.reset();
}

void MeshCollision::_process(double) {
  finish_read();
  finish_save();
  if (dirty_ && !save_ && now() >= save_at_ && saving_allowed()) start_save();
}

void MeshCollision::_exit_tree() {
  if (read_) JobPool::of(*tree()).wait(*read_);
  read_.reset();
  if (save_) JobPool::of(*tree()).wait(*save_);
  finish_save();
  // What changed since the last save is not lost with the program.
  if (dirty_ && saving_allowed()) {
    dirty_ = false;
    if (!save_work()(CancelFlag())) log::warn("the room mesh file of %s was not saved", log::escape(room_id_).c_str());
  }
}

void MeshCollision::fence(const std::string& status) {
  fenced_ = true;
  status_ = status;
}

Error MeshCollision::suspend_checkpoints_around(const std::function<Error()>& save) {
  std::lock_guard<std::mutex> hold(checkpoints_->lock);
  const Error e = save();
  if (e == Error::Ok) checkpoints_->suspended = true;
  return e;
}

void MeshCollision::suspend_checkpoints() {
  std::lock_guard<std::mutex> hold(checkpoints_->lock);
  checkpoints_->suspended = true;
}

void MeshCollision::resume_checkpoints() {
  std::lock_guard<std::mutex> hold(checkpoints_->lock);
  checkpoints_->suspended = false;
}

bool MeshCollision::checkpoints_suspended() const {
  std::lock_guard<std::mutex> hold(checkpoints_->lock);
  return checkpoints_->suspended;
}

Vec3 MeshCollision::up() const {
  // World up carried into the room frame (the parent's).
  if (auto* room = dynamic_cast<const Node3D*>(parent())) return normalized(room->global_transform().basis.xform_inv(Vec3(0, 1, 0)));
  return Vec3(0, 1, 0);
}

MeshHit MeshCollision::surface_hit(const Vec3&, const Vec3&, const std::string&, float) const {
  if (permission_needed_) return RoomMeshTypes::miss(PERMISSION_GUIDE);
  if (status_ == RoomMeshTypes::STATUS_LOST) return RoomMeshTypes::miss(RoomMeshTypes::WAITING);
  if (!usable()) return RoomMeshTypes::miss("Room mesh unavailable.");
  return RoomMeshTypes::miss("Scan the tabletop, or open Room and choose Refresh.");
}

MeshHit MeshCollision::support_at(const Vec3& point, const std::string& kind) const {
  const Vec3 u = up();
  return surface_hit(point + u * SUPPORT_REACH, -u, kind, 2 * SUPPORT_REACH);
}

std::string MeshCollision::classify(const Vec3& point, const Vec3& normal) const {
  const Vec3 u = up();
  const float d = glm::dot(normalized(normal), u);
  if (d >= 0.95f && floor_plane_) {
    const float height = floor_plane_->distance_to(point);
    if (height >= 0.3f) return "table";
    if (std::abs(height) <= 0.08f) return "floor";
  }
  if (std::abs(d) <= 0.25f) return "wall";
  return "any";
}

}  // namespace orv::shell
