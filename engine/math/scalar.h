#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace orv {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTau = 2.0 * std::numbers::pi;

inline double deg_to_rad(double d) { return d * kPi / 180.0; }
inline double rad_to_deg(double r) { return r * 180.0 / kPi; }

inline double lerp(double a, double b, double t) { return a + (b - a) * t; }
inline double inverse_lerp(double a, double b, double v) { return a == b ? 0.0 : (v - a) / (b - a); }
inline double remap(double v, double a0, double b0, double a1, double b1) { return lerp(a1, b1, inverse_lerp(a0, b0, v)); }
// Hermite step from 0 at `from` to 1 at `to`; works with from > to as well.
double smoothstep(double from, double to, double x);
// The quintic fade 6t^5 - 15t^4 + 10t^3, unclamped: 0 at t = 0 and 1 at
// t = 1 with zero slope and zero curvature at both ends, which is why
// gradient noise and timed ramps use it where smoothstep would show a kink.
constexpr double quintic_fade(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }
constexpr float quintic_fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
// The ramp from 0 at `first` to 1 at `last` through the quintic fade:
// 0 at or before `first`, 1 at or after `last`. A step (0 below, 1 from
// `first` on) when first == last; works with first > last as well.
double quintic_step(double first, double last, double x);
// Result in [0, b) for b > 0 (and in (b, 0] for b < 0), unlike fmod.
double fposmod(double a, double b);
std::int64_t posmod(std::int64_t a, std::int64_t b);
// The angle wrapped into [-pi, pi).
double wrap_angle(double radians);
// Shortest way round from `from` to `to`.
double lerp_angle(double from, double to, double t);
double angle_difference(double from, double to);
double move_toward(double from, double to, double delta);
inline bool is_equal_approx(double a, double b, double eps = 1e-5) {
  if (a == b) return true;
  double tolerance = std::max(eps, eps * std::abs(a));
  return std::abs(a - b) < tolerance;
}
inline bool is_zero_approx(double a, double eps = 1e-5) { return std::abs(a) < eps; }
// An exponential smoothing factor for frame-rate independent follow.
inline double damp_alpha(double rate, double delta) { return 1.0 - std::exp(-rate * delta); }

}  // namespace orv
