/*
 * Builds a triangle mesh piece by piece in buffers kept by the object and turns them into a scene
 * node at the end. The shape methods work out positions, normals and wear, store them through
 * _vertex and join the returned indices through _triangle, which drops slivers and settles the
 * winding from the normals. Each call appends, so pieces can be added in any order, with indices
 * counted from the buffer size at the start of the call. install copies the buffers, so pieces
 * added later do not reach a node already made.
 */
#include "shell/showcase/study_lab/modules/brasswork.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/core/node.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {
namespace {

// The web is always cast in the instruments' enamel, the first finish slot.
constexpr int kWebFinish = 0;

float sign(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }
// std::pow gives NaN for a negative base with a fractional exponent, so the sign is taken off and
// put back: signed_pow(-0.25, 0.5) is -0.5.
float signed_pow(float x, float p) { return sign(x) * std::pow(std::abs(x), p); }
int positive_mod(int a, int n) { return ((a % n) + n) % n; }

// Cosine and sine of a turn fraction in double precision: a float sin(pi)
// of -9e-8 raised to a section exponent below 1 would bend a side that
// should lie on an axis off it by microns, and the two halves of a
// symmetric piece would no longer mirror.
Vec2 turn(int i, int n) {
  const double a = kTau * double(i) / double(n);
  return Vec2(float(std::cos(a)), float(std::sin(a)));
}

// +1 when the (y, z) loop runs counter-clockwise, -1 when clockwise.
float loop_sense(const std::vector<Vec2>& loop) {
  // Shoelace sum, twice the signed area, of which only the sign is used. The square (0,0), (1,0),
  // (1,1), (0,1) sums to 2 and gives +1, as does a loop without area.
  double area = 0.0;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const Vec2& a = loop[i];
    const Vec2& b = loop[(i + 1) % loop.size()];
    area += double(a.x) * b.y - double(b.x) * a.y;
  }
  return area < 0.0 ? -1.0f : 1.0f;
}

template <class V>
V catmull_rom(const V& p0, const V& p1, const V& p2, const V& p3, float w) {
  return 0.5f * (2.0f * p1 + (p2 - p0) * w + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * (w * w) +
                 (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * (w * w * w));
}

template <class V>
V open_curve(const std::vector<V>& knots, float t) {
  const int n = static_cast<int>(knots.size());
  if (n == 0) return V(0.0f);
  if (n == 1) return knots[0];
  const float f = t * float(n - 1);
  // The clamp keeps t = 1 on the last span: with 4 knots f is 3, i becomes 2 and w becomes 1,
  // which gives knots[3] without reading past it. The end spans repeat the end knot in place of
  // the neighbour they lack.
  const int i = std::clamp(static_cast<int>(std::floor(f)), 0, n - 2);
  const float w = f - float(i);
  return catmull_rom(knots[std::max(0, i - 1)], knots[i], knots[i + 1], knots[std::min(n - 1, i + 2)], w);
}

// The groove of a flute over its six columns: bottom at 0, crest at 3.
constexpr std::array<float, 6> kFlute = {0.0f, 0.25f, 0.86f, 1.0f, 0.86f, 0.25f};

// The web's closed cross-section: offset across the thickness, blend from
// the outer outline (0) to the hole's (1), wear.
struct WebRow {
  float x, blend, wear;
};
// The rows run round the section in order: over the outer edge, along the +x face to the hole,
// then back along the -x face. cast_web takes normals from a row's neighbours and joins the last
// row to the first, so the order must hold.
constexpr std::array<WebRow, Brasswork::kWebRows> kWebSection = {{
    {-0.027f, 0.06f, 0.31f}, {-0.022f, 0.018f, 0.52f}, {-0.012f, 0.0f, 0.57f},  {0.012f, 0.0f, 0.57f},
    {0.022f, 0.018f, 0.52f}, {0.027f, 0.06f, 0.31f},   {0.03f, 0.3f, 0.14f},    {0.03f, 0.7f, 0.14f},
    {0.026f, 0.93f, 0.26f},  {0.022f, 0.985f, 0.45f},  {0.013f, 1.0f, 0.34f},   {-0.013f, 1.0f, 0.34f},
    {-0.022f, 0.985f, 0.45f}, {-0.026f, 0.93f, 0.26f}, {-0.03f, 0.7f, 0.14f},   {-0.03f, 0.3f, 0.14f},
}};

}  // namespace

Vec3 Brasswork::_curve(const std::vector<Vec3>& knots, float t) { return open_curve(knots, t); }
Vec2 Brasswork::_curve(const std::vector<Vec2>& knots, float t) { return open_curve(knots, t); }

