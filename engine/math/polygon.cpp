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

namespace {

// Whether p lies inside or on the triangle abc wound counter-clockwise.
bool in_triangle(const Vec2& p, const Vec2& a, const Vec2& b, const Vec2& c) {
  return cross2(a, b, p) >= 0.0f && cross2(b, c, p) >= 0.0f && cross2(c, a, p) >= 0.0f;
}

}  // namespace

std::vector<int> triangulate_polygon(const std::vector<Vec2>& poly) {
  std::vector<int> out;
  const int n = int(poly.size());
  if (n < 3) return out;
  const float area2 = polygon_signed_area2(poly);
  if (area2 == 0.0f || !std::isfinite(area2)) return out;
  // Work counter-clockwise; triangles are flipped back at the end.
  std::vector<int> ring(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) ring[std::size_t(i)] = area2 > 0.0f ? i : n - 1 - i;
  out.reserve(std::size_t(n - 2) * 3);
  auto is_ear = [&](std::size_t i) {
    const std::size_t m = ring.size();
    const Vec2& a = poly[std::size_t(ring[(i + m - 1) % m])];
    const Vec2& b = poly[std::size_t(ring[i])];
    const Vec2& c = poly[std::size_t(ring[(i + 1) % m])];
    if (cross2(a, b, c) <= 0.0f) return false;  // reflex or flat
    for (std::size_t k = 0; k < m; ++k) {
      if (k == i || k == (i + m - 1) % m || k == (i + 1) % m) continue;
      const Vec2& p = poly[std::size_t(ring[k])];
      if (p != a && p != b && p != c && in_triangle(p, a, b, c)) return false;
    }
    return true;
  };
  while (ring.size() > 3) {
    bool cut = false;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      if (!is_ear(i)) continue;
      const std::size_t m = ring.size();
      out.insert(out.end(), {ring[(i + m - 1) % m], ring[i], ring[(i + 1) % m]});
      ring.erase(ring.begin() + std::ptrdiff_t(i));
      cut = true;
      break;
    }
    if (!cut) {
      // Only flat corners left (collinear points) end the walk quietly;
      // anything else is a self-crossing polygon.
      bool all_flat = true;
      for (std::size_t i = 0; i < ring.size() && all_flat; ++i) {
        const std::size_t m = ring.size();
        all_flat = cross2(poly[std::size_t(ring[(i + m - 1) % m])], poly[std::size_t(ring[i])],
                          poly[std::size_t(ring[(i + 1) % m])]) == 0.0f;
      }
      if (!all_flat) out.clear();
      return out;
    }
  }
  if (cross2(poly[std::size_t(ring[0])], poly[std::size_t(ring[1])], poly[std::size_t(ring[2])]) > 0.0f)
    out.insert(out.end(), {ring[0], ring[1], ring[2]});
  if (area2 < 0.0f)
    for (std::size_t t = 0; t + 2 < out.size(); t += 3) std::swap(out[t + 1], out[t + 2]);
  return out;
}

}  // namespace orv
