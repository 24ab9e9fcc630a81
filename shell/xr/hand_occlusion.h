#pragma once

#include <string>

#include "engine/core/signal.h"
#include "engine/scene/node3d.h"

namespace orv {
class XRInterface;
}

namespace orv::shell {

// Cuts the wearer's real hands out of the virtual content in passthrough.
// It shows while enabled, not suppressed and the session is focused.
class HandOcclusion : public Node3D {
 public:
  HandOcclusion() : Node3D("HandOcclusion") {}

  bool enabled() const { return enabled_; }
  void set_enabled(bool on);
  bool arms_enabled() const { return arms_enabled_; }
  void set_arms_enabled(bool on) { arms_enabled_ = on; }
  void start(XRInterface* xr);
  void set_suppressed(bool on);
  bool suppressed() const { return suppressed_; }
  // The occlusion backend in use: "joints" until the runtime offers its own hand mesh.
  std::string backend_mode() const { return "joints"; }
  Signal<> backend_changed;

 private:
  void refresh();
  bool enabled_ = true;
  bool arms_enabled_ = false;
  bool suppressed_ = false;
  bool focused_ = false;
};

// Forearm and upper-arm depth proxies: like the hand cut-out, it runs only
// while enabled, focused and not suppressed.
class ForearmDepth : public Node3D {
 public:
  ForearmDepth() : Node3D("ForearmDepth") {}

  bool enabled() const { return enabled_; }
  void set_enabled(bool on);
  void start(XRInterface* xr);
  void refresh_permission() { refresh(); }
  void set_suppressed(bool on);
  bool running() const { return running_; }

 private:
  void refresh();
  bool enabled_ = false;
  bool suppressed_ = false;
  bool focused_ = false;
  bool running_ = false;
};

}  // namespace orv::shell
