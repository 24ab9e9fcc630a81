#pragma once

#include "engine/core/record.h"
#include "shell/core/showcase_host.h"

namespace orv::shell {

// The apps wall that blooms around the TV, opened and closed by the hub op
// "showcase.wall". It keeps no state: the host holds the open wall.
class WallShowcase {
 public:
  static constexpr const char* CAP = "showcase.wall";
  // Half width and half height of the TV the wall frames, in metres.
  static constexpr float TV_HALF_X = 0.635f;
  static constexpr float TV_HALF_Y = 0.444f;

  // Answers at once with an op result. An open checks the tiles, chooses
  // where the wall goes (the advert TV, the wearer's own saved spot, the
  // most TV-like window, the saved spot, the real wall under the gaze, or
  // floating ahead), closes the other showcases and the previous wall and
  // hangs a new wall under the room (locked) or the session windows.
  static Record show_wall(ShowcaseHost& host, const Record& op);
};

}  // namespace orv::shell
