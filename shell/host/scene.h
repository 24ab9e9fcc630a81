#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "engine/core/timer.h"
#include "engine/input/input_event.h"
#include "engine/math/aabb.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "shell/core/hub_op.h"
#include "shell/core/hub_place.h"
#include "shell/core/hub_thing.h"
#include "shell/core/link.h"
#include "shell/core/object_editor_card.h"
#include "shell/core/room_state.h"
#include "shell/core/scene_view.h"
#include "shell/core/scene_window.h"
#include "shell/core/thing_handler.h"
#include "shell/room/mesh/room_mesh_types.h"
#include "shell/room/surfaces.h"
#include "shell/core/showcase_host.h"
#include "shell/core/rehearsal_host.h"
#include "shell/core/showcase_stage.h"

namespace orv {
class SoundPlayer;
class TextLabel;
}

namespace orv::shell {

class ARPanel;
class Foley;
class FunMode;
class ModelCache;
class Room;
struct Asset;
class VoiceCommands;
class VoiceGlobe;

// The scene of things: for every thing id the hub placed, a deep copy of the
// last accepted record and the node that shows it (always under the room's
// "Content"). It applies the hub's ops, replays a room's saved scene, and
// tells the hub about what the wearer changes.
//
// Every wait re-checks what the work depends on: the hub session, the room
// id and the room generation (bumped on every room state change), and for a
// replayed model its ticket. Work whose world changed meanwhile answers
// "room or session changed" (a replay stops silently).
class Scene : public Node, public LinkWork, public ShowcaseHost, public SceneView {
 public:
  static constexpr float SKIN = 0.018f;
  // The advert TV window on a fit without a saved size: a 16:9 page as wide
  // as the apps wall's TV less the window edge, with that edge around it.
  static inline const Vec2 AD_TV_SIZE = Vec2(2.0f * (0.635f - 0.04f) + 0.08f, 2.0f * (0.635f - 0.04f) * 9.0f / 16.0f + 0.08f);
  static constexpr std::int64_t OPEN_TIMEOUT_MS = SceneView::OPEN_TIMEOUT_MS;
  static constexpr const char* SESSION_PANEL_PREFIX = SceneView::SESSION_PANEL_PREFIX;
  // The apps board's window: its native scene, its page of 1200 x 720 px
  // and its size.
  static constexpr const char* WALL_BOARD_SCENE = "shell/wall_board";
  static constexpr int WALL_BOARD_HEIGHT_PX = 720;
  static inline const Vec2 WALL_BOARD_SIZE_M = Vec2(1.2f, 0.72f);
  static constexpr double MARKER_LIFT = 0.06;

  Scene();
  ~Scene() override;

  // ---- Registry ----------------------------------------------------------
  void register_handler(ThingKind kind, std::shared_ptr<ThingHandler> handler);
  ThingHandler* handler(ThingKind kind) const;
  Node3D* node_for(const std::string& id) const override;
  // The stored record of an id as the hub knows it (null when none).
  const Record* thing_record(const std::string& id) const override;
  // Deep copies of every record in the order the ids were stored, "pose"
  // replaced by the node's current transform.
  Record things() const;
  std::vector<std::string> thing_ids() const { return {order_.begin(), order_.end()}; }
  // Bytes of the compact JSON of the stored records as put or patched (a
  // wearer's move changes them by no more than its numbers). A put or patch
  // past Link::MAX_SCENE_BYTES is refused with SCENE_FULL, so that the
  // replay of every scene the shell holds fits the link (puts that wait for
  // their pages at once may pass it by what they carry, within the room
  // SCENE_BUFFER_BYTES leaves).
  std::size_t scene_bytes() const { return scene_bytes_; }
  static constexpr const char* SCENE_FULL = "scene full: the room's things may hold at most 4 MiB";
  std::int64_t room_generation() const override { return room_generation_; }
  // Replay tickets: positive while a replayed model loads, 0 after it failed.
  std::optional<std::int64_t> replay_ticket(const std::string& id) const;
  // The node "SessionWindows": parent of session windows and showcase stages.
  Node3D* session_windows() const override { return session_windows_; }
  // The child "model_cache".
  ModelCache* model_cache() const { return model_cache_; }
  // The child "foley", the cue bank.
  Foley* foley() const override { return foley_; }
  // The one voice globe, the child "VoiceGlobe".
  VoiceGlobe* voice_globe() const { return voice_globe_; }
  // The marker shown while the model of that id loads, or null.
  Node3D* model_marker(const std::string& id) const;
  // The window a handler made for that thing id, or null (no such thing,
  // not a window, or its node was freed).
  SceneWindow* window_for(const std::string& id) const;

