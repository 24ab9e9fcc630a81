#pragma once

#include <string>
#include <vector>

#include "engine/math/transform.h"

namespace orv::shell {

// One wall plane seen live, in room coordinates: the pose's y axis is the
// plane's normal, its x and z axes lie in the plane; `size` is the full
// extent along x and z.
struct WallPlane {
  std::string id;
  Transform3D pose;
  Vec2 size{0.0f};
};

// What the wall probe reads of tracked planes. It lives with the planes so
// that the room's planes can offer it without knowing the probe.
class WallPlaneSource {
 public:
  virtual ~WallPlaneSource() = default;
  virtual std::vector<WallPlane> live_walls() const = 0;
  // The planes exist and their source can track planes.
  virtual bool trackables_supported() const = 0;
  // Asks for a plane search when one is due.
  virtual void search_when_due() = 0;
  // Brings the planes up to date, with the tracking origin in room
  // coordinates; only planes the probe owns are polled by it.
  virtual void poll(const Transform3D& /*room_from_origin*/, double /*now*/) {}
};

}  // namespace orv::shell
