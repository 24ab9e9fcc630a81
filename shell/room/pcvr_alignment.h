#pragma once

#include <string>

#include "engine/math/transform.h"

namespace orv::shell {

// The PC's saved alignment of the room in its play space: a turn about the
// vertical and an offset, read from "pcvr-room-align.cfg".
class PcvrAlignment {
 public:
  static constexpr const char* FILE = "pcvr-room-align.cfg";

  // A missing or unreadable file leaves yaw 0 and offset zero; a value that
  // is not finite leaves its own default.
  void load_saved(const std::string& path);
  // The turn `yaw` about +y with the translation `offset`.
  Transform3D pose() const;

  double yaw() const { return yaw_; }  // radians, within [-pi, pi)
  const Vec3& offset() const { return offset_; }

 private:
  double yaw_ = 0.0;
  Vec3 offset_{0.0f};
};

}  // namespace orv::shell
