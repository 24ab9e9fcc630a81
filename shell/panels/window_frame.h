#pragma once

#include "engine/math/vector.h"

namespace orv::shell {

// The window chrome's static geometry, in metres.
struct Frame {
  static constexpr float EDGE = 0.04f;
  static constexpr float DIRECT_GRIP = 0.034f;
  static constexpr float OUTER_GRIP = 0.14f;
  static constexpr float STRIP_GAP = 0.014f;
  static constexpr float STRIP_HEIGHT = 0.036f;

  // The chrome width of a window of that outer size.
  static float chrome_width(const Vec2& size_m);
  // The page area inside the chrome (at least 0.002 m per axis).
  static Vec2 content_size(const Vec2& size_m);
};

}  // namespace orv::shell
