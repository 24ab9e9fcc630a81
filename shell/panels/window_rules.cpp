/*
 * Works out how near, how large and how turned a window may be, from geometry passed in by the
 * caller. The window_limits functions bound the distance to the head and the size, while WallRules
 * keeps the wall faces and stops moves, eases turns and finds faces to mount on or snap to. Its
 * callbacks supply the flat pose on a wall and the test for a point on a face. The const turn
 * checks share scratch polygons, so one WallRules must not run them on two threads at once.
 */
#include "shell/panels/window_rules.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orv::shell {

namespace window_limits {

// Eases towards a floor of 0.5 instead of stopping hard: 0.4 gives 0.5, 0.5 gives 0.5125, and from
// 0.6 up the value is unchanged.
float soft_depth(float x) {
  const float f = std::clamp((x - 0.4f) / 0.2f, 0.0f, 1.0f);
  return std::max(x, 0.5f + 0.1f * f * f);
}

// Sideways parts are zero while the head is within the window's outline: at 0.8 from the centre of
// a window 1 wide, x is 0.3. z keeps its sign to tell front from back.
Vec3 eye_offset(const Transform3D& pose, Vec2 size, const Vec3& head) {
  const Vec3 local = pose.basis.xform_inv(head - pose.origin);
  const Vec2 half = size * 0.5f;
  return Vec3(std::max(std::abs(local.x) - half.x, 0.0f), std::max(std::abs(local.y) - half.y, 0.0f), local.z);
}

Vec3 depth_bound(const Vec3& centre, const Vec3& head, const Vec3& axis, float minimum) {
  Vec3 out = centre;
  const float d = glm::dot(centre - head, axis);
  // The minimum is measured along the axis, the maximum straight from the head. The maximum comes
  // last, so it wins.
  if (d < minimum) out += axis * (minimum - d);
  const Vec3 from_head = out - head;
  const float distance = length(from_head);
  if (distance > MAX_DEPTH) out = head + from_head * (MAX_DEPTH / distance);
  return out;
}

Vec3 hold_clear(const Vec3& centre, const Basis& rotation, Vec2 size, const Vec3& head, std::optional<float> minimum) {
  const Vec3 e = eye_offset(Transform3D(rotation, centre), size, head);
  const float d = length(e);
  const float safe = minimum ? *minimum + CLEAR_MARGIN : soft_depth(d - CLEAR_MARGIN) + CLEAR_MARGIN;
  if (safe <= d) return centre;
  // Moves only along the window's normal until the full distance is `safe`: with offsets 0.3 and
  // 0, depth 0.2 and safe 0.5, the depth must be 0.4, so the push is 0.2.
  const float push = std::sqrt(std::max(safe * safe - e.x * e.x - e.y * e.y, 0.0f)) - std::abs(e.z);
  // Away from the side the head is on: behind the window when the head is in front.
  const float side = e.z >= 0.0f ? -1.0f : 1.0f;
  return centre + rotation[2] * (side * push);
}

// Half the window's reach along n: 0 when it lies flat to the wall, half its width when it stands
// edge-on.
float radius_along(const Basis& rotation, Vec2 size, const Vec3& n) {
  return (std::abs(glm::dot(n, rotation[0])) * size.x + std::abs(glm::dot(n, rotation[1])) * size.y) * 0.5f;
}

ScaleLimits pair_scale_limits(Vec2 size) {
  ScaleLimits out;
  // The side that reaches its limit first decides. Scale 1 stays allowed, so a window already
  // outside the limits does not jump when grabbed.
  out.low = std::min(1.0, std::max(double(SMALLEST.x / size.x), double(SMALLEST.y / size.y)));
  out.high = std::max(1.0, std::min(double(LARGEST.x / size.x), double(LARGEST.y / size.y)));
  return out;
}

Vec2 resized(Vec2 drag_size, Vec2 travel, Vec2i signs) {
  // The signs turn travel into growth: pulling a left edge by -0.1 with sign -1 adds 0.1.
  const Vec2 wanted = drag_size + travel * Vec2(signs);
  const Vec2 lo = glm::min(drag_size, SMALLEST);
  const Vec2 hi = glm::max(drag_size, LARGEST);
  return glm::clamp(wanted, lo, hi);
}

}  // namespace window_limits

using window_limits::radius_along;

WallRules::WallRules(const std::vector<SurfaceFace>& faces, Place place, OnFace on_face)
    : place_(std::move(place)), on_face_(std::move(on_face)) {
  // Indexes returned by this class count these walls, not the faces passed in.
  for (const SurfaceFace& f : faces)
    if (f.kind == "wall") walls_.push_back(f);
}

std::optional<std::size_t> WallRules::mounted(const Transform3D& pose) const {
  for (std::size_t i = 0; i < walls_.size(); ++i) {
    const SurfaceFace& f = walls_[i];
    if (std::abs(f.plane.distance_to(pose.origin)) <= MOUNT_DISTANCE &&
        glm::dot(f.plane.normal, normalized(pose.basis[2])) > MOUNT_FACING)
      return i;
  }
  return std::nullopt;
}

Basis WallRules::axes(const SurfaceFace& face, const Vec3& point, Vec2 size) const {
  return place_(face, point, size).basis;
}

