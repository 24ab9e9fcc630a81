// The soft contact stamps of the workbench: footprints that only ever
// darken, and the coloured shadows the spirit jars throw in the bench print.
#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/render/image.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"

namespace orv::shell {

namespace {

// Undoes a turn by yaw about the y axis, as seen in the xz plane, and so brings an offset into a
// stamp's own axes.
Vec2 turned(const Vec2& p, float yaw) {
  const float c = std::cos(yaw), s = std::sin(yaw);
  return Vec2(p.x * c - p.y * s, p.x * s + p.y * c);
}

// Whole pixels from `lo` to `hi` (metres from `origin` over `span`), the
// upper bound exclusive, clamped to the image.
struct PixelRange {
  int x0, y0, x1, y1;
};
// With 200 pixels over 2 m from -1, the range -0.1 to 0.1 gives pixels 90 to 109. A stamp wholly
// off the image gives an empty range.
PixelRange pixels_of(const Image& img, const Vec2& lo, const Vec2& hi, const Vec2& origin, const Vec2& span) {
  const Vec2 size(float(img.width()), float(img.height()));
  const Vec2 a = (lo - origin) / span * size, b = (hi - origin) / span * size;
  auto clip = [](float v, int n) { return std::clamp(int(std::trunc(v)), 0, n); };
  return {clip(a.x, img.width()), clip(a.y, img.height()), clip(b.x, img.width()), clip(b.y, img.height())};
}

Vec2 pixel_centre(const Image& img, int px, int py, const Vec2& origin, const Vec2& span) {
  return Vec2((float(px) + 0.5f) / float(img.width()), (float(py) + 0.5f) / float(img.height())) * span + origin;
}

}  // namespace

// The reach is the half diagonal, so the pixel range holds a box at any yaw.
void ConservatoryTableV4::_stamp(Image& img, const Vec2& at, const Vec2& radii, float yaw, bool box, const Vec2& origin,
                                 const Vec2& span, float spread) {
  if (img.is_empty()) return;
  const float reach = length(radii);
  // A reach of 0.1 gives a fringe of 0.017 and 0.2 stops at 0.028; the spread multiplies after the
  // clamp.
  const float fringe = std::clamp(0.17f * reach, 0.005f, 0.028f) * spread;
  const Vec2 extent(reach + fringe);
  const PixelRange r = pixels_of(img, at - extent, at + extent, origin, span);
  const bool grey = img.format() == ImageFormat::L8;
  for (int py = r.y0; py < r.y1; ++py) {
    for (int px = r.x0; px < r.x1; ++px) {
      const Vec2 p = turned(pixel_centre(img, px, py, origin, span) - at, yaw);
      float d = 0.0f;
      if (box) {
        d = length(glm::max(glm::abs(p) - radii, Vec2(0.0f)));
      } else {
        // Exact for a circle; for an ellipse the distance is only approximate, measured by the x
        // radius.
        d = std::max(0.0f, length(p / radii) - 1.0f) * radii.x;
      }
      // The shade is 0.16 under the sole, about 0.82 at a third of the fringe and 1 at its end.
      const float value = 0.16f + 0.59f * smoothstep_as_float(0.0f, 0.34f * fringe, d) + 0.25f * smoothstep_as_float(0.0f, fringe, d);
      const Color was = img.get_pixel(px, py);
      // The darker value wins, so overlapping or repeated stamps do not add up and their order is
      // free.
      const float shade = std::min(was.r, value);
      (void)img.set_pixel(px, py, grey ? Color(shade, shade, shade) : Color(shade, was.g, 1.0f));
    }
  }
}

void ConservatoryTableV4::_spirit_shadow(Image& img, const Vec2& sole, const Vec2& radii, float height, float yaw,
                                         const Vec2& wick, float wick_height) {
  if (img.is_empty()) return;
  // A jar as tall as the flame, or taller, still casts a finite shadow.
  const Vec2 cast = (sole - wick) * height / std::max(0.01f, wick_height - height);
  // A jar 0.1 high and 0.3 from a flame at 0.47 casts 0.3 * 0.1 / 0.37, about 0.08 m.
  const Vec2 end = sole + cast;
  const Vec2 axis = turned(cast, yaw) / radii;
  // A flame right above the jar gives no axis; the floor keeps the division finite.
  const float span_sq = std::max(0.001f, dot(axis, axis));
  // The shadow ends at 1.47 * 1.23, about 1.81 radii, inside this margin.
  const Vec2 margin(1.9f * length(radii));
  const PixelRange r = pixels_of(img, glm::min(sole, end) - margin, glm::max(sole, end) + margin, PRINT_MIN, PRINT_SIZE);
  for (int py = r.y0; py < r.y1; ++py) {
    for (int px = r.x0; px < r.x1; ++px) {
      const Vec2 p = turned(pixel_centre(img, px, py, PRINT_MIN, PRINT_SIZE) - sole, yaw) / radii;
      const float along = std::clamp(dot(p, axis) / span_sq, 0.0f, 1.0f);
      const float edge = length(p - along * axis) / (1.0f + 0.23f * along);
      const float chord = 1.0f - smoothstep_as_float(0.38f, 1.22f + 0.25f * along, edge);
      Color c = img.get_pixel(px, py);
      // The core keeps 0.64 of the green at the sole and 0.74 at the far end.
      c.g *= 1.0f - chord * (0.36f - 0.1f * along);
      (void)img.set_pixel(px, py, c);
    }
  }
}

}  // namespace orv::shell
