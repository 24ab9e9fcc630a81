/*
 * Tracks how visible a hand is and how fast its pose may catch up, from one call per frame to
 * either `lose` or `follow`.
 */
#include "shell/showcase/reach/hand_continuity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/math/scalar.h"

namespace orv::shell {

// 0.6 s up to 0.16 m/s, 0.055 s from 0.52 m/s.
double HandContinuity::hold_for(double speed) { return lerp(0.6, 0.055, smoothstep(0.16, 0.52, speed)); }

void HandContinuity::lose(double delta) {
  missing += delta;
  const double hold = hold_for(speed);
  // The minimum stops a hand lost halfway through its fade-in from jumping to full.
  opacity = std::min(opacity, 1.0 - smoothstep(hold, hold + FADE, missing));
}

double HandContinuity::follow(const HandJointPoses* previous, const Transform3D& wrist, double delta) {
  if (previous == nullptr || delta <= 0.0) {
    // A hand seen after being hidden fades in from nothing; a sample with
    // no time step has nothing to fade over and shows at once.
    speed = 0.0;
    recovering = 0.0;
    opacity = delta > 0.0 ? 0.0 : 1.0;
  } else {
    const double gap = glm::length(wrist.origin - (*previous)[1].origin);
    if (missing > 0.0) {
      if (gap > 0.15) {
        opacity = 0.0;
        recovering = 0.0;
      } else {
        recovering = std::clamp(missing * 0.5, 0.035, 0.095);
      }
    } else if (recovering <= 0.0) {
      // Speed is not sampled on a return or during a glide, when the gap is not one frame's
      // motion.
      speed = lerp(speed, gap / delta, damp_alpha(16.0, delta));
    }
  }
  missing = 0.0;
  if (delta > 0.0) opacity = std::min(1.0, opacity + delta / FADE);
  // Dividing by the time left makes the glide land exactly: 40 ms in 10 ms frames gives 1/4, 1/3,
  // 1/2, 1.
  const double weight = recovering > 0.0 ? std::min(1.0, delta / recovering) : 1.0;
  recovering = std::max(0.0, recovering - delta);
  return weight;
}

std::string wrist_line(bool lost, int side, long long ms) {
  char line[96];
  std::snprintf(line, sizeof line, "ORVANE_AD_WRIST %s side=%d ms=%d", lost ? "lost" : "found", side,
                static_cast<int>(ms));
  return line;
}

}  // namespace orv::shell
