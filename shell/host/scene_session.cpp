// What the scene does for the wearer directly: the windows it put, session
// windows, the focused window, the moves, closes and minimizes that reach
// the hub, the one-step undo, the back step and the toast line.
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/net/url.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "shell/apps/apps.h"
#include "shell/core/pointer_view.h"
#include "shell/host/scene.h"

#include "shell/apps/apps.h"
#include "shell/core/zmp.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/native_scenes.h"
#include "shell/panels/window_frame.h"
#include "shell/room/room.h"
#include "shell/showcase/wall_board.h"
#include "shell/ui/voice_globe.h"
#include "shell/world/hand_grab.h"
#include "shell/world/world_thing.h"

namespace orv::shell {

namespace {

// Searching backwards from position 0 can match only at the front, so the rest of the string is
// not scanned. An empty prefix matches any string.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A field set the scene makes itself ({"hidden": true}, a size...).
ThingFields fields_of(const Record& set) { return ThingFields::read(set).value.value_or(ThingFields()); }

// Compares a window's width and height, or a plain node's single grab scale. The length check
// comes first so that b[i] stays in range and a two-value size does not equal a one-value scale.
// Values up to 0.0001 apart count as equal, so 0.72 and 0.72005 match while 0.72 and 0.7202 do
// not.
bool same_size(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i] - b[i]) > 1e-4f) return false;
  return true;
}

}  // namespace

// ---- Windows the scene put ------------------------------------------------------------

SceneWindow* Scene::window_for(const std::string& id) const {
  // The node reference is tested before the window pointer is handed out, so an entry whose node
  // has gone gives null.
  auto it = entries_.find(id);
  return it == entries_.end() || !it->second.node ? nullptr : it->second.window;
}

// Searches by node identity, first the placed windows and then the session windows. Null means the
// node is not a window, and remember_manipulation then records a grab scale instead of a width and
// height.
SceneWindow* Scene::window_of(const Node* node) const {
  if (!node) return nullptr;
  for (const PlacedWindow& w : windows_)
    if (w.node.get() == node) return w.window;
  for (const auto& [id, w] : session_windows_map_)
    if (w.get() == node) return w.get();
  return nullptr;
}

void Scene::keep_window(Node3D* node, SceneWindow* window) {
  // Records whose node has been freed are dropped on each insert, which keeps the list from
  // filling with dead ones.
  std::erase_if(windows_, [](const PlacedWindow& w) { return !w.node; });
  windows_.push_back(PlacedWindow{Ref<Node3D>(node), window});
}

// ---- Session windows ----------------------------------------------------------------

bool Scene::open_session_window(const std::string& title, const std::string& url, bool ad_tv) {
  // The pose is worked out from the camera, so without one the call ends before the serial is
  // raised. The failures further down do use up a number.
  auto* camera = dynamic_cast<Node3D*>(view_camera());
  if (!camera) return false;
  // The number is used up even when the open fails: ids never repeat in a run.
  const std::string id = std::string(SESSION_PANEL_PREFIX) + std::to_string(++session_serial_);
  auto window = std::make_unique<ARPanel>();
  window->set_session_local(true);
  window->set_video_window(ad_tv);
  window->set_home(tree());
  // The room is asked for a fit only for a TV window. When the fit has no pose, the page opens in
  // front of the wearer at the ordinary 0.72 by 0.45 size, even if ad_tv is set.
  Room* r = ad_tv ? room() : nullptr;
  const PcvrAlignment::TvFit fit = r ? r->ad_tv_fit() : PcvrAlignment::TvFit{};
  Vec2 size(0.72f, 0.45f);
  if (fit.pose) size = fit.size.value_or(AD_TV_SIZE);
  const HubRead<HubThing> thing = HubThing::read(Record{{"id", id},
                                                        {"kind", "panel"},
                                                        {"size", {size.x, size.y}},
                                                        {"title", title},
                                                        {"content", {{"type", "web"}, {"url", url}}}});
  // The panel is still owned by the unique_ptr here, so either early return destroys it before it
  // reaches the tree or the session map.
  if (!thing || !window->setup(*thing.value)) return false;
  if (url != ARPanel::BLANK_URL && !window->web_url_supported(url)) return false;

  Node3D* parent = session_windows_;
  if (fit.pose) {
    // Just out of the TV's glass, so the page never sinks into the screen.
    const Transform3D tv = fit.pose->orthonormalized();
    // Orthonormalizing takes any scale out of the TV pose, so the offset along its Z axis is
    // exactly SKIN. This pose is used under the room, which is why the parent changes with it.
    window->set_transform(Transform3D(tv.basis, tv.origin + normalized(tv.basis[2]) * SKIN));
    parent = r;
  } else {
    // The slot comes back in the local space of session_windows_, so this branch must keep that
    // node as the parent.
    window->set_transform(session_window_slot(*camera, size, id));
  }
  ARPanel* w = keep_session_window(std::move(window), parent);
  Ref<Scene> self(this);
  if (fit.pose) {
    // The wearer's move is the TV's new frame: the screen sits SKIN behind the page.
    w->moved.connect(this, [self](const Record& pose, const Record& moved_size) {
      Room* rm = self ? self->room() : nullptr;
      // A report without a two-element size is ignored, since the saved frame needs both width and
      // height.
      if (!rm || !moved_size.is_array() || moved_size.size() != 2) return;
      const Transform3D t = ZMP::transform(pose);
      // Takes off the SKIN offset added when the page was placed. Without this, each save and
      // reopen would push the stored screen forward by another SKIN.
      const Transform3D screen(t.basis, t.origin - normalized(t.basis[2]) * SKIN);
      rm->save_ad_tv_frame(screen, Vec2(float(moved_size[0].get<double>()), float(moved_size[1].get<double>())));
    });
  }
  return true;
}