  // ---- The hub's work (LinkWork) ---------------------------------------------
  // An op as the link read it (scene_ops.cpp).
  Task<Record> apply_op(OpRead op, std::int64_t deadline) override;
  // An op record read, then applied as above.
  Task<Record> apply_op(Record op, std::int64_t deadline = 0);
  Task<bool> load_scene(Record things, Record apps) override;
  // The work a replay does in one frame before it goes on in the next (it
  // always places at least one thing a frame). Zero places one a frame;
  // microseconds::max() the whole replay in its first.
  static constexpr std::chrono::microseconds REPLAY_FRAME_BUDGET{2000};
  void set_replay_frame_budget(std::chrono::microseconds budget) { replay_budget_ = budget; }
  // The showcase ops, each a call into its stage of the tree's registry
  // (the answer "... is unavailable." when the tree holds no such stage).
  Record apply_sites_showcase(const Record& op);
  Record apply_matrix_showcase(const Record& op);
  Record apply_splat_showcase(const Record& op);
  // The advert frame-match overlay, which the rehearsal holds.
  bool ad_match_shown() const override;
  void clear_ad_match() override;

  // ---- Operations the handlers and other parts use -----------------------------
  // Things, field sets and places come read at the hub's edge; without a
  // place a thing goes to its own pose.
  Task<Record> put(HubThing thing, std::optional<Place> place, std::int64_t deadline, bool restoring = false,
                   std::int64_t ticket = 0);
  Task<Record> patch(std::string id, ThingFields changes, std::optional<Place> place, std::int64_t deadline);
  // "app.load": the place resolved, then the app host's load with the
  // place's hint.
  Task<Record> load_app(Record app, std::optional<Place> place, std::int64_t deadline);
  // The replayed "apps": the host keeps what matches, the rest loads as
  // replays in the background.
  Task<> restore_apps(Record apps);
  // One app placement loaded as a replay; a failure other than a cancelled
  // load is toasted ("Could not restore <id>: <msg>").
  Task<> restore_app(Record placement, std::int64_t deadline);
  void restore_app_later(Record placement, std::int64_t deadline) override;
  bool remove(const std::string& id, bool cancel_replay = true);
  // Sets a node's transform; a rigid body is also stopped, woken and given a
  // fresh rest pose.
  void set_pose(Node3D* node, const Transform3D& pose) override;
  // The room is locked and still the one of that session and generation.
  bool same_room(const std::string& session, const std::string& room_id, std::int64_t generation) const;
  static Record fail(const std::string& msg) { return Record{{"ok", false}, {"msg", msg}}; }
  // A refusal whose text is fixed, with what is known beyond it in
  // "detail" (left out when empty).
  static Record fail(const std::string& msg, const std::string& detail) {
    Record r = fail(msg);
    if (!detail.empty()) r["detail"] = detail;
    return r;
  }

  // ---- The look op -----------------------------------------------------------------
  // Room for the largest picture an ack can carry (base64 of a 512 x 512 PNG).
  static constexpr std::size_t LOOK_OUTBOUND_BYTES = 2097152;
  // A square PNG of the room's content, seen from the wearer ("wearer") or
  // from the thing of that id: {"ok": true, "png": base64}.
  Task<Record> look(std::string from, int pixels, std::int64_t deadline);

