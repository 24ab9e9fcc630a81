/*
 * Builds triangle meshes by appending vertices and indices to a Sculpt, whose count is the index
 * the next vertex will get. Each shape notes that count before it adds anything and numbers its
 * triangles from there, so several shapes can share one mesh. Tubes come from sweeping a ring
 * along a path, and the bent domain is a curve passed to that same sweep; crystals and pearls
 * place their vertices directly. The motion value current at the time is written into each vertex,
 * so it has to be set before a shape is added.
 */
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"

#include <algorithm>
#include <cmath>

#include "engine/math/quat.h"
#include "engine/math/scalar_float.h"

namespace orv::shell {
namespace {

bool same_point(const Vec3& a, const Vec3& b) {
  // The tolerance is absolute up to a coordinate of 1 and relative beyond it: 0.00001 near zero,
  // 0.0005 at 50.
  for (int k = 0; k < 3; ++k)
    if (std::abs(a[k] - b[k]) > 1e-5f * std::max(1.0f, std::abs(a[k]))) return false;
  return true;
}

// The guide made square to the tangent, or up (right near vertical) when
// the guide runs along it.
Vec3 across_of(const Vec3& guide, const Vec3& t) {
  Vec3 across = guide - t * glm::dot(guide, t);
  if (glm::dot(across, across) < 0.0001f) {
    // With t of unit length, either choice leaves at least 0.6 of the fallback after projection,
    // so the final normalize never gets a near-zero vector.
    const Vec3 fallback = std::abs(t.y) >= 0.8f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
    across = fallback - t * glm::dot(fallback, t);
  }
  return glm::normalize(across);
}

}  // namespace

// Vertices must enter through here: adding one to st directly would leave count behind and shift
// the indices of later shapes.
void NanomachineGallery::Sculpt::vertex(const Vec3& p, const Vec3& n, const Color& tint, float row, float pin) {
  st.set_normal(n);
  st.set_color(tint.srgb_to_linear());
  st.set_uv(motion);
  st.set_uv2(Vec2(row, pin));
  st.add_vertex(p);
  ++count;
}

void NanomachineGallery::Sculpt::tri(int a, int b, int c) {
  for (int i : {a, b, c}) st.add_index(static_cast<std::uint32_t>(i));
}

// A path with fewer than two points adds nothing. The points before and after a ring must differ,
// because their difference is normalized into the tangent. An infinite pin means that each ring is
// pinned at its own path height.
void NanomachineGallery::Sculpt::sweep(const std::vector<Vec3>& path, const Vec3& guide, float width, float depth,
                                       const Color& tint, int sides, float tip, float swell, float pin) {
  const int last = static_cast<int>(path.size()) - 1;
  if (last < 1) return;
  const bool closed = same_point(path.front(), path.back());
  // A closed path repeats its first point, and that copy gets no ring: five points make four
  // rings, joined by wrapping. A closed path needs tip = 1, or the size jumps at the seam.
  const int rows = closed ? last : last + 1;
  const int role = static_cast<int>(motion.x);
  const bool folded = role == SCAFFOLD, flexible = role == HYDROGEL || role == FIBRIL;
  // Taken from the start point, so strands that begin in different places ripple differently while
  // a rebuild gives the same shape.
  const float phase = glm::dot(path[0], Vec3(35.3f, 23.7f, 59.1f));
  const auto prev_of = [&](int i) { return closed ? (i - 1 + rows) % rows : std::max(i - 1, 0); };
  const auto next_of = [&](int i) { return closed ? (i + 1) % rows : std::min(i + 1, last); };

  // Positions are all worked out before any vertex is emitted, because each normal needs the
  // finished rings on both sides.
  std::vector<Vec3> ring(static_cast<std::size_t>(rows * sides));
  const auto at = [&](int i, int j) -> Vec3& {
    return ring[static_cast<std::size_t>(i * sides + (j + sides) % sides)];
  };
  Vec3 across, previous_t;
  for (int i = 0; i < rows; ++i) {
    const float u = static_cast<float>(i) / static_cast<float>(last);
    const Vec3 t = glm::normalize(path[next_of(i)] - path[prev_of(i)]);
    // Flexible strands carry the previous frame along by the smallest turn, which avoids sudden
    // twists where the path swings past the guide. Other roles square the guide afresh at each
    // ring.
    across = flexible && i > 0 ? glm::normalize(Quat::shortest_arc(previous_t, t).xform(across)) : across_of(guide, t);
    previous_t = t;
    const Vec3 thick = glm::cross(t, across);
    // With tip 0.91 and swell 0.19, the size is 1 at the start, 0.955 * 1.19 = 1.136 halfway and
    // 0.91 at the end.
    const float size = (1 + (tip - 1) * u) * (1 + swell * std::sin(kPiF * u));
    for (int j = 0; j < sides; ++j) {
      const float a = kTauF * static_cast<float>(j) / static_cast<float>(sides);
      const float fi = static_cast<float>(i);
      float radius = size;
      if (folded) {
        // Tapers both ends over about the first and last 21 percent of the path. The 0.015 leaves
        // an end radius factor of 0.12 instead of zero, so the ring still has a usable normal.
        radius *= std::sqrt(0.015f + std::min(1.0f, 6 * u * (1 - u)));
        radius *= 1 + 0.13f * std::sin(1.33f * fi + phase + std::sin(a)) + 0.11f * std::cos(3 * a + 0.61f * fi + phase);
      } else if (flexible) {
        const float bump = std::sin(14 * u + phase + 0.35f * std::sin(a - fi));
        radius *= 0.72f + 0.72f * std::pow(bump, 6.0f);
      }
      // Assigned, not multiplied, so the taper and beads are dropped on these rings. The index
      // counts back from the end, 0 to 3, so TIP_RADII needs at least four entries.
      if (role == HYDROGEL && last - i < 4) radius = TIP_RADII[last - i] * (0.91f + 0.17f * std::sin(phase));
      at(i, j) = path[i] + radius * (width * std::cos(a) * across + depth * std::sin(a) * thick);
    }
  }

  const int base = count;
  const auto index = [&](int i, int j) { return base + i * sides + (j + sides) % sides; };
  for (int i = 0; i < rows; ++i) {
    const float ring_pin = std::isinf(pin) ? path[i].y : pin;
    for (int j = 0; j < sides; ++j) {
      // Differences of the final positions let the normals follow the bumps. Around crossed with
      // along points outwards.
      const Vec3 around = at(i, j + 1) - at(i, j - 1), along = at(next_of(i), j) - at(prev_of(i), j);
      vertex(at(i, j), glm::normalize(glm::cross(around, along)), tint, static_cast<float>(i) / last, ring_pin);
    }
  }
  for (int i = 0; i < rows; ++i) {
    if (!closed && i == last) break;
    for (int j = 0; j < sides; ++j) {
      const int a = index(i, j), b = index(next_of(i), j), c = index(i, j + 1), d = index(next_of(i), j + 1);
      tri(a, b, c);
      tri(c, b, d);
    }
  }
  if (closed) return;
  // The two caps face opposite ways, hence the swapped winding. Only the centre vertex is new; the
  // rim reuses the tube's vertices and their sideways normals.
  const auto cap = [&](int i, const Vec3& normal, bool start) {
    const int centre = count;
    vertex(path[i], normal, tint, static_cast<float>(i) / last, std::isinf(pin) ? path[i].y : pin);
    for (int j = 0; j < sides; ++j) {
      if (start)
        tri(centre, index(i, j), index(i, j + 1));
      else
        tri(centre, index(i, j + 1), index(i, j));
    }
  };
  cap(0, glm::normalize(path[0] - path[1]), true);
  cap(last, glm::normalize(path[last] - path[last - 1]), false);
}

void NanomachineGallery::Sculpt::crystal(const Vec3& p, const Vec3& size, const Color& tint, const Color& gold,
                                         float pin) {
  const auto facet = [&](const Vec3& a, const Vec3& b, const Vec3& c, const Color& shade) {
    const Vec3 n = glm::normalize(glm::cross(c - a, b - a));
    // Facets share no vertices, which keeps each one flat-shaded: 12 facets give 36 vertices.
    const int first = count;
    for (const Vec3& q : {a, b, c}) vertex(q, n, shade, 0.5f, pin);
    tri(first, first + 1, first + 2);
  };
  const Vec3 top = p + Vec3(0, size.y, 0), bottom = p - Vec3(0, size.y, 0);
  for (int i = 0; i < 6; ++i) {
    const float a = kTauF * static_cast<float>(i) / 6, b = kTauF * static_cast<float>(i + 1) / 6;
    const Vec3 left = p + size * Vec3(std::cos(a), 0, std::sin(a));
    const Vec3 right = p + size * Vec3(std::cos(b), 0, std::sin(b));
    const Color& shade = i == 1 ? gold : tint;
    facet(top, left, right, shade);
    facet(bottom, right, left, shade);
  }
}

std::shared_ptr<Mesh> NanomachineGallery::Sculpt::mesh() const { return st.commit(); }

Vec3 NanomachineGallery::polar(float a, float r, float y) { return Vec3(r * std::cos(a), y, r * std::sin(a)); }

// Returns segments + 1 points, both ends included; segments must be at least 1, as it is the
// divisor.
std::vector<Vec3> NanomachineGallery::curve(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, int segments) {
  std::vector<Vec3> out;
  for (int i = 0; i <= segments; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(segments), s = 1 - t;
    out.push_back(a * (s * s * s) + b * (3 * s * s * t) + c * (3 * s * t * t) + d * (t * t * t));
  }
  return out;
}

// Lays out the top pole, spans - 1 rings and then the bottom pole, so spans must be at least 2.
// Eight sides and four spans give 26 vertices.
void NanomachineGallery::_cargo_pearl(Sculpt& g, const Vec3& center, const Vec3& radii, const Color& tint, float pin,
                                      int sides, int spans) {
  const int top = g.count;
  g.vertex(center + Vec3(0, radii.y, 0), Vec3(0, 1, 0), tint, 0.0f, pin);
  for (int r = 1; r < spans; ++r) {
    const float beta = kPiF * static_cast<float>(r) / static_cast<float>(spans);
    for (int j = 0; j < sides; ++j) {
      const float a = kTauF * static_cast<float>(j) / static_cast<float>(sides);
      const Vec3 m(std::sin(beta) * std::cos(a), std::cos(beta), std::sin(beta) * std::sin(a));
      // Dividing by the radii gives the true ellipsoid normal; m alone would be right only for a
      // sphere. No radius may be zero.
      g.vertex(center + radii * m, glm::normalize(m / radii), tint, 0.0f, pin);
    }
  }
  const int bottom = g.count;
  g.vertex(center - Vec3(0, radii.y, 0), Vec3(0, -1, 0), tint, 0.0f, pin);
  const auto on = [&](int r, int j) { return top + 1 + (r - 1) * sides + j; };
  for (int j = 0; j < sides; ++j) {
    const int next = (j + 1) % sides;
    g.tri(top, on(1, j), on(1, next));
    g.tri(bottom, on(spans - 1, next), on(spans - 1, j));
    for (int r = 1; r + 1 < spans; ++r) {
      g.tri(on(r, j), on(r + 1, j), on(r, next));
      g.tri(on(r, next), on(r + 1, j), on(r + 1, next));
    }
  }
}

void NanomachineGallery::_domain(Sculpt& g, const Vec3& tail, const Vec3& bend, const Vec3& head, float radius,
                                 const Color& tint, int steps) {
  // Perpendicular to the plane of the three points, and so to the whole curve, which keeps the
  // sweep from twisting. The points must not lie on one line, or the cross product is zero.
  const Vec3 lateral = glm::normalize(glm::cross(head - bend, bend - tail));
  // Bend attracts the curve without lying on it: the midpoint is 58.5 percent bend, with the rest
  // shared equally by tail and head.
  const auto path = curve(tail, tail + (bend - tail) * 0.78f, head + (bend - head) * 0.78f, head, steps);
  g.sweep(path, lateral, radius, 0.78f * radius, tint, 9, 0.91f, 0.19f);
}

}  // namespace orv::shell