// Builds an upright pose in world space, converts it to the space of session_windows_, then lets
// clear_window_slot settle the final place for this size and id.
Transform3D Scene::session_window_slot(const Node3D& camera, Vec2 size, const std::string& id) const {
  // 1.0 m ahead along the head's full forward direction, facing the wearer.
  const Transform3D head = camera.global_transform().orthonormalized();
  // The head looks along its negative Z axis, so the window's own Z axis, the reverse of forward,
  // points back at the wearer.
  const Vec3 forward = normalized(-head.basis[2]);
  const Vec3 z = -forward;
  // Crossing the head's up axis with Z gives the window's right side. For a level head looking
  // along -Z, z is (0,0,1), up is (0,1,0) and x becomes (1,0,0); z cross x then gives (0,1,0) as
  // the window's up.
  Vec3 x = normalized(glm::cross(head.basis[1], z));
  // A zero cross product has no direction to use, so another perpendicular keeps the basis valid.
  if (x == Vec3(0.0f)) x = any_perpendicular(z);
  Transform3D pose(Basis(x, glm::cross(z, x), z), head.origin + forward * 1.0f);
  pose = session_windows_->global_transform().affine_inverse() * pose;
  return clear_window_slot(pose, size, 1.0f, id, session_windows_);
}

// The shared last step for web windows and the wall board. It hands the panel to the parent node,
// wires its close signal, records it under its id and asks for focus. The returned pointer is
// owned by the tree, not by the caller.
ARPanel* Scene::keep_session_window(std::unique_ptr<ARPanel> window, Node3D* parent) {
  // The id is copied out first because the window is moved into the tree below, and the close
  // handler needs its own copy.
  const std::string id = window->id();
  window->set_bind_deadline(tree()->now_ms() + OPEN_TIMEOUT_MS);
  Ref<Scene> self(this);
  ARPanel* w = parent->add_child(std::move(window));
  w->closed.connect(this, [self, id] {
    if (self) self->close_session_window(id);
  });
  // The map entry must exist before focus_panel runs, because that call finds the panel by id and
  // gives up when the lookup fails.
  session_windows_map_[id] = Ref<ARPanel>(w);
  focus_panel(id);
  return w;
}

