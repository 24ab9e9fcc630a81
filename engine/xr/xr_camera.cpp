/*
 * Moves the camera with the head tracker and keeps its stereo eyes in step with the XR interface.
 * Entering the tree connects update_from_tracker to the server's frame_polled signal, and leaving
 * it disconnects.
 */
#include "engine/xr/xr_camera.h"

#include "engine/core/scene_tree.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"

namespace orv {

XRCamera::XRCamera(std::string name) : Camera(std::move(name)) {}

void XRCamera::_enter_tree() {
  Camera::_enter_tree();
  if (XRServer* server = XRServer::of(*tree()))
    poll_connection_ = server->frame_polled.connect(this, [this] { update_from_tracker(); });
  // Updates at once, so the camera need not wait for the next poll.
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
  // Without tracking data the camera stays at its last transform; the eyes are still updated.
  if (tracked_) set_transform(pose->adjusted_transform());
  update_eyes(server);
}

void XRCamera::update_eyes(XRServer* server) {
  const Viewport* vp = viewport();
  XRInterface* iface = server ? server->primary_interface() : nullptr;
  if (!vp || !vp->use_xr() || !iface || !iface->is_initialized() || iface->view_count() != 2) {
    if (!eyes().empty()) (void)set_eyes({});
    return;
  }
  std::vector<CameraEye> eyes(2);
  for (int v = 0; v < 2; ++v) {
    Transform3D offset = iface->eye_transform(v);
    // Only the eye's position is scaled: 0.03 at a world scale of 2 becomes 0.06.
    offset.origin *= float(server->world_scale());
    eyes[std::size_t(v)].offset = offset;
    eyes[std::size_t(v)].projection = iface->projection(v, near(), far());
  }
  (void)set_eyes(std::move(eyes));
}

}  // namespace orv
