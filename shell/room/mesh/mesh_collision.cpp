#include "shell/room/mesh/mesh_collision.h"

#include <cmath>

namespace orv::shell {

void MeshCollision::set_floor(std::optional<Plane> plane, bool) { floor_plane_ = plane; }

void MeshCollision::fence(const std::string& status) {
  fenced_ = true;
  status_ = status;
}

Error MeshCollision::suspend_checkpoints_around(const std::function<Error()>& save) {
  std::lock_guard<std::mutex> hold(checkpoint_lock_);
  const Error e = save();
  if (e == Error::Ok) checkpoints_suspended_ = true;
  return e;
}

void MeshCollision::suspend_checkpoints() {
  std::lock_guard<std::mutex> hold(checkpoint_lock_);
  checkpoints_suspended_ = true;
}

Vec3 MeshCollision::up() const {
  // World up carried into the room frame (the parent's).
  if (auto* room = dynamic_cast<const Node3D*>(parent())) return normalized(room->global_transform().basis.xform_inv(Vec3(0, 1, 0)));
  return Vec3(0, 1, 0);
}

MeshHit MeshCollision::surface_hit(const Vec3&, const Vec3&, const std::string&, float) const {
  if (permission_needed_) return RoomMeshTypes::miss(PERMISSION_GUIDE);
  if (status_ == RoomMeshTypes::STATUS_LOST) return RoomMeshTypes::miss(RoomMeshTypes::WAITING);
  if (!usable()) return RoomMeshTypes::miss("Room mesh unavailable.");
  return RoomMeshTypes::miss("Scan the tabletop, or open Room and choose Refresh.");
}

MeshHit MeshCollision::support_at(const Vec3& point, const std::string& kind) const {
  const Vec3 u = up();
  return surface_hit(point + u * SUPPORT_REACH, -u, kind, 2 * SUPPORT_REACH);
}

std::string MeshCollision::classify(const Vec3& point, const Vec3& normal) const {
  const Vec3 u = up();
  const float d = glm::dot(normalized(normal), u);
  if (d >= 0.95f && floor_plane_) {
    const float height = floor_plane_->distance_to(point);
    if (height >= 0.3f) return "table";
    if (std::abs(height) <= 0.08f) return "floor";
  }
  if (std::abs(d) <= 0.25f) return "wall";
  return "any";
}

}  // namespace orv::shell
