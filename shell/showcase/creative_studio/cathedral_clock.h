#pragma once

namespace orv::shell {

// The molecular cathedral's motor clock and zoom floors: how far the walking
// motor has gone, how far the track has slid back under it, and the smallest
// instance sizes that stay visible at a zoom scale.
struct CathedralClock {
  static constexpr float STRIDE = 0.64f;
  static constexpr float STEP_SECONDS = 0.69f;
  static constexpr float TIP_X = 2.65f;
  static constexpr float TIP_SPEED = 0.52f;
  static constexpr float MIN_ZOOM_SCALE = 0.039f;
  static constexpr float MIN_INSTANCE_SCALE = 0.00201f;
  static constexpr float HIDDEN_SCALE = MIN_INSTANCE_SCALE / MIN_ZOOM_SCALE;
  static constexpr float ATP_SIZE = 0.017f;

  struct Pose {
    float seconds = 0.0f;
    float travel = 0.0f;
    float scroll = 0.0f;
    float track_x = 0.0f;
    int tile = 0;
    float tip_clock = 0.0f;
  };

  struct Floors {
    float local = MIN_INSTANCE_SCALE;
    float kinesin = MIN_INSTANCE_SCALE;
  };

  // The motor's own walk: two strides at full speed, then ever slower
  // toward a third, the track carrying the rest.
  [[nodiscard]] static float travel(float seconds);
  // The track row arrival time the growing tip has reached.
  [[nodiscard]] static float tip_clock(float seconds, float track_x);
  // Everything the clock decides for a motor time; negative times pose 0.
  [[nodiscard]] static Pose at(float seconds);
  // The floors at zoom scale `zoom` (clamped) with the kinesin stage at x
  // scale `stage_scale`.
  [[nodiscard]] static Floors floors(float zoom, float stage_scale);
  // A batch whose smallest size would be inflated by the floor is hidden.
  [[nodiscard]] static bool shown(float smallest_size, float floor) { return smallest_size >= floor; }
};

}  // namespace orv::shell