  // ---- Session windows, focus, moves, undo and toasts -----------------------------
  // Opens a window for the shell itself ("shell:session/<n>", never sent to
  // the hub); false without a camera or for content it cannot show.
  bool open_session_window(const std::string& title, const std::string& url, bool ad_tv = false) override;
  // Opens the apps board in its own session window, WallBoard::HOST_ID,
  // in front of the wearer (the one open is closed first); the cards are
  // {"title", "detail"} in rehearsal mode (`fixture`), {"title", "url"} in
  // links mode. False without a camera.
  bool open_wall_board(const Record& cards, bool fixture, bool more);
  ARPanel* session_panel(const std::string& id) const;
  Node3D* session_window(const std::string& id) const override;
  void close_session_window(const std::string& id);
  void focus_panel(const std::string& id) override;
  // The focused room window's id, or null (nothing, or a session window).
  Record focused_panel() const override;
  SceneWindow* get_focused_panel() const override;
  const std::string& focus_id() const override { return focus_; }
  void panel_moved(const std::string& id, const Record& pose, const Record& size) override;
  void panel_closed(const std::string& id) override;
  void panel_minimized(SceneWindow* panel, bool minimized) override;
  void node_moved(const std::string& id, Node3D* node, bool keep_pose = false) override;
  void node_settled(const std::string& id, Node3D* body) override;
  // The hand-grabbable bodies either hand holds in a drag, left hand first,
  // each once: the room's drop support leaves them out of its probes.
  std::vector<Node3D*> dragged_things() const override;
  // The state of a node before a drag or resize by the wearer.
  void remember_manipulation(Node3D* node, const Transform3D& pose, const std::vector<float>& size,
                             SceneWindow* window = nullptr) override;
  Record undo_manipulation() override;
  bool has_manipulation() const { return manipulation_.node.get() != nullptr; }
  void forget_manipulation() { manipulation_ = Manipulation(); }
  // One back step: an edit card goes back, the focused window hides its
  // shell keyboard, or a hand's drag of a thing is cancelled (right hand
  // first); false when none applied.
  bool back_shell_tool() override;
  // A still hold on a room thing asks for its edit card: the registered
  // card, made by the card maker as the child "ObjectEditor" when none is,
  // answers whether it opened. Without a maker nothing opens, and the hold
  // asks again next frame.
  bool open_object_editor(const std::string& id) override;
  // How the edit card is made (the menus install it); the node it makes is
  // named "ObjectEditor" and registers its ObjectEditorCard on entering.
  using CardMaker = std::function<std::unique_ptr<Node>()>;
  void set_object_editor_maker(CardMaker maker) { card_maker_ = std::move(maker); }
  void register_object_editor(Node& node, ObjectEditorCard& card) override;
  void unregister_object_editor(const ObjectEditorCard& card) override;
  // The registered edit card, or null.
  ObjectEditorCard* object_editor() const { return card_node_ ? card_ : nullptr; }


  // While the voice globe works the text becomes its status line. While it
  // listens or finishes with a line of its own the toast waits and, once the
  // globe is idle again, the waiting toasts show one after another, each for
  // its own time, so that no failure the wearer should read is lost. A toast
  // that arrives while they are still being shown queues behind them. At
  // most MAX_HELD_TOASTS wait; beyond that the oldest is dropped.
  void toast(const std::string& text, double seconds) override;
  void hide_toast() override;
  // Pixels a window scrolls per notch of the mouse wheel on the headset build.
  static constexpr float WHEEL_SCROLL_PX = SceneView::WHEEL_SCROLL_PX;
  TextLabel* current_toast() const;
  struct HeldToast {
    std::string text;
    double seconds = 0.0;
  };
  static constexpr std::size_t MAX_HELD_TOASTS = 4;
  // The toasts waiting for the voice globe or for the one shown before
  // them, oldest first.
  const std::deque<HeldToast>& held_toasts() const { return held_toasts_; }

  // ---- Showcase hosting ---------------------------------------------------------
  Node& host_node() override { return *this; }
  Node* view_camera() const override;
  Node3D* room_node() const override;
  std::vector<ShownWindow> shown_windows() const override;
  std::optional<Transform3D> ad_tv_pose() const override;
  std::string open_shell_window(const std::string& title, const std::string& url, bool ad_tv) override;
  std::optional<ShownWindow> shell_window(const std::string& id) const override;
  SceneWindow* shell_scene_window(const std::string& id) const override;
  void close_shell_window(const std::string& id) override { close_session_window(id); }
  void close_ad_tv() override;
  bool may_speak() const override;
  void clear_voice_globe() override;
  void hold_globe(const std::string& line, double seconds) override;
  void globe_status(const std::string& line) override;
  bool holding_talk() const override;
  // The advert rehearsal's pieces, as the tree's rehearsal holds them.
  std::string ad_stage() const override;
  Record prewarm_study() override;
  Node* prepared_guide() const override;
  void forget_prepared_guide() override;
  Node3D* take_prewarmed_study() override;
  bool holds_prewarmed_study() const override;
  void hold_prewarmed_study(Node3D* study) override;
  void stage_closing(const std::string& name) override;
  void stage_closed(const std::string& name) override;
  // The stages of the tree (null without a registry) and the node of one
  // while it is open.
  StageRegistry* stages() const { return StageRegistry::of(tree()); }
  Node* stage_node(const std::string& name) const;
  // Each closes its showcase through its stage when it is open, else does
  // nothing.
  void close_wall();
  void close_sites();
  void close_splat();
  void close_matrix_mode();
  // The open apps wall, or null.
  Node* wall_mosaic() const { return stage_node(stage_name::WALL); }

