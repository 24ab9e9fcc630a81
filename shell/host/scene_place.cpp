// Where things go: place requests turned into poses in room coordinates, the
// wall wait, window slots and surface poses.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/host/scene.h"
#include "shell/apps/apps.h"
#include "shell/core/zmp.h"
#include "shell/core/pointer_view.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/window_frame.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/room.h"
#include "shell/world/placement.h"
#include "shell/world/world_thing.h"

namespace orv::shell {

namespace {

// Distances in metres for a Front place that names none: front_pose takes 1.2 for a thing of zero
// size and 0.9 for a window.
constexpr float kFrontThing = 1.2f;
constexpr float kFrontWindow = 0.9f;
constexpr float kBesideGap = 0.08f;

}  // namespace

// ---- Heads, gazes, bounds ------------------------------------------------------------

std::optional<Transform3D> Scene::head_pose() const {
  auto* camera = dynamic_cast<Node3D*>(view_camera());
  Room* r = room();
  if (!camera || !r) return std::nullopt;
  // The head is expressed in room coordinates and stripped of scale and skew, so callers may use
  // its columns as directions: basis[0] is the wearer's right and -basis[2] the view direction.
  return r->world_to_room(camera->global_transform()).orthonormalized();
}

// Picks the best gaze at hand: one supplied with the op, then the live eye ray, then the head's
// forward direction. A supplied gaze keeps its own hit, while the two others come back without
// one, so a caller that needs a contact has to cast for it as room_context does.
RoomAim Scene::room_gaze(const Transform3D& head, const HubGaze& supplied) const {
  if (supplied.supplied) return RoomAim{supplied.origin, normalized(supplied.direction), supplied.hit, true};
  // The eyes' own filtered ray, not the pointer's (which may follow a hand
  // or the mouse); without one the head's view.
  const PointerView* pointer = PointerView::of(tree());
  Room* r = room();
  if (const AimRay eyes = pointer && r ? pointer->live_gaze_ray() : AimRay()) {
    // A direction goes through the inverse basis alone, since the room's position must not shift
    // it, and is normalized again in case the basis carries scale.
    const Vec3 direction = normalized(r->global_transform().basis.inverse() * eyes.direction);
    return RoomAim{r->world_to_room(eyes.origin), direction, std::nullopt, false};
  }
  return RoomAim{head.origin, normalized(-head.basis[2]), std::nullopt, false};
}

// Unlike room_gaze this follows the pointer, whichever source drives it, and fills in what the
// pointer hit. No ray gives no aim at all; a ray without a gaze point gives an aim whose hit is
// empty, and callers must tell the two apart.
std::optional<RoomAim> Scene::aim() const {
  const PointerView* pointer = PointerView::of(tree());
  Room* r = room();
  if (!pointer || !r) return std::nullopt;
  AimRay ray = pointer->ray();
  if (!ray) return std::nullopt;
  const Basis to_room = r->global_transform().basis.inverse();
  RoomAim out;
  out.origin = r->world_to_room(ray.origin);
  out.direction = normalized(to_room * ray.direction);
  if (auto point = pointer->gaze_point()) {
    const PointerHit& hit = pointer->pointer_hit();
    AimHit spot;
    spot.point = r->world_to_room(*point);
    spot.normal = hit.normal ? normalized(to_room * *hit.normal) : Vec3(0.0f);
    if (auto* body = dynamic_cast<CollisionObject*>(hit.collider.get())) {
      // Two kinds are kept on purpose: this one is the room's judgement from body, point and
      // normal, while collider_kind is the raw tag on the body. gaze_pose tests the tag for a
      // floor and the judged kind for a wall.
      spot.kind = r->surface_kind(body, spot.point, spot.normal);
      spot.collider_kind = rec::as_string(body->get_meta("surface_kind"));
      spot.thing_id = rec::as_string(body->get_meta("thing_id"));
    }
    out.hit = std::move(spot);
  }
  return out;
}

Aabb Scene::thing_bounds(const Node3D* node, const HubThing& thing) const {
  if (thing.is_panel()) {
    // A panel is measured from its declared size, not its node, so it has bounds even when node is
    // null. Without a size it counts as 0.6 by 0.4, and the half depth of 0.01 makes the box 2 cm
    // thick.
    const Vec2 size = thing.panel_size().value_or(Vec2(0.6f, 0.4f));
    return Aabb::from_center(Vec3(0.0f), Vec3(size.x / 2, size.y / 2, 0.01f));
  }
  return node ? WorldThing::bounds(node) : Aabb();
}

// ---- Surface primitives ----------------------------------------------------------------

Transform3D Scene::facing(const Vec3& point) const {
  // Builds an upright pose whose +Z turns to the wearer about the vertical axis only. With the
  // head at (3, 1.6, 4) and the point at (0, 1, 0), z becomes (0.6, 0, 0.8) and x (0.8, 0, -0.6).
  // Without a head pose, or with the head within 1 cm of straight above or below, the room's +Z is
  // kept, which avoids normalizing a near-zero vector.
  Vec3 z(0, 0, 1);
  if (auto head = head_pose()) {
    Vec3 toward = head->origin - point;
    toward.y = 0.0f;
    if (length_squared(toward) > 0.0001f) z = normalized(toward);
  }
  const Vec3 up(0, 1, 0);
  const Vec3 x = normalized(glm::cross(up, z));
  return Transform3D(Basis(x, up, z), point);
}

bool Scene::on_face(const SurfaceFace& face, const Vec3& point) const {
  // The offset is tested in the face's own axes against half sizes, and local.z is ignored. A
  // point far off the plane therefore passes too, so wall_at and surface_pose check the plane
  // distance separately.
  const Vec3 local = face_basis(face.plane.normal).xform_inv(point - face.center);
  return std::abs(local.x) <= face.extent.x && std::abs(local.y) <= face.extent.y;
}

Transform3D Scene::surface_transform(const SurfaceFace& face, const Vec3& point, Vec2 size) const {
  const Basis frame = face_basis(face.plane.normal);
  const Vec3 local = frame.xform_inv(point - face.center);
  const bool wall = face.kind == "wall";
  // On a wall half the window's size is taken off the limits so the whole window stays on the
  // face: with a half width of 2.0 and a window 1.0 wide, the centre may go to 1.5 either way.
  // Other kinds clamp just the origin.
  const Vec2 pad = wall ? size * 0.5f : Vec2(0.0f);
  // A window larger than its wall would give a negative limit; raising it to zero centres the
  // window on that axis and keeps std::clamp's bounds in order.
  const Vec2 limit = glm::max(face.extent - pad, Vec2(0.0f));
  // Things on a table rest exactly on the plane, and callers that need height there add it
  // themselves. Other faces get SKIN of clearance along the normal.
  const float clearance = face.kind == "table" ? 0.0f : SKIN;
  const Vec3 origin = face.center + frame * Vec3(std::clamp(local.x, -limit.x, limit.x), std::clamp(local.y, -limit.y, limit.y), clearance);
  if (wall) return Transform3D(frame, origin);
  return facing(origin);
}

Transform3D Scene::measured_pose(const Vec3& point, const Vec3& normal, const std::string& kind,
                                  PlaceContact* contact) const {
  const bool wall = kind == "wall";
  // The contact is how callers learn that a wall was met: pose_for then leaves out the lift of a
  // dynamic model, and app_place_hint answers "wall". It may be null, and other kinds leave it
  // untouched.
  if (wall && contact) contact->wall_normal = normal;
  const Vec3 origin = point + normal * SKIN;
  if (wall) return Transform3D(face_basis(normal), origin);
  return facing(origin);
}

MeshHit Scene::mesh_wall_at(const Vec3& point) const {
  Room* r = room();
  MeshHit best = RoomMeshTypes::miss("");
  if (!r) return best;
  // Starting at SKIN squared makes the limit part of the search: a hit farther than SKIN from the
  // point never becomes best, and the miss set above is returned.
  float best_d2 = SKIN * SKIN;
  for (const Vec3& dir : {Vec3(1, 0, 0), Vec3(-1, 0, 0), Vec3(0, 0, -1), Vec3(0, 0, 1)}) {
    // The ray starts SKIN before the point and runs twice that far, so it covers SKIN on both
    // sides of it. Four horizontal directions are tried because the wall's orientation is not
    // known here, and the closest hit wins.
    MeshHit h = r->surface_hit(point - dir * SKIN, dir, "wall", 2 * SKIN);
    if (!h.ok) continue;
    const float d2 = length_squared(h.point - point);
    if (d2 <= best_d2) {
      best_d2 = d2;
      best = h;
    }
  }
  return best;
}

MeshHit Scene::mesh_table_support(const Place& place) const {
  Room* r = room();
  if (!r) return RoomMeshTypes::miss(RoomMeshTypes::TABLE_MISS);
  if (place.near) return r->support_at(*place.near, "table");
  // Near the gaze: the tabletop under the wearer's aim, then the support there.
  const MeshHit aimed = r->aimed_table_hit();
  // The failed hit is handed back whole because its reason travels on: resolve_after_wall and
  // table_build_pose put it into the failure record.
  if (!aimed.ok) return aimed;
  return r->support_at(aimed.point, "table");
}

std::optional<SurfaceFace> Scene::wall_at(const Vec3& point) const {
  Room* r = room();
  if (!r) return std::nullopt;
  for (const SurfaceFace& f : r->surfaces()) {
    if (f.kind != "wall") continue;
    // The point may be up to 4 cm in front of or behind the plane. Where two walls meet both can
    // match, and the first in the room's order is taken.
    if (std::abs(f.plane.distance_to(point)) < 0.04f && on_face(f, point)) return f;
  }
  return std::nullopt;
}

Transform3D Scene::at_point(const Vec3& point, Vec2 size, PlaceContact* contact) const {
  Room* r = room();
  // Once mesh collision is live the mesh alone decides, and the flat faces are not consulted even
  // when it finds no wall. A point near no wall is used exactly as given, turned to the wearer.
  if (r && r->mesh_collision_live()) {
    MeshHit h = mesh_wall_at(point);
    if (h.ok) return measured_pose(h.point, h.normal, "wall", contact);
    return facing(point);
  }
  if (r && r->surface_frame_fresh()) {
    if (auto face = wall_at(point)) {
      if (contact) contact->wall_normal = face->plane.normal;
      return surface_transform(*face, point, size);
    }
  }
  return facing(point);
}

std::optional<Transform3D> Scene::surface_pose(const Place& place, Vec2 size, const std::optional<RoomAim>& aim_in,
                                               PlaceContact* contact) const {
  Room* r = room();
  if (!r || !r->surface_frame_fresh()) return std::nullopt;
  const std::string kind = place_surface_name(place.surface);
  const bool near_point = place.near.has_value();
  // The measured tabletop is asked before the aim is even read, because mesh_table_support finds
  // its own aim when no near point is given.
  if (place.surface == PlaceSurface::Table && r->mesh_available()) {
    MeshHit h = mesh_table_support(place);
    if (!h.ok) return std::nullopt;
    return facing(h.point);
  }
  // A given aim replaces the live one, which lets resolve_after_wall pass the aim it recast
  // against the newly measured wall.
  const std::optional<RoomAim> a = aim_in ? aim_in : aim();
  if (r->mesh_collision_live()) {
    MeshHit h;
    if (near_point) {
      h = place.surface == PlaceSurface::Wall ? mesh_wall_at(*place.near) : r->support_at(*place.near, "floor");
    } else {
      if (!a) return std::nullopt;
      h = r->surface_hit(a->origin, a->direction, kind, 10.0f);
    }
    if (!h.ok) return std::nullopt;
    return measured_pose(h.point, h.normal, kind, contact);
  }
  Vec3 point;
  Vec3 dir(0.0f);
  if (near_point) {
    point = *place.near;
  } else {
    // On flat faces the aim must already have hit the wanted kind; looking at a table while asking
    // for a wall yields no pose instead of a guess.
    if (!a || !a->hit || a->hit->kind != kind) return std::nullopt;
    point = a->hit->point;
    dir = a->direction;
  }
  std::optional<Transform3D> best;
  float best_d2 = std::numeric_limits<float>::max();
  Vec3 best_normal(0.0f);
  for (const SurfaceFace& f : r->surfaces()) {
    if (f.kind != kind) continue;
    // An aimed point has to lie on the face, within 2 mm of its plane and seen from the front. A
    // near point skips these tests and is pulled onto the closest face of the kind, however far
    // away that is.
    if (!near_point) {
      if (std::abs(f.plane.distance_to(point)) > 0.002f) continue;
      if (glm::dot(dir, f.plane.normal) >= 0.0f) continue;  // seen from behind
      if (!on_face(f, point)) continue;
    }
    Transform3D t = surface_transform(f, point, size);
    // Distance is measured after clamping, so a wall on which a large window would have to shift
    // far from the point can lose to one where it fits in place.
    const float d2 = length_squared(t.origin - point);
    if (d2 < best_d2) {
      best_d2 = d2;
      best = t;
      best_normal = f.plane.normal;
    }
  }
  if (best && place.surface == PlaceSurface::Wall && contact) contact->wall_normal = best_normal;
  return best;
}

// ---- Window slots --------------------------------------------------------------------------

Scene::Rect Scene::window_bounds(Vec2 size) {
  Rect r;
  // The outline covers more than the page: grips at the sides and below, and the strip above, so
  // neighbours do not cover each other's handles. The half width is at least 0.15, whatever the
  // page's size.
  const float half = std::max(size.x / 2 + Frame::DIRECT_GRIP, 0.15f);
  r.lo = Vec2(-half, -size.y / 2 - Frame::DIRECT_GRIP);
  r.hi = Vec2(half, size.y / 2 + Frame::STRIP_GAP + Frame::STRIP_HEIGHT);
  r.empty = false;
  return r;
}

Scene::Rect Scene::project_window(const Transform3D& transform, const Rect& bounds, float distance) {
  const Vec3 corners[4] = {transform * Vec3(bounds.lo.x, bounds.lo.y, 0), transform * Vec3(bounds.hi.x, bounds.lo.y, 0),
                           transform * Vec3(bounds.hi.x, bounds.hi.y, 0), transform * Vec3(bounds.lo.x, bounds.hi.y, 0)};
  // The eye sits on +Z at distance from the new window's plane, z = 0. Cutting 1 cm in front of it
  // keeps distance - p.z at 0.01 or more, so the projection below never divides by zero or mirrors
  // a corner that lies behind the eye.
  const float near = distance - 0.01f;
  std::vector<Vec3> kept;
  for (int i = 0; i < 4; ++i) {
    const Vec3& a = corners[i];
    const Vec3& b = corners[(i + 1) % 4];
    if (a.z <= near) kept.push_back(a);
    // An edge that crosses the cut adds its crossing point. Its ends lie on different sides, so
    // b.z - a.z cannot be zero.
    if ((a.z <= near) != (b.z <= near)) kept.push_back(a + (b - a) * ((near - a.z) / (b.z - a.z)));
  }
  Rect out;
  for (const Vec3& p : kept) {
    // Scales a point onto the new window's plane as seen from the eye. With distance 0.9, a point
    // at z = -0.9 gets the factor 0.5, so a window 1 m wide standing there blocks half a metre.
    const Vec2 q = Vec2(p.x, p.y) * (distance / (distance - p.z));
    if (out.empty) {
      out.lo = out.hi = q;
      out.empty = false;
    } else {
      out.lo = glm::min(out.lo, q);
      out.hi = glm::max(out.hi, q);
    }
  }
  return out;
}

// Slides a window within its own plane to the nearest offset where no other visible window
// overlaps it from the wearer's view, and leaves its orientation alone. distance must be that from
// the eye to the window, as front_pose passes it, or the projected outlines do not match what is
// seen.
Transform3D Scene::clear_window_slot(const Transform3D& pose, Vec2 size, float distance, const std::string& id,
                                     Node3D* parent) const {
  const Rect wanted = window_bounds(size);
  Node3D* container = parent ? parent : (room() ? room()->content() : nullptr);
  if (!container) return pose;
  const Transform3D world_pose = container->global_transform() * pose;
  // Maps world space into the new window's frame, where its centre is the origin and overlaps
  // become a flat rectangle test.
  const Transform3D to_new = world_pose.affine_inverse();
  std::vector<Rect> blocked;
  std::vector<float> xs{0.0f}, ys{0.0f};
  for (Node* c : container->children()) {
    SceneWindow* w = window_of(c);
    auto* node = dynamic_cast<Node3D*>(c);
    // The window being placed may already be in the container; skipping its own id keeps it from
    // blocking itself.
    if (!w || !node || w->id() == id || !w->page_visible()) continue;
    Rect p = project_window(to_new * node->global_transform(), window_bounds(w->size_m()), distance);
    // Written as "not greater than" so that an outline with NaN edges is dropped as well as one
    // without area.
    if (p.empty || !(p.hi.x - p.lo.x > 0.0f) || !(p.hi.y - p.lo.y > 0.0f)) continue;
    Rect b;
    // The neighbour's outline grown by the wanted one gives the offsets that would overlap, plus 1
    // cm of margin. If both span -0.3 to 0.3 in x, the blocked offsets run from -0.61 to 0.61, and
    // the candidates added below are -0.611 and 0.611.
    b.lo = Vec2(p.lo.x - wanted.hi.x, p.lo.y - wanted.hi.y) - Vec2(0.01f);
    b.hi = Vec2(p.hi.x - wanted.lo.x, p.hi.y - wanted.lo.y) + Vec2(0.01f);
    b.empty = false;
    blocked.push_back(b);
    xs.push_back(b.lo.x - 0.001f);
    xs.push_back(b.hi.x + 0.001f);
    ys.push_back(b.lo.y - 0.001f);
    ys.push_back(b.hi.y + 0.001f);
  }
  auto free_at = [&](const Vec2& o) {
    for (const Rect& b : blocked)
      if (o.x >= b.lo.x && o.x < b.hi.x && o.y >= b.lo.y && o.y < b.hi.y) return false;
    return true;
  };
  if (free_at(Vec2(0.0f))) return pose;
  std::optional<Vec2> best;
  float best_len = std::numeric_limits<float>::max();
  // The shortest free slide is either zero on an axis or just past a blocked edge, so trying the
  // pairs of collected values is enough. With n blocking windows that is up to (2n + 1) squared
  // offsets.
  for (float x : xs) {
    for (float y : ys) {
      const Vec2 o(x, y);
      const float len = glm::dot(o, o);
      // The length test comes first because it is cheap and spares the walk over the blocked list;
      // on a tie the earlier offset stays.
      if (!(len < best_len) || !free_at(o)) continue;
      best = o;
      best_len = len;
    }
  }
  if (!best) return pose;
  const Transform3D slid(pose.basis, pose.origin + pose.basis[0] * best->x + pose.basis[1] * best->y);
  // The search never refuses a window, but one so large that its free slot
  // is under the floor or far off is rarely meant: its author is told.
  constexpr float kFarSlide = 5.0f;
  // The height test makes sense just without a parent, since a pose under a parent is in that
  // parent's coordinates, where y = 0 is not the floor.
  if (!parent && (slid.origin.y < 0.0f || glm::length(*best) > kFarSlide))
    log::warn("window %s: its size %gx%g m leaves no free slot nearer than %.1f m, so it stands at y %.1f, out of the room",
              log::escape(id).c_str(), double(size.x), double(size.y), double(glm::length(*best)), double(slid.origin.y));
  return slid;
}

// ---- Place requests ------------------------------------------------------------------------

std::optional<Transform3D> Scene::resolve_place(const Place& place, Vec2 size, const std::string& id,
                                                PlaceContact* contact) {
  Room* r = room();
  // Poses are in room coordinates, so nothing resolves before the room is locked.
  if (!r || !r->locked()) return std::nullopt;
  switch (place.at) {
    case PlaceAt::Room: return place.pose;
    case PlaceAt::Point: return at_point(place.point, size, contact);
    case PlaceAt::Front: return front_pose(place, size, id);
    case PlaceAt::Gaze: return gaze_pose(place, size, contact);
    case PlaceAt::Surface: return surface_pose(place, size, std::nullopt, contact);
    case PlaceAt::Beside: return beside_pose(place, size);
    // Placement requests are answered in resolve_after_wall before it gets here; one that reaches
    // this switch has no pose.
    case PlaceAt::Placement: break;
  }
  return std::nullopt;
}

std::optional<Transform3D> Scene::front_pose(const Place& place, Vec2 size, const std::string& id) const {
  auto head = head_pose();
  if (!head) return std::nullopt;
  // A zero size is the sign for "not a window": pose_for passes it for things without a panel size
  // and load_app for apps.
  const bool window = size != Vec2(0.0f);
  const float distance = float(place.distance.value_or(window ? kFrontWindow : kFrontThing));
  // A thing follows the full head pose, tilt included, whereas a window below is set upright at
  // eye height.
  if (!window) return Transform3D(head->basis, head->origin - normalized(head->basis[2]) * distance);
  Vec3 back = head->basis[2];
  back.y = 0.0f;
  // Looking straight up or down leaves no horizontal part to face along, so the direction is
  // rebuilt from the head's sideways axis: side (1, 0, 0) crossed with up gives (0, 0, 1).
  if (length_squared(back) < 0.0001f) {
    Vec3 side = head->basis[0];
    side.y = 0.0f;
    back = glm::cross(side, Vec3(0, 1, 0));
  }
  back = normalized(back);
  const Vec3 x = normalized(glm::cross(Vec3(0, 1, 0), back));
  const Transform3D upright(Basis(x, Vec3(0, 1, 0), back), head->origin - back * distance);
  return clear_window_slot(upright, size, distance, id);
}

std::optional<Transform3D> Scene::gaze_pose(const Place& place, Vec2 size, PlaceContact* contact) const {
  Room* r = room();
  const std::optional<RoomAim> a = aim();
  if (!a) return std::nullopt;
  // With a distance the spot is simply that far along the ray, whatever the ray hits on the way,
  // and no surface has to be known.
  if (place.distance) return facing(a->origin + a->direction * float(*place.distance));
  if (!a->hit || !r->surface_frame_fresh()) return std::nullopt;
  const AimHit& hit = *a->hit;
  if (r->mesh_collision_live()) {
    if (hit.collider_kind == "floor") {
      MeshHit h = r->surface_hit(a->origin, a->direction, "floor");
      if (!h.ok) return std::nullopt;
      return facing(h.point);
    }
    if (hit.kind == "wall") return measured_pose(hit.point, hit.normal, "wall", contact);
    return facing(hit.point);
  }
  return at_point(hit.point, size, contact);
}

std::optional<Transform3D> Scene::beside_pose(const Place& place, Vec2 size) const {
  Node3D* of = node_for(place.of);
  if (!of) return std::nullopt;
  // Windows step past each other's sizes; a node thing counts as a point, so
  // a thing beside it keeps exactly the gap from its origin.
  const SceneWindow* w = window_for(place.of);
  const Vec2 neighbour = w ? w->size_m() : Vec2(0.0f);
  const float gap = float(place.gap.value_or(kBesideGap));
  // Half of both sizes plus the gap separates the centres: windows 0.6 and 0.4 wide with the
  // default gap stand 0.3 + 0.2 + 0.08 = 0.58 apart.
  const Vec2 step = (neighbour + size) * 0.5f + Vec2(gap);
  const Transform3D t = of->transform();
  // Normalized so that a scaled neighbour does not stretch the step; its basis itself is passed on
  // unchanged to the new thing.
  const Vec3 x = normalized(t.basis[0]);
  const Vec3 y = normalized(t.basis[1]);
  Vec3 move(0.0f);
  switch (place.side) {
    case PlaceSide::Left: move = -x * step.x; break;
    case PlaceSide::Right: move = x * step.x; break;
    case PlaceSide::Above: move = y * step.y; break;
    case PlaceSide::Below: move = -y * step.y; break;
  }
  return Transform3D(t.basis, t.origin + move);
}

// The result holds a pose, a failure record with a reason, or neither; in the last case the caller
// words the message, as load_app does with place_failure. This can suspend for many frames and
// writes contact afterwards, so the pointer must stay valid until the task ends.
Task<Scene::Placed> Scene::resolve_after_wall(Place place, Vec2 size, std::string id, PlaceContact* contact) {
  Room* r = room();
  if (place.at == PlaceAt::Placement) {
    Placed out;
    auto head = head_pose();
    if (!head || !r) {
      out.failure = Record{{"ok", false}, {"reason", "tracking_unavailable"}, {"msg", "Wearer head pose unavailable"}};
      co_return out;
    }
    Placement resolver(*r, *head, room_gaze(*head, place.gaze));
    Placement::Result res = resolver.resolve(place.placement);
    if (!res.ok) {
      out.failure = res.failure_record();
      co_return out;
    }
    // For a unit normal 0.5 is the cosine of 60 degrees: a face tilted up to 60 degrees from level
    // counts as a surface, one facing down as steeply gives "floating", and what lies between is a
    // wall.
    if (place.placement.kind == PlacementKind::OnSurface && contact)
      contact->placement_hint = res.normal.y >= 0.5f ? "surface" : res.normal.y <= -0.5f ? "floating" : "wall";
    out.pose = res.pose;
    co_return out;
  }
  const bool table = place.at == PlaceAt::Surface && place.surface == PlaceSurface::Table;
  // Answered here and not through resolve_place, whose empty result would lose the reason the
  // table was not found.
  if (table && r && r->mesh_available()) {
    Placed out;
    MeshHit h = mesh_table_support(place);
    if (!h.ok) out.failure = fail(h.reason);
    else out.pose = facing(h.point);
    co_return out;
  }
  // A point on a desk sets the table there first. A point that gives no
  // table answers with the set-up's own reason, not a guess elsewhere.
  if (table && place.near && r && !r->has_table()) {
    const Record set = r->set_table_at_hit(*place.near);
    if (!rec::get_bool(set, "ok")) co_return Placed{std::nullopt, set};
    toast("Using the surface you looked at as the table.", 5.0);
  }
  // Wall requests wait for a running wall probe; without one (the desktop,
  // or once mesh collision is live) the place resolves at once.
  if (place.at == PlaceAt::Front || !r || r->mesh_collision_live() || !r->wall_probe_pending())
    co_return Placed{resolve_place(place, size, id, contact), Record()};
  const WallRequest wall = wall_request(place);
  if (!wall.may_land_on_wall) co_return Placed{resolve_place(place, size, id, contact), Record()};
  // The probe ends by itself at the latest when its time runs out.
  const std::string room_id = r->room_id();
  const std::string session = link() ? link()->session() : std::string();
  // The room can be relocked or replaced and the session can change during a wait. Copies of both
  // ids are compared after each one, and a mismatch ends with an empty result, so a pose is not
  // handed out for a room that is gone.
  auto unchanged = [this, room_id, session] {
    Room* now = room();
    return now && now->locked() && now->room_id() == room_id && (link() ? link()->session() : std::string()) == session;
  };
  // room() is asked again on every turn, since the pointer taken at the top may be stale after a
  // suspension.
  while (room() && room()->wall_probe_pending()) {
    co_await next_frame();
    if (!unchanged()) co_return Placed{};
  }
  // Once the wait is over the request is restated as one for a wall surface: a point that lay on a
  // wall becomes its near point, and a gaze uses the recast aim.
  Place on_wall;
  on_wall.at = PlaceAt::Surface;
  on_wall.surface = PlaceSurface::Wall;
  if (wall.point) {
    on_wall.near = *wall.point;
    co_return Placed{surface_pose(on_wall, size, std::nullopt, contact), Record()};
  }
  // This is the case of a wall request with its own near point, which needs no aim and resolves as
  // it was sent.
  if (!wall.gaze) co_return Placed{resolve_place(place, size, id, contact), Record()};
  std::optional<RoomAim> a = aim();
  if (!a) co_return Placed{};
  // The measured wall is in the physics space from the next physics frame.
  co_await next_physics_frame();
  if (!unchanged()) co_return Placed{};
  // Only the hit is renewed. Origin and direction stay those read before the physics frame, so a
  // head movement in between does not move the spot.
  recast_aim(*a);
  co_return Placed{surface_pose(on_wall, size, a, contact), Record()};
}

Scene::WallRequest Scene::wall_request(const Place& place) const {
  WallRequest w;
  const bool wall_surface = place.at == PlaceAt::Surface && place.surface == PlaceSurface::Wall;
  // A point counts as a wall request just when it already lies on a known wall face; other points
  // have no reason to wait for the probe.
  if (place.at == PlaceAt::Point && wall_at(place.point)) w.point = place.point;
  w.gaze = (wall_surface && !place.near) || (place.at == PlaceAt::Gaze && !place.distance);
  const std::optional<RoomAim> a = w.gaze ? aim() : std::nullopt;
  const bool aimed_at_wall = a && a->hit && a->hit->kind == "wall";
  // A request for a wall waits even if no wall is under the aim yet, while a plain gaze waits only
  // when it is already aimed at one.
  w.may_land_on_wall = wall_surface || w.point.has_value() || aimed_at_wall;
  return w;
}

void Scene::recast_aim(RoomAim& a) const {
  Room* r = room();
  PointerView* pointer = PointerView::of(tree());
  if (!r || !pointer) return;
  const Vec3 origin = r->room_to_world(a.origin);
  const Vec3 direction = normalized(r->global_transform().basis * a.direction);
  const PointerHit hit = pointer->cast(origin, direction);
  // Cleared before the checks below, so a ray that meets nothing leaves no old hit behind for
  // surface_pose to use.
  a.hit.reset();
  auto* body = dynamic_cast<CollisionObject*>(hit.collider.get());
  if (!hit || !body) return;
  AimHit spot;
  spot.point = r->world_to_room(hit.position);
  spot.normal = hit.normal ? normalized(r->global_transform().basis.inverse() * *hit.normal) : Vec3(0.0f);
  spot.kind = r->surface_kind(body, spot.point, spot.normal);
  spot.collider_kind = rec::as_string(body->get_meta("surface_kind"));
  spot.thing_id = rec::as_string(body->get_meta("thing_id"));
  a.hit = std::move(spot);
}

Scene::Placed Scene::table_build_pose(const Place& place, bool orb) const {
  const float lift = orb ? 0.14f : 0.065f;
  Room* r = room();
  Placed out;
  if (!r) return out;
  if (r->mesh_available()) {
    const MeshHit h = mesh_table_support(place);
    if (!h.ok) out.failure = fail(h.reason);
    else out.pose = Transform3D(facing(h.point).basis, h.point + Vec3(0, lift, 0));
    return out;
  }
  if (!r->has_table()) {
    if (!place.near) {
      out.failure = fail(r->table_retry());
      return out;
    }
    Record set = r->set_table_at_hit(*place.near);
    if (!rec::get_bool(set, "ok")) {
      out.failure = set;
      return out;
    }
  }
  for (const SurfaceFace& face : r->surfaces()) {
    if (face.kind != "table") continue;
    // A near point beside the tabletop is not clamped to its edge; the table's centre is used
    // instead.
    const Vec3 point = place.near && on_face(face, *place.near) ? *place.near : face.center;
    // Table faces add no clearance of their own, so lift is the whole height: on a level table at
    // 0.75 an orb's origin ends at 0.89.
    Transform3D pose = surface_transform(face, point, Vec2(0.0f));
    pose.origin += face.plane.normal * lift;
    out.pose = pose;
    return out;
  }
  out.failure = fail(r->table_retry());
  return out;
}

Task<Scene::Placed> Scene::pose_for(HubThing thing, std::optional<Place> place, PlaceContact* contact) {
  // Without a place the thing's own pose is used as it is, and none of the adjustments below
  // apply.
  if (!place) co_return Placed{thing.pose, Record()};
  const bool placeholder = thing.fields.material && thing.fields.material->build_status;
  if (placeholder && place->at == PlaceAt::Surface && place->surface == PlaceSurface::Table)
    co_return table_build_pose(*place, thing.shape && thing.shape->type == ShapeType::Sphere);
  const bool window = thing.is_panel();
  const Vec2 size = thing.panel_size().value_or(Vec2(0.0f));
  Placed placed = co_await resolve_after_wall(*place, size, thing.id, contact);
  if (!placed.pose || window || !thing.shape) co_return placed;
  const ShapeType type = thing.shape->type;
  const PlaceAt at = place->at;
  Transform3D pose = *placed.pose;
  if (type == ShapeType::Image) {
    std::string surface = at == PlaceAt::Surface ? place_surface_name(place->surface) : "";
    if (at == PlaceAt::Gaze && !place->distance) {
      if (const std::optional<RoomAim> a = aim(); a && a->hit) surface = a->hit->kind;
    }
    if (surface == "table" || surface == "floor") {
      // Lays the picture flat: its face, +Z, points up and its top edge points away from the
      // wearer, so it reads upright from where they stand. Negating the old z keeps the basis
      // right-handed.
      pose.basis = Basis(pose.basis[0], -pose.basis[2], Vec3(0, 1, 0));
      if (surface == "table") pose.origin += Vec3(0, SKIN, 0);
    }
  } else if (type == ShapeType::Model && at != PlaceAt::Room && at != PlaceAt::Beside) {
    // A model keeps its heading but loses pitch and roll, so it stands upright even when the pose
    // came from a tilted head. Room and Beside poses are excluded because their orientation was
    // given or copied from the neighbour.
    Vec3 front = pose.basis[2];
    front.y = 0.0f;
    if (length_squared(front) > 0.0f) {
      front = normalized(front);
      pose.basis = Basis(normalized(glm::cross(Vec3(0, 1, 0), front)), Vec3(0, 1, 0), front);
    } else {
      pose.basis = facing(pose.origin).basis;
    }
  }
  // Dynamic things aimed at a surface start slightly above it, so that physics does not begin with
  // them inside it.
  const bool drops = thing.fields.physics == "dynamic" &&
                     (at == PlaceAt::Surface || (at == PlaceAt::Gaze && !place->distance));
  if (drops) {
    if (type == ShapeType::Model) {
      if (!contact || !contact->wall_normal) pose.origin.y += SKIN;
    } else {
      // Other shapes start higher: a height of 0.2 gives 0.28 + 0.1 = 0.38 above the resolved
      // origin, the same as for a shape without a size.
      const float half = thing.shape->size ? thing.shape->size->y / 2 : 0.1f;
      pose.origin.y += 0.28f + half;
    }
  }
  placed.pose = pose;
  co_return placed;
}

std::string Scene::place_failure(const std::optional<Place>& place) const {
  Room* r = room();
  if (place && place->at == PlaceAt::Surface && place->surface == PlaceSurface::Table && r && !r->has_table())
    return r->table_retry();
  return "place unresolved";
}

Task<Record> Scene::load_app(Record app, std::optional<Place> place, std::int64_t deadline) {
  // An app asked for nowhere in particular opens in front of the wearer.
  const Place where = place.value_or(Place{});
  PlaceContact contact;
  Ref<Scene> self(this);
  const std::int64_t started = tree()->now_ms();
  Placed placed = co_await resolve_after_wall(where, Vec2(0.0f), "", &contact);
  Apps* apps = self ? tree()->singleton<Apps>() : nullptr;
  if (!apps) co_return fail("apps unavailable");
  if (!placed.pose) {
    const std::string why = placed.failed() ? rec::get_string(placed.failure, "msg") : place_failure(where);
    co_return apps->fail_place(app, why);
  }
  // Time spent waiting for the wall is given back to the load: a deadline of 31000 becomes 31400
  // after a wait of 400 ms.
  deadline += tree()->now_ms() - started;
  co_return co_await apps->load_app(std::move(app), ZMP::pose(*placed.pose), deadline, false, app_place_hint(where, contact));
}

std::string Scene::app_place_hint(const Place& place, const PlaceContact& contact) const {
  // A wall actually met outranks what was asked for, so a gaze or point request that landed on one
  // also reports "wall".
  if (contact.wall_normal) return "wall";
  switch (place.at) {
    case PlaceAt::Room: return place.mode;
    case PlaceAt::Surface: return place.surface == PlaceSurface::Wall ? "wall" : "surface";
    case PlaceAt::Gaze: return place.distance ? "floating" : "surface";
    case PlaceAt::Placement:
      switch (place.placement.kind) {
        case PlacementKind::OnSurface: return contact.placement_hint.empty() ? "surface" : contact.placement_hint;
        case PlacementKind::OnWallInFront: return "wall";
        case PlacementKind::AttachTo: return "attach";
        case PlacementKind::GrowFrom: return "grow";
        case PlacementKind::InFront: return "front";
      }
      break;
    default: break;
  }
  return place_at_name(place.at);
}

Record Scene::room_context(const HubGaze& supplied) {
  auto head = head_pose();
  Room* r = room();
  if (!head || !r) return fail("Wearer head pose unavailable");
  RoomAim gaze = room_gaze(*head, supplied);
  // A gaze that did not come with the op has no hit yet, so a first resolver casts for it; the
  // second is then built with the completed gaze. A supplied gaze is left as sent, even without a
  // hit.
  if (!gaze.latched) gaze.hit = Placement(*r, *head, gaze).contact(gaze.origin, gaze.direction);
  Placement resolver(*r, *head, gaze);
  Record list = Record::array();
  for (const auto& id : order_) {
    // at() throws for an unknown id, so order_ must not name a thing that has left entries_.
    const Entry& e = entries_.at(id);
    Node3D* n = e.node.get();
    if (!n || !n->is_visible_in_tree() || e.thing.fields.minimized.value_or(false)) continue;
    // Placeholders still showing a build status are left out along with hidden and minimized
    // things, so the context lists what the wearer can really refer to.
    if (e.thing.fields.material && e.thing.fields.material->build_status) continue;
    const Aabb b = thing_bounds(n, e.thing);
    list.push_back(Record{{"id", id},
                          {"kind", thing_kind_name(e.thing.kind)},
                          {"pose", ZMP::pose(n->transform())},
                          {"size", ZMP::xyz(b.size)}});
  }
  return Record{{"ok", true}, {"context", resolver.context(list)}};
}

}  // namespace orv::shell
