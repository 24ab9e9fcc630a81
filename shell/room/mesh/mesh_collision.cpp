/*
 * Turns captured room mesh tiles into a surface that physics rays can hit, and decides when a room
 * counts as mapped. A call to begin binds a room and may start restoring its saved tiles; scan
 * then passes a fixed series of gates before it starts or steps a scheduler pass. Observed tiles
 * come back through a signal into archive_, which commit advances with the aim and drop segments.
 * Saving and sidecar reads also move forward from _process, so they do not depend on scan being
 * called. Surface queries take and return room coordinates, while the casts themselves run in
 * world space.
 */
#include "shell/room/mesh/mesh_collision.h"

#include <cmath>
#include <cstdio>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "shell/core/aim.h"
#include "shell/core/pointer_view.h"
#include "shell/core/room_holds.h"
#include "shell/room/mesh/room_mesh_feedback.h"
#include "shell/room/mesh/room_mesh_scheduler.h"
#include "shell/room/mesh/room_mesh_source_android.h"
#include "shell/room/mesh/room_mesh_tiles.h"

namespace orv::shell {

namespace {

// Casts look for the room (bit 1) and things (bit 2) together, mask 3, so that a thing in front of
// the mesh hides it instead of being looked through.
constexpr std::uint32_t kRoomAndThings = 1u | 2u;
constexpr std::uint32_t kThingsLayer = 2u;

// The statuses under which no capture can go on; scan ends its pass on them.
bool blocked_word(const std::string& status) {
  return status == RoomMeshTypes::STATUS_UNAVAILABLE || status == RoomMeshTypes::STATUS_PERMISSION ||
         status == RoomMeshTypes::STATUS_LOST;
}

// Two hits this close (metres) are the same point on a seam.
constexpr float kSeam = 1e-5f;

// The cell stored on a tile's body as three integers, or nothing for a null node, a node that is
// no collision object, or a body without that record.
std::optional<Vec3i> tile_of(const Node* node) {
  const auto* body = dynamic_cast<const CollisionObject*>(node);
  if (!body) return std::nullopt;
  const Record key = body->get_meta("mesh_tile");
  if (!key.is_array() || key.size() != 3) return std::nullopt;
  return Vec3i(key[0].get<int>(), key[1].get<int>(), key[2].get<int>());
}

}  // namespace

MeshCollision::MeshCollision() : Node3D("MeshCollision"), archive_(*this) {
  auto scheduler = std::make_unique<RoomMeshScheduler>();
  scheduler_ = add_child(std::move(scheduler));
  // Stepped from `scan`, never by itself.
  scheduler_->set_process(false);
  // If the tree also stepped the scheduler, passes would advance behind the gates that scan checks
  // first.
  scheduler_->set_physics_process(false);
  scheduler_->set_archive_tiles(&archive_.archive());
  scheduler_->tile_observations.connect(this, [this](const std::vector<TilePtr>& tiles) { archive_.queue(tiles); });
  // feedback_ is created only further down, so the callback checks it and reports 0 regions until
  // then.
  scheduler_->page_counts = [this] {
    return std::pair<int, int>(int(archive_.tiles().size()), feedback_ ? feedback_->wire_region_count() : 0);
  };
  feedback_ = add_child(std::make_unique<RoomMeshFeedback>());
  feedback_->set_wire_archive(&archive_.archive());
  set_process(true);
}

MeshCollision::~MeshCollision() = default;

std::int64_t MeshCollision::now_ms() const { return tree() ? tree()->now_ms() : 0; }

void MeshCollision::_enter_tree() {
  // The user directory comes from the tree, so the store cannot be made in the constructor.
  // Entering a tree again keeps the existing store.
  if (!store_) store_ = std::make_unique<RoomMeshStore>(tree()->paths().user_dir());
}

void MeshCollision::_process(double) {
  step_sidecar();
  save_when_stable(now_ms());
}

// ---- Binding ---------------------------------------------------------------------------------

void MeshCollision::begin(const std::string& room_id, const std::string& binding, Probe probe,
                          const std::optional<Plane>& known_floor, const Vec3& floor_up, bool same_unbound_frame,
                          const std::string& legacy_planes_path, bool archive_only) {
  // Two empty bindings compare equal but prove nothing about the frame, so an unbound room matches
  // only when the caller says that the frame is the same.
  const bool matches = room_id == room_id_ && binding == binding_ && archive_only == archive_only_ &&
                       (!binding.empty() || same_unbound_frame);
  // Must come before the assignments below: reset flushes while room_id_ and binding_ still name
  // the old room, and it clears probe_, which would lose the new probe.
  if (!matches) reset(RoomMeshTypes::STATUS_UNAVAILABLE);
  // Saving becomes possible again; a job still holding the old gate keeps
  // seeing it suspended.
  if (gate_->suspended()) gate_ = std::make_shared<CheckpointGate>();
  room_id_ = room_id;
  binding_ = binding;
  archive_only_ = archive_only;
  legacy_planes_path_ = legacy_planes_path;
  probe_ = std::move(probe);
  // Makes the next scan start a fresh pass, even when the room and its archive are kept.
  started_ = false;
  pause_growth();
  set_status_for_archive();
  update_floor(known_floor);
  scheduler_->set_floor_up(floor_up);
  if (!archive_.archive().empty()) {
    // A re-lock of the same binding keeps its archive.
    cache_installing_ = true;
    // The kept tiles count as a mapped room at once; restore_settling lowers cache_installing_
    // once nothing is left to install.
    mapped_ = true;
    return;
  }
  // One restore attempt per matching room: a repeated begin tries again only if no attempt was
  // made (start time -1) or the last one found the file unreadable.
  if (!finished_ && !reading_sidecar() && (!matches || cache_attempt_start_ < 0 || unreadable_)) {
    open_cache_attempt();
    if (!binding_.empty()) load_requested_ = true;
  }
  if (load_requested_) {
    step_sidecar();
  } else if (binding_.empty() && !finished_) {
    // Without a binding there is nothing to restore, so the probe runs now. Otherwise it waits for
    // scan, which takes it after the sidecar read and the restore.
    take_probe();
    set_status_for_archive();
    cache_result_ = "no frame binding";
    if (!provider_available()) log_cache();
  }
}

void MeshCollision::take_probe() {
  if (!probe_) return;
  // Moved out and cleared before the call, so each probe runs once and one stored during the call
  // is not wiped afterwards.
  Probe probe = std::move(probe_);
  probe_ = nullptr;
  readiness_ = probe();
}

void MeshCollision::set_status_for_archive() {
  // Archived tiles outrank the probe's answer: a room with tiles reads as held even if the
  // provider is not ready.
  status_ = archive_.archive().empty() ? readiness_ : std::string(RoomMeshTypes::STATUS_HELD);
}

// A negative time makes the next step_capture restart the no-growth clock instead of counting the
// pause as time without growth.
void MeshCollision::pause_growth() { growth_time_ = -1.0; }

// ---- Capture -----------------------------------------------------------------------------------

void MeshCollision::scan(double now, const Vec3& head_world, const Vec3& wearer_world,
                         const std::optional<GazeRay>& gaze) {
  const Transform3D room_from_world = global_transform().affine_inverse();
  focus_ = room_from_world * head_world;
  wearer_ = room_from_world * wearer_world;
  // The order of the gates matters: a running read comes first, then a pending clear after forget,
  // then the restore. Capturing before these end would mix new tiles with ones about to arrive or
  // vanish.
  step_sidecar();
  if (reading_sidecar()) return;
  if (forgetting_) {
    if (archive_.clear_pending()) return;
    forgetting_ = false;
  }
  if (cache_installing_ && restore_settling(now)) return;
  // A finished room only lets the scheduler complete work it already holds; no new pass starts
  // until scan_more.
  if (finished_) {
    scheduler_->finish_job();
    return;
  }
  if (probe_) {
    take_probe();
    set_status_for_archive();
  }
  // An explicit refresh gets past an unavailable provider, so the wearer can try again; without
  // one the scan stops here.
  if (!provider_available() && !refreshed_) {
    log_cache();
    return;
  }
  if (!started_ || refreshed_) start_pass(now);
  if (!blocked_word(scheduler_->status())) {
    step_capture(now, head_world, gaze);
    if (finished_) return;
  }
  // Asked again because the step above can itself move the scheduler into a blocked status.
  if (blocked_word(scheduler_->status())) return end_blocked_pass();
  settle_pass(now);
}

bool MeshCollision::restore_settling(double) {
  // Still settling while the archive has budget marks or pending tiles; scan waits and does not
  // capture.
  if (archive_.budget_marked() || !archive_.pending().empty()) return true;
  cache_installing_ = false;
  if (live()) {
    cache_result_ = "tiles=" + std::to_string(archive_.archive().size());
    mapped_ = true;
    saved_until_ = now_ms() + SAVED_DISPLAY_MS;
    log_cache();
  } else {
    cache_result_ = "no usable cached tiles";
  }
  return false;
}

void MeshCollision::start_pass(double now) {
  // Read before refreshed_ is cleared below. Only a refresh or a room not yet mapped goes back to
  // mapping, so re-locking a mapped room does not show it as scanning again.
  const bool refresh = refreshed_;
  mapping_ = refresh || !mapped_;
  if (refresh) saved_until_ = 0;
  // Colliders captured earlier already count as live contact; a surface made only of restored
  // tiles does not.
  scan_has_live_ = live() && archive_.has_captured_collider();
  first_live_ = -1.0;
  scheduler_->refresh(refresh);
  started_ = true;
  refreshed_ = false;
  pass_start_ = now;
}

void MeshCollision::step_capture(double now, const Vec3& head_world, const std::optional<GazeRay>& gaze) {
  const std::size_t tiles = archive_.archive().size();
  // The clock restarts only when the tile count exceeds the last recorded one. With 40 tiles
  // recorded, a 41st restarts it, while a changed tile or a drop to 39 does not.
  if (growth_time_ < 0.0 || tiles > growth_tiles_) {
    growth_time_ = now;
    growth_tiles_ = tiles;
  } else if (now - growth_time_ >= FINISH_NO_GROWTH_SECONDS && finish_room()) {
    return;
  }
  const bool headset = dynamic_cast<RoomMeshSourceAndroid*>(scheduler_->source()) != nullptr;
  const double poll = headset && mapped_ && !mapping_ ? MAPPED_HEADSET_POLL_SECONDS : RoomMeshTypes::POLL_SECONDS;
  const bool was_staging = scheduler_->staging();
  scheduler_->step(now, head_world, poll, gaze);
  // Staging that ends during this step also counts as live contact, even if no new collider was
  // installed for it.
  if (was_staging && !scheduler_->staging() && live()) scan_has_live_ = true;
}

void MeshCollision::end_blocked_pass() {
  log_cache();
  readiness_ = scheduler_->status();
  set_status_for_archive();
  mapping_ = false;
  mapped_ = !archive_.archive().empty();
}

void MeshCollision::settle_pass(double now) {
  // After the timeout, a live room that is still staging is accepted as mapped. One with nothing
  // live, pending or shown is declared to have no mesh.
  if (now - pass_start_ >= SCAN_TIMEOUT) {
    if (mapping_ && live() && scheduler_->staging()) {
      mapping_ = false;
      mapped_ = true;
    } else if (!live() && (archive_.clear_pending() || feedback_->tiles().empty()) && archive_.pending().empty()) {
      no_mesh_ = true;
      log_cache();
    }
  }
  // Any pending or live tile withdraws the no-mesh verdict, so a late first tile recovers without
  // a reset.
  if (!archive_.pending().empty() || live()) no_mesh_ = false;
  status_ = no_mesh_ ? std::string(RoomMeshTypes::STATUS_NO_MESH) : scheduler_->status();
  const bool settled_word = status_ == RoomMeshTypes::STATUS_LIVE || status_ == RoomMeshTypes::STATUS_HELD;
  if (!mapping_ || scheduler_->staging() || !scan_has_live_ || !live() || !settled_word) return;
  // Set once per pass, so a short lapse in the conditions above does not restart the dwell.
  if (first_live_ < 0.0) first_live_ = now;
  if (now - first_live_ < FIRST_CONTACT_DWELL) return;
  // Two ways to end mapping after the dwell: the scheduler holds with nothing pending and
  // MAPPING_MIN has passed since the pass began, or MAPPING_SOFT_SETTLE has passed since first
  // contact, whatever is still arriving.
  const bool settled = status_ == RoomMeshTypes::STATUS_HELD && archive_.pending().empty() && now - pass_start_ >= MAPPING_MIN;
  if (settled || now - first_live_ >= MAPPING_SOFT_SETTLE) {
    mapping_ = false;
    mapped_ = true;
  }
}

void MeshCollision::commit(const std::optional<MeshSegment>& aim, const std::optional<MeshSegment>& drop) {
  archive_.commit(aim, drop);
}

void MeshCollision::collider_installed(const MeshTile& tile) {
  if (!tile.saved) scan_has_live_ = true;
  // Time from the start of the cache attempt to its first collider: an attempt at 5000 ms with a
  // collider at 5320 ms stores 320. Later colliders leave it alone, since it is no longer
  // negative.
  if (cache_attempt_start_ >= 0 && first_collider_ms_ < 0) first_collider_ms_ = now_ms() - cache_attempt_start_;
  if (!cache_installing_) log_cache();
  // Corrects the status right away, without waiting for the next scan to pass through settle_pass.
  if (no_mesh_) {
    no_mesh_ = false;
    status_ = scheduler_->status();
  }
}

Node3D* MeshCollision::paging_content() const {
  Node* room = parent();
  return room ? dynamic_cast<Node3D*>(room->find_child("Content")) : nullptr;
}

MeshSegment MeshCollision::drop_segment(const RigidBody& body) const { return RoomHolds::drop_segment(body); }

// ---- Fences and resets ---------------------------------------------------------------------------

void MeshCollision::suspend_contact() { archive_.suspend_contact(); }

void MeshCollision::fence(const std::string& next) {
  // Fencing again with the same status does nothing, so repeated calls do not keep resetting the
  // scheduler.
  if (archive_.fenced() && status_ == next) return;
  suspend_contact();
  scheduler_->reset(false, false);
  // Tiles not yet installed are dropped, but the archive stays, so begin can take the same room up
  // again.
  archive_.drop_pending();
  feedback_->reset_patch();
  feedback_->reset_overlay();
  status_ = next;
  started_ = refreshed_ = mapping_ = false;
}

void MeshCollision::reset(const std::string& next, bool wait_for_capture) {
  flush(true);
  scheduler_->reset(false, wait_for_capture);
  // Moves on so that work begun for the old room can be told from work for the next one; forget
  // does the same.
  ++generation_;
  checkpoint_blocked_ = load_requested_ = unreadable_ = false;
  archive_.clear();
  focus_ = wearer_ = Vec3(0.0f);
  fence(next);
  archive_.mark_clear();
  forgetting_ = cache_installing_ = false;
  cache_result_.clear();
  cache_attempt_start_ = first_collider_ms_ = -1;
  saved_until_ = 0;
  // fence returns early when already fenced with this status, so reset repeats its clean-up here
  // and in the flags below.
  feedback_->reset_patch();
  feedback_->reset_overlay();
  status_ = readiness_ = next;
  finished_ = false;
  saved_floor_.reset();
  probe_ = nullptr;
  pause_growth();
  started_ = refreshed_ = dirty_ = no_mesh_ = mapping_ = mapped_ = scan_has_live_ = false;
  archive_.near_support = false;
  save_deadline_ = 0;
  pass_start_ = first_live_ = -1.0;
}

Error MeshCollision::suspend_checkpoints(const std::function<Error()>& persist_preference) {
  // The gate closes before reset, because reset flushes. If suspending fails, the error is
  // returned and the room stays as it was.
  const Error e = gate_->suspend(persist_preference);
  if (e != Error::Ok) return e;
  reset(RoomMeshTypes::STATUS_UNAVAILABLE, false);
  update_floor(std::nullopt);
  return e;
}

// ---- Capture controls ------------------------------------------------------------------------------

void MeshCollision::refresh(Probe probe) {
  // Ignored once the room is finished; scan_more reopens it. An empty probe keeps the one already
  // waiting, and the flag is used up by the next start_pass.
  if (finished_) return;
  if (probe) probe_ = std::move(probe);
  refreshed_ = true;
}

bool MeshCollision::finish_room() {
  // Refused during a sidecar read or after an unreadable one, because finishing marks the room
  // dirty and due for saving at once.
  if (finished_ || reading_sidecar() || unreadable_) return false;
  finished_ = true;
  save_failed_ = false;
  scheduler_->finish_capture();
  archive_.drop_replacements();
  mapping_ = refreshed_ = false;
  checkpoint_capture();
  return true;
}

void MeshCollision::scan_more(Probe probe) {
  if (!finished_) return;
  // mapped_ is kept, so the pass that follows adds to the room without returning to the mapping
  // phase, unless it was never mapped.
  finished_ = started_ = false;
  probe_ = std::move(probe);
  pause_growth();
  checkpoint_capture();
}

void MeshCollision::checkpoint_capture() {
  dirty_ = true;
  // At least 1, because 0 is what reset and forget store for no deadline, and now_ms answers 0
  // outside a tree.
  save_deadline_ = std::max<std::int64_t>(now_ms(), 1);
  save_when_stable(now_ms());
}

void MeshCollision::forget(Probe probe) {
  feedback_->reset_matrix();
  ++generation_;
  load_requested_ = false;
  if (cache_attempt_start_ >= 0) cache_result_ = "forgotten";
  cache_installing_ = false;
  saved_until_ = 0;
  scheduler_->hold(true);
  scheduler_->clear_floor_candidate();
  // No save may recreate the file once it is gone.
  if (task_ && job_->saving) finish_io();
  // A failure is only logged; the tiles in memory are erased all the same.
  if (!store_->forget(room_id_)) log::warn("Could not forget the room mesh of %s", log::escape(room_id_).c_str());
  unreadable_ = started_ = finished_ = false;
  if (probe) probe_ = std::move(probe);
  saved_floor_.reset();
  pause_growth();
  refreshed_ = false;
  archive_.erase_all();
  // Keeps scan from capturing until the archive has worked off the clear, so new tiles do not meet
  // the old ones.
  forgetting_ = true;
  mapping_ = mapped_ = false;
  archive_.near_support = false;
  no_mesh_ = true;
  status_ = RoomMeshTypes::STATUS_NO_MESH;
  // Nothing is left to write, and a save still due would store the emptied room.
  dirty_ = false;
  save_deadline_ = 0;
}

// ---- Floor and classification -----------------------------------------------------------------------

void MeshCollision::set_floor(const std::optional<Plane>& plane, bool observed) {
  // Compared before update_floor overwrites floor_plane_; afterwards the planes would match and an
  // observed change would never be saved.
  if (observed && !same_plane(plane, floor_plane_)) dirty_ = true;
  update_floor(plane);
}

void MeshCollision::update_floor(const std::optional<Plane>& plane) {
  // The scheduler is told each time, but the archive only on a real change.
  scheduler_->set_floor_plane(plane);
  if (same_plane(plane, floor_plane_)) return;
  floor_plane_ = plane;
  archive_.floor_changed();
}

Vec3 MeshCollision::up() const {
  // World up in room coordinates, since the room node may be rotated.
  return normalized(global_transform().basis.xform_inv(Vec3(0, 1, 0)));
}

std::string MeshCollision::classify(const Vec3& point, const Vec3& normal) const {
  // Level faces are sorted by height above the floor. One lower than TABLE_Y but more than
  // SUPPORT_REACH from the floor is neither table nor floor, and without a known floor no level
  // face is either.
  const float v = glm::dot(normal, up());
  if (v >= UP_DOT && floor_plane_) {
    const float h = floor_plane_->distance_to(point);
    if (h >= TABLE_Y) return RoomMeshTypes::KIND_TABLE;
    if (std::abs(h) <= SUPPORT_REACH) return RoomMeshTypes::KIND_FLOOR;
  }
  if (std::abs(v) <= WALL_DOT) return RoomMeshTypes::KIND_WALL;
  return RoomMeshTypes::KIND_ANY;
}

// ---- Surface queries ----------------------------------------------------------------------------------

MeshHit MeshCollision::surface_hit(const Vec3& origin, const Vec3& direction, const std::string& kind, float reach,
                                   const Exclusions& exclude) const {
  if (status_ == RoomMeshTypes::STATUS_PERMISSION) return RoomMeshTypes::miss(PERMISSION_GUIDE);
  if (status_ == RoomMeshTypes::STATUS_LOST) return RoomMeshTypes::miss(RoomMeshTypes::WAITING);
  if (!usable()) return RoomMeshTypes::miss(UNAVAILABLE_MISS);
  const bool floor = kind == RoomMeshTypes::KIND_FLOOR;
  // A floor query may go on before any tile is live, as long as the floor proxy exists to answer
  // it.
  if (!live() && !(floor && floor_proxy_)) return RoomMeshTypes::miss(NOT_LIVE_MISS);
  const std::string aim_miss = kind == RoomMeshTypes::KIND_TABLE ? RoomMeshTypes::TABLE_MISS : AIM_MISS;
  if (!is_finite(origin) || !is_finite(direction) || direction == Vec3(0.0f) || !tree())
    return RoomMeshTypes::miss(aim_miss);
  RayQuery q;
  q.from = to_global(origin);
  q.to = to_global(origin + normalized(direction) * reach);
  q.mask = kRoomAndThings;
  q.collide_with_areas = true;
  q.hit_back_faces = true;
  q.exclude = exclude;
  // Only floor queries may meet the proxy; otherwise it could stand in for a real surface in a
  // table or wall query.
  if (!floor) q.exclude.add(floor_proxy_);
  PhysicsWorld& world = PhysicsWorld::of(*tree());
  const auto cast = [&](RayQuery query) {
    PointerHit found;
    if (PointerView* pointer = PointerView::of(tree())) {
      found = pointer->cast_with_strip(world, query);
    } else if (auto h = world.cast_ray(query); h && h->collider) {
      found.collider = Ref<Node>(h->collider);
      found.position = h->position;
      found.normal = h->normal;
      found.rid = h->body;
      found.present = true;
    }
    return found;
  };
  PointerHit hit = cast(q);
  // A ray down the seam of two tiles meets both at once; the tile whose
  // cell holds the point answers, as everywhere else in the room.
  if (const std::optional<Vec3i> met = tile_of(hit.collider.get())) {
    const Vec3i cell = RoomMeshTypes::tile_key(to_local(hit.position)).vec();
    if (*met != cell) {
      // Casts again without the first body, to see whether the tile that owns the cell lies at the
      // same point.
      RayQuery past = q;
      past.exclude.add(hit.rid);
      const PointerHit other = cast(past);
      // Squared distances save a root: hits 0.000005 m apart give 2.5e-11, within the limit of
      // 1e-10, while 0.00002 m apart gives 4e-10 and the first hit stands.
      const bool same_point = length_squared(other.position - hit.position) <= kSeam * kSeam;
      if (other && same_point && tile_of(other.collider.get()) == cell) hit = other;
    }
  }
  const auto* collider = dynamic_cast<const CollisionObject*>(hit.collider.get());
  if (!hit || !collider) return RoomMeshTypes::miss(aim_miss);
  if (collider->collision_layer() & kThingsLayer) return RoomMeshTypes::miss(THING_MISS);
  MeshHit out;
  out.point = to_local(hit.position);
  out.normal = normalized(global_transform().basis.xform_inv(hit.normal.value_or(Vec3(0.0f))));
  // The proxy carries no tile record, so it must be answered before the record is checked below.
  if (floor && hit.rid == floor_proxy_) {
    out.ok = true;
    out.kind = RoomMeshTypes::KIND_FLOOR;
    return out;
  }
  const Record tile = collider->get_meta("mesh_tile");
  if (!tile.is_array() || tile.size() != 3) return RoomMeshTypes::miss(aim_miss);
  // Without a floor the height of a level face is unknown, so a table query says so instead of
  // reporting a plain miss.
  if (glm::dot(out.normal, up()) >= UP_DOT && !floor_plane_ && kind == RoomMeshTypes::KIND_TABLE)
    return RoomMeshTypes::miss(FLOOR_UNKNOWN);
  out.kind = classify(out.point, out.normal);
  // KIND_ANY accepts every face, yet the hit still carries the kind it was classified as.
  if (kind != RoomMeshTypes::KIND_ANY && kind != out.kind) return RoomMeshTypes::miss(aim_miss);
  out.ok = true;
  out.tile = Vec3i(tile[0].get<int>(), tile[1].get<int>(), tile[2].get<int>());
  out.collider = const_cast<CollisionObject*>(collider);
  return out;
}

MeshHit MeshCollision::support_at(const Vec3& point, const std::string& kind) const {
  const Vec3 u = up();
  // Starts SUPPORT_REACH above the point and casts twice that far down, so it finds a surface up
  // to one reach above or below the point.
  return surface_hit(point + u * SUPPORT_REACH, -u, kind, 2.0f * SUPPORT_REACH);
}

// ---- Status ------------------------------------------------------------------------------------------------

std::string MeshCollision::presentation_status() const {
  // The first match wins, so the order ranks the messages: restoring, then the save state of a
  // finished room, a failed save, the brief saved notice, held, and last the capture status.
  if (reading_sidecar() || cache_installing_) return RoomMeshTypes::STATUS_RESTORING;
  const bool fenced = archive_.fenced();
  if (finished_ && !fenced) {
    if (binding_.empty() || save_failed_) return RoomMeshTypes::STATUS_NOT_SAVED;
    // Finished is shown only once no change is unsaved and no task is running.
    if (dirty_ || task_) return RoomMeshTypes::STATUS_SAVING;
    return RoomMeshTypes::STATUS_FINISHED;
  }
  // A failed save shows during capture too, until a save succeeds.
  if (save_failed_ && !fenced) return RoomMeshTypes::STATUS_NOT_SAVED;
  if (now_ms() < saved_until_ && !fenced) return RoomMeshTypes::STATUS_SAVED;
  if (!mapping_ && mapped_ && !fenced) return RoomMeshTypes::STATUS_HELD;
  const bool scanning_word = status_ == RoomMeshTypes::STATUS_SCANNING || status_ == RoomMeshTypes::STATUS_LIVE ||
                             status_ == RoomMeshTypes::STATUS_HELD;
  // While mapping, live and held also read as scanning, so the display does not flicker between
  // them.
  if (mapping_ && scanning_word) return RoomMeshTypes::STATUS_SCANNING;
  return status_;
}

std::string MeshCollision::readout() const {
  char out[256];
  // Active tiles over archived ones, such as 12/40. Text beyond the buffer is cut off.
  std::snprintf(out, sizeof out, "Mesh: %s \u00b7 %d/%d active tiles \u00b7 %.2f ms cook",
                RoomMeshTypes::status_text(presentation_status()).c_str(), int(archive_.tiles().size()),
                int(archive_.archive().size()), archive_.install_ms());
  return out;
}

// ---- Visuals ----------------------------------------------------------------------------------------------

void MeshCollision::show_hit(const MeshHit& hit, const std::optional<MeshSegment>& segment) {
  const CellSet pending = archive_.pending_keys();
  // On a table miss the hit already shown may stay if the feedback agrees to keep it for this
  // segment; every other result replaces it.
  if (segment && !hit.ok && hit.reason == RoomMeshTypes::TABLE_MISS &&
      feedback_->keep_hit(segment->first, segment->second, {}, pending))
    return;
  feedback_->show_hit(hit, {}, pending, segment);
}

void MeshCollision::update_overlay() {
  // A fence or a pending clear hides the overlay even when the wearer has it switched on.
  feedback_->present_overlay(overlay_ && !archive_.fenced() && !archive_.clear_pending() &&
                             (usable() || provider_available()));
}

}  // namespace orv::shell
