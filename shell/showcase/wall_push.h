#pragma once

#include <array>
#include <optional>

#include "engine/math/vector.h"
#include "shell/core/pointing.h"

namespace orv::shell {

// The advert flavour's palm push: an open hand pushed toward a hovered tile
// pulls it, as a stroke per hand that starts again whenever the hand, the
// view or the tile changes too much. World coordinates, metres, seconds.
class WallPalmPush {
 public:
  static constexpr float TRAVEL = 0.105f;
  static constexpr double WINDOW = 0.46;
  static constexpr double MIN_AGE = 0.075;
  static constexpr float BACK_LIMIT = 0.018f;
  static constexpr float DRIFT_LIMIT = 0.07f;
  static constexpr float JUMP = 0.06f;
  static constexpr float STILL = 0.003f;
  static constexpr float FACING_DOT = 0.72f;
  static constexpr float MIN_REACH = 0.16f;
  static constexpr float VIEW_DOT = 0.975f;
  static constexpr float MIN_HOVER = 0.65f;

  // One hand in one physics frame, as the wall sees it.
  struct Frame {
    // Outstretched, not toward the wearer, no finger pinching.
    bool open_hand = false;
    Vec3 palm{0.0f};
    Vec3 palm_normal{0.0f};
    Vec3 head{0.0f};
    // The camera's z axis.
    Vec3 view{0.0f, 0.0f, 1.0f};
    // The tile under the hand's aim (-1 for none), whether it holds the
    // hover and how much, and its world position.
    int tile = -1;
    bool focused = false;
    float hover = 0.0f;
    Vec3 tile_position{0.0f};
  };

  // The tile the push pulls this frame, or none. A pull drops every stroke.
  std::optional<int> step(Hand hand, const Frame& frame, double delta);
  void drop_all() { strokes_ = {}; }
  bool has_stroke(Hand hand) const { return strokes_[slot(hand)].has_value(); }

 private:
  struct Stroke {
    int tile = -1;
    Vec3 start{0.0f};
    Vec3 last{0.0f};
    Vec3 head{0.0f};
    Vec3 axis{0.0f};
    Vec3 view{0.0f};
    double age = 0.0;
  };
  static std::size_t slot(Hand hand) { return hand == Hand::Right ? 0 : 1; }
  std::array<std::optional<Stroke>, 2> strokes_;
};

}  // namespace orv::shell
