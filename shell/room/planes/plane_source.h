#pragma once

#include <limits>
#include <string>
#include <vector>

#include "engine/math/transform.h"

namespace orv::shell {

// One plane trackable as a plane source hands it over. A plane the runtime
// merged into another names the survivor in `subsumed_by` and carries
// nothing else.
struct PlaneRow {
  std::string tracker_id;
  std::string subsumed_by;  // "" unless merged
  std::string kind;         // the runtime's label: "wall", "floor", "ceiling", "table" or anything else
  Transform3D origin_from_plane;  // relative to the XR tracking origin
  std::vector<Vec2> boundary;     // plane x, z
  Vec2 extents{0.0f};             // full size along plane x and z
  // Monotonic seconds of the tracker's last valid pose change; minus
  // infinity when none was seen.
  double updated_at = -std::numeric_limits<double>::infinity();

  bool merged() const { return !subsumed_by.empty(); }
};

// Where the room's tracked planes come from: the runtime's plane trackables
// on the headset. Main thread only.
class PlaneSource {
 public:
  virtual ~PlaneSource() = default;
  // Trackables can be read now.
  virtual bool is_trackables_supported() const = 0;
  // Asks the runtime to look for new plane trackers.
  virtual void search_plane_trackers() = 0;
  virtual std::vector<PlaneRow> read_planes() = 0;
};

}  // namespace orv::shell