bool Scene::open_wall_board(const Record& cards, bool fixture, bool more) {
  auto* camera = dynamic_cast<Node3D*>(view_camera());
  if (!camera || !tree()) return false;
  // The board has one fixed id, so an earlier board is closed before a new one can take its place
  // in the map. This happens before setup, so a failed open also leaves the old board closed.
  close_session_window(WallBoard::HOST_ID);
  std::vector<WallBoard::Card> list;
  // Entries that are not objects are skipped, and a value that is not an array gives a board with
  // no cards.
  if (cards.is_array())
    for (const Record& c : cards)
      if (c.is_object())
        list.push_back({rec::get_string(c, "title"), rec::get_string(c, "detail"), rec::get_string(c, "url")});
  // Each board is a fresh scene of the tree's native set, made with these cards.
  NativeScenes& scenes = NativeScenes::of(*tree());
  // The factory holds its own copies of the cards and flags, so it does not depend on this call's
  // arguments still existing when it runs. It is registered before setup, whose content refers to
  // the scene by name.
  scenes.register_scene(WALL_BOARD_SCENE, [list, fixture, more]() -> std::unique_ptr<Control> {
    auto board = std::make_unique<WallBoard>();
    board->cards = list;
    board->fixture = fixture;
    board->more = more;
    return board;
  });
  auto window = std::make_unique<ARPanel>();
  window->set_session_local(true);
  window->set_home(tree());
  window->set_native_scenes(&scenes);
  const Vec2 size(WALL_BOARD_SIZE_M.x, WALL_BOARD_SIZE_M.y);
  const Record content{{"type", "native"}, {"scene", WALL_BOARD_SCENE}};
  const HubRead<HubThing> thing = HubThing::read(Record{{"id", WallBoard::HOST_ID},
                                                        {"kind", "panel"},
                                                        {"size", {size.x, size.y}},
                                                        {"px", {WallBoard::WIDTH, WALL_BOARD_HEIGHT_PX}},
                                                        {"title", WallBoard::TITLE},
                                                        {"content", content}});
  if (!thing || !window->setup(*thing.value)) return false;
  window->set_transform(session_window_slot(*camera, size, WallBoard::HOST_ID));
  (void)keep_session_window(std::move(window), session_windows_);
  return true;
}

// Gives null both for an unknown id and for a panel that has been freed while its map entry
// remained.
ARPanel* Scene::session_panel(const std::string& id) const {
  auto it = session_windows_map_.find(id);
  return it == session_windows_map_.end() ? nullptr : it->second.get();
}

Node3D* Scene::session_window(const std::string& id) const { return session_panel(id); }

// Used by the panel's close signal and by direct calls. An unknown id is harmless: the map erase
// does nothing and the method returns.
void Scene::close_session_window(const std::string& id) {
  ARPanel* w = session_panel(id);
  // Focus is dropped while the panel is still in the map, so focus_panel can find it and tell it
  // that it lost focus.
  if (focus_ == id) focus_panel("");
  // The entry goes before the panel is hidden and freed, so a repeated close for the same id finds
  // nothing to free twice.
  session_windows_map_.erase(id);
  if (!w) return;
  w->patch(fields_of(Record{{"hidden", true}}));
  w->free_now();
}

// Predicts the id that open_session_window will build, since that call returns only success or
// failure. With the serial at 4, a successful open makes the prefix followed by 5, and that is
// returned. An empty string means the open failed.
std::string Scene::open_shell_window(const std::string& title, const std::string& url, bool ad_tv) {
  const std::int64_t serial = session_serial_ + 1;
  if (!open_session_window(title, url, ad_tv)) return "";
  return std::string(SESSION_PANEL_PREFIX) + std::to_string(serial);
}

std::optional<ShownWindow> Scene::shell_window(const std::string& id) const {
  const ARPanel* panel = session_panel(id);
  if (!panel) return std::nullopt;
  ShownWindow w;
  w.pose = panel->global_transform();
  w.size = panel->size_m();
  w.video_window = panel->video_window();
  // While the panel reports no web address of its own, the address it was set up with stands in.
  w.url = panel->web_url().empty() ? panel->content().url : panel->web_url();
  w.title = panel->title();
  return w;
}

SceneWindow* Scene::shell_scene_window(const std::string& id) const { return session_panel(id); }

// ---- The headset's mouse wheel ------------------------------------------------------------

