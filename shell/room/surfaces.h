#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/math/plane.h"
#include "engine/math/transform.h"
#include "engine/physics/physics_types.h"
#include "engine/scene/node3d.h"
#include "shell/core/room_types.h"
#include "shell/room/wall_probe.h"

namespace orv {
class StaticBody;
}

namespace orv::shell {

// The room's proxy faces: records for placement and static bodies on the
// room layer (value 1) for rays and falling things. While mesh colliders are
// live every proxy but the floor leaves the layer.
class Surfaces : public Node3D {
 public:
  static constexpr float SKIN = 0.04f;
  static constexpr float TABLE_HALF_X = 0.4f;
  static constexpr float TABLE_HALF_Y = 0.25f;

  Surfaces() : Node3D("Surfaces") {}

  const std::vector<SurfaceFace>& faces() const { return faces_; }
  const std::string& floor_source() const { return floor_source_; }
  bool floor_is_live() const { return floor_is_live_; }
  BodyId floor_proxy_rid() const { return floor_rid_; }
  BodyId qr_wall_rid() const { return qr_wall_rid_; }
  bool mesh_colliders_live() const { return mesh_live_; }

  // Faces from the grey desktop room's boxes: "Floor", the four walls and
  // "Table/Top" as a desk. Without the node (the PC) there are no faces.
  void desktop(Node3D* desktop_room);
  // Faces of a headset lock: the floor through the play-space point, and the
  // wall the probe found behind the QR code or, without one, the
  // approximate unbounded wall through the code.
  void headset(const Transform3D& room_from_qr, std::optional<Vec3> floor_point,
               const std::optional<WallResult>& wall = std::nullopt, const Vec3& floor_normal = Vec3(0, 1, 0));
  // Replaces every wall with the bounded face of a probe's result.
  void tracked_wall(const WallResult& wall);
  void floor_at(const Vec3& point, const Vec3& normal = Vec3(0, 1, 0), bool tracked = false);
  void clear_floor();
  void clear();
  void table(const Vec3& center, const Vec2& half_extents);
  void clear_table();
  bool has_table() const;
  void set_mesh_collision_live(bool live);

  // The proxy body of a face (null when it was freed).
  StaticBody* body_of(const SurfaceFace& face) const;

 private:
  void add_face(SurfaceFace face);
  void remove_kind(const std::string& kind);
  std::uint32_t layer_for(const std::string& kind) const;

  std::vector<SurfaceFace> faces_;
  std::vector<Ref<StaticBody>> bodies_;
  std::string floor_source_;
  bool floor_is_live_ = false;
  BodyId floor_rid_;
  BodyId qr_wall_rid_;
  bool mesh_live_ = false;
};

// The frame of a face's normal: z is the normal; the up hint is +y unless the
// face is horizontal (|n.y| > 0.9), then +z; x = up hint x z; y = z x x.
Basis face_basis(const Vec3& normal);

}  // namespace orv::shell
