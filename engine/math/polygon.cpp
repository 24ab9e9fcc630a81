#include "engine/math/polygon.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

bool is_polygon_clockwise(const std::vector<Vec2>& polygon) {
  return polygon.size() >= 3 && polygon_signed_area2(polygon) < 0.0f;
}

namespace {

// A polygon as a ring of indices into its points, clipped ear by ear.
class EarClipper {
 public:
  EarClipper(const std::vector<Vec2>& points, std::vector<int> ring) : p_(points), ring_(std::move(ring)) {
    std::vector<Vec2> ordered;
    for (int i : ring_) ordered.push_back(p_[std::size_t(i)]);
    sign_ = polygon_signed_area2(ordered) < 0.0f ? -1.0f : 1.0f;
  }

  std::vector<int> run() {
    std::vector<int> out;
    if (ring_.size() < 3) return out;
    out.reserve((ring_.size() - 2) * 3);
    std::size_t start = 0;
    while (ring_.size() > 3) {
      const std::size_t ear = find_ear(start);
      const std::size_t n = ring_.size();
      out.insert(out.end(), {ring_[(ear + n - 1) % n], ring_[ear], ring_[(ear + 1) % n]});
      ring_.erase(ring_.begin() + std::ptrdiff_t(ear));
      // Going on from where the last ear was cut spreads the cuts round the
      // polygon instead of fanning from one corner.
      start = ear % ring_.size();
    }
    out.insert(out.end(), ring_.begin(), ring_.end());
    return out;
  }

 private:
  const Vec2& at(std::size_t k) const { return p_[std::size_t(ring_[k % ring_.size()])]; }
  // Positive when the corner at k turns the polygon's own way.
  float turn(std::size_t k) const {
    const std::size_t n = ring_.size();
    return sign_ * cross2(at(k + n - 1), at(k), at(k + 1));
  }

  // No other corner in or on the triangle of the ear at k; corners at the
  // same place as one of its own (the two ends of a bridge) do not count.
  bool is_clear(std::size_t k) const {
    const std::size_t n = ring_.size();
    const Vec2 &a = at(k + n - 1), &b = at(k), &c = at(k + 1);
    for (std::size_t j = 0; j < n; ++j) {
      if (j == k || j == (k + 1) % n || j == (k + n - 1) % n) continue;
      const Vec2& q = at(j);
      if (q == a || q == b || q == c) continue;
      if (turn(j) > 0.0f) continue;  // only reflex corners can lie inside an ear
      if (sign_ * cross2(a, b, q) >= 0.0f && sign_ * cross2(b, c, q) >= 0.0f && sign_ * cross2(c, a, q) >= 0.0f) return false;
    }
    return true;
  }

  // The first clear convex corner from `start`; failing that a corner with
  // no turn (its ear has no area); failing that (rounding on a nearly
  // degenerate outline) the sharpest convex corner. Some corner is always
  // cut, so the count of triangles holds.
  std::size_t find_ear(std::size_t start) const {
    const std::size_t n = ring_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = (start + i) % n;
      if (turn(k) > 0.0f && is_clear(k)) return k;
    }
    for (std::size_t k = 0; k < n; ++k)
      if (turn(k) == 0.0f) return k;
    std::size_t best = 0;
    float most = -std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < n; ++k)
      if (turn(k) > most) most = turn(k), best = k;
    return best;
  }

  const std::vector<Vec2>& p_;
  std::vector<int> ring_;
  float sign_ = 1.0f;
};

// Where a ray from `m` toward +x first meets the ring; the ring position of
// the vertex that bridges to it (the edge's end with the larger x, or a
// reflex corner in the way that is closer to the ray's direction). -1 when
// the ray meets nothing.
int bridge_target(const std::vector<Vec2>& p, const std::vector<int>& ring, const Vec2& m) {
  const std::size_t n = ring.size();
  float best_x = std::numeric_limits<float>::infinity();
  int edge = -1;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 &a = p[std::size_t(ring[i])], &b = p[std::size_t(ring[(i + 1) % n])];
    if ((a.y > m.y) == (b.y > m.y) && !(a.y == m.y && b.y == m.y)) continue;
    if (a.y == b.y) continue;
    const float x = a.x + (m.y - a.y) * (b.x - a.x) / (b.y - a.y);
    if (x >= m.x && x < best_x) best_x = x, edge = int(i);
  }
  if (edge < 0) return -1;
  const std::size_t e0 = std::size_t(edge), e1 = (e0 + 1) % n;
  const std::size_t cand = p[std::size_t(ring[e0])].x > p[std::size_t(ring[e1])].x ? e0 : e1;
  const Vec2 hit(best_x, m.y), c = p[std::size_t(ring[cand])];
  if (c == hit) return int(cand);
  // A corner inside the triangle (m, hit, c) would block the bridge: take
  // the one at the smallest angle from the ray, the nearest on a tie.
  int chosen = int(cand);
  float best_angle = std::numeric_limits<float>::infinity(), best_dist = best_angle;
  const float s = cross2(m, hit, c) >= 0.0f ? 1.0f : -1.0f;
  for (std::size_t j = 0; j < n; ++j) {
    const Vec2& q = p[std::size_t(ring[j])];
    if (j == cand || q.x < m.x) continue;
    const bool inside = s * cross2(m, hit, q) >= 0.0f && s * cross2(hit, c, q) >= 0.0f && s * cross2(c, m, q) >= 0.0f;
    if (!inside) continue;
    const float angle = std::atan2(std::abs(q.y - m.y), q.x - m.x), dist = glm::length(q - m);
    if (angle < best_angle || (angle == best_angle && dist < best_dist)) best_angle = angle, best_dist = dist, chosen = int(j);
  }
  return chosen;
}

