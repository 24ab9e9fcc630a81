#include "shell/room/planes/android_source.h"

#include <cmath>
#include <limits>

#include "engine/core/scene_tree.h"
#include "engine/os/platform_services.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_spatial.h"
#include "shell/room/qr_window.h"

namespace orv::shell {

namespace {

constexpr double kNever = -std::numeric_limits<double>::infinity();

XRPlaneTrackables* trackables(XRInterface* xr) { return xr ? xr->plane_trackables() : nullptr; }

}  // namespace

AndroidSource::AndroidSource(SceneTree& tree) : tree_(tree) {
  if (!tree.os().has_feature("android")) return;
  XRServer* server = XRServer::of(tree);
  XRInterface* xr = server ? server->primary_interface() : nullptr;
  if (!trackables(xr)) return;
  xr_ = Ref<XRInterface>(xr);
  trackables(xr)->set_plane_search_cooldown(-1.0);
}

AndroidSource::~AndroidSource() = default;

bool AndroidSource::is_trackables_supported() const {
  XRInterface* xr = xr_.get();
  XRPlaneTrackables* t = trackables(xr);
  if (!t || xr->session_state() != SessionState::Focused) return false;
  PermissionService* permissions = PlatformServices::of(tree_).permissions();
  return permissions && permissions->granted(PERMISSION) && t->trackables_supported();
}

void AndroidSource::search_plane_trackers() {
  if (XRPlaneTrackables* t = trackables(xr_.get())) t->search_plane_trackers(false);
}

void AndroidSource::watch(XRPlaneTracker* tracker) {
  if (!watched_.insert(tracker->id()).second) return;
  const std::string name = tracker->name();
  tracker->pose_changed.connect(this, [this, tracker, name](const std::string& pose) {
    if (pose != "default") return;
    changed_at_[name] = RoomFrame::pose_valid(tracker->pose("default")) ? RoomFrame::now(tree_) : kNever;
  });
  tracker->tracking_lost.connect(this, [this, name](const std::string& pose) {
    if (pose == "default") changed_at_[name] = kNever;
  });
}

std::vector<PlaneRow> AndroidSource::read_planes() {
  std::vector<PlaneRow> out;
  XRServer* server = xr_.get() ? XRServer::of(tree_) : nullptr;
  if (!server) return out;
  // A runtime that starts its session afresh brings back its own cadence.
  if (XRPlaneTrackables* t = trackables(xr_.get()); t->plane_search_cooldown() >= 0.0) t->set_plane_search_cooldown(-1.0);
  const float scale = server->world_scale();
  std::map<std::string, double> kept;
  for (XRTracker* t : server->trackers(tracker_bit(TrackerType::Anchor))) {
    auto* plane = dynamic_cast<XRPlaneTracker*>(t);
    if (!plane) continue;
    PlaneRow row;
    row.tracker_id = plane->name();
    if (!plane->subsumed_by().empty()) {
      row.subsumed_by = plane->subsumed_by();
      out.push_back(std::move(row));
      continue;
    }
    watch(plane);
    const XRPose* pose = plane->pose("default");
    if (plane->tracking_state() != SpatialTrackingState::Tracking || !RoomFrame::pose_valid(pose)) continue;
    row.kind = plane_label_name(plane->label());
    row.origin_from_plane = pose->adjusted_transform();
    for (const Vec3& v : plane->vertices()) row.boundary.emplace_back(v.x * scale, v.z * scale);
    row.extents = plane->extents() * scale;
    auto it = changed_at_.find(row.tracker_id);
    row.updated_at = it == changed_at_.end() ? kNever : it->second;
    kept[row.tracker_id] = row.updated_at;
    out.push_back(std::move(row));
  }
  changed_at_ = std::move(kept);
  return out;
}

}  // namespace orv::shell
