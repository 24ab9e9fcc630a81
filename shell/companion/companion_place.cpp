// Where the companion's avatar is: the floor probe of the standing avatar,
// the hovering avatar's flight, spawning and removing the actor, and the
// per-frame and per-physics-frame steps.

#include "engine/assets/model_asset.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/companion/companion.h"
#include "shell/companion/companion_actor.h"
#include "shell/companion/pipsel_flight.h"
#include "shell/companion/reply_player.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"

namespace orv::shell {

namespace {
// Reads the point without checking it, so callers look at "ok" first.
Vec3 point_of(const Record& hit) {
  const Record& p = hit["point"];
  return Vec3(float(rec::to_double(p[0])), float(rec::to_double(p[1])), float(rec::to_double(p[2])));
}
// A rotation about `up` whose +z points along the horizontal part of `toward`.
Basis facing_about(const Vec3& up, const Vec3& toward) {
  // Taking out the part along `up` leaves the horizontal one: with up (0, 1, 0) and toward (3, 2,
  // 4), z is (0.6, 0, 0.8). When `toward` runs along `up` nothing is left, and the identity basis
  // is returned.
  const Vec3 z = normalized(toward - up * glm::dot(toward, up));
  if (length_squared(z) == 0.0f) return Basis();
  return Basis(normalized(glm::cross(up, z)), up, z);
}
}  // namespace

const Camera* Companion::camera() const {
  Viewport* vp = Viewport::of(this);
  return vp ? vp->camera() : nullptr;
}

// ---- The actor ---------------------------------------------------------------------------------

void Companion::invalidate_placement() {
  // Without an actor this does nothing, so _process can call it on each frame that lacks fresh
  // surfaces.
  if (!actor_) return;
  voice_mode_changed();
  // Must come before remove_actor: interruption() needs the actor to tell what was cut, and
  // without it no cancel event would be sent.
  cancel_reply();
  remove_actor();
  probe_at_ = tree()->now_ms() + PROBE_MS;
}

void Companion::remove_actor() {
  CompanionActor* a = actor_.get();
  // The reference is cleared first, so other code sees no actor while the hidden node waits to be
  // freed.
  actor_ = Ref<CompanionActor>();
  if (!a) return;
  a->hide();
  a->set_process(false);
  a->queue_free();
}

void Companion::spawn(const ModelAsset& avatar, const Transform3D& pose, bool floating) {
  Room* r = room();
  if (!r) return;
  auto actor = std::make_unique<CompanionActor>();
  // The importer makes no spring-bone nodes, so there are none to remove.
  Node3D* model = actor->add_child(avatar.instance(avatar_name_));
  actor->set_model(model);
  actor->set_transform(pose);
  if (floating) {
    actor->set_flight(std::make_unique<PipselFlight>());
    // Stays hidden until the flight's step has found a clear place and shows it.
    actor->hide();
  }
  // The room owns the actor from here on; `actor_` only refers to it.
  actor_ = Ref<CompanionActor>(r->add_child(std::move(actor)));
}

// ---- Every frame -----------------------------------------------------------------------------------

void Companion::_process(double) {
  RoomView* r = RoomView::of(tree());
  if (!r || !r->surface_frame_fresh()) {
    invalidate_placement();
    return;
  }
  // Runs ahead of the returns below, so held messages move on whichever avatar is in use.
  apply_held();
  if (avatar_name_ != "Tavelle" || avatar_failed_) return;
  const std::int64_t now = tree()->now_ms();
  if (now < probe_at_) return;
  const Camera* cam = camera();
  if (!cam) return;
  // Set before probing, so a probe that finds no floor is also repeated only after PROBE_MS.
  probe_at_ = now + PROBE_MS;
  probe_floor(*cam);
}

void Companion::probe_floor(const Camera& cam) {
  Room* r = room();
  if (!r) return;
  // The head and the up direction are taken into room space, where the actor's position and the
  // floor probes are expressed.
  const Transform3D head = r->world_to_room(cam.global_transform());
  const Vec3 up = r->direction_to_room(Vec3(0.0f, 1.0f, 0.0f));
  if (actor_) check_standing(head, up);
  else find_floor(head, up);
}

// A floor that moved (or went) under the avatar removes it.
void Companion::check_standing(const Transform3D& head, const Vec3& up) {
  const Vec3 at = actor_->position();
  // The probe starts a little above the head's height over the avatar's origin, within limits: a
  // head 1.8 above gives 1.9, one 1.2 above gives 1.3, raised to 1.65. The reach of height + 0.06
  // ends just below the origin, so a floor that sank further is not hit.
  const float height = std::clamp(glm::dot(head.origin - at, up) + 0.1f, 1.65f, 2.6f);
  const Record hit = room()->clear_floor_below(at + up * height, height + 0.06f);
  if (!rec::get_bool(hit, "ok") || glm::length(point_of(hit) - at) > STAND_TOLERANCE) invalidate_placement();
}

void Companion::find_floor(const Transform3D& head, const Vec3& up) {
  const Vec3 forward = -head.basis[2];
  const Vec3 ahead = normalized(forward - up * glm::dot(forward, up));
  // Looking straight up or down gives no direction to place the avatar in; a later probe tries
  // again.
  if (length_squared(ahead) == 0.0f) return;
  const Vec3 right = glm::cross(ahead, up);
  // The order of FLOOR_OFFSETS is the order of preference, as the first offset with clear floor
  // ends the search.
  for (const FloorOffset& o : FLOOR_OFFSETS) {
    const Record hit = room()->clear_floor_below(head.origin + ahead * o.ahead + right * o.right, FLOOR_REACH);
    if (!rec::get_bool(hit, "ok")) continue;
    const std::shared_ptr<const ModelAsset> avatar = loaded_avatar();
    if (!avatar) return;
    const Vec3 at = point_of(hit);
    spawn(*avatar, Transform3D(facing_about(up, head.origin - at), at), false);
    log::line("ORVANE_COMPANION", "placed floor=%s world_y=%.3f", rec::get_string(hit, "source").c_str(),
              double(actor_ ? actor_->global_position().y : at.y));
    return;
  }
}

// ---- Every physics frame (the hovering avatar) --------------------------------------------------------

void Companion::_physics_process(double delta) {
  RoomView* r = RoomView::of(tree());
  const Camera* cam = camera();
  if (!r || !r->surface_frame_fresh() || !cam) return;
  if (!actor_) {
    const std::shared_ptr<const ModelAsset> avatar = loaded_avatar();
    if (!avatar) return;
    // The identity pose is only a placeholder; the flight step below sets the real one before
    // showing the actor.
    spawn(*avatar, Transform3D(), true);
  }
  if (!actor_ || !actor_->flight()) return;
  Pointer* pointer = tree()->singleton<Pointer>();
  const AimRay gaze = pointer ? pointer->live_gaze_ray() : AimRay();
  const bool speaking = actor_->state() == ActorState::Speaking && actor_->playback()->has_audio();
  actor_->flight()->step(*actor_, *cam, gaze, speaking, delta);
}

}  // namespace orv::shell