  // Fun Mode while it runs (a StudioHolder once it mounts a study), else null.
  Node* matrix_mode() const override { return stage_node(stage_name::MATRIX); }
  // Fun Mode when it runs and offers FunMode, else null; whether it is
  // switched on.
  FunMode* fun_mode() const;
  bool matrix_mode_enabled() const;

  // Creative mode, switched from the home menu (false at start, not
  // stored): while on, the right middle pinch snaps Fun Mode instead of
  // opening the launcher. Switching it off runs the Fun Mode op "off", so
  // that a running Fun Mode recedes.
  bool creative_mode() const override { return creative_mode_; }
  void set_creative_mode(bool on) override;

  // Where the hub's pose records live: the room, in room coordinates.
  Room* room() const;
  Link* link() const;

  // ---- Placement (room coordinates) -----------------------------------------------
  // The outcome of resolving a place: a pose, nothing (unresolved), or a
  // failure record that the op answers unchanged.
  struct Placed {
    std::optional<Transform3D> pose;
    Record failure;
    bool failed() const { return !failure.is_null(); }
  };
  // What resolving a place learnt besides the pose.
  struct PlaceContact {
    // The normal of the wall the pose stands against, when it does.
    std::optional<Vec3> wall_normal;
    // An explicit "on_surface" placement: how an app stays there
    // ("surface", "floating" or "wall"); "" for any other place.
    std::string placement_hint;
  };
  // A place request as a transform, or nothing; never waits, no "placement".
  std::optional<Transform3D> resolve_place(const Place& place, Vec2 size, const std::string& id = "") override {
    return resolve_place(place, size, id, nullptr);
  }
  // The same, telling what it learnt of the place besides the pose.
  std::optional<Transform3D> resolve_place(const Place& place, Vec2 size, const std::string& id,
                                           PlaceContact* contact);
  // The "front", "gaze" and "beside" places.
  std::optional<Transform3D> front_pose(const Place& place, Vec2 size, const std::string& id) const;
  std::optional<Transform3D> gaze_pose(const Place& place, Vec2 size, PlaceContact* contact) const;
  std::optional<Transform3D> beside_pose(const Place& place, Vec2 size) const;
  Task<Placed> pose_for(HubThing thing, std::optional<Place> place, PlaceContact* contact);
  Task<Placed> resolve_after_wall(Place place, Vec2 size, std::string id, PlaceContact* contact);
  // Whether a place request may land on a wall: a wall surface, a point on
  // a wall face, or a gaze that hits a wall now.
  struct WallRequest {
    bool may_land_on_wall = false;
    std::optional<Vec3> point;  // a point on a wall face
    bool gaze = false;          // the place follows the aim
  };
  WallRequest wall_request(const Place& place) const;
  // Casts the aim's ray again and takes what it meets now.
  void recast_aim(RoomAim& aim) const;
  Record room_context(const HubGaze& supplied);
  std::string place_failure(const std::optional<Place>& place) const;
  // A build placeholder on the table: on the table face (setting it at the
  // near point first when none exists), lifted for an orb or a box.
  Placed table_build_pose(const Place& place, bool orb) const;
  std::string app_place_hint(const Place& place, const PlaceContact& contact) const;
  std::optional<Transform3D> head_pose() const;
  // The gaze a placement resolves with, in room coordinates: the hub's when
  // it supplied one (latched), else the pointer's filtered eye gaze, else
  // the head's view.
  RoomAim room_gaze(const Transform3D& head, const HubGaze& supplied) const override;
  // The pointer's ray in room coordinates and the spot it is on, with the
  // room's surface kind there and the collider's own; none without a ray.
  std::optional<RoomAim> aim() const;
  Aabb thing_bounds(const Node3D* node, const HubThing& thing) const;

