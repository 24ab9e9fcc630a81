/*
 * Works out where a box-shaped thing can stand, hang or float in a room, and answers with a pose
 * in room coordinates or a refusal with a reason. The constructor gathers the usable planes once,
 * from tracked planes and then from proxy faces. Each placement method picks a plane, edge or
 * direction, and the plane-based ones go through on_plane, which fits the box's footprint. Ray and
 * overlap queries against the physics world then tell whether something is in the way. Requests
 * for voice-made things go through resolve_make, which adds a check of the aimed spot and of the
 * space around the result. The same planes, ranked by relevance, are also published by context,
 * whose plane ids and edge order later requests refer to.
 */
#include "shell/world/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/scene_tree.h"
#include "engine/math/polygon.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "shell/core/zmp.h"
#include "shell/core/room_view.h"

namespace orv::shell {

namespace {

// Limits how far first_plane looks. The distance is in metres only when the direction passed in
// has unit length, so callers normalize first.
constexpr float kRayRange = 10.0f;

double r3(double v) { return ZMP::round_mm(v); }
Record xyz3(const Vec3& v) { return ZMP::xyz_mm(v); }
// The basis is orthonormalized before the quaternion is taken, because a scaled or skewed basis
// has no valid rotation quaternion.
Record pose3(const Transform3D& t) {
  Quat q = t.basis.orthonormalized().get_rotation_quat();
  return Record{{"p", xyz3(t.origin)}, {"q", Record::array({r3(q.x), r3(q.y), r3(q.z), r3(q.w)})}};
}

// A value that fails the three-number check becomes the zero vector, so callers get a usable point
// instead of an error.
Vec3 vec_of(const Record& v) { return ZMP::tuple(v, 3) ? ZMP::vec(v) : Vec3(0.0f); }

// Every number inside, rounded to 0.001.
Record rounded(const Record& v) {
  // Recurses through arrays and objects. Values that are neither numbers nor containers come back
  // unchanged, and the input itself is not modified.
  if (v.is_number()) return r3(rec::to_double(v));
  if (!v.is_array() && !v.is_object()) return v;
  Record out = v;
  for (auto& item : out) item = rounded(item);
  return out;
}

// The rotation whose -z looks along `f`, upright about `up`.
Basis look_rotation(const Vec3& f, const Vec3& up) {
  // Builds a right-handed basis from z outwards. When `f` is parallel to `up` the cross product
  // vanishes, and any perpendicular serves as x so that the basis stays valid.
  Vec3 z = normalized(-f);
  Vec3 x = normalized(glm::cross(up, z));
  if (x == Vec3(0.0f)) x = any_perpendicular(z);
  return Basis(x, glm::cross(z, x), z);
}

Vec3 corner(const Aabb& b, int i) { return b.corner(i); }

}  // namespace

// Without a fresh surface frame the plane list stays empty, and the methods that need planes
// refuse with "tracking_unavailable". The body being replaced is remembered before that early
// return, because ray queries can still run without planes.
Placement::Placement(const RoomView& room, const Transform3D& head, RoomAim gaze, Aabb bounds, Node3D* replacing)
    : room_(room), head_(head), gaze_(std::move(gaze)), bounds_(bounds) {
  if (auto* body = dynamic_cast<CollisionObject*>(replacing)) exclude_ = body->body_id();
  fresh_ = room_.surface_frame_fresh();
  if (!fresh_) return;
  // The tracked planes first, under their ids; a proxy face they cover is
  // left out below.
  for (const PlaneRecord& r : room_.tracked_planes()) {
    ResolverPlane p;
    p.id = std::to_string(r.id);
    p.kind = r.kind;
    p.seen = r.seen;
    p.pose = r.room_from_plane.orthonormalized();
    p.half = r.extents * 0.5f;
    p.polygon = r.boundary;
    planes_.push_back(std::move(p));
  }
  const SceneTree* tree = room_.frame_node().tree();
  // With no scene tree the platform is unknown and is treated as not Android, which lets desk
  // faces through below.
  const bool android = tree && tree->os().has_feature("android");
  for (const SurfaceFace& f : room_.surfaces()) {
    std::string kind = f.kind;
    // A desk stands in for a table only where the room has no table of its own and the platform is
    // not Android.
    if (kind == "desk") {
      if (android || room_.has_table()) continue;
      kind = "table";
    }
    if (f.approximate || (kind != "wall" && kind != "table" && kind != "floor" && kind != "ceiling")) continue;
    const Vec3 n = normalized(f.plane.normal);
    // The reference axis must not be nearly parallel to the normal, or the cross product below
    // would degenerate. Steep normals (|y| above 0.9) use z, the others use y, which keeps a
    // wall's x axis horizontal.
    const Vec3 ref = std::abs(n.y) > 0.9f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
    const Vec3 x = normalized(glm::cross(ref, n));
    const Vec3 z = glm::cross(x, n);
    ResolverPlane p;
    p.kind = kind;
    p.pose = Transform3D(Basis(x, n, z), f.center);
    // Faces without bounds cannot hold a footprint check. Only the floor is kept, with a huge
    // extent and outside planes_, so that just auto_support can fall back on it. It is not found
    // by id, hit by first_plane or published.
    if (!f.bounded()) {
      if (kind == "floor") {
        p.half = Vec2(100000.0f);
        system_floor_ = p;
      }
      continue;
    }
    // A face counts as covered when a plane of its kind, already in the list, is nearly parallel,
    // within 5 cm and contains the face's centre. This depends on the tracked planes having been
    // added first.
    bool covered = false;
    for (const auto& other : planes_)
      if (other.kind == kind && matches(other, f.center, n)) covered = true;
    if (covered) continue;
    p.half = f.extent;
    p.polygon = {Vec2(-p.half.x, -p.half.y), Vec2(p.half.x, -p.half.y), Vec2(p.half.x, p.half.y), Vec2(-p.half.x, p.half.y)};
    p.id = "face-" + kind;
    // Walls are named by the side they stand on, opposite to where their normal points. A normal
    // of (-1, 0, 0) gives "face-wall-east".
    if (kind == "wall") p.id += n.x < -0.5f ? "-east" : n.x > 0.5f ? "-west" : n.z > 0.0f ? "-north" : "-south";
    planes_.push_back(std::move(p));
  }
}

// Drops the local y, so a point off the plane is projected onto it along the normal. Callers that
// care about the distance must test it themselves, as matches does.
Vec2 Placement::uv_of(const ResolverPlane& plane, const Vec3& point) {
  Vec3 local = plane.pose.affine_inverse() * point;
  return Vec2(local.x, local.z);
}

// The extent test is a cheap rejection before the polygon test. With fewer than three vertices
// there is no outline, and the rectangle alone decides.
bool Placement::inside(const ResolverPlane& plane, const Vec2& uv) {
  if (std::abs(uv.x) > plane.half.x || std::abs(uv.y) > plane.half.y) return false;
  if (plane.polygon.size() >= 3) return point_in_polygon(uv, plane.polygon);
  return true;
}

bool Placement::matches(const ResolverPlane& plane, const Vec3& point, const Vec3& normal) const {
  const Vec3 pn = normalized(plane.pose.basis[1]);
  // The absolute value lets a normal that points the opposite way match too. The limit 0.95 allows
  // a tilt of about 18 degrees.
  if (std::abs(glm::dot(pn, normalized(normal))) <= 0.95f) return false;
  if (std::abs(glm::dot(point - plane.pose.origin, pn)) > CONTACT_TOLERANCE) return false;
  return inside(plane, uv_of(plane, point));
}

Placement::Crossing Placement::first_plane(const Vec3& o, const Vec3& d) const {
  Crossing best;
  float best_t = kRayRange;
  for (const auto& p : planes_) {
    const Vec3 n = normalized(p.pose.basis[1]);
    const float den = glm::dot(n, d);
    // A ray almost parallel to the plane has no usable crossing, and dividing by this value would
    // blow up.
    if (std::abs(den) < 1e-9f) continue;
    const float t = glm::dot(p.pose.origin - o, n) / den;
    // Crossings behind the origin, and those no nearer than the best so far, are dropped before
    // the costlier outline test. Both sides of a plane count.
    if (t <= 0.0f || t >= best_t) continue;
    const Vec3 point = o + d * t;
    if (!inside(p, uv_of(p, point))) continue;
    best_t = t;
    best.plane = &p;
    best.point = point;
  }
  return best;
}

// A hit blocks when it lies before the target point along the ray by more than a margin. Room
// surfaces get 5 cm, since the collider and the plane may disagree slightly: for a wall target at
// 3 m, a room hit at 2.97 m passes. A thing at 2.97 m blocks, as its margin is 1 mm.
bool Placement::blocks(const std::optional<AimHit>& hit, const Vec3& point, const Vec3& o, const Vec3& d) const {
  if (!hit) return false;
  const Vec3 h = hit->point;
  if (glm::dot(h - o, d) <= 0.0f) return false;
  const float margin = hit->kind == "thing" ? 0.001f : CONTACT_TOLERANCE;
  return glm::dot(point - h, d) > margin;
}

Vec3 Placement::heading_back() const {
  Vec3 b = head_.basis[2];
  b.y = 0.0f;
  // Looking straight up or down leaves no horizontal part. The head's right axis crossed with up
  // then gives the same backward direction.
  if (length_squared(b) < 1e-12f) return normalized(glm::cross(head_.basis[0], Vec3(0, 1, 0)));
  return normalized(b);
}

// The pointer refers into planes_, which is filled only in the constructor, so it stays valid as
// long as this object lives.
const ResolverPlane* Placement::find_plane(const std::string& id) const {
  for (const auto& p : planes_)
    if (p.id == id) return &p;
  return nullptr;
}

Transform3D Placement::fit_contact(const Transform3D& pose, const Aabb& bounds, const Vec3& normal) {
  // Brings the normal into the box's own axes, where the reach of the box towards the plane is the
  // sum of its half sizes weighted by the normal. A 0.4 m tall box centred on its origin is raised
  // 0.2 m from a floor, while one whose origin is at its base is not moved.
  const Vec3 m = pose.basis.orthonormalized().xform_inv(normal);
  const Vec3 c = bounds.center();
  const float depth = std::abs(m.x) * bounds.size.x / 2 + std::abs(m.y) * bounds.size.y / 2 +
                      std::abs(m.z) * bounds.size.z / 2 - glm::dot(m, c);
  return Transform3D(pose.basis, pose.origin + normal * depth);
}

bool Placement::clear_of_head(const Transform3D& pose, const Aabb& bounds, const Vec3& head) {
  // Measures from the head to the closest point of the box in the box's own frame. The distance is
  // in metres only if the pose carries no scale. 0.64 is 0.8 squared.
  const Vec3 local = pose.affine_inverse() * head;
  const Vec3 clamped = glm::clamp(local, bounds.position, bounds.end());
  return length_squared(local - clamped) >= 0.64f;
}

std::optional<AimHit> Placement::contact(const Vec3& o, const Vec3& d, float reach) const {
  SceneTree* tree = room_.frame_node().tree();
  // Without a tree there is no physics world to ask. The result then reads as "nothing hit", which
  // blocks treats as a free path.
  if (!tree) return std::nullopt;
  RayQuery q;
  q.from = room_.room_to_world(o);
  q.to = room_.room_to_world(o + d * reach);
  q.mask = 1 | 2;
  q.collide_with_areas = true;
  // The thing being replaced is left out, or it would block the spot it is about to give up.
  if (exclude_) q.exclude.add(exclude_);
  auto hit = PhysicsWorld::of(*tree).cast_ray(q);
  if (!hit) return std::nullopt;
  return room_.room_hit(*hit);
}

Placement::Result Placement::on_plane(const ResolverPlane& plane, Vec2 uv, float yaw_deg, bool face_head) {
  Vec3 n = normalized(plane.pose.basis[1]);
  // Tracked normals may point either way. Floors and tables are turned up and ceilings down; for
  // the rest, the side facing the head is used.
  if (plane.kind == "floor" || plane.kind == "table") {
    if (n.y < 0) n = -n;
  } else if (plane.kind == "ceiling") {
    if (n.y > 0) n = -n;
  } else if (glm::dot(n, head_.origin - plane.pose.origin) < 0) {
    n = -n;
  }
  Basis rot;
  if (face_head) {
    Vec3 b = heading_back();
    // The backward heading is flattened into the plane, so the thing stands square on it with its
    // +z towards the wearer.
    b = normalized(b - n * glm::dot(b, n));
    rot = Basis(glm::cross(n, b), n, b);
  } else {
    if (plane.kind == "wall") {
      // Looking along -n puts the thing's +z along the wall normal, so its front faces the room
      // and its y stays upright. The other axis is used where a "wall" is almost horizontal.
      rot = look_rotation(-n, std::abs(n.y) > 0.99f ? Vec3(0, 0, 1) : Vec3(0, 1, 0));
    } else {
      const Vec3 fx = normalized(plane.pose.basis[0]);
      rot = Basis(fx, n, glm::cross(fx, n));
    }
    // The yaw is applied after the base orientation and turns about the final normal, so it keeps
    // the thing flat on the plane.
    rot = Basis::from_axis_angle(n, float(yaw_deg * kPiF / 180.0f)) * rot;
  }
  // The footprint of the box in the plane frame's axes.
  Vec2 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
  for (int i = 0; i < 8; ++i) {
    // Corners are taken relative to the thing's origin, so low and high are offsets from the
    // position and need not be symmetric.
    Vec3 c = plane.pose.basis.orthonormalized().xform_inv(rot * corner(bounds_, i));
    low = glm::min(low, Vec2(c.x, c.z));
    high = glm::max(high, Vec2(c.x, c.z));
  }
  // Must come before the clamp below: a footprint wider than the plane would give std::clamp a
  // lower bound above its upper one, which is undefined.
  if (high.x - low.x > 2 * plane.half.x || high.y - low.y > 2 * plane.half.y)
    return Result::fail("footprint_outside", "Creation does not fit on that part of the plane");
  // Keeps the whole footprint within the extent, not just the origin. With a half size of 0.5 and
  // a footprint from -0.1 to 0.3, the position may range from -0.4 to 0.2.
  auto clamp_pos = [&](Vec2 p) {
    return Vec2(std::clamp(p.x, -plane.half.x - low.x, plane.half.x - high.x),
                std::clamp(p.y, -plane.half.y - low.y, plane.half.y - high.y));
  };
  Vec2 pos = clamp_pos(uv);
  if (plane.polygon.size() >= 3) {
    auto fits = [&](Vec2 at) {
      // A footprint with no area in one direction cannot be tested as a rectangle, so only its
      // position is checked.
      if (high.x - low.x < 0.00001f || high.y - low.y < 0.00001f) return point_in_polygon(at, plane.polygon);
      // A footprint clamped flush against the extent touches the polygon's
      // edge; that still fits.
      return rect_inside_polygon(at + low, at + high, plane.polygon);
    };
    if (!fits(pos)) {
      const Vec2 centre = clamp_pos(Vec2(0.0f));
      bool found = false;
      // Walks from the wanted spot to the centre in sixteenths and takes the first spot that fits,
      // so the thing moves no further than it must to within one step. The last step is the centre
      // itself.
      for (int k = 1; k <= 16 && !found; ++k) {
        Vec2 trial = pos + (centre - pos) * (float(k) / 16.0f);
        if (fits(trial)) {
          pos = trial;
          found = true;
        }
      }
      if (!found) return Result::fail("footprint_outside", "Creation does not fit on that part of the plane");
    }
  }
  Vec3 point = plane.pose * Vec3(pos.x, 0.0f, pos.y);
  if (room_.mesh_collision_live() &&
      (plane.kind == "table" || plane.kind == "wall" || plane.kind == "floor" || plane.kind == "ceiling")) {
    // The probe starts 5 cm off the plane on its free side and looks back for a surface of the
    // same kind. Only the part of the offset along the normal is used, so the fitted position
    // within the plane stays put.
    MeshHit h = room_.surface_hit(point + n * 0.05f, -n, plane.kind, 0.1f);
    if (h.ok) point += n * glm::dot(h.point - point, n);
  }
  // Leaves a 1 mm gap so that the back of the thing does not coincide with the wall.
  if (plane.kind == "wall") point += n * 0.001f;
  Result r;
  r.ok = true;
  r.pose = fit_contact(Transform3D(rot, point), bounds_, n);
  r.normal = n;
  // Lets clear_support leave out the plane the thing rests on.
  r.support = plane.id;
  return r;
}

Placement::Result Placement::resolve(const PlacementRequest& request, Node3D* attached, Aabb attached_bounds) {
  switch (request.kind) {
    case PlacementKind::OnSurface: return on_surface(request.plane, request.uv, request.yaw_deg);
    case PlacementKind::OnWallInFront: return on_wall_in_front();
    case PlacementKind::AttachTo: return attach_to(attached, request.anchor, request.offset, attached_bounds);
    case PlacementKind::GrowFrom: return grow_from(request.edge_plane, request.edge_index, request.t, request.out_m);
    case PlacementKind::InFront: return in_front(request.distance);
  }
  // Reached only when the kind holds a value outside the enumerators handled above.
  return Result::fail("invalid_placement", "Unknown placement");
}

Placement::Result Placement::on_surface(const std::string& id, Vec2 uv, float yaw_deg) {
  if (!fresh_) return Result::fail("tracking_unavailable", "Waiting for room tracking");
  const ResolverPlane* plane = find_plane(id);
  if (!plane) return Result::fail("unknown_plane", "Plane is not available; run ar context again");
  // Maps uv from 0..1 to plane coordinates around the centre. With a half size of 0.6, a u of 0.75
  // becomes 0.3. Values outside 0..1 are pulled back by the clamp in on_plane.
  return on_plane(*plane, (uv * 2.0f - Vec2(1.0f)) * plane->half, yaw_deg);
}

Placement::Result Placement::on_wall_in_front() {
  if (!fresh_) return Result::fail("tracking_unavailable", "Waiting for room tracking");
  const Vec3 o = gaze_.origin;
  const Vec3 d = normalized(gaze_.direction);
  Crossing c = first_plane(o, d);
  // The nearest plane has to be the wall itself. A table crossed first leads to a refusal and the
  // wall behind it is not considered.
  if (!c.plane || c.plane->kind != "wall") return Result::fail("no_view_wall", "No measured wall in view; look directly at a wall");
  // Tests both the hit that came with the gaze and a new ray, so something that has since moved
  // into the way also counts.
  if (blocks(gaze_.hit, c.point, o, d) || blocks(contact(o, d), c.point, o, d))
    return Result::fail("placement_blocked", "Something blocks the wall in view");
  Result r = on_plane(*c.plane, uv_of(*c.plane, c.point), 0.0f);
  if (!r.ok) return r;
  // Fitting may have slid the thing away from the gaze point, so the line from the head to its
  // real centre is checked again.
  const Vec3 centre = r.pose * bounds_.center();
  const Vec3 w = normalized(centre - head_.origin);
  if (blocks(contact(head_.origin, w), centre, head_.origin, w))
    return Result::fail("placement_blocked", "Something blocks the fitted wall position");
  return r;
}

Placement::Result Placement::attach_to(Node3D* thing, std::optional<AttachAnchor> anchor, const Transform3D& offset,
                                       const Aabb& bounds) {
  if (!thing || !thing->is_visible_in_tree()) return Result::fail("unknown_thing", "Attachment target is not visible in this room");
  if (!anchor) return Result::fail("unknown_anchor", "Unknown attachment anchor");
  // The socket is a point in the target's own frame, on the box given for the target rather than
  // on bounds_. TopRight is the box's maximum corner, so it lies at the maximum z as well.
  Vec3 socket(0.0f);
  const Vec3 c = bounds.center();
  switch (*anchor) {
    case AttachAnchor::Origin: break;
    case AttachAnchor::Top: socket = Vec3(c.x, bounds.end().y, c.z); break;
    case AttachAnchor::Bottom: socket = Vec3(c.x, bounds.position.y, c.z); break;
    case AttachAnchor::TopRight: socket = bounds.end(); break;
  }
  const Transform3D target = room_.world_to_room(thing->global_transform());
  Result r;
  r.ok = true;
  // The order matters: the offset is applied last, so it is measured from the socket along the
  // target's axes and turns with the target.
  r.pose = target * Transform3D::from_origin(socket) * offset;
  r.normal = normalized(r.pose.basis[1]);
  return r;
}

Placement::Result Placement::grow_from(const std::string& id, std::int64_t index, float t, float out) {
  if (!fresh_) return Result::fail("tracking_unavailable", "Waiting for room tracking");
  const ResolverPlane* plane = find_plane(id);
  if (!plane) return Result::fail("unknown_plane", "Plane is not available; run ar context again");
  const std::size_t count = plane->polygon.size();
  // The vertex limit is the one context uses when it publishes polygons, so an edge index can only
  // refer to an outline that was published. The sign is tested before the cast, which would turn a
  // negative index into a huge one.
  if ((plane->kind != "table" && plane->kind != "floor") || count < 3 || count > std::size_t(MAX_PUBLISHED_VERTICES) ||
      index < 0 || std::size_t(index) >= count)
    return Result::fail("unknown_edge", "Choose an edge of a bounded horizontal surface in ar context");
  const Vec2 pa = plane->polygon[std::size_t(index)];
  // The modulo closes the outline: the last edge runs back to vertex 0.
  const Vec2 pb = plane->polygon[(std::size_t(index) + 1) % count];
  const Vec3 a = plane->pose * Vec3(pa.x, 0, pa.y);
  const Vec3 b = plane->pose * Vec3(pb.x, 0, pb.y);
  const float length = glm::length(b - a);
  // Guards the division below, which needs a real length.
  if (length < 0.001f) return Result::fail("unknown_edge", "Selected edge has no length");
  const Vec3 tangent = (b - a) / length;
  Vec3 frame_y = normalized(plane->pose.basis[1]);
  Vec3 up = frame_y.y < 0 ? -frame_y : frame_y;
  float clockwise = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const Vec2 p1 = plane->polygon[i], p2 = plane->polygon[(i + 1) % count];
    // The sum is positive for a clockwise outline and negative for a counter-clockwise one, in the
    // plane's x and z coordinates. Its sign tells which side of the edge is outside.
    clockwise += (p2.x - p1.x) * (p2.y + p1.y);
  }
  // Uses the frame's own y and not `up`, because the winding was measured in that frame. Using
  // `up` would point inwards on a plane whose frame is upside down.
  const Vec3 outside = normalized(glm::cross(tangent, frame_y)) * (clockwise > 0 ? 1.0f : -1.0f);
  const Basis rot(glm::cross(up, outside), up, outside);
  // The thing's x axis runs either with the edge or against it, so s is about 1 or -1. With -1 the
  // box's two x limits swap, hence the min and max below.
  const float s = glm::dot(rot[0], tangent);
  const float e0 = bounds_.position.x * s, e1 = bounds_.end().x * s;
  const float lo_ext = std::min(e0, e1), hi_ext = std::max(e0, e1);
  if (hi_ext - lo_ext > length) return Result::fail("footprint_outside", "Creation is wider than that edge");
  // The clamp keeps the full width on the edge, and the width check above keeps its bounds in
  // order. On a 1 m edge with a box from -0.2 to 0.2, t = 0 gives 0.2 and t = 1 gives 0.8.
  const float along = std::clamp(t * length, -lo_ext, length - hi_ext);
  const Vec3 point = a + tangent * along;
  Result r;
  r.ok = true;
  // The box's back face ends up `out` beyond the edge, and its top is level with the surface.
  r.pose = Transform3D(rot, point + outside * (out - bounds_.position.z) - up * bounds_.end().y);
  r.normal = up;
  return r;
}