std::vector<int> ring_of(int first, std::size_t count, bool reverse) {
  std::vector<int> r(count);
  for (std::size_t i = 0; i < count; ++i) r[i] = first + int(reverse ? count - 1 - i : i);
  return r;
}

}  // namespace

std::vector<int> triangulate_polygon(const std::vector<Vec2>& polygon) {
  return EarClipper(polygon, ring_of(0, polygon.size(), false)).run();
}

std::vector<int> triangulate_polygon_with_holes(const std::vector<Vec2>& outer, const std::vector<std::vector<Vec2>>& holes) {
  std::vector<Vec2> all = outer;
  const bool outer_cw = is_polygon_clockwise(outer);
  // Walk the outline counter-clockwise and every hole clockwise, so a hole
  // spliced in at a bridge runs the other way round from the outline.
  std::vector<int> ring = ring_of(0, outer.size(), outer_cw);
  struct Hole {
    std::vector<int> ring;
    float max_x;
  };
  std::vector<Hole> order;
  for (const auto& h : holes) {
    if (h.size() < 3) {
      all.insert(all.end(), h.begin(), h.end());
      continue;
    }
    Hole entry{ring_of(int(all.size()), h.size(), !is_polygon_clockwise(h)), -std::numeric_limits<float>::infinity()};
    all.insert(all.end(), h.begin(), h.end());
    for (int i : entry.ring) entry.max_x = std::max(entry.max_x, all[std::size_t(i)].x);
    order.push_back(std::move(entry));
  }
  // Rightmost holes first: their bridges cannot cross holes still to come.
  std::stable_sort(order.begin(), order.end(), [](const Hole& a, const Hole& b) { return a.max_x > b.max_x; });
  for (const Hole& h : order) {
    std::size_t m = 0;
    for (std::size_t i = 1; i < h.ring.size(); ++i)
      if (all[std::size_t(h.ring[i])].x > all[std::size_t(h.ring[m])].x) m = i;
    const int target = bridge_target(all, ring, all[std::size_t(h.ring[m])]);
    if (target < 0) continue;  // a hole outside the outline cannot be joined
    std::vector<int> spliced(ring.begin(), ring.begin() + target + 1);
    for (std::size_t i = 0; i <= h.ring.size(); ++i) spliced.push_back(h.ring[(m + i) % h.ring.size()]);
    spliced.insert(spliced.end(), ring.begin() + target, ring.end());
    ring = std::move(spliced);
  }
  std::vector<int> tris = EarClipper(all, std::move(ring)).run();
  if (outer_cw)
    for (std::size_t t = 0; t + 2 < tris.size(); t += 3) std::swap(tris[t + 1], tris[t + 2]);
  return tris;
}

std::vector<Vec2> clip_polygon_convex(const std::vector<Vec2>& subject, const std::vector<Vec2>& clip) {
  if (subject.size() < 3 || clip.size() < 3) return {};
  // Inside means on the clip's own turning side of each of its edges.
  const float sign = polygon_signed_area2(clip) < 0.0f ? -1.0f : 1.0f;
  std::vector<Vec2> out = subject;
  const std::size_t m = clip.size();
  for (std::size_t e = 0; e < m && !out.empty(); ++e) {
    const Vec2& c0 = clip[e];
    const Vec2& c1 = clip[(e + 1) % m];
    const auto side = [&](const Vec2& p) { return sign * cross2(c0, c1, p); };
    std::vector<Vec2> in = std::move(out);
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
      const Vec2& p = in[i];
      const Vec2& q = in[(i + 1) % in.size()];
      const float sp = side(p), sq = side(q);
      if (sp >= 0.0f) out.push_back(p);
      if ((sp >= 0.0f) != (sq >= 0.0f)) out.push_back(p + (q - p) * (sp / (sp - sq)));
    }
  }
  if (out.size() < 3) return {};
  return out;
}

std::optional<Vec2> segment_intersection(const Vec2& a0, const Vec2& a1, const Vec2& b0, const Vec2& b1) {
  const Vec2 r = a1 - a0, s = b1 - b0;
  const float den = r.x * s.y - r.y * s.x;
  if (den == 0.0f || !std::isfinite(den)) return std::nullopt;
  const Vec2 w = b0 - a0;
  const float t = (w.x * s.y - w.y * s.x) / den;
  const float u = (w.x * r.y - w.y * r.x) / den;
  if (t < 0.0f || t > 1.0f || u < 0.0f || u > 1.0f) return std::nullopt;
  return a0 + r * t;
}

}  // namespace orv
