#pragma once

#include "engine/scene/node3d.h"

namespace orv {
class XRInterface;
}

namespace orv::shell {

class PerfReadout;

// The home sheet (tabs Create, Room, Display, Input, Tools). It follows the
// XR session's focus: on the desktop it is always focused.
class HomeSheet : public Node3D {
 public:
  HomeSheet() : Node3D("HomeSheet") {}

  // Remembers the XR interface (none on the desktop) and the frame-time
  // readout, and takes the current focus state.
  void start(XRInterface* xr, Node* perf);
  bool started() const { return started_; }
  bool focused() const { return focused_; }
  bool open() const { return open_; }
  void dismiss() { open_ = false; }
  void set_hand_occlusion(Node* node) { hand_occlusion_ = node; }
  void set_forearm_depth(Node* node) { forearm_depth_ = node; }
  Node* hand_occlusion() const { return hand_occlusion_; }
  Node* forearm_depth() const { return forearm_depth_; }

 private:
  bool started_ = false;
  bool focused_ = false;
  bool open_ = false;
  XRInterface* xr_ = nullptr;
  Node* perf_ = nullptr;
  Node* hand_occlusion_ = nullptr;
  Node* forearm_depth_ = nullptr;
};

}  // namespace orv::shell