Placement::Result Placement::in_front(float distance) {
  const Vec3 d = normalized(-head_.basis[2]);
  // Looks past the thing's origin by the larger distance to its two extreme corners. A box from
  // -0.3 to 0.3 on each axis, placed 1 m away, needs about 1.52 m of free ray.
  const float reach = distance + std::max(glm::length(bounds_.position), glm::length(bounds_.end()));
  const std::optional<AimHit> hit = contact(head_.origin, d, reach);
  Crossing c = first_plane(head_.origin, d);
  // The ray query already stops at reach, but first_plane looks out to its own range, so its
  // crossing has to be compared here.
  const bool plane_near = c.plane && glm::length(c.point - head_.origin) < reach;
  if (hit || plane_near) return Result::fail("placement_blocked", "Not enough clear space in front of the wearer");
  // The position follows the tilted view, but the orientation keeps only its horizontal part, so
  // the thing stays upright and faces the wearer.
  Vec3 z = -d;
  z.y = 0.0f;
  if (length_squared(z) < 1e-12f) z = glm::cross(head_.basis[0], Vec3(0, 1, 0));
  z = normalized(z);
  const Vec3 x = normalized(glm::cross(Vec3(0, 1, 0), z));
  Result r;
  r.ok = true;
  r.pose = Transform3D(Basis(x, glm::cross(z, x), z), head_.origin + d * distance);
  r.normal = Vec3(0.0f);
  return r;
}

