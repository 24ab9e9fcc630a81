#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/math/plane.h"
#include "engine/physics/physics_types.h"
#include "engine/scene/node3d.h"
#include "shell/core/user_settings.h"
#include "shell/core/aim.h"
#include "shell/core/room_view.h"
#include "shell/room/anchor_ease.h"
#include "shell/room/mesh/room_mesh_types.h"
#include "shell/room/pcvr_alignment.h"
#include "shell/room/qr_relock.h"
#include "shell/room/room_record.h"
#include "shell/room/surfaces.h"
#include "shell/room/wall_probe.h"

namespace orv {
class CollisionObject;
class GeometryInstance;
class RigidBody;
struct RayHit;
class Material;
class StandardMaterial;
class TextLabel;
class XRAnchorTracker;
class XRInterface;
class XRServer;
}

namespace orv::shell {

class Anchors;
class MeshCollision;
class RoomPlanes;
class RoomHost;
class RoomMeshFeedback;
class RoomMeshSource;
class QrLock;

// The room frame: this node's transform maps room coordinates (right-handed,
// y up, metres) to the tracking world, and every placed thing hangs below
// its child "Content", so moving the room moves them all at once.
//
// On the headset the frame is found again by the room's saved spatial
// anchor or its QR code, held through loss of tracking and recentring, and
// kept in a per-room record; on the PC it comes from the saved alignment;
// on the desktop it is the identity.
class Room : public Node3D, public RoomView {
 public:
  // Fixed when the room starts.
  enum class Mode { Desktop, Pc, Headset };

  static constexpr const char* SETTINGS = USER_SETTINGS;
  static constexpr const char* SAVE_DIR = "room";
  static constexpr const char* QR_TEXT = "orvane-room-1";

  // The headset's tracking flow (seconds).
  static constexpr double LOSS_GRACE = 1.0;
  static constexpr double QR_LOSS_GRACE = 2.0;
  static constexpr double QR_RENEW_INTERVAL = 3.0;
  static constexpr double ANCHOR_SEARCH_WAIT = 3.0;
  static constexpr double ANCHOR_RETRY_DELAY = 10.0;

  static constexpr const char* LOOKING_FOR_ANCHOR = "Looking for the room anchor\u2026";
  static constexpr const char* WAITING_FOR_HEADSET = "Waiting for headset tracking\u2026";
  static constexpr const char* WAITING_FOR_ROOM = RoomMeshTypes::WAITING;
  static constexpr const char* RECOVERY_FAILED = "Could not recover the saved room";
  static constexpr const char* FRAME_NOT_SAVED = "Could not save the room frame";
  static constexpr const char* NO_STARTUP_SCENE = "Room tracking unavailable.";

  Room();
  ~Room() override;

  RoomState state() const override { return state_; }
  Signal<> floor_changed;

  bool mapping_enabled() const { return mapping_enabled_; }
  // Switches room mapping and stores the choice in the settings file. A
  // settings file that exists but cannot be read, or a failed save, is
  // returned and changes nothing (neither the state nor the file).
  Error set_mapping_enabled(bool on);

  const std::string& room_id() const override { return room_id_; }
  void set_room_id(std::string id) override { room_id_ = std::move(id); }
  // The instruction for the wearer ("" for none, always "" while mapping is
  // off); each one shown is handed to the start-up scene's prompt pill.
  const std::string& room_prompt() const { return room_prompt_; }
  // A QR seed waits for confirmation by plane relock.
  bool provisional() const { return provisional_; }
  const std::string& method() const { return method_; }
  Mode mode() const { return mode_; }
  bool initialized() const { return initialized_; }

  // The child that parents every placed thing.
  Node3D* content() const { return content_; }
  // The tracked planes (the child "RoomPlanes").
  RoomPlanes* planes() const { return planes_; }
  std::vector<PlaneRecord> tracked_planes() const override;
  // The mesh binding of the current frame ("" when unbound) and its room id.
  const std::string& mesh_binding() const { return mesh_binding_; }
  const std::string& mesh_binding_room() const { return mesh_binding_room_; }

