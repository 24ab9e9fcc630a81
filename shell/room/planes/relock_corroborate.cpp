// Which planes of an old plane file the saved room mesh confirms.
#include <cmath>

#include "engine/math/aabb.h"
#include "engine/math/polygon.h"
#include "engine/math/scalar.h"
#include "shell/room/planes/detail/relock_geometry.h"
#include "shell/room/planes/relock_solver.h"

namespace orv::shell {

namespace {

constexpr double kMinSupportArea = 0.2;
constexpr float kMinSpread = 0.4f;
constexpr double kFaceDegrees = 12.0;

bool finite_plane(const std::optional<Plane>& p) {
  return p && is_finite(p->normal) && std::isfinite(p->d) && glm::length(p->normal) > 0.0f;
}

// A floor close to the mesh's floor plane, in level and height.
bool near_floor(const PlaneRecord& r, const Plane& floor) {
  const float len = glm::length(floor.normal);
  const Vec3 fn = floor.normal / len;
  const Vec3 n = normalized(r.room_from_plane.basis[1]);
  const float distance = (glm::dot(floor.normal, r.room_from_plane.origin) - floor.d) / len;
  return std::abs(glm::dot(fn, n)) >= std::cos(deg_to_rad(RelockSolver::MAX_ANGLE_DEG)) &&
         std::abs(distance) <= RelockSolver::MAX_OFFSET;
}

// The room box of the slab 0.07 m to either side of the outline's rectangle.
Aabb slab_box(const Transform3D& pose, const relock::Rect& rect) {
  const float h = float(RelockSolver::MAX_OFFSET);
  Aabb box(pose * Vec3(rect.lo.x, -h, rect.lo.y), Vec3(0.0f));
  for (int i = 1; i < 8; ++i) {
    const Vec3 local((i & 1) ? rect.hi.x : rect.lo.x, (i & 2) ? h : -h, (i & 4) ? rect.hi.y : rect.lo.y);
    box = box.expand(pose * local);
  }
  return box.grow(0.001f);
}

// The triangle in plane coordinates, when it lies in the slab and faces
// along the plane's normal (either way).
std::optional<std::vector<Vec2>> flat_triangle(const Transform3D& inverse, const Vec3& a, const Vec3& b,
                                               const Vec3& c) {
  const Vec3 p[3] = {inverse * a, inverse * b, inverse * c};
  for (const Vec3& q : p)
    if (!(std::abs(q.y) <= RelockSolver::MAX_OFFSET)) return std::nullopt;
  const Vec3 n = glm::cross(p[1] - p[0], p[2] - p[0]);
  const float len = glm::length(n);
  if (!(len > 0.0f) || !(std::abs(n.y) / len >= std::cos(deg_to_rad(kFaceDegrees)))) return std::nullopt;
  return std::vector<Vec2>{Vec2(p[0].x, p[0].z), Vec2(p[1].x, p[1].z), Vec2(p[2].x, p[2].z)};
}

bool mesh_supports(const PlaneRecord& r, const std::vector<TilePtr>& tiles) {
  const std::vector<Vec2> outline = r.outline();
  const Aabb box = slab_box(r.room_from_plane, relock::Rect::of(outline));
  const Transform3D inverse = r.room_from_plane.affine_inverse();
  double area = 0.0;
  relock::Rect spread;
  for (const TilePtr& tile : tiles) {
    if (!tile || !overlaps_closed(tile->bounds, box)) continue;
    const std::vector<Vec3>& v = tile->vertices;
    for (std::size_t k = 0; k + 2 < tile->indices.size(); k += 3) {
      const std::int32_t ia = tile->indices[k], ib = tile->indices[k + 1], ic = tile->indices[k + 2];
      if (ia < 0 || ib < 0 || ic < 0 || std::size_t(std::max({ia, ib, ic})) >= v.size()) continue;
      const auto triangle = flat_triangle(inverse, v[ia], v[ib], v[ic]);
      if (!triangle) continue;
      for (const std::vector<Vec2>& patch : polygon_intersection(*triangle, outline)) {
        area += polygon_area(patch);
        for (const Vec2& p : patch) spread.add(p);
      }
      if (area >= kMinSupportArea && spread.shorter_side() >= kMinSpread) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<PlaneRecord> RelockSolver::corroborate(const std::vector<PlaneRecord>& legacy,
                                                   const std::vector<TilePtr>& tiles,
                                                   const std::optional<Plane>& floor_plane) {
  std::vector<PlaneRecord> out;
  for (const PlaneRecord& r : legacy) {
    if (r.kind != "wall" && r.kind != "floor" && r.kind != "ceiling") continue;
    if (!r.room_from_plane.is_finite()) continue;
    const bool supported = r.kind == "floor" && finite_plane(floor_plane) ? near_floor(r, *floor_plane)
                                                                          : mesh_supports(r, tiles);
    if (supported) out.push_back(r);
  }
  return out;
}

}  // namespace orv::shell
