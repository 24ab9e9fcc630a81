#pragma once

#include "engine/scene/node3d.h"
#include "shell/ui/bloom_home.h"
#include "shell/xr/perf_readout.h"

namespace orv {
class XRInterface;
struct InputEvent;
}

namespace orv::shell {

// The home sheet (tabs Create, Room, Display, Input, Tools). It follows the
// XR session's focus: on the desktop it is always focused.
class HomeSheet : public Node3D, public PerfHome, public BloomHome {
 public:
  HomeSheet() : Node3D("HomeSheet") {}

  // Remembers the XR interface (none on the desktop) and the frame-time
  // readout, takes the current focus state and makes itself the launcher's
  // home sheet. On the desktop (not Android) F4 is its key: it closes the
  // sheet when open, else, while focused, toggles the launcher in front of
  // the camera; the key is consumed either way.
  void start(XRInterface* xr, PerfReadout* perf) override;
  bool started() const { return started_; }
  bool focused() const { return focused_; }
  bool open() const { return open_; }
  void dismiss() override { open_ = false; }
  bool sheet_open() const override { return open_; }
  // A launcher choice: a tab key opens the sheet; "browser" opens a browser
  // window (through the hub while the room is locked and the scene ready,
  // else a local one); "companion" switches the companion voice.
  bool bloom_action(std::string_view key, const Transform3D& anchor, std::optional<Hand> hand) override;
  void set_hand_occlusion(Node* node) { hand_occlusion_ = node; }
  void set_forearm_depth(Node* node) { forearm_depth_ = node; }
  Node* hand_occlusion() const { return hand_occlusion_; }
  Node* forearm_depth() const { return forearm_depth_; }

 private:
  void on_desktop_key(InputEvent& e);

  bool started_ = false;
  bool focused_ = false;
  bool open_ = false;
  XRInterface* xr_ = nullptr;
  Node* perf_ = nullptr;
  Node* hand_occlusion_ = nullptr;
  Node* forearm_depth_ = nullptr;
};

}  // namespace orv::shell
