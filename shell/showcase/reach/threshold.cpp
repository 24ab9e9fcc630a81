/*
 * Tells where a hand's joints pass through the gate plane and turns the deepest reach into a sound
 * cue. read_threshold works in gate coordinates, where the sign of z is the side; its furthest
 * depth then goes to reach_cue, whose only memory is the side the caller keeps per hand.
 */
#include "shell/showcase/reach/threshold.h"

#include <algorithm>
#include <cmath>

#include "shell/showcase/kit/portal_gate.h"

namespace orv::shell {

namespace {

constexpr int kWrist = 1;
constexpr int kParents[26] = {-1, -1, 1, 2, 3, 4, 1, 6, 7, 8, 9, 1, 11, 12, 13, 14, 1, 16, 17, 18, 19, 1, 21, 22, 23, 24};

// Joint 0 has no entry in the table and hangs on the wrist, so the palm lane tests a single
// segment.
int parent_of(int joint) { return joint == 0 ? kWrist : kParents[joint]; }

}  // namespace

ThresholdReading read_threshold(const std::vector<Vec3>& points, const PortalGate& gate) {
  ThresholdReading out;
  out.hits.fill(Vec3(INFINITY));
  if (points.size() < 26) return out;
  const Transform3D to_gate = gate.global_transform().affine_inverse();
  auto local = [&](int joint) { return to_gate * points[std::size_t(joint)]; };
  for (int lane = 0; lane < 6; ++lane) {
    const int joint = ThresholdReading::LANE_JOINTS[std::size_t(lane)];
    if (is_finite(points[std::size_t(joint)])) {
      const Vec3 p = local(joint);
      out.depths[std::size_t(lane)] = p.z;
      if (gate.contains(Vec2(p.x, p.y))) out.furthest = std::max(out.furthest, p.z);
    }
    for (int j = joint; j != kWrist && j >= 0; j = parent_of(j)) {
      const int up = parent_of(j);
      if (!is_finite(points[std::size_t(j)]) || !is_finite(points[std::size_t(up)])) continue;
      const Vec3 a = local(j);
      const Vec3 b = local(up);
      if ((a.z >= 0.0f) == (b.z >= 0.0f)) continue;
      // The signs differ, so the divisor is not zero. Depths 0.03 and -0.01 give 0.03 / 0.04,
      // three quarters of the way from a to b.
      const Vec3 cross = a + (b - a) * (a.z / (a.z - b.z));
      if (gate.contains(Vec2(cross.x, cross.y))) out.hits[std::size_t(lane)] = cross;
      break;
    }
  }
  return out;
}

std::optional<std::string_view> reach_cue(int& reach_side, int hand, float furthest) {
  if (!std::isfinite(furthest)) {
    reach_side = 0;
    return std::nullopt;
  }
  // The old side is kept here, so a hand hovering at the plane does not repeat its cue.
  if (std::abs(furthest) < 0.018f) return std::nullopt;
  const int next = furthest > 0.0f ? 1 : -1;
  std::optional<std::string_view> cue;
  if (reach_side != 0 && reach_side != next) {
    cue = next > 0 ? std::string_view(hand == 0 ? "skin-l" : "skin-r") : std::string_view("return");
  }
  reach_side = next;
  return cue;
}

}  // namespace orv::shell
