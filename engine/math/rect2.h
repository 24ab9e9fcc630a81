#pragma once

#include <algorithm>

#include "engine/math/vector.h"

namespace orv {

// An axis-aligned rectangle in 2D pixels (x right, y down): its top left
// corner and its size. A rectangle holds its left and top edges but not its
// right and bottom ones, so rectangles that tile a row share no pixel.
struct Rect2 {
  Vec2 position{0.0f};
  Vec2 size{0.0f};

  constexpr Rect2() = default;
  constexpr Rect2(const Vec2& pos, const Vec2& sz) : position(pos), size(sz) {}
  constexpr Rect2(float x, float y, float w, float h) : position(x, y), size(w, h) {}

  Vec2 end() const { return position + size; }
  Vec2 center() const { return position + size * 0.5f; }
  float area() const { return std::max(0.0f, size.x) * std::max(0.0f, size.y); }
  bool is_empty() const { return size.x <= 0.0f || size.y <= 0.0f; }

  bool has_point(const Vec2& p) const {
    return p.x >= position.x && p.y >= position.y && p.x < position.x + size.x && p.y < position.y + size.y;
  }
  // The shared part; an empty rectangle (size 0) when they do not meet.
  Rect2 intersection(const Rect2& o) const {
    const Vec2 lo = glm::max(position, o.position);
    const Vec2 hi = glm::min(end(), o.end());
    if (hi.x <= lo.x || hi.y <= lo.y) return Rect2(lo, Vec2(0.0f));
    return Rect2(lo, hi - lo);
  }
  bool intersects(const Rect2& o) const { return !intersection(o).is_empty(); }
  // Grown by `by` on every side (shrunk for a negative amount, never below size 0).
  Rect2 grown(float by) const {
    const Vec2 sz = glm::max(size + Vec2(2.0f * by), Vec2(0.0f));
    return Rect2(center() - sz * 0.5f, sz);
  }
  Rect2 translated(const Vec2& by) const { return Rect2(position + by, size); }

  friend bool operator==(const Rect2&, const Rect2&) = default;
};

}  // namespace orv
