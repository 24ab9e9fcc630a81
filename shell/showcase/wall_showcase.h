#pragma once

#include "engine/core/record.h"
#include "shell/core/showcase_host.h"

namespace orv::shell {

// The apps wall that blooms around the TV, opened and closed by the hub op
// "showcase.wall".
class WallShowcase {
 public:
  static constexpr const char* CAP = "showcase.wall";
  // Half width and half height of the TV the wall frames, in metres.
  static constexpr float TV_HALF_X = 0.635f;
  static constexpr float TV_HALF_Y = 0.444f;

  // Answers at once with an op result.
  static Record show_wall(ShowcaseHost& host, const Record& op);
};

}  // namespace orv::shell