// ---- Things made by voice --------------------------------------------------------

std::optional<AimHit> Placement::confirmed_onset() const {
  const std::optional<AimHit>& captured = gaze_.hit;
  if (!captured) return std::nullopt;
  const std::string& kind = captured->kind;
  if (kind != "wall" && kind != "table" && kind != "floor") return std::nullopt;
  std::optional<AimHit> fresh = contact(gaze_.origin, normalized(gaze_.direction));
  // The new ray must meet the same kind of surface, within 5 cm and with a normal within about 18
  // degrees. The fresh hit is returned, so the pose is built on the surface as it is now.
  if (!fresh || fresh->kind != kind) return std::nullopt;
  if (glm::length(fresh->point - captured->point) > CONTACT_TOLERANCE) return std::nullopt;
  if (glm::dot(normalized(captured->normal), normalized(fresh->normal)) < 0.95f) return std::nullopt;
  return fresh;
}

Placement::Result Placement::onset_support(const AimHit& hit) {
  const std::string& kind = hit.kind;
  const Vec3 point = hit.point;
  const Vec3 n = normalized(hit.normal);
  // A listed plane is preferred because on_plane keeps the footprint within its outline. On a wall
  // the thing stays upright; elsewhere it turns towards the wearer.
  for (const auto& p : planes_)
    if (p.kind == kind && matches(p, point, n)) return on_plane(p, uv_of(p, point), 0.0f, kind != "wall");
  // A spot no listed plane covers (the mesh, a shelf): stand on it as aimed.
  Basis rot;
  if (kind == "wall") {
    rot = look_rotation(-n, Vec3(0, 1, 0));
  } else {
    Vec3 b = heading_back();
    b = b - n * glm::dot(b, n);
    // Falls back to any perpendicular when the surface faces along the heading and the projection
    // leaves nothing to normalize.
    b = length_squared(b) < 1e-12f ? any_perpendicular(n) : normalized(b);
    rot = Basis(glm::cross(n, b), n, b);
  }
  Result r;
  r.ok = true;
  // No support is named here, so clear_support tests this pose against all listed planes.
  r.pose = fit_contact(Transform3D(rot, point + n * 0.001f), bounds_, n);
  r.normal = n;
  return r;
}

