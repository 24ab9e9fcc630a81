/*
 * Turns an app made of plain meshes into one object that can be grabbed, and gives it physics when
 * its options or its place call for it. prepare() measures the app and decides its kind,
 * make_body() puts a dynamic one under a rigid body, and add_grab() adds the shape and the
 * controller. They share the load's Start record and must run in that order, since each reads what
 * the one before left there. SculptureGrab then works on the body: it gathers spin during a drag,
 * hands it over at release and sweeps fast flight against the room.
 */
#include "shell/apps/sculpture.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/shape.h"
#include "engine/scene/mesh_instance.h"
#include "shell/apps/detail/app_start.h"
#include "shell/core/pointer_view.h"
#include "shell/core/zmp.h"
#include "shell/panels/ar_panel.h"
#include "shell/room/room.h"
#include "shell/world/placement.h"
#include "shell/world/world_thing.h"

namespace orv::shell::sculpture {

namespace {

constexpr std::array<const char*, 6> kFixedPlaces = {"wall", "front", "attach", "grow", "floating", "static"};
constexpr float kMinGrabSide = 0.08f;
constexpr float kDensity = 180.0f;  // kg per cubic metre
constexpr float kSurfaceClearance = 0.002f;

// The box grown about its centre to at least `side` on every axis.
Aabb at_least(const Aabb& box, float side) {
  // Only short sides grow: 0.02 x 0.3 x 0.05 with a side of 0.08 becomes 0.08 x 0.3 x 0.08 about
  // the same centre.
  const Vec3 size = glm::max(box.size, Vec3(side));
  return Aabb::from_center(box.center(), size * 0.5f);
}

float unit_option(const Record& physics, const char* key, float fallback) {
  const Record* v = rec::find(physics, key);
  // A missing, non-numeric or non-finite option takes the fallback, while a finite one out of
  // range is clamped, so 1.7 becomes 1.
  if (!v || !v->is_number() || !std::isfinite(v->get<double>())) return fallback;
  return std::clamp(float(v->get<double>()), 0.0f, 1.0f);
}

// Every mesh of the app in the root's frame merged; nothing when the app
// holds a window or a collision object (or no mesh at all).
std::optional<Aabb> mesh_box(Node3D* root) {
  std::optional<Aabb> box;
  bool sculpture = true;
  const Transform3D to_root = root->global_transform().affine_inverse();
  root->walk_descendants([&](Node* n) {
    if (n->is_queued_for_deletion()) return true;
    // One such node rules out the whole app, whatever was merged before it, which is why the flag
    // is tested after the walk instead of the box.
    if (dynamic_cast<ARPanel*>(n) || dynamic_cast<CollisionObject*>(n)) {
      sculpture = false;
      return false;
    }
    if (auto* m = dynamic_cast<MeshInstance*>(n); m && m->mesh()) {
      const Aabb b = m->mesh()->aabb().transformed(to_root * m->global_transform());
      box = box ? box->merge(b) : b;
    }
    return true;
  });
  if (!sculpture) return std::nullopt;
  return box;
}

Vec3 limit_length(const Vec3& v, float most) {
  const float l = glm::length(v);
  // A zero vector takes the second branch, so its length is never divided by.
  return l > most ? v * (most / l) : v;
}

bool has_visible_mesh(Node3D* root) {
  bool found = false;
  root->walk_descendants([&](Node* n) {
    auto* m = dynamic_cast<MeshInstance*>(n);
    if (m && m->mesh() && !n->is_queued_for_deletion() && m->is_visible_in_tree()) found = true;
    return !found;
  });
  return found;
}

}  // namespace

bool fixed_place(const std::string& place) {
  return std::find(kFixedPlaces.begin(), kFixedPlaces.end(), place) != kFixedPlaces.end();
}

std::string target_id(const std::string& app_id) { return "app:" + app_id + "/root"; }

std::string app_of_target(const std::string& target) {
  const std::string head = "app:", tail = "/root";
  // The size test requires at least one character between head and tail, so "app:/root" gives "".
  // "app:clock/root" gives "clock", and "app:a/b/root" gives "" because an id holds no slash.
  if (target.size() <= head.size() + tail.size() || target.rfind(head, 0) != 0 ||
      target.compare(target.size() - tail.size(), tail.size(), tail) != 0)
    return "";
  const std::string id = target.substr(head.size(), target.size() - head.size() - tail.size());
  return id.find('/') == std::string::npos ? id : "";
}

void prepare(SceneTree& tree, Apps::Start& s, const std::string& place) {
  if (!s.root) return;
  const std::optional<Aabb> box = mesh_box(s.root.get());
  // Without a box `bounds` stays empty, and make_body and add_grab then do nothing for this app.
  if (!box) return;
  s.bounds = *box;
  const Record meta = s.root->get_meta("sculpture_physics");
  s.physics = meta.is_object() ? meta : Record::object();
  const std::string intent = rec::get_string(s.physics, "physics");
  // A replay that names neither an option nor a place stays static. Otherwise an explicit
  // "dynamic" or "static" wins over the place, and without one the place decides: "wall" is
  // static, "surface" is dynamic.
  if (s.replay && intent.empty() && place.empty()) s.dynamic = false;
  else s.dynamic = intent == "dynamic" || (intent != "static" && !fixed_place(place));
  // The text leads back to the same kind when it is passed in again: "static" is a fixed place and
  // "dynamic" is not.
  s.placement["place"] = s.dynamic ? "dynamic" : fixed_place(place) ? place : "static";

  if (s.dynamic && !s.replay && place == "surface") {
    // Lifted so it does not start inside the surface it was put on.
    const Transform3D pose = s.root->transform();
    // Fitted with the padded box because that is the shape add_grab gives the body; the bare mesh
    // box of a thin object would leave the padding inside the surface.
    const Transform3D fitted = Placement::fit_contact(pose, at_least(*box, kMinGrabSide), Vec3(0, 1, 0));
    // The fit may raise the object but not lower it. A fit 0.03 higher lifts it by 0.032, and one
    // that is lower still lifts it by the 0.002 clearance.
    const float rise = std::max(0.0f, fitted.origin.y - pose.origin.y) + kSurfaceClearance;
    Transform3D lifted = pose;
    lifted.origin.y += rise;
    s.root->set_transform(lifted);
    s.placement["pose"] = ZMP::pose(lifted);
  }
  (void)tree;
}

float mass_for(const Aabb& bounds, const Record& physics) {
  const Record* m = rec::find(physics, "mass");
  // The clamp applies only to the estimate. A 0.1 m cube gives 0.001 * 180 = 0.18 kg, a 0.3 m cube
  // would give 4.86 and is held to 1, and a given mass is bounded only by the 1 g floor below.
  float mass = m && m->is_number() && std::isfinite(m->get<double>())
                   ? float(m->get<double>())
                   : std::clamp(bounds.volume() * kDensity, 0.08f, 1.0f);
  return std::max(mass, 0.001f);
}

void make_body(SceneTree& tree, Apps::Start& s) {
  Room* room = tree.singleton<Room>();
  // A static sculpture returns here without a body, and add_grab then looks to the root itself.
  if (!s.dynamic || !s.bounds || !s.root || !room || !room->content()) return;
  auto body = std::make_unique<RigidBody>("Sculpture");
  body->set_transform(s.root->transform());
  body->set_continuous_collision(false);  // the grab's sweep handles fast flight
  body->set_collision_mask(WorldThing::ROOM_AND_THINGS);
  (void)body->set_bounce(unit_option(s.physics, "bounce", 0.35f));
  (void)body->set_friction(unit_option(s.physics, "friction", 0.8f));
  (void)body->set_mass(mass_for(*s.bounds, s.physics));
  (void)body->set_linear_damping(0.05f);
  (void)body->set_angular_damping(0.1f);
  body->set_meta("app_id", s.id());
  body->set_meta("app_version", s.version());
  body->set_meta("rest_pose", ZMP::pose(body->transform()));
  body->add_to_group(WorldThing::APP_DROPS);
  RigidBody* placed = room->content()->add_child(std::move(body));
  // While the room cannot yet support a dropped object, the body is held back, by one call for a
  // restored app and another for a fresh one.
  if (room->wait_for_drop_support()) {
    if (s.replay) WorldThing::hold_restored(placed);
    else WorldThing::pause_for_room(placed, true);
  }
  // The root rides on the body, which now carries the pose.
  if (s.kit) s.kit->reparenting_root = true;
  // The kit's flag is raised for exactly this call, which marks the root's move as a change of
  // parent; keep the three lines together.
  s.root->reparent(placed);
  if (s.kit) s.kit->reparenting_root = false;
  // The body already took the root's pose, so a pose left on the root would count twice. With the
  // identity, the root's frame is the body's frame, and `bounds` holds for both.
  s.root->set_transform(Transform3D());
  s.body = Ref<RigidBody>(placed);
}

void add_grab(Apps::Start& s) {
  if (!s.bounds || !s.root) return;
  CollisionObject* target = s.body ? static_cast<CollisionObject*>(s.body.get())
                                   : dynamic_cast<CollisionObject*>(s.root.get());
  // A static sculpture needs a root that is a collision object and at least one visible mesh; a
  // dynamic one has its body and is not asked for either.
  if (!target || (!s.body && !has_visible_mesh(s.root.get()))) return;
  const Aabb grab = at_least(*s.bounds, kMinGrabSide);
  // The shape sits at the box's centre, which need not be the root's origin.
  target->add_shape(Shape::box(grab.size), Transform3D(Basis(), grab.center()));
  target->set_collision_layer(WorldThing::THINGS_LAYER);
  target->set_meta("thing_id", target_id(s.id()));
  target->set_meta("hand_grabbable", true);
  // The width comes from the unpadded box, so it tells the object's real size, not that of the
  // grab shape.
  target->set_meta("primitive_width", double(s.bounds->longest_axis_size()));
  target->set_meta("grab_scale", 1.0);
  const float smallest = std::min({grab.size.x, grab.size.y, grab.size.z});
  if (s.body) target->add_child(std::make_unique<SculptureGrab>(smallest));
  else target->add_child(std::make_unique<HandGrab>());
}

}  // namespace orv::shell::sculpture

