/*
 * Builds, patches, removes and replays the things the hub places in the room, and answers with
 * records of ok and msg. The long operations are coroutines: after a wait they check again that
 * the scene, session and room are those they began with, or look the node up anew. entries_ holds
 * the things and their nodes, order_ their order, scene_bytes_ the sum of their sizes and tickets_
 * the models a replay is still bringing back; store, keep_thing and remove keep the first three in
 * step. Both patch and load_scene fall back on put when a thing cannot be changed in place.
 */
#include "shell/host/scene.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input_state.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "shell/apps/apps.h"
#include "shell/core/foley.h"
#include "shell/core/launcher_view.h"
#include "shell/core/perf_view.h"
#include "shell/core/zmp.h"
#include "shell/core/pointer_view.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/panel_handler.h"
#include "shell/panels/web_address.h"
#include "shell/room/room.h"
#include "shell/ui/voice_globe.h"
#include "shell/voice/voice.h"
#include "shell/core/voice_commands.h"
#include "shell/world/model_cache.h"
#include "shell/world/node_handler.h"
#include "shell/world/placement.h"
#include "shell/world/world_thing.h"

namespace orv::shell {

namespace {

// Searching backwards from position 0 can match only at the start, so the rest of a long string is
// never scanned.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

Scene::Scene() : Node("Scene") {}

Scene::~Scene() {
  // _enter_tree handed this scene to the link as its work; a link that is still alive must let go
  // of it before the scene is gone.
  if (Link* l = link()) {
    if (l->alive()) l->set_work(nullptr);
  }
}

// Null outside a tree as well as when the tree has no room, so callers test the result each time
// instead of keeping it.
Room* Scene::room() const { return tree() ? tree()->singleton<Room>() : nullptr; }
Link* Scene::link() const { return tree() ? tree()->singleton<Link>() : nullptr; }

void Scene::_enter_tree() {
  // session_windows_ doubles as the mark that the setup has run. Without this test a second entry
  // would make the children again and connect every signal twice.
  if (session_windows_) return;
  session_windows_ = make_child<Node3D>("SessionWindows");
  register_handler(ThingKind::Panel, std::make_shared<PanelHandler>(*this, *this));
  register_handler(ThingKind::Node, std::make_shared<NodeHandler>(this));
  model_cache_ = add_child(std::make_unique<ModelCache>());
  foley_ = add_child(std::make_unique<Foley>());
  voice_globe_ = add_child(std::make_unique<VoiceGlobe>());
  // The voice service and the apps reach the globe and the cache as the
  // tree's, never through the scene.
  tree()->register_singleton(model_cache_);
  tree()->register_singleton(voice_globe_);
  tree()->register_singleton<GlobeView>(voice_globe_, *voice_globe_);
  voice_globe_->state_changed.connect(this, [this](VoiceGlobe::State state) {
    if (state == VoiceGlobe::State::Idle) show_next_held_toast();
  });
  // Closing the window or going back quits through the cache, which first
  // lets a running model job end.
  tree()->set_auto_accept_quit(false);
  tree()->set_quit_on_go_back(false);
  tree()->close_requested.connect(this, [this] {
    if (model_cache_) model_cache_->request_quit();
  });
  tree()->go_back_requested.connect(this, [this] {
    if (model_cache_) model_cache_->request_quit();
  });
  if (Link* l = link()) {
    l->set_work(this);
    l->disconnected.connect(this, [this] { on_disconnected(); });
  }
  if (InputState* input = InputState::of(*tree()))
    input->unhandled_input.connect(this, [this](InputEvent& e) { on_unhandled_input(e); });
}

void Scene::_exit_tree() {
  // Without the scene nobody would answer the platform's requests.
  tree()->set_auto_accept_quit(true);
  tree()->set_quit_on_go_back(true);
}

void Scene::_ready() {
  if (Room* r = room()) r->state_changed.connect(this, [this](RoomState s) { on_room_state(s); });
}

void Scene::register_handler(ThingKind kind, std::shared_ptr<ThingHandler> handler) {
  // A second registration for a kind replaces the first. Things already standing are then updated
  // and disposed of by the new handler, since handlers are looked up by kind at each use.
  handlers_[kind] = std::move(handler);
}

ThingHandler* Scene::handler(ThingKind kind) const {
  auto it = handlers_.find(kind);
  return it == handlers_.end() ? nullptr : it->second.get();
}

// Null means either that the id is unknown or that its entry remains but the node has been freed.
Node3D* Scene::node_for(const std::string& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second.node.get();
}

// The pointer reaches into the entry: a patch changes what it shows and a remove leaves it
// dangling, so it must not be kept across a wait.
const Record* Scene::thing_record(const std::string& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second.thing.record;
}

// No value means that no replay is pending for the id. patch reads a positive ticket as a model
// still loading and any other as one that is unavailable.
std::optional<std::int64_t> Scene::replay_ticket(const std::string& id) const {
  auto it = tickets_.find(id);
  if (it == tickets_.end()) return std::nullopt;
  return it->second;
}

Record Scene::things() const {
  Record out = Record::array();
  for (const auto& id : order_) {
    const Entry& e = entries_.at(id);
    Record copy = e.thing.record;
    // The stored pose is the one last put or patched. The wearer may have moved the thing since,
    // so the node's present transform replaces it in the copy while the entry stays as it was.
    if (Node3D* n = e.node.get()) copy["pose"] = ZMP::pose(n->transform());
    out.push_back(std::move(copy));
  }
  return out;
}

// Session and room id alone would miss a room that was unlocked and then locked again under the
// same id; the generation, raised at each change of room state, catches that. A missing link
// compares as an empty session.
bool Scene::same_room(const std::string& session, const std::string& room_id, std::int64_t generation) const {
  Room* r = room();
  Link* l = link();
  return r && r->locked() && (l ? l->session() : std::string()) == session && r->room_id() == room_id &&
         room_generation_ == generation;
}

void Scene::set_pose(Node3D* node, const Transform3D& pose) {
  if (!node) return;
  node->set_transform(pose);
  // A body placed by command must not carry on with the speed of an earlier throw. The marks of an
  // unfinished grab or drop belong to the old place, so they go too, and rest_pose takes the new
  // one.
  if (auto* body = dynamic_cast<RigidBody*>(node)) {
    body->set_linear_velocity(Vec3(0.0f));
    body->set_angular_velocity(Vec3(0.0f));
    body->wake();
    body->set_meta("rest_pose", ZMP::pose(pose));
    body->remove_meta("settle_after_grab");
    body->remove_meta("drop_checkpoint");
  }
}

void Scene::cancel_drags(const std::string& id) {
  if (PointerView* pointer = PointerView::of(tree())) pointer->cancel_drag(id);
}

bool Scene::open_object_editor(const std::string& id) {
  // The request goes out before the card is looked for, so a listener may bring one; card_maker_
  // is used only when there is still none. The result is false without a card or when the card
  // does not open for the thing.
  object_editor_requested.emit(id);
  if (!object_editor() && card_maker_) {
    if (std::unique_ptr<Node> made = card_maker_()) {
      made->set_name("ObjectEditor");
      add_child(std::move(made));
    }
  }
  ObjectEditorCard* card = object_editor();
  return card && card->open_for(id);
}

std::vector<Node3D*> Scene::dragged_things() const {
  std::vector<Node3D*> out;
  const PointerView* pointer = PointerView::of(tree());
  if (!pointer) return out;
  for (Hand hand : {Hand::Left, Hand::Right}) {
    auto* body = dynamic_cast<CollisionObject*>(pointer->dragged_node(hand));
    if (!body || !rec::as_bool(body->get_meta("hand_grabbable"))) continue;
    // Both hands can hold the same body, which must then be listed once.
    if (std::find(out.begin(), out.end(), body) == out.end()) out.push_back(body);
  }
  return out;
}

// ---- Room and link changes ---------------------------------------------------

void Scene::on_disconnected() {
  // A put that carries a ticket finds it gone at its next valid() check and gives up. The things
  // already standing stay in the room through a disconnect.
  tickets_.clear();
  remove_all_markers();
  // The wall, the sites, Fun Mode, the quote card and the backyard.
  if (StageRegistry* registry = stages()) registry->close_all();
  close_ad_tv();
  clear_ad_match();
  if (RehearsalHost* r = rehearsal()) r->clear_prewarmed_study();
}

void Scene::on_room_state(RoomState state) {
  // Raised on every change, even one to Locked, so that work begun before the change fails
  // same_room and cannot place anything afterwards.
  ++room_generation_;
  clear_ad_match();
  close_ad_tv();
  if (StageRegistry* registry = stages()) registry->close_all();
  if (RehearsalHost* r = rehearsal()) r->clear_prewarmed_study();
  if (state != RoomState::Locked) {
    remove_all_markers();
    tickets_.clear();
    forget_manipulation();
    // Session windows, known by the prefix of their id, keep the focus when the room is no longer
    // locked; a panel of the room loses it.
    if (!focus_.empty() && !starts_with(focus_, SESSION_PANEL_PREFIX)) focus_panel("");
  }
}

// ---- Put -----------------------------------------------------------------------

Task<Record> Scene::put(HubThing thing, std::optional<Place> place, std::int64_t deadline, bool restoring,
                        std::int64_t ticket) {
  // Everything that can be refused from the record alone is refused before a pose is sought or a
  // node built. The waits then follow in turn: pose, model, image, window.
  Room* r = room();
  if (!r || !r->locked()) co_return fail("room not locked");
  ThingHandler* h = handler(thing.kind);
  if (!h) co_return fail("unsupported thing");
  if (const std::string why = h->refusal(thing); !why.empty()) co_return fail(why);
  if (!fits_scene(thing)) co_return fail(SCENE_FULL);
  const std::string id = thing.id;
  // The session, room and generation are copied before the first wait, so that valid() compares
  // the present ones with those the put was asked under.
  const std::string session = link() ? link()->session() : "";
  const std::string room_id = r->room_id();
  const std::int64_t generation = room_generation_;
  const bool explicit_place = place && place->at == PlaceAt::Placement;
  const bool model = thing.has_shape(ShapeType::Model);
  // A model that a replay brings back is not voice made, whoever owns it. One that is must come
  // with an explicit placement, because its spot is compared with the preview further down.
  const bool voice_made = model && thing.owner == "system1" && !restoring;
  if (voice_made && !explicit_place)
    co_return Record{{"ok", false}, {"reason", "invalid_placement"}, {"msg", "No usable surface there."}};
  Ref<Scene> self(this);
  // self is tested before any member is read, since the scene may be freed while the put is
  // suspended. A ticket of 0 means that this put restores no model and skips the ticket test. If
  // the id's ticket has gone from 7 to 8, the load that carries 7 gives up.
  auto valid = [this, self, session, room_id, generation, ticket, id]() {
    if (!self || !same_room(session, room_id, generation)) return false;
    if (ticket != 0) {
      auto t = replay_ticket(id);
      if (!t || *t != ticket) return false;
    }
    return true;
  };

  Transform3D pose;
  PlaceContact contact;
  if (!explicit_place) {
    const std::int64_t started = tree()->now_ms();
    Placed placed = co_await pose_for(thing, place, &contact);
    if (!self) co_return fail("room or session changed");
    if (placed.failed()) co_return placed.failure;
    if (!placed.pose) co_return fail(place_failure(place));
    pose = *placed.pose;
    // The time spent finding a pose is not charged to the caller: with a deadline of 30000 and a
    // search of 4000 ms, the rest may run until 34000.
    deadline += tree()->now_ms() - started;
  }
  if (!valid()) co_return fail("room or session changed");

  std::shared_ptr<ModelWait> wait;
  // made owns the new node until add_child takes it. Each co_return before that point frees it and
  // leaves an older thing of the same id standing.
  std::unique_ptr<Node3D> made;
  if (model) {
    wait = new_model_wait(id);
    Record failure = co_await load_put_model(thing, place, pose, explicit_place, voice_made, deadline, valid, wait);
    if (!self) co_return fail("room or session changed");
    if (!failure.is_null()) co_return failure;
    made = h->create_model(thing, pose, model_wait_asset(wait));
    if (!made) co_return fail("could not instantiate model");
  } else {
    made = h->create(thing, pose);
    if (!made) co_return fail("unsupported content or shape");
  }
  if (thing.has_shape(ShapeType::Image)) {
    Record failure = co_await load_put_image(made.get(), thing, deadline, valid);
    if (!self) co_return fail("room or session changed");
    if (!failure.is_null()) co_return failure;
  }
  Record result{{"ok", true}};

  // An explicit placement is resolved only now because it needs the bounds of the finished node;
  // until here the node has stood at the default pose.
  if (explicit_place) {
    const PlacementRequest& request = place->placement;
    const Aabb bounds = thing_bounds(made.get(), thing);
    // A voice-made model is resolved from the head pose kept with its wait, not from the present
    // one, so a wearer who turned away while it loaded does not shift the spot.
    auto head = voice_made ? model_wait_make_head(wait) : head_pose();
    if (!head) co_return Record{{"ok", false}, {"reason", "tracking_unavailable"}, {"msg", "Wearer head pose unavailable"}};
    Placement resolver(*r, *head, room_gaze(*head, place->gaze), bounds, node_for(id));
    Node3D* attached = nullptr;
    Aabb attached_bounds;
    if (!request.thing.empty()) {
      attached = node_for(request.thing);
      // A node found for the request's thing proves that its entry exists, so at() cannot throw
      // here.
      if (attached) attached_bounds = thing_bounds(attached, entries_.at(request.thing).thing);
    }
    Placement::Result res = voice_made ? resolver.resolve_make(request) : resolver.resolve(request, attached, attached_bounds);
    if (!res.ok) co_return res.failure_record();
    if (voice_made) {
      // The model the wearer saw previewed must land where the preview was.
      auto now_head = head_pose();
      const auto preview = model_wait_preview(wait);
      // The spot must be clear of the head as it is now and within 3 cm of the preview: 2 cm off
      // passes, 4 cm off fails. Without a preview only the head test applies.
      if (!now_head || !Placement::clear_of_head(res.pose, bounds, now_head->origin) ||
          (preview && glm::length(res.pose.origin - preview->origin) > 0.03f))
        co_return Record{{"ok", false}, {"reason", "placement_blocked"}, {"msg", "That spot changed. Look at it and try again."}};
    }
    made->set_transform(res.pose);
    result["normal"] = ZMP::xyz(res.normal);
  } else if (contact.wall_normal && model) {
    // pose_for found the wall before the model was built; with the real bounds known, the model
    // can now be fitted to it.
    made->set_transform(Placement::fit_contact(made->transform(), thing_bounds(made.get(), thing), *contact.wall_normal));
  }

  if (auto* body = dynamic_cast<RigidBody*>(made.get())) {
    // Written after the last change of the transform, since it must record where the body finally
    // stands.
    body->set_meta("rest_pose", ZMP::pose(made->transform()));
    // The handler already paused a new thing for the room's support.
    if (restoring) WorldThing::hold_restored(body);
  }
  SceneWindow* panel = h->window_of(made.get());
  if (panel) panel->set_bind_deadline(deadline);
  // The tree owns the node from here on. The Ref turns null if the node is freed during a wait,
  // which is why it is tested again before each later use.
  Ref<Node3D> node(r->content()->add_child(std::move(made)));
  if (panel) keep_window(node.get(), panel);

  if (panel) {
    // The window is the node: it lives exactly as long as `node`.
    if (node && panel->open_pending()) {
      co_await wait_for(panel->opened);
      if (!self) co_return fail("room or session changed");
    }
    // panel points into the node, so it may be read again only after this test.
    if (!node) co_return fail("room or session changed");
    if (!panel->open_error().empty()) {
      const std::string error = panel->open_error();
      // When an older window of this id still stands, or the new one was to be hidden, the failed
      // window goes and a toast tells of it. Otherwise the failed window itself is shown for a
      // while. Either way it never enters entries_.
      const bool existed = entries_.count(id) > 0;
      if (existed || thing.fields.hidden.value_or(false)) {
        node->free_now();
        toast("Web panel failed: " + error, 8);
      } else {
        panel->show_failed_temporarily();
      }
      co_return fail(error);
    }
    if (!valid()) {
      // The node is in the tree but not yet in entries_, so nothing else here would free it.
      node->free_now();
      co_return fail("room or session changed");
    }
    // The window stands and keeps its Reload; the hub learns that its page
    // is not there.
    if (panel->page_state() == "failure")
      result["msg"] = WebAddress::failure_message(panel->page_state_url());
  }
  if (!node) co_return fail("room or session changed");

  // remove clears the focus along with the old window, so it has to be noted first; the new window
  // gets it back only if its page is visible.
  const bool had_focus = focus_ == id;
  // The old thing goes only now that its successor stands. A plain put also cancels a pending
  // restore of the id, while a restore's own put must leave its ticket in place.
  remove(id, ticket == 0);
  // Read before store takes the thing's contents by move.
  const bool tinted_colour = thing.fields.material && thing.fields.material->color;
  store(id, std::move(thing), node.get(), panel);
  if (model) {
    result["model"] = true;
    if (voice_made && tinted_colour && node->get_meta("model_tinted", false) != true)
      result["msg"] = "I left its original colours; there was no clear tintable material.";
  }
  h->update(node.get(), set_hidden_changes(entries_.at(id).thing));
  model_wait_succeeded(wait);
  if (panel) {
    panel->report_web_site();
    if (had_focus && panel->page_visible()) focus_panel(id);
  }
  thing_changed.emit(id);
  result["pose"] = ZMP::pose(node->transform());
  co_return result;
}

ThingFields Scene::set_hidden_changes(const HubThing& thing) const {
  ThingFields changes;
  // An absent field means no change to a handler, so an unset hidden is passed on as a plain
  // false.
  changes.hidden = thing.fields.hidden.value_or(false);
  return changes;
}

void Scene::store(const std::string& id, HubThing thing, Node3D* node, SceneWindow* window) {
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    it = entries_.emplace(id, Entry{}).first;
    // The iterator kept in the entry lets remove drop the id from the order without a search. It
    // has to stay valid while other ids come and go, which a list grants and a vector would not.
    it->second.order_at = order_.insert(order_.end(), id);
  }
  Entry& e = it->second;
  e.node = Ref<Node3D>(node);
  e.window = window;
  keep_thing(e, std::move(thing));
}

// Takes the old size out before adding the new: a total of 1000 in which a 200-byte record becomes
// 260 bytes ends at 1060. The size is measured before the thing is moved from. Changing a stored
// record without this call would make fits_scene judge by a wrong total.
void Scene::keep_thing(Entry& e, HubThing thing) {
  scene_bytes_ -= e.bytes;
  e.bytes = rec::dump(thing.record).size();
  scene_bytes_ += e.bytes;
  e.thing = std::move(thing);
}

static_assert(Link::MAX_SCENE_BYTES == 4u << 20, "SCENE_FULL names the bound in MiB");

bool Scene::fits_scene(const HubThing& thing) const {
  auto it = entries_.find(thing.id);
  // The bytes of the thing being replaced are given back first, so a nearly full scene can still
  // swap a thing for one of equal size. They are part of the sum, so the subtraction cannot go
  // below zero.
  const std::size_t replaced = it == entries_.end() ? 0 : it->second.bytes;
  return scene_bytes_ - replaced + rec::dump(thing.record).size() <= Link::MAX_SCENE_BYTES;
}

// ---- Patch ---------------------------------------------------------------------

Task<Record> Scene::patch(std::string id, ThingFields set, std::optional<Place> place, std::int64_t deadline) {
  // A replayed model's old node is removed before its load begins, so there is nothing to patch
  // yet; the ticket gives the hub a better answer than "unknown thing".
  if (auto t = replay_ticket(id)) co_return fail(*t > 0 ? "model is still loading" : "model is unavailable");
  Node3D* node = node_for(id);
  if (!node) co_return fail("unknown thing");
  // The changes gather in a copy. The stored thing is replaced only after the refusals and the
  // handler's update have passed, so a refused patch leaves its record as it was.
  HubThing copy = entries_.at(id).thing;
  const bool window = copy.is_panel();
  // The field set holds only the fields a patch may change: "id", "kind" or
  // "pose" never reach the thing's identity.
  bool body_change = false;
  if (!window) {
    if (set.minimized) co_return fail("only windows can be minimized");
    if (set.text && !copy.has_shape(ShapeType::Text)) co_return fail("text requires a text node");
    // Compared with the value in effect: asking for "none" on a thing that never named its physics
    // is no change and does not rebuild it.
    body_change = set.physics && *set.physics != copy.fields.physics.value_or("none");
    // Merged here so that both the copy and the handler get the whole material, not just the parts
    // the patch named.
    if (set.material) set.replace_material(ThingMaterial::merged(copy.fields.material, *set.material));
  } else if (set.text || set.physics) {
    co_return fail("text and physics require a world node");
  }
  copy.apply(set);
  if (const ThingHandler* h = handler(copy.kind))
    if (const std::string why = h->refusal(copy); !why.empty()) co_return fail(why);
  if (!fits_scene(copy)) co_return fail(SCENE_FULL);

  std::optional<Transform3D> new_pose;
  if (place) {
    const std::int64_t started = tree()->now_ms();
    if (place->at == PlaceAt::Placement) {
      auto head = head_pose();
      if (!head) co_return Record{{"ok", false}, {"reason", "tracking_unavailable"}, {"msg", "Wearer head pose unavailable"}};
      Placement resolver(*room(), *head, room_gaze(*head, place->gaze), thing_bounds(node, copy), node);
      Placement::Result res = resolver.resolve(place->placement);
      if (!res.ok) co_return res.failure_record();
      new_pose = res.pose;
    } else {
      PlaceContact contact;
      Placed placed = co_await pose_for(copy, place, &contact);
      if (placed.failed()) co_return placed.failure;
      if (!placed.pose) co_return fail(place_failure(place));
      new_pose = placed.pose;
      // The thing may have been removed or replaced while pose_for waited, so the old pointer must
      // not be used again.
      node = node_for(id);
      // A model moved against a wall rests on it, as it does when put there.
      if (node && contact.wall_normal && copy.has_shape(ShapeType::Model))
        new_pose = Placement::fit_contact(*new_pose, thing_bounds(node, copy), *contact.wall_normal);
    }
    node = node_for(id);
    if (!node) co_return fail("unknown thing");
    deadline += tree()->now_ms() - started;
    copy.set_pose(ZMP::pose(*new_pose));
  }
  if (set.content && !window) co_return fail("content requires a panel");

  // Physics and page content are not changed on a standing node: put builds the thing anew, and
  // any drag of the old node ends first.
  if (body_change || set.content) {
    cancel_drags(id);
    const Transform3D before = node->transform();
    // Without a new place the thing is rebuilt where it stands now, which may differ from its
    // stored pose if the wearer has moved it.
    if (!new_pose) {
      copy.set_pose(ZMP::pose(before));
      Record result = co_await put(copy, std::nullopt, deadline);
      if (!rec::get_bool(result, "ok")) co_return result;
      if (auto it = entries_.find(id); it != entries_.end()) {
        // The record and rest_pose go back to the pose from before the rebuild, whatever pose the
        // put settled on.
        keep_thing(it->second, copy);
        if (auto* body = dynamic_cast<RigidBody*>(it->second.node.get())) body->set_meta("rest_pose", ZMP::pose(before));
      }
      co_return Record{{"ok", true}};
    }
    co_return co_await put(copy, std::nullopt, deadline);
  }

  // A drag still running would pull the thing away from its new pose, or go on holding one that
  // has just been hidden.
  if (new_pose || set.hidden) cancel_drags(id);
  ThingHandler* h = handler(copy.kind);
  // The handler goes first: if it refuses, neither the pose nor the record has been touched.
  if (h && !h->update(node, set)) co_return fail("unsupported content");
  if (new_pose) set_pose(node, *new_pose);
  keep_thing(entries_[id], copy);
  if (manipulation_.node.get() == node) {
    // A move or resize by the hub supersedes the wearer's for undo.
    if (new_pose) manipulation_.pose.reset(), manipulation_.after_pose.reset();
    if (window && set.size) manipulation_.size.clear(), manipulation_.after_size.clear();
  }
  if (focus_ == id && (set.hidden.value_or(false) || set.minimized.value_or(false))) focus_panel("");
  thing_changed.emit(id);
  Record result{{"ok", true}};
  if (new_pose) result["pose"] = ZMP::pose(*new_pose);
  co_return result;
}

// ---- Remove --------------------------------------------------------------------

bool Scene::remove(const std::string& asked, bool cancel_replay) {
  // A copy: the id asked for may be the one held in the order or the entry.
  const std::string id = asked;
  bool forgot_ticket = false;
  // A model still loading has a ticket but no entry. Dropping the ticket alone counts as a
  // removal, so the hub's request for it still succeeds.
  if (cancel_replay) forgot_ticket = tickets_.erase(id) > 0;
  auto it = entries_.find(id);
  if (it == entries_.end()) return forgot_ticket;
  Node3D* node = it->second.node.get();
  if (node) {
    // The pointer lets go and the handler disposes of the node while it still exists; after
    // free_now neither could touch it.
    cancel_drags(id);
    if (ThingHandler* h = handler(it->second.thing.kind)) h->dispose(node);
    node->free_now();
  }
  scene_bytes_ -= it->second.bytes;
  // The place in the order is read from the entry, so it must be erased before the entry is.
  order_.erase(it->second.order_at);
  entries_.erase(it);
  if (focus_ == id) {
    focus_.clear();
    if (Link* l = link()) l->send_event(Record{{"ev", "panel_focus"}, {"id", nullptr}});
  }
  thing_changed.emit(id);
  return true;
}

// ---- Replay ----------------------------------------------------------------------

Task<bool> Scene::load_scene(Record things, Record apps) {
  clear_ad_match();
  if (StageRegistry* registry = stages())
    registry->close_all({stage_name::QUOTE, stage_name::SPLAT, stage_name::SITES, stage_name::MATRIX, stage_name::WALL});
  forget_manipulation();
  // Loads left from an earlier replay lose their tickets here and can no longer put their models.
  tickets_.clear();
  const std::string session = link() ? link()->session() : "";
  Room* r = room();
  const std::string room_id = r ? r->room_id() : "";
  const std::int64_t generation = room_generation_;

  // A large replay is spread over frames, a budget of work in each, so no
  // frame of it stalls the wearer's view: reading the things, removing
  // those left out and putting the rest each take their turn in the
  // slices; the things keep their order.
  using WorkClock = std::chrono::steady_clock;
  // Capped at one hour, so that adding the budget to a time point cannot overflow even when it is
  // set to the largest value of its type.
  const auto budget = std::min(replay_budget_, std::chrono::microseconds(3600000000LL));
  // The first slice began when the link began to parse the replay's frame
  // (the parse is its first piece of work), or now.
  const Link* reader = link();
  const WorkClock::time_point read_at = reader ? reader->replay_read_at() : WorkClock::time_point{};
  // A zero time means that the link noted none. Otherwise the parse counts against the first
  // slice: with a budget of 4 ms and a parse begun 3 ms ago, 1 ms is left.
  auto slice_ends = (read_at == WorkClock::time_point{} ? WorkClock::now() : std::min(read_at, WorkClock::now())) + budget;
  int in_slice = 1;
  // A slice ends only after it has done at least one piece of work, so the replay moves on even
  // with a budget of zero. The first slice starts at 1 because the parse was its piece.
  const auto slice_spent = [&] { return in_slice > 0 && WorkClock::now() >= slice_ends; };
  const auto next_slice = [&] {
    slice_ends = WorkClock::now() + budget;
    in_slice = 0;
  };

  std::vector<std::string> ids;
  std::unordered_map<std::string, HubThing> incoming;
  if (things.is_array()) {
    for (auto& t : things) {
      if (slice_spent()) {
        co_await next_frame();
        if (!same_room(session, room_id, generation)) co_return false;
        next_slice();
      }
      ++in_slice;
      HubRead<HubThing> read = HubThing::read(t, true);
      // The thing keeps its own copy: the message's goes now, a piece at a
      // time, not all at once when the replay ends.
      t = Record();
      if (!read) continue;
      const std::string id = read.value->id;
      // Ids with this prefix belong to session windows, so a replay may not create or replace a
      // thing under one.
      if (starts_with(id, SESSION_PANEL_PREFIX)) continue;
      // An id named twice keeps its first place in the order but takes its last content: a1, b,
      // a2, where a1 and a2 share an id, gives a2, then b.
      if (!incoming.count(id)) ids.push_back(id);
      incoming.insert_or_assign(id, std::move(*read.value));
    }
  }
  // Walks a copy, because remove erases from order_ and other work may change it during the waits.
  for (const auto& id : std::vector<std::string>(order_.begin(), order_.end())) {
    if (incoming.count(id)) continue;
    if (slice_spent()) {
      co_await next_frame();
      if (!same_room(session, room_id, generation)) co_return false;
      next_slice();
    }
    ++in_slice;
    remove(id);
  }

  for (const auto& id : ids) {
    if (slice_spent()) {
      co_await next_frame();
      if (!same_room(session, room_id, generation)) co_return false;
      next_slice();
    }
    ++in_slice;
    HubThing thing = std::move(incoming.at(id));
    // A thing that already stands is brought up to date in place where possible, so a window with
    // the same content keeps its page instead of opening it again.
    const bool refreshed = refresh_thing(thing);
    if (thing.is_panel() && tree()->os().has_feature("android")) log_window_replay(thing, refreshed);
    if (refreshed) {
      if (SceneWindow* panel = window_for(id)) panel->report_web_site();
      continue;
    }
    if (thing.has_shape(ShapeType::Model)) {
      // Models load in the background; the replay goes on at once.
      remove(id);
      // The counter runs on from replay to replay, so an older load of the same id cannot match
      // the new ticket.
      const std::int64_t ticket = ++ticket_counter_;
      tickets_[id] = ticket;
      spawn(restore_model(thing, ticket));
      continue;
    }
    // Noted now because put takes the thing by move, and the answer is needed if it fails.
    const bool picture = thing.has_shape(ShapeType::Image);
    // The timeout is counted from each thing's own start, so a slow one does not use up the time
    // of those behind it.
    Record result = co_await put(std::move(thing), std::nullopt, tree()->now_ms() + OPEN_TIMEOUT_MS, true);
    if (!same_room(session, room_id, generation)) co_return false;
    if (!rec::get_bool(result, "ok")) {
      const std::string reason = rec::get_string(result, "msg");
      // A picture that fails is also told to the wearer by toast; other things only leave a line
      // in the log.
      if (picture) replay_failed(id, reason);
      else log::warn("Could not restore %s: %s", log::escape(id).c_str(), log::escape(reason).c_str());
    }
  }
  // Only a replay that still holds for this room and session goes on to
  // its apps, the focus and the warm-up of what the wearer may open next.
  if (session.empty() || !same_room(session, room_id, generation)) co_return true;
  co_await restore_apps(std::move(apps));
  Link* l = link();
  if (l) l->send_event(Record{{"ev", "panel_focus"}, {"id", focused_panel()}});
  if (l && l->matrix_showcase_supported() && tree()->os().has_feature("pcvr_ad")) {
    if (RehearsalHost* r = rehearsal()) (void)r->prewarm_study();
  } else if (l && l->sites_showcase_supported() && !tree()->os().headless()) {
    if (ShowcaseStage* sites = stages() ? stages()->find(stage_name::SITES) : nullptr) sites->warm_up();
  }
  co_return true;
}

Task<> Scene::restore_apps(Record apps) {
  Apps* host = tree()->singleton<Apps>();
  if (!host) co_return;
  // The first placement of each id counts.
  std::map<std::string, Record> placements;
  if (apps.is_array()) {
    for (const auto& p : apps) {
      // An entry without an app object that has a string id cannot be matched to an app, so it is
      // passed over without stopping the rest.
      if (!p.is_object() || !p.contains("app") || !p["app"].is_object() || !rec::is_string(p["app"], "id")) continue;
      placements.try_emplace(p["app"]["id"].get<std::string>(), p);
    }
  }
  // One deadline serves all the apps, since they start together.
  const std::int64_t deadline = tree()->now_ms() + Apps::LOAD_TIMEOUT_MS;
  // All at once: the replay does not wait for its apps.
  for (Record placement : host->reconcile(placements)) spawn(restore_app(std::move(placement), deadline));
}

Task<> Scene::restore_app(Record placement, std::int64_t deadline) {
  const std::string id = rec::get_string(placement["app"], "id");
  const Record* pose = rec::find(placement, "pose");
  const Record* q = pose && pose->is_object() ? rec::find(*pose, "q") : nullptr;
  // Four zeros name no rotation, unlike 0, 0, 0, 1, so such a pose is treated as if none had been
  // saved.
  const bool zero_q = q && q->is_array() && std::all_of(q->begin(), q->end(), [](const Record& v) {
    return v.is_number() && v.get<double>() == 0.0;
  });
  if (!pose || !ZMP::pose_shape(*pose).passed() || zero_q) {
    replay_failed(id, "no saved room pose");
    co_return;
  }
  Apps* host = tree()->singleton<Apps>();
  if (!host) co_return;
  Ref<Scene> self(this);
  Record result = co_await host->load_app(placement["app"], *pose, deadline, true, rec::get_string(placement, "place"));
  if (!self) co_return;
  const std::string msg = rec::get_string(result, "msg");
  // A cancelled load is no failure to restore, so the wearer is not told of it.
  if (!rec::get_bool(result, "ok") && msg != Apps::CANCELLED) replay_failed(id, msg);
}

// Returns at once: the caller learns nothing of the outcome, and a failure shows only through
// replay_failed.
void Scene::restore_app_later(Record placement, std::int64_t deadline) {
  spawn(restore_app(std::move(placement), deadline));
}

// False tells the replay to put the thing anew: it has no node or pose, its kind differs, or
// something changed that a standing node cannot take, such as page content, pixel size, shape,
// physics or mass. These tests come before the update and the move, so a refusal leaves the old
// thing in place for put to replace.
bool Scene::refresh_thing(const HubThing& thing) {
  const std::string& id = thing.id;
  Node3D* node = node_for(id);
  Room* r = room();
  if (!node || !r || !r->locked() || !thing.pose) return false;
  const HubThing& stored = entries_.at(id).thing;
  if (stored.kind != thing.kind) return false;
  ThingFields changes;
  bool changed = false;
  // Compares and also remembers: one difference in any field is enough for the handler's update to
  // be called later on.
  auto differs = [&changed](const auto& a, const auto& b) { return a != b ? (changed = true) : false; };
  const ThingFields& now = thing.fields;
  const ThingFields& was = stored.fields;
  SceneWindow* panel = window_for(id);
  if (panel) {
    panel->cancel_grab();
    // Values are compared as they take effect: a window without px equals one that names 1024 by
    // 680, and a missing title equals the id.
    const std::array<double, 2> default_px{1024.0, 680.0};
    const auto content_of = [](const HubThing& t) { return t.fields.content ? t.fields.content->record : Record(); };
    if (!panel->open_error().empty()) return false;
    if (content_of(thing) != content_of(stored)) return false;
    if (thing.px.value_or(default_px) != stored.px.value_or(default_px)) return false;
    if (differs(now.size, was.size)) changes.size = now.size;
    if (differs(now.title.value_or(id), was.title.value_or(id))) changes.title = now.title.value_or(id);
    if (differs(now.minimized.value_or(false), was.minimized.value_or(false)))
      changes.minimized = now.minimized.value_or(false);
  } else {
    const auto material_of = [](const ThingFields& f) { return f.material ? f.material->record : Record::object(); };
    if (thing.shape->record != stored.shape->record) return false;
    if (now.physics.value_or("none") != was.physics.value_or("none")) return false;
    if (thing.mass.value_or(1.0) != stored.mass.value_or(1.0)) return false;
    // A material that is gone from the replay is sent as an empty one; leaving the change unset
    // would keep the old look.
    if (differs(material_of(now), material_of(was))) changes.material = now.material.value_or(ThingMaterial());
  }
  if (differs(now.hidden.value_or(false), was.hidden.value_or(false))) changes.hidden = now.hidden.value_or(false);
  cancel_drags(id);
  if (changed) {
    if (ThingHandler* h = handler(thing.kind)) h->update(node, changes);
    if (focus_ == id && (changes.hidden.value_or(false) || changes.minimized.value_or(false))) focus_panel("");
  }
  // Scale, pose and record are applied even when no field differs, because the wearer may have
  // moved or resized the thing since it was stored.
  if (!panel) WorldThing::set_grab_scale(node, static_cast<float>(thing.scale.value_or(1.0)));
  set_pose(node, *thing.pose);
  if (auto* body = dynamic_cast<RigidBody*>(node)) WorldThing::hold_restored(body);
  keep_thing(entries_[id], thing);
  thing_changed.emit(id);
  return true;
}

void Scene::log_window_replay(const HubThing& thing, bool refreshed) const {
  const std::string pose = thing.pose ? rec::dump(ZMP::pose(*thing.pose)) : "null";
  log::line("ORVANE_PANEL", "replay id=%s hidden=%s refreshed=%s pose=%s", log::escape(thing.id).c_str(),
            thing.fields.hidden.value_or(false) ? "true" : "false", refreshed ? "true" : "false", pose.c_str());
}

void Scene::replay_failed(const std::string& id, const std::string& detail) {
  const std::string msg = "Could not restore " + id + ": " + detail;
  log::warn("%s", log::escape(msg).c_str());
  toast(msg, 8);
}

// ---- Markers -------------------------------------------------------------------

void Scene::show_marker(const std::string& id, const Transform3D& pose) {
  // An id has at most one marker; the earlier one is freed before the new one takes its key.
  remove_marker(id);
  Room* r = room();
  if (!r) return;
  auto marker = WorldThing::make_loading_marker(id);
  marker->set_transform(pose);
  Node3D* m = r->content()->add_child(std::move(marker));
  markers_[id] = Ref<Node3D>(m);
  // A marker never outlives the open timeout and its fade.
  Ref<Node3D> mine(m);
  // The timer knows its marker by handle, so it spares a newer one under the same id. The test of
  // mine is needed because a null marker passed to remove_marker would match whichever one holds
  // the id.
  tree()->create_timer(double(OPEN_TIMEOUT_MS) + 300.0, this, [this, id, mine](Timer*) {
    if (mine) remove_marker(id, mine.get());
  });
}

void Scene::remove_marker(const std::string& id, Node3D* marker) {
  auto it = markers_.find(id);
  if (it == markers_.end()) return;
  Node3D* current = it->second.get();
  if (marker && current != marker) return;  // a newer marker of the id stays
  // The marker leaves the map before it is freed, so nothing that runs during the freeing can find
  // it there.
  markers_.erase(it);
  if (current) current->free_now();
}

void Scene::remove_all_markers() {
  // The markers are taken out first, so code that runs while they are freed sees an empty map. The
  // clear is needed because a moved-from map has no promised content.
  auto all = std::move(markers_);
  markers_.clear();
  for (auto& [id, m] : all)
    if (Node3D* n = m.get()) n->free_now();
}

// ---- Showcases ---------------------------------------------------------------------

Node3D* Scene::room_node() const { return room(); }

std::optional<Transform3D> Scene::ad_tv_pose() const {
  const Room* r = room();
  return r ? r->ad_tv_pose() : std::nullopt;
}

// Lists the room's windows in the order of the things, then the session windows by serial; a
// window whose page is not visible is left out.
std::vector<ShownWindow> Scene::shown_windows() const {
  std::vector<ShownWindow> out;
  auto add = [&out](const ARPanel* panel) {
    if (!panel || !panel->page_visible()) return;
    ShownWindow w;
    w.pose = panel->global_transform();
    w.size = panel->size_m();
    w.video_window = panel->video_window();
    // A window that gives no web address of its own is listed under the address in its content.
    w.url = panel->web_url().empty() ? panel->content().url : panel->web_url();
    w.title = panel->title();
    out.push_back(std::move(w));
  };
  for (const std::string& id : order_) {
    auto it = entries_.find(id);
    if (it != entries_.end()) add(dynamic_cast<const ARPanel*>(it->second.node.get()));
  }
  std::vector<std::pair<long long, const ARPanel*>> session;
  for (const auto& [id, panel] : session_windows_map_) {
    // The serial is what follows the prefix, and it is sorted as a number because as text 10 would
    // come before 2. The min keeps substr from throwing on an id shorter than the prefix.
    const std::string serial = id.substr(std::min(id.size(), std::string(SESSION_PANEL_PREFIX).size()));
    session.emplace_back(std::atoll(serial.c_str()), panel.get());
  }
  std::sort(session.begin(), session.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [serial, panel] : session) add(panel);
  return out;
}


void Scene::set_creative_mode(bool on) {
  creative_mode_ = on;
  if (PointerView* pointer = PointerView::of(tree())) pointer->set_creative_gestures(on);
  // Leaving creative mode also turns the matrix showcase off, but entering it does not start the
  // showcase. The reply is dropped, as no request waits for it.
  if (!on) (void)apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "off"}});
}

}  // namespace orv::shell
