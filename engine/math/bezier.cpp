/*
 * Evaluates cubic pieces and reads a chain of them by arc length. Lengths come from integrating
 * the speed in doubles, and `parameter_at` inverts that length numerically. `BezierPath` adds up
 * the piece lengths once, in its constructor, so `locate` can find a piece by binary search and
 * then solve only inside it. `locate` needs at least one piece, so its callers handle the empty
 * path first.
 */
#include "engine/math/bezier.h"

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// The derivative in 64 bits, for the length integrals.
double speed(const CubicBezier& c, double t) {
  const Vec3d p0(c.p0), p1(c.p1), p2(c.p2), p3(c.p3);
  const double u = 1.0 - t;
  const Vec3d d = (p1 - p0) * (3.0 * u * u) + (p2 - p1) * (6.0 * u * t) + (p3 - p2) * (3.0 * t * t);
  return glm::length(d);
}

// Five-point Gauss-Legendre on [a, b].
double gauss5(const CubicBezier& c, double a, double b) {
  static constexpr double kX[5] = {0.0, -0.5384693101056831, 0.5384693101056831, -0.9061798459386640,
                                   0.9061798459386640};
  static constexpr double kW[5] = {0.5688888888888889, 0.4786286704993665, 0.4786286704993665, 0.2369268850561891,
                                   0.2369268850561891};
  // The nodes are given for -1 to 1 and are moved to [a, b] here. The weights add up to 2, so a
  // constant speed of 6 over [0, 1] gives 6 * 2 * 0.5 = 6.
  const double mid = 0.5 * (a + b), half = 0.5 * (b - a);
  double sum = 0.0;
  for (int i = 0; i < 5; ++i) sum += kW[i] * speed(c, mid + half * kX[i]);
  return sum * half;
}

// Halves the interval until the two halves agree with the whole: the speed
// is smooth except near a cusp, where the halving concentrates.
double integrate(const CubicBezier& c, double a, double b, double whole, double tolerance, int depth) {
  const double mid = 0.5 * (a + b);
  const double left = gauss5(c, a, mid), right = gauss5(c, mid, b);
  if (depth <= 0 || std::abs(left + right - whole) <= tolerance) return left + right;
  // Each half gets half the tolerance, so the accepted errors together stay within the caller's;
  // `depth` bounds the recursion where the halves never agree.
  return integrate(c, a, mid, left, 0.5 * tolerance, depth - 1) + integrate(c, mid, b, right, 0.5 * tolerance, depth - 1);
}

double arc(const CubicBezier& c, double a, double b) {
  if (b <= a) return 0.0;
  // A scale for the tolerance: the control polygon bounds the length.
  const double polygon = glm::length(Vec3d(c.p1 - c.p0)) + glm::length(Vec3d(c.p2 - c.p1)) + glm::length(Vec3d(c.p3 - c.p2));
  // The tolerance is relative, 1e-11 for a polygon 10 long, and the floor keeps it above zero when
  // all four points coincide.
  return integrate(c, a, b, gauss5(c, a, b), 1e-12 * std::max(polygon, 1e-30), 24);
}

}  // namespace

Vec3 CubicBezier::point(float t) const {
  const float u = 1.0f - t;
  return p0 * (u * u * u) + p1 * (3.0f * u * u * t) + p2 * (3.0f * u * t * t) + p3 * (t * t * t);
}

Vec3 CubicBezier::derivative(float t) const {
  const float u = 1.0f - t;
  return (p1 - p0) * (3.0f * u * u) + (p2 - p1) * (6.0f * u * t) + (p3 - p2) * (3.0f * t * t);
}

std::vector<Vec3> CubicBezier::points(int steps) const {
  // At least one step avoids a division by zero and makes both ends part of the result.
  steps = std::max(steps, 1);
  std::vector<Vec3> out;
  out.reserve(std::size_t(steps) + 1);
  for (int i = 0; i <= steps; ++i) out.push_back(point(float(i) / float(steps)));
  return out;
}

double CubicBezier::length(float t) const { return arc(*this, 0.0, std::clamp(double(t), 0.0, 1.0)); }

