// The edges of a multichannel field: points, distances and colours.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/render/detail/msdf.h"

namespace orv::detail {

namespace {

double cross(DVec2 a, DVec2 b) { return a.x * b.y - a.y * b.x; }
// A point exactly on an edge's line counts as left of it.
double sign_of(double v) { return v < 0.0 ? -1.0 : 1.0; }
DVec2 unit(DVec2 v) {
  const double l = glm::length(v);
  return l > 0.0 ? v / l : DVec2(0.0);
}
DVec2 lerp(DVec2 a, DVec2 b, double t) { return a + (b - a) * t; }

// The real roots of a t^3 + b t^2 + c t + d = 0 (of lower degree when the
// leading terms vanish); none for an equation that holds everywhere.
int solve_cubic(double a, double b, double c, double d, double roots[3]) {
  const double scale = std::max({std::abs(b), std::abs(c), std::abs(d)});
  if (std::abs(a) <= 1e-12 * scale) {
    if (std::abs(b) <= 1e-12 * std::max(std::abs(c), std::abs(d))) {
      if (c == 0.0) return 0;
      roots[0] = -d / c;
      return 1;
    }
    const double disc = c * c - 4.0 * b * d;
    if (disc < 0.0) return 0;
    const double s = std::sqrt(disc);
    // The root that does not cancel, and the other from the product of both.
    const double q = -0.5 * (c + (c < 0.0 ? -s : s));
    roots[0] = q / b;
    if (q == 0.0) return 1;
    roots[1] = d / q;
    return 2;
  }
  const double A = b / a, B = c / a, C = d / a;
  const double Q = (A * A - 3.0 * B) / 9.0;
  const double R = (A * (2.0 * A * A - 9.0 * B) + 27.0 * C) / 54.0;
  const double Q3 = Q * Q * Q;
  if (R * R < Q3) {
    const double theta = std::acos(std::clamp(R / std::sqrt(Q3), -1.0, 1.0));
    const double m = -2.0 * std::sqrt(Q);
    constexpr double kTwoPi = 6.28318530717958647692;
    roots[0] = m * std::cos(theta / 3.0) - A / 3.0;
    roots[1] = m * std::cos((theta + kTwoPi) / 3.0) - A / 3.0;
    roots[2] = m * std::cos((theta - kTwoPi) / 3.0) - A / 3.0;
    return 3;
  }
  const double u = -sign_of(R) * std::cbrt(std::abs(R) + std::sqrt(R * R - Q3));
  const double v = u == 0.0 ? 0.0 : Q / u;
  roots[0] = u + v - A / 3.0;
  return 1;
}

// The nearer of an edge's ends, as a distance signed by the edge's direction there.
EdgeDistance end_distance(const EdgeSegment& e, DVec2 at) {
  const DVec2 to_start = e.start() - at, to_end = e.end() - at;
  const double ds = glm::length(to_start), de = glm::length(to_end);
  const bool start = ds <= de;
  const DVec2 dir = start ? e.start_direction() : e.end_direction();
  const DVec2 to = start ? to_start : to_end;
  EdgeDistance r;
  r.distance = sign_of(cross(dir, -to)) * (start ? ds : de);
  r.dot = std::abs(glm::dot(unit(dir), unit(to)));
  r.t = start ? 0.0 : 1.0;
  return r;
}

// A point inside the edge at `t` replaces `best` when nearer than it.
void consider(const EdgeSegment& e, DVec2 at, double t, EdgeDistance& best) {
  if (!(t > 0.0 && t < 1.0)) return;
  const DVec2 q = e.point(t);
  const double d = glm::length(at - q);
  if (d >= std::abs(best.distance)) return;
  best.distance = sign_of(cross(e.derivative(t), at - q)) * d;
  best.dot = 0.0;
  best.t = t;
}

// De Casteljau's split of the control points at t: the part before, then after.
void split(const EdgeSegment& e, double t, EdgeSegment& before, EdgeSegment& after) {
  before = after = e;
  if (e.kind == EdgeKind::Line) {
    const DVec2 m = lerp(e.p[0], e.p[1], t);
    before.p[1] = m;
    after.p[0] = m;
  } else if (e.kind == EdgeKind::Quadratic) {
    const DVec2 a = lerp(e.p[0], e.p[1], t), b = lerp(e.p[1], e.p[2], t), m = lerp(a, b, t);
    before.p = {e.p[0], a, m, DVec2(0.0)};
    after.p = {m, b, e.p[2], DVec2(0.0)};
  } else {
    const DVec2 a = lerp(e.p[0], e.p[1], t), b = lerp(e.p[1], e.p[2], t), c = lerp(e.p[2], e.p[3], t);
    const DVec2 ab = lerp(a, b, t), bc = lerp(b, c, t), m = lerp(ab, bc, t);
    before.p = {e.p[0], a, ab, m};
    after.p = {m, bc, c, e.p[3]};
  }
}

}  // namespace

EdgeSegment EdgeSegment::line(DVec2 a, DVec2 b) { return {EdgeKind::Line, {a, b, DVec2(0.0), DVec2(0.0)}}; }
EdgeSegment EdgeSegment::quadratic(DVec2 a, DVec2 control, DVec2 b) {
  return {EdgeKind::Quadratic, {a, control, b, DVec2(0.0)}};
}
EdgeSegment EdgeSegment::cubic(DVec2 a, DVec2 c1, DVec2 c2, DVec2 b) { return {EdgeKind::Cubic, {a, c1, c2, b}}; }

DVec2 EdgeSegment::point(double t) const {
  const double u = 1.0 - t;
  switch (kind) {
    case EdgeKind::Line:
      return p[0] * u + p[1] * t;
    case EdgeKind::Quadratic:
      return p[0] * (u * u) + p[1] * (2.0 * u * t) + p[2] * (t * t);
    case EdgeKind::Cubic:
      return p[0] * (u * u * u) + p[1] * (3.0 * u * u * t) + p[2] * (3.0 * u * t * t) + p[3] * (t * t * t);
  }
  return p[0];
}

DVec2 EdgeSegment::derivative(double t) const {
  const double u = 1.0 - t;
  switch (kind) {
    case EdgeKind::Line:
      return p[1] - p[0];
    case EdgeKind::Quadratic:
      return (p[1] - p[0]) * (2.0 * u) + (p[2] - p[1]) * (2.0 * t);
    case EdgeKind::Cubic:
      return (p[1] - p[0]) * (3.0 * u * u) + (p[2] - p[1]) * (6.0 * u * t) + (p[3] - p[2]) * (3.0 * t * t);
  }
  return DVec2(0.0);
}

DVec2 EdgeSegment::start_direction() const {
  const int last = kind == EdgeKind::Line ? 1 : kind == EdgeKind::Quadratic ? 2 : 3;
  for (int i = 1; i <= last; ++i)
    if (p[std::size_t(i)] != p[0]) return p[std::size_t(i)] - p[0];
  return DVec2(0.0);
}

DVec2 EdgeSegment::end_direction() const {
  const int last = kind == EdgeKind::Line ? 1 : kind == EdgeKind::Quadratic ? 2 : 3;
  for (int i = last - 1; i >= 0; --i)
    if (p[std::size_t(i)] != p[std::size_t(last)]) return p[std::size_t(last)] - p[std::size_t(i)];
  return DVec2(0.0);
}

std::array<EdgeSegment, 3> EdgeSegment::thirds() const {
  std::array<EdgeSegment, 3> out;
  EdgeSegment rest;
  split(*this, 1.0 / 3.0, out[0], rest);
  split(rest, 0.5, out[1], out[2]);
  // The pieces meet exactly where the edge's own points are.
  out[2].p[std::size_t(kind == EdgeKind::Line ? 1 : kind == EdgeKind::Quadratic ? 2 : 3)] = end();
  return out;
}

void EdgeSegment::bounds(DVec2& lo, DVec2& hi) const {
  const int last = kind == EdgeKind::Line ? 1 : kind == EdgeKind::Quadratic ? 2 : 3;
  lo = hi = p[0];
  for (int i = 1; i <= last; ++i) {
    lo = glm::min(lo, p[std::size_t(i)]);
    hi = glm::max(hi, p[std::size_t(i)]);
  }
}

bool EdgeSegment::degenerate() const { return start_direction() == DVec2(0.0); }

EdgeDistance EdgeSegment::distance(DVec2 at) const {
  EdgeDistance best = end_distance(*this, at);
  switch (kind) {
    case EdgeKind::Line: {
      // Square on to a line the distance is exact without its foot point,
      // so texels as far from one line get the same value.
      const DVec2 ab = p[1] - p[0];
      const double len2 = glm::dot(ab, ab), t = len2 > 0.0 ? glm::dot(at - p[0], ab) / len2 : 0.0;
      if (t > 0.0 && t < 1.0) {
        const double d = cross(ab, at - p[0]) / std::sqrt(len2);
        if (std::abs(d) < std::abs(best.distance)) best = {d, 0.0, t};
      }
      break;
    }
    case EdgeKind::Quadratic: {
      // Where the curve's tangent is square to the line to `at`:
      // (B(t) - at) . B'(t) = 0, a cubic in t.
      const DVec2 q = p[0] - at, a = p[1] - p[0], b = p[2] - 2.0 * p[1] + p[0];
      double roots[3];
      const int n = solve_cubic(glm::dot(b, b), 3.0 * glm::dot(a, b), 2.0 * glm::dot(a, a) + glm::dot(q, b),
                                glm::dot(q, a), roots);
      for (int i = 0; i < n; ++i) consider(*this, at, roots[i], best);
      break;
    }
    case EdgeKind::Cubic: {
      // The same condition is a quintic: Newton's steps from evenly spread
      // starts find its roots on the edge.
      constexpr int kStarts = 8, kSteps = 8;
      for (int s = 0; s <= kStarts; ++s) {
        double t = double(s) / kStarts;
        for (int k = 0; k < kSteps; ++k) {
          const DVec2 q = point(t) - at, d1 = derivative(t);
          const DVec2 d2 = (p[2] - 2.0 * p[1] + p[0]) * (6.0 * (1.0 - t)) + (p[3] - 2.0 * p[2] + p[1]) * (6.0 * t);
          const double f = glm::dot(q, d1), df = glm::dot(d1, d1) + glm::dot(q, d2);
          if (df == 0.0) break;
          const double next = t - f / df;
          if (!(next > 0.0 && next < 1.0)) break;
          t = next;
        }
        consider(*this, at, t, best);
      }
      break;
    }
  }
  return best;
}

double EdgeSegment::pseudo_distance(DVec2 at, const EdgeDistance& d) const {
  if (d.t != 0.0 && d.t != 1.0) return d.distance;
  const bool start = d.t == 0.0;
  const DVec2 dir = unit(start ? start_direction() : end_direction());
  const DVec2 from = at - (start ? p[0] : end());
  const double along = glm::dot(from, dir);
  if (start ? along >= 0.0 : along <= 0.0) return d.distance;
  const double across = cross(dir, from);
  return std::abs(across) <= std::abs(d.distance) ? across : d.distance;
}

// ---- Colouring -------------------------------------------------------------

namespace {

bool is_corner(DVec2 in, DVec2 out, double corner_angle) {
  const double turn = std::atan2(std::abs(cross(in, out)), glm::dot(in, out));
  return turn > 3.14159265358979323846 - corner_angle;
}

// A contour with one corner, starting there: its first third of edges one
// colour, the middle white and the last third a colour that shares one
// channel with the first, so the corner still separates channels.
void colour_teardrop(EdgeContour& contour) {
  if (contour.size() < 3) {
    EdgeContour pieces;
    for (const EdgeSegment& e : contour)
      for (const EdgeSegment& third : e.thirds()) pieces.push_back(third);
    contour = std::move(pieces);
  }
  constexpr EdgeChannels kRuns[3] = {EdgeChannels::Cyan, EdgeChannels::White, EdgeChannels::Magenta};
  const std::size_t n = contour.size();
  for (std::size_t i = 0; i < n; ++i) contour[i].channels = kRuns[std::min<std::size_t>(2, 3 * i / n)];
}

}  // namespace

void colour_edges(EdgeShape& shape, double corner_angle) {
  constexpr EdgeChannels kCycle[3] = {EdgeChannels::Cyan, EdgeChannels::Magenta, EdgeChannels::Yellow};
  for (EdgeContour& contour : shape) {
    const std::size_t n = contour.size();
    // Corners by the edge that starts at them.
    std::vector<std::size_t> corners;
    for (std::size_t i = 0; i < n; ++i) {
      const EdgeSegment& before = contour[(i + n - 1) % n];
      if (is_corner(before.end_direction(), contour[i].start_direction(), corner_angle)) corners.push_back(i);
    }
    if (corners.empty()) {
      for (EdgeSegment& e : contour) e.channels = EdgeChannels::White;
      continue;
    }
    std::rotate(contour.begin(), contour.begin() + std::ptrdiff_t(corners.front()), contour.end());
    if (corners.size() == 1) {
      colour_teardrop(contour);
      continue;
    }
    // Runs between corners take the colours in turn; when the last run would
    // come round to the first's colour it takes the one neither neighbour has.
    const std::size_t runs = corners.size();
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t original = (i + corners.front()) % n;
      if (run + 1 < runs && original == corners[run + 1]) ++run;
      const bool last_wraps = run == runs - 1 && runs % 3 == 1;
      contour[i].channels = kCycle[last_wraps ? 1 : run % 3];
    }
  }
}

}  // namespace orv::detail
