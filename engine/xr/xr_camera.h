#pragma once

#include "engine/core/signal.h"
#include "engine/scene/camera.h"

namespace orv {

// The head camera: as a child of the XR origin it follows the "head"
// tracker's adjusted pose after every XR poll. A backend that renders to the
// headset draws each eye from the interface's per-view poses around it.
class XRCamera : public Camera {
 public:
  explicit XRCamera(std::string name = "XRCamera");

  bool has_tracking_data() const { return tracked_; }
  void update_from_tracker();

 protected:
  void _enter_tree() override;
  void _exit_tree() override;

 private:
  bool tracked_ = false;
  Connection poll_connection_;
};

}  // namespace orv