void Scene::on_unhandled_input(InputEvent& event) {
  if (!tree() || !tree()->os().has_feature("android")) return;
  // Only the press half of a wheel click counts, so one notch does not scroll twice.
  if (event.kind != InputEvent::Kind::MouseButton || !event.pressed) return;
  if (event.button != MouseButton::WheelUp && event.button != MouseButton::WheelDown) return;
  const PointerView* pointer = PointerView::of(tree());
  // The wheel acts on what the pointer rests on, not on the focused window. The collider's
  // thing_id leads to the window through entries_, which session windows are not added to here.
  const Node* collider = pointer ? pointer->pointer_hit().collider.get() : nullptr;
  if (!collider || !collider->has_meta("thing_id")) return;
  const Record target = collider->get_meta("thing_id");
  SceneWindow* window = target.is_string() ? window_for(target.get<std::string>()) : nullptr;
  if (!window) return;
  // Wheel up gives a negative distance and wheel down a positive one. A factor of 0.5 moves half
  // of WHEEL_SCROLL_PX, rounded to the nearest whole pixel.
  const float dy = WHEEL_SCROLL_PX * event.factor * (event.button == MouseButton::WheelUp ? -1.0f : 1.0f);
  window->scroll(int(std::lround(dy)));
}

// ---- Focus -----------------------------------------------------------------------------

SceneWindow* Scene::get_focused_panel() const {
  // Focus is kept as an id and looked up on each call, so a window that has since gone gives null
  // instead of a stale pointer.
  if (focus_.empty()) return nullptr;
  if (starts_with(focus_, SESSION_PANEL_PREFIX)) return session_panel(focus_);
  return window_for(focus_);
}

Record Scene::focused_panel() const {
  // The hub is told null for a session window just as for no focus at all, because those windows
  // exist only on this side.
  if (focus_.empty() || starts_with(focus_, SESSION_PANEL_PREFIX)) return nullptr;
  return focus_;
}

void Scene::focus_panel(const std::string& id) {
  // Asking for the current focus again ends here, so no repeated panel_focus event is sent.
  if (id == focus_) return;
  SceneWindow* next = nullptr;
  if (!id.empty()) {
    next = starts_with(id, SESSION_PANEL_PREFIX) ? session_panel(id) : window_for(id);
    // An unknown id or a window whose page is not visible leaves the present focus as it was. An
    // empty id skips this test and clears the focus.
    if (!next || !next->page_visible()) return;
  }
  // This must run before focus_ changes, since get_focused_panel finds the old window through it.
  if (SceneWindow* old = get_focused_panel()) old->set_focused(false);
  focus_ = id;
  if (next) next->set_focused(true);
  if (Link* l = link()) l->send_event(Record{{"ev", "panel_focus"}, {"id", focused_panel()}});
}

// ---- Moves reported to the hub -------------------------------------------------------------

void Scene::panel_moved(const std::string& id, const Record& pose, const Record& size) {
  // Moves are taken only while the room is locked and only for ids in entries_. The stored thing
  // is updated even without a link, so local state and thing_changed listeners still follow the
  // move.
  Room* r = room();
  if (!r || !r->locked() || !entries_.count(id)) return;
  if (Link* l = link()) l->send_event(Record{{"ev", "moved"}, {"id", id}, {"pose", pose}, {"size", size}});
  entries_[id].thing.set_pose(pose);
  entries_[id].thing.set_size(size);
  thing_changed.emit(id);
}

void Scene::panel_closed(const std::string& id) {
  Room* r = room();
  if (!r || !r->locked() || !entries_.count(id)) return;
  // The task can outlive this call, so it carries its own copy of the id instead of the reference.
  std::string closed_id = id;
  spawn(task_from([this, closed_id]() -> Task<> {
    Record hide = Record::object();
    hide["hidden"] = true;
    // The hide is awaited before the closed event is built, and the link is looked up afterwards
    // because it may have changed during the wait.
    co_await patch(closed_id, fields_of(hide), std::nullopt, tree()->now_ms() + OPEN_TIMEOUT_MS);
    Record event = Record::object();
    event["ev"] = "closed";
    event["id"] = closed_id;
    if (Link* l = link()) l->send_event(event);
  }));
}

