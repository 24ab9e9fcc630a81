// The emblem's cradle: its outline from path commands in artwork pixels,
// the outline's signed distance field baked into the landing texture, and
// the rim-rounded band mesh with its two caps.
#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>

#include "engine/core/log.h"
#include "engine/math/polygon.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"

namespace orv::shell {
namespace {

using Finale = QuantumOrvaneFinale;

// A zero vector stays zero here, where a plain division would give NaN.
Vec2 unit(const Vec2& v) {
  const float l = glm::length(v);
  return l > 0.0f ? v / l : Vec2(0.0f);
}

constexpr double ARTWORK_CENTRE_X = 532, ARTWORK_CENTRE_Y = 374;

}  // namespace

// Appends an SVG-style circular arc from path.back(), so the path must not be empty. Coincident
// ends add nothing, and a radius too short for the chord grows to half of it.
void QuantumOrvaneFinale::arc(std::vector<Vec2>& path, const Vec2& end, double radius, bool large, bool sweep) {
  const glm::dvec2 start(path.back()), stop(end);
  const glm::dvec2 h = (start - stop) / 2.0;
  const double h2 = glm::dot(h, h);
  if (h2 <= 1e-12) return;
  const double r = std::max(radius, std::sqrt(h2));
  const double k = std::sqrt(std::max(0.0, r * r / h2 - 1));
  // k is the centre's distance from the chord's midpoint, in half-chords, and the flags choose the
  // side. In outline() the half-chord is 172 and r is 205, so k is about 0.648 and the centre
  // lands near (532, 373.5).
  const glm::dvec2 centre = (start + stop) / 2.0 + glm::dvec2(h.y, -h.x) * (large == sweep ? -k : k);
  const double from = std::atan2(start.y - centre.y, start.x - centre.x);
  double span = std::fmod(std::atan2(stop.y - centre.y, stop.x - centre.x) - from, 2 * kPi);
  if (span < 0) span += 2 * kPi;
  if (!sweep) span -= 2 * kPi;
  // Keeps each chord within 0.035 px of the true arc: 117 steps for the 246 degrees in outline().
  // The clamp keeps acos defined for tiny radii.
  const int steps =
      static_cast<int>(std::ceil(std::abs(span) / (2 * std::acos(std::clamp(1 - 0.035 / r, -1.0, 1.0)))));
  for (int i = 1; i < steps; ++i) {
    const double angle = from + span * i / steps;
    path.emplace_back(centre + r * glm::dvec2(std::cos(angle), std::sin(angle)));
  }
  path.push_back(end);
}

// Samples equal steps of t after the existing last point. At i = 24 s is 0, so the curve lands
// exactly on end.
void QuantumOrvaneFinale::cubic(std::vector<Vec2>& path, const Vec2& c1, const Vec2& c2, const Vec2& end) {
  const glm::dvec2 p0(path.back()), p1(c1), p2(c2), p3(end);
  for (int i = 1; i <= 24; ++i) {
    const double t = i / 24.0, s = 1 - t;
    path.emplace_back(s * s * s * p0 + 3 * s * s * t * p1 + 3 * s * t * t * p2 + t * t * t * p3);
  }
}

// Puts the artwork centre at the origin with y up. A repeated closing point is dropped because
// Contour and cradle_mesh join last to first themselves.
std::vector<Vec2> QuantumOrvaneFinale::_to_local(std::vector<Vec2> pixels) {
  if (pixels.size() > 1 && pixels.front() == pixels.back()) pixels.pop_back();
  for (Vec2& p : pixels)
    p = Vec2(static_cast<float>((p.x - ARTWORK_CENTRE_X) / SVG_PIXELS_PER_UNIT),
             static_cast<float>(-(p.y - ARTWORK_CENTRE_Y) / SVG_PIXELS_PER_UNIT));
  // Tested after the y flip, which reverses the winding. Counter-clockwise order is what makes
  // (e.y, -e.x) point outward later.
  if (is_polygon_clockwise(pixels)) std::reverse(pixels.begin(), pixels.end());
  return pixels;
}

// A cup under the orb: two cubic flanks meet at the bottom, a flat lip on
// each horn and an inner arc that keeps 50 px clear of the orb's 155.
std::vector<Vec2> QuantumOrvaneFinale::outline() {
  std::vector<Vec2> p{Vec2(185, 262)};
  cubic(p, Vec2(185, 560), Vec2(330, 789), Vec2(532, 789));
  cubic(p, Vec2(734, 789), Vec2(879, 560), Vec2(879, 262));
  line(p, Vec2(704, 262));
  arc(p, Vec2(360, 262), 205, true, true);
  line(p, Vec2(185, 262));
  return _to_local(std::move(p));
}

// A zero-length edge gets a zero normal and inverse length, so field() treats it as a point.
QuantumOrvaneFinale::Contour::Contour(const std::vector<Vec2>& path) {
  const std::size_t n = path.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 e = path[(i + 1) % n] - path[i];
    const float l2 = glm::dot(e, e);
    from.push_back(path[i]);
    edge.push_back(e);
    normal.push_back(l2 > 0 ? Vec2(e.y, -e.x) / std::sqrt(l2) : Vec2(0.0f));
    inverse_length2.push_back(l2 > 0 ? 1.0f / l2 : 0.0f);
  }
}