  // Window slots and surface poses.
  Transform3D facing(const Vec3& point) const;
  bool on_face(const SurfaceFace& face, const Vec3& point) const override;
  Transform3D surface_transform(const SurfaceFace& face, const Vec3& point, Vec2 size) const override;
  // Along `aim`, or without one along the pointer's aim now.
  std::optional<Transform3D> surface_pose(const Place& place, Vec2 size, const std::optional<RoomAim>& aim,
                                          PlaceContact* contact) const;
  std::optional<SurfaceFace> wall_at(const Vec3& point) const;
  Transform3D at_point(const Vec3& point, Vec2 size, PlaceContact* contact) const;
  Transform3D measured_pose(const Vec3& point, const Vec3& normal, const std::string& kind,
                            PlaceContact* contact) const;
  MeshHit mesh_wall_at(const Vec3& point) const;
  // The room mesh's table support for a table request: at its "near" point,
  // or under the wearer's aim; a miss carries the reason to tell the wearer.
  MeshHit mesh_table_support(const Place& place) const;
  struct Rect {
    Vec2 lo{0.0f}, hi{0.0f};
    bool empty = true;
  };
  static Rect window_bounds(Vec2 size);
  static Rect project_window(const Transform3D& transform, const Rect& bounds, float distance);
  Transform3D clear_window_slot(const Transform3D& pose, Vec2 size, float distance, const std::string& id,
                                Node3D* parent = nullptr) const;
  // Where a new session window of `size` opens: 1.0 m ahead along the
  // head's view, facing the wearer, clear of the windows there (local to
  // the session windows node).
  Transform3D session_window_slot(const Node3D& camera, Vec2 size, const std::string& id) const;
  // Adds a session window made by `setup` under `parent` and keeps it by its id.
  ARPanel* keep_session_window(std::unique_ptr<ARPanel> window, Node3D* parent);

 protected:
  void _enter_tree() override;
  void _ready() override;
  void _exit_tree() override;

 private:
  struct Entry {
    HubThing thing;
    Ref<Node3D> node;
    // What the kind's handler reported of the node; only read while `node` lives.
    SceneWindow* window = nullptr;
    // Its share of `scene_bytes_`.
    std::size_t bytes = 0;
    // Its place in `order_`, so a removal does not search the list.
    std::list<std::string>::iterator order_at;
  };
  // A window node the scene put into the world and the window it offers.
  struct PlacedWindow {
    Ref<Node3D> node;
    SceneWindow* window = nullptr;
  };
  // The window a node offers: a room window put by the hub (also while it
  // opens or shows its failure) or a session window; null for other nodes.
  SceneWindow* window_of(const Node* node) const;
  void keep_window(Node3D* node, SceneWindow* window);

