/*
 * Supplies the curve and tube geometry that organic shapes are swept from. A Bezier gives a list
 * of points, and the sweep turns such a list into rings of vertices joined by quads, appended to
 * the caller's surface. The curtain function instead evaluates one point of a folded surface. All
 * three are static and depend on their arguments alone.
 */
#include "shell/showcase/creative_studio/living_cell.h"

#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"

namespace orv::shell {

void LivingCell::_sweep(DNA::Surface& out, const std::vector<Vec3>& points, float start, float end, int sides,
                        const Color& tint, const Color& tip_tint) {
  const DNA::ArcTable table(points);
  if (table.empty() || sides < 3) return;
  const Color finish = tip_tint.a <= 0.0f ? tint : tip_tint;
  // The surface may already hold vertices, so the indices below count from here.
  const auto base = out.next_index();
  const int rows = static_cast<int>(table.frames.size());
  const auto ring = static_cast<std::uint32_t>(sides);
  for (int r = 0; r < rows; ++r) {
    const Transform3D& frame = table.frames[r];
    const float t = table.distances[r] / table.length;
    const float radius = start + (end - start) * t;
    const Color colour = tint.lerp(finish, static_cast<float>(smoothstep(0.0, 1.0, t)));
    for (int k = 0; k < sides; ++k) {
      const float angle = 2.0f * static_cast<float>(kPi) * k / sides;
      const Vec3 normal = frame.basis[0] * std::cos(angle) + frame.basis[1] * std::sin(angle);
      out.vertex(frame.origin + normal * radius, normal, Vec2(t, static_cast<float>(k) / sides), colour);
    }
  }
  for (int r = 0; r + 1 < rows; ++r)
    for (std::uint32_t k = 0; k < ring; ++k) {
      const std::uint32_t a = base + static_cast<std::uint32_t>(r) * ring + k;
      // The modulo joins the last side to the first: with 6 sides, k = 5 pairs vertex 5 with
      // vertex 0.
      const std::uint32_t b = base + static_cast<std::uint32_t>(r) * ring + (k + 1) % ring;
      out.quad(a, a + ring, b + ring, b);
    }
}

std::vector<Vec3> LivingCell::_bezier(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, int steps) {
  std::vector<Vec3> points;
  // At least one step, so a count of zero or less still gives the two end points.
  const int n = std::max(1, steps);
  for (int i = 0; i <= n; ++i) {
    const float u = static_cast<float>(i) / n;
    const float v = 1.0f - u;
    points.push_back(v * v * v * a + 3.0f * v * v * u * b + 3.0f * v * u * u * c + u * u * u * d);
  }
  return points;
}

Vec3 LivingCell::_curtain_point(float azimuth, float span, float t, float s) {
  const float pi = static_cast<float>(kPi);
  const float angle = azimuth + span * (2.0f * t - 1.0f);
  const Vec3 r(std::cos(angle), std::sin(angle), 0.0f);
  const Vec3 z(0.0f, 0.0f, 1.0f);
  // In float, sin(pi * t) can fall just below zero at t = 1, and pow of a negative base with this
  // exponent is NaN, hence the clamp. The envelope runs from 0.025 at the ends to 1 in the middle.
  const float envelope = 0.025f + 0.975f * std::pow(std::max(0.0f, std::sin(pi * t)), 0.72f);
  const float radius = 0.331f + 0.024f * std::sin(3.0f * pi * t + azimuth) + 0.012f * std::cos(10.0f * pi * t);
  const float depth = -0.063f + 0.042f * std::sin(2.9f * pi * t + azimuth);
  // The factors of s are whole numbers, so the section closes on itself after a full turn.
  const float folds = 1.0f + 0.19f * std::sin(3.0f * s + 4.2f * pi * t) + 0.11f * std::cos(5.0f * s - 8.4f * pi * t) +
                      0.05f * std::sin(9.0f * s + 14.0f * pi * t);
  return r * (radius + 0.076f * envelope * folds * std::cos(s)) + z * (depth + 0.067f * envelope * folds * std::sin(s));
}

}  // namespace orv::shell