void Scene::panel_minimized(SceneWindow* panel, bool minimized) {
  if (!panel) return;
  const ThingFields change = fields_of(Record{{"minimized", minimized}});
  // A session window is changed directly, whatever the room's state, and the hub is not told.
  if (panel->session_local()) {
    panel->patch(change);
    return;
  }
  Room* r = room();
  if (!r || !r->locked()) return;
  const std::string id = panel->id();
  // A panel that is not the one registered under its id is changed directly too. Patching by id
  // would reach the wrong window or none.
  if (window_for(id) != panel) {
    panel->patch(change);
    return;
  }
  spawn(task_from([this, id, change, minimized]() -> Task<> {
    co_await patch(id, change, std::nullopt, tree()->now_ms() + OPEN_TIMEOUT_MS);
    Link* l = link();
    // Readiness is tested after the wait, so the event goes out only if the link is ready at that
    // moment.
    if (l && l->scene_ready()) {
      Record event = Record::object();
      event["ev"] = "minimized";
      event["id"] = id;
      event["minimized"] = minimized;
      l->send_event(event);
    }
  }));
}

// Reports a plain thing's new pose, and its scale where that matters, to the hub and to local
// listeners. With keep_pose the stored pose is sent again, which undo uses when it restores only
// the scale, so a body that has drifted since is not recorded at its new place.
void Scene::node_moved(const std::string& id, Node3D* node, bool keep_pose) {
  Room* r = room();
  if (!r || !r->locked() || !node) return;
  if (node->is_in_group(WorldThing::APP_DROPS) && dynamic_cast<RigidBody*>(node)) {
    // App sculptures report their own moves through the app host.
    return;
  }
  if (starts_with(id, "app:")) {
    // A static sculpture put down by hand: the host tells the hub.
    if (Apps* apps = tree()->singleton<Apps>()) apps->sculpture_moved(id, node);
    return;
  }
  auto it = entries_.find(id);
  // The node must be the one the entry holds now, so a late report from a replaced node cannot
  // overwrite its successor's pose.
  if (it == entries_.end() || it->second.node.get() != node) return;
  HubThing& thing = it->second.thing;
  const Record pose = (keep_pose && thing.pose) ? thing.pose_record() : ZMP::pose(node->transform());
  Record event{{"ev", "moved"}, {"id", id}, {"pose", pose}};
  const float scale = WorldThing::grab_scale(node);
  // A scale of 1 is left out for a thing that has none stored. Once a thing has been scaled to
  // 1.5, going back to 1 is still sent, because otherwise the hub would keep 1.5.
  if (thing.scale || std::abs(scale - 1.0f) > 1e-6f) {
    event["scale"] = double(scale);
    thing.set_scale(double(scale));
  }
  thing.set_pose(pose);
  if (Link* l = link()) l->send_event(event);
  thing_changed.emit(id);
}

void Scene::node_settled(const std::string& id, Node3D* body) {
  if (!body) return;
  body->set_meta("rest_pose", ZMP::pose(body->transform()));
  // The grab mark is read and then removed, so it forces a report for one settling only.
  const bool after_grab = body->has_meta("settle_after_grab");
  body->remove_meta("settle_after_grab");
  if (body->is_in_group(WorldThing::APP_DROPS)) {
    if (Apps* apps = tree()->singleton<Apps>()) apps->sculpture_moved(id, body);
    return;
  }
  Link* l = link();
  auto it = entries_.find(id);
  if (!l || !l->scene_ready() || it == entries_.end() || it->second.node.get() != body) return;
  const std::optional<Transform3D>& stored = it->second.thing.pose;
  // A body resting within a tolerance of 0.001 of its stored pose counts as unmoved and is not
  // reported, unless it has just been let go. Without a stored pose it counts as moved.
  const bool away = !stored || !stored->is_equal_approx(body->transform(), 1e-3f);
  if (after_grab || away) node_moved(id, body);
}

// ---- Undo and back --------------------------------------------------------------------------

std::vector<float> Scene::current_size(Node3D* node, const SceneWindow* window) const {
  if (window) return {window->size_m().x, window->size_m().y};
  return {WorldThing::grab_scale(node)};
}