  // Asks for a (re)lock: "auto", "anchor", "qr" or "manual" (anything else
  // acts like "auto" but is remembered as asked). Before the room started,
  // the request is remembered and carried out at the start.
  void lock(const std::string& method = "auto");
  // Forgets the saved room: on the headset in two phases (staged files,
  // then the record), relocking by QR at the same place; on the desktop the
  // saved mesh. False when refused or when nothing could be changed.
  bool forget_mesh();

  const Node3D& frame_node() const override { return *this; }

  // The room event as the hub receives it.
  Record room_event() const;
  // One line of what the room knows: walls, floor, ceiling, tables, tiles.
  std::string room_facts() const;

  // ---- Surfaces and surface queries (room coordinates) ----------------------------
  Surfaces* surfaces_node() const { return surfaces_; }
  MeshCollision* mesh() const { return mesh_; }
  std::vector<SurfaceFace> surfaces() const override;
  bool surface_frame_fresh() const override;
  MeshHit surface_hit(const Vec3& origin, const Vec3& direction, const std::string& kind,
                      float reach = 10.0f) const override;
  MeshHit support_at(const Vec3& point, const std::string& kind) const;
  // A probe straight down for clear floor: {"ok": false} or {"ok": true, "point", "source"}.
  Record clear_floor_below(const Vec3& origin, float reach) const;
  std::string surface_kind(const CollisionObject* collider, const Vec3& point, const Vec3& normal) const override;
  BodyId mesh_floor_proxy() const;
  bool mesh_collision_live() const override;
  bool mesh_available() const;
  // A mesh source runs that is not blocked: the tabletop will come from it.
  bool mesh_coming() const;
  bool has_table() const override;
  // A locked room's frame is tracked now (always off the headset).
  bool room_tracked() const { return mode_ != Mode::Headset || untracked_since_ < 0.0; }
  // A mesh table hit along the room's aim ray.
  MeshHit aimed_table_hit() const;

  // ---- The table (room_table.cpp) ---------------------------------------------------
  static constexpr const char* TABLE_MISS = "No table here - look at the tabletop from a bit closer";
  static constexpr std::int64_t TABLE_TIMEOUT_MS = 30000;
  static constexpr const char* TABLE_CENTER_PROMPT = "Put your %s fingertips on the middle of the table and pinch";
  static constexpr const char* TABLE_CORNER_PROMPT = "Now pinch at one corner with your %s hand";
  static constexpr std::size_t CAPTURED_TABLES = 32;
  // Why no table was found, for the wearer.
  std::string table_retry() const;
  // Sets the table at a point a talk capture remembered (exactly its
  // centre), else at the desk proxy there; an op result {"ok", "msg"}.
  Record set_table_at_hit(const Vec3& hit);
  // The hub op "room.set-table": the table where the aim meets the height
  // (above the floor; without one, the saved table's). Half (1, 1) with
  // height 0 starts the touch setup, with height -1 cancels it.
  Record set_table_at_gaze(const Vec2& half, std::optional<double> height = std::nullopt);
  // Validates, writes the table file atomically and sets the table face.
  Record save_table(const Vec3& center, const Vec2& half);
  // The table candidate under a world aim ray, or none.
  std::optional<TableCandidate> table_candidate(const AimRay& ray, float reach = 10.0f,
                                                const Exclusions& exclude = {}) const;
  // The candidate on a desk or table face at a room point, or none.
  std::optional<TableCandidate> desk_table_at(const Vec3& hit) const;
  // The world ray the table setup aims along: the pointer's on the desktop
  // or in gaze mode, else the head's; none while the session is unfocused.
  AimRay table_ray() const;
  const std::vector<TableCandidate>& captured_table_hits() const { return captured_table_hits_; }
  // When a running touch setup times out (monotonic ms); 0 when none runs.
  std::int64_t table_deadline() const override { return table_deadline_; }
  bool table_frame_untracked() const override { return !room_tracked(); }
  std::int64_t table_notice_until() const { return table_notice_until_; }
  // The caption of the touch setup, made at its first start.
  TextLabel* table_caption() const { return table_caption_.get(); }
  // The PC alignment and the touch setup take presses here.
  bool claim_table_select(Hand hand, const Vec3& point, std::int64_t now) override;
  // A spoken text (trimmed, lower case) that asks rather than tells.
  static bool reads_as_question(const std::string& said);
  // A wall probe runs: placement onto walls waits for it.
  bool wall_probe_pending() const { return probe_.is_active(); }
  void set_app_focus(bool focused, bool paused) override;
  // Lays the dim overlay over every visual under "Content" (a frame that
  // lost tracking) and takes it off again at the next lock.
  void dim_content();
  void undim_content();
  bool dimmed() const { return !dimmed_.empty(); }
  const std::shared_ptr<StandardMaterial>& dim_overlay() const { return dim_overlay_; }