float CubicBezier::parameter_at(double distance) const {
  const double total = length();
  // Written as a negated comparison so that a NaN distance also returns 0.
  if (!(distance > 0.0) || total <= 0.0) return 0.0f;
  if (distance >= total) return 1.0f;
  // Newton on the arc length, kept inside a shrinking bracket; bisection
  // where the speed vanishes (a cusp) or Newton leaves the bracket.
  double lo = 0.0, hi = 1.0, t = distance / total;
  const double tolerance = 1e-6 * total;
  for (int i = 0; i < 100; ++i) {
    // Arc length never decreases with t, so the sign of f tells which end of the bracket to move.
    const double f = arc(*this, 0.0, t) - distance;
    if (std::abs(f) <= tolerance) break;
    if (f > 0.0) hi = t;
    else lo = t;
    const double v = speed(*this, t);
    // The derivative of arc length is the speed, which makes this the Newton step. At zero speed,
    // -1 lies outside the bracket and forces the bisection below.
    double next = v > 0.0 ? t - f / v : -1.0;
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    t = next;
  }
  return float(t);
}

BezierPath::BezierPath(std::vector<CubicBezier> pieces) : pieces_(std::move(pieces)) {
  starts_.reserve(pieces_.size() + 1);
  double total = 0.0;
  for (const CubicBezier& c : pieces_) {
    starts_.push_back(total);
    total += c.length();
  }
  // Pieces of length 3 and 5 give starts 0, 3, 8. An empty path keeps the list empty, which
  // `length` reads as 0.
  if (!pieces_.empty()) starts_.push_back(total);
}

BezierPath BezierPath::through(std::span<const Vec3> points) {
  std::vector<CubicBezier> pieces;
  const std::size_t n = points.size();
  if (n < 2) return BezierPath();
  pieces.reserve(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Vec3& before = points[i == 0 ? 0 : i - 1];
    const Vec3& after = points[std::min(n - 1, i + 2)];
    CubicBezier c;
    c.p0 = points[i];
    c.p3 = points[i + 1];
    // For points at 0, 6 and 12 on a line, the first piece has handles at 1 and 4 and the second
    // starts with one at 8. Both handles at 6 lie 2 away from it, so the velocity is the same on
    // either side of the joint.
    c.p1 = c.p0 + (c.p3 - before) / 6.0f;
    c.p2 = c.p3 - (after - c.p0) / 6.0f;
    pieces.push_back(c);
  }
  return BezierPath(std::move(pieces));
}

Vec3 BezierPath::point(std::size_t piece, float t) const {
  if (pieces_.empty()) return Vec3(0.0f);
  return pieces_[std::min(piece, pieces_.size() - 1)].point(std::clamp(t, 0.0f, 1.0f));
}

std::size_t BezierPath::locate(double distance, float& t) const {
  distance = std::clamp(distance, 0.0, length());
  // The last piece that starts at or before the distance.
  auto it = std::upper_bound(starts_.begin(), starts_.end() - 1, distance);
  // The search leaves out the total, so the full length still falls in the last piece. With starts
  // 0, 3, 8, a distance of 5 gives piece 1 and 2 units into it; a distance of exactly 3 gives the
  // start of piece 1.
  std::size_t i = it == starts_.begin() ? 0 : std::size_t(it - starts_.begin()) - 1;
  i = std::min(i, pieces_.size() - 1);
  t = pieces_[i].parameter_at(distance - starts_[i]);
  return i;
}

Vec3 BezierPath::point_at_length(double distance) const {
  if (pieces_.empty()) return Vec3(0.0f);
  float t = 0.0f;
  const std::size_t i = locate(distance, t);
  return pieces_[i].point(t);
}

Vec3 BezierPath::direction_at_length(double distance) const {
  if (pieces_.empty()) return Vec3(0.0f);
  float t = 0.0f;
  const std::size_t i = locate(distance, t);
  return normalized(pieces_[i].derivative(t));
}

Polyline3 BezierPath::bake(float interval) const {
  std::vector<Vec3> out;
  if (pieces_.empty()) return Polyline3(out);
  // Returning here also keeps the division by `interval` below away from zero.
  if (interval <= 0.0f) {
    out.push_back(pieces_.front().p0);
    for (const CubicBezier& c : pieces_) out.push_back(c.p3);
    return Polyline3(out);
  }
  const double total = length();
  const auto steps = static_cast<std::size_t>(std::floor(total / interval));
  out.reserve(steps + 2);
  for (std::size_t k = 0; k <= steps; ++k) out.push_back(point_at_length(double(k) * interval));
  // A length of 10 at interval 3 gives points at 0, 3, 6 and 9, then the end. A length of 9 ends
  // on the last step, and the margin keeps rounding from adding that point twice.
  if (total - double(steps) * interval > 1e-6 * std::max(1.0, total)) out.push_back(pieces_.back().p3);
  return Polyline3(out);
}

}  // namespace orv