namespace orv::shell {

using sculpture::limit_length;

SculptureGrab::SculptureGrab(float smallest) : smallest_(smallest) {}

void SculptureGrab::_enter_tree() {
  // The base class sets itself up first; physics frames are then turned on because _physics_step
  // depends on them.
  HandGrab::_enter_tree();
  set_physics_process(true);
}

Quat SculptureGrab::shown_rotation() const {
  if (!_body) return Quat();
  // During a drag the preview pose is relative to the parent, so the parent's rotation is applied
  // to compare it with the body's in world space.
  if (dragging() && _parent) return (_parent->global_basis() * _preview.basis).get_rotation_quat();
  return _body->global_basis().get_rotation_quat();
}

void SculptureGrab::_step(double delta) {
  // Taken before the base step moves the preview, so the difference afterwards is the turn of this
  // one frame.
  const Quat before = shown_rotation();
  HandGrab::_step(delta);
  if (!_frozen_for_drag || !(delta > 0.0)) return;
  Quat turn = (shown_rotation() * before.inverse()).normalized();
  // A quaternion and its negative are the same rotation. Choosing w >= 0 reads the turn the short
  // way round, so 350 degrees one way counts as 10 the other way.
  if (turn.w < 0.0f) turn = Quat(-turn.x, -turn.y, -turn.z, -turn.w);
  const Vec3 v(turn.x, turn.y, turn.z);
  Vec3 angular(0.0f);
  // A turn this small has no reliable axis, so the rate stays zero and a hand held still lets the
  // spin die down.
  if (glm::dot(v, v) > 1e-8f) angular = turn.get_axis() * (turn.get_angle() / float(delta));
  // A turn of 0.3 rad in 1/60 s is 18 rad/s and is cut to 12.
  const Vec3 wanted = limit_length(angular, MAX_SPIN);
  // Blended over frames, so one jerky frame just before release does not decide the spin alone.
  spin_ += (wanted - spin_) * float(PointerView::drag_alpha(delta));
}

void SculptureGrab::_physics_step(double delta) {
  auto* body = dynamic_cast<RigidBody*>(_body);
  if (!body || body->is_frozen() || body->is_sleeping() || !tree()) return;
  const Vec3 velocity = body->linear_velocity();
  const Vec3 travel = velocity * float(delta);
  const float half = 0.5f * std::max(0.005f, smallest_ * WorldThing::grab_scale(body));
  // A step of at most half the smallest side is left to the normal collision. With a side of 0.08
  // and scale 1 that is 0.04 m, or 2.4 m/s at 60 steps a second.
  if (glm::length(travel) <= half) return;
  const std::vector<CollisionShape*> shapes = body->shape_nodes();
  if (shapes.empty()) return;
  ShapeQuery query;
  // The first shape is the grab box from add_grab, and it alone is swept.
  query.shape = shapes.front()->shape();
  query.transform = body->global_transform() * shapes.front()->transform();
  query.mask = HandGrab::ROOM_LAYER;
  const MotionCast cast = PhysicsWorld::of(*tree()).cast_motion(query, travel);
  if (!cast.collided || cast.safe >= 1.0f) return;
  const Vec3 n = cast.contact.normal;
  const float into = glm::dot(velocity, n);
  // The body already slides along the surface or leaves it, so bouncing it would push it the wrong
  // way.
  if (into >= 0.0f) return;
  Transform3D moved = body->global_transform();
  moved.origin += travel * cast.safe;
  body->set_global_transform(moved);
  // Friction takes its share of the sliding part and bounce scales the part into the wall.
  // Velocity (3, -4, 0) on a floor with friction 0.8 and bounce 0.35 becomes (0.6, 1.4, 0).
  const Vec3 along = (velocity - n * into) * (1.0f - body->friction());
  body->set_linear_velocity(along + n * std::abs(into) * body->bounce());
}

void SculptureGrab::_finish(bool commit, const Vec3& velocity) {
  // Read ahead of the base call, because the test below needs both states: frozen during the drag
  // and free after it.
  const bool was_frozen = _frozen_for_drag;
  HandGrab::_finish(commit, velocity);
  auto* body = dynamic_cast<RigidBody*>(_body);
  if (commit && was_frozen && body && !body->is_frozen()) {
    body->set_angular_velocity(spin_);
    body->set_meta("settle_after_grab", true);
  }
  // Cleared for a cancelled grab too, so the next one does not start with old spin.
  spin_ = Vec3(0.0f);
}

}  // namespace orv::shell
