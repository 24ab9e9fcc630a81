// The glass kit's geometry: the two slab meshes, the rounded-rectangle
// test, the ray test against a plate and the hover spring.
#include <algorithm>
#include <cmath>

#include "engine/math/segment.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/widgets/detail/spatial_cache.h"
#include "shell/widgets/spatial.h"

namespace orv::shell {

namespace {

constexpr float kHalfPi = kPiF * 0.5f;

// Lower bound first: a plate too small for the lower bound gets it.
float clamp_low_first(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

// Also keeps NaN, which is unequal even to itself, out of the mesh cache keys.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// The tolerance is absolute for values up to 1 and grows with the larger value beyond that.
bool approx_equal(float a, float b) {
  const float tolerance = 0.00001f * std::max(1.0f, std::max(std::abs(a), std::abs(b)));
  return std::abs(a - b) <= tolerance;
}
bool approx_equal(Vec2 a, Vec2 b) { return approx_equal(a.x, b.x) && approx_equal(a.y, b.y); }

// outward is the unit direction from the corner's centre; rings use it both to move points inwards
// and to tilt normals.
struct OutlinePoint {
  Vec2 point;
  Vec2 outward;
};

// The rounded rectangle, counter-clockwise from the upper end of the right
// side; doubled points of zero-length sides are dropped.
std::vector<OutlinePoint> rounded_outline(Vec2 half, float radius, int segments) {
  const Vec2 c = half - Vec2(radius);
  const Vec2 centres[4] = {Vec2(c.x, c.y), Vec2(-c.x, c.y), Vec2(-c.x, -c.y), Vec2(c.x, -c.y)};
  std::vector<OutlinePoint> out;
  out.reserve(std::size_t(4 * (segments + 1)));
  for (int k = 0; k < 4; ++k) {
    // Both ends of the arc are included, so 4 segments give 5 points a corner and 20 in all when
    // none are dropped. The straight sides are simply the step from one corner's last point to the
    // next corner's first.
    for (int s = 0; s <= segments; ++s) {
      const float theta = (float(k) + float(s) / float(segments)) * kHalfPi;
      const Vec2 dir(std::cos(theta), std::sin(theta));
      const Vec2 p = centres[k] + dir * radius;
      // When the radius is half a side, neighbouring arcs meet in one point. The test against the
      // front catches the same case where the loop closes. Because points can go, builders must
      // take the count from the outline's size, not from segments.
      if (!out.empty() && (approx_equal(p, out.back().point) || approx_equal(p, out.front().point))) continue;
      out.push_back({p, dir});
    }
  }
  return out;
}

// Appends one ring of the outline, moved in by `inset`, at height z.
void add_ring(SurfaceArrays& a, const std::vector<OutlinePoint>& outline, Vec2 full, float z, float inset, float s,
              float nz) {
  // Moving along outward shrinks the corner arcs; an inset equal to the radius would collapse each
  // to a point, and a larger one would fold it over. Callers therefore hold the inset below the
  // radius.
  for (const OutlinePoint& o : outline) {
    const Vec2 p = o.point - o.outward * inset;
    a.positions.emplace_back(p.x, p.y, z);
    a.normals.push_back(normalized(Vec3(s * o.outward.x, s * o.outward.y, nz)));
    // Maps the full extent to 0 to 1 with the centre at 0.5; a side of zero length gets 0.5
    // instead of a division by zero.
    a.uvs.emplace_back(full.x > 0.0f ? p.x / full.x + 0.5f : 0.5f, full.y > 0.0f ? p.y / full.y + 0.5f : 0.5f);
  }
}

// Two triangles per outline step between ring `a` (inner or upper) and `b`.
void add_band(std::vector<std::uint32_t>& idx, std::uint32_t a, std::uint32_t b, std::uint32_t n) {
  // The modulo joins the last point to the first. Triangles run clockwise seen from outside, and
  // hit_body depends on that order when it tells outer from inner faces.
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t j = (i + 1) % n;
    idx.insert(idx.end(), {a + i, a + j, b + i, a + j, b + j, b + i});
  }
}

std::shared_ptr<Mesh> commit(SurfaceArrays arrays, const char* tag) {
  auto mesh = std::make_shared<Mesh>();
  if (mesh->try_add_surface(PrimitiveType::Triangles, std::move(arrays)) != Error::Ok) return nullptr;
  mesh->set_primitive(tag);
  return mesh;
}

// A cached mesh for the key, or the one `build` makes (then kept).
template <class Build>
std::shared_ptr<Mesh> cached(SceneTree& tree, detail::SpatialCache::MeshKey key, Build build) {
  // The key has to carry each value that build reads, or two different shapes would share a mesh.
  // A null from a refused surface is kept as well, so it is not built again.
  auto& meshes = detail::SpatialCache::of(tree).meshes;
  if (auto it = meshes.find(key); it != meshes.end()) return it->second;
  auto mesh = build();
  meshes.emplace(std::move(key), mesh);
  return mesh;
}

// Stacks six rings of n vertices from front to back, so vertex i of ring r sits at r * n + i.
// Rings 0 and 1 share positions but not normals, as do 4 and 5, which keeps the flat faces evenly
// lit while the bevels shade on their own.
std::shared_ptr<Mesh> build_bevel(float width, float height, float radius, float depth, float bevel, int segments) {
  const auto outline = rounded_outline(Vec2(width, height) * 0.5f, radius, segments);
  const auto n = std::uint32_t(outline.size());
  const Vec2 full(width, height);
  const float hd = depth * 0.5f;
  SurfaceArrays a;
  add_ring(a, outline, full, hd, bevel, 0.0f, 1.0f);
  add_ring(a, outline, full, hd, bevel, 0.4f, 0.92f);
  add_ring(a, outline, full, hd - bevel, 0.0f, 1.0f, 0.0f);
  add_ring(a, outline, full, -(hd - bevel), 0.0f, 1.0f, 0.0f);
  add_ring(a, outline, full, -hd, bevel, 0.4f, -0.92f);
  add_ring(a, outline, full, -hd, bevel, 0.0f, -1.0f);
  auto& idx = a.indices;
  // A fan from the ring's first vertex is enough because the outline is convex. The back fan
  // reverses the order so that it also faces outwards.
  for (std::uint32_t i = 1; i + 1 < n; ++i) idx.insert(idx.end(), {0, i + 1, i});
  for (std::uint32_t i = 1; i + 1 < n; ++i) idx.insert(idx.end(), {5 * n, 5 * n + i, 5 * n + i + 1});
  // Only pairs 1-2, 2-3 and 3-4 are joined; 0-1 and 4-5 coincide and would give triangles without
  // area.
  for (std::uint32_t r = 1; r <= 3; ++r) add_band(idx, r * n, (r + 1) * n, n);
  return commit(std::move(a), "bevel");
}

// The lens's dome profile: a superellipse, 1 at the plateau, 0 at the edge.
float dome_height(float u) { return std::pow(std::max(0.0f, 1.0f - std::pow(u, 2.35f)), 1.0f / 1.85f); }
// The derivative of dome_height. Its last factor has a negative exponent and grows without limit
// towards the edge, so zero is returned there, and the rim ring uses a fixed normal instead.
float dome_slope(float u) {
  const float rest = 1.0f - std::pow(u, 2.35f);
  if (u <= 0.001f || rest <= 0.0001f) return 0.0f;
  return -(2.35f / 1.85f) * std::pow(u, 1.35f) * std::pow(rest, 1.0f / 1.85f - 1.0f);
}

struct LensShape {
  float width, height, radius, depth, dome;
  int segments, rings;
};

// Lays rings + 1 rings from near the plateau out to the rim, each with the full outline count, so
// ring k starts at k * n.
void add_dome_rings(SurfaceArrays& a, const std::vector<OutlinePoint>& outline, const LensShape& s) {
  const Vec2 half(s.width * 0.5f, s.height * 0.5f);
  const float z_shoulder = s.depth * 0.5f - s.dome;
  // Staying under the full radius keeps the innermost ring's corners open: at u = 0.06 the inset
  // is 0.96 * 0.94, about 0.90 of the radius.
  const float span = 0.96f * s.radius;
  // Only a lens clearly wider than tall also curves down towards its left and right ends.
  const float sag = s.width > 1.15f * s.height ? 0.14f * s.dome : 0.0f;
  const float hx = std::max(half.x, 0.001f);
  const Vec2 full(s.width, s.height);
  for (int k = 0; k <= s.rings; ++k) {
    // The sine crowds rings towards the rim, where the profile is steepest: with 7 rings, u is
    // about 0.22 at k = 1 and 0.97 at k = 6. The first ring starts at 0.06 because the apex vertex
    // covers the middle.
    const float u = k == 0 ? 0.06f : std::sin(float(k) / float(s.rings) * kHalfPi);
    const float inset = span * (1.0f - u);
    const float g = dome_slope(u) * s.dome / std::max(span, 0.002f);
    for (const OutlinePoint& o : outline) {
      const Vec2 p = o.point - o.outward * inset;
      const float q = std::clamp(p.x / hx, -1.0f, 1.0f);
      // The sag is nearly whole at the middle and drops to 0.28 of itself at the rim.
      const float fall = sag * (1.0f - 0.72f * u);
      a.positions.emplace_back(p.x, p.y, z_shoulder + s.dome * dome_height(u) - fall * q * q);
      // Inside the rim, the normal is the negated height gradient: the dome's slope along outward
      // plus the sag's slope along x.
      a.normals.push_back(k == s.rings ? normalized(Vec3(0.86f * o.outward.x, 0.86f * o.outward.y, 0.51f))
                                       : normalized(Vec3(-g * o.outward.x + 2.0f * fall * q / hx, -g * o.outward.y, 1.0f)));
      a.uvs.emplace_back(full.x > 0.0f ? p.x / full.x + 0.5f : 0.5f, full.y > 0.0f ? p.y / full.y + 0.5f : 0.5f);
    }
  }
}

// Vertex order is the dome rings, one apex, then four rings for wall and back. The index
// arithmetic below relies on that order.
std::shared_ptr<Mesh> build_lens(const LensShape& s) {
  const auto outline = rounded_outline(Vec2(s.width, s.height) * 0.5f, s.radius, s.segments);
  const auto n = std::uint32_t(outline.size());
  const auto R = std::uint32_t(s.rings);
  const Vec2 full(s.width, s.height);
  const float hd = s.depth * 0.5f;
  // Takes about a third of the thickness under the dome, at most a quarter of the radius. With
  // depth 0.02, dome 0.01 and radius 0.04 it is 0.0034.
  const float back_bevel = std::min(0.25f * s.radius, std::max(0.0003f, 0.34f * (s.depth - s.dome)));
  SurfaceArrays a;
  add_dome_rings(a, outline, s);
  const std::uint32_t apex = (R + 1) * n;
  a.positions.emplace_back(0.0f, 0.0f, hd);
  a.normals.emplace_back(0.0f, 0.0f, 1.0f);
  a.uvs.emplace_back(0.5f, 0.5f);
  const std::uint32_t wall = apex + 1;
  add_ring(a, outline, full, hd - s.dome, 0.0f, 1.0f, 0.0f);
  add_ring(a, outline, full, -hd + back_bevel, 0.0f, 1.0f, 0.0f);
  add_ring(a, outline, full, -hd, back_bevel, 0.45f, -0.89f);
  add_ring(a, outline, full, -hd, back_bevel, 0.0f, -1.0f);
  auto& idx = a.indices;
  // The apex is not part of a ring, so this fan has to wrap round to close, unlike the flat fans.
  for (std::uint32_t i = 0; i < n; ++i) idx.insert(idx.end(), {apex, (i + 1) % n, i});
  for (std::uint32_t k = 0; k < R; ++k) add_band(idx, k * n, (k + 1) * n, n);
  // Joins the rim to the wall's own top ring, which has sideways normals. The two coincide on a
  // lens without sag; with sag this band closes the gap between them.
  add_band(idx, R * n, wall, n);
  for (std::uint32_t w = 0; w < 2; ++w) add_band(idx, wall + w * n, wall + (w + 1) * n, n);
  // The fourth wall ring repeats the third's positions with straight back normals, for the flat
  // back alone.
  const std::uint32_t back = wall + 3 * n;
  for (std::uint32_t i = 1; i + 1 < n; ++i) idx.insert(idx.end(), {back, back + i, back + i + 1});
  return commit(std::move(a), "lens");
}

}  // namespace

// Inputs are cleaned and clamped before the key is made, so requests that end up as the same shape
// share one mesh.
std::shared_ptr<Mesh> Spatial::beveled_rect(SceneTree& tree, float width, float height, float radius, float depth,
                                            float bevel, int arc_segments) {
  width = finite_or_zero(width);
  height = finite_or_zero(height);
  depth = finite_or_zero(depth);
  const int segments = std::max(1, arc_segments);
  // At most half the shorter side: radius 0.08 on a 0.2 by 0.1 plate becomes 0.05.
  const float r = clamp_low_first(finite_or_zero(radius), 0.00001f, std::min(width, height) * 0.5f);
  // Staying below the radius keeps inset corners from folding, and staying below half the depth
  // leaves a side wall. With depth 0.02 and radius 0.05, a bevel of 0.012 becomes 0.0098.
  const float b = clamp_low_first(finite_or_zero(bevel), 0.000001f, std::min(0.98f * r, 0.49f * depth));
  return cached(tree, {"bevel", {width, height, r, depth, b, float(segments)}},
                [&] { return build_bevel(width, height, r, depth, b, segments); });
}

std::shared_ptr<Mesh> Spatial::convex_lens(SceneTree& tree, float width, float height, float radius, float depth,
                                           float dome, int arc_segments, int dome_rings) {
  LensShape s;
  s.width = finite_or_zero(width);
  s.height = finite_or_zero(height);
  s.depth = finite_or_zero(depth);
  s.segments = std::max(4, arc_segments);
  s.rings = std::max(3, dome_rings);
  s.radius = clamp_low_first(finite_or_zero(radius), 0.0005f, std::min(s.width, s.height) * 0.5f);
  // The cap leaves at least 28 percent of the depth for wall and back, unless the lower bound
  // takes over on a very thin lens.
  s.dome = clamp_low_first(finite_or_zero(dome), 0.0004f, 0.72f * s.depth);
  return cached(tree, {"lens", {s.width, s.height, s.radius, s.depth, s.dome, float(s.segments), float(s.rings)}},
                [&] { return build_lens(s); });
}

// The point is measured from the centre, and the edge counts as inside. For size 4 by 2 and radius
// 0.5, (1.9, 0) leaves (0.4, 0) and is in; (1.9, 0.9) leaves (0.4, 0.4), length 0.57, and is out.
bool Spatial::contains(Vec2 point, Vec2 size, float radius) {
  const Vec2 e = glm::abs(point) - size * 0.5f + Vec2(radius);
  return glm::length(glm::max(e, Vec2(0.0f))) <= radius;
}

// Tests the ray against the mesh triangles in the body's own space and returns the nearest hit in
// world space, or nothing.
std::optional<Vec3> Spatial::hit_body(const MeshInstance* body, const AimRay& ray, float reach) {
  if (!body || !body->mesh() || ray.empty()) return std::nullopt;
  const Transform3D world = body->global_transform();
  const Transform3D inv = world.affine_inverse();
  const Vec3 o = inv.xform(ray.origin);
  // Not normalised again after the transform, so reach keeps its world length even on a scaled
  // body.
  const Vec3 d = inv.basis.xform(normalized(ray.direction));
  // The front faces +z, so rays running along the plate or coming from behind count as misses.
  if (d.z >= 0.0f) return std::nullopt;
  const Vec3 seg = d * reach;
  const Mesh& mesh = *body->mesh();
  std::optional<float> best;
  Vec3 corners[3] = {Vec3(0.0f), Vec3(0.0f), Vec3(0.0f)};
  for (const Surface& s : mesh.surfaces()) {
    if (s.primitive != PrimitiveType::Triangles) continue;
    const auto& a = s.arrays;
    for (int e = 0; e + 2 < a.element_count(); e += 3) {
      const Vec3& A = a.positions[a.element(e)];
      const Vec3& B = a.positions[a.element(e + 1)];
      const Vec3& C = a.positions[a.element(e + 2)];
      const auto t = segment_triangle(o, o + seg, A, B, C);
      if (t && (!best || *t < *best)) {
        best = t;
        corners[0] = A, corners[1] = B, corners[2] = C;
      }
    }
  }
  if (!best) return std::nullopt;
  // An origin within the bounding box may lie inside the glass, where the nearest triangle is one
  // the ray leaves through. Crossing the edges in this order gives the outward normal for
  // clockwise triangles, and a hit on the way out is refused.
  if (mesh.aabb().has_point(o)) {
    const Vec3 outward = glm::cross(corners[2] - corners[0], corners[1] - corners[0]);
    if (glm::dot(outward, d) >= 0.0f) return std::nullopt;
  }
  return world.xform(o + seg * *best);
}

SpringState Spatial::spring(SpringState state, float target, float delta) {
  constexpr double k = 42.0;
  const double x = state.position, v = state.velocity, dt = delta;
  const double offset = x - target;
  const double p = v + k * offset;
  const double decay = std::exp(-k * dt);
  const double next_x = target + (offset + p * dt) * decay;
  const double next_v = (v - k * p * dt) * decay;
  // Lands exactly on the target once both distance and speed are small. The speed test keeps a
  // fast pass through the target from being stopped there.
  if (std::abs(next_x - target) <= 0.001 && std::abs(next_v) < 0.025) return {target, 0.0f};
  return {float(next_x), float(next_v)};
}

}  // namespace orv::shell
