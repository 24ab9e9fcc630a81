/*
 * Turns tracked QR marker poses into one steady world pose. Each scan advances the context, picks
 * a matching marker and asks the window for a lock, while samples come in through the marker's
 * pose signal. Watching another marker, or none, empties the window, so samples of two markers do
 * not mix.
 */
#include "shell/room/qr_lock.h"

#include "engine/scene/node3d.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_spatial.h"

namespace orv::shell {

QrLock::QrLock(XRServer* server, Node3D* origin)
    : server_(server), origin_(origin), context_(server ? server->primary_interface() : nullptr) {}

// The connected lambda holds this, so the connection must not outlive the lock.
QrLock::~QrLock() { pose_connection_.disconnect(); }

XRMarkerTracker* QrLock::match() const {
  if (!server_ || context_.context() == kNoSpatialHandle) return nullptr;
  for (XRTracker* t : server_->trackers(tracker_bit(TrackerType::Marker))) {
    auto* m = dynamic_cast<XRMarkerTracker*>(t);
    if (m && m->spatial_context() == context_.context() && m->marker_type() == MarkerType::QrCode &&
        m->tracking_state() == SpatialTrackingState::Tracking && RoomFrame::pose_valid(m->pose("default")) &&
        m->text() == QR_TEXT) {
      return m;
    }
  }
  return nullptr;
}

void QrLock::watch(XRMarkerTracker* marker) {
  // Compared by identity: a watched marker that was freed meanwhile is a
  // change to none too.
  const ObjectId next = marker ? marker->id() : kNoObject;
  if (next == watched_id_) return;
  pose_connection_.disconnect();
  window_.clear();
  watched_ = Ref<XRMarkerTracker>(marker);
  watched_id_ = next;
  if (!marker) return;
  pose_connection_ = marker->pose_changed.connect([this](const std::string& name) {
    if (name == "default") sample();
  });
}

void QrLock::sample() {
  XRMarkerTracker* m = watched_.get();
  if (!m || !server_) return;
  const XRPose* pose = m->pose("default");
  if (!RoomFrame::pose_valid(pose)) {
    // One bad pose discards the samples so far, so a steady second has to start over.
    window_.clear();
    return;
  }
  const Transform3D origin = origin_ ? origin_->global_transform() : Transform3D();
  window_.push(RoomFrame::now(server_->tree()), origin * pose->adjusted_transform());
}

std::optional<Transform3D> QrLock::scan(double now) {
  context_.update(now);
  watch(match());
  auto locked = window_.lock(now);
  if (locked) stop_watching();
  return locked;
}

Transform3D QrLock::first_room_from_qr(const Transform3D& qr_world, const Transform3D& play_space, bool floor_relative) {
  if (!floor_relative) return Transform3D();
  // The play-space origin seen from the code gives the drop to the floor: with an upright code 1.5
  // m above it, floor.y is -1.5 and the code sits at y 1.5 in the room.
  const Vec3 floor = qr_world.affine_inverse() * play_space.origin;
  return Transform3D::from_origin(Vec3(0.0f, -floor.y, 0.0f));
}

}  // namespace orv::shell
