#include "shell/room/room.h"

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "shell/core/link.h"
#include "shell/core/pointer_view.h"
#include "shell/core/room_host.h"
#include "shell/core/zmp.h"
#include "engine/render/material.h"
#include "engine/scene/visual_instance.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_server.h"
#include "shell/room/mesh/mesh_collision.h"
#include "engine/xr/xr_tracker.h"

namespace orv::shell {

Room::Room() : Node3D("Room") {}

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
  dim_overlay_ = std::make_shared<StandardMaterial>();
  dim_overlay_->shading = ShadingMode::Unshaded;
  dim_overlay_->transparency = Transparency::Alpha;
  dim_overlay_->depth_draw = DepthDraw::Never;
  dim_overlay_->albedo_color = Color(0, 0, 0, 0.55f);
  surfaces_ = make_child<Surfaces>();
  mesh_ = make_child<MeshCollision>();
  // After the pointer and the other nodes of the default priority.
  set_physics_process_priority(1);
  set_physics_process(true);
}

void Room::_ready() {
  if (Link* link = tree()->singleton<Link>()) {
    link->connected.connect(this, [this](const std::string& session, const std::string& room) {
      on_hub_connected(session, room);
    });
  }
  // Subscribed here, before the voice service's start subscribes: the voice
  // service copies the capture, so the table must already be in it.
  if (PointerView* pointer = PointerView::of(tree())) {
    pointer->talk_started.connect(this, [this](const std::string&) { capture_table_plane(); });
  }
  // The start-up scene must exist when the rest of the start runs.
  call_deferred([this] { deferred_start(); });
}

std::string Room::table_retry() const { return TABLE_MISS; }

bool Room::claim_table_select(Hand /*hand*/, const Vec3& /*point*/, std::int64_t /*now*/) {
  return false;
}

void Room::capture_table_plane() {
  PointerView* pointer = PointerView::of(tree());
  if (!pointer || !surface_frame_fresh()) return;
  Record& capture = pointer->capture_record();
  if (!capture.is_object() || !capture.contains("ray") || rec::get_bool(capture, "unmapped")) return;
  Record& ray = capture["ray"];
  // The saved table wins.
  for (const SurfaceFace& face : surfaces()) {
    if (face.kind == "table") {
      ray["table"] = ZMP::xyz(face.center);
      return;
    }
  }
  ray["table"] = nullptr;
  ray["table_retry"] = table_retry();
}

void Room::deferred_start() {
  SceneTree& t = *tree();
  Viewport* vp = Viewport::of(this);
  if (vp && vp->use_xr()) {
    // XR needs the start-up scene and its tracking origin; without them the
    // room stays uninitialised and only remembers lock requests.
    RoomHost* main_scene = RoomHost::of(t);
    XRServer* server = t.service<XRServer>();
    XRInterface* xr = server ? server->primary_interface() : nullptr;
    if (!main_scene || !main_scene->origin() || !xr) return;
    if (t.os().has_feature("linux") && xr->is_initialized()) mode_ = Mode::Pc;
  }
  initialized_ = true;
  if (mapping_enabled_) lock(requested_);
  else enter_session_only();
}

void Room::lock(const std::string& method) {
  if (!mapping_enabled_) return;
  requested_ = method;
  if (!initialized_) return;
  if (mode_ == Mode::Pc) {
    // The PC's frame comes from the saved alignment; until one exists the
    // tracking space is the room.
    surfaces_->desktop(nullptr);
    lock_frame(Transform3D(), "manual");
    return;
  }
  if (mode_ == Mode::Desktop) {
    publish(RoomState::Searching, "manual");
    surfaces_->desktop(dynamic_cast<Node3D*>(find_child("DesktopRoom")));
    lock_frame(Transform3D(), "manual");
    return;
  }
}

void Room::lock_frame(const Transform3D& frame, const std::string& method) {
  provisional_ = false;
  show_prompt("");
  set_transform(frame);
  undim_content();
  frame_room_ = room_id_;
  content_->set_process(true);
  content_->set_physics_process(true);
  content_->show();
  surfaces_->set_process(true);
  surfaces_->set_physics_process(true);
  publish(RoomState::Locked, method);
  if (mode_ != Mode::Headset) mesh_fresh_ = app_focused_ && !app_paused_;
}

void Room::publish(RoomState next, const std::string& method) {
  surfaces_->set_visible(next == RoomState::Locked);
  if (next != RoomState::Locked) {
    mesh_->fence(next == RoomState::Lost ? RoomMeshTypes::STATUS_LOST : RoomMeshTypes::STATUS_UNAVAILABLE);
    mesh_fresh_ = false;
  }
  const bool changed = next != state_;
  state_ = next;
  method_ = method;
  send_room_event();
  if (changed) state_changed.emit(next);
}

void Room::enter_session_only() {
  provisional_ = false;
  show_prompt("");
  content_->hide();
  content_->set_process(false);
  content_->set_physics_process(false);
  surfaces_->set_process(false);
  surfaces_->set_physics_process(false);
  publish(RoomState::SessionOnly, "");
}

