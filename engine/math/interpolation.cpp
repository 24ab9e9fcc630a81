/*
 * Fits a monotone cubic through keyed values and evaluates it. PchipCurve::make checks the keys,
 * lets pchip_slopes compute one slope per key and stores all three arrays; sample then clamps x,
 * finds the piece with hermite_segment and evaluates it with hermite_value. The free functions do
 * not check the order of the keys, so a caller that bypasses make must supply strictly increasing
 * x itself.
 */
#include "engine/math/interpolation.h"

namespace orv {

namespace {

int sign(double v) { return (v > 0.0) - (v < 0.0); }

// The slope at an end key from its own two gaps: h0, d0 next to the key, h1,
// d1 one further in.
double end_slope(double h0, double h1, double d0, double d1) {
  const double s = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
  if (sign(s) != sign(d0)) return 0.0;
  if (sign(d0) != sign(d1) && std::abs(s) > 3.0 * std::abs(d0)) return 3.0 * d0;
  return s;
}

}  // namespace

std::vector<double> pchip_slopes(std::span<const double> xs, std::span<const double> ys) {
  const std::size_t n = std::min(xs.size(), ys.size());
  std::vector<double> m(n, 0.0);
  if (n < 2) return m;
  std::vector<double> h(n - 1), d(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    h[i] = xs[i + 1] - xs[i];
    d[i] = (ys[i + 1] - ys[i]) / h[i];
  }
  if (n == 2) {
    m[0] = m[1] = d[0];
    return m;
  }
  for (std::size_t i = 1; i + 1 < n; ++i) {
    // At a turning point or beside a flat gap m[i] keeps its initial 0. Past this test both
    // secants are nonzero with one sign, so the divisions below hold.
    if (d[i - 1] * d[i] <= 0.0) continue;
    const double w1 = 2.0 * h[i] + h[i - 1];
    const double w2 = h[i] + 2.0 * h[i - 1];
    // Gaps 1 and 1 with secants 1 and 3 give w1 = w2 = 3 and a slope of 6 / (3 + 1) = 1.5, nearer
    // the gentler side than the plain mean of 2.
    m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i]);
  }
  m[0] = end_slope(h[0], h[1], d[0], d[1]);
  m[n - 1] = end_slope(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
  return m;
}

std::size_t hermite_segment(std::span<const double> xs, double x) {
  const std::size_t n = xs.size();
  if (n < 2) return 0;
  for (std::size_t i = 0; i + 2 < n; ++i)
    if (x < xs[i + 1]) return i;
  return n - 2;
}

double hermite_value(std::span<const double> xs, std::span<const double> ys, std::span<const double> slopes,
                     std::size_t i, double x) {
  const double a = ys[i], b = ys[i + 1];
  if (a == b) return a;
  const double span = xs[i + 1] - xs[i];
  const double t = (x - xs[i]) / span;
  return a + (b - a) * t * t * (3.0 - 2.0 * t) + span * t * (1.0 - t) * ((1.0 - t) * slopes[i] - t * slopes[i + 1]);
}

std::optional<PchipCurve> PchipCurve::make(std::vector<double> xs, std::vector<double> ys) {
  if (xs.empty() || xs.size() != ys.size()) return std::nullopt;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return std::nullopt;
    if (i > 0 && !(xs[i] > xs[i - 1])) return std::nullopt;
  }
  PchipCurve c;
  // Must come before the moves below, which take the keys out of xs and ys.
  c.slopes_ = pchip_slopes(xs, ys);
  c.xs_ = std::move(xs);
  c.ys_ = std::move(ys);
  return c;
}

double PchipCurve::sample(double x) const {
  // A lone key has no piece, and hermite_value would read past the end at i + 1.
  if (xs_.size() == 1) return ys_[0];
  x = std::clamp(x, xs_.front(), xs_.back());
  return hermite_value(xs_, ys_, slopes_, hermite_segment(xs_, x), x);
}

}  // namespace orv
