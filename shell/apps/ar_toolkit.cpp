/*
 * Gives one hub app its reach into the room: it makes and places nodes under the app's root, keeps
 * them by id in one map, and passes pinches, gaze, speech, frames and timers on to the callbacks
 * the app registered. setup comes first, since ids, the root and the store folder come from it.
 * Things and callbacks may then be added while the toolkit is inactive, but they stay hidden and
 * silent until activate. A node counts as the app's own only while the map holds that very node
 * under its id. stop_callbacks ends it for good: activate then does nothing and registrations
 * answer 0.
 */
#include "shell/apps/ar_toolkit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/color.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/shader_library.h"
#include "engine/scene/mesh_instance.h"
#include "shell/core/hub_place.h"
#include "shell/core/hub_thing.h"
#include "shell/core/link.h"
#include "shell/core/scene_view.h"
#include "shell/core/zmp.h"
#include "shell/input/pointer.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/native_scenes.h"
#include "shell/room/planes/plane_store.h"
#include "shell/room/room.h"
#include "shell/world/model_cache.h"
#include "shell/world/node_handler.h"
#include "shell/world/world_thing.h"

namespace orv::shell {

namespace {

// Shared by every toolkit of the run: one material per (colour, roughness),
// one sphere and one cube mesh.
struct SculptShared {
  // The int is the roughness in thousandths, so 0.55 is kept under 550. A material handed out is
  // shared, so a parameter changed on it shows on each part that wears it.
  std::map<std::pair<std::string, int>, std::shared_ptr<ShaderMaterial>> materials;
  std::shared_ptr<Mesh> sphere;
  std::shared_ptr<Mesh> cube;
};
SculptShared& shared() {
  static SculptShared s;
  if (!s.sphere) {
    primitives::SphereShape shape;
    // Both meshes measure one unit across, so a part's scale is also its size: a scale of 0.2
    // gives a ball 0.2 wide under an unscaled parent.
    shape.radius = 0.5f;
    shape.height = 1.0f;
    shape.radial_segments = 24;
    shape.rings = 12;
    s.sphere = primitives::sphere(shape);
    primitives::BoxShape cube_shape;
    cube_shape.size = Vec3(1.0f);
    s.cube = primitives::box(cube_shape);
  }
  return s;
}

std::string uri_encode(const std::string& text) {
  // Dots pass through the loop below unchanged, so these two names would come out as the current
  // and the parent folder instead of a folder of their own.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  std::string out;
  // Bytes are read as unsigned because std::isalnum is undefined for negative values, which a
  // signed char gives for non-ASCII text. A slash is encoded too, so "a/b" becomes the single path
  // segment "a%2Fb".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// A node queued for deletion still exists until it is freed, but counts as absent from the moment
// it is queued.
bool gone(const Node* n) { return !n || n->is_queued_for_deletion(); }

std::string format_rate(double per_second) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", per_second);
  return buf;
}

}  // namespace

// Processing stays off until activate. The rate limiters get default limits here, so they are
// usable even if set_limits is not called again.
ARToolkit::ARToolkit() : Node("ARToolkit"), scenes_(std::make_unique<NativeScenes>()) {
  set_process(false);
  set_limits(KitLimits());
}

ARToolkit::~ARToolkit() = default;

// Data is kept per room and per app: room "r 1" and app "clock" give "app-data/r%201/clock". The
// same app in another room has a folder of its own.
std::string ARToolkit::store_folder(const std::string& room_id, const std::string& app_id) {
  return "app-data/" + uri_encode(room_id) + "/" + uri_encode(app_id);
}

// Should run with the toolkit in the tree: outside it there are no user paths and the store folder
// is left empty.
void ARToolkit::setup(std::string id, std::string room_id, Node3D* root, std::string pack_dir) {
  app_id_ = std::move(id);
  room_id_ = std::move(room_id);
  root_ = Ref<Node3D>(root);
  pack_dir_ = std::move(pack_dir);
  store_dir_ = tree() ? tree()->paths().user(store_folder(room_id_, app_id_)) : "";
}

// Both rate limiters are built anew, so what was already used of the old rates is forgotten.
void ARToolkit::set_limits(const KitLimits& limits) {
  limits_ = limits;
  event_rate_ = RateLimit(limits.events_per_s, limits.event_burst);
  thing_rate_ = RateLimit(limits.things_per_s, limits.thing_burst);
}

// ---- Limits ----------------------------------------------------------------------

int ARToolkit::made_count() const {
  // Parts come from a running counter, things from the map. A thing waiting to be freed no longer
  // counts.
  int n = parts_made_;
  for (const auto& [id, node] : things_) n += !gone(node.get());
  return n;
}

// Answers false so that callers can return it directly. The insert succeeds only for a limit not
// yet warned about, which keeps an app that hits the same limit each frame from flooding the log.
bool ARToolkit::refuse(KitLimit limit, const std::string& why) {
  if (warned_.insert(limit).second) log::warn("app %s: %s", log::escape(app_id_).c_str(), why.c_str());
  return false;
}

// A true answer has already used up some of the rate, so callers ask only after their other checks
// have passed. The total is tested first, so an app that is full does not spend its rate as well.
// With a maximum of 3, a count of 2 is let through and a count of 3 is refused.
bool ARToolkit::admit_thing() {
  if (made_count() >= limits_.max_things)
    return refuse(KitLimit::Things, "it has " + std::to_string(limits_.max_things) +
                                        " things, windows and parts, the most an app may have; it makes no more");
  if (!thing_rate_.take(tree() ? tree()->now_ms() : 0))
    return refuse(KitLimit::ThingRate, "it makes things faster than " + format_rate(limits_.things_per_s) +
                                           " a second; they are refused until it slows down");
  return true;
}

// ---- Lifecycle -------------------------------------------------------------------

void ARToolkit::activate() {
  if (active_ || disposed_) return;
  active_ = true;
  // Read again: the app this one replaces may have written until now.
  store_.reset();
  // Values queued before activation reach the store only now; stop_callbacks drops them, so a
  // start that is given up writes none of them. The queue is emptied even when the write fails,
  // and activation goes on.
  if (!queued_.empty()) {
    std::vector<std::pair<std::string, Record>> values;
    for (auto& [k, v] : queued_.items()) values.emplace_back(k, v);
    (void)write_store(values);
    queued_ = Record::object();
    queued_bytes_ = 0;
  }
  // Undoes what attach and spawn did to things made while inactive. Windows are not shown here but
  // left to show_windows.
  for (auto& [id, node] : things_) {
    if (!node) continue;
    node->set_process(true);
    node->set_physics_process(true);
    if (!dynamic_cast<ARPanel*>(node.get())) node->show();
  }
  show_windows();
  if (Pointer* p = tree()->singleton<Pointer>()) {
    pinch_connection_ = p->pinched.connect(this, [this](PinchPhase phase, Hand hand, const std::string& target) {
      on_pinched(target, {pinch_phase_name(phase), hand_name(hand)});
    });
  }
  if (Pointer* p = tree()->singleton<Pointer>()) {
    target_connection_ = p->target_changed.connect(this, [this](const std::string& target) { on_target(target); });
    // The current target is fed once, at the end of this frame.
    tree()->call_deferred(this, [this] {
      // If the signal has already brought this same target by now, on_target sees it in
      // last_target_ and calls nobody a second time.
      if (Pointer* pointer = tree()->singleton<Pointer>()) on_target(pointer->target());
    });
  }
  if (Link* l = tree()->singleton<Link>()) say_connection_ = l->final_say.connect(this, [this](const Record& say) { on_final_say(say); });
  const std::int64_t now = tree()->now_ms();
  // Timers registered before activation start counting here, so a two-second timer first fires two
  // seconds after the app goes live, however long its start took.
  for (auto& [token, t] : timers_) t.next_ms = now + static_cast<std::int64_t>(t.period_ms);
  set_process(true);
}

// There is no way back from this, as disposed_ keeps activate from running. It may be called from
// inside a callback, because the loops that call back work on copies and look at active_ before
// the next call. The things stay in the scene until dispose.
void ARToolkit::stop_callbacks() {
  disposed_ = true;
  active_ = false;
  pinch_connection_.disconnect();
  say_connection_.disconnect();
  target_connection_.disconnect();
  gaze_.clear();
  last_target_.clear();
  set_process(false);
  frame_.clear();
  pinch_.clear();
  say_.clear();
  panel_calls_.clear();
  timers_.clear();
  said_.clear();
  queued_ = Record::object();
  queued_bytes_ = 0;
  store_.reset();
}

// Stops before it emits, so listeners meet a toolkit that makes no more calls. Further failures
// find active_ false and are not reported.
void ARToolkit::fail_callback(const std::string& detail) {
  if (!active_) return;
  stop_callbacks();
  callback_failed.emit(detail);
}

// Works whether or not the callbacks were stopped before, and a second call finds no things left.
// The nodes are only queued here and freed later.
void ARToolkit::dispose() {
  if (!disposed_) stop_callbacks();
  for (auto& [id, node] : things_)
    if (node && !node->is_queued_for_deletion()) node->queue_free();
  things_.clear();
}

void ARToolkit::_exit_tree() {
  // With the flag set, leaving the tree is not the end of the app, so its callbacks and things are
  // kept.
  if (reparenting_root) return;
  if (!disposed_) stop_callbacks();
  // Unlike dispose, this only lets go of the references and queues no node for deletion.
  things_.clear();
}

void ARToolkit::_process(double delta) {
  if (!active_) return;
  // Copies: a callback may cancel itself or others.
  for (auto [token, cb] : std::map<int, KitCallback>(frame_)) {
    if (!active_) return;
    // Skips a callback that an earlier one cancelled in this same pass. One registered during the
    // pass is not in the copy and waits for the next frame.
    if (frame_.count(token)) cb({delta});
  }
  const std::int64_t now = tree()->now_ms();
  // The due tokens are gathered first, because a callback may add or cancel timers while the map
  // would still be walked.
  std::vector<int> due;
  for (auto& [token, t] : timers_)
    if (now >= t.next_ms) due.push_back(token);
  for (int token : due) {
    if (!active_) return;
    auto it = timers_.find(token);
    if (it == timers_.end()) continue;
    // The next turn counts from now, not from the missed moment, so a stall does not lead to a
    // burst: a 100 ms timer due at 1000 but reached at 1350 fires once and is next due at 1450.
    it->second.next_ms = now + static_cast<std::int64_t>(it->second.period_ms);
    // A copy, since a timer that cancels itself would otherwise destroy the function that is
    // running.
    KitCallback cb = it->second.callback;
    cb({});
  }
}

// ---- Shapes ----------------------------------------------------------------------

Node3D* ARToolkit::sculpture(const std::string& physics, const Record& opts) {
  // Answers the app's root itself, not a new node. For "dynamic" and "static" the options are left
  // on the root as meta, with their own "physics" overwritten; another value changes nothing, not
  // even options left earlier.
  if (disposed_ || !root_) return nullptr;
  if (physics == "dynamic" || physics == "static") {
    Record o = opts.is_object() ? opts : Record::object();
    o["physics"] = physics;
    root_->set_meta("sculpture_physics", o);
  }
  return root_.get();
}

std::shared_ptr<ShaderMaterial> ARToolkit::mat(const std::string& hex, double roughness) {
  // Input that makes no sense is replaced rather than refused: a roughness that is not finite
  // becomes 0.55, one outside 0 to 1 is clamped, and an unreadable colour becomes white.
  const double r = std::isfinite(roughness) ? std::clamp(roughness, 0.0, 1.0) : 0.55;
  const Color tint = Color::from_hex(hex).value_or(Color(1, 1, 1, 1));
  // The key uses the parsed colour and the rounded roughness, so 0.55 and 0.5504 both give 550 and
  // share the material that was made first.
  const std::pair<std::string, int> key{tint.to_hex(), static_cast<int>(std::lround(r * 1000.0))};
  auto& materials = shared().materials;
  if (auto it = materials.find(key); it != materials.end()) return it->second;
  // Without its shader (a package missing the file, already warned about)
  // the material is not kept, so a later call tries again.
  std::shared_ptr<Shader> shader = tree() ? ShaderLibrary::of(*tree()).load(SCULPT_SHADER) : nullptr;
  auto material = std::make_shared<ShaderMaterial>(shader);
  if (!shader) return material;
  material->set_parameter("tint", tint);
  material->set_parameter("roughness", static_cast<float>(r));
  materials[key] = material;
  return material;
}

MeshInstance* ARToolkit::shape_part(bool round, Node3D* parent, const Vec3& pos, const Vec3& scale,
                                    std::shared_ptr<ShaderMaterial> material) {
  // Null means nothing was made. The part belongs to its parent, and the pointer answered is only
  // borrowed. It gets no thing id, so move, remove and the pinch and gaze registrations do not
  // accept it.
  if (disposed_ || gone(parent) || !root_) return nullptr;
  // Only nodes of this app: the root and what lies under it.
  if (parent != root_.get() && !root_->is_ancestor_of(parent)) return nullptr;
  if (!admit_thing()) return nullptr;
  ++parts_made_;
  auto mesh = std::make_unique<MeshInstance>(round ? shared().sphere : shared().cube);
  mesh->set_position(pos);
  mesh->set_scale(scale);
  mesh->set_cast_shadow(ShadowCasting::Off);
  mesh->set_material_override(material ? std::move(material) : mat("ffffff"));
  return parent->add_child(std::move(mesh));
}

MeshInstance* ARToolkit::ball(Node3D* parent, const Vec3& pos, const Vec3& scale, const std::string& hex) {
  return shape_part(true, parent, pos, scale, mat(hex));
}
MeshInstance* ARToolkit::box(Node3D* parent, const Vec3& pos, const Vec3& scale, const std::string& hex) {
  return shape_part(false, parent, pos, scale, mat(hex));
}
MeshInstance* ARToolkit::ball(Node3D* parent, const Vec3& pos, const Vec3& scale,
                              std::shared_ptr<ShaderMaterial> material) {
  return shape_part(true, parent, pos, scale, std::move(material));
}
MeshInstance* ARToolkit::box(Node3D* parent, const Vec3& pos, const Vec3& scale,
                             std::shared_ptr<ShaderMaterial> material) {
  return shape_part(false, parent, pos, scale, std::move(material));
}

// ---- Things ----------------------------------------------------------------------

std::optional<Transform3D> ARToolkit::room_pose(const Record& at, Vec2 size) const {
  // Answers a pose in room coordinates, or nothing while the room is not locked or the place
  // cannot be read. A "local" pose is looked for first and wins over a place given alongside it.
  if (!at.is_object() || !root_ || !root_->is_inside_tree()) return std::nullopt;
  Room* room = tree()->singleton<Room>();
  if (!room || !room->locked()) return std::nullopt;
  if (const Record* local = rec::find(at, "local")) {
    if (!ZMP::pose_shape(*local).passed()) return std::nullopt;
    // Relative to the app root: into room coordinates.
    return room->global_transform().affine_inverse() * root_->global_transform() * ZMP::transform(*local);
  }
  if (!ZMP::place_shape(at).passed()) return std::nullopt;
  HubRead<Place> place = Place::read(at);
  if (!place) return std::nullopt;
  if (place.value->at == PlaceAt::Beside) {
    // Only this app's own things are found here. A place beside anything else goes on to the scene
    // below.
    if (Node3D* of = handle(place.value->of)) {
      const Transform3D t = room->global_transform().affine_inverse() * of->global_transform();
      const float gap = static_cast<float>(place.value->gap.value_or(0.08));
      const PlaceSide side = place.value->side;
      Vec3 axis = side == PlaceSide::Left    ? -t.basis[0]
                  : side == PlaceSide::Above ? t.basis[1]
                  : side == PlaceSide::Below ? -t.basis[1]
                                             : t.basis[0];
      Transform3D out = t;
      // The gap runs from the thing's origin, not its edge, along the thing's own axis. The axis
      // is normalized because it carries the scale: beside an unrotated thing at x = 1 with scale
      // 2, a gap of 0.08 gives x = 1.08, not 1.16.
      out.origin += normalize(axis) * gap;
      return out;
    }
  }
  if (place.value->at == PlaceAt::Placement) return std::nullopt;
  SceneView* scene = SceneView::of(tree());
  if (!scene) return std::nullopt;
  return scene->resolve_place(*place.value, size);
}

// Goes from room to world to app root: with an unmoved room and an unrotated root at x = 2, a room
// pose at x = 3 becomes x = 1. Root and room are not checked, so call it only once room_pose has
// given a pose.
Transform3D ARToolkit::local_from_room(const Transform3D& room_pose) const {
  Room* room = tree()->singleton<Room>();
  return root_->global_transform().affine_inverse() * room->global_transform() * room_pose;
}

// The node must already hang directly under the root, because the transform set here is relative
// to it.
void ARToolkit::attach(Node3D* node, const std::string& id, const Transform3D& pose) {
  node->set_meta("thing_id", id);
  node->set_transform(local_from_room(pose));
  if (auto* body = dynamic_cast<RigidBody*>(node)) {
    // The room pauses, recovers and reports it like any dropped thing.
    body->add_to_group(WorldThing::APP_DROPS);
    // Kept relative to the app root, unlike the pose passed in, which is in room coordinates.
    body->set_meta("rest_pose", ZMP::pose(node->transform()));
  }
  if (!active_) {
    node->set_process(false);
    node->set_physics_process(false);
  }
  things_[id] = Ref<Node3D>(node);
}

Node3D* ARToolkit::spawn(const std::string& name, const Record& shape, const Record& at, const std::string& physics,
                         const Record& material, double mass, const Record& options) {
  // A thing "hand" of app "clock" is "app:clock/hand". A name in use is refused, but it is free
  // again as soon as its thing is removed, even before the node is freed.
  const std::string id = "app:" + app_id_ + "/" + name;
  if (disposed_ || !root_ || handle(id)) return nullptr;
  const std::optional<Transform3D> pose = room_pose(at, Vec2(0.0f));
  if (!pose) return nullptr;
  if (!shape.is_object()) return nullptr;
  // The app's arguments are put into the form of a hub record, so they pass through the same
  // reader as things the hub describes.
  Record record{{"id", id}, {"kind", "node"}, {"shape", shape}, {"physics", physics}, {"mass", mass}};
  if (material.is_object() && !material.empty()) record["material"] = material;
  const bool model = rec::get_string(shape, "type") == "model";
  if (model && !size_model(record, options.is_object() ? options : Record::object())) return nullptr;
  HubRead<HubThing> thing = HubThing::read(record, true);
  if (!thing) return nullptr;
  Link* link = tree()->singleton<Link>();
  const std::string hub = link ? link->hub_url() : "";
  if (thing.value->shape && !thing.value->shape->url.empty()) {
    const std::string off = NodeHandler::off_hub(thing.value->shape->url, hub);
    // A non-empty answer is the reason the address is refused, and the thing is then not made.
    if (!off.empty()) {
      log::warn("app %s: %s refused: %s", log::escape(app_id_).c_str(), log::url(thing.value->shape->url).c_str(),
                off.c_str());
      return nullptr;
    }
  }
  if (!admit_thing()) return nullptr;
  NodeHandler handler(this, false);
  // A model is built without it, to receive it when it arrives.
  std::unique_ptr<Node3D> made = handler.create(*thing.value, *pose, nullptr, model);
  if (!made) return nullptr;
  Node3D* node = root_->add_child(std::move(made));
  attach(node, id, *pose);
  if (!active_) node->hide();
  if (model) {
    // The node is answered before its model has arrived. If the load fails, load_model removes it
    // again, so the app may later find the thing gone.
    const std::string url = NodeHandler::asset_url(thing.value->shape->url, hub);
    Node::spawn(load_model(Ref<Node3D>(node), id, url, thing.value->shape->normalize));
  }
  return node;
}

bool ARToolkit::size_model(Record& record, const Record& options) {
  Record& shape = record["shape"];
  // A boolean in the options decides first, then the mere presence of "size_m" turns normalizing
  // on, and otherwise the shape's own setting stands. So "size_m" 0.3 alone gives normalize true
  // and scale 0.3, while normalize false leaves the size unread.
  if (const Record* n = rec::find(options, "normalize"); n && n->is_boolean()) shape["normalize"] = *n;
  else if (rec::has(options, "size_m")) shape["normalize"] = true;
  const Record* normalize = rec::find(shape, "normalize");
  if (!normalize || *normalize != Record(true)) return true;
  const Record* size = rec::find(options, "size_m");
  // No size means one metre. Anything that is not a number becomes -1, so the test below refuses
  // it together with zero, negative and infinite sizes.
  const double metres = !size ? 1.0 : size->is_number() ? size->get<double>() : -1.0;
  if (!std::isfinite(metres) || metres <= 0.0) return false;
  record["scale"] = metres;
  return true;
}

Task<> ARToolkit::load_model(Ref<Node3D> node, std::string id, std::string url, bool normalize) {
  Ref<ARToolkit> self(this);
  SceneTree* t = tree();
  const SceneView* scene = SceneView::of(t);
  ModelCache* cache = t->singleton<ModelCache>();
  // Noted before the wait, so that a model asked for under one room generation is not installed
  // under a later one.
  const std::int64_t generation = scene ? scene->room_generation() : 0;
  // Compares the node as well as the id: during the wait the app may have removed this thing and
  // made another of the same name.
  auto mine = [self, node, id] { return self && node && self->handle(id) == node.get(); };
  // The scene is looked up again after every wait: it may be gone by then.
  auto valid = [self, t, scene, generation, mine] {
    if (!mine() || self->disposed_) return false;
    const SceneView* now = SceneView::of(t);
    return now && now == scene && now->room_generation() == generation;
  };
  // Starts as a failure, so a scene without a cache takes the same way out as a failed download.
  ModelCache::Result loaded{nullptr, "no model cache"};
  if (cache) loaded = co_await cache->get_model(url, tree()->now_ms() + MODEL_TIMEOUT_MS, valid);
  // A thing the app removed (or lost with its toolkit) is nobody's to report.
  if (!mine()) co_return;
  std::string error = loaded.error;
  if (error.empty() && !valid()) error = ModelCache::CANCELLED;
  if (error.empty() && !WorldThing::install_model(node.get(), loaded.asset, normalize))
    error = "could not instantiate model";
  if (!error.empty()) {
    log::warn("Could not spawn app model: %s", log::escape(error).c_str());
    remove(node.get());
    co_return;
  }
  // The body gets its collision layer and is unfrozen only once the model is in place; the
  // failures above return before this.
  auto* body = dynamic_cast<CollisionObject*>(node.get());
  if (body) body->set_collision_layer(WorldThing::THINGS_LAYER);
  if (auto* rigid = dynamic_cast<RigidBody*>(body)) rigid->set_freeze(false);
}

bool ARToolkit::move(Node3D* node, const Record& at) {
  if (!node || handle_id(node).empty()) return false;
  // A window is placed as what it is: the front and gaze places keep a
  // window upright and clear of the others, which a size of zero would not.
  const ARPanel* window = window_of(node);
  const std::optional<Transform3D> pose = room_pose(at, window ? window->size_m() : Vec2(0.0f));
  if (!pose) return false;
  node->set_transform(local_from_room(*pose));
  if (auto* body = dynamic_cast<RigidBody*>(node)) {
    // The new pose also becomes the rest pose, and the old speeds are cleared, or the body would
    // fly on from the spot it was put at.
    body->set_meta("rest_pose", ZMP::pose(node->transform()));
    body->set_linear_velocity(Vec3(0.0f));
    body->set_angular_velocity(Vec3(0.0f));
    body->wake();
  }
  return true;
}

// Ignores nodes that are not this app's or were removed before, so calling it twice does no harm.
void ARToolkit::remove(Node3D* node) {
  const std::string id = node ? handle_id(node) : "";
  if (id.empty()) return;
  if (focused_window_ == id) {
    if (ARPanel* w = window_of(node)) w->set_focused(false);
    focused_window_.clear();
  }
  things_.erase(id);
  // Registrations are tied to the id, not the node. Left behind, they would fire for the next
  // thing made under the same name. Frame, speech and timer callbacks belong to no thing and stay.
  for (auto it = panel_calls_.begin(); it != panel_calls_.end();)
    it = it->second.first == id ? panel_calls_.erase(it) : std::next(it);
  for (auto it = pinch_.begin(); it != pinch_.end();) it = it->second.first == id ? pinch_.erase(it) : std::next(it);
  for (auto it = gaze_.begin(); it != gaze_.end();) it = it->second.first == id ? gaze_.erase(it) : std::next(it);
  node->queue_free();
}

bool ARToolkit::impulse(Node3D* node, const Vec3& delta_momentum) {
  auto* body = dynamic_cast<RigidBody*>(node);
  // Written as a negated comparison so that a mass that is not a number is refused along with zero
  // and negative ones.
  if (!body || handle_id(node).empty() || body->is_frozen() || !(body->mass() > 0.0f)) return false;
  // Newton-seconds along room axes into a change of world velocity.
  Room* room = tree()->singleton<Room>();
  // Only the basis is applied, because momentum is a direction and the room's position must not be
  // added. Dividing by the mass gives the change of speed: 1 newton-second on 0.5 kg adds 2 m/s.
  const Vec3 world = room ? room->global_transform().basis * delta_momentum : delta_momentum;
  body->set_linear_velocity(body->linear_velocity() + world / body->mass());
  return true;
}

Record ARToolkit::surfaces(const std::string& kind) {
  Record out = Record::array();
  Room* room = tree() ? tree()->singleton<Room>() : nullptr;
  if (disposed_ || !room || !room->surface_frame_fresh()) return out;
  const std::vector<PlaneRecord> planes = room->tracked_planes();
  // A room with a usable mesh answers in plane records even before its
  // planes come, so an app reads one form for a scanned room throughout.
  if (!planes.empty() || room->mesh_available()) {
    // The planes are encoded to text and parsed back to get their records; text that does not
    // parse gives an empty list.
    for (const Record& r : rec::parse(PlaneStore::encode(planes, true)).value_or(Record::array()))
      if (kind.empty() || rec::get_string(r, "kind") == kind) out.push_back(r);
    return out;
  }
  for (const SurfaceFace& f : room->surfaces()) {
    if (!kind.empty() && f.kind != kind) continue;
    Record face{{"kind", f.kind},
                {"normal", ZMP::xyz(f.plane.normal)},
                {"d", double(f.plane.d)},
                {"center", ZMP::xyz(f.center)},
                {"approximate", f.approximate}};
    // Left out for faces without bounds, so readers must expect it to be missing.
    if (f.bounded()) face["extent"] = Record::array({double(f.extent.x), double(f.extent.y)});
    out.push_back(face);
  }
  return out;
}

Record ARToolkit::raycast(const Vec3& from, const Vec3& to) {
  Room* room = tree() ? tree()->singleton<Room>() : nullptr;
  // An empty object stands for no answer. A full one has position and normal in room coordinates,
  // plus either "id" for a thing of this app or "kind" for a surface.
  if (disposed_ || !room || !room->surface_frame_fresh()) return Record::object();
  const Transform3D world = room->global_transform();
  RayQuery query;
  query.from = world * from;
  query.to = world * to;
  query.mask = 1 | 2;
  query.collide_with_areas = true;
  if (const BodyId proxy = room->mesh_floor_proxy()) query.exclude.add(proxy);
  const std::optional<RayHit> hit = PhysicsWorld::of(*tree()).cast_ray(query);
  if (!hit || !hit->collider) return Record::object();
  const Transform3D to_room = world.affine_inverse();
  Record out{{"position", ZMP::xyz(to_room * hit->position)},
             {"normal", ZMP::xyz(normalize(to_room.basis * hit->normal))}};
  // The thing a collider belongs to: itself or its nearest ancestor with an id.
  for (Node* n = hit->collider; n; n = n->parent()) {
    const Record id = n->get_meta("thing_id");
    if (!id.is_string()) continue;
    // The thing itself or a part of it (a window's hit areas carry its id).
    Node3D* thing = handle(id.get<std::string>());
    if (thing && (thing == n || thing->is_ancestor_of(n))) {
      out["id"] = id;
      return out;
    }
    // The nearest id is not one of this app's things. The answer is then empty, without falling
    // through to the surface test or to what lies behind.
    return Record::object();
  }
  const std::string kind = room->surface_kind(hit->collider, hit->position, hit->normal);
  if (kind.empty()) return Record::object();
  out["kind"] = kind;
  return out;
}

Node3D* ARToolkit::handle(const std::string& thing_id) const {
  auto it = things_.find(thing_id);
  if (it == things_.end() || gone(it->second.get())) return nullptr;
  return it->second.get();
}

// The meta alone is not enough: the map must hold this same node under that id. Otherwise the
// answer is empty, which callers take as not theirs.
std::string ARToolkit::handle_id(Node3D* node) const {
  if (gone(node)) return "";
  const Record meta = node->get_meta("thing_id");
  const std::string thing_id = meta.is_string() ? meta.get<std::string>() : "";
  return handle(thing_id) == node ? thing_id : "";
}

// ---- Registrations ------------------------------------------------------------------

int ARToolkit::on_pinch(Node3D* node, KitCallback callback) {
  // Accepted before activation too. An answer of 0 means nothing was registered, as for the other
  // registrations.
  const std::string id = handle_id(node);
  if (disposed_ || id.empty() || !callback) return 0;
  const int token = next_token();
  pinch_[token] = {id, std::move(callback)};
  return token;
}

int ARToolkit::on_gaze(Node3D* node, KitCallback callback) {
  const std::string id = handle_id(node);
  if (disposed_ || id.empty() || !callback) return 0;
  const int token = next_token();
  gaze_[token] = {id, std::move(callback)};
  return token;
}

void ARToolkit::on_target(const std::string& target) {
  if (!active_ || target == last_target_) return;
  const std::string previous = last_target_;
  // Set before the calls, so a target change raised from inside a callback is compared with the
  // new target.
  last_target_ = target;
  // Runs in token order, not leaving before entering: when the gaze goes from A to B, with token 4
  // on B and token 7 on A, B hears true before A hears false.
  for (auto [token, reg] : std::map<int, std::pair<std::string, KitCallback>>(gaze_)) {
    if (!active_) return;
    if (!gaze_.count(token)) continue;
    if (reg.first == previous) reg.second({false});
    else if (reg.first == target) reg.second({true});
  }
}

int ARToolkit::on_say(KitCallback callback) {
  if (disposed_ || !callback) return 0;
  const int token = next_token();
  say_[token] = std::move(callback);
  return token;
}

int ARToolkit::on_frame(KitCallback callback) {
  if (disposed_ || !callback) return 0;
  const int token = next_token();
  frame_[token] = std::move(callback);
  return token;
}

int ARToolkit::every(double seconds, KitCallback callback) {
  if (disposed_ || !callback || !std::isfinite(seconds) || seconds <= 0.0) return 0;
  const int token = next_token();
  Timer t;
  t.period_ms = seconds * 1000.0;
  t.callback = std::move(callback);
  // While inactive the first due time is left for activate to set.
  if (active_) t.next_ms = tree()->now_ms() + static_cast<std::int64_t>(t.period_ms);
  timers_[token] = std::move(t);
  return token;
}

// The caller need not say what kind of registration a token is for: erasing it from a map that
// does not hold it does nothing.
void ARToolkit::cancel(int token) {
  frame_.erase(token);
  pinch_.erase(token);
  gaze_.erase(token);
  say_.erase(token);
  panel_calls_.erase(token);
  timers_.erase(token);
}

void ARToolkit::on_pinched(const std::string& target, const std::vector<Record>& args) {
  if (!active_) return;
  for (auto [token, reg] : std::map<int, std::pair<std::string, KitCallback>>(pinch_)) {
    if (!active_) return;
    if (reg.first == target && pinch_.count(token)) reg.second(args);
  }
}

void ARToolkit::on_final_say(const Record& say) {
  if (!active_) return;
  const std::string target = rec::get_string(say, "target");
  const std::string utterance = rec::get_string(say, "utterance");
  // Only speech aimed at one of this app's things gets through, and once per utterance. The
  // utterance is remembered before the callbacks run, so a repeat that comes in meanwhile is
  // dropped as well.
  if (utterance.empty() || !handle(target) || said_.count(utterance)) return;
  said_.insert(utterance);
  const Record text = rec::get_string(say, "text");
  for (auto [token, cb] : std::map<int, KitCallback>(say_)) {
    if (!active_) return;
    if (say_.count(token)) cb({text, target});
  }
}

bool ARToolkit::emit(const std::string& name, const Record& data) {
  if (!active_ || disposed_) return false;
  const Record event{{"ev", "app"}, {"app", app_id_}, {"name", name}, {"data", data}};
  const std::size_t bytes = event.dump().size();
  // Measures the whole event, not just its data, and a size equal to the limit is already too
  // large. This comes before the rate test, so an oversized event does not use up the rate.
  if (bytes >= MAX_EVENT_BYTES) {
    log::warn("app %s: event %s of %zu bytes is too large for the hub; dropped", log::escape(app_id_).c_str(),
              log::escape(name).c_str(), bytes);
    return false;
  }
  if (!event_rate_.take(tree()->now_ms()))
    return refuse(KitLimit::EventRate, "it sends events faster than " + format_rate(limits_.events_per_s) +
                                           " a second; they are dropped until it slows down");
  if (Link* l = tree()->singleton<Link>()) l->send_event(event, true);
  // True means the event passed the limits. It is also the answer when there is no link to send it
  // on.
  return true;
}

}  // namespace orv::shell