Vec2 Brasswork::_closed_curve(const std::vector<Vec2>& knots, float t) {
  const int n = static_cast<int>(knots.size());
  if (n == 0) return Vec2(0.0f);
  const float f = (t - std::floor(t)) * float(n);
  // For a tiny negative t the fraction can round to exactly 1, which would make i equal to n. The
  // limit turns that into w = 1 on the last span, which is the first knot again.
  const int i = std::min(static_cast<int>(std::floor(f)), n - 1);
  const float w = f - float(i);
  return catmull_rom(knots[positive_mod(i - 1, n)], knots[i], knots[positive_mod(i + 1, n)],
                     knots[positive_mod(i + 2, n)], w);
}

std::uint32_t Brasswork::_vertex(const Vec3& p, const Vec3& normal, const Vec2& tex, int material, float wear,
                                 bool turned) {
  // The vertex arrays grow together so that one index fits them all. p may be an element of points
  // itself, as in sweep's caps, so it must not be read after the push, which can move the storage.
  const auto index = static_cast<std::uint32_t>(points.size());
  points.push_back(p);
  normals.push_back(normal);
  uv.push_back(tex);
  finish_uv.push_back(Vec2(float(material), turned ? 1.0f : 0.0f));
  colors.push_back(Color(std::clamp(wear, 0.0f, 1.0f), 0.0f, 0.0f, 1.0f));
  return index;
}

void Brasswork::_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  const Vec3 face = glm::cross(points[b] - points[a], points[c] - points[a]);
  // The length of face is twice the triangle's area, so triangles that collapse where a lathe row
  // has zero radius drop out here.
  if (glm::dot(face, face) < kDegenerate) return;
  // Front faces wind clockwise seen from the front: a face vector along the
  // normals means the corners run counter-clockwise from there, so swap.
  const bool along = glm::dot(face, normals[a] + normals[b] + normals[c]) > 0.0f;
  indices.push_back(a);
  indices.push_back(along ? c : b);
  indices.push_back(along ? b : c);
}

void Brasswork::_quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  _triangle(a, b, c);
  _triangle(a, c, d);
}

// Turns the profile round the Y axis. Normals face outwards where the profile climbs in y and
// inwards where it descends. Flutes override resolution: 8 flutes give 48 segments. The extra
// column repeats the first one's position so that the texture can run on to the full
// circumference.
void Brasswork::lathe(const Transform3D& pose, const std::vector<Row>& profile, int material, int resolution,
                      int flutes, float flute_depth, const Vec2& outline) {
  if (profile.empty()) return;
  const int segments = flutes > 0 ? 6 * flutes : std::max(1, resolution);
  const int columns = segments + 1;
  const int last = static_cast<int>(profile.size()) - 1;
  const auto first = static_cast<std::uint32_t>(points.size());
  const bool shaped = outline != Vec2(1.0f, 1.0f);
  for (int j = 0; j <= last; ++j) {
    const Row& row = profile[j];
    const Row& prev = profile[std::max(j - 1, 0)];
    const Row& next = profile[std::min(j + 1, last)];
    // Walking direction of the profile in the (radius, y) plane.
    const Vec2 here(row.radius, row.y);
    const Vec2 before(prev.radius, prev.y);
    const Vec2 after(next.radius, next.y);
    Vec2 d = normalized(normalized(here - before) + normalized(after - here));
    if (glm::dot(d, d) < 1e-12f) d = normalized(after - before);
    const float depth = (flutes > 0 && j != 0 && j != last) ? flute_depth : 0.0f;
    for (int i = 0; i < columns; ++i) {
      const float theta = 2.0f * kPiF * float(i) / float(segments);
      const Vec2 around = turn(i, segments);
      const float x = around.x;
      const float z = around.y;
      float r = row.radius;
      float wear = row.wear;
      float slope = 0.0f;
      if (flutes > 0) {
        const int g = i % 6;
        r -= depth * (1.0f - kFlute[g]);
        // Central difference of the radius over the angle, as two columns span 4 pi / segments.
        // The normal is tilted by it below, away from the side where the radius grows.
        slope = depth * (kFlute[(g + 1) % 6] - kFlute[(g + 5) % 6]) * float(segments) / (4.0f * kPiF);
        wear *= 0.22f + 0.85f * kFlute[g];
      }
      Vec3 n(x * d.y, -d.x, z * d.y);
      Vec3 p(r * x, row.y, r * z);
      if (flutes > 0 && r > 0.001f) n += Vec3(z, 0.0f, -x) * (slope / r) * d.y;
      if (shaped && r > 0.0001f) {
        // With an exponent above 4 the outline fades in with the radius: up to 0.031 the ring
        // stays a circle, and from 0.065 it has the full shape.
        const float blend = outline.y > 4.0f ? smoothstepf(0.031f, 0.065f, r) : 1.0f;
        const float power = 2.0f + (outline.y - 2.0f) * blend;
        const float aspect = 1.0f + (outline.x - 1.0f) * blend;
        // Pushes the circle out to a superellipse. On an axis k is 1; at 45 degrees with power 4
        // the sum is 0.5 and k is about 1.19.
        const float k = std::pow(std::pow(std::abs(x), power) + std::pow(std::abs(z), power), -1.0f / power);
        p.x *= k;
        p.z *= k * aspect;
        const Vec2 q = normalized(Vec2(signed_pow(x, power - 1.0f), signed_pow(z, power - 1.0f) / aspect));
        n = Vec3(q.x * d.y, -d.x, q.y * d.y);
      }
      _vertex(pose * p, pose.basis * normalized(n), Vec2(theta * row.radius, row.y), material, wear, true);
    }
  }
  for (int j = 1; j <= last; ++j)
    for (int i = 1; i < columns; ++i) {
      const auto h = first + static_cast<std::uint32_t>(j * columns + i);
      const auto c = static_cast<std::uint32_t>(columns);
      _quad(h - c - 1, h - c, h, h - 1);
    }
}

