#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/math/transform.h"

namespace orv::shell {

class PortalGate;

// Where one hand meets the portal plane this frame: per lane (thumb,
// index, middle, ring and little tips, then the palm) the crossing point
// in gate coordinates (infinite for none) and the lane point's depth
// beyond the plane (+z is the study side), and the deepest lane point
// that lies within the opening outline (-infinity when none does).
struct ThresholdReading {
  static constexpr std::array<int, 6> LANE_JOINTS = {5, 10, 15, 20, 25, 0};
  std::array<Vec3, 6> hits;
  std::array<float, 6> depths{};
  float furthest = -INFINITY;
};

// Reads the hand's 26 world points against the gate: each lane walks from
// its joint toward the wrist to the first bone segment that crosses the
// plane; that crossing counts only within the opening outline.
[[nodiscard]] ThresholdReading read_threshold(const std::vector<Vec3>& points, const PortalGate& gate);

// The cue a hand's reach sounds, given its side (-1 room, 0 undecided, +1
// study; updated) and its furthest depth: none while the depth is unknown
// (side reset), within 1.8 cm of the plane, on the first side found, or
// without a change of side. `hand` 0 left, 1 right.
[[nodiscard]] std::optional<std::string_view> reach_cue(int& reach_side, int hand, float furthest);

}  // namespace orv::shell