Vec4 QuantumOrvaneFinale::Contour::field(const Vec2& p) const {
  const std::size_t n = from.size();
  if (n == 0) return Vec4(0.0f, 0.0f, 0.5f, 0.5f);
  double best = INFINITY;
  std::size_t nearest = 0;
  double nearest_t = 0;
  bool inside = false;
  for (std::size_t i = 0; i < n; ++i) {
    const glm::dvec2 d = glm::dvec2(p) - glm::dvec2(from[i]);
    const glm::dvec2 e(edge[i]);
    const double t = std::clamp(glm::dot(d, e) * inverse_length2[i], 0.0, 1.0);
    const glm::dvec2 off = d - e * t;
    const double dist2 = glm::dot(off, off);
    if (dist2 < best) {
      best = dist2;
      nearest = i;
      nearest_t = t;
    }
    const double y0 = from[i].y, y1 = from[i].y + edge[i].y;
    // Even-odd test along +x. The paired comparisons count a crossing through a shared vertex once
    // and skip horizontal edges, so e.y is not zero in the division.
    if ((y0 > p.y) != (y1 > p.y) && d.x < e.x * d.y / e.y) inside = !inside;
  }
  Vec2 nrm = normal[nearest];
  // At a corner both adjoining edges are equally near; blending their normals gives the same
  // answer whichever was found first.
  if (nearest_t <= 0) nrm = unit(normal[nearest] + normal[(nearest + n - 1) % n]);
  else if (nearest_t >= 1) nrm = unit(normal[nearest] + normal[(nearest + 1) % n]);
  const double distance = std::sqrt(best) * (inside ? -1 : 1);
  return Vec4(static_cast<float>(distance), 0.0f, 0.5f + 0.5f * nrm.x, 0.5f + 0.5f * nrm.y);
}

Image QuantumOrvaneFinale::_landing_image(const Contour& contour) {
  Image out(256, 192, ImageFormat::RGBA16F);
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x) {
      const Vec2 p = MASK_MIN + Vec2((x + 0.5f) / 256.0f, (y + 0.5f) / 192.0f) * MASK_SIZE;
      const Vec4 s = contour.field(p);
      (void)out.set_pixel(x, y, Color(s.x, s.y, s.z, s.w));
    }
  return out;
}

// Thirteen rings sweep half a turn from the front face to the back, ring j starting at vertex j *
// P. Fewer than three points give an empty mesh.
QuantumOrvaneFinale::Geo QuantumOrvaneFinale::cradle_mesh(const std::vector<Vec2>& path) {
  Geo g;
  const int P = static_cast<int>(path.size());
  if (P < 3) return g;
  for (int j = 0; j <= 12; ++j) {
    const double a = kPi * j / 12;
    const double rim = std::abs(std::sin(a));
    for (int i = 0; i < P; ++i) {
      const Vec2 prev = path[static_cast<std::size_t>((i + P - 1) % P)], here = path[static_cast<std::size_t>(i)],
                 next = path[static_cast<std::size_t>((i + 1) % P)];
      const Vec2 e = unit(here - prev), f = unit(next - here);
      const Vec2 outward = unit(Vec2(e.y + f.y, -e.x - f.x));
      // Dividing by the cosine keeps the inset even along both edges of a corner, and the 0.5
      // floor caps the shift at double. On a straight run j = 3 gives 0.0115 * 0.293 = 0.0034; j =
      // 6 gives 0, the outline itself.
      const double inset = 0.0115 * (1 - std::sin(a)) / std::max(0.5f, glm::dot(outward, Vec2(e.y, -e.x)));
      const Vec2 xy = here - outward * static_cast<float>(inset);
      g.point(Vec3(xy, static_cast<float>(0.043 * std::cos(a))),
              Vec3(outward * static_cast<float>(rim), static_cast<float>(std::cos(a))), Vec2(static_cast<float>(rim), 0.0f));
    }
    if (j == 0) continue;
    for (int i = 1; i < P; ++i) {
      const int k = (j - 1) * P + i - 1;
      g.quad(k, k + 1, k + P + 1, k + P);
    }
    const int last = j * P - 1;
    // Joins the ring's end to its start: with P = 4 and j = 1 this is quad(3, 0, 4, 7).
    g.quad(last, last - P + 1, last + 1, last + P);
  }
  std::vector<Vec2> cap(static_cast<std::size_t>(P));
  for (int i = 0; i < P; ++i) cap[static_cast<std::size_t>(i)] = Vec2(g.v[static_cast<std::size_t>(i)]);
  // One triangulation serves both caps, since the first and last rings share the same xy. The
  // front cap swaps b and c to face the other way.
  const std::vector<int> triangles = triangulate_polygon(cap);
  if (static_cast<int>(triangles.size()) != 3 * (P - 2))
    log::error("living scale: the cradle outline of %d points did not clip into %d triangles", P, P - 2);
  for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const int a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
    g.tri(a, c, b);
    g.tri(12 * P + a, 12 * P + b, 12 * P + c);
  }
  return g;
}

}  // namespace orv::shell