  // Installs a measured floor ("tracked_plane", "mesh_patch" or "saved_room").
  void install_floor(const Plane& plane, const std::string& source);

  // ---- Drop support and recovery (room_drops.cpp) -------------------------------------
  static constexpr float RESTORE_REACH = 0.3f;
  static constexpr std::int64_t RECOVERY_LIMIT = 3;
  static constexpr std::int64_t RECOVERY_COOLDOWN_MS = 500;
  // New and moved rigid things wait frozen: the mesh is acquiring or usable,
  // or a tracked room has no floor yet.
  bool wait_for_drop_support() const override;
  static void clear_drop_recovery(RigidBody* body);

  // ---- The room mesh (room_mesh.cpp) ------------------------------------------------
  // Installs the mesh source (made a child of the mesh node when it has no
  // parent); a different source resets the mesh first and frees the old one.
  void set_mesh_source(std::unique_ptr<RoomMeshSource> source);
  RoomMeshSource* mesh_source() const;
  std::string mesh_status() const;
  std::string mesh_readout() const;
  bool mesh_finished() const;
  // The wearer's Room tab: refresh, finish, scan more.
  void refresh_mesh();
  bool finish_mesh();
  void scan_more_mesh();
  void set_show_room(bool on);
  bool show_room() const;
  void set_room_occlusion(bool on);
  bool room_occlusion() const { return room_occlusion_; }
  void set_occlusion_suppressed(const std::string& tag, bool suppressed) override;
  // The mesh visuals Fun Mode paints, while the fresh room holds a mesh.
  RoomMeshFeedback* saved_mesh_feedback() const override;
  // The mesh is still acquiring: new rigid things wait for it.
  bool mesh_pauses_things() const { return mesh_pauses_things_; }
  bool mesh_refresh_requested() const { return mesh_refresh_requested_; }
  bool mesh_fresh() const { return mesh_fresh_; }

  // ---- The PC's alignment and the advert's TV fit -----------------------------------
  static constexpr const char* ALIGNMENT_NOT_SAVED = "Could not save room alignment";
  static constexpr const char* ALIGNMENT_NOT_RESET = "Could not reset room alignment";
  bool is_pcvr() const { return mode_ == Mode::Pc; }
  // The wearer moves the room by pinching in space (PC only).
  bool pcvr_aligning() const override { return pcvr_aligning_; }
  // Unavailable off the PC or, to switch on, while not locked; switching
  // off saves a changed alignment and answers that save's result.
  [[nodiscard]] Error set_pcvr_aligning(bool on);
  // While aligning: writes zero turn and offset, then places the room there.
  [[nodiscard]] Error reset_pcvr_alignment();
  // The room mesh archive's tile count and triangle count.
  std::pair<int, std::int64_t> pcvr_archive_stats() const;
  const PcvrAlignment& pcvr_alignment() const { return pcvr_; }
  // The video window's fit on the recorded room's TV, in room coordinates:
  // only in the advert flavour on the PC while locked.
  PcvrAlignment::TvFit ad_tv_fit() const;
  std::optional<Transform3D> ad_tv_pose() const override;
  void save_ad_tv_frame(const Transform3D& screen, Vec2 size);
  void save_ad_tv_center(const Vec3& center) override;

