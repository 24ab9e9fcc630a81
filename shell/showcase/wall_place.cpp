/*
 * Works out where the wall stands in a room and keeps a target clear of real walls. TreeWallSight
 * supplies the room's state, wall planes and ray hits through the WallSight interface, with
 * fallback answers when the tree has no room. mount begins with the floating pose, looks for a
 * wall among the planes, then by a physics ray, and returns a pose in room coordinates. wall_hit
 * and clear_wall_position work in world coordinates, so results of the two groups mix only through
 * room_to_world.
 */
#include "shell/showcase/wall_place.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/scene_tree.h"
#include "engine/math/basis.h"
#include "engine/math/polygon.h"
#include "engine/physics/physics_world.h"
#include "engine/scene/node3d.h"
#include "shell/core/room_view.h"
#include "shell/showcase/wall_layout.h"

namespace orv::shell {

namespace {

Vec3 flat(Vec3 v) {
  v.y = 0.0f;
  return normalized(v);
}

constexpr std::uint32_t ROOM_LAYER = 1;

}  // namespace

TreeWallSight::TreeWallSight(SceneTree& tree) : tree_(tree), room_(RoomView::of(&tree)) {}

bool TreeWallSight::room_locked() const { return room_ && room_->locked(); }
bool TreeWallSight::surface_frame_fresh() const { return room_ && room_->surface_frame_fresh(); }
Transform3D TreeWallSight::room_to_world() const {
  return room_ ? room_->frame_node().global_transform() : Transform3D();
}

std::vector<SightPlane> TreeWallSight::wall_planes() const {
  std::vector<SightPlane> out;
  if (!room_ || !room_->surface_frame_fresh()) return out;
  for (const PlaneRecord& p : room_->tracked_planes()) {
    if (p.kind != "wall") continue;
    SightPlane w;
    w.normal = normalized(p.room_from_plane.basis[1]);
    w.point = p.room_from_plane.origin;
    const Transform3D frame = p.room_from_plane.orthonormalized();
    // A tracked plane's y axis is its normal, so local x and z span the face. Its extents are
    // halved here, while a SurfaceFace's below are compared as they stand.
    const Vec2 half = p.extents * 0.5f;
    const std::vector<Vec2> polygon = p.boundary;
    // Captured by value, so the test still works after the plane records are gone.
    w.inside = [frame, half, polygon](const Vec3& point) {
      const Vec3 local = frame.xform_inv(point);
      const Vec2 uv(local.x, local.z);
      if (std::abs(uv.x) > half.x || std::abs(uv.y) > half.y) return false;
      // Fewer than three boundary points enclose no area; the rectangle alone then decides.
      return polygon.size() < 3 || point_in_polygon(uv, polygon);
    };
    out.push_back(std::move(w));
  }
  for (const SurfaceFace& f : room_->surfaces()) {
    if (f.kind != "wall") continue;
    SightPlane w;
    w.normal = normalized(f.plane.normal);
    w.point = f.plane.project(f.center);
    const Vec3 side = normalized(glm::cross(Vec3(0, 1, 0), w.normal));
    const Vec3 centre = w.point;
    const Vec2 extent = f.extent;
    w.inside = [side, centre, extent](const Vec3& point) {
      const Vec3 d = point - centre;
      return std::abs(glm::dot(d, side)) <= extent.x && std::abs(d.y) <= extent.y;
    };
    out.push_back(std::move(w));
  }
  return out;
}

std::optional<RayHit> TreeWallSight::cast_room(const Vec3& from, const Vec3& to) const {
  RayQuery q;
  q.from = from;
  q.to = to;
  q.mask = ROOM_LAYER;
  return PhysicsWorld::of(tree_).cast_ray(q);
}

std::string TreeWallSight::surface_kind(const CollisionObject* collider, const Vec3& point, const Vec3& normal) const {
  return room_ ? room_->surface_kind(collider, point, normal) : "";
}

namespace wall {

Transform3D upright(const Vec3& origin, const Vec3& facing) {
  Vec3 z = flat(facing);
  if (length_squared(z) == 0.0f) z = Vec3(0, 0, 1);
  const Vec3 y(0, 1, 0);
  const Vec3 x = glm::cross(y, z);
  return Transform3D(Basis(x, y, z), origin);
}

Transform3D floating(const Transform3D& head) {
  Vec3 forward = flat(-head.basis[2]);
  if (length_squared(forward) == 0.0f) forward = Vec3(0, 0, -1);
  Vec3 origin = head.origin + forward * FLOAT_DISTANCE;
  // A head at 1.6 m gives 1.46 m; one at 1.0 m would give 0.86 m and is raised to 0.92 m.
  origin.y = std::max(head.origin.y - EYE_DROP, FLOAT_FLOOR);
  return upright(origin, -forward);
}

Transform3D tv_aligned(const Transform3D& window, const Vec3& head) {
  Vec3 facing = flat(window.basis[2]);
  if (length_squared(facing) == 0.0f) facing = flat(head - window.origin);
  if (length_squared(facing) == 0.0f) facing = Vec3(0, 0, 1);
  // The window's z axis may point into the wall, so the side the head is on decides.
  if (glm::dot(facing, head - window.origin) < 0.0f) facing = -facing;
  Transform3D pose = upright(Vec3(0.0f), facing);
  // The pose's origin is not the TV opening's centre, so the rotated centre offset is subtracted
  // to bring that centre onto the window's.
  pose.origin = window.origin + facing * TV_PROUD_Z - pose.basis * Vec3(TV_CENTER_X, TV_CENTER_Y, 0.0f);
  return pose;
}

Transform3D surround(const Transform3D& screen) {
  return screen.translated_local(Vec3(-TV_CENTER_X, -TV_CENTER_Y, TV_PROUD_Z));
}

namespace {

struct Anchor {
  Vec3 point;
  Vec3 normal;
};

std::optional<Anchor> plane_anchor(const Vec3& eye, const Vec3& dir, const WallSight& sight) {
  std::optional<Anchor> best;
  float best_d = std::numeric_limits<float>::infinity();
  for (const SightPlane& p : sight.wall_planes()) {
    if (std::abs(p.normal.y) > UPRIGHT_Y) continue;
    const float denom = glm::dot(p.normal, dir);
    if (std::abs(denom) < 1e-6f) continue;
    // dir has unit length, so t is in metres: a wall at z = -3 with normal +z, seen from z = 0
    // along -z, gives -3 / -1 = 3. The normal's sign cancels out.
    const float t = glm::dot(p.normal, p.point - eye) / denom;
    if (t <= 0.0f || t < WALL_MIN || t > WALL_MAX || t >= best_d) continue;
    const Vec3 hit = eye + dir * t;
    if (p.inside && !p.inside(hit)) continue;
    best_d = t;
    best = Anchor{hit, p.normal};
  }
  return best;
}

std::optional<Anchor> ray_anchor(const Vec3& eye, const Vec3& dir, const WallSight& sight) {
  const Transform3D to_world = sight.room_to_world();
  // The ray begins WALL_MIN ahead, so nearer objects cannot block it. Physics needs world points,
  // while the kind and slope checks below use the hit brought back to room space.
  const Vec3 from = to_world.xform(eye + dir * WALL_MIN);
  const Vec3 to = to_world.xform(eye + dir * WALL_MAX);
  const auto hit = sight.cast_room(from, to);
  if (!hit) return std::nullopt;
  const Transform3D to_room = to_world.affine_inverse();
  const Vec3 normal = normalized(to_room.basis.xform(hit->normal));
  const Vec3 point = to_room.xform(hit->position);
  if (std::abs(normal.y) > UPRIGHT_Y) return std::nullopt;
  if (sight.surface_kind(hit->collider, point, normal) != "wall") return std::nullopt;
  return Anchor{point, normal};
}

}  // namespace

Transform3D mount(const Transform3D& head, const RoomAim& gaze, const WallSight& sight) {
  const Transform3D fallback = floating(head);
  if (!sight.surface_frame_fresh()) return fallback;
  const Vec3 eye = gaze.origin;
  const Vec3 dir = flat(gaze.direction);
  const Vec3 fallback_forward = -fallback.basis[2];
  // A gaze more than 60 degrees off the head's heading keeps the floating pose, as does a vertical
  // gaze, whose flattened direction has no length.
  if (glm::dot(dir, fallback_forward) < 0.5f) return fallback;
  std::optional<Anchor> anchor = plane_anchor(eye, dir, sight);
  if (!anchor) anchor = ray_anchor(eye, dir, sight);
  if (!anchor) return fallback;
  Vec3 normal = anchor->normal;
  if (glm::dot(normal, eye - anchor->point) < 0.0f) normal = -normal;
  const float rise = fallback.origin.y - anchor->point.y;
  const Vec3 level = flat(normal);
  const float along = glm::dot(normal, level);
  // Moves the anchor to the floating pose's height without leaving the wall's plane. On a leaning
  // wall the rise needs a horizontal shift too: with normal (0, 0.2, 0.98) and a rise of 0.5, the
  // point moves 0.2 * 0.5 / 0.98 = 0.102 m against level.
  const Vec3 point = anchor->point + Vec3(0, rise, 0) - level * (along != 0.0f ? normal.y * rise / along : 0.0f);
  return upright(point + level * WALL_CLEARANCE, level);
}

std::optional<RayHit> wall_hit(const WallSight& sight, const Vec3& from, const Vec3& to) {
  if (!sight.room_locked() || from == to) return std::nullopt;
  auto hit = sight.cast_room(from, to);
  if (!hit || std::abs(hit->normal.y) > UPRIGHT_Y) return std::nullopt;
  return hit;
}

Vec3 clear_wall_position(const WallSight& sight, const Vec3& head, const Vec3& target) {
  const Vec3 d = target - head;
  const float dist = length(d);
  if (dist == 0.0f) return target;
  // The ray runs past a near target, so a wall just behind it is found as well and the clearance
  // can be kept.
  const Vec3 end = head + d / dist * std::max(SIGHT_RANGE, dist);
  const auto hit = wall_hit(sight, head, end);
  if (!hit) return target;
  Vec3 normal = normalized(hit->normal);
  if (glm::dot(normal, head - hit->position) < 0.0f) normal = -normal;
  const float clearance = glm::dot(normal, target - hit->position);
  // The target lies behind the wall, so it is replaced by the spot where the head's line meets the
  // surface, lifted off by the clearance.
  if (clearance < 0.0f) return hit->position + normal * WALL_CLEARANCE;
  // Only the shortfall is added, so a target already far enough out does not move.
  return target + normal * std::max(0.0f, WALL_CLEARANCE - clearance);
}

}  // namespace wall
}  // namespace orv::shell