void Brasswork::sweep(const Transform3D& pose, const std::vector<Vec3>& knots, const std::vector<Vec2>& sections,
                      const Vec3& upright, int material, float exponent, bool cap) {
  // Sections are half-widths, sideways and upright, spread evenly over the same t as the knots, so
  // the two lists may differ in length. upright must not run parallel to the path, or the cross
  // product that gives the sideways direction vanishes.
  if (knots.size() < 2 || sections.size() < 2) return;
  const int samples = kSweepSamplesPerSpan * (static_cast<int>(knots.size()) - 1);
  const auto first = static_cast<std::uint32_t>(points.size());
  for (int j = 0; j <= samples; ++j) {
    const float t = float(j) / float(samples);
    const Vec3 c = _curve(knots, t);
    const Vec2 e = _curve(sections, t);
    const Vec3 tangent = normalized(_curve(knots, std::min(1.0f, t + 0.001f)) - _curve(knots, std::max(0.0f, t - 0.001f)));
    const Vec3 a = normalized(glm::cross(tangent, upright));
    const Vec3 b = glm::cross(a, tangent);
    for (int i = 0; i < kSweepSides; ++i) {
      const Vec2 around = turn(i, kSweepSides);
      const float u = around.x;
      const float v = around.y;
      const float X = signed_pow(u, exponent);
      const float Z = signed_pow(v, exponent);
      // An exponent of 1 gives an ellipse and a smaller one a squarer section. X raised to bend
      // equals u raised to 2 - exponent, the gradient of that section; at exponent 1 bend is 1,
      // the plain ellipse normal.
      const float bend = 2.0f / exponent - 1.0f;
      const Vec3 n = normalized(a * (signed_pow(X, bend) / std::max(0.001f, e.x)) +
                                b * (signed_pow(Z, bend) / std::max(0.001f, e.y)));
      // Reaches 1 for |v| between 0.84 and 0.89 and falls to 0 at |v| = 0 and 1, so wear is 0.49
      // in those two bands and 0.06 at the middle of each side.
      const float edge = smoothstepf(0.23f, 0.84f, std::abs(v)) * (1.0f - smoothstepf(0.89f, 0.999f, std::abs(v)));
      _vertex(pose * (c + a * X * e.x + b * Z * e.y), pose.basis * n, Vec2(float(i) / float(kSweepSides), t),
              material, 0.06f + 0.43f * edge, false);
    }
  }
  const auto ring = [first](int j, int i) {
    return first + static_cast<std::uint32_t>(j * kSweepSides + positive_mod(i, kSweepSides));
  };
  for (int j = 1; j <= samples; ++j)
    for (int i = 0; i < kSweepSides; ++i) _quad(ring(j - 1, i), ring(j - 1, i + 1), ring(j, i + 1), ring(j, i));
  if (!cap) return;
  const std::size_t n = knots.size();
  for (const bool start : {true, false}) {
    const Vec3& end = start ? knots.front() : knots.back();
    const Vec3& inner = start ? knots[1] : knots[n - 2];
    const Vec3 normal = pose.basis * normalized(end - inner);
    const int j = start ? 0 : samples;
    const std::uint32_t centre = _vertex(pose * end, normal, Vec2(0.0f), material, 0.17f, false);
    const auto side0 = static_cast<std::uint32_t>(points.size());
    // The rim is copied with the cap's own normal, as sharing the side's vertices would shade the
    // edge as if it were round. These positions already carry the pose, so it is not applied
    // again.
    for (int i = 0; i < kSweepSides; ++i) _vertex(points[ring(j, i)], normal, Vec2(0.0f), material, 0.17f, false);
    for (int k = 0; k < kSweepSides; ++k)
      _triangle(centre, side0 + static_cast<std::uint32_t>(k),
                side0 + static_cast<std::uint32_t>((k + 1) % kSweepSides));
  }
}

