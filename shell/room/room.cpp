/*
 * Ties virtual content to the physical room as a scene node: it settles on headset, PC or desktop
 * mode in the deferred start, moves itself to the locked room frame and reports its state to the
 * hub. PC and desktop requests lock at once, while the headset's automatic and QR requests first
 * go to Searching. Publishing a state other than Locked stops the planes and holds bodies that
 * could lose their support. Ray and floor queries and the physics steps need a fresh frame. With
 * mapping off the content is hidden and the room stays session only.
 */
#include "shell/room/room.h"

#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "shell/core/link.h"
#include "shell/core/zmp.h"
#include "engine/render/material.h"
#include "engine/scene/visual_instance.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "shell/room/anchor_store.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_scheduler.h"
#include "shell/room/mesh/room_mesh_store.h"
#include "engine/xr/xr_tracker.h"
#include "shell/core/pointer_view.h"
#include "shell/core/room_holds.h"
#include "shell/core/room_host.h"
#include "shell/room/planes/android_source.h"
#include "shell/room/planes/room_planes.h"
#include "shell/room/qr_lock.h"

namespace orv::shell {

Room::Room() : Node3D("Room") {}

Room::~Room() = default;

void Room::_enter_tree() {
  if (content_) return;  // entering again after a reparent
  SceneTree& t = *tree();
  if (t.os().has_feature("vistel_preview")) {
    mapping_enabled_ = false;
  } else {
    // On unless the file says false; a missing or unreadable file keeps it on.
    Settings s;
    if (s.load(t.paths().user(SETTINGS)) == Error::Ok) {
      Record v = s.get("room", "mapping_enabled");
      mapping_enabled_ = !(v.is_boolean() && !v.get<bool>());
    }
  }
  content_ = make_child<Node3D>("Content");
  watch_drops();
  dim_overlay_ = std::make_shared<StandardMaterial>();
  dim_overlay_->shading = ShadingMode::Unshaded;
  dim_overlay_->transparency = Transparency::Alpha;
  dim_overlay_->depth_draw = DepthDraw::Never;
  dim_overlay_->albedo_color = Color(0, 0, 0, 0.55f);
  surfaces_ = make_child<Surfaces>();
  mesh_ = make_child<MeshCollision>();
  mesh_->scheduler()->set_room(this);
  mesh_->planes_restored.connect(this, [this](const std::vector<PlaneRecord>& snapshot) { restore_mesh_planes(snapshot); });
  planes_ = make_child<RoomPlanes>(std::make_unique<AndroidSource>(t));
  planes_->set_origin_in_world([this] { return origin_transform(); });
  probe_.setup(planes_);
  planes_->changed.connect(this, [this] { checkpoint_planes(); });
  relock_fits_.set_tree(&t);
  relock_planes_ = std::make_unique<TrackedRelockPlanes>(*planes_, [this](bool tracking) { step_planes(tracking); });
  // After the pointer and the other nodes of the default priority.
  set_physics_process_priority(1);
  set_physics_process(true);
  set_process(true);
}

void Room::_ready() {
  if (Link* link = tree()->singleton<Link>()) {
    link->connected.connect(this, [this](const std::string& session, const std::string& room) {
      on_hub_connected(session, room);
    });
    link->final_say.connect(this, [this](const Record& say) { cancel_table_on_command(say); });
  }
  // Subscribed here, before the voice service's start subscribes: the voice
  // service copies the capture, so the table must already be in it.
  if (PointerView* pointer = PointerView::of(tree())) {
    pointer->talk_started.connect(this, [this](const std::string&) { capture_table_plane(); });
  }
  // The start-up scene must exist when the rest of the start runs.
  call_deferred([this] { deferred_start(); });
}

RoomHost* Room::startup() const { return tree() ? RoomHost::of(*tree()) : nullptr; }

void Room::deferred_start() {
  SceneTree& t = *tree();
  Viewport* vp = Viewport::of(this);
  if (vp && vp->use_xr()) {
    // Without the start-up scene the room stays uninitialised and only
    // remembers lock requests.
    RoomHost* main_scene = RoomHost::of(t);
    if (!main_scene) return;
    XRServer* server = t.service<XRServer>();
    XRInterface* xr = server ? server->primary_interface() : nullptr;
    if (xr && main_scene->origin()) {
      // An Android headset is taken as soon as an interface exists; on Linux the interface must
      // already be initialized, or mode_ keeps its earlier value.
      if (t.os().has_feature("android")) start_headset(main_scene, xr);
      else if (t.os().has_feature("linux") && xr->is_initialized()) mode_ = Mode::Pc;
    }
  }
  if (mode_ == Mode::Pc) start_pcvr();
  choose_mesh_source();
  initialized_ = true;
  if (mapping_enabled_) {
    lock(requested_);
  } else {
    (void)mesh_->suspend_checkpoints();
    say_mapping_off();
    enter_session_only();
  }
}

void Room::say_mapping_off() const {
  const SceneTree& t = *tree();
  const std::string why = t.os().has_feature("vistel_preview")
                              ? std::string("the gallery preview build")
                              : "[room] mapping_enabled = false in " + log::escape(t.paths().user(SETTINGS));
  log::line("ORVANE_ROOM",
            "mapping off (%s): the room stays session only, so the hub hears \"searching\" and room ops answer "
            "\"room not locked\" until mapping is enabled in Bloom > Room",
            why.c_str());
}

// Creates the QR lock that lock_headset and enter_session_only use without a null check in headset
// mode, so mode_ and qr_ have to be set together. Recentering, a play area change and a new
// reference frame lead to the same reference_changed.
void Room::start_headset(RoomHost* startup, XRInterface* xr) {
  SceneTree& t = *tree();
  XRServer* server = t.service<XRServer>();
  mode_ = Mode::Headset;
  xr_ = Ref<XRInterface>(xr);
  anchors_ = add_child(std::make_unique<Anchors>());
  qr_ = std::make_unique<QrLock>(server, startup->origin());
  xr->pose_recentered.connect(this, [this] { reference_changed(); });
  xr->play_area_changed.connect(this, [this](PlayAreaMode) { reference_changed(); });
  server->reference_frame_changed.connect(this, [this] { reference_changed(); });
  xr->session_stopping.connect(this, [this] { session_stopping(); });
  reference_frame_ = server->reference_frame();
}

void Room::lock(const std::string& method) {
  if (!mapping_enabled_) return;
  // Kept even before the start has finished, so that deferred_start locks with the last method
  // asked for. With mapping off the request is dropped above.
  requested_ = method;
  if (!initialized_) return;
  if (mode_ == Mode::Pc) {
    pcvr_.load_saved();
    // The headset's saved mesh of the room gives its floor and its binding.
    const auto frame = RoomMeshStore(tree()->paths().user_dir()).archive_frame(room_id_);
    pc_floor_height_ = 0.0f;
    // Only a nearly level plane counts as the floor: a normal.y above 0.95 means a tilt under
    // about 18 degrees. Otherwise the height stays 0.
    if (frame && frame->floor_plane && is_finite(frame->floor_plane->normal) && std::isfinite(frame->floor_plane->d) &&
        frame->floor_plane->normal.y > 0.95f) {
      // On a plane where dot(normal, p) = d, the height at x = z = 0 is d / normal.y: d 0.098 with
      // normal.y 0.98 gives 0.1 m.
      pc_floor_height_ = frame->floor_plane->d / frame->floor_plane->normal.y;
    }
    mesh_binding_ = frame ? frame->binding : "";
    mesh_binding_room_ = room_id_;
    surfaces_->desktop(nullptr);
    lock_frame(pc_room_frame(), "manual");
    return;
  }
  if (mode_ == Mode::Desktop) {
    publish(RoomState::Searching, "manual");
    surfaces_->desktop(dynamic_cast<Node3D*>(find_child("DesktopRoom")));
    lock_frame(Transform3D(), "manual");
    return;
  }
  lock_headset(method);
}

void Room::lock_headset(const std::string& method) {
  if (method == "manual") {
    // A manual request searches for nothing: it relocks the frame in place, so it needs a
    // confirmed frame of this same room, either held or lost.
    if (provisional_ || frame_room_ != room_id_ || (state_ != RoomState::Locked && state_ != RoomState::Lost)) return;
    headset_geometry(transform());
    locked_anchor_.reset();
    lock_frame(transform(), "manual");
    return;
  }
  fence_anchor_writes();
  if (provisional_) retry_qr_seed();
  record_.set_room(tree()->paths().user_dir(), room_id_);
  // Mesh checkpoints stay blocked unless the room's record recovers, so set_room has to come
  // first.
  mesh_->set_checkpoints_blocked(!record_.recover());
  untracked_since_ = -1.0;
  ease_.stop();
  locked_anchor_.reset();
  qr_->stop_watching();
  anchor_until_ = -1.0;
  timed_out_uuid_.clear();
  // The request ends in Searching with the previous frame still in the transform; a method other
  // than qr is reported as anchor.
  publish(RoomState::Searching, method == "qr" ? "qr" : "anchor");
}

Transform3D Room::pc_room_frame() const {
  Transform3D pose = pcvr_.pose();
  // Lowers the saved pose by the saved floor height: with a level pose at y 0 and a floor 0.1 m
  // up, the frame sits at -0.1 and the floor lands at play-space height 0.
  pose.origin.y -= pc_floor_height_;
  return play_space() * pose;
}

// Makes a frame the room's locked frame. The order matters: the transform and frame_room_ are set
// before the table, mesh and planes are loaded, the content is shown after that, and the new state
// is published once the rest is in place. An anchor_now of 0 or more permits an eased correction;
// a negative one makes the room jump to the frame.
void Room::lock_frame(const Transform3D& frame, const std::string& method, double anchor_now) {
  provisional_ = false;
  show_prompt("");
  // An unbound mesh survives only a lock at the very same frame.
  const bool same_frame = transform().is_equal_approx(frame);
  // Easing suits a correction of content already in view; with another room's frame or hidden
  // content there is no old place to ease from.
  if (anchor_now >= 0.0 && frame_room_ == room_id_ && content_->is_visible()) {
    set_transform(ease_.correct(transform(), frame, anchor_now));
  } else {
    ease_.stop();
    set_transform(frame);
  }
  frame_room_ = room_id_;
  clear_table_touch();
  load_table();
  begin_mesh(method, same_frame);
  reload_planes();
  relock_.reset();
  relock_fits_.cancel();
  mesh_locked();
  if (XRServer* server = tree()->service<XRServer>()) reference_frame_ = server->reference_frame();
  untracked_since_ = -1.0;
  undim_content();
  content_->set_process(true);
  content_->set_physics_process(true);
  content_->show();
  surfaces_->set_process(true);
  surfaces_->set_physics_process(true);
  publish(RoomState::Locked, method);
  if (mode_ != Mode::Headset) mesh_fresh_ = app_focused_ && !app_paused_;
}

// Each call sends the room event, so a changed method reaches the hub too, while state_changed
// fires on a change of state alone. Outside Locked the planes are stopped and the mesh is told
// before the event goes out, and the bodies are held after it.
void Room::publish(RoomState next, const std::string& method) {
  surfaces_->set_visible(next == RoomState::Locked);
  if (next != RoomState::Locked) {
    captured_table_hits_.clear();
    clear_table_touch();
    if (planes_->running()) planes_->stop();
    mesh_unlocked(next);
  }
  const bool changed = next != state_;
  state_ = next;
  method_ = method;
  send_room_event();
  if (changed) state_changed.emit(next);
  if (next != RoomState::Locked) freeze_mesh_dependents();
}

void Room::freeze_mesh_dependents() {
  // Room things rest on the mesh only when one was bound; an app's drops are
  // held whatever the room stood on.
  if (mesh_usable_at_lock_) {
    for (Node* child : content_->children()) {
      auto* body = dynamic_cast<RigidBody*>(child);
      if (body && body->has_meta("thing_id") && !body->is_frozen()) RoomHolds::hold_restored(body);
    }
  }
  for (Node* n : tree()->nodes_in_group(RoomHolds::APP_DROPS)) {
    auto* body = dynamic_cast<RigidBody*>(n);
    // The group covers the whole tree; the ancestor check limits the hold to drops inside this
    // room's content.
    if (body && !body->is_frozen() && content_->is_ancestor_of(body)) RoomHolds::hold_restored(body);
  }
}

// Gives up the search, a provisional seed and the lock itself, and leaves the content hidden and
// unprocessed until lock_frame turns it on again. The QR lock is created for headset mode, hence
// the mode check.
void Room::enter_session_only() {
  measured_floors_.clear();
  if (mode_ == Mode::Headset) {
    fence_anchor_writes();
    qr_->stop_watching();
    qr_->context().reset();
  }
  probe_.cancel();
  locked_anchor_.reset();
  ease_.stop();
  provisional_ = false;
  relock_.reset();
  relock_fits_.cancel();
  show_prompt("");
  content_->hide();
  content_->set_process(false);
  content_->set_physics_process(false);
  surfaces_->set_process(false);
  surfaces_->set_physics_process(false);
  publish(RoomState::SessionOnly, "");
}

Record Room::room_event() const {
  // Session only stays internal and goes out as searching; an empty method is left out of the
  // event.
  const RoomState shown = state_ == RoomState::SessionOnly ? RoomState::Searching : state_;
  Record e{{"ev", "room"}, {"state", room_state_name(shown)}, {"room", room_id_}};
  if (!method_.empty()) e["method"] = method_;
  return e;
}

void Room::send_room_event() {
  Record e = room_event();
  if (Link* link = tree() ? tree()->singleton<Link>() : nullptr) link->send_event(e);
  // The room id comes from the settings files: written as ASCII JSON, no
  // separator or control in it can break the line.
  log::line("ORVANE_ROOM", "%s", rec::dump_ascii(e).c_str());
}

void Room::on_hub_connected(const std::string& /*session*/, const std::string& room) {
  std::string next = room.empty() ? "home" : room;
  const bool changed = next != room_id_;
  room_id_ = next;
  // Before the start has finished it is enough to keep the id; deferred_start works with it later.
  if (!initialized_) return;
  if (changed && mapping_enabled_) {
    probe_.cancel();
    if (provisional_) retry_qr_seed();
    lock("auto");
  } else {
    // The same room still gets an event, since a hub that has just connected needs the present
    // state.
    send_room_event();
  }
}

void Room::show_prompt(const std::string& text) {
  room_prompt_ = mapping_enabled_ ? text : "";
  if (RoomHost* startup = this->startup()) startup->show_room_prompt(room_prompt_);
}

Error Room::set_mapping_enabled(bool on) {
  if (on == mapping_enabled_) return Error::Ok;
  const std::string path = tree()->paths().user(SETTINGS);
  Settings s;
  Error e = s.load(path);
  // A missing file just means empty settings, and saving creates it. Another load error stops
  // here, so a file that could not be read is not overwritten.
  if (e != Error::Ok && e != Error::FileNotFound) {
    log::warn("room mapping not switched: %s could not be read (%s)", log::escape(path).c_str(), error_name(e));
    return e;
  }
  (void)s.set("room", "mapping_enabled", on);  // a fixed, valid key
  tree()->paths().ensure_user_dir();
  // Switched off, no staged room mesh may be published once the choice is
  // on disk: the save runs under the mesh's checkpoint lock.
  if (on) e = s.save(path);
  else e = mesh_->suspend_checkpoints([&] { return s.save(path); });
  if (e != Error::Ok) return e;
  // Changed after the save succeeded, so a failed save leaves the switch as it was, and before
  // lock, which ignores requests while this is false.
  mapping_enabled_ = on;
  if (on) {
    publish(RoomState::Searching, "anchor");
    if (RoomHost* startup = this->startup()) startup->request_room_permission();
    lock("auto");
  } else {
    enter_session_only();
  }
  return Error::Ok;
}

std::string Room::room_facts() const {
  int walls = 0, tables = 0;
  bool floor = false, ceiling = false;
  for (const PlaneRecord& p : planes_->surfaces()) {
    walls += p.kind == "wall";
    tables += p.kind == "table";
    floor = floor || p.kind == "floor";
    ceiling = ceiling || p.kind == "ceiling";
  }
  std::string floor_text = "floor not seen";
  if (!surfaces_->floor_source().empty()) floor_text = "floor " + surfaces_->floor_source();
  else if (floor) floor_text = "floor measured";
  const int tiles = mesh_->archived_tiles();
  char out[256];
  // With four walls, a floor plane seen but no floor source, no ceiling, one table and 120 tiles
  // the parts read: 4 walls, floor measured, ceiling not seen - look up, 1 table, 120 tiles.
  std::snprintf(out, sizeof out, "%d wall%s \u00b7 %s \u00b7 %s \u00b7 %d table%s \u00b7 %d tiles%s", walls,
                walls == 1 ? "" : "s", floor_text.c_str(), ceiling ? "ceiling seen" : "ceiling not seen - look up", tables,
                tables == 1 ? "" : "s", tiles, mesh_->colliders().archive_full_logged() ? " (limit)" : "");
  return out;
}

}  // namespace orv::shell

