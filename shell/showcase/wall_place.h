#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/physics/physics_types.h"
#include "shell/core/room_aim.h"

namespace orv {
class SceneTree;
}

namespace orv::shell {

class RoomView;

// A wall plane the gaze mount may land on, in room coordinates.
struct SightPlane {
  Vec3 normal{0.0f, 0.0f, 1.0f};
  Vec3 point{0.0f};
  // Whether a point of the plane lies on its tracked or proxy face.
  std::function<bool(const Vec3&)> inside;
};

// What the wall's placement and its line-of-sight checks read of the room:
// its state and frame, its wall planes and its physics space (collision
// layer 1 holds the room's proxy surfaces and mesh tiles).
class WallSight {
 public:
  virtual ~WallSight() = default;
  virtual bool room_locked() const = 0;
  virtual bool surface_frame_fresh() const = 0;
  virtual Transform3D room_to_world() const = 0;
  virtual std::vector<SightPlane> wall_planes() const = 0;
  // The first hit of a world ray against the room layer.
  virtual std::optional<RayHit> cast_room(const Vec3& from, const Vec3& to) const = 0;
  // The room's kind of a collider at a room point and normal ("wall", ...).
  virtual std::string surface_kind(const CollisionObject* collider, const Vec3& point, const Vec3& normal) const = 0;
};

// The sight of a tree's room and physics world.
class TreeWallSight : public WallSight {
 public:
  explicit TreeWallSight(SceneTree& tree);
  bool room_locked() const override;
  bool surface_frame_fresh() const override;
  Transform3D room_to_world() const override;
  std::vector<SightPlane> wall_planes() const override;
  std::optional<RayHit> cast_room(const Vec3& from, const Vec3& to) const override;
  std::string surface_kind(const CollisionObject* collider, const Vec3& point, const Vec3& normal) const override;

 private:
  SceneTree& tree_;
  RoomView* room_ = nullptr;
};

namespace wall {

inline constexpr float WALL_MIN = 1.1f;
inline constexpr float WALL_MAX = 4.2f;
inline constexpr float FLOAT_DISTANCE = 1.85f;
inline constexpr float EYE_DROP = 0.14f;
inline constexpr float FLOAT_FLOOR = 0.92f;
inline constexpr float TV_PROUD_Z = 0.018f;
inline constexpr float SIGHT_RANGE = 10.0f;
// A hit normal with |y| above this is a floor, a table or a slope: it hides nothing.
inline constexpr float UPRIGHT_Y = 0.25f;

// Upright, +z along `facing` (made horizontal; world +z when that is zero).
Transform3D upright(const Vec3& origin, const Vec3& facing);
// 1.85 m ahead of the head, a little below the eyes, never under 0.92 m,
// facing the wearer; heights in the head's own frame.
Transform3D floating(const Transform3D& head);
// Framing a TV window: the TV opening 0.018 m in front of the window's centre.
Transform3D tv_aligned(const Transform3D& window, const Vec3& head);
// Around the advert room's scanned screen, tilt included.
Transform3D surround(const Transform3D& screen);
// On the real wall under the gaze, in room coordinates; the floating pose
// when no wall between 1.1 and 4.2 m counts.
Transform3D mount(const Transform3D& head, const RoomAim& gaze, const WallSight& sight);

// The first upright room surface between two world points, or none (room
// not locked, equal points, a miss, or a floor, table or slope first).
std::optional<RayHit> wall_hit(const WallSight& sight, const Vec3& from, const Vec3& to);
// The target kept at least 3 cm in front of any real wall between the head
// and it (world coordinates).
Vec3 clear_wall_position(const WallSight& sight, const Vec3& head, const Vec3& target);

}  // namespace wall
}  // namespace orv::shell