// Both outlines are read at the same t and joined point to point, so they should start at matching
// places and run the same way round, or the web twists.
void Brasswork::cast_web(const std::vector<Vec2>& outer, const std::vector<Vec2>& inner) {
  if (outer.empty() || inner.empty()) return;
  const auto first = static_cast<std::uint32_t>(points.size());
  // The section's normals face out of the casting for an outer outline
  // running clockwise in (y, z); the other way round they are turned over.
  const float outward = -loop_sense(outer);
  const auto blended = [&](float t, float blend) {
    const Vec2 o = _closed_curve(outer, t);
    return o + (_closed_curve(inner, t) - o) * blend;
  };
  for (int j = 0; j < kWebRows; ++j) {
    const WebRow& row = kWebSection[j];
    const WebRow& from = kWebSection[positive_mod(j - 1, kWebRows)];
    const WebRow& to = kWebSection[(j + 1) % kWebRows];
    for (int i = 0; i < kWebSamples; ++i) {
      const float t = float(i) / float(kWebSamples);
      const Vec2 o = _closed_curve(outer, t);
      const Vec2 q = _closed_curve(inner, t);
      const Vec2 c = o + (q - o) * row.blend;
      const Vec2 run = blended(t + 0.001f, row.blend) - blended(t - 0.001f, row.blend);
      const Vec3 tangent(0.0f, run.x, run.y);
      const Vec2 bevel = (q - o) * (to.blend - from.blend);
      const Vec3 normal = normalized(glm::cross(Vec3(to.x - from.x, bevel.x, bevel.y), tangent)) * outward;
      _vertex(Vec3(row.x, c.x, c.y), normal, c, kWebFinish, row.wear, false);
    }
  }
  // Wrapping both indices closes the section as well as the outline, so the casting has no open
  // end to cap.
  const auto at = [first](int j, int i) {
    return first + static_cast<std::uint32_t>(positive_mod(j, kWebRows) * kWebSamples + positive_mod(i, kWebSamples));
  };
  for (int j = 0; j < kWebRows; ++j)
    for (int i = 0; i < kWebSamples; ++i) _quad(at(j, i), at(j, i + 1), at(j + 1, i + 1), at(j + 1, i));
}

// Vertices of its own keep the shading flat. The corners may come in either order, since _triangle
// winds them by the normal.
void Brasswork::facet(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& normal, int material, float wear) {
  const std::uint32_t ia = _vertex(a, normal, Vec2(0.0f), material, wear, false);
  const std::uint32_t ib = _vertex(b, normal, Vec2(0.0f), material, wear, false);
  const std::uint32_t ic = _vertex(c, normal, Vec2(0.0f), material, wear, false);
  _triangle(ia, ib, ic);
}

// A flat strip with half the width on each side of the line. If the line runs parallel to normal
// the cross product is zero, the corners meet and _triangle drops both halves.
void Brasswork::mark(const Vec3& a, const Vec3& b, const Vec3& normal, float width, int material) {
  const Vec3 half = glm::cross(normalized(b - a), normal) * (width * 0.5f);
  const std::uint32_t i0 = _vertex(a + half, normal, Vec2(0.0f), material, 0.25f, false);
  const std::uint32_t i1 = _vertex(b + half, normal, Vec2(0.0f), material, 0.25f, false);
  const std::uint32_t i2 = _vertex(b - half, normal, Vec2(0.0f), material, 0.25f, false);
  const std::uint32_t i3 = _vertex(a - half, normal, Vec2(0.0f), material, 0.25f, false);
  _quad(i0, i1, i2, i3);
}

MeshInstance* Brasswork::install(Node& parent, const std::string& label, std::shared_ptr<Material> material,
                                 std::uint32_t layers) const {
  SurfaceArrays arrays;
  arrays.positions = points;
  arrays.normals = normals;
  arrays.uvs = uv;
  arrays.uv2s = finish_uv;
  arrays.colors = colors;
  arrays.indices = indices;
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, std::move(arrays), material);
  auto* node = parent.make_child<MeshInstance>(std::move(mesh), label);
  node->set_layers(layers);
  node->set_gi_mode(GiMode::Disabled);
  return node;
}

}  // namespace orv::shell
