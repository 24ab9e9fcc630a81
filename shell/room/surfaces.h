#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/math/plane.h"
#include "engine/math/transform.h"
#include "engine/physics/physics_types.h"
#include "engine/scene/node3d.h"
#include "engine/xr/xr_types.h"
#include "shell/core/room_types.h"
#include "shell/room/wall_probe.h"

namespace orv {
class Mesh;
class MeshInstance;
class ShaderMaterial;
class StaticBody;
}

namespace orv::shell {

// A table proposed under an aim, in room coordinates: the largest
// room-aligned rectangle (at most 0.4 x 0.25 m half sizes) on the surface.
struct TableCandidate {
  Vec3 hit{0.0f};     // where the aim met the surface
  Vec3 center{0.0f};  // the rectangle's centre, on the surface
  Vec2 half{0.0f};    // half sizes along room x and room z
  Transform3D surface;  // the supporting surface; its y axis is the normal
  Vec2 extent{0.0f};    // the surface's half sizes in its own x and z
  std::vector<Vec2> boundary;  // the surface's outline in its own x-z; empty for a rectangle
};

// The room's proxy faces: records for placement and static bodies on the
// room layer (value 1) for rays and falling things. While mesh colliders are
// live every proxy but the floor leaves the layer.
class Surfaces : public Node3D {
 public:
  static constexpr float SKIN = 0.04f;
  static constexpr float TABLE_HALF_X = 0.4f;
  static constexpr float TABLE_HALF_Y = 0.25f;

  Surfaces() : Node3D("Surfaces") {}

  // The largest table half sizes centred on `point` that stay inside the
  // surface rectangle of half sizes `plane_half`; (0, 0) when the point is
  // off the surface (more than SKIN from its plane) or outside it.
  static Vec2 table_half_at(const Vec3& point, const Transform3D& pose, const Vec2& plane_half);
  // The candidate on one surface for a ray (room coordinates) that meets it
  // within `nearest` metres; none for a tilted, tiny or missed surface. With
  // a boundary of three or more points the outline bounds the table.
  static std::optional<TableCandidate> table_candidate(const Transform3D& pose, const Vec2& extent, const Vec3& from,
                                                       const Vec3& direction, float nearest,
                                                       const std::vector<Vec2>& boundary = {});
  // The room-scale and stage play areas, whose origin lies on the floor.
  static bool is_floor_relative(PlayAreaMode mode);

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
  // The physics ids of the table and desk proxies.
  std::vector<BodyId> table_rids() const;
  void set_mesh_collision_live(bool live);

  // ---- The table edges (surfaces_table.cpp) ----
  static constexpr const char* EDGE_SHADER = "shaders/table_edge.shader";
  static constexpr float EDGE_LIFT = 0.004f;
  static constexpr float EDGE_MARGIN = 0.06f;
  // Shows the edge around a candidate's surface: faintly the whole surface
  // while a table exists (the table edge), else the surface's rectangle or
  // outline (the preview edge). None hides both.
  void show_table_preview(const std::optional<TableCandidate>& candidate);
  MeshInstance* table_edge() const { return table_edge_; }
  MeshInstance* preview_edge() const { return preview_edge_; }
  // A closed strip 0.06 m wide around a polygon of the x-z plane.
  static std::shared_ptr<Mesh> rim_strip(const std::vector<Vec2>& polygon);

  // The proxy body of a face (null when it was freed).
  StaticBody* body_of(const SurfaceFace& face) const;

 private:
  void add_face(SurfaceFace face);
  void remove_kind(const std::string& kind);
  std::uint32_t layer_for(const std::string& kind) const;
  void _enter_tree() override;
  MeshInstance* make_edge(const char* name);
  void show_quad_edge(MeshInstance* edge, const Transform3D& surface, const Vec2& half, float opacity);
  void hide_edges();

  std::vector<SurfaceFace> faces_;
  std::vector<Ref<StaticBody>> bodies_;
  std::string floor_source_;
  bool floor_is_live_ = false;
  BodyId floor_rid_;
  BodyId qr_wall_rid_;
  bool mesh_live_ = false;
  MeshInstance* table_edge_ = nullptr;
  MeshInstance* preview_edge_ = nullptr;
  std::vector<Vec2> preview_boundary_;
  bool preview_rim_ = false;
};

// The frame of a face's normal: z is the normal; the up hint is +y unless the
// face is horizontal (|n.y| > 0.9), then +z; x = up hint x z; y = z x x.
Basis face_basis(const Vec3& normal);

}  // namespace orv::shell