Placement::Result Placement::resolve_make(const PlacementRequest& request) {
  if (!fresh_) return Result::fail("tracking_unavailable", "Waiting for room tracking");
  std::optional<AimHit> onset;
  // A latched gaze must be confirmed whatever the kind of request, even one that names its own
  // plane.
  if (gaze_.latched) {
    onset = confirmed_onset();
    if (!onset) return Result::fail("invalid_placement", "That spot changed. Look at it and try again.");
  }
  const bool in_front_kind = request.kind == PlacementKind::InFront;
  // Returns directly because auto_support has already run clear_support on what it offers.
  if (in_front_kind && !onset) return auto_support();
  Result r = in_front_kind ? onset_support(*onset) : resolve(request);
  if (r.ok && !clear_support(r)) return Result::fail("placement_blocked", "Not enough clear space at that spot.");
  return r;
}

Placement::Result Placement::auto_support() {
  if (!fresh_) return Result::fail("tracking_unavailable", "Waiting for room tracking");
  const Vec3 back = heading_back();
  const Vec3 ahead = -back;
  const Vec3 right = glm::cross(Vec3(0, 1, 0), back);
  // Things up to 0.5 m tall are tried on tables first and aimed 1 m ahead. Taller ones go straight
  // to the floor, aimed 1.5 m ahead.
  const bool small = bounds_.size.y <= 0.5f;
  const Vec3 wanted = head_.origin + ahead * (small ? 1.0f : 1.5f);

  if (small) {
    const Vec3 offsets[] = {Vec3(0.0f), right * 0.25f, -right * 0.25f, ahead * 0.25f, -ahead * 0.25f, right * 0.5f, -right * 0.5f};
    std::optional<Result> best;
    float best_d2 = 0.0f;
    for (const auto& table : planes_) {
      if (table.kind != "table") continue;
      for (const Vec3& offset : offsets) {
        // on_plane clamps the wanted point, so a table that lies elsewhere still gives a
        // candidate. That is why the view test is asked for on the next line.
        Result c = on_plane(table, uv_of(table, wanted + offset), 0.0f, true);
        if (!c.ok || !clear_support(c, true)) continue;
        const float d2 = length_squared(c.pose.origin - head_.origin);
        if (!best || d2 < best_d2) {
          best = c;
          best_d2 = d2;
        }
        // Ends at the first clear offset for this table, since the offsets are listed in order of
        // preference. The tables are then compared by distance to the head.
        break;
      }
    }
    if (best) return *best;
  }

  std::vector<const ResolverPlane*> floors;
  for (const auto& p : planes_)
    if (p.kind == "floor") floors.push_back(&p);
  // The unbounded floor comes last, so at each point a bounded floor is preferred.
  if (system_floor_) floors.push_back(&*system_floor_);
  // All sideways shifts are tried at one distance before the distance changes, and the first clear
  // spot wins.
  for (float forward : {0.0f, 0.25f, -0.25f, 0.5f, 0.75f}) {
    for (float lateral : {0.0f, 0.25f, -0.25f, 0.5f, -0.5f, 0.75f, -0.75f}) {
      const Vec3 point = wanted + ahead * forward + right * lateral;
      for (const ResolverPlane* floor : floors) {
        Result c = on_plane(*floor, uv_of(*floor, point), 0.0f, true);
        if (!c.ok) continue;
        // Measured on the fitted pose rather than the wanted point, because clamping may have
        // pulled it back. For a small thing, the -0.25 step aims only 0.75 m ahead and is dropped
        // unless fitting moves it further out.
        Vec3 offset = c.pose.origin - head_.origin;
        offset.y = 0.0f;
        // Never at the wearer's feet, where they would step on it.
        if (glm::dot(offset, ahead) < 0.8f) continue;
        if (clear_support(c)) return c;
      }
    }
  }
  return Result::fail("placement_blocked", "No clear support in front of the wearer");
}