// Call this after the change: pose and size are the values from before it, and the node supplies
// the values after it. Only the parts that differ are kept. There is one slot, so each call
// replaces the previous step, even when nothing changed.
void Scene::remember_manipulation(Node3D* node, const Transform3D& pose, const std::vector<float>& size,
                                  SceneWindow* window) {
  Manipulation m;
  m.node = Ref<Node3D>(node);
  m.window = window ? window : window_of(node);
  if (!node->transform().is_equal_approx(pose, 1e-4f)) {
    m.pose = pose;
    m.after_pose = node->transform();
  }
  const std::vector<float> now = current_size(node, m.window);
  if (!same_size(size, now)) {
    m.size = size;
    m.after_size = now;
  }
  manipulation_ = std::move(m);
}

Record Scene::undo_manipulation() {
  // The slot is emptied at once, so a step can be tried only once, even if it turns out that
  // nothing can be restored.
  Manipulation m = std::move(manipulation_);
  manipulation_ = Manipulation();
  Node3D* node = m.node.get();
  bool restore_pose = false, restore_size = false;
  if (node && node->is_inside_tree() && !node->is_queued_for_deletion()) {
    SceneWindow* window = m.window;
    const std::string id = window ? window->id() : rec::as_string(node->get_meta("thing_id"));
    // Drags and grabs on the thing are cancelled before its pose and size are compared and put
    // back.
    cancel_drags(id);
    if (window) window->cancel_grab();
    // The old pose returns only if the node is still where the manipulation left it, so a later
    // move by someone else is not overwritten. A rigid body is exempt because physics may have
    // carried it on after release.
    restore_pose = m.pose && (dynamic_cast<RigidBody*>(node) || node->transform().is_equal_approx(*m.after_pose, 1e-4f));
    // The same rule holds for size. If a window went from 0.7 to 0.9 wide and is now 1.1, its size
    // stays.
    restore_size = !m.size.empty() && same_size(current_size(node, window), m.after_size);
    if (restore_pose || restore_size) {
      if (restore_pose) set_pose(node, *m.pose);
      if (window) {
        // The size is applied before the report below, which reads it back from the window.
        if (restore_size) window->patch(fields_of(Record{{"size", {m.size[0], m.size[1]}}}));
        panel_moved(id, ZMP::pose(node->transform()), Record::array({window->size_m().x, window->size_m().y}));
      } else {
        if (restore_size) WorldThing::set_grab_scale(node, m.size[0]);
        node_moved(id, node, !restore_pose);
      }
      return Record{{"ok", true}};
    }
  }
  if (SceneTree* t = tree(); t && !t->os().has_feature("pcvr_ad")) toast("Nothing to undo.", 3);
  return fail("Nothing to undo");
}

void Scene::register_object_editor(Node& node, ObjectEditorCard& card) {
  card_node_ = Ref<Node>(&node);
  card_ = &card;
}

void Scene::unregister_object_editor(const ObjectEditorCard& card) {
  // Only the registered card can clear the registration, so an older card that closes late does
  // not remove its successor.
  if (card_ != &card) return;
  card_node_.reset();
  card_ = nullptr;
}

// Tries one thing at a time and stops at the first that takes the step: the object editor, the
// focused window's keyboard, the pending table, then a held drag. False means there was nothing to
// step back from.
bool Scene::back_shell_tool() {
  Room* r = room();
  // A true value also proves that r is not null, which the table step below relies on.
  const bool locked = r && r->locked();
  if (locked) {
    if (ObjectEditorCard* card = object_editor(); card && card->back()) return true;
  }
  // A session window's keyboard can be dismissed in an unlocked room too, while other windows need
  // the lock.
  if (SceneWindow* focused = get_focused_panel(); focused && (focused->session_local() || locked)) {
    if (focused->dismiss_shell_keyboard()) return true;
  }
  if (locked && r->table_deadline() != 0) {
    (void)r->set_table_at_gaze(Vec2(1.0f, 1.0f), -1.0);
    return true;
  }
  return cancel_held_drag();
}

// Cancels at most one drag per call, looking at the right hand before the left.
bool Scene::cancel_held_drag() {
  PointerView* pointer = PointerView::of(tree());
  if (!pointer) return false;
  for (const Hand hand : {Hand::Right, Hand::Left}) {
    const Node* dragged = pointer->dragged_node(hand);
    if (!dragged) continue;
    for (const std::string& id : order_) {
      const Node* thing = node_for(id);
      // The dragged node may be a part deep inside a thing, so its parents are climbed until one
      // is the thing's own node. The drag is then cancelled by that thing's id.
      for (const Node* n = dragged; thing && n; n = n->parent()) {
        if (n != thing) continue;
        pointer->cancel_drag(id);
        return true;
      }
    }
  }
  return false;
}

