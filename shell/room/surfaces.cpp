/*
 * Turns floors, walls, desks and tables into flat face records, with one static body per record
 * for physics. The public setters fill in a SurfaceFace and hand it to add_face, which appends to
 * faces_ and bodies_ together; remove_kind and clear shrink both together, so an index means the
 * same face in either list. A body gets its collision layer from layer_for when it is made, and
 * set_mesh_collision_live applies the rule again to existing bodies. The floor and code-wall ids
 * are copies of a face's body id, reset when that kind is removed.
 */
#include "shell/room/surfaces.h"

#include <algorithm>
#include <cmath>

#include "engine/physics/collision_object.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {

namespace {

constexpr std::uint32_t kRoomLayer = 1;

// The half size of a box mesh node (under its own scale), or nothing when the
// node is not a box mesh.
std::optional<Vec3> box_half(const Node* node) {
  // A null node fails the cast too, so callers may pass one and get nothing back.
  auto* mi = dynamic_cast<const MeshInstance*>(node);
  if (!mi || !mi->mesh() || mi->mesh()->primitive() != "box") return std::nullopt;
  Aabb box = mi->mesh()->aabb();
  return box.size * 0.5f * mi->transform().basis.get_scale_abs();
}

}  // namespace

// A wall facing (0, 0, 1) gets x = (1, 0, 0) and y = (0, 1, 0). A floor facing +y gets x = (-1, 0,
// 0) and y = (0, 0, 1), so its extent.y runs along z.
Basis face_basis(const Vec3& normal) {
  Vec3 z = normalized(normal);
  Vec3 up = std::abs(z.y) > 0.9f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
  Vec3 x = normalized(glm::cross(up, z));
  Vec3 y = glm::cross(z, x);
  return Basis(x, y, z);
}

std::uint32_t Surfaces::layer_for(const std::string& kind) const {
  return (mesh_live_ && kind != "floor") ? 0u : kRoomLayer;
}

void Surfaces::add_face(SurfaceFace face) {
  auto body = std::make_unique<StaticBody>("Proxy_" + face.kind);
  body->set_meta("surface_kind", face.kind);
  // The body scans for nothing itself; others find it through its layer.
  body->set_collision_mask(0);
  body->set_collision_layer(layer_for(face.kind));
  const Vec3 n = face.plane.normal;
  if (face.bounded()) {
    // The box's thin axis lies along the normal, its front in the face.
    Basis b = face_basis(n);
    // The box is pushed back by half of SKIN, so a table face at height 0.75 gets a box from 0.71
    // to 0.75.
    body->set_transform(Transform3D(b, face.center - n * (SKIN * 0.5f)));
    body->add_shape(Shape::box(Vec3(face.extent.x * 2, face.extent.y * 2, SKIN)));
  } else {
    body->add_shape(Shape::infinite_plane(face.plane));
  }
  // Ownership moves away here, so the raw pointer is what is left for reading the id and filling
  // bodies_.
  StaticBody* raw = add_child(std::move(body), true);
  face.body = raw->body_id();
  if (face.kind == "floor") floor_rid_ = face.body;
  bodies_.emplace_back(raw);
  faces_.push_back(std::move(face));
}

