// The room's side of its tracked planes: when they are sampled, where the
// saved ones come from and go to, and the floor they measure.
#include "shell/room/room.h"

#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "shell/core/companion_view.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_scheduler.h"
#include "shell/room/mesh/room_mesh_store.h"
#include "shell/room/planes/plane_store.h"
#include "shell/room/planes/relock_solver.h"
#include "shell/room/planes/room_planes.h"

namespace orv::shell {

std::vector<PlaneRecord> Room::tracked_planes() const { return planes_ ? planes_->surfaces() : std::vector<PlaneRecord>(); }

void Room::step_planes(bool tracking) {
  if (mode_ == Mode::Pc) return;
  if (tracking && (provisional_ || mesh_->can_sample() || companion_needs_floor())) {
    // A provisional room has no confirmed frame yet, so planes are sampled relative to the relock
    // seed; otherwise the room's own transform is used. The inverse takes world positions into
    // that frame.
    planes_->start((provisional_ ? relock_.seed() : global_transform()).affine_inverse());
  } else if (planes_->running()) {
    planes_->stop();
  }
}

std::string Room::planes_path(const std::string& binding) const {
  // An empty binding has no file, and callers get an empty path instead of one shared by all
  // unbound meshes.
  if (binding.empty()) return "";
  return fs::join(tree()->paths().user(SAVE_DIR), RoomMeshStore::encode_room_id(room_id_) + "." + binding + ".planes.json");
}

std::vector<PlaneRecord> Room::saved_planes(const std::string& binding) const {
  if (binding.empty()) return {};
  const RoomMeshStore store(tree()->paths().user_dir());
  MeshRegistration registration = store.registration(room_id_, binding);
  // The planes stored with the mesh come first. A stored but empty list counts as an answer too,
  // so the older separate file is read only when the registration holds no list at all.
  if (registration.planes) return std::move(*registration.planes);
  std::vector<PlaneRecord> legacy = PlaneStore::load_records(planes_path(binding));
  if (legacy.empty()) return {};
  const MeshLoadResult mesh = store.load_result(room_id_, binding);
  // Planes from the separate file are checked against the saved mesh tiles and floor before they
  // are used.
  return RelockSolver::corroborate(legacy, mesh.tiles, mesh.floor_plane);
}

void Room::restore_mesh_planes(const std::vector<PlaneRecord>& snapshot) {
  // A restore is ignored if it arrives for another room or during a provisional lock. Noting the
  // generation below keeps reload_planes() from emptying what was just loaded.
  if (provisional_ || mesh_->room_id() != room_id_) return;
  planes_->load_snapshot(snapshot);
  planes_generation_ = mesh_->generation();
}

void Room::checkpoint_planes() {
  if (state_ != RoomState::Locked || provisional_ || !planes_->running() || !mesh_->has_plane_snapshot() ||
      !mesh_->can_sample() || (mesh_->archived_tiles() == 0 && !mesh_->floor_plane())) {
    return;
  }
  // Nothing is written here: marking the mesh dirty is enough, as the planes are saved with it.
  // The checks above demand a confirmed lock, running samples and a mesh with at least a tile or a
  // floor.
  mesh_->set_dirty();
}

void Room::reload_planes() {
  if (mesh_->has_plane_snapshot() || mode_ == Mode::Pc) {
    // Emptied once per mesh generation; the mesh's read brings them back.
    if (planes_generation_ != mesh_->generation()) {
      planes_->load_snapshot({});
      planes_generation_ = mesh_->generation();
    }
    return;
  }
  planes_->load_saved(planes_path(mesh_binding_));
}

// ---- The floor ----------------------------------------------------------------------

bool Room::companion_needs_floor() const {
  const CompanionView* companion = CompanionView::of(tree());
  return mode_ != Mode::Pc && companion && companion->needs_floor() && surfaces_ &&
         surfaces_->floor_source() == "from headset";
}

void Room::step_floor() {
  // A tracked floor plane replaces the headset's estimate for the standing
  // companion even once the mesh has a floor.
  if (companion_needs_floor()) {
    sample_floor();
    return;
  }
  // The saved floor goes before any new measurement, and a finished room takes no new floor.
  // Otherwise tracked planes are sampled first and the mesh's own candidate follows.
  if (const auto& saved = mesh_->saved_floor()) {
    install_floor(*saved, "saved_room");
    return;
  }
  if (mesh_->finished()) return;
  sample_floor();
  if (const auto& candidate = mesh_->scheduler()->floor_candidate()) install_floor(*candidate, "mesh_patch");
}

void Room::sample_floor() {
  // Once the mesh has a floor, sampling stops unless the companion still stands on the headset's
  // estimate.
  if (mesh_->floor_plane() && !companion_needs_floor()) return;
  const Vec3 up = mesh_->up();
  std::optional<PlaneRecord> best;
  for (const PlaneRecord& r : planes_->surfaces("floor")) {
    // Only planes seen live count, and their normal must lie within about 18 degrees of up, since
    // cos 18° is about 0.95.
    if (r.seen != "live" || glm::dot(normalized(r.room_from_plane.basis[1]), up) < 0.95f) continue;
    // The largest area wins: 2 by 3 (6) beats 1 by 4 (4). On a tie the earlier plane stays.
    if (!best || r.extents.x * r.extents.y > best->extents.x * best->extents.y) best = r;
  }
  // Only the height comes from the plane. Its small tilt is dropped by using the room's up as the
  // normal.
  if (best) install_floor(Plane(up, best->room_from_plane.origin), "tracked_plane");
}

}  // namespace orv::shell
