#include "engine/xr/xr_camera.h"

#include "engine/core/scene_tree.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"

namespace orv {

XRCamera::XRCamera(std::string name) : Camera(std::move(name)) {}

void XRCamera::_enter_tree() {
  Camera::_enter_tree();
  if (XRServer* server = XRServer::of(*tree()))
    poll_connection_ = server->frame_polled.connect(this, [this] { update_from_tracker(); });
  update_from_tracker();
}

void XRCamera::_exit_tree() {
  poll_connection_.disconnect();
  Camera::_exit_tree();
}

void XRCamera::update_from_tracker() {
  XRServer* server = tree() ? tree()->service<XRServer>() : nullptr;
  auto* head = server ? server->tracker_as<XRPositionalTracker>("head") : nullptr;
  const XRPose* pose = head ? head->pose("default") : nullptr;
  tracked_ = pose && pose->has_tracking_data();
  if (tracked_) set_transform(pose->adjusted_transform());
}

}  // namespace orv