void Surfaces::remove_kind(const std::string& kind) {
  for (std::size_t i = 0; i < faces_.size();) {
    if (faces_[i].kind != kind) {
      ++i;
      continue;
    }
    // The reference is empty when the body was already freed elsewhere; the record still has to
    // go. The index stays put after an erase because the next face slides into it.
    if (StaticBody* b = bodies_[i].get()) b->free_now();
    faces_.erase(faces_.begin() + static_cast<std::ptrdiff_t>(i));
    bodies_.erase(bodies_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (kind == "floor") floor_rid_ = BodyId();
  if (kind == "wall") qr_wall_rid_ = BodyId();
}

// Leaves mesh_live_ alone, so faces added afterwards still follow the current collision mode.
void Surfaces::clear() {
  hide_edges();
  for (auto& b : bodies_)
    if (StaticBody* s = b.get()) s->free_now();
  faces_.clear();
  bodies_.clear();
  floor_rid_ = BodyId();
  qr_wall_rid_ = BodyId();
  floor_source_.clear();
  floor_is_live_ = false;
}

// Matches by body id, so a copy of a face works as well as the record itself.
StaticBody* Surfaces::body_of(const SurfaceFace& face) const {
  for (std::size_t i = 0; i < faces_.size(); ++i)
    if (faces_[i].body == face.body) return bodies_[i].get();
  return nullptr;
}

void Surfaces::desktop(Node3D* desktop_room) {
  clear();
  if (!desktop_room) return;
  struct Wanted {
    const char* path;
    const char* kind;
    Vec3 normal;
  };
  const Wanted wanted[] = {
      {"Floor", "floor", Vec3(0, 1, 0)},     {"BackWall", "wall", Vec3(0, 0, 1)},  {"FrontWall", "wall", Vec3(0, 0, -1)},
      {"LeftWall", "wall", Vec3(1, 0, 0)},   {"RightWall", "wall", Vec3(-1, 0, 0)}, {"Table/Top", "desk", Vec3(0, 1, 0)},
  };
  const Transform3D to_surfaces = global_transform().affine_inverse();
  for (const auto& w : wanted) {
    auto* node = dynamic_cast<Node3D*>(desktop_room->get_node(w.path));
    if (!node) continue;
    auto half = box_half(node);
    if (!half) continue;
    const Vec3 centre = to_surfaces * node->global_position();
    SurfaceFace f;
    f.kind = w.kind;
    // Just one component of the normal is non-zero, so this picks the box's half size on that
    // axis. A floor box 0.1 thick puts its face 0.05 above the box's centre.
    const float along = std::abs(w.normal.x) * half->x + std::abs(w.normal.y) * half->y + std::abs(w.normal.z) * half->z;
    f.center = centre + w.normal * along;
    f.plane = Plane(w.normal, f.center);
    // The extent order must follow the axes of face_basis: x then z for level faces, the
    // horizontal axis then y for walls.
    if (w.normal.y != 0.0f) f.extent = Vec2(half->x, half->z);
    else if (w.normal.z != 0.0f) f.extent = Vec2(half->x, half->y);
    else f.extent = Vec2(half->z, half->y);
    add_face(f);
  }
  floor_source_ = "from simulator";
  floor_is_live_ = true;
}

void Surfaces::headset(const Transform3D& room_from_qr, std::optional<Vec3> floor_point,
                       const std::optional<WallResult>& wall_result, const Vec3& floor_normal) {
  clear();
  if (floor_point) {
    SurfaceFace floor;
    floor.kind = "floor";
    floor.plane = Plane(floor_normal, *floor_point);
    floor.center = *floor_point;
    add_face(floor);
    floor_source_ = "from headset";
    floor_is_live_ = true;
  }
  if (wall_result) {
    tracked_wall(*wall_result);
    return;
  }
  SurfaceFace wall;
  wall.kind = "wall";
  wall.approximate = true;
  wall.center = room_from_qr.origin;
  wall.plane = Plane(normalized(room_from_qr.basis[2]), room_from_qr.origin);
  add_face(wall);
  // add_face works on its own copy, so the body id has to be read from the stored record and not
  // from the local wall.
  qr_wall_rid_ = faces_.back().body;
}

// Removing the old walls also resets qr_wall_rid_, so that id stands for the approximate wall
// alone.
void Surfaces::tracked_wall(const WallResult& wall) {
  remove_kind("wall");
  SurfaceFace face;
  face.kind = "wall";
  face.center = wall.center;
  face.plane = Plane(wall.normal, wall.center);
  face.extent = wall.extent;
  add_face(face);
}

void Surfaces::floor_at(const Vec3& point, const Vec3& normal, bool tracked) {
  remove_kind("floor");
  SurfaceFace floor;
  floor.kind = "floor";
  floor.plane = Plane(normal, point);
  floor.center = point;
  add_face(floor);
  floor_source_ = "measured";
  floor_is_live_ = tracked;
}

void Surfaces::clear_floor() {
  remove_kind("floor");
  floor_source_.clear();
  floor_is_live_ = false;
}

// A "desk" face from the desktop room is a different kind and stays when a table is placed.
void Surfaces::table(const Vec3& center, const Vec2& half_extents) {
  remove_kind("table");
  SurfaceFace t;
  t.kind = "table";
  t.center = center;
  t.plane = Plane(Vec3(0, 1, 0), center);
  t.extent = half_extents;
  add_face(t);
  if (preview_edge_) preview_edge_->hide();
}

void Surfaces::clear_table() {
  remove_kind("table");
  if (table_edge_) table_edge_->hide();
}

bool Surfaces::has_table() const {
  return std::any_of(faces_.begin(), faces_.end(), [](const SurfaceFace& f) { return f.kind == "table"; });
}

void Surfaces::set_mesh_collision_live(bool live) {
  if (live == mesh_live_) return;
  // The flag must change before the loop, since layer_for reads it.
  mesh_live_ = live;
  if (live) hide_edges();
  for (std::size_t i = 0; i < faces_.size(); ++i)
    if (StaticBody* b = bodies_[i].get()) b->set_collision_layer(layer_for(faces_[i].kind));
}

}  // namespace orv::shell
