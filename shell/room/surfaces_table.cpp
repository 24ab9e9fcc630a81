// Table candidates: the largest room-aligned rectangle that fits on a flat
// surface under the wearer's aim, before any room mesh can say where the
// tabletop really is.
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/polygon.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/room/surfaces.h"

namespace orv::shell {

namespace {

// Absorbs rounding when a hit lies right on the side of the surface.
constexpr float kSideSlack = 0.00001f;
constexpr float kMinTableHalf = 0.01f;
constexpr float kOutlineNudge = 0.02f;
constexpr float kOutlineNudgeMax = 0.08f;

bool finite2(const Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// The distance from a point to the segment a-b.
float segment_distance(const Vec2& p, const Vec2& a, const Vec2& b) {
  const Vec2 ab = b - a;
  const float len2 = glm::dot(ab, ab);
  // Clamping keeps the nearest point between the ends. A segment of zero length uses t = 0, which
  // gives the distance to a and avoids a division by zero.
  const float t = len2 > 0.0f ? std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
  return glm::length(p - (a + ab * t));
}

float outline_margin(const Vec2& p, const std::vector<Vec2>& outline) {
  float best = INFINITY;
  // The modulo joins the last point back to the first, so the outline need not repeat its start.
  for (std::size_t i = 0; i < outline.size(); ++i)
    best = std::min(best, segment_distance(p, outline[i], outline[(i + 1) % outline.size()]));
  return best;
}

bool in_triangle(const Vec2& p, const Vec2& a, const Vec2& b, const Vec2& c) {
  auto side = [](const Vec2& o, const Vec2& u, const Vec2& v) { return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x); };
  const float d1 = side(a, b, p), d2 = side(b, c, p), d3 = side(c, a, p);
  const bool neg = d1 < 0 || d2 < 0 || d3 < 0;
  const bool pos = d1 > 0 || d2 > 0 || d3 > 0;
  // Mixed signs mean the point is outside. Accepting either sign alone makes the test independent
  // of winding, and zeros let points on an edge count as inside.
  return !(neg && pos);
}

// A point too near the outline moves up to 8 cm towards the centroid of
// the outline's triangle that holds it, so a hit by the edge still gives a
// usable table.
Vec2 nudge_inside(const Vec2& p, const std::vector<Vec2>& outline) {
  const std::vector<int> tris = triangulate_polygon(outline);
  for (std::size_t i = 0; i + 2 < tris.size(); i += 3) {
    const Vec2 a = outline[tris[i]], b = outline[tris[i + 1]], c = outline[tris[i + 2]];
    if (!in_triangle(p, a, b, c)) continue;
    // A triangle is convex, so a step towards its own centroid cannot leave the outline. With the
    // centroid 0.2 m away the point moves 0.08 m; with it 0.05 m away the point lands on it.
    const Vec2 toward = (a + b + c) / 3.0f - p;
    const float len = glm::length(toward);
    // Already at the centroid: there is no direction to move in, and the division below would
    // fail.
    if (len <= 0.0f) return p;
    return p + toward * (std::min(kOutlineNudgeMax, len) / len);
  }
  return p;
}

// Where the vertical line through a flat point meets the surface plane.
Vec3 on_plane_below(const Vec2& flat, float from_y, const Vec3& normal, const Vec3& origin) {
  const Vec3 o(flat.x, from_y, flat.y);
  const float denom = -normal.y;
  // This is a ray and plane intersection with the ray pointing straight down. A negative t moves
  // up, so the start may lie below the plane. For a nearly upright plane the start point is
  // returned unchanged.
  const float t = std::abs(denom) > 1e-6f ? glm::dot(normal, origin - o) / denom : 0.0f;
  return o + Vec3(0, -1, 0) * t;
}

// Works in room x-z, seen from above, so the table can stay aligned with the room however the
// surface is turned. The hit must lie inside the outline; its distance to the nearest side then
// sets the table's size.
std::optional<TableCandidate> bounded_candidate(TableCandidate c, const Vec3& normal) {
  std::vector<Vec2> outline;
  outline.reserve(c.boundary.size());
  for (const Vec2& b : c.boundary) {
    const Vec3 p = c.surface * Vec3(b.x, 0.0f, b.y);
    outline.emplace_back(p.x, p.z);
  }
  Vec2 flat(c.hit.x, c.hit.z);
  if (!point_in_polygon(flat, outline)) return std::nullopt;
  float margin = outline_margin(flat, outline);
  if (margin < kOutlineNudge) {
    flat = nudge_inside(flat, outline);
    margin = outline_margin(flat, outline);
  }
  // Written as a negated test so that a NaN margin is refused along with zero.
  if (!(margin > 0.0f)) return std::nullopt;
  // The half diagonal is about 0.472 m. A margin of 0.236 m halves the table to 0.2 x 0.125, while
  // a margin above 0.472 m leaves it at full size.
  const Vec2 table_half(Surfaces::TABLE_HALF_X, Surfaces::TABLE_HALF_Y);
  // The rectangle's half diagonal never reaches past the outline.
  c.half = table_half * std::min(1.0f, margin / glm::length(table_half));
  // The nudge may have moved the point sideways, so its height is worked out again on a tilted
  // surface.
  c.center = on_plane_below(flat, c.hit.y + 1.0f, normal, c.surface.origin);
  return c;
}

}  // namespace

// The namespace must be spelled out, or the call would find this member and recurse.
bool Surfaces::is_floor_relative(PlayAreaMode mode) { return orv::is_floor_relative(mode); }

// First limits each half size on its own against the surface's sides, then shrinks both together
// until the corners fit as well. With the axes aligned and margins of 0.3 and 0.5, the result is
// 0.3 x 0.25.
Vec2 Surfaces::table_half_at(const Vec3& point, const Transform3D& pose, const Vec2& plane_half) {
  const Vec3 local = pose.affine_inverse() * point;
  const Vec2 margin = plane_half - Vec2(std::abs(local.x), std::abs(local.z));
  if (std::abs(local.y) > SKIN || margin.x <= 0.0f || margin.y <= 0.0f) return Vec2(0.0f);
  const Vec3 sx = normalized(pose.basis[0]);
  const Vec3 sz = normalized(pose.basis[2]);
  // How much of room x and room z each surface axis carries.
  const float x[2] = {std::abs(sx.x), std::abs(sz.x)};
  const float z[2] = {std::abs(sx.z), std::abs(sz.z)};
  const float m[2] = {margin.x, margin.y};
  Vec2 half(TABLE_HALF_X, TABLE_HALF_Y);
  for (int i = 0; i < 2; ++i) {
    if (x[i] > 0.0f) half.x = std::min(half.x, m[i] / x[i]);
    if (z[i] > 0.0f) half.y = std::min(half.y, m[i] / z[i]);
  }
  for (int i = 0; i < 2; ++i) {
    // This is how far a corner of the rectangle reaches along surface axis i. On a surface turned
    // 45 degrees with both margins 0.3, the full table reaches 0.46, so both halves scale by 0.65
    // to about 0.26 x 0.16.
    const float reach = x[i] * half.x + z[i] * half.y;
    if (reach > m[i]) half *= m[i] / reach;
  }
  return half;
}

std::optional<TableCandidate> Surfaces::table_candidate(const Transform3D& pose, const Vec2& extent, const Vec3& from,
                                                        const Vec3& direction, float nearest,
                                                        const std::vector<Vec2>& boundary) {
  if (!pose.is_finite() || !finite2(extent) || std::min(extent.x, extent.y) < 0.02f) return std::nullopt;
  const Vec3 normal = normalized(pose.basis[1]);
  // A normal with y of 0.95 leans about 18 degrees from upright. The second test drops rays that
  // run along the surface or come from below.
  if (normal.y < 0.95f || glm::dot(normal, direction) >= 0.0f) return std::nullopt;
  const auto hit = Plane(normal, pose.origin).intersects_ray(from, direction);
  if (!hit || glm::length(*hit - from) > nearest) return std::nullopt;
  TableCandidate c;
  c.hit = *hit;
  c.surface = pose;
  c.extent = extent;
  // With an outline, the rectangle's extent no longer decides whether the hit is on the surface.
  if (boundary.size() >= 3) {
    c.boundary = boundary;
    return bounded_candidate(std::move(c), normal);
  }
  const Vec3 local = pose.affine_inverse() * c.hit;
  if (std::abs(local.x) > extent.x + kSideSlack || std::abs(local.z) > extent.y + kSideSlack) return std::nullopt;
  c.center = c.hit;
  c.half = table_half_at(c.center, pose, extent);
  if (std::min(c.half.x, c.half.y) < kMinTableHalf) {
    // Too near an edge for a table: step inwards instead.
    const Vec2 inner = extent - glm::min(extent * 0.5f, Vec2(0.2f, 0.125f));
    c.center = pose * Vec3(std::clamp(local.x, -inner.x, inner.x), 0.0f, std::clamp(local.z, -inner.y, inner.y));
    c.half = table_half_at(c.center, pose, extent);
  }
  return c;
}

// ---- The edges ------------------------------------------------------------------------------

namespace {

ShaderMaterial* edge_material(const MeshInstance* edge) {
  return dynamic_cast<ShaderMaterial*>(edge->material_override().get());
}

void set_edge_param(const MeshInstance* edge, const char* name, ShaderValue value) {
  // An edge whose shader failed to load has a material without a shader, and its parameters are
  // skipped here.
  if (ShaderMaterial* m = edge_material(edge); m && m->shader()) m->set_parameter(name, std::move(value));
}

Transform3D lifted(const Transform3D& pose) {
  return Transform3D(pose.basis, pose.origin + normalized(pose.basis[1]) * Surfaces::EDGE_LIFT);
}

}  // namespace

void Surfaces::_enter_tree() {
  // Entering the tree again must not create a second pair of edges.
  if (table_edge_) return;
  table_edge_ = make_edge("TableEdge");
  preview_edge_ = make_edge("PreviewEdge");
}

MeshInstance* Surfaces::make_edge(const char* name) {
  std::shared_ptr<Shader> shader;
  if (Shader::load(tree()->paths().package_dir(), EDGE_SHADER, shader) != Error::Ok || !shader || !shader->ok()) {
    log::warn("table edge: shader %s could not be loaded", EDGE_SHADER);
    // A failed load still yields an edge node, so the rest of the class can show and hide it
    // without special cases.
    shader.reset();
  }
  auto* edge = make_child<MeshInstance>(primitives::plane(primitives::PlaneShape{Vec2(1.0f)}), name);
  edge->set_material_override(std::make_shared<ShaderMaterial>(shader));
  edge->set_cast_shadow(ShadowCasting::Off);
  edge->hide();
  return edge;
}

void Surfaces::hide_edges() {
  if (table_edge_) table_edge_->hide();
  if (preview_edge_) preview_edge_->hide();
}

void Surfaces::show_quad_edge(MeshInstance* edge, const Transform3D& surface, const Vec2& half, float opacity) {
  edge->set_transform(lifted(surface));
  // The margin adds 0.03 m on each side: halves of 0.4 x 0.25 give a quad of 0.86 x 0.56.
  const Vec2 size = half * 2.0f + Vec2(EDGE_MARGIN);
  const Aabb box = edge->mesh() ? edge->mesh()->aabb() : Aabb();
  // The plane mesh lies in x-z, so the box's z is compared with size.y. An unchanged size keeps
  // the mesh from being rebuilt on repeated calls.
  const bool resized = !edge->mesh() || std::abs(box.size.x - size.x) > 1e-6f || std::abs(box.size.z - size.y) > 1e-6f;
  if (resized) edge->set_mesh(primitives::plane(primitives::PlaneShape{size}));
  if (resized || !edge->is_visible()) {
    set_edge_param(edge, "half_extent", half);
    set_edge_param(edge, "opacity", opacity);
  }
  edge->show();
}

void Surfaces::show_table_preview(const std::optional<TableCandidate>& candidate) {
  if (!table_edge_) return;
  if (!candidate) {
    hide_edges();
    return;
  }
  if (has_table()) {
    preview_edge_->hide();
    show_quad_edge(table_edge_, candidate->surface, candidate->extent, 0.25f);
    return;
  }
  // The table edge needs no hiding from here on, because clear_table and clear hide it when they
  // drop the table.
  if (candidate->boundary.empty()) {
    if (preview_rim_) {
      // Back from an outline to a plain rectangle.
      preview_rim_ = false;
      preview_boundary_.clear();
      set_edge_param(preview_edge_, "boundary_rim", false);
      preview_edge_->set_mesh(primitives::plane(primitives::PlaneShape{Vec2(1.0f)}));
      // Being hidden makes show_quad_edge write half_extent and opacity again, even if the new
      // size happens to match the placeholder mesh.
      preview_edge_->hide();
    }
    show_quad_edge(preview_edge_, candidate->surface, candidate->extent, 0.55f);
    return;
  }
  // The strip is rebuilt when the outline differs; a surface that merely moves gets a new
  // transform below.
  if (!preview_rim_ || candidate->boundary != preview_boundary_) {
    preview_rim_ = true;
    preview_boundary_ = candidate->boundary;
    preview_edge_->set_mesh(rim_strip(preview_boundary_));
    set_edge_param(preview_edge_, "boundary_rim", true);
    set_edge_param(preview_edge_, "opacity", 0.55f);
  }
  preview_edge_->set_transform(lifted(candidate->surface));
  preview_edge_->show();
}

std::shared_ptr<Mesh> Surfaces::rim_strip(const std::vector<Vec2>& polygon) {
  const std::size_t n = polygon.size();
  SurfaceArrays arrays;
  auto normal_of = [&](std::size_t from) {
    const Vec2 d = normalized(polygon[(from + 1) % n] - polygon[from]);
    return Vec2(d.y, -d.x);
  };
  // Runs one step past the last corner so the first pair of vertices repeats and closes the strip.
  for (std::size_t k = 0; k <= n; ++k) {
    const std::size_t i = k % n;
    const Vec2 leaving = normal_of(i);
    const Vec2 arriving = normal_of((i + n - 1) % n);
    // The offset follows the bisector of the two side normals and is lengthened to keep the rim's
    // width along the sides. At a square corner the dot product is 0.707, so the offset is about
    // 0.042 m and the sides still lie 0.03 m away.
    const Vec2 mitre = normalized(arriving + leaving);
    // A sharp corner lengthens the rim at most two-fold.
    const Vec2 offset = mitre * (0.03f / std::max(0.5f, glm::dot(mitre, leaving)));
    const Vec2 inner = polygon[i] - offset, outer = polygon[i] + offset;
    arrays.positions.emplace_back(inner.x, 0.0f, inner.y);
    arrays.uvs.emplace_back(0.0f, 0.0f);
    arrays.positions.emplace_back(outer.x, 0.0f, outer.y);
    arrays.uvs.emplace_back(1.0f, 0.0f);
  }
  auto mesh = std::make_shared<Mesh>();
  // One or two points enclose no area, so the mesh is returned without a surface.
  if (n >= 3) mesh->add_surface(PrimitiveType::TriangleStrip, std::move(arrays));
  return mesh;
}

// Reads the records, not the bodies, so the id of a body freed elsewhere stays listed until its
// face is removed.
std::vector<BodyId> Surfaces::table_rids() const {
  std::vector<BodyId> out;
  for (const SurfaceFace& f : faces_)
    if (f.kind == "table" || f.kind == "desk") out.push_back(f.body);
  return out;
}

}  // namespace orv::shell