// Cuts the polygon at one edge of the face. Each cut of a convex outline adds at most one corner,
// so four cuts of a rectangle stay within 8.
bool WallRules::clip(int axis, float sign, float limit) const {
  int n = 0;
  auto inside = [&](const Vec3& p) { return sign * p[axis] <= limit; };
  for (int i = 0; i < clip_count_; ++i) {
    const Vec3& a = clip_a_[i];
    const Vec3& b = clip_a_[(i + 1) % clip_count_];
    const bool a_in = inside(a), b_in = inside(b);
    if (a_in && n < 8) clip_b_[n++] = a;
    if (a_in != b_in && n < 8) {
      const float t = (sign * limit - a[axis]) / (b[axis] - a[axis]);
      clip_b_[n++] = a + (b - a) * t;
    }
  }
  std::swap(clip_a_, clip_b_);
  clip_count_ = n;
  return n > 0;
}

bool WallRules::turn_hits_wall(const SurfaceFace& face, const Vec3& centre, const Basis& rotation, Vec2 size,
                               const Basis& face_axes, float clearance) const {
  const Vec3 n = face.plane.normal;
  // A cheap way out: even the window's furthest corner stays clear of the wall's plane.
  if (radius_along(rotation, size, n) <= face.plane.distance_to(centre) - clearance) return false;
  const Vec2 half = size * 0.5f;
  const Vec2 corners[4] = {{-half.x, -half.y}, {half.x, -half.y}, {half.x, half.y}, {-half.x, half.y}};
  clip_count_ = 4;
  for (int i = 0; i < 4; ++i)
    clip_a_[i] = face_axes.xform_inv(centre + rotation[0] * corners[i].x + rotation[1] * corners[i].y - face.center);
  const Vec2 extent = face.extent;
  // Parts beyond the face's edges are cut away, and if nothing is left the window passes beside
  // the wall.
  if (!clip(0, 1.0f, extent.x) || !clip(0, -1.0f, extent.x) || !clip(1, 1.0f, extent.y) ||
      !clip(1, -1.0f, extent.y))
    return false;
  for (int i = 0; i < clip_count_; ++i)
    if (clip_a_[i].z < clearance) return true;
  return false;
}

Basis WallRules::wall_safe(const Vec3& centre, const Basis& rotation, Vec2 size) const {
  Basis out = rotation;
  for (const SurfaceFace& f : walls_) {
    const float depth = f.plane.distance_to(centre);
    if (depth < 0.0f || radius_along(out, size, f.plane.normal) <= depth) continue;
    const Transform3D flat_pose = place_(f, centre, size);
    const Basis& flat = flat_pose.basis;
    if (!turn_hits_wall(f, centre, out, size, flat, 0.0f)) continue;
    float lo = 0.0f, hi = 1.0f;
    // Capped at the centre's depth, so a flat window nearer than 3 mm does not count as a hit.
    const float clearance = std::min(0.003f, depth);
    // Halves the range between flat (0) and the wanted turn (1) eight times, to 1/256. `lo` is the
    // last turn found clear, or flat if none was.
    for (int step = 0; step < 8; ++step) {
      const float mid = (lo + hi) * 0.5f;
      if (!turn_hits_wall(f, centre, flat.slerp(out, mid), size, flat, clearance)) lo = mid;
      else hi = mid;
    }
    out = flat.slerp(out, lo);
  }
  return out;
}

bool WallRules::overlaps(const SurfaceFace& face, const Vec3& centre, const Basis& rotation, Vec2 size,
                         const Basis& face_axes) const {
  const Vec3 r = centre - face.center;
  return std::abs(glm::dot(r, face_axes[0])) <= face.extent.x + radius_along(rotation, size, face_axes[0]) &&
         std::abs(glm::dot(r, face_axes[1])) <= face.extent.y + radius_along(rotation, size, face_axes[1]);
}

Vec3 WallRules::stop(const Vec3& origin, const Vec3& centre, const Basis& rotation, Vec2 size, bool count_turn,
                     std::optional<std::size_t> mounted) const {
  Vec3 out = centre;
  for (std::size_t i = 0; i < walls_.size(); ++i) {
    const SurfaceFace& f = walls_[i];
    const float start = f.plane.distance_to(origin);
    const float end = f.plane.distance_to(out);
    const float clearance = count_turn ? SKIN + radius_along(rotation, size, f.plane.normal) : 0.0f;
    if (start < 0.0f || end >= clearance) continue;
    // The share of the path where the window first touches: from 1.0 to -0.2 with clearance 0.1, t
    // is 0.9 / 1.2 = 0.75.
    const float t = start > end ? std::clamp((start - clearance) / (start - end), 0.0f, 1.0f) : 1.0f;
    const Vec3 crossing = origin + (out - origin) * t;
    // The mounted wall holds even past its edges. Pushing along the normal keeps the sideways
    // motion, and later walls test the corrected point.
    if ((mounted && *mounted == i) || overlaps(f, crossing, rotation, size, axes(f, crossing, size)))
      out += f.plane.normal * (clearance - end);
  }
  return out;
}

std::optional<std::size_t> WallRules::snap_face(const Vec3& point) const {
  std::optional<std::size_t> best;
  float best_distance = SNAP_DISTANCE;
  for (std::size_t i = 0; i < walls_.size(); ++i) {
    const float d = std::abs(walls_[i].plane.distance_to(point));
    // Strictly nearer, so of two equally near walls the first stays.
    if (d < best_distance && on_face_(walls_[i], point)) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

}  // namespace orv::shell
