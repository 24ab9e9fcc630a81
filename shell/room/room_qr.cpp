// The room's QR lock: the first lock of a room, the provisional seed of a
// room with saved data, the confirmation, the anchor saved after a verified
// QR lock, the wall probe that follows a lock, and forgetting the room.
#include "shell/room/room.h"

#include <cstdio>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"
#include "shell/room/anchor_store.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/planes/room_planes.h"
#include "shell/room/qr_lock.h"

namespace orv::shell {

namespace {

std::string size_text(const Vec2& v) {
  char out[64];
  std::snprintf(out, sizeof out, "(%.3f, %.3f)", double(v.x), double(v.y));
  return out;
}

}  // namespace

void Room::lock_from_qr(const Transform3D& qr_world, double now) {
  if (!mapping_enabled_ || record_.recovery_pending()) return;
  if (record_.has_saved_data()) {
    begin_provisional(qr_world * record_.transform("room_from_qr").affine_inverse(), now);
    return;
  }
  XRInterface* xr = xr_.get();
  const bool floor_relative = xr && is_floor_relative(xr->play_area_mode());
  const Transform3D room_from_qr = QrLock::first_room_from_qr(qr_world, play_space(), floor_relative);
  if (!record_.write({{"room_from_qr", RoomRecord::transform_value(room_from_qr)}})) {
    show_prompt(FRAME_NOT_SAVED);
    return;
  }
  confirm_qr(qr_world * room_from_qr.affine_inverse(), now);
}

void Room::begin_provisional(const Transform3D& seed, double now) {
  fence_anchor_writes();
  mesh_->reset(RoomMeshTypes::STATUS_UNAVAILABLE);
  mesh_->set_floor(std::nullopt);
  probe_.cancel();
  surfaces_->clear();
  planes_->stop();
  planes_->load_snapshot({});
  std::vector<PlaneRecord> saved = saved_planes(record_.mesh_binding());
  const bool usable = relock_fits_.usable_reference(saved);
  relock_fits_.cancel();
  relock_.begin(now, seed, std::move(saved), usable, planes_->sample_serial());
  provisional_ = true;
  content_->hide();
  content_->set_process(false);
  content_->set_physics_process(false);
  publish(RoomState::Searching, "qr");
  show_prompt(relock_.begin_prompt());
}

void Room::step_provisional(double now, bool tracking) {
  // The planes are sampled in the seed's frame.
  const QrRelock::Result r = relock_.step(now, tracking, *relock_planes_, &relock_fits_);
  if (!r.prompt.empty()) show_prompt(r.prompt);
  if (r.confirm) confirm_qr(*r.confirm, now);
}

void Room::retry_qr_seed() {
  provisional_ = false;
  relock_fits_.cancel();
  planes_->stop();
  planes_->load_snapshot({});
  publish(RoomState::Searching, "qr");
}

void Room::confirm_qr(const Transform3D& frame, double now) {
  headset_geometry(frame);
  begin_wall_probe(now);
  lock_frame(frame, "qr");
  save_verified_qr_anchor(now);
}

bool Room::issue_current(const AnchorIssue& issue) const {
  return state_ == RoomState::Locked && !provisional_ && method_ == "qr" && issue.epoch == anchor_epoch_;
}

void Room::save_verified_qr_anchor(double now) {
  if (state_ != RoomState::Locked || provisional_ || record_.recovery_pending() || method_ != "qr") return;
  if (anchors_->save_pending()) {
    // Run again once tracking holds and the store is idle, in this epoch.
    retry_anchor_epoch_ = std::int64_t(anchor_epoch_);
    return;
  }
  const AnchorPlan plan = record_.plan_anchor_save();
  log::line("ORVANE_ANCHOR", "result=verified_qr uuid=%s", log::escape(plan.uuid).c_str());
  if (!plan.uuid.empty() && plan.replace == plan.uuid && (plan.pending || anchors_->find_anchor(plan.uuid, now))) return;
  const std::string replace = plan.unknown ? "" : plan.replace;
  const AnchorIssue issue = record_.issue(anchor_epoch_, replace);
  XRServer* server = tree()->service<XRServer>();
  Transform3D raw = play_space().affine_inverse() * transform();
  raw.origin /= server ? server->world_scale() : 1.0f;
  AnchorSaveCallbacks cb;
  cb.retired = [this, issue](RetireOutcome o) { return record_.retire_anchor(o, issue, issue_current(issue)); };
  cb.mark_pending = [this, issue] { return record_.mark_pending(issue, issue_current(issue)); };
  cb.saved = [this, issue](const std::string& uuid, const Transform3D& anchor_from_room) {
    record_.save_anchor(uuid, anchor_from_room, issue, issue_current(issue));
  };
  cb.failed = [this, issue](bool definite) { record_.clear_pending(definite, issue, issue_current(issue)); };
  anchors_->start_save(raw, replace, std::move(cb), plan.pending || plan.unknown, !plan.unknown);
}

// ---- The wall behind the code -----------------------------------------------------

void Room::begin_wall_probe(double now) {
  if (!wall_results_.count(room_id_) && record_.has("room_from_qr")) probe_.begin(now, record_.transform("room_from_qr"));
}

void Room::step_wall_probe(double now, bool can_sample) {
  if (!probe_.is_active()) return;
  const WallProbe::Answer a = probe_.step(now, can_sample, can_sample ? world_to_room(origin_transform()) : Transform3D());
  if (a.outcome == WallProbe::Outcome::Probing) return;
  if (a.outcome == WallProbe::Outcome::TimedOut) {
    wall_results_[room_id_] = std::nullopt;
    log::line("ORVANE_WALL", "label=QR_FALLBACK offset_from_qr_m=0 extents_m=unbounded");
    return;
  }
  wall_results_[room_id_] = a.wall;
  surfaces_->tracked_wall(a.wall);
  log::line("ORVANE_WALL", "label=WALL offset_from_qr_m=%.3f extents_m=%s tracked_extents_m=%s", -double(a.wall.depth),
            size_text(a.wall.extent * 2.0f).c_str(), size_text(a.wall.source_size).c_str());
}

// ---- Forgetting the room ------------------------------------------------------------

bool Room::forget_mesh() {
  if (mode_ == Mode::Pc) return false;
  if (mode_ == Mode::Headset) return forget_headset();
  mesh_->forget([this] { return mesh_readiness(); });
  // The saved planes go with the mesh, and a measured floor the mesh does
  // not share is forgotten too.
  planes_->forget_saved();
  if (!surfaces_->floor_is_live()) {
    // A floor measured from the saved room or the mesh goes with them.
    surfaces_->clear_floor();
    mesh_->set_floor_proxy(surfaces_->floor_proxy_rid());
    mesh_->set_floor(std::nullopt);
    floor_changed.emit();
  }
  auto it = measured_floors_.find(room_id_);
  const auto& mesh_floor = mesh_->floor_plane();
  if (it != measured_floors_.end() &&
      (!mesh_floor || !is_equal_approx(it->second.normal, mesh_floor->normal) || it->second.d != mesh_floor->d)) {
    measured_floors_.erase(it);
  }
  return true;
}

bool Room::forget_headset() {
  if (record_.recovery() == RoomRecord::Recovery::UnreadableRecord) {
    // The wearer must never be locked out of the room for good: the
    // unreadable record is kept aside and the room starts afresh.
    if (!record_.set_aside_unreadable()) return false;
    mesh_->set_checkpoints_blocked(false);
    measured_floors_.erase(room_id_);
    wall_results_.erase(room_id_);
    probe_.cancel();
    lock("auto");
    return true;
  }
  if (record_.recovery_pending() || (!provisional_ && state_ != RoomState::Locked)) return false;
  // What the mesh has not saved yet is written before its file is moved aside.
  mesh_->flush(false);
  switch (record_.forget()) {
    case RoomRecord::ForgetOutcome::Refused:
    case RoomRecord::ForgetOutcome::Failed: return false;
    case RoomRecord::ForgetOutcome::Unresolved: lock("auto"); return false;
    case RoomRecord::ForgetOutcome::Done: break;
  }
  measured_floors_.erase(room_id_);
  wall_results_.erase(room_id_);
  probe_.cancel();
  fence_anchor_writes();
  locked_anchor_.reset();
  // The same place, by QR: the seed when provisional, else the frame.
  confirm_qr(provisional_ ? relock_.seed() : transform(), RoomFrame::now(*tree()));
  return true;
}

}  // namespace orv::shell
