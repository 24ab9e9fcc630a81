#pragma once

// Reading rendered pictures in 8-bit steps, for the render suites.
#include "engine/math/vector.h"
#include "engine/render/image.h"

namespace orv::test {

struct Pixel {
  int r, g, b, a;
};

// The pixel under a screen point, each channel 0..255.
inline Pixel pixel(const Image& img, const Vec2& at) {
  const Color c = img.get_pixel(int(at.x), int(at.y));
  auto q = [](float v) { return int(v * 255.0f + 0.5f); };
  return {q(c.r), q(c.g), q(c.b), q(c.a)};
}

}  // namespace orv::test