  // ---- Headset state read by other parts and by tests -------------------------------
  // Monotonic seconds since the locked frame lost tracking, -1 while tracked.
  double untracked_since() const { return untracked_since_; }
  Anchors* anchors() const { return anchors_; }
  const RoomRecord& record() const { return record_; }
  // The wall found behind the QR code for a room id: a result, none after
  // a timeout, or no entry when no probe completed.
  const std::map<std::string, std::optional<WallResult>>& wall_results() const { return wall_results_; }
  XRAnchorTracker* locked_anchor() const;

 protected:
  void _enter_tree() override;
  void _ready() override;
  void _process(double delta) override;
  void _physics_process(double delta) override;

 private:
  // ---- The frame (room.cpp) ----
  void deferred_start();
  void start_headset(RoomHost* startup, XRInterface* xr);
  void lock_headset(const std::string& method);
  void lock_frame(const Transform3D& frame, const std::string& method, double anchor_now = -1.0);
  void publish(RoomState next, const std::string& method);
  void freeze_mesh_dependents();
  void enter_session_only();
  // The start's one line when mapping is off: what switched it off and what
  // a session-only room means for the hub.
  void say_mapping_off() const;
  void send_room_event();
  void on_hub_connected(const std::string& session, const std::string& room);
  void show_prompt(const std::string& text);
  void load_table();
  Transform3D pc_room_frame() const;

  // ---- The PC's alignment (room_pcvr.cpp) ----
  void start_pcvr();
  void apply_alignment();
  // A press taken while aligning; its hand drags the room.
  bool claim_alignment_hand(Hand hand);
  void step_alignment_drag(double delta);
  void forget_drag_hands();

  // ---- Planes glue (room_planes_glue.cpp) ----
  // Starts or stops the tracked planes' sampling.
  void step_planes(bool tracking);
  // The old plane file of a binding, "" for none.
  std::string planes_path(const std::string& binding) const;
  // The saved planes a relock compares against.
  std::vector<PlaneRecord> saved_planes(const std::string& binding) const;
  void restore_mesh_planes(const std::vector<PlaneRecord>& snapshot);
  void checkpoint_planes();
  // At a lock: the planes come back through the mesh, or from the old file.
  void reload_planes();
  // The floor from the saved mesh, tracked planes or the mesh's floor
  // patch, each physics frame.
  void step_floor();
  void sample_floor();
  // The standing companion needs a measured floor while the headset's
  // estimate is all the room has (never on the PC).
  bool companion_needs_floor() const;

  // A room's own watched thing, with the flags its metadata held when the
  // step last read them: read again only after the metadata changed.
  struct WatchedDrop {
    RigidBody* body = nullptr;
    std::optional<std::uint64_t> meta_serial;  // none before the first read
    bool paused = false;             // "room_paused"
    bool was_awake = false;          // "was_awake"
    bool settle_after_grab = false;  // "settle_after_grab"
  };
  // An app's watched drop, the same way.
  struct WatchedAppDrop {
    RigidBody* body = nullptr;
    std::optional<std::uint64_t> meta_serial;
    bool restore_hold = false;             // "restore_hold"
    std::optional<Transform3D> rest_pose;  // "rest_pose"
  };