Record Room::room_event() const {
  const RoomState shown = state_ == RoomState::SessionOnly ? RoomState::Searching : state_;
  Record e{{"ev", "room"}, {"state", room_state_name(shown)}, {"room", room_id_}};
  if (!method_.empty()) e["method"] = method_;
  return e;
}

void Room::send_room_event() {
  Record e = room_event();
  if (Link* link = tree() ? tree()->singleton<Link>() : nullptr) link->send_event(e);
  // Compact JSON is one line already: control characters come out escaped.
  log::line("ORVANE_ROOM", "%s", rec::dump(e).c_str());
}

void Room::on_hub_connected(const std::string& /*session*/, const std::string& room) {
  std::string next = room.empty() ? "home" : room;
  const bool changed = next != room_id_;
  room_id_ = next;
  if (!initialized_) return;
  if (changed && mapping_enabled_) lock("auto");
  else send_room_event();
}

void Room::show_prompt(const std::string& text) { room_prompt_ = mapping_enabled_ ? text : ""; }

Error Room::set_mapping_enabled(bool on) {
  if (on == mapping_enabled_) return Error::Ok;
  const std::string path = tree()->paths().user(SETTINGS);
  Settings s;
  Error e = s.load(path);
  if (e != Error::Ok && e != Error::FileNotFound) {
    log::warn("room mapping not switched: %s could not be read (%s)", log::escape(path).c_str(), error_name(e));
    return e;
  }
  (void)s.set("room", "mapping_enabled", on);  // a fixed, valid key
  tree()->paths().ensure_user_dir();
  e = s.save(path);
  if (e != Error::Ok) return e;
  mapping_enabled_ = on;
  if (on) {
    publish(RoomState::Searching, "anchor");
    lock("auto");
  } else {
    enter_session_only();
  }
  return Error::Ok;
}

}  // namespace orv::shell

namespace orv::shell {

void Room::_physics_process(double) {
  if (!mapping_enabled_ || !initialized_) return;
  if (mode_ != Mode::Headset) mesh_fresh_ = locked() && app_focused_ && !app_paused_;
}

void Room::dim_content() {
  content_->walk_descendants([this](Node* n) {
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
  app_focused_ = focused;
  app_paused_ = paused;
}

std::vector<SurfaceFace> Room::surfaces() const {
  if (!locked() || !surfaces_) return {};
  return surfaces_->faces();
}

bool Room::surface_frame_fresh() const {
  if (!locked() || !mesh_fresh_ || !app_focused_ || app_paused_) return false;
  // Without an XR session nothing can go stale; with one the session must be
  // focused and the head tracked.
  SceneTree* t = tree();
  XRServer* server = t ? t->service<XRServer>() : nullptr;
  XRInterface* xr = server ? server->primary_interface() : nullptr;
  if (!xr || !xr->is_initialized()) return true;
  if (xr->session_state() != SessionState::Focused) return false;
  PointerView* pointer = PointerView::of(t);
  return pointer && pointer->pose_valid(server->tracker_as<XRPositionalTracker>("head"), "default");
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
  if (mesh_collision_live()) return "";
  Record kind = collider->get_meta("surface_kind", "");
  return kind.is_string() ? kind.get<std::string>() : "";
}

Record Room::clear_floor_below(const Vec3& origin, float reach) const {
  const Record miss{{"ok", false}};
  if (!surface_frame_fresh()) return miss;
  PhysicsWorld& world = PhysicsWorld::of(*tree());
  RayQuery q;
  q.from = room_to_world(origin);
  q.to = room_to_world(origin - Vec3(0, reach, 0));
  q.mask = 1 | 2;
  q.collide_with_areas = true;
  auto hit = world.cast_ray(q);
  if (!hit || !hit->collider) return miss;
  if (hit->collider->collision_layer() & 2u) return miss;
  const Vec3 normal = normalized(global_transform().basis.xform_inv(hit->normal));
  if (glm::dot(normal, Vec3(0, 1, 0)) < 0.95f) return miss;
  const Vec3 point = world_to_room(hit->position);
  if (hit->body == surfaces_->floor_proxy_rid()) {
    if (surfaces_->floor_source() == "from headset") return miss;
    return Record{{"ok", true}, {"point", Record::array({point.x, point.y, point.z})}, {"source", surfaces_->floor_source()}};
  }
  if (surface_kind(hit->collider, point, normal) == "floor")
    return Record{{"ok", true}, {"point", Record::array({point.x, point.y, point.z})}, {"source", "mesh"}};
  return miss;
}

void Room::install_floor(const Plane& plane, const std::string& source) {
  if (mesh_->floor_plane()) {
    if (!(source == "tracked_plane" && surfaces_->floor_source() == "from headset")) return;
    log::line("ORVANE_FLOOR", "replacing_reference delta_m=%.3f", double(plane.d - mesh_->floor_plane()->d));
  }
  const Vec3 point = plane.normal * plane.d;
  surfaces_->floor_at(point, plane.normal, source == "tracked_plane");
  mesh_->set_floor_proxy(surfaces_->floor_proxy_rid());
  mesh_->set_floor(plane, source != "saved_room");
  floor_changed.emit();
  log::line("ORVANE_FLOOR", "room_height=%.3f source=%s", double(plane.d), source.c_str());
}

}  // namespace orv::shell
