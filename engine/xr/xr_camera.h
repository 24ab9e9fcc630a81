#pragma once

#include "engine/core/signal.h"
#include "engine/scene/camera.h"

namespace orv {

class XRServer;

// The head camera: as a child of the XR origin it follows the "head"
// tracker's adjusted pose after every XR poll. In a viewport that uses XR,
// while the primary interface runs with two views, it is a stereo camera
// whose eyes are the interface's per-view poses around the head (scaled as
// the world is) with their off-axis projections.
class XRCamera : public Camera {
 public:
  explicit XRCamera(std::string name = "XRCamera");

  bool has_tracking_data() const { return tracked_; }
  void update_from_tracker();

 protected:
  void _enter_tree() override;
  void _exit_tree() override;

 private:
  void update_eyes(XRServer* server);
  bool tracked_ = false;
  Connection poll_connection_;
};

}  // namespace orv
