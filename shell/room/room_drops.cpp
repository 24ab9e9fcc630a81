// Rigid things and the room's support under them: new and restored things
// wait frozen until a support has been measured, and a thing that fell
// through the room is put back, at most three times.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "shell/core/room_holds.h"
#include "shell/core/room_host.h"
#include "shell/core/scene_view.h"
#include "shell/core/zmp.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_scheduler.h"
#include "shell/room/room.h"

namespace orv::shell {

namespace {

// Distance that release_supported_drop sweeps a restored thing downwards to find a contact; a
// surface further below its collider does not count as measured.
constexpr float kSupportReach = 0.08f;
constexpr float kCreateClearance = 0.115f;
constexpr float kBelowFloor = 0.5f;
// Used for two drops: from the checkpoint along the room's up, and from an app thing's rest pose
// along world Y.
constexpr float kCheckpointFall = 2.0f;
constexpr float kSegmentClearance = 0.002f;

// Empty when the key is absent or its record has no "p", so callers can fall back with value_or
// instead of putting a thing at a default pose.
std::optional<Transform3D> meta_pose(const Node* body, const char* key) {
  const Record v = body->get_meta(key);
  if (!v.is_object() || !v.contains("p")) return std::nullopt;
  return ZMP::transform(v);
}

std::int64_t meta_int(const Node* body, const char* key) { return rec::as_whole(body->get_meta(key, 0)).value_or(0); }

std::string thing_id_of(const Node* body) { return rec::as_string(body->get_meta("thing_id", "")); }

}  // namespace

// With a mesh, or while one pauses things, the answer is always to wait. Without one, only a
// headset room with an origin and no floor plane waits; a desktop room lets things go at once.
bool Room::wait_for_drop_support() const {
  if (mesh_pauses_things_ || mesh_available()) return true;
  RoomHost* host = startup();
  return mode_ != Mode::Desktop && host && host->origin() && !mesh_->floor_plane();
}

void Room::clear_drop_recovery(RigidBody* body) { RoomHolds::clear_drop_recovery(body); }

// The surface must face up: its normal has to lie less than 60 degrees from the room's up, so a 45
// degree slope (dot 0.71) carries a thing and a wall (dot 0) does not. A restored thing also needs
// the hit within RESTORE_REACH below its origin, or it would be let go to fall onto something far
// beneath.
bool Room::drop_has_support(const RigidBody* body, const std::optional<RayHit>& hit) const {
  if (!hit) return false;
  const Vec3 up = global_transform().basis.xform(mesh_->up());
  if (glm::dot(normalized(hit->normal), up) <= 0.5f) return false;
  return !body->has_meta("restore_hold") || glm::dot(body->global_position() - hit->position, up) <= RESTORE_REACH;
}

// Decides whether a held thing may look for support in this step, and changes metadata while doing
// so. A thing that was never recovered may always look. A recovered one is limited by its count
// and cooldown, and a true answer books the next probe, so call this once per step and only when
// the probe will follow.
bool Room::recovery_probe_due(RigidBody* body, std::int64_t now) const {
  if (!body->has_meta("room_recovery_attempts")) return true;
  const auto put = meta_pose(body, "room_recovery_pose");
  if (!put || !put->is_equal_approx(body->transform(), 1e-4f)) {
    // A hand moved it away from where it was put: start afresh.
    RoomHolds::clear_drop_recovery(body);
    return true;
  }
  // At the limit the thing stays held until it is moved or its recovery metadata is cleared;
  // waiting longer does not help.
  const std::int64_t attempts = meta_int(body, "room_recovery_attempts");
  const std::int64_t after = meta_int(body, "room_recovery_after");
  if (attempts >= RECOVERY_LIMIT || now < after) return false;
  body->set_meta("room_recovery_after", now + RECOVERY_COOLDOWN_MS);
  return true;
}

// Unfreezes a paused thing once what lies beneath it is good enough, and otherwise returns with
// the thing still frozen, to be tried again in a later step. Things with restore_hold take the
// stricter first branch, others the second.
void Room::release_supported_drop(RigidBody* body, bool acquiring, bool floor_unknown) {
  PhysicsWorld& world = PhysicsWorld::of(*tree());
  auto [from, to] = RoomHolds::drop_segment(*body);
  RayQuery q;
  q.from = from;
  q.to = to;
  q.mask = 1;
  // Without this the ray could hit the thing's own collider and report it as its own support.
  q.exclude.add(body->body_id());
  const auto hit = world.cast_ray(q);
  const bool supported = drop_has_support(body, hit);
  // Reading hit is allowed here because supported is false whenever the ray found nothing.
  const bool on_floor = supported && hit->body == surfaces_->floor_proxy_rid();
  if (body->has_meta("restore_hold")) {
    const Vec3 up = global_transform().basis.xform(mesh_->up());
    const MoveTest move = world.test_move(*body, body->global_transform(), -up * kSupportReach, 0.001f);
    // A contact counts as measured only on the floor proxy or a mesh tile, and only when it faces
    // up. Touching another thing is not enough by itself.
    const bool measured = move.collided && glm::dot(normalized(move.contact.normal), up) > 0.5f &&
                          move.contact.collider &&
                          (move.contact.collider->body_id() == surfaces_->floor_proxy_rid() ||
                           move.contact.collider->has_meta("mesh_tile"));
    if (!measured) {
      const bool mesh_tile = supported && hit->collider && hit->collider->has_meta("mesh_tile");
      // Without a contact the ray alone may release the thing, but only onto a collider that is
      // neither floor nor mesh tile, and only once acquiring is over. Floor and mesh have to be
      // met by the sweep above.
      if (!supported || on_floor || mesh_tile || acquiring) return;
    }
    body->remove_meta("restore_hold");
  } else {
    // With a known floor an unsupported thing is released and may fall to it. With an unknown
    // floor there may be nothing to stop it.
    if (!supported && floor_unknown) return;
    // While the mesh is still arriving, the floor proxy under a thing inside the scan is not
    // final: a table top may yet appear between them. Only a hit on something else releases it
    // now.
    if (acquiring && in_scan(body) && (!supported || on_floor)) return;
    // A collider still on its way under the thing is installed first.
    const Vec3 up = global_transform().basis.xform(mesh_->up());
    // The segment ends 0.002 above a supporting hit, which keeps the surface already found out of
    // the query. With no such hit the whole drop segment is checked.
    if (mesh_->pending_on(MeshSegment(from, supported ? hit->position + up * kSegmentClearance : to))) return;
    if (supported && body->has_meta("create_drop")) {
      const Vec3 up = global_transform().basis.xform(mesh_->up());
      const float above = glm::dot(body->global_position() - hit->position, up);
      // Lifts a newly created thing whose origin is too close to the surface: at 0.05 above the
      // hit it is raised by 0.065 to reach 0.115. A higher one is left where it is.
      if (above < kCreateClearance) body->set_global_position(body->global_position() + up * (kCreateClearance - above));
    }
  }
  body->remove_meta("create_drop");
  RoomHolds::pause_for_room(body, false);
  // Gives keep_unsupported_drop a place to return to from the first step of the fall.
  if (floor_unknown) body->set_meta("drop_checkpoint", ZMP::pose(body->transform()));
}

// Before the scheduler starts, everything counts as inside, so nothing is released early on the
// strength of the floor proxy. Afterwards only x and z are compared: height plays no part.
bool Room::in_scan(const RigidBody* body) const {
  const RoomMeshScheduler& scheduler = *mesh_->scheduler();
  if (!scheduler.started()) return true;
  const Vec3 at = world_to_room(body->global_position());
  const Aabb& box = scheduler.query();
  const Vec3 end = box.end();
  return at.x >= box.position.x && at.x <= end.x && at.z >= box.position.z && at.z <= end.z;
}

// Acts only in a step where support changed and only on sleeping bodies. Returns true when it
// froze the thing again; callers test is_frozen() afterwards, since waking and holding lead to
// different paths.
bool Room::check_sleeping_support(RigidBody* body) {
  const ColliderArchive& colliders = mesh_->colliders();
  if (!(support_changed_ || colliders.support_changed) || !body->is_sleeping()) return false;
  PhysicsWorld& world = PhysicsWorld::of(*tree());
  const Vec3 up = global_transform().basis.xform(mesh_->up());
  if (world.test_move(*body, body->global_transform(), -up * 0.02f, 0.001f).collided) return false;
  // A collider paged out to stay within the budget comes back when the
  // wearer does: the thing waits for it rather than falling.
  if (colliders.support_paged) {
    RoomHolds::hold_restored(body);
    return true;
  }
  // A sleeping body does not notice that its support has gone, so it has to be woken before it can
  // fall.
  body->wake();
  if (!body->is_in_group(RoomHolds::APP_DROPS)) body->set_continuous_collision(true);
  return false;
}

// Moves the checkpoint along with the thing until it falls faster than 0.05, then leaves it fixed
// as the last place where the thing was not falling. With a checkpoint at height 1.2, the thing is
// put back once it is below -0.8.
void Room::keep_unsupported_drop(RigidBody* body) {
  const Vec3 up = global_transform().basis.xform(mesh_->up());
  const auto checkpoint = meta_pose(body, "drop_checkpoint");
  if (!checkpoint || glm::dot(body->linear_velocity(), up) >= -0.05f) {
    body->set_meta("drop_checkpoint", ZMP::pose(body->transform()));
    return;
  }
  // Content sits in room coordinates: the checkpoint and the body compare there.
  if (glm::dot(checkpoint->origin - body->transform().origin, mesh_->up()) > kCheckpointFall) recover_drop(body, *checkpoint);
}

// Holds the thing at the given pose, which is in its parent's frame, and counts the attempt. Both
// velocities are cleared so that it does not resume the old fall on release. The stored pose lets
// recovery_probe_due tell whether the thing was moved since.
void Room::recover_drop(RigidBody* body, const Transform3D& pose) {
  const std::int64_t attempts = meta_int(body, "room_recovery_attempts");
  if (attempts >= RECOVERY_LIMIT) return;
  RoomHolds::hold_restored(body);
  body->set_transform(pose);
  body->set_linear_velocity(Vec3(0.0f));
  body->set_angular_velocity(Vec3(0.0f));
  const std::int64_t attempt = attempts + 1;
  body->set_meta("room_recovery_attempts", attempt);
  body->set_meta("room_recovery_pose", ZMP::pose(pose));
  // The first recovery may probe again at once; later ones wait out the cooldown, so a thing over
  // a hole does not drop and return without pause.
  body->set_meta("room_recovery_after", attempt == 1 ? std::int64_t(0) : tree()->now_ms() + RECOVERY_COOLDOWN_MS);
  log::line("ORVANE_THING_RECOVERY", "id=%s attempt=%d held=%s",
            log::escape(thing_id_of(body)).c_str(), int(attempt),
            attempt >= RECOVERY_LIMIT ? "true" : "false");
}

// Always false without a floor plane. The margin of 0.5 keeps a thing that merely sinks a little
// into the floor from being recovered.
bool Room::fell_below_floor(const RigidBody* body) const {
  const auto& floor = mesh_->floor_plane();
  return floor && floor->distance_to(world_to_room(body->global_position())) < -kBelowFloor;
}

bool Room::fell_below_rest(const RigidBody* body, const Transform3D& rest) {
  // The rest pose is in the body's parent frame: an app's root stands
  // anywhere in the room.
  const Node3D* parent = body->parent_3d();
  const Vec3 rest_at = parent ? parent->global_transform().xform(rest.origin) : rest.origin;
  return rest_at.y - body->global_position().y > kCheckpointFall;
}

// Reads the metadata again only when its serial has moved, so a step over many resting things
// costs one comparison each.
const Room::WatchedDrop& Room::fresh_flags(WatchedDrop& w) {
  if (w.meta_serial == w.body->meta_serial()) return w;
  w.paused = w.body->has_meta("room_paused");
  w.was_awake = w.body->has_meta("was_awake");
  w.settle_after_grab = w.body->has_meta("settle_after_grab");
  w.meta_serial = w.body->meta_serial();
  return w;
}

// Takes the flags by value because a listener reached through node_settled may change
// dropped_things_, and a reference into that vector could then dangle.
void Room::watch_thing(WatchedDrop flags, bool acquiring, bool floor_unknown, std::int64_t now) {
  RigidBody* body = flags.body;
  // A flag as the metadata holds it now: what the step read, unless this
  // very step changed the metadata since.
  const auto still = [&](bool read, const char* key) {
    return body->meta_serial() == flags.meta_serial ? read : body->has_meta(key);
  };
  if (flags.paused) {
    // A kinematically frozen thing is left to whatever is moving it.
    if (!body->is_kinematic_frozen() && recovery_probe_due(body, now)) release_supported_drop(body, acquiring, floor_unknown);
    return;
  }
  if (body->is_frozen()) return;
  if (fell_below_floor(body)) {
    // Without a stored rest pose the thing is held where it is now, which at least ends the fall.
    recover_drop(body, meta_pose(body, "rest_pose").value_or(body->transform()));
    return;
  }
  check_sleeping_support(body);
  // The support check may just have frozen the thing, and a held thing must not be reported as
  // settled.
  if (body->is_frozen()) return;
  if (!body->is_sleeping()) {
    // Marked once: a mark each step would move the metadata's serial, and
    // the next step would read every flag again.
    if (!still(flags.was_awake, "was_awake")) body->set_meta("was_awake", true);
    if (floor_unknown) keep_unsupported_drop(body);
    return;
  }
  // Asleep with neither mark means nothing happened since the last notice, so there is nothing to
  // report.
  if (!still(flags.was_awake, "was_awake") && !still(flags.settle_after_grab, "settle_after_grab")) return;
  RoomHolds::clear_drop_recovery(body);
  body->remove_meta("was_awake");
  if (SceneView* scene = SceneView::of(tree())) scene->node_settled(thing_id_of(body), body);
}

const Room::WatchedAppDrop& Room::fresh_flags(WatchedAppDrop& w) {
  if (w.meta_serial == w.body->meta_serial()) return w;
  w.restore_hold = w.body->has_meta("restore_hold");
  w.rest_pose = meta_pose(w.body, "rest_pose");
  w.meta_serial = w.body->meta_serial();
  return w;
}

// Takes one step for an app's thing: a held one waits for support, a fallen one goes back to its
// rest pose, and one that sleeps somewhere new makes that place its rest pose.
void Room::watch_app_drop(WatchedAppDrop flags, std::int64_t now) {
  RigidBody* body = flags.body;
  if (flags.restore_hold) {
    if (body->is_kinematic_frozen() || !recovery_probe_due(body, now)) return;
    auto [from, to] = RoomHolds::drop_segment(*body);
    RayQuery q;
    q.from = from;
    q.to = to;
    // Unlike the ray for room things, this one also accepts hits on layer 2.
    q.mask = 1 | 2;
    q.exclude.add(body->body_id());
    if (drop_has_support(body, PhysicsWorld::of(*tree()).cast_ray(q))) {
      body->remove_meta("restore_hold");
      RoomHolds::pause_for_room(body, false);
    }
    return;
  }
  if (body->is_frozen()) return;
  const std::optional<Transform3D>& rest = flags.rest_pose;
  // A known floor decides alone. Without one the fall is measured from the rest pose, and a thing
  // that has none is not recovered.
  const bool fallen = mesh_->floor_plane() ? fell_below_floor(body) : rest && fell_below_rest(body, *rest);
  if (fallen) {
    recover_drop(body, rest.value_or(body->transform()));
    return;
  }
  if (body->is_sleeping()) check_sleeping_support(body);
  // Comparing first avoids a write in each step, which would move the serial and defeat the cached
  // flags. A recovered thing that falls asleep where it was put therefore keeps its attempt count.
  if (body->is_sleeping() && !body->is_frozen() && (!rest || !rest->is_equal_approx(body->transform(), 1e-4f))) {
    body->set_meta("rest_pose", ZMP::pose(body->transform()));
    RoomHolds::clear_drop_recovery(body);
  }
}

void Room::pause_mesh_things() {
  mesh_pauses_things_ = true;
  for (Node* child : content_->children())
    if (auto* body = dynamic_cast<RigidBody*>(child); body && body->has_meta("thing_id")) RoomHolds::pause_for_room(body, true);
}

// Keeps both lists in step with the scene tree. A thing must carry thing_id before it enters
// content_, because that is tested only on entry.
void Room::watch_drops() {
  content_->child_entered.connect(this, [this](Node* child) {
    auto* body = dynamic_cast<RigidBody*>(child);
    if (body && body->has_meta("thing_id")) dropped_things_.push_back(WatchedDrop{.body = body});
  });
  // The list holds plain pointers, so an entry has to go before its body can be freed.
  content_->child_exiting.connect(
      this, [this](Node* child) { std::erase_if(dropped_things_, [child](const WatchedDrop& w) { return w.body == child; }); });
  SceneTree& t = *tree();
  t.group_joined.connect(this, [this](Node* n, std::string_view group) {
    if (group != RoomHolds::APP_DROPS) return;
    auto* body = dynamic_cast<RigidBody*>(n);
    if (body && std::none_of(app_drops_.begin(), app_drops_.end(), [body](const WatchedAppDrop& w) { return w.body == body; }))
      app_drops_.push_back(WatchedAppDrop{.body = body});
  });
  t.group_left.connect(this, [this](Node* n, std::string_view group) {
    if (group == RoomHolds::APP_DROPS) std::erase_if(app_drops_, [n](const WatchedAppDrop& w) { return w.body == n; });
  });
  // Bodies that joined the group before the connection was made sent no signal to this room, so
  // they are collected here.
  for (Node* n : t.nodes_in_group(RoomHolds::APP_DROPS))
    if (auto* body = dynamic_cast<RigidBody*>(n)) app_drops_.push_back(WatchedAppDrop{.body = body});
}

void Room::step_drops() {
  // The mesh step just worked out whether the mesh is still acquiring.
  const bool acquiring = mesh_pauses_things_;
  RoomHost* host = startup();
  const bool tracking_origin = mode_ != Mode::Desktop && host && host->origin();
  // The floor counts as unknown only where one could be expected: a tracked headset room or a room
  // with a mesh binding. Elsewhere a missing floor plane does not hold things back.
  const bool floor_unknown = !mesh_->floor_plane() && (tracking_origin || !mesh_binding_.empty());
  const std::int64_t now = tree()->now_ms();
  // By index: a listener of a step's notice may add or remove bodies, and
  // the lists are always read as they are now.
  for (std::size_t i = 0; i < dropped_things_.size(); ++i) {
    // If an entry is erased during its own step, the next one slides into its index and is passed
    // over until the following step.
    if (dropped_things_[i].body->is_visible()) watch_thing(fresh_flags(dropped_things_[i]), acquiring, floor_unknown, now);
  }
  for (std::size_t i = 0; i < app_drops_.size(); ++i) {
    RigidBody* body = app_drops_[i].body;
    if (body->is_visible() && content_->is_ancestor_of(body) && RoomHolds::app_started(*body))
      watch_app_drop(fresh_flags(app_drops_[i]), now);
  }
  // Cleared only after both loops, since each sleeping body has to see the same change.
  support_changed_ = false;
  mesh_->colliders().support_changed = false;
  mesh_->colliders().support_paged = false;
}

// Called with a floor just found, it puts back awake things that are already below it. Here any
// depth counts, not just more than 0.5. The rest pose is preferred to the checkpoint, and each
// thing then loses its checkpoint, including those that were frozen or asleep.
void Room::recover_below_new_floor(const Plane& floor) {
  for (Node* child : content_->children()) {
    auto* body = dynamic_cast<RigidBody*>(child);
    if (!body || !body->has_meta("drop_checkpoint")) continue;
    if (!body->is_frozen() && !body->is_sleeping() && floor.distance_to(world_to_room(body->global_position())) < 0.0f) {
      const auto back = meta_pose(body, "rest_pose");
      const auto checkpoint = meta_pose(body, "drop_checkpoint");
      if (back || checkpoint) recover_drop(body, back ? *back : *checkpoint);
    }
    body->remove_meta("drop_checkpoint");
  }
}

}  // namespace orv::shell
