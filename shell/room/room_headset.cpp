// The room's headset tracking flow: the search for the saved anchor, the
// hand-off to the QR code, the watch over a locked frame through loss and
// recovery, anchor corrections, session stops and reference changes.
#include "shell/room/room.h"

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/visual_instance.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_spatial.h"
#include "engine/xr/xr_tracker.h"
#include "engine/xr/xr_nodes.h"
#include "shell/room/anchor_store.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/qr_lock.h"
#include "shell/core/room_host.h"

namespace orv::shell {

XRAnchorTracker* Room::locked_anchor() const { return locked_anchor_.get(); }

// Without a host or an origin this is the identity, so tracking coordinates are then taken as
// world coordinates.
Transform3D Room::origin_transform() const {
  RoomHost* host = startup();
  XROrigin* origin = host ? host->origin() : nullptr;
  return origin ? origin->global_transform() : Transform3D();
}

Transform3D Room::play_space() const {
  XRServer* server = tree() ? tree()->service<XRServer>() : nullptr;
  return origin_transform() * (server ? server->reference_frame() : Transform3D());
}

bool Room::head_pose_valid() const {
  XRServer* server = tree()->service<XRServer>();
  auto* head = server ? server->tracker_as<XRPositionalTracker>("head") : nullptr;
  return head && RoomFrame::pose_valid(head->pose("default"));
}

void Room::log_session_ready(XRInterface* xr) {
  session_logged_ = true;
  const PlayAreaMode mode = xr->play_area_mode();
  log::line("ORVANE_XR", "play_area_mode=%d reference_space=%s", static_cast<int>(mode), play_area_mode_name(mode));
  log::line("ORVANE_ANCHOR", "session_ready runtime=%s xr_api=%s", log::escape(xr->runtime_name()).c_str(),
            log::escape(xr->api_version()).c_str());
}

void Room::headset_frame(double now) {
  XRInterface* xr = xr_.get();
  if (!xr) return;
  const bool space_active = is_session_running(xr->session_state());
  if (space_active && !session_logged_) log_session_ready(xr);
  // A head pose counts only while the session is running, so a leftover pose cannot keep a lock
  // alive.
  const bool head_ok = space_active && head_pose_valid();
  step_room(now, head_ok, space_active, xr->session_state() == SessionState::Focused);
}

// Runs the anchor store first, then finishes any pending record recovery, and only then steps the
// room. While recovery keeps failing, neither the locked nor the searching flow runs, and the
// prompt stays up.
void Room::step_room(double now, bool head_ok, bool space_active, bool focused) {
  anchors_->tick(now, head_ok);
  if (record_.recovery_pending()) {
    if (!record_.recover()) {
      show_prompt(RECOVERY_FAILED);
      return;
    }
    mesh_->set_checkpoints_blocked(false);
  }
  if (state_ == RoomState::Locked || state_ == RoomState::Lost) step_locked_room(now, head_ok, space_active, focused);
  else step_searching(now, head_ok, space_active, focused);
}

// ---- A locked frame -------------------------------------------------------------

void Room::step_locked_room(double now, bool head_ok, bool space_active, bool focused) {
  // This may lose, restore or change the lock, so the lines below read state_ afresh instead of
  // relying on its value at entry.
  step_locked(now, head_ok, space_active, focused);
  // Freezes what rests on the mesh from the first untracked frame, before the grace period has run
  // out and the state becomes Lost.
  if (state_ == RoomState::Locked && untracked_since_ >= 0.0) freeze_mesh_dependents();
  const bool tracking = state_ == RoomState::Locked && head_ok && app_tracking(focused) && frame_tracked_;
  // A postponed save goes ahead only if no fence came in between. If the retry was noted at epoch
  // 4 and a fence has moved the epoch to 5, it is dropped. The mark is cleared before saving, so
  // one mark gives one attempt.
  if (tracking && retry_anchor_epoch_ == std::int64_t(anchor_epoch_) && !anchors_->save_pending()) {
    retry_anchor_epoch_ = -1;
    save_verified_qr_anchor(now);
  }
  // While a correction is easing, the room frame is still moving, and samples taken against it
  // would not agree with one another.
  const bool sampling = tracking && !ease_.running();
  step_planes(sampling);
  step_wall_probe(now, sampling && mesh_->can_sample() && !mesh_->live());
  if (state_ == RoomState::Locked && !tracking) mesh_->suspend_contact();
  step_mesh(now, tracking, ease_.running());
}

// Watches the tracking behind a lock. An anchor lock depends on its anchor, any other on the head
// pose. untracked_since_ holds the time of the first bad frame and is negative while tracking is
// good.
void Room::step_locked(double now, bool head_ok, bool space_active, bool focused) {
  const bool anchor_lock = method_ == "anchor";
  frame_tracked_ = anchor_lock ? space_active && anchors_->tracked(locked_anchor_.get()) : head_ok;
  if (!frame_tracked_) {
    if (untracked_since_ < 0.0) {
      untracked_since_ = now;
      ease_.stop();
    }
    if (state_ == RoomState::Lost) {
      // An anchor that stays away while the headset itself tracks well is given up, and the room
      // locks afresh. The wait counts from the first bad frame, not from the change to Lost.
      if (anchor_lock && head_ok && focused && now - untracked_since_ >= QR_LOSS_GRACE) lock("auto");
    } else if (now - untracked_since_ >= LOSS_GRACE) {
      lose_tracking(now);
    }
    return;
  }
  const bool recovering = untracked_since_ >= 0.0;
  untracked_since_ = -1.0;
  if (state_ == RoomState::Lost) {
    // Tracking is back: the same frame returns, an anchor lock corrected
    // from its anchor.
    if (anchor_lock) (void)lock_from_anchor(locked_anchor_.get(), now, false);
    else lock_frame(transform(), method_);
    return;
  }
  if (anchor_lock) {
    if (recovering) {
      // After a loss too short to reach Lost, the room eases towards the anchor's frame instead of
      // jumping while the wearer is looking.
      if (auto frame = anchor_world_frame(locked_anchor_.get())) set_transform(ease_.correct(transform(), *frame, now));
    }
    step_anchor_ease(now);
  }
}

void Room::step_anchor_ease(double now) {
  if (auto eased = ease_.step(now)) set_transform(*eased);
}

void Room::lose_tracking(double now) {
  if (state_ != RoomState::Locked) return;
  // session_stopping comes here without a grace period, so the start of the loss may not have been
  // noted yet. step_locked needs it to see the recovery.
  if (untracked_since_ < 0.0) untracked_since_ = now;
  ease_.stop();
  fence_anchor_writes();
  dim_content();
  show_prompt(WAITING_FOR_ROOM);
  publish(RoomState::Lost, method_);
}

// ---- Searching and waiting for the QR code ----------------------------------------

void Room::step_searching(double now, bool head_ok, bool space_active, bool focused) {
  step_wall_probe(now, false);
  const std::string uuid = record_.uuid();
  // The saved anchor is tried first in each frame, even after its search timed out and even under
  // a provisional lock, so a late anchor still wins over the QR code. Only an explicit request for
  // "qr" rules it out.
  if (space_active && requested_ != "qr" && !uuid.empty()) {
    if (XRAnchorTracker* anchor = anchors_->find_anchor(uuid, now); anchor && lock_from_anchor(anchor, now)) return;
    const bool waited = anchor_until_ >= 0.0 && now >= anchor_until_ + ANCHOR_RETRY_DELAY;
    const bool structure = provisional_ && relock_.seen_at() >= 0.0;
    // The store is asked again once the retry delay has passed, or sooner when a provisional room
    // has already been seen. A negative anchor_until_ means that the search has not begun.
    if (focused && head_ok && anchor_until_ >= 0.0 && (waited || structure)) anchors_->retry_persisted(uuid, now);
  }
  if (provisional_) {
    if (!head_ok) {
      retry_qr_seed();
      show_prompt(WAITING_FOR_HEADSET);
      return;
    }
    step_provisional(now, app_tracking(focused));
    return;
  }
  if (!head_ok) {
    // Codes cannot be placed without a head pose, so the watch ends and a room waiting for its
    // code goes back to Searching.
    qr_->stop_watching();
    if (state_ == RoomState::NeedQr) publish(RoomState::Searching, "qr");
    show_prompt(WAITING_FOR_HEADSET);
    return;
  }
  if (state_ == RoomState::Searching) find_room(now, focused);
  else if (state_ == RoomState::NeedQr) step_need_qr(now, focused);
}

void Room::find_room(double now, bool focused) {
  const std::string uuid = record_.uuid();
  if (requested_ != "qr" && !uuid.empty()) {
    // Set once per search; setting it in each frame would push the deadline ahead forever.
    if (anchor_until_ < 0.0) anchor_until_ = now + ANCHOR_SEARCH_WAIT;
    if (now < anchor_until_) {
      show_prompt(LOOKING_FOR_ANCHOR);
      return;
    }
    // Remembers the uuid so the timeout is logged once, not in each frame spent waiting for focus
    // or permission.
    if (timed_out_uuid_ != uuid) {
      timed_out_uuid_ = uuid;
      log::line("ORVANE_ANCHOR", "result=anchor_timeout next=qr retained_uuid=%s", log::escape(uuid).c_str());
    }
  }
  if (!focused) return;
  const std::string prompt = qr_wait_prompt(now);
  show_prompt(prompt);
  if (!prompt.empty()) return;
  qr_renew_at_ = now + QR_RENEW_INTERVAL;
  qr_polls_ = 0;
  publish(RoomState::NeedQr, "qr");
}

// Returns the first obstacle to reading a code, or an empty string when scanning can start. The
// host is checked first because the permission question goes through it.
std::string Room::qr_wait_prompt(double now) {
  RoomHost* host = startup();
  if (!host) return NO_STARTUP_SCENE;
  if (!host->scene_permission_granted()) return host->scene_permission_prompt();
  return qr_->context().readiness(now);
}

void Room::step_need_qr(double now, bool focused) {
  const std::string prompt = qr_wait_prompt(now);
  if (!prompt.empty()) {
    qr_->stop_watching();
    show_prompt(prompt);
    publish(RoomState::Searching, "qr");
    return;
  }
  if (auto qr_world = qr_->scan(now)) lock_from_qr(*qr_world, now);
  ++qr_polls_;
  // The scan above may have locked the room, so the state is tested again before another room
  // event is sent.
  if (state_ == RoomState::NeedQr && focused && now >= qr_renew_at_) {
    qr_renew_at_ = now + QR_RENEW_INTERVAL;
    send_room_event();
    log::line("ORVANE_QR", "polls=%d matched=%s samples=%zu", qr_polls_, qr_->watching() ? "true" : "false",
              qr_->window().size());
    qr_polls_ = 0;
  }
}

// ---- Anchor locks ----------------------------------------------------------------

std::optional<Transform3D> Room::anchor_world_frame(const XRAnchorTracker* anchor) const {
  const XRPose* pose = anchor ? anchor->pose("default") : nullptr;
  if (!pose) return std::nullopt;
  // Read from right to left: room to anchor from the record, anchor to tracking space from the
  // live pose, tracking space to world from the origin.
  const Transform3D frame = origin_transform() * pose->adjusted_transform() * record_.transform("anchor_from_room");
  if (!frame.is_finite()) return std::nullopt;
  return frame;
}

// Returns false before touching any state when the anchor has no usable pose, so a caller can try
// again in the next frame.
bool Room::lock_from_anchor(XRAnchorTracker* anchor, double now, bool rebuild_proxies) {
  auto frame = anchor_world_frame(anchor);
  if (!frame) return false;
  qr_->stop_watching();
  locked_anchor_ = Ref<XRAnchorTracker>(anchor);
  if (rebuild_proxies) headset_geometry(*frame);
  begin_wall_probe(now);
  log::line("ORVANE_ANCHOR", "result=locked_anchor uuid=%s", log::escape(record_.uuid()).c_str());
  lock_frame(*frame, "anchor", now);
  return true;
}

void Room::headset_geometry(const Transform3D& frame) {
  const Transform3D room_from_play = frame.affine_inverse() * play_space();
  const Vec3 normal = normalized(room_from_play.basis[1]);
  std::optional<Vec3> floor_point;
  // Only in a floor-relative play area does the play space's origin lie on the floor; in other
  // modes its height says nothing about it.
  if (XRInterface* xr = xr_.get(); xr && is_floor_relative(xr->play_area_mode())) floor_point = room_from_play.origin;
  std::optional<WallResult> wall;
  if (auto it = wall_results_.find(room_id_); it != wall_results_.end()) wall = it->second;
  surfaces_->headset(record_.transform("room_from_qr"), floor_point, wall, normal);
  if (!floor_point) {
    if (auto it = measured_floors_.find(room_id_); it != measured_floors_.end())
      surfaces_->floor_at(it->second.normal * it->second.d, it->second.normal);
  }
}

// ---- Fences, session stops and reference changes ------------------------------------

void Room::fence_anchor_writes() {
  // A new epoch makes retry marks from before it stale, so an anchor measured in the old frame is
  // not saved later.
  ++anchor_epoch_;
  retry_anchor_epoch_ = -1;
  if (anchors_) anchors_->cancel_unsubmitted();
}

void Room::session_stopping() {
  fence_anchor_writes();
  qr_->stop_watching();
  qr_->context().reset();
  if (provisional_) retry_qr_seed();
  // The session's end is a certain loss, so the room goes to Lost at once, without waiting for
  // LOSS_GRACE.
  if (state_ == RoomState::Locked) lose_tracking(RoomFrame::now(*tree()));
  else if (state_ == RoomState::NeedQr) publish(RoomState::Searching, "qr");
}

void Room::reference_changed() {
  qr_->stop_watching();
  fence_anchor_writes();
  XRServer* server = tree()->service<XRServer>();
  const Transform3D next = server ? server->reference_frame() : Transform3D();
  RoomHost* host = startup();
  // Only a frame that belongs to the current room is carried over, and only if the reference
  // really moved.
  if (host && host->origin() && frame_room_ == room_id_ && !next.is_equal_approx(reference_frame_)) {
    // Keep the room where it physically is.
    const Transform3D rebase = reference_rebase(origin_transform(), next, reference_frame_);
    set_transform(rebase * transform());
    // A running correction has to move as well, or its next step would pull the room back towards
    // the old coordinates.
    ease_.rebase(rebase);
  }
  // Stored even when nothing was moved, so that the next change is measured from the right frame.
  reference_frame_ = next;
  if (provisional_) retry_qr_seed();
}

}  // namespace orv::shell