  ThingFields set_hidden_changes(const HubThing& thing) const;
  // One handler per op kind, each taking the op as read (scene_ops.cpp).
  Task<Record> apply_put(HubOp op, std::int64_t deadline);
  Task<Record> apply_patch(HubOp op, std::int64_t deadline);
  Task<Record> apply_remove(HubOp op, std::int64_t deadline);
  Task<Record> apply_focus(HubOp op, std::int64_t deadline);
  Task<Record> apply_type(HubOp op, std::int64_t deadline);
  Task<Record> apply_browse(HubOp op, std::int64_t deadline);
  Task<Record> apply_app_load(HubOp op, std::int64_t deadline);
  Task<Record> apply_app_unload(HubOp op, std::int64_t deadline);
  Task<Record> apply_room_lock(HubOp op, std::int64_t deadline);
  Task<Record> apply_toast(HubOp op, std::int64_t deadline);
  // A toast op that carries a stage's command ("ad_control", "quote"): that
  // stage's answer; none for an ordinary toast.
  std::optional<Record> apply_toast_rider(const Record& sent);
  Task<Record> apply_snapshot(HubOp op, std::int64_t deadline);
  Task<Record> apply_room_context(HubOp op, std::int64_t deadline);
  Task<Record> apply_look(HubOp op, std::int64_t deadline);
  Task<Record> apply_set_table(HubOp op, std::int64_t deadline);
  Task<Record> apply_perf(HubOp op, std::int64_t deadline);
  // The "type" op: the window's answer, or a refusal once `deadline` (ms) passed.
  Task<Record> type_into(const std::string& id, const std::string& text, bool submit, std::int64_t deadline);
  void on_room_state(RoomState state);
  // ---- Showcase hosting (scene_showcases.cpp) ----
  bool advert() const;
  // An op of a stage by name, or its unavailability.
  Record run_stage(const char* name, const Record& op);
  // The advert rehearsal (null when there is none).
  RehearsalHost* rehearsal() const;
  // The headset build's mouse wheel scrolls the room window the pointer is on.
  void on_unhandled_input(InputEvent& event);
  void on_disconnected();
  void show_marker(const std::string& id, const Transform3D& pose);
  void remove_marker(const std::string& id, Node3D* marker = nullptr);
  void remove_all_markers();
  // Models and pictures of a put (scene_models.cpp).
  struct ModelWait;
  Task<Record> load_put_model(HubThing thing, std::optional<Place> place, Transform3D pose, bool explicit_place,
                              bool voice_made, std::int64_t deadline, std::function<bool()> valid,
                              std::shared_ptr<ModelWait> wait);
  Task<Record> load_put_image(Node3D* node, HubThing thing, std::int64_t deadline, std::function<bool()> valid);
  void finish_marker(const std::string& id, Node3D* marker);
  std::shared_ptr<ModelWait> new_model_wait(const std::string& id);
  static std::shared_ptr<const Asset> model_wait_asset(const std::shared_ptr<ModelWait>& wait);
  // A voice-made model's head pose from the start of its put, and the pose
  // its preview was resolved at (none when no preview was made).
  static std::optional<Transform3D> model_wait_make_head(const std::shared_ptr<ModelWait>& wait);
  static std::optional<Transform3D> model_wait_preview(const std::shared_ptr<ModelWait>& wait);
  void model_wait_succeeded(const std::shared_ptr<ModelWait>& wait);
  Task<> restore_model(HubThing thing, std::int64_t ticket);
  void store(const std::string& id, HubThing thing, Node3D* node, SceneWindow* window);
  // Takes the thing into its entry and its size into the scene's.
  void keep_thing(Entry& e, HubThing thing);
  // Whether the scene, with `thing` in the place of what its id holds now,
  // stays within Link::MAX_SCENE_BYTES.
  bool fits_scene(const HubThing& thing) const;
  bool refresh_thing(const HubThing& thing);
  void replay_failed(const std::string& id, const std::string& detail);
  // The headset's line for each replayed window: id, hidden, refreshed, pose.
  void log_window_replay(const HubThing& thing, bool refreshed) const;
  void cancel_drags(const std::string& id);

  std::map<ThingKind, std::shared_ptr<ThingHandler>> handlers_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t scene_bytes_ = 0;
  // The things' ids in the order they were first stored.
  std::list<std::string> order_;
  std::unordered_map<std::string, Ref<Node3D>> markers_;
  std::unordered_map<std::string, std::int64_t> tickets_;
  std::int64_t ticket_counter_ = 0;
  std::int64_t room_generation_ = 0;
  std::chrono::microseconds replay_budget_ = REPLAY_FRAME_BUDGET;
  Node3D* session_windows_ = nullptr;
  ModelCache* model_cache_ = nullptr;
  Foley* foley_ = nullptr;
  struct Manipulation {
    Ref<Node3D> node;
    // The window `node` is, or null for a thing; only read while `node` lives.
    SceneWindow* window = nullptr;
    std::optional<Transform3D> pose, after_pose;
    std::vector<float> size, after_size;
  };
  // A window's size in metres, else the thing's grab scale.
  std::vector<float> current_size(Node3D* node, const SceneWindow* window) const;

  std::string focus_;
  Manipulation manipulation_;
  Ref<TextLabel> toast_;
  std::deque<HeldToast> held_toasts_;
  // The current toast label is one that waited: later toasts queue behind it.
  bool toast_was_held_ = false;
  void hold_toast(const std::string& text, double seconds);
  void show_next_held_toast();
  VoiceGlobe* voice_globe_ = nullptr;
  void show_toast_label(const std::string& text, double seconds);
  std::map<std::string, Ref<ARPanel>> session_windows_map_;
  std::int64_t session_serial_ = 0;
  bool creative_mode_ = false;
  bool cancel_held_drag();
  CardMaker card_maker_;
  Ref<Node> card_node_;
  ObjectEditorCard* card_ = nullptr;
  // Room windows put by the hub, live ones only (pruned as windows come).
  std::vector<PlacedWindow> windows_;
};

}  // namespace orv::shell
