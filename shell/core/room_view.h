#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "shell/core/pointing.h"
#include "shell/core/room_aim.h"
#include "shell/core/room_state.h"
#include "shell/core/room_types.h"

namespace orv {
class CollisionObject;
class Node3D;
class SceneTree;
struct RayHit;
}  // namespace orv

namespace orv::shell {

class RoomMeshFeedback;

// What the pointer, the world's things and the scene ask of the room frame:
// its state, the frame itself and the surface queries, all in room
// coordinates (right-handed, y up, metres). The room offers it as the
// tree's `RoomView`.
class RoomView {
 public:
  virtual ~RoomView() = default;

  // The tree's room, or null (no tree, no room, or the room was freed).
  static RoomView* of(const SceneTree* tree);

  // Emitted after `state` took a new value (never for a repeat).
  Signal<RoomState> state_changed;

  virtual RoomState state() const = 0;
  // Keeps the passthrough cut-outs of the room's tracked things from drawing
  // while any owner (a tag such as "splat") asks it; a room without cut-outs
  // ignores it.
  virtual void set_occlusion_suppressed(const std::string& /*tag*/, bool /*suppressed*/) {}
  bool locked() const { return state() == RoomState::Locked; }
  // The PC-VR room alignment mode is on: the wearer's pinches move the room.
  virtual bool pcvr_aligning() const { return false; }
  virtual const std::string& room_id() const = 0;
  // The link names the room from the settings before it first connects.
  virtual void set_room_id(std::string id) = 0;

  // The room's own node: its transform maps room coordinates to the
  // tracking world.
  virtual const Node3D& frame_node() const = 0;
  Transform3D world_to_room(const Transform3D& t) const;
  Transform3D room_to_world(const Transform3D& t) const;
  Vec3 world_to_room(const Vec3& p) const;
  Vec3 room_to_world(const Vec3& p) const;
  // A world direction in room coordinates, of unit length (zero stays zero).
  Vec3 direction_to_room(const Vec3& d) const;

  // The proxy faces while locked, else none.
  virtual std::vector<SurfaceFace> surfaces() const = 0;
  // Copies of the tracked planes' records, live and saved, in their order.
  virtual std::vector<PlaneRecord> tracked_planes() const = 0;
  // Whether room-relative answers can be trusted now.
  virtual bool surface_frame_fresh() const = 0;
  // The room mesh's drawing node, while the surface frame is fresh and a
  // saved mesh archive is installed; else null.
  virtual RoomMeshFeedback* saved_mesh_feedback() const { return nullptr; }
  virtual MeshHit surface_hit(const Vec3& origin, const Vec3& direction, const std::string& kind,
                              float reach = 10.0f) const = 0;
  // "floor", "wall", "table", "desk", "ceiling" or "" for a collider at a point.
  virtual std::string surface_kind(const CollisionObject* collider, const Vec3& point, const Vec3& normal) const = 0;
  virtual bool mesh_collision_live() const = 0;
  virtual bool has_table() const = 0;
  // True while dropped rigid things must wait for room support before
  // physics takes them (the room's drop support answers it); false while
  // the room does not hold things for support at all.
  virtual bool wait_for_drop_support() const { return false; }
  // A physics hit (world space) as a room hit: point and normal rounded to
  // the millimetre as its record carries them, kind "thing" with the id
  // for a thing; other kinds than "wall", "floor", "ceiling" and "table"
  // ("desk" counts as one) are "unknown".
  AimHit room_hit(const RayHit& hit) const;
  // The same as a room hit record {"point", "normal", "kind"} with
  // "thingId" for a thing.
  Record hit_record(const RayHit& hit) const;

  // When a running touch setup of the table times out (monotonic ms), 0
  // while none runs; the pointer resets the acting hand meanwhile while the
  // frame is untracked.
  virtual std::int64_t table_deadline() const { return 0; }
  virtual bool table_frame_untracked() const { return false; }
  // A press the room's own tools take before the pointer's targets see it.
  virtual bool claim_table_select(Hand hand, const Vec3& point, std::int64_t now) = 0;
  // Application focus as the pointer records it.
  virtual void set_app_focus(bool focused, bool paused) = 0;

  // The fitted pose of the advert room's TV screen (room coordinates):
  // only in the advert flavour on the PC while the recorded room is locked.
  virtual std::optional<Transform3D> ad_tv_pose() const { return std::nullopt; }
  // Moves that TV's remembered centre onto `center` (room coordinates);
  // nothing while there is no such TV.
  virtual void save_ad_tv_center(const Vec3& /*center*/) {}
};

}  // namespace orv::shell
