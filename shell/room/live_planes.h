#pragma once

#include <cstdint>
#include <vector>

#include "engine/math/transform.h"
#include "shell/room/qr_relock.h"
#include "shell/room/wall_probe.h"

namespace orv {
class XRServer;
}

namespace orv::shell {

// The runtime's plane trackers read as they stand, in room coordinates: the
// planes a room step sees live. Each poll is one sample.
class LivePlanes : public WallPlaneSource, public RelockPlanes {
 public:
  explicit LivePlanes(XRServer* server = nullptr) : server_(server) {}
  void set_server(XRServer* server) { server_ = server; }

  // Reads every tracked plane that stands alone, with the tracking origin in
  // room coordinates; asks for a plane search when one is due.
  void poll(const Transform3D& room_from_origin, double now) override;
  void clear();

  // ---- WallPlaneSource -------------------------------------------------
  std::vector<WallPlane> live_walls() const override;
  bool trackables_supported() const override;
  void search_when_due() override;

  // ---- RelockPlanes ----------------------------------------------------
  // Planes are read by `poll`; the step only drops them while untracked.
  void step(bool tracking) override;
  std::uint64_t sample_serial() const override { return serial_; }
  std::vector<RelockPlane> live() const override { return planes_; }

 private:
  XRServer* server_;
  std::vector<RelockPlane> planes_;
  std::uint64_t serial_ = 0;
};

}  // namespace orv::shell
