/*
 * Builds the ribbon's geometry afresh from the travel value, with no state kept between calls. A
 * cubic curve is laid from the guide to the end point, tip() and tail() pick the stretch of it
 * that shows, and strands() samples that stretch and widens each sample into a pair of points
 * facing the eye.
 */
#include "shell/showcase/light_ribbon.h"

#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"

namespace orv::shell::light_ribbon {

Vec3 Path::at(float u) const {
  const float v = 1.0f - u;
  return start * (v * v * v) + c1 * (3.0f * v * v * u) + c2 * (3.0f * v * u * u) + end * (u * u * u);
}

Vec3 Path::tangent(float u) const {
  const float v = 1.0f - u;
  // The derivative of at(), not of unit length, so strands() normalizes it.
  return (c1 - start) * (3.0f * v * v) + (c2 - c1) * (6.0f * v * u) + (end - c2) * (3.0f * u * u);
}

Path path(const Transform3D& guide, const Transform3D& destination, const Vec3& end, float travel) {
  const float rise = float(smoothstep(0.0, 0.68, travel));
  // The clamp makes the root rest at both ends of its climb: -0.49 is held at -0.32 and 1.12 at
  // 0.91.
  const float seam = std::clamp(float(lerp(-0.49, 1.12, rise)), -0.32f, 0.91f);
  Path p;
  p.start = guide * Vec3(0.0f, seam, float(lerp(0.6, 0.23, rise)));
  p.end = end;
  p.c1 = p.start + Vec3(0, 0.42f, 0) + normalized(guide.basis[2]) * 0.55f;
  p.c2 = end + normalized(destination.basis[2]) * 0.7f + Vec3(0, 0.12f, 0);
  return p;
}

float tip(float travel, bool streaming) {
  // Without streaming the head arrives at travel 1 / 1.46, about 0.68; with it, at 0.24.
  return streaming ? float(smoothstep(0.0, 0.24, travel)) : std::min(1.0f, 1.46f * travel);
}

float tail(float travel) { return float(smoothstep(0.42, 0.99, travel)); }

std::array<SurfaceArrays, STRANDS> strands(const Path& p, const Transform3D& guide, const Vec3& eye, float travel,
                                           bool streaming) {
  const Transform3D to_guide = guide.affine_inverse();
  // The inverse transpose keeps normals perpendicular to the surface even if the guide is scaled
  // unevenly.
  const Basis normal_to_guide = to_guide.basis.inverse().transposed();
  const float head = tip(travel, streaming), back = tail(travel);
  std::array<SurfaceArrays, STRANDS> out;
  for (int k = 0; k < STRANDS; ++k) {
    SurfaceArrays& a = out[std::size_t(k)];
    for (int m = 0; m <= RIBBON_POINTS; ++m) {
      const float q = float(m) / RIBBON_POINTS;
      // q runs along the visible stretch, u along the whole curve. At travel 1 head and tail are
      // both 1, so the strip shrinks to a point.
      const float u = back + (head - back) * q;
      Vec3 centre = p.at(u);
      const Vec3 tangent = normalized(p.tangent(u));
      const Vec3 facing = normalized(eye - centre);
      const Vec3 side = normalized(cross(facing, tangent));
      const float angle = 17.0f * u - 8.0f * travel + float(k * kTau / 3.0);
      // The offset vanishes at the curve's two ends, where the strands meet; midway it is 6, 20
      // and 34 mm for k = 0, 1 and 2.
      const float spread = float(std::sin(kPi * u)) * (0.006f + 0.014f * float(k));
      centre += (side * std::cos(angle) + cross(tangent, side) * std::sin(angle)) * spread;
      // Follows q, so the band narrows at its moving ends. The max keeps a slightly negative sine
      // from making pow return NaN.
      const float taper = std::pow(std::max(0.0f, float(std::sin(kPi * q))), 0.52f);
      const float half = (k == 0 ? 0.011f : 0.0032f) * taper;
      const Vec3 n = normalized(normal_to_guide * facing);
      for (const auto& [point, v] : {std::pair{centre - side * half, 0.0f}, std::pair{centre + side * half, 1.0f}}) {
        a.positions.push_back(to_guide * point);
        a.normals.push_back(n);
        a.uvs.push_back(Vec2(u, v));
      }
    }
  }
  return out;
}

}  // namespace orv::shell::light_ribbon
