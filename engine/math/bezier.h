#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engine/math/polyline.h"
#include "engine/math/vector.h"

namespace orv {

// One cubic Bezier piece: it leaves p0 toward p1 and arrives at p3 from p2.
// Its parameter t (0..1) does not run evenly along the curve: where the
// handles bunch up the curve moves slowly. Arc lengths here are integrated
// (adaptive Gauss-Legendre in 64 bits), so reading the curve by length is
// even wherever the handles lie.
struct CubicBezier {
  Vec3 p0{0.0f}, p1{0.0f}, p2{0.0f}, p3{0.0f};

  // t is not clamped.
  Vec3 point(float t) const;
  // dB/dt, the velocity along the parameter.
  Vec3 derivative(float t) const;
  // steps + 1 points at t = i / steps for i = 0 .. steps (at least one step).
  std::vector<Vec3> points(int steps) const;

  // The arc length from t = 0 to t (clamped to 0..1).
  double length(float t = 1.0f) const;
  // The parameter at which the arc length from the start reaches `distance`
  // (clamped to 0..length()), to within a millionth of the length.
  float parameter_at(double distance) const;
};

// A chain of cubic pieces, each starting where the previous one ends, read by
// piece and parameter or by arc length from the start.
class BezierPath {
 public:
  BezierPath() = default;
  explicit BezierPath(std::vector<CubicBezier> pieces);

  // The path through every point in order, one piece between each pair,
  // whose handles lie a sixth of the neighbours' difference along the line
  // (the Catmull-Rom tangents; the end points serve as their own outer
  // neighbours), so the path passes through each point without a kink.
  // Fewer than two points give an empty path.
  static BezierPath through(std::span<const Vec3> points);

  std::size_t piece_count() const { return pieces_.size(); }
  const std::vector<CubicBezier>& pieces() const { return pieces_; }
  bool empty() const { return pieces_.empty(); }

  // The point of piece `piece` (clamped to the path) at t (clamped to 0..1);
  // the origin for an empty path.
  Vec3 point(std::size_t piece, float t) const;
  double length() const { return starts_.empty() ? 0.0 : starts_.back(); }
  // The point at that arc length from the start, clamped to the path's ends.
  Vec3 point_at_length(double distance) const;
  // The unit direction of the path there (zero where the path stands still).
  Vec3 direction_at_length(double distance) const;
  // Points every `interval` of arc length from the start, then the end point
  // (unless the last step landed on it). An interval of 0 or less gives the
  // pieces' own end points.
  Polyline3 bake(float interval) const;

 private:
  // The piece holding `distance` and the parameter in it.
  std::size_t locate(double distance, float& t) const;

  std::vector<CubicBezier> pieces_;
  // Arc length at the start of each piece, then the total.
  std::vector<double> starts_;
};

}  // namespace orv
