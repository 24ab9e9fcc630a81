#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include <glm/vector_relational.hpp>

#include "engine/math/vector.h"

namespace orv {

// ---- Monotone cubic Hermite (PCHIP) ------------------------------------------
//
// Keys (x, y) with x strictly increasing, joined by cubic Hermite pieces whose
// slopes come from the shape-preserving rule of Fritsch and Carlson with
// Brodlie's weighted harmonic mean: a piece never leaves the range of its two
// keys, two equal keys give a flat piece, and every local extremum of the
// keys is a flat tangent. Authored camera and rail tables are sampled this
// way so that a key placed at a turning point is where the motion turns, and
// nothing overshoots between keys. 64-bit throughout: the tables hold values
// whose differences are far below a float's step.

// One slope per key. With h(i) the gap to the next key and d(i) its secant:
// an inner key gets 0 where d(i-1) and d(i) differ in sign or one is 0, else
// (w1 + w2) / (w1 / d(i-1) + w2 / d(i)) with w1 = 2h(i) + h(i-1) and
// w2 = h(i) + 2h(i-1). An end key gets the three-point estimate
// s = ((2h0 + h1) d0 - h0 d1) / (h0 + h1) from its own side, 0 when its sign
// differs from d0's (the sign of 0 being 0), 3 d0 when d0 and d1 differ in
// sign and |s| > 3 |d0|. Two keys: both slopes are the secant (a line); one
// key: slope 0. The spans must have the same size, at least 1, and x must
// strictly increase (see PchipCurve::make, which checks).
std::vector<double> pchip_slopes(std::span<const double> xs, std::span<const double> ys);

// The piece that holds x: the first i in 0..n-3 with x < xs[i + 1], else
// n - 2. A position exactly on a key starts the piece that begins there.
// 0 for fewer than two keys.
std::size_t hermite_segment(std::span<const double> xs, double x);

// The cubic Hermite value of piece i at x: a + (b - a) t^2 (3 - 2t) +
// span t (1 - t) ((1 - t) m(i) - t m(i + 1)) with t = (x - xs[i]) / span,
// and exactly a when the two keys are equal. x is not clamped: outside the
// piece the cubic goes on. i must be below n - 1.
double hermite_value(std::span<const double> xs, std::span<const double> ys, std::span<const double> slopes,
                     std::size_t i, double x);

// A curve that owns its keys and their slopes (computed once).
class PchipCurve {
 public:
  // Nothing unless xs and ys have the same size, at least one key, every
  // value is finite and x strictly increases.
  static std::optional<PchipCurve> make(std::vector<double> xs, std::vector<double> ys);

  // The value at x, clamped to the first and last key's x.
  double sample(double x) const;
  std::size_t size() const { return xs_.size(); }
  const std::vector<double>& xs() const { return xs_; }
  const std::vector<double>& ys() const { return ys_; }
  const std::vector<double>& slopes() const { return slopes_; }

 private:
  PchipCurve() = default;
  std::vector<double> xs_, ys_, slopes_;
};

// ---- Catmull-Rom ----------------------------------------------------------------
//
// Cubic curves through their control points; each piece between p1 and p2
// takes its tangents from the neighbours p0 and p3. Defined for double and
// for glm's float vectors.

namespace detail {
template <class T>
struct ScalarOf {
  using type = T;
};
template <glm::length_t L, class F, glm::qualifier Q>
struct ScalarOf<glm::vec<L, F, Q>> {
  using type = F;
};
}  // namespace detail
template <class T>
using scalar_of = typename detail::ScalarOf<T>::type;

// The uniform piece at w in 0..1: p1 at w = 0, p2 at w = 1.
// 1/2 [2 p1 + (p2 - p0) w + (2 p0 - 5 p1 + 4 p2 - p3) w^2 + (-p0 + 3 p1 - 3 p2 + p3) w^3].
template <class T>
T catmull_rom(const T& p0, const T& p1, const T& p2, const T& p3, scalar_of<T> w) {
  using S = scalar_of<T>;
  const S w2 = w * w, w3 = w2 * w;
  return (p1 * S(2) + (p2 - p0) * w + (p0 * S(2) - p1 * S(5) + p2 * S(4) - p3) * w2 +
          (p1 * S(3) - p0 - p2 * S(3) + p3) * w3) *
         S(0.5);
}

// The open uniform curve through every knot at t in 0..1 (clamped): knot i
// at t = i / (n - 1). The knots before the first and after the last repeat
// the end knots. One knot gives itself; none gives zero.
template <class T>
T catmull_rom_open(std::span<const T> knots, scalar_of<T> t) {
  using S = scalar_of<T>;
  const std::size_t n = knots.size();
  if (n == 0) return T(S(0));
  if (n == 1) return knots[0];
  const S f = std::clamp(t, S(0), S(1)) * S(n - 1);
  const std::size_t i = std::min(static_cast<std::size_t>(std::floor(f)), n - 2);
  const S w = f - S(i);
  return catmull_rom(knots[i == 0 ? 0 : i - 1], knots[i], knots[i + 1], knots[std::min(n - 1, i + 2)], w);
}

// The closed uniform curve: knot i at t = i / n, the last knot joining back
// to the first; t wraps (t and t + 1 give the same point).
template <class T>
T catmull_rom_closed(std::span<const T> knots, scalar_of<T> t) {
  using S = scalar_of<T>;
  const std::size_t n = knots.size();
  if (n == 0) return T(S(0));
  S u = t - std::floor(t);
  S f = u * S(n);
  auto i = static_cast<std::size_t>(std::floor(f)) % n;
  const S w = std::clamp(f - std::floor(f), S(0), S(1));
  return catmull_rom(knots[(i + n - 1) % n], knots[i], knots[(i + 1) % n], knots[(i + 2) % n], w);
}

// The non-uniform piece in the Barry-Goldman pyramid, for keys p0..p3 at
// the times t0 <= t1 < t2 <= t3, at time t (p1 at t1, p2 at t2): tangents
// follow the real spacing of the keys, so unevenly timed keys do not
// overshoot the way the uniform form does. A repeated end time (t0 = t1 or
// t2 = t3, where an end key stands in for a missing neighbour and p0 = p1 or
// p3 = p2) is allowed: that side's first lerp then takes p0 or p3 as it is.
template <class T>
T catmull_rom_timed(const T& p0, const T& p1, const T& p2, const T& p3, scalar_of<T> t0, scalar_of<T> t1,
                    scalar_of<T> t2, scalar_of<T> t3, scalar_of<T> t) {
  using S = scalar_of<T>;
  const auto mix = [](const T& a, const T& b, S u) { return a + (b - a) * u; };
  const T a1 = t1 == t0 ? p0 : mix(p0, p1, (t - t0) / (t1 - t0));
  const T a2 = mix(p1, p2, (t - t1) / (t2 - t1));
  const T a3 = t3 == t2 ? p3 : mix(p2, p3, (t - t2) / (t3 - t2));
  const T b1 = mix(a1, a2, (t - t0) / (t2 - t0));
  const T b2 = mix(a2, a3, (t - t1) / (t3 - t1));
  return mix(b1, b2, (t - t1) / (t2 - t1));
}

}  // namespace orv
