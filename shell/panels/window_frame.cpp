#include "shell/panels/window_frame.h"

#include <algorithm>

namespace orv::shell {

float Frame::chrome_width(const Vec2& size_m) { return std::min(EDGE, 0.18f * std::min(size_m.x, size_m.y)); }

Vec2 Frame::content_size(const Vec2& size_m) {
  const float w = chrome_width(size_m);
  return Vec2(std::max(0.002f, size_m.x - 2 * w), std::max(0.002f, size_m.y - 2 * w));
}

}  // namespace orv::shell
