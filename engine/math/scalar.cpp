/*
 * Ramps, remainders and angle helpers as pure functions without shared state. The angle functions
 * rest on fposmod or on fmod by a full turn, so inputs many turns away still reduce to one.
 */
#include "engine/math/scalar.h"

namespace orv {

double smoothstep(double from, double to, double x) {
  if (from == to) return x < from ? 0.0 : 1.0;
  double t = std::clamp((x - from) / (to - from), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

double quintic_step(double first, double last, double x) {
  if (first == last) return x < first ? 0.0 : 1.0;
  return quintic_fade(std::clamp((x - first) / (last - first), 0.0, 1.0));
}

double fposmod(double a, double b) {
  double v = std::fmod(a, b);
  // fmod takes the sign of a: for a = -1, b = 3 it gives -1, and adding b makes 2.
  if ((v < 0.0 && b > 0.0) || (v > 0.0 && b < 0.0)) v += b;
  // fmod of a tiny negative value plus b can round up to b itself.
  if (v == b) v = 0.0;
  return v;
}

std::int64_t posmod(std::int64_t a, std::int64_t b) {
  std::int64_t v = a % b;
  if ((v < 0 && b > 0) || (v > 0 && b < 0)) v += b;
  return v;
}

double wrap_angle(double radians) { return fposmod(radians + kPi, kTau) - kPi; }

double angle_difference(double from, double to) {
  double d = std::fmod(to - from, kTau);
  // From 0 to 3pi/2, d is 3pi/2; doubled and reduced it is pi, and pi - d gives -pi/2, the short
  // way.
  return std::fmod(2.0 * d, kTau) - d;
}

double lerp_angle(double from, double to, double t) { return from + angle_difference(from, to) * t; }

double move_toward(double from, double to, double delta) {
  return std::abs(to - from) <= delta ? to : from + (to > from ? delta : -delta);
}

}  // namespace orv
