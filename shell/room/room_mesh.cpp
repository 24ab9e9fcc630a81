// The room's side of the room mesh: its source, the binding at every lock,
// the scan of tracked frames, the per-physics-frame commit and what follows
// it, the occlusion rule, the room status pill and the Room tab's controls.
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_interface.h"
#include "shell/core/pointer_view.h"
#include "shell/core/room_holds.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_feedback.h"
#include "shell/room/mesh/room_mesh_scheduler.h"
#include "shell/room/mesh/room_mesh_source_android.h"
#include "shell/room/mesh/room_mesh_source_desktop.h"
#include "shell/room/planes/room_planes.h"
#include "shell/room/room.h"

namespace orv::shell {

namespace {

constexpr float kDesktopScanAhead = 2.5f;
// Half extents, so the desktop scan box is 6 by 3 by 6 overall. Only the desktop source sets them
// on the scheduler.
const Vec3 kDesktopHalfExtent{3.0f, 1.5f, 3.0f};
constexpr const char* kNoMeshReason = "Using planes. Open Room to refresh.";

}  // namespace

// ---- Source and readiness --------------------------------------------------------------------

void Room::choose_mesh_source() {
  if (tree()->os().has_feature("android")) {
    set_mesh_source(std::make_unique<RoomMeshSourceAndroid>());
  } else if (find_child("DesktopRoom")) {
    set_mesh_source(std::make_unique<RoomMeshSourceDesktop>());
    mesh_->scheduler()->set_half_extent(kDesktopHalfExtent);
  }
}

// Needs mesh_ to exist, unlike archived_mesh_tiles(), which answers 0 before then. The result is
// null when no source has been chosen.
RoomMeshSource* Room::mesh_source() const { return mesh_->scheduler()->source(); }

int Room::archived_mesh_tiles() const { return mesh_ ? mesh_->archived_tiles() : 0; }

void Room::set_mesh_source(std::unique_ptr<RoomMeshSource> source) {
  RoomMeshScheduler* scheduler = mesh_->scheduler();
  RoomMeshSource* old = scheduler->source();
  RoomMeshSource* next = source.get();
  if (next == old) return;
  // The mesh is reset while the old source is still in place, so nothing read from that source
  // carries over to the next one.
  mesh_->reset(RoomMeshTypes::STATUS_UNAVAILABLE);
  // The old source's acquiring ends with it: new things no longer wait on it.
  mesh_pauses_things_ = false;
  // The raw pointer was taken before the move because source is empty once add_child() owns the
  // node. The old node is freed last, when the scheduler no longer points at it. A null source
  // simply leaves the scheduler without one.
  scheduler->set_source(next);
  if (next) mesh_->add_child(std::move(source));
  if (old) old->queue_free();
}

std::string Room::mesh_readiness() {
  RoomMeshSource* source = mesh_source();
  auto* desktop = dynamic_cast<RoomMeshSourceDesktop*>(source);
  if (desktop && find_child("DesktopRoom")) {
    // The simulator gets the room's current faces and transform on each query, so its availability
    // is judged on the room as it stands now. This is why asking for readiness is not a const
    // operation.
    desktop->use_simulator(surfaces_->faces(), global_transform());
    return desktop->availability();
  }
  // Faces still held while there is no DesktopRoom belong to a room that is gone, so they must not
  // count as a usable mesh.
  if (desktop && !desktop->simulator_faces().empty()) return RoomMeshTypes::STATUS_UNAVAILABLE;
  return source ? source->availability() : std::string(RoomMeshTypes::STATUS_UNAVAILABLE);
}

// ---- Binding -----------------------------------------------------------------------------------

std::string Room::pick_binding(const std::string& method) {
  if (mode_ == Mode::Pc) return mesh_binding_;
  if (dynamic_cast<RoomMeshSourceDesktop*>(mesh_source()))
    return find_child("DesktopRoom") ? "simulator-v1" : "desktop-fixture-v1";
  if (mode_ == Mode::Headset && (method == "anchor" || method == "qr")) {
    // Only an anchor or QR lock may read or create the saved binding. The first such lock makes a
    // random id and writes it to the record before returning it; later locks get the same id back
    // and find the same mesh files.
    std::string binding = record_.mesh_binding();
    if (!binding.empty()) return binding;
    binding = RoomRecord::random_id();
    // A record that cannot be saved leaves the mesh unbound.
    if (!record_.write({{"mesh_binding", binding}})) return "";
    return binding;
  }
  // Other lock methods keep the current binding only within the same room. If "ab" was bound in
  // room A, locking room B this way gives an empty binding.
  return mesh_binding_room_ == room_id_ ? mesh_binding_ : "";
}

void Room::begin_mesh(const std::string& method, bool same_unbound_frame) {
  // The binding must be picked before mesh_binding_room_ is updated: pick_binding() compares that
  // field with room_id_ to see whether the old binding still belongs here.
  mesh_binding_ = pick_binding(method);
  mesh_binding_room_ = room_id_;
  // The floor the proxies know (the headset's estimate, the desktop room's).
  std::optional<Plane> known_floor;
  // The first face of kind "floor" wins; without one the mesh begins with no known floor.
  for (const SurfaceFace& face : surfaces_->faces()) {
    if (face.kind == "floor") {
      known_floor = face.plane;
      break;
    }
  }
  const bool headset = mode_ == Mode::Headset;
  // Readiness goes in as a callback, so the mesh can ask again later instead of relying on one
  // answer. Only the headset passes a planes path, and that path is empty too when the mesh is
  // unbound.
  mesh_->begin(room_id_, mesh_binding_, [this] { return mesh_readiness(); }, known_floor, mesh_->up(),
               same_unbound_frame, headset ? planes_path(mesh_binding_) : "", mode_ == Mode::Pc);
  if (headset) mesh_->set_plane_snapshot([this] { return planes_->surfaces(); });
  else mesh_->set_plane_snapshot(nullptr);
  mesh_->set_floor_proxy(surfaces_->floor_proxy_rid());
  // If the mesh is usable at once, things are paused here already; mesh_physics_step() then works
  // out anew on each run whether they still have to wait.
  mesh_usable_at_lock_ = mesh_->usable();
  if (mesh_usable_at_lock_) pause_mesh_things();
}

// Clears the two latches update_room_pill() sets, so the pill can go through its scanning stage
// again for this lock.
void Room::mesh_locked() {
  mesh_room_ready_ = false;
  mesh_restored_shown_ = false;
  mesh_->feedback()->set_status("");
}

void Room::mesh_unlocked(RoomState next) {
  const bool lost = next == RoomState::Lost;
  mesh_->fence(lost ? RoomMeshTypes::STATUS_LOST : RoomMeshTypes::STATUS_UNAVAILABLE);
  // Freshness is dropped before the occlusion update at the end, which therefore hides the
  // occluders. A refresh still waiting is dropped too, so it cannot run against the next lock.
  mesh_fresh_ = false;
  mesh_refresh_requested_ = false;
  mesh_->feedback()->set_status(lost ? RoomMeshTypes::STATUS_LOST : "", lost ? RoomMeshTypes::WAITING : "");
  update_room_occlusion();
}

// ---- Frame step ----------------------------------------------------------------------------------

bool Room::pc_tracking() const {
  XRInterface* xr = xr_.get();
  return xr && xr->session_state() == SessionState::Focused && head_pose_valid();
}

void Room::step_mesh(double now, bool tracking, bool easing) {
  const bool was_fresh = mesh_fresh_;
  // Everything below depends on this flag: the frame must be both locked and tracked. Occlusion is
  // updated before the early returns, so it also turns off in the frame where tracking stops.
  mesh_fresh_ = locked() && tracking;
  update_room_occlusion();
  if (!mesh_fresh_) {
    // The scheduler is paused only on the change from fresh to stale, while growth is paused and
    // the hit cleared on every stale frame.
    if (was_fresh) mesh_->scheduler()->pause();
    mesh_->pause_growth();
    mesh_->feedback()->clear_hit();
    return;
  }
  // While the frame is easing, growth waits. A requested refresh stays set and runs in the first
  // frame that gets past this point.
  if (easing) {
    mesh_->pause_growth();
    return;
  }
  if (mesh_refresh_requested_) {
    mesh_refresh_requested_ = false;
    // With a provider available the refresh starts directly; otherwise it carries the readiness
    // callback so that availability can be asked again.
    if (mesh_->provider_available()) mesh_->refresh();
    else mesh_->refresh([this] { return mesh_readiness(); });
  }
  Viewport* view = Viewport::of(this);
  Camera* camera = view ? view->camera() : nullptr;
  if (!camera) return;
  const Transform3D eye = camera->global_transform();
  Vec3 focus = eye.origin;
  if (find_child("DesktopRoom")) {
    // The view direction is flattened, so looking up or down does not move the scan off the
    // camera's height. From (0, 1.6, 0), looking along -Z and somewhat down, the focus is (0, 1.6,
    // -2.5). Looking straight down leaves a zero vector, which cannot be normalized, and the focus
    // stays at the eye.
    Vec3 ahead = -eye.basis[2];
    ahead.y = 0.0f;
    if (glm::dot(ahead, ahead) > 0.0f) focus += normalized(ahead) * kDesktopScanAhead;
  }
  std::optional<GazeRay> gaze;
  if (PointerView* pointer = PointerView::of(tree())) {
    if (const AimRay ray = pointer->live_gaze_ray()) gaze = GazeRay{ray.origin, ray.direction};
  }
  mesh_->scan(now, focus, eye.origin, gaze);
}

// ---- Physics frame ---------------------------------------------------------------------------------

std::optional<std::pair<Vec3, Vec3>> Room::mesh_drop_segment() const {
  // With no colliders pending nothing can block a drop, so the children are not walked. Otherwise
  // the first visible, paused body whose drop segment meets a pending collider supplies the
  // segment for commit().
  if (mesh_->colliders().pending().empty()) return std::nullopt;
  for (Node* child : content_->children()) {
    auto* body = dynamic_cast<RigidBody*>(child);
    if (!body || !body->is_visible_in_tree() || !body->has_meta("room_paused")) continue;
    const auto segment = RoomHolds::drop_segment(*body);
    if (mesh_->pending_on(segment)) return segment;
  }
  return std::nullopt;
}

void Room::mesh_physics_step() {
  std::optional<std::pair<Vec3, Vec3>> aim;
  if (PointerView* pointer = PointerView::of(tree())) {
    const AimRay ray = pointer->ray();
    if (ray) aim = std::pair<Vec3, Vec3>(ray.origin, ray.direction);
  }
  // The commit comes first: the calls after it read the mesh's live state and redraw the overlay,
  // and must see the colliders of this physics frame.
  mesh_->commit(aim, mesh_drop_segment());
  surfaces_->set_mesh_collision_live(mesh_->live());
  mesh_->update_overlay();
  const RoomMeshScheduler& scheduler = *mesh_->scheduler();
  // Acquiring means the sidecar is being read, or a usable provider is mapping or has not mapped
  // anything yet. A held scheduler never counts, so things do not wait on a scan that is standing
  // still.
  const bool acquiring =
      scheduler.status() != RoomMeshTypes::STATUS_HELD &&
      (mesh_->reading_sidecar() || (mesh_->provider_available() && mesh_->usable() && (mesh_->mapping() || !mesh_->mapped())));
  mesh_pauses_things_ = acquiring;
  update_room_pill();
}

// ---- Occlusion and the pill ---------------------------------------------------------------------------

void Room::update_room_occlusion() {
  // The occluders cut the view open to the passthrough behind them. The
  // desktop draws its grey room instead, whose faces the mesh lies on: cut
  // there, they would leave holes in the room.
  const bool show = mode_ != Mode::Desktop && !pcvr_aligning_ && occlusion_suppressors_.empty() && room_occlusion_ &&
                    mapping_enabled_ && locked() && mesh_fresh_ && !mesh_->fenced() && !mesh_->clear_installed() &&
                    !mesh_->archive().empty();
  mesh_->feedback()->present_occlusion(show);
}

void Room::update_room_pill() {
  const std::string status = mesh_->presentation_status();
  RoomMeshFeedback& pill = *mesh_->feedback();
  if (status == RoomMeshTypes::STATUS_RESTORING) return pill.set_status(status);
  if (status == RoomMeshTypes::STATUS_SAVED || status == RoomMeshTypes::STATUS_FINISHED) {
    // Once the saved or finished status has been shown, later scanning, live and held statuses
    // leave the pill empty until mesh_locked() clears the latch.
    mesh_restored_shown_ = true;
    return pill.set_status(status);
  }
  if (status == RoomMeshTypes::STATUS_SCANNING || status == RoomMeshTypes::STATUS_LIVE ||
      status == RoomMeshTypes::STATUS_HELD) {
    if (mesh_restored_shown_) return pill.set_status("");
    // Near support or a near floor has to be seen only once. From then on the pill says live, even
    // if both drop out again; before that, a live or held status is still shown as scanning.
    if (mesh_->colliders().near_support || mesh_->scheduler()->near_floor_seen()) mesh_room_ready_ = true;
    return pill.set_status(mesh_room_ready_ ? RoomMeshTypes::STATUS_LIVE : RoomMeshTypes::STATUS_SCANNING);
  }
  if (status == RoomMeshTypes::STATUS_PERMISSION) return pill.set_status(status, MeshCollision::PERMISSION_GUIDE);
  if (status == RoomMeshTypes::STATUS_NO_MESH) return pill.set_status(status, kNoMeshReason);
  pill.set_status(status);
}

// ---- Queries and the Room tab ---------------------------------------------------------------------------

std::string Room::mesh_status() const { return mesh_->presentation_status(); }

std::string Room::mesh_readout() const { return mesh_->readout(); }

bool Room::mesh_finished() const { return mesh_->finished(); }

// Only notes the request. step_mesh() carries it out in a later tracked frame, so several calls
// before then result in one refresh.
void Room::refresh_mesh() {
  if (locked() && !mesh_->finished() && mesh_source()) mesh_refresh_requested_ = true;
}

bool Room::finish_mesh() {
  // The room is not finished on a stale frame, and a refusal by finish_room() leaves the waiting
  // refresh and the plane sampling as they were.
  if (!surface_frame_fresh() || !mesh_->finish_room()) return false;
  mesh_refresh_requested_ = false;
  if (planes_->running()) planes_->stop();
  return true;
}

void Room::scan_more_mesh() {
  if (!locked() || mode_ == Mode::Pc) return;
  mesh_->scan_more([this] { return mesh_readiness(); });
}

void Room::set_show_room(bool on) {
  mesh_->set_overlay(on);
  mesh_->update_overlay();
}

bool Room::show_room() const { return mesh_->overlay(); }

void Room::set_room_occlusion(bool on) {
  room_occlusion_ = on;
  update_room_occlusion();
}

// Suppressors are kept by tag, and occlusion returns only when the set is empty. With "a" and "b"
// both set, releasing "a" changes nothing yet. Setting one tag twice still needs only one release.
void Room::set_occlusion_suppressed(const std::string& tag, bool suppressed) {
  if (suppressed) occlusion_suppressors_.insert(tag);
  else occlusion_suppressors_.erase(tag);
  update_room_occlusion();
}

// Null means there is no saved mesh fit to show in a trusted frame. Unlike the occlusion rule,
// this ignores the mode, the suppressors and the wearer's occlusion setting.
RoomMeshFeedback* Room::saved_mesh_feedback() const {
  if (!surface_frame_fresh() || mesh_->fenced() || mesh_->clear_installed() || mesh_->archive().empty()) return nullptr;
  return mesh_->feedback();
}

}  // namespace orv::shell
