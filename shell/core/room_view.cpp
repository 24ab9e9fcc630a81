/*
 * Converts poses, points and physics hits between the world and the room frame. Each conversion
 * reads the frame node's global transform anew, so a moved frame counts from the next call. A hit
 * is converted first, then classified, and its record is built from that typed result.
 */
#include "shell/core/room_view.h"

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_types.h"
#include "engine/scene/node3d.h"
#include "shell/core/zmp.h"

namespace orv::shell {

RoomView* RoomView::of(const SceneTree* tree) { return tree ? tree->singleton<RoomView>() : nullptr; }

const std::string& RoomView::mesh_binding() const {
  static const std::string unbound;
  return unbound;
}

Transform3D RoomView::world_to_room(const Transform3D& t) const {
  return frame_node().global_transform().affine_inverse() * t;
}
Transform3D RoomView::room_to_world(const Transform3D& t) const { return frame_node().global_transform() * t; }
Vec3 RoomView::world_to_room(const Vec3& p) const { return frame_node().global_transform().affine_inverse() * p; }
Vec3 RoomView::room_to_world(const Vec3& p) const { return frame_node().global_transform() * p; }

// Uses the basis alone, so the frame's position has no effect on a direction.
Vec3 RoomView::direction_to_room(const Vec3& d) const {
  return normalized(frame_node().global_transform().basis.inverse() * d);
}

AimHit RoomView::room_hit(const RayHit& hit) const {
  const Vec3 point = world_to_room(hit.position);
  const Vec3 normal = normalized(frame_node().global_transform().basis.xform_inv(hit.normal));
  AimHit out;
  out.point = ZMP::mm(point);
  out.normal = ZMP::mm(normal);
  // Things are settled before surfaces, so surface_kind is not asked about them. A hit without a
  // collider goes on to surface_kind as null.
  if (hit.collider && hit.collider->has_meta("thing_id")) {
    out.kind = "thing";
    out.thing_id = rec::as_string(hit.collider->get_meta("thing_id"));
    return out;
  }
  // Classified with the unrounded point and normal; only the returned hit is rounded.
  std::string kind = surface_kind(hit.collider, point, normal);
  // Must precede the filter below, which would turn "desk" into "unknown".
  if (kind == "desk") kind = "table";
  if (kind != "wall" && kind != "floor" && kind != "ceiling" && kind != "table") kind = "unknown";
  out.kind = kind;
  return out;
}

Record RoomView::hit_record(const RayHit& hit) const { return room_hit(hit).room_record(); }

}  // namespace orv::shell