// ---- Toast -----------------------------------------------------------------------------------

Node* Scene::view_camera() const {
  Viewport* vp = Viewport::of(this);
  return vp ? vp->camera() : nullptr;
}

TextLabel* Scene::current_toast() const { return toast_.get(); }

void Scene::toast(const std::string& text, double seconds) {
  SceneTree* t = tree();
  if (!t || t->os().has_feature("pcvr_ad")) return;
  if (VoiceGlobe* globe = voice_globe_; globe && !globe->idle()) {
    // A working globe takes the text as its status line. No label is made, so the duration is not
    // used.
    if (globe->state() == VoiceGlobe::State::Working) {
      globe->update_status(text);
      return;
    }
    // The globe is already showing a line, so the toast waits in the queue.
    if (globe->shows_line()) {
      hold_toast(text, seconds);
      return;
    }
  }
  // Toasts that waited for the globe keep their turn ahead of this one.
  if (!held_toasts_.empty() || (toast_was_held_ && toast_.get())) {
    // The new text joins the end of the queue before the next one is tried. With A waiting and B
    // arriving, A is shown and B follows when A's time is up.
    hold_toast(text, seconds);
    show_next_held_toast();
    return;
  }
  show_toast_label(text, seconds);
}

void Scene::hold_toast(const std::string& text, double seconds) {
  // A full queue gives up its oldest toast, so the newest texts are the ones kept.
  if (held_toasts_.size() >= MAX_HELD_TOASTS) held_toasts_.pop_front();
  held_toasts_.push_back({text, seconds});
}

void Scene::show_next_held_toast() {
  // A toast from the queue stays for its full time. A directly shown one does not set the flag and
  // can be replaced at once.
  if (toast_was_held_ && toast_.get()) return;
  if (voice_globe_ && !voice_globe_->idle()) return;
  while (!held_toasts_.empty()) {
    const HeldToast next = held_toasts_.front();
    held_toasts_.pop_front();
    show_toast_label(next.text, next.seconds);
    // Without a camera no label appears, so the loop goes on to the next text instead of marking
    // one as shown.
    if (toast_.get()) {
      // Set after the label is made, because show_toast_label clears the flag through hide_toast.
      toast_was_held_ = true;
      return;
    }
  }
}

void Scene::show_toast_label(const std::string& text, double seconds) {
  SceneTree* t = tree();
  Node* camera = view_camera();
  if (!camera) return;
  hide_toast();
  auto label = std::make_unique<TextLabel>("Toast");
  label->set_text(text);
  label->set_font_size(32);
  label->set_pixel_size(0.0007f);
  label->set_outline_size(8);
  label->set_no_depth_test(true);
  // The label is a child of the camera, so this offset, 0.95 ahead and 0.23 up, keeps it in view
  // as the head turns.
  label->set_position(Vec3(0.0f, 0.23f, -0.95f));
  TextLabel* shown = camera->add_child(std::move(label));
  toast_ = Ref<TextLabel>(shown);
  // The timer belongs to this label: it can only ever free its own toast.
  Ref<Scene> self(this);
  // Seconds become milliseconds with a floor of 0.1 s: 3 gives 3000 and 0 gives 100.
  t->create_timer(std::max(0.1, seconds) * 1000.0, shown, [self, shown](Timer*) {
    shown->queue_free();
    Scene* scene = self.get();
    // If a newer toast has taken over, its reference and flag are left alone.
    if (!scene || scene->toast_.get() != shown) return;
    scene->toast_.reset();
    // The flag must be cleared before the next toast is asked for.
    scene->toast_was_held_ = false;
    scene->show_next_held_toast();
  });
}

// Removes the label at once and clears the held flag, but does not start the next queued toast.
void Scene::hide_toast() {
  if (TextLabel* t = toast_.get()) {
    t->hide();
    t->free_now();
  }
  toast_.reset();
  toast_was_held_ = false;
}

}  // namespace orv::shell
