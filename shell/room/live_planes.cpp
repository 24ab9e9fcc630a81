/*
 * Turns the runtime's plane trackers into a list of planes in room coordinates, one sample at a
 * time. A poll discards the last list, advances the serial and refills the list from the trackers
 * that pass its tests; walls are filtered from that same sample on request. A step without
 * tracking empties the list between polls.
 */
#include "shell/room/live_planes.h"

#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_spatial.h"
#include "shell/room/qr_window.h"

namespace orv::shell {

namespace {

XRPlaneTrackables* trackables_of(XRServer* server) {
  XRInterface* xr = server ? server->primary_interface() : nullptr;
  return xr ? xr->plane_trackables() : nullptr;
}

}  // namespace

bool LivePlanes::trackables_supported() const {
  XRPlaneTrackables* t = trackables_of(server_);
  return t && t->trackables_supported();
}

void LivePlanes::search_when_due() {
  if (XRPlaneTrackables* t = trackables_of(server_); t && t->trackables_supported()) t->search_plane_trackers(true);
}

void LivePlanes::poll(const Transform3D& room_from_origin, double now) {
  planes_.clear();
  // Advanced before the server check, so that an empty sample still counts as a new one.
  ++serial_;
  if (!server_) return;
  search_when_due();
  for (XRTracker* tracker : server_->trackers(tracker_bit(TrackerType::Anchor))) {
    auto* plane = dynamic_cast<XRPlaneTracker*>(tracker);
    // A plane merged into another is no longer tracked on its own.
    if (!plane || !plane->subsumed_by().empty() || plane->tracking_state() != SpatialTrackingState::Tracking ||
        !RoomFrame::pose_valid(plane->pose("default"))) {
      continue;
    }
    RelockPlane p;
    p.id = plane->name();
    p.kind = plane_label_name(plane->label());
    p.pose = room_from_origin * plane->pose("default")->adjusted_transform();
    p.extents = plane->extents();
    p.updated_at = now;
    planes_.push_back(std::move(p));
  }
}

void LivePlanes::clear() {
  planes_.clear();
  ++serial_;
}

void LivePlanes::step(bool tracking) {
  // An already empty list is left alone, so steps during a long loss of tracking do not keep
  // advancing the serial.
  if (!tracking && !planes_.empty()) clear();
}

std::vector<WallPlane> LivePlanes::live_walls() const {
  std::vector<WallPlane> out;
  for (const RelockPlane& p : planes_)
    if (p.kind == "wall") out.push_back({p.id, p.pose, p.extents});
  return out;
}

}  // namespace orv::shell
