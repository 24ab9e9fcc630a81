#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "shell/core/room_types.h"

namespace orv::shell {

// The limits a dragged window keeps to: how near the wearer's eye it may
// come and how far away it may go. Every point is in one space (the
// window's pose space); a window's rectangle is `size` (outer size, metres)
// centred on its origin in the plane of its rotation's x and y, its front
// normal the rotation's z.
namespace window_limits {

inline constexpr float DEPTH_MIN = 0.4f;      // MIN_DEPTH less DEPTH_EASE
inline constexpr float MAX_DEPTH = 6.0f;
inline constexpr float CLEAR_MIN = 0.5f;      // MIN_DEPTH
inline constexpr float CLEAR_MARGIN = 0.001f;
inline constexpr Vec2 SMALLEST{0.24f, 0.18f};
inline constexpr Vec2 LARGEST{2.6f, 1.8f};

// A distance eased toward 0.5 m: 0.5 up to 0.4 m, 0.525 at 0.5 m, and the
// distance itself from 0.6 m on.
float soft_depth(float x);
// The head in the window's axes, its x and y parts replaced by how far they
// lie beyond the half width and half height (0 inside); its length is the
// eye's distance to the window's rectangle.
Vec3 eye_offset(const Transform3D& pose, Vec2 size, const Vec3& head);
// The centre moved out along `axis` (unit, from the head) to at least
// `minimum` from the head along it, then held within 6 m of the head.
Vec3 depth_bound(const Vec3& centre, const Vec3& head, const Vec3& axis, float minimum = DEPTH_MIN);
// The centre pushed along the window's normal, away from the head's side,
// until the eye is the safe distance from the rectangle: the soft depth
// (plus a millimetre) without a minimum, else the minimum plus a millimetre.
Vec3 hold_clear(const Vec3& centre, const Basis& rotation, Vec2 size, const Vec3& head,
                std::optional<float> minimum = std::nullopt);
// Half the rectangle's extent along a unit direction.
float radius_along(const Basis& rotation, Vec2 size, const Vec3& n);

// The ratios a two-hand scale of a window of `size` may reach without
// leaving the smallest and largest sizes (a size already outside them is
// not forced back).
struct ScaleLimits {
  double low = 1.0;
  double high = 1.0;
};
ScaleLimits pair_scale_limits(Vec2 size);
// A corner resize: the drag size grown by the travel (x, y in the drag
// pose's axes) toward the grabbed corner's signs, each axis limited to the
// smallest and largest sizes or to the drag size where that lies outside.
Vec2 resized(Vec2 drag_size, Vec2 travel, Vec2i signs);

}  // namespace window_limits

// The room's walls as a window drag meets them: the stop that holds a
// moving window in front of a wall, the turn that keeps its rectangle out
// of one, and the faces it overlaps. Faces and points are in the window's
// pose space; `place` is the scene's surface transform, which gives each
// face its own axes and puts a window flat on it.
class WallRules {
 public:
  static constexpr float SKIN = 0.018f;
  static constexpr float MOUNT_DISTANCE = 0.04f;
  static constexpr float MOUNT_FACING = 0.98f;
  static constexpr float SNAP_DISTANCE = 0.06f;
  using Place = std::function<Transform3D(const SurfaceFace&, const Vec3&, Vec2)>;
  using OnFace = std::function<bool(const SurfaceFace&, const Vec3&)>;

  WallRules() = default;
  // Only the faces of kind "wall" are kept.
  WallRules(const std::vector<SurfaceFace>& faces, Place place, OnFace on_face);

  const std::vector<SurfaceFace>& walls() const { return walls_; }
  // The first wall whose plane lies within 4 cm of the origin and which the
  // window faces (normal dot front normal above 0.98), or none.
  std::optional<std::size_t> mounted(const Transform3D& pose) const;
  // The face's axes: x and y along it, z its normal.
  Basis axes(const SurfaceFace& face, const Vec3& point, Vec2 size) const;
  Transform3D place(const SurfaceFace& face, const Vec3& point, Vec2 size) const { return place_(face, point, size); }

  // Some of the window's rectangle, clipped to the face's extent, lies less
  // than `clearance` in front of the plane.
  bool turn_hits_wall(const SurfaceFace& face, const Vec3& centre, const Basis& rotation, Vec2 size,
                      const Basis& face_axes, float clearance) const;
  // The rotation turned back toward lying flat on each wall it would cut,
  // as little as keeps it out (eight halvings per wall).
  Basis wall_safe(const Vec3& centre, const Basis& rotation, Vec2 size) const;
  // The window's rectangle reaches over the face's extent.
  bool overlaps(const SurfaceFace& face, const Vec3& centre, const Basis& rotation, Vec2 size,
                const Basis& face_axes) const;
  // The centre held in front of every wall that the move from `origin`
  // would take it into (or, counting the turn, nearer than the skin plus
  // the window's radius along the wall's normal).
  Vec3 stop(const Vec3& origin, const Vec3& centre, const Basis& rotation, Vec2 size, bool count_turn,
            std::optional<std::size_t> mounted) const;
  // The nearest wall within 6 cm whose bounds hold the point, or none.
  std::optional<std::size_t> snap_face(const Vec3& point) const;

 private:
  // Keeps the part of the polygon on the inner side of `axis` (0 x, 1 y)
  // at `sign` x `limit`; false when nothing is left.
  bool clip(int axis, float sign, float limit) const;

  std::vector<SurfaceFace> walls_;
  Place place_;
  OnFace on_face_;
  // The rectangle's corners in the face's axes while it is clipped: x and y
  // on the face, the third coordinate the height over the plane.
  mutable std::array<Vec3, 8> clip_a_{};
  mutable std::array<Vec3, 8> clip_b_{};
  mutable int clip_count_ = 0;
};

}  // namespace orv::shell
