/*
 * Turns a motor time into the numbers that pose the scene. at() clamps the time, gets the walk
 * from travel(), gives the leftover distance to the track slide, and passes that slide to
 * tip_clock(). floors() stands apart and depends on zoom alone.
 */
#include "shell/showcase/creative_studio/cathedral_clock.h"
#include "engine/math/scalar_float.h"

#include <algorithm>
#include <cmath>

namespace orv::shell {
namespace {

// _pose_track repeats this 7.4 and the 0.35 phase as literals to tell growth from shrinkage, so
// change them together.
constexpr float GROWTH_PERIOD = 7.4f;

}  // namespace

float CathedralClock::travel(float seconds) {
  const float r = seconds / STEP_SECONDS * STRIDE;
  const float f = std::max(0.0f, r - 2.0f * STRIDE);
  // The second term starts with slope 1, so speed does not jump at two strides. At 2.07 s, r is
  // 1.92, f is 0.64 and the result is 1.60.
  return std::min(r, 2.0f * STRIDE) + STRIDE * f / (f + STRIDE);
}

float CathedralClock::tip_clock(float seconds, float track_x) {
  const float tip = 3.9f + 0.7f * std::sin(kTauF * seconds / GROWTH_PERIOD - 0.35f);
  return (tip - TIP_X - track_x) / TIP_SPEED;
}

CathedralClock::Pose CathedralClock::at(float seconds) {
  Pose pose;
  pose.seconds = std::max(0.0f, seconds);
  pose.travel = travel(pose.seconds);
  pose.scroll = pose.seconds / STEP_SECONDS * STRIDE - pose.travel;
  // The lattice repeats every two rows, so the slide wraps without a jump.
  const float period = 2.0f * STRIDE;
  const float wrapped = pose.scroll - period * std::floor(pose.scroll / period);
  pose.track_x = -wrapped;
  pose.tile = static_cast<int>(std::floor(pose.scroll / period));
  pose.tip_clock = tip_clock(pose.seconds, pose.track_x);
  return pose;
}

CathedralClock::Floors CathedralClock::floors(float zoom, float stage_scale) {
  const float s = std::clamp(zoom, MIN_ZOOM_SCALE, 1.0f);
  Floors out;
  out.local = MIN_INSTANCE_SCALE / s;
  out.kinesin = stage_scale > 0.0f ? out.local / stage_scale : out.local;
  return out;
}

}  // namespace orv::shell