  // ---- Drops (room_drops.cpp) ----
  // Keeps the watched lists below as bodies enter and leave the content
  // and the app drops' group, so the step never searches for them.
  void watch_drops();
  void step_drops();
  // The flags of a watched thing as its metadata holds them now.
  static const WatchedDrop& fresh_flags(WatchedDrop& watched);
  static const WatchedAppDrop& fresh_flags(WatchedAppDrop& watched);
  void watch_thing(WatchedDrop flags, bool acquiring, bool floor_unknown, std::int64_t now);
  void watch_app_drop(WatchedAppDrop flags, std::int64_t now);
  bool drop_has_support(const RigidBody* body, const std::optional<RayHit>& hit) const;
  bool recovery_probe_due(RigidBody* body, std::int64_t now) const;
  void release_supported_drop(RigidBody* body, bool acquiring, bool floor_unknown);
  // Whether a body lies where the mesh is being scanned now (everywhere
  // before the scan starts).
  bool in_scan(const RigidBody* body) const;
  bool check_sleeping_support(RigidBody* body);
  void keep_unsupported_drop(RigidBody* body);
  void recover_drop(RigidBody* body, const Transform3D& pose);
  bool fell_below_floor(const RigidBody* body) const;
  // More than 2 m below its rest pose, in world height.
  static bool fell_below_rest(const RigidBody* body, const Transform3D& rest);
  void recover_below_new_floor(const Plane& floor);
  void pause_mesh_things();

  // ---- The table (room_table.cpp) ----
  // Writes the table under the aim into the pointer's talk capture.
  void capture_table_plane();
  void remember_table_hit(const TableCandidate& candidate);
  RoomRecord& table_record();
  bool table_aim_obstructed(const Vec3& from, const Vec3& to) const;
  Hand table_hand() const;
  Record start_table_touch();
  void record_table_touch(const Vec3& point);
  void clear_table_touch();
  void end_table_setup(const std::string& notice);
  void step_table_setup();
  void place_table_caption();
  void cancel_table_on_command(const Record& say);
  // The table preview under the things carried now.
  void show_drag_table();

  // ---- The room mesh (room_mesh.cpp) ----
  void choose_mesh_source();
  std::string mesh_readiness();
  // Binds the room mesh to the frame just locked (its binding by method).
  void begin_mesh(const std::string& method, bool same_unbound_frame);
  std::string pick_binding(const std::string& method);
  void step_mesh(double now, bool tracking, bool easing = false);
  void mesh_physics_step();
  std::optional<std::pair<Vec3, Vec3>> mesh_drop_segment() const;
  void update_room_occlusion();
  void update_room_pill();
  void mesh_locked();
  void mesh_unlocked(RoomState next);

  // ---- The headset flow (room_headset.cpp) ----
  void headset_frame(double now);
  void step_room(double now, bool head_ok, bool space_active, bool focused);
  void step_locked_room(double now, bool head_ok, bool space_active, bool focused);
  void step_locked(double now, bool head_ok, bool space_active, bool focused);
  void step_searching(double now, bool head_ok, bool space_active, bool focused);
  void find_room(double now, bool focused);
  void step_need_qr(double now, bool focused);
  std::string qr_wait_prompt(double now);
  bool lock_from_anchor(XRAnchorTracker* anchor, double now, bool rebuild_proxies = true);
  std::optional<Transform3D> anchor_world_frame(const XRAnchorTracker* anchor) const;
  void step_anchor_ease(double now);
  void headset_geometry(const Transform3D& frame);
  void lose_tracking(double now);
  void session_stopping();
  void reference_changed();
  void fence_anchor_writes();
  bool head_pose_valid() const;
  bool app_tracking(bool focused) const { return focused && app_focused_ && !app_paused_; }
  // PC mode: the XR session is focused and the head pose valid.
  bool pc_tracking() const;
  Transform3D origin_transform() const;
  Transform3D play_space() const;
  void log_session_ready(XRInterface* xr);