namespace orv::shell {

void Room::_physics_process(double delta) {
  if (!mapping_enabled_ || !initialized_) return;
  if (mode_ != Mode::Headset) mesh_fresh_ = locked() && app_focused_ && !app_paused_;
  // The room steps wait for a fresh frame together, so lost tracking pauses drags, drops and table
  // setup alike.
  if (!surface_frame_fresh()) return;
  step_alignment_drag(delta);
  step_floor();
  mesh_physics_step();
  step_drops();
  show_drag_table();
  step_table_setup();
}

void Room::_process(double) {
  if (!initialized_) return;
  const double now = RoomFrame::now(*tree());
  if (!mapping_enabled_) {
    // Only a save already under way may still end.
    if (anchors_ && anchors_->save_pending()) anchors_->tick(now, false);
    return;
  }
  if (mode_ == Mode::Headset) {
    headset_frame(now);
    return;
  }
  // The headset has its own frame path above. A PC also has to pass pc_tracking, and in this
  // branch tracked planes are stepped for the desktop alone.
  const bool tracking = locked() && app_focused_ && !app_paused_ && (mode_ != Mode::Pc || pc_tracking());
  if (mode_ == Mode::Desktop) step_planes(tracking);
  if (locked()) step_mesh(now, tracking);
}

void Room::dim_content() {
  content_->walk_descendants([this](Node* n) {
    // Skipping geometry that already has the dim overlay makes repeated calls work: they dim what
    // was added since and do not save the dim overlay as the one to restore.
    if (auto* g = dynamic_cast<GeometryInstance*>(n); g && g->material_overlay() != dim_overlay_) {
      dimmed_.emplace_back(Ref<GeometryInstance>(g), g->material_overlay());
      g->set_material_overlay(dim_overlay_);
    }
    return true;
  });
}

void Room::undim_content() {
  for (auto& [node, previous] : dimmed_)
    if (GeometryInstance* g = node.get()) g->set_material_overlay(previous);
  dimmed_.clear();
}

void Room::set_app_focus(bool focused, bool paused) {
  // Unsaved mesh changes are written before the application goes on pause.
  if (paused && !app_paused_ && mesh_) mesh_->flush(false);
  app_focused_ = focused;
  app_paused_ = paused;
}

std::vector<SurfaceFace> Room::surfaces() const {
  if (!locked() || !surfaces_) return {};
  return surfaces_->faces();
}

// The gate for ray, support and floor queries and for the physics steps: the room must be locked,
// the mesh fresh and the application focused and not paused before the XR session is even looked
// at.
bool Room::surface_frame_fresh() const {
  if (!locked() || !mesh_fresh_ || !app_focused_ || app_paused_) return false;
  // Without an XR session nothing can go stale; with one the session must be
  // focused and the head tracked.
  SceneTree* t = tree();
  XRServer* server = t ? t->service<XRServer>() : nullptr;
  XRInterface* xr = server ? server->primary_interface() : nullptr;
  if (!xr || !xr->is_initialized()) return true;
  if (xr->session_state() != SessionState::Focused) return false;
  if (!PointerView::pose_valid(server->tracker_as<XRPositionalTracker>("head"), "default")) return false;
  // An anchor lock also needs its anchor tracked at present; after a qr or manual lock the focused
  // session and the head pose suffice.
  return method_ != "anchor" || (anchors_ && anchors_->tracked(locked_anchor_.get()));
}

MeshHit Room::surface_hit(const Vec3& origin, const Vec3& direction, const std::string& kind, float reach) const {
  if (!surface_frame_fresh()) return RoomMeshTypes::miss(RoomMeshTypes::WAITING);
  return mesh_->surface_hit(origin, direction, kind, reach);
}

MeshHit Room::support_at(const Vec3& point, const std::string& kind) const {
  if (!surface_frame_fresh()) return RoomMeshTypes::miss(RoomMeshTypes::WAITING);
  return mesh_->support_at(point, kind);
}

bool Room::mesh_collision_live() const { return mesh_ && mesh_->live(); }

bool Room::mesh_available() const { return mesh_ && mesh_->usable(); }

bool Room::has_table() const { return surfaces_ && surfaces_->has_table(); }

BodyId Room::mesh_floor_proxy() const { return mesh_collision_live() ? surfaces_->floor_proxy_rid() : BodyId(); }

std::string Room::surface_kind(const CollisionObject* collider, const Vec3& point, const Vec3& normal) const {
  if (!surface_frame_fresh() || !collider) return "";
  if (collider->has_meta("mesh_tile")) return mesh_->classify(point, normal);
  // While mesh collision is live, a collider that is not a mesh tile has no kind, whatever its
  // metadata says.
  if (mesh_collision_live()) return "";
  Record kind = collider->get_meta("surface_kind", "");
  return kind.is_string() ? kind.get<std::string>() : "";
}

// Finds open floor straight below a room point and answers in room coordinates. The ray itself
// runs in world space, and what it meets first decides: something else above the floor makes the
// answer a miss, and the ray does not go on to look underneath.
Record Room::clear_floor_below(const Vec3& origin, float reach) const {
  const Record miss{{"ok", false}};
  if (!surface_frame_fresh()) return miss;
  PointerView* pointer = PointerView::of(tree());
  if (!pointer) return miss;
  RayQuery q;
  q.from = room_to_world(origin);
  q.to = room_to_world(origin - Vec3(0, reach, 0));
  q.mask = 1 | 2;
  q.collide_with_areas = true;
  // Window strips give way as they do to the pointer.
  const PointerHit hit = pointer->cast_with_strip(PhysicsWorld::of(*tree()), q);
  auto* collider = dynamic_cast<CollisionObject*>(hit.collider.get());
  if (!hit || !collider || !hit.normal) return miss;
  if (collider->collision_layer() & 2u) return miss;
  const Vec3 normal = normalized(global_transform().basis.xform_inv(*hit.normal));
  if (glm::dot(normal, Vec3(0, 1, 0)) < 0.95f) return miss;
  const Vec3 point = world_to_room(hit.position);
  if (hit.rid == surfaces_->floor_proxy_rid()) {
    // A proxy whose source is from headset does not count as found floor, even though the ray met
    // it.
    if (surfaces_->floor_source() == "from headset") return miss;
    return Record{{"ok", true}, {"point", Record::array({point.x, point.y, point.z})}, {"source", surfaces_->floor_source()}};
  }
  if (surface_kind(collider, point, normal) == "floor")
    return Record{{"ok", true}, {"point", Record::array({point.x, point.y, point.z})}, {"source", "mesh"}};
  return miss;
}

// The first floor stands: a later one is ignored, except that a tracked plane replaces a floor
// whose source is from headset. The plane holds the points where dot(normal, p) = d, so a level
// floor with d 0.02 lies 2 cm above the room origin.
void Room::install_floor(const Plane& plane, const std::string& source) {
  if (mesh_->floor_plane()) {
    if (!(source == "tracked_plane" && surfaces_->floor_source() == "from headset")) return;
    log::line("ORVANE_FLOOR", "replacing_reference delta_m=%.3f", double(plane.d - mesh_->floor_plane()->d));
  }
  const Vec3 point = plane.normal * plane.d;
  surfaces_->floor_at(point, plane.normal, source == "tracked_plane");
  // Remembered by room id, and forgotten when the room goes session only.
  measured_floors_[room_id_] = plane;
  mesh_->set_floor_proxy(surfaces_->floor_proxy_rid());
  mesh_->set_floor(plane, source != "saved_room");
  floor_changed.emit();
  support_changed_ = true;
  recover_below_new_floor(plane);
  log::line("ORVANE_FLOOR", "room_height=%.3f source=%s", double(plane.d), source.c_str());
}

}  // namespace orv::shell
