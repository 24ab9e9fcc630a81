#include "engine/math/polygon.h"

#include <cmath>

namespace orv {

namespace {

float cross2(const Vec2& o, const Vec2& a, const Vec2& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// The two segments cross at a point inside both (touching ends do not count).
bool segments_cross(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
  const float d1 = cross2(c, d, a), d2 = cross2(c, d, b);
  const float d3 = cross2(a, b, c), d4 = cross2(a, b, d);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

}  // namespace

bool point_in_polygon(const Vec2& p, const std::vector<Vec2>& poly) {
  bool inside = false;
  const std::size_t n = poly.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Vec2& a = poly[i];
    const Vec2& b = poly[j];
    if ((a.y > p.y) != (b.y > p.y)) {
      float x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (p.x < x) inside = !inside;
    }
  }
  return inside;
}

float polygon_signed_area2(const std::vector<Vec2>& poly) {
  float sum = 0.0f;
  const std::size_t n = poly.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2& a = poly[i];
    const Vec2& b = poly[(i + 1) % n];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

float polygon_area(const std::vector<Vec2>& poly) { return std::abs(polygon_signed_area2(poly)) * 0.5f; }

bool rect_overlaps_polygon(const Vec2& lo, const Vec2& hi, const std::vector<Vec2>& poly) {
  const std::size_t n = poly.size();
  if (n < 3) return false;
  const Vec2 corners[4] = {lo, Vec2(hi.x, lo.y), hi, Vec2(lo.x, hi.y)};
  for (const Vec2& c : corners)
    if (point_in_polygon(c, poly)) return true;
  for (const Vec2& p : poly)
    if (p.x > lo.x && p.x < hi.x && p.y > lo.y && p.y < hi.y) return true;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2& a = poly[i];
    const Vec2& b = poly[(i + 1) % n];
    for (int k = 0; k < 4; ++k)
      if (segments_cross(a, b, corners[k], corners[(k + 1) % 4])) return true;
  }
  return false;
}

bool rect_inside_polygon(const Vec2& lo_in, const Vec2& hi_in, const std::vector<Vec2>& poly, float slack) {
  const std::size_t n = poly.size();
  if (n < 3) return false;
  const Vec2 mid = (lo_in + hi_in) * 0.5f;
  const Vec2 lo = glm::min(lo_in + Vec2(slack), mid), hi = glm::max(hi_in - Vec2(slack), mid);
  const Vec2 corners[4] = {lo, Vec2(hi.x, lo.y), hi, Vec2(lo.x, hi.y)};
  for (const Vec2& c : corners)
    if (!point_in_polygon(c, poly)) return false;
  for (const Vec2& p : poly)
    if (p.x > lo.x && p.x < hi.x && p.y > lo.y && p.y < hi.y) return false;
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k)
      if (segments_cross(poly[i], poly[(i + 1) % n], corners[k], corners[(k + 1) % 4])) return false;
  return true;
}

}  // namespace orv