  // ---- QR lock and anchor saves (room_qr.cpp) ----
  void lock_from_qr(const Transform3D& qr_world, double now);
  void begin_provisional(const Transform3D& seed, double now);
  void step_provisional(double now, bool tracking);
  void retry_qr_seed();
  void confirm_qr(const Transform3D& frame, double now);
  void save_verified_qr_anchor(double now);
  bool issue_current(const AnchorIssue& issue) const;
  void begin_wall_probe(double now);
  void step_wall_probe(double now, bool can_sample);
  bool forget_headset();

  RoomState state_ = RoomState::Searching;
  std::string method_;
  std::string requested_ = "auto";
  std::string room_id_ = "home";
  std::string room_prompt_;
  std::string frame_room_;
  bool mapping_enabled_ = true;
  bool initialized_ = false;
  bool provisional_ = false;
  bool mesh_fresh_ = false;
  bool mesh_usable_at_lock_ = false;
  std::string mesh_binding_;
  std::string mesh_binding_room_;
  bool mesh_refresh_requested_ = false;
  bool mesh_pauses_things_ = false;
  bool mesh_room_ready_ = false;
  bool mesh_restored_shown_ = false;
  bool room_occlusion_ = true;
  std::set<std::string> occlusion_suppressors_;
  bool app_focused_ = true;
  bool app_paused_ = false;
  Mode mode_ = Mode::Desktop;
  Node3D* content_ = nullptr;
  Surfaces* surfaces_ = nullptr;
  MeshCollision* mesh_ = nullptr;
  RoomPlanes* planes_ = nullptr;
  std::optional<std::uint64_t> planes_generation_;
  std::shared_ptr<StandardMaterial> dim_overlay_;
  std::vector<std::pair<Ref<GeometryInstance>, std::shared_ptr<Material>>> dimmed_;

  // PC: the saved alignment, and the floor height of the saved room.
  PcvrAlignment pcvr_;
  float pc_floor_height_ = 0.0f;
  bool pcvr_aligning_ = false;
  bool wire_before_aligning_ = false;
  // The hands dragging the room and their pinch points in play space (none
  // until the first drag step after their press).
  std::map<Hand, std::optional<Vec3>> drag_hands_;

  // Headset.
  // The start-up scene, looked up whenever it is needed (it may go).
  RoomHost* startup() const;
  Ref<XRInterface> xr_;
  Anchors* anchors_ = nullptr;
  std::unique_ptr<QrLock> qr_;
  QrRelock relock_;
  PooledRelockFits relock_fits_;
  std::unique_ptr<RelockPlanes> relock_planes_;
  WallProbe probe_;
  std::map<std::string, std::optional<WallResult>> wall_results_;
  std::map<std::string, Plane> measured_floors_;
  RoomRecord record_;
  AnchorEase ease_;
  Ref<XRAnchorTracker> locked_anchor_;
  Transform3D reference_frame_;
  double untracked_since_ = -1.0;
  double anchor_until_ = -1.0;
  std::string timed_out_uuid_;
  double qr_renew_at_ = 0.0;
  int qr_polls_ = 0;
  std::uint64_t anchor_epoch_ = 0;
  std::int64_t retry_anchor_epoch_ = -1;
  bool frame_tracked_ = false;
  bool session_logged_ = false;

  // Drops: the support under sleeping things changed this physics frame.
  bool support_changed_ = false;
  // The rigid things the drops step watches, in the order they came: the
  // room's own (content children with a thing id) and apps' drops (bodies
  // in the app drops' group, anywhere under the content when stepped).
  std::vector<WatchedDrop> dropped_things_;
  std::vector<WatchedAppDrop> app_drops_;

  // The table's touch setup and the candidates talk captures remembered.
  std::int64_t table_deadline_ = 0;
  std::optional<Vec3> table_center_;
  std::optional<Vec2> table_corner_;
  std::int64_t table_notice_until_ = 0;
  Ref<TextLabel> table_caption_;
  std::vector<TableCandidate> captured_table_hits_;
  RoomRecord table_only_record_;
};

}  // namespace orv::shell