// The cheap geometric tests run first and the physics query last. The first failure ends the
// check.
bool Placement::clear_support(const Result& placed, bool require_in_view) {
  if (!clear_of_head(placed.pose, bounds_, head_.origin)) return false;
  const Vec3 centre = placed.pose * bounds_.center();
  const Vec3 w = normalized(centre - head_.origin);
  if (require_in_view && glm::dot(w, normalized(-head_.basis[2])) < 0.68f) return false;
  if (blocks(contact(head_.origin, w), centre, head_.origin, w)) return false;

  // The test box: the thing's box grown all round, but trimmed off its
  // support so that the surface it stands on never counts against it.
  const Basis axes = placed.pose.basis.orthonormalized();
  const Vec3 m = axes.xform_inv(placed.normal);
  // Finds the box axis closest to the normal. A zero normal, as in_front returns, leaves the
  // choice at y.
  int axis = 1;
  for (int i = 0; i < 3; ++i)
    if (std::abs(m[i]) > std::abs(m[axis])) axis = i;
  // For a 0.4 m tall box the trim is 8 mm: the half height becomes 0.196 and the centre rises 4
  // mm, so the bottom lifts by 8 mm and the top stays. Thin boxes lose at most a quarter of their
  // thickness.
  const float trim = std::min(0.008f, bounds_.size[axis] * 0.25f);
  Vec3 half = bounds_.size * 0.5f + Vec3(0.02f);
  // The minimum keeps the query shape from having zero thickness when the thing is flat.
  half[axis] = std::max(0.0005f, (bounds_.size[axis] - trim) / 2);
  const Transform3D test(axes, centre + placed.normal * (trim / 2));

  for (const auto& p : planes_) {
    if (placed.support && p.id == *placed.support) continue;
    const Transform3D to_plane = p.pose.affine_inverse() * test;
    Vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    for (int i = 0; i < 8; ++i) {
      const Vec3 c = to_plane * Vec3((i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y, (i & 4) ? half.z : -half.z);
      lo = glm::min(lo, c);
      hi = glm::max(hi, c);
    }
    // The box must reach more than 1 mm past both sides of the plane to count as crossing it, so
    // merely touching is allowed.
    if (lo.y >= -0.001f || hi.y <= 0.001f) continue;
    // Only the part of the box's outline within the plane's extent is compared with the polygon.
    // No overlap there means the box passes beside the plane.
    const Vec2 overlap_lo = glm::max(Vec2(lo.x, lo.z), -p.half);
    const Vec2 overlap_hi = glm::min(Vec2(hi.x, hi.z), p.half);
    if (overlap_hi.x <= overlap_lo.x || overlap_hi.y <= overlap_lo.y) continue;
    if (p.polygon.size() < 3 || rect_overlaps_polygon(overlap_lo, overlap_hi, p.polygon)) return false;
  }

  SceneTree* tree = room_.frame_node().tree();
  // Without a physics world the plane tests above decide alone.
  if (!tree) return true;
  ShapeQuery q;
  q.shape = Shape::box(half * 2.0f);
  q.transform = room_.room_to_world(test);
  q.mask = 1 | 2;
  q.collide_with_areas = true;
  // Only whether anything overlaps matters, so one result is enough.
  q.max_results = 1;
  if (exclude_) q.exclude.add(exclude_);
  return PhysicsWorld::of(*tree).overlap_shape(q).empty();
}

Record Placement::context(Record things) {
  const Vec3 view = normalized(-head_.basis[2]);
  const Vec3 o = gaze_.origin;
  const Vec3 d = normalized(gaze_.direction);
  std::optional<AimHit> hit = gaze_.hit;
  // The plane the gaze meets, when it is the one the hit lies on.
  const ResolverPlane* hit_plane = nullptr;
  Crossing crossed = first_plane(o, d);
  // A latched gaze without a hit stays without one: a plane crossing is not put in its place.
  if (crossed.plane && (!gaze_.latched || hit) && !blocks(hit, crossed.point, o, d)) {
    const Vec3 n = normalized(crossed.plane->pose.basis[1]);
    if (!hit) {
      // The normal is turned to face the viewer, whichever way the plane's frame points.
      hit = AimHit{.point = crossed.point, .normal = glm::dot(n, d) < 0 ? n : -n, .kind = crossed.plane->kind};
      // Passing the blocking test is not enough, as a surface just in front of the plane may have
      // another orientation. The hit must also match the plane before it gets the plane's id.
      hit_plane = crossed.plane;
    } else if (hit->kind != "thing" && matches(*crossed.plane, hit->point, hit->normal)) {
      hit_plane = crossed.plane;
    }
  }
  Record hit_record = hit ? hit->room_record() : Record();
  if (hit_plane) {
    hit_record["planeId"] = hit_plane->id;
    hit_record["kind"] = hit_plane->kind;
  }
  struct Ranked {
    const ResolverPlane* plane;
    float score;
  };
  std::vector<Ranked> ranked;
  for (const auto& p : planes_) {
    Vec2 head_uv = uv_of(p, head_.origin);
    // Gives the point of the plane's rectangle closest to the head. The polygon is ignored, which
    // is close enough for ranking.
    head_uv = glm::clamp(head_uv, -p.half, p.half);
    const Vec3 closest = p.pose * Vec3(head_uv.x, 0, head_uv.y);
    const float dist = glm::length(closest - head_.origin);
    Vec2 ahead_uv = uv_of(p, head_.origin + view * std::max(1.0f, dist));
    ahead_uv = glm::clamp(ahead_uv, -p.half, p.half);
    const Vec3 ahead = p.pose * Vec3(ahead_uv.x, 0, ahead_uv.y);
    const float facing = glm::dot(view, normalized(ahead - head_.origin));
    // The score is a distance with penalties, and lower is better. A saved plane 2 m away in view
    // scores 2.3, while a live one 1 m away but more than 60 degrees off the view scores 13.
    float score = dist + (p.seen == "saved" ? 0.3f : 0.0f) + (facing < 0.5f ? 12.0f : 0.0f);
    // Puts the plane the gaze crosses ahead of the others, whose scores cannot be negative.
    if (&p == crossed.plane) score = -1.0f;
    ranked.push_back({&p, score});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.score < b.score; });
  Record planes = Record::array();
  for (std::size_t i = 0; i < ranked.size() && i < std::size_t(MAX_PLANES); ++i) {
    const ResolverPlane& p = *ranked[i].plane;
    Record e{{"id", p.id},
             {"kind", p.kind},
             {"pose", pose3(p.pose)},
             {"tangents", Record::array({xyz3(p.pose.basis[0]), xyz3(p.pose.basis[2])})},
             {"halfExtents", Record::array({r3(p.half.x), r3(p.half.y)})},
             {"seen", p.seen}};
    // Larger outlines are left out whole instead of being cut, since dropping vertices would
    // change the edge indices that grow_from relies on.
    if (p.polygon.size() >= 3 && p.polygon.size() <= std::size_t(MAX_PUBLISHED_VERTICES)) {
      Record poly = Record::array();
      for (const auto& v : p.polygon) poly.push_back(Record::array({r3(v.x), r3(v.y)}));
      e["polygon"] = poly;
    }
    planes.push_back(std::move(e));
  }
  std::vector<Record> list;
  if (things.is_array())
    for (auto& t : things) list.push_back(t);
  auto dist2 = [&](const Record& t) {
    // A thing whose position is not a valid tuple is ranked as if it stood at the room's origin.
    Vec3 p = vec_of(t["pose"]["p"]);
    return length_squared(p - head_.origin);
  };
  std::stable_sort(list.begin(), list.end(), [&](const Record& a, const Record& b) { return dist2(a) < dist2(b); });
  Record near = Record::array();
  for (std::size_t i = 0; i < list.size() && i < std::size_t(MAX_THINGS); ++i) {
    // Works on a copy and rounds only the entries that are published, after sorting by the exact
    // positions.
    Record entry = list[i];
    for (const char* key : {"pose", "size"})
      if (entry.contains(key)) entry[key] = rounded(entry[key]);
    near.push_back(std::move(entry));
  }
  const Quat hq = head_.basis.orthonormalized().get_rotation_quat();
  return Record{{"room", room_.room_id()},
                {"head",
                 {{"p", xyz3(head_.origin)},
                  {"q", Record::array({r3(hq.x), r3(hq.y), r3(hq.z), r3(hq.w)})},
                  {"forward", xyz3(view)}}},
                {"gaze", {{"ray", {{"o", xyz3(o)}, {"d", xyz3(d)}}}, {"hit", hit_record}}},
                {"planes", planes},
                {"things", near}};
}

}  // namespace orv::shell
