#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/error.h"
#include "engine/core/node.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "engine/physics/physics_types.h"
#include "shell/core/pointer_zipper.h"
#include "shell/core/pointer_view.h"
#include "shell/core/pointing.h"
#include "shell/core/room_state.h"
#include "shell/input/hand_gestures.h"
#include "shell/input/pinch_state.h"
#include "shell/input/pointer_types.h"
#include "shell/input/pointer_visuals.h"
#include "shell/input/targets.h"

namespace orv {
class Camera;
class CollisionObject;
class Node3D;
class PhysicsWorld;
class XRInterface;
class XRPositionalTracker;
struct InputEvent;
}  // namespace orv

namespace orv::shell {

class RoomView;
class SceneView;
class SitesStage;

// The aim rays the launcher hovers with: a hand's aim while it aims with its
// own ray, else none.
struct HandRays {
  AimRay right;
  AimRay left;
};

// What the pointer's frame drives of the launcher. The launcher node
// implements it and registers itself through `set_bloom`.
class PointerLauncher {
 public:
  virtual ~PointerLauncher() = default;
  // Every frame while the launcher exists: the gaze ray and the hands' rays.
  virtual void sample_hands(const AimRay& eyes, const HandRays& rays, std::int64_t now) = 0;
  // Opens or closes it; answers whether it did.
  virtual bool toggle(Camera* camera, std::int64_t now, const HandGestures::Sample* sample, Hand hand) = 0;
  // The first claim of every press: true keeps it, with the tile's hit filled in.
  virtual bool press(Hand /*hand*/, const AimRay& /*aim*/, std::int64_t /*now*/, PointerHit& /*hit*/) {
    return false;
  }
  // The release of a press it kept: true when a tile was chosen.
  virtual bool release(Hand /*hand*/, const AimRay& /*aim*/) { return false; }
  // The launcher is open now.
  virtual bool opened() const { return false; }
  virtual void cancel_press(Hand /*hand*/) {}
  // Its tile hit for that hand's ray while open, else empty.
  virtual PointerHit hand_hit(Hand /*hand*/) const { return PointerHit(); }
  // Open, with the gaze on a tile.
  virtual bool gaze_hovered() const { return false; }
};

// The process-wide pointing model: every physics frame it samples the
// tracked head, eyes, hands and controllers (or the mouse on the desktop),
// decides per hand whether aiming follows the eyes or the hand, aims, lets
// the gesture recogniser route the finger gestures and hands each hand's
// pinch strength to the press dispatch. Hands are always processed right
// first. Signals are emitted from inside the tick; receivers may call back
// into the pointer for the hand being dispatched.
class Pointer : public Node, public PointerView {
 public:
  static constexpr const char* EYES_TRACKER = "/user/eyes_ext";
  static constexpr std::int64_t XR_TAP_LIMIT_MS = 350;
  static constexpr const char* SETTINGS = "orvane-input.cfg";
  static constexpr std::uint32_t THINGS_LAYER = 2;
  static constexpr std::uint32_t ROOM_AND_THINGS = 3;
  static constexpr std::uint32_t SESSION_UI_LAYER = 1u << 19;
  static constexpr float RAY_RANGE = 10.0f;
  static constexpr float REACH = 0.06f;
  static constexpr double EYE_GRAB_DEGREES = 3.0;
  static constexpr std::int64_t WINDOW_SNAP_DWELL_MS = 150;
  // How long a gaze press rides out an eye dropout.
  static constexpr std::int64_t CONSENSUS_MS = 200;
  // Frames further apart than this are not smoothed across.
  static constexpr double MAX_SMOOTH_DELTA = 0.1;
  // The gaze filter: time constant and the largest turn it smooths.
  static constexpr double GAZE_TAU = 0.015;
  static constexpr double GAZE_SACCADE_DEGREES = 15.0;

  // One hand's frame state.
  struct HandState {
    PinchState pinch;
    PointerMode mode = PointerMode::Hands;
    AimRay aim;
    PointerHit hit;
    std::optional<Vec3> position;
    Vec3 velocity{0.0f};
    // Handed to the press dispatch; NaN cancels a press.
    double strength = std::numeric_limits<double>::quiet_NaN();
    std::int64_t eyes_lost_since = -1;

    // The press, kept by the press dispatch.
    PressPhase phase = PressPhase::Idle;
    std::string onset_target;
    Ref<Node> onset_hit;
    AimRay onset_aim;
    AimRay dispatch_aim;
    PointerHit dispatch_hit;
    std::int64_t started_ms = 0;
    bool tap_allowed = false;
    bool drag_tap = false;
    bool keep_gaze = false;
    bool grabbed = false;
    bool pairable = false;
    bool keyboard = false;
    bool matrix_grabbed = false;
    bool sites_grabbed = false;
    bool dispatch_gaze_pick = false;
    // Where the press touched its target, in the anchor's own frame.
    struct Contact {
      Ref<Node3D> anchor;
      Vec3 offset{0.0f};
      Vec3 normal{0.0f};
      bool present = false;
    } contact;
    PointerVisual* visual = nullptr;
    // The window whose frame this hand hovers.
    Ref<Node> hover_frame;
  };

  Pointer();
  ~Pointer() override;

  // ---- Properties ----------------------------------------------------------
  const std::string& target() const { return target_; }
  // The live aim mode.
  PointerMode mode() const override { return mode_; }
  Hand action_hand() const override;
  AimRay head_ray() const override;
  // Desktop selects mouse pointing; hands or gaze switch back to XR
  // sampling and save the aim preference.
  void set_mode(PointerMode value);
  PointerPhase pinch_phase() const override;
  PalmSample palm_sample(Hand hand) const override;
  bool gestures_locked() const override;
  bool launcher_open() const override;
  Node3D* home_sheet() const override;
  bool home_sheet_open() const override;
  HandGestures& gestures() { return *gestures_; }
  const HandGestures& gestures() const { return *gestures_; }
  const std::string& menu_hand_choice() const { return menu_hand_choice_; }
  // The launcher and the home sheet register themselves here when they start.
  Node* bloom() const { return bloom_.get(); }
  void set_bloom(Node* node) { bloom_ = node; }
  Node* home() const { return home_.get(); }
  void set_home(Node* node) { home_ = node; }
  // The hand a gesture talk runs on; none for a talk by key or by the launcher.
  std::optional<Hand> talk_hand() const { return talk_hand_; }

  // ---- Frame state read by other components --------------------------------
  Hand primary() const { return primary_; }
  // The hand whose press phase is being dispatched, none outside a dispatch.
  std::optional<Hand> dispatch_hand() const { return dispatch_hand_; }
  // The saved aim preference, gaze or hands.
  PointerMode preference() const { return preference_; }
  bool desktop() const { return desktop_; }
  bool focused() const { return focused_; }
  bool paused() const { return paused_; }
  bool pcvr_focus() const { return pcvr_focus_; }
  const AimRay& filtered_gaze() const { return filtered_gaze_; }
  const AimRay& gesture_eyes() const { return gesture_eyes_; }
  bool talking() const override { return talking_; }
  bool space_armed() const { return space_armed_; }
  // The pointer's own aim ray and hit, as the last aim step left them.
  const AimRay& pointer_ray() const { return ray_; }
  const PointerHit& pointer_hit() const override { return hit_; }

  // ---- Settings ------------------------------------------------------------
  // The settings file in the user folder.
  std::string settings_path() const;
  // "hands" or "gaze" (else InvalidParameter, nothing changes). The file
  // keeps every other key; a file that exists but cannot be read is left
  // untouched and its load error returned.
  Error set_input_preference(const std::string& value, const std::string& path = "");
  // Sets `input`/key in the file the same way and, once saved, reloads every
  // input setting from it. A failure leaves the settings in force.
  Error set_gesture_setting(const std::string& key, const Record& value, const std::string& path = "");
  // Reads every input setting; a file that cannot be loaded leaves them.
  void load_input_preference(const std::string& path = "");
  // The launcher was opened by this hand's gesture (menu-hand choice "both").
  void menu_invoked(Hand hand);
  // The PC-VR rule: always focused; window focus notices are ignored.
  void use_pcvr_focus();

  // ---- Queries (answered from the last tick) ---------------------------------
  // No hand means the dispatching hand during a dispatch, else the primary hand.
  AimRay ray(std::optional<Hand> hand = std::nullopt) const override;
  const AimRay& live_ray(Hand hand) const override;
  const PointerHit& live_hit(Hand hand) const override;
  PointerMode hand_mode(Hand hand) const override;
  std::optional<Vec3> pinch_position(std::optional<Hand> hand = std::nullopt) const override;
  std::optional<Vec3> physical_pinch_position(Hand hand) const override;
  bool pinch_pressed(Hand hand) const override { return this->hand(hand).pinch.pressed; }
  bool aims_at_menu(Hand hand) const override;
  Vec3 hand_velocity(Hand hand) const override;
  const Vec3& head_position() const override { return head_position_; }
  double wheel_turns(Hand hand) const override;
  Node* dragged_node(Hand hand) const override;
  double pinch_gap_mm(Hand hand) const override;
  AimRay live_gaze_ray() const override;
  std::optional<Vec3> gaze_point() const override;
  bool has_active_grab() const override;

  // ---- Claims and confirmations (inside a dispatched phase) --------------------
  bool claim_drag(bool by_hand = false, bool keep_gaze = false, bool may_tap = false,
                  bool pairable = false) override;
  void reject_tap(std::optional<Hand> hand = std::nullopt) override;
  void confirm_drag_tap() override;
  void cancel_drag(const std::string& id) override;
  const PointerHit& pinch_hit() const override;
  bool over_keyboard() const override;
  bool pinch_aim_adjusted() const override;
  bool window_miss_can_grab(const std::string& id) override;

  // ---- Casts and targets --------------------------------------------------------
  PointerHit cast(const Vec3& from, const Vec3& direction, bool world_only = false) override;
  // A ray query that lets control strips and grip bands give way to the
  // window behind them; exclusions it adds stay in the query.
  PointerHit cast_with_strip(PhysicsWorld& space, RayQuery& query) override;
  bool menu_occluded(const Vec3& from, const Vec3& point);
  std::string hit_target(const PointerHit& hit) const;
  std::string target_for_collider(const Node* collider) const;
  bool is_keyboard(const PointerHit& hit) const;
  bool is_home(const PointerHit& hit) const;
  // The layers a cast may hit now: the session UI, and the room and its
  // things while the room is locked and the wearer is not inside a study.
  std::uint32_t interaction_mask() const;
  const GazeTiming& gaze_timing() const { return gaze_; }
  const std::string& gaze_window() const { return gaze_window_; }

  // ---- Talk -------------------------------------------------------------------
  bool toggle_gesture_talk(std::optional<Hand> hand = std::nullopt);
  // A deep copy of the capture while the room is locked or it is unmapped, else {}.
  Record talk_capture() const;
  Record& capture_record() override { return talk_capture_; }
  void set_creative_gestures(bool on) override { gestures_->creative_mode = on; }

  // ---- Visuals -----------------------------------------------------------------
  PointerVisual* visual(Hand hand) const { return hand == Hand::Left ? left_.visual : right_.visual; }

  // ---- Operations used by other components -----------------------------------
  // No hand means the one `ray` would answer for.
  HandState& hand(std::optional<Hand> which = std::nullopt);
  const HandState& hand(std::optional<Hand> which = std::nullopt) const;
  void tracking_interrupted(bool reaching_lock = false) override;
  // Clears the talk flags only; the capture stays and no end is signalled.
  void finish_talk();

  // ---- Signals ---------------------------------------------------------------
  Signal<std::string> target_changed;
  // `pinch_phase_changed`, `pinched`, `keyboard_tapped`, `talk_started` and
  // `pinch_started` come with the view.
  Signal<std::string> talk_ended;
  Signal<Hand, int> gesture_completed;  // (hand, finger)

 protected:
  void _enter_tree() override;
  void _ready() override;
  void _physics_process(double delta) override;

 private:
  // What the XR source found for the steps of the frame after it.
  struct XrFrame {
    const Node3D* origin = nullptr;
    Camera* camera = nullptr;
    bool head_valid = false;
    // The filtered eyes; none without eye tracking or with the preference hands.
    AimRay gaze;
    // The menu hand was tracked before this frame's sample.
    bool menu_was_valid = false;
    bool reserve_snap = false;
  };

  // The frame: the source the pointer runs on fills the hands' state, then
  // the steps aim, route the gestures and dispatch the presses.
  void _tick(double delta, std::int64_t now);
  void choose_primary_and_mode(const XrFrame& frame);
  void aim_tracked(const XrFrame& frame, std::int64_t now);
  // False when a held talk ends the frame.
  bool route_gestures(const XrFrame& frame, std::int64_t now);
  void end_talk_when_menu_hand_lost(const XrFrame& frame);
  void feed_launcher(const XrFrame& frame, std::int64_t now);
  void dispatch_presses(const XrFrame& frame, std::int64_t now);
  // The hands' visuals, after the sites stage's swipes when a stage camera is given.
  void draw_pointers(const Camera* stage_camera, std::int64_t now);

  // The desktop source (mouse_source.cpp): the mouse drives the right hand.
  // False without a view camera (tracking is interrupted).
  bool sample_mouse(bool& talk_key);
  // False when the mouse gives no ray (tracking is interrupted).
  bool aim_mouse(std::int64_t now);
  // The talk key talks while held, and no press is sampled meanwhile.
  bool talk_key_holds_presses(bool held);
  // Keeps the pinch button's changes between samples while the mouse drives
  // the pointer.
  void note_pinch_button(bool held);
  // Counts the wheel's notches while the mouse drives the pointer.
  void count_wheel(const InputEvent& event);

  // The XR source (xr_source.cpp): false when tracking is interrupted or the
  // frame-match overlay took the frame.
  bool sample_xr(double delta, std::int64_t now, XrFrame& frame);
  void sample_head_and_eyes(const XRPositionalTracker* head, double delta, XrFrame& frame);
  // Joint space into the world: tracking origin, reference frame, world scale.
  Transform3D joint_space(const XrFrame& frame) const;
  void sample_frame_match(const XrFrame& frame, const Transform3D& to_world, std::int64_t now);
  void sample_tracked_hand(Hand hand, const XrFrame& frame, const Transform3D& to_world, double delta,
                           std::int64_t now);
  void track_velocity(HandState& state, const std::optional<Vec3>& previous, double delta);
  XRPositionalTracker* tracker(std::string_view name) const;
  AimRay tracked_ray(const Node3D* origin, const XRPositionalTracker* tracker, std::string_view pose) const;
  AimRay _filter_gaze(const AimRay& eyes, double delta);
  bool _gaze_press_in_dropout(HandState& state, std::int64_t now, bool no_eyes);
  void _set_hand_mode(Hand hand, HandState& state, PointerMode value);
  void _room_state_changed(RoomState state);
  void _notice_focus(bool focused);
  void _notice_pause(bool paused);
  void _follow_xr_interface();

  // The press dispatch: the frame hands it each hand's strength here.
  void _sample_hand(Hand hand, HandState& state, std::int64_t now, const Node3D* origin = nullptr,
                    const AimRay& stage_aim = AimRay());
  void _cancel_pinch(Hand hand, HandState& state);
  void _cancel_gesture(bool keep_talk = false);
  void _emit_phase(PinchPhase phase, Hand hand, const std::string& id);
  void _gesture_action(const std::string& action, Hand hand);

  bool _release_pinch(Hand hand, HandState& state, std::int64_t now);
  void _select_and_press(Hand hand, HandState& state, std::int64_t now);
  PointerHit _reach(const Vec3& point, const Node* aimed, const std::string& aimed_id, const std::string& held);
  void _release_matrix_hand(Hand hand, HandState& state);
  void _release_sites_hand(Hand hand, HandState& state, bool completed = false);
  bool _onset_gone(const HandState& state) const;
  PointerZipper* _zipper() const;
  SceneView* scene() const;

  // Targets and casts.
  bool _is_session_hit(const PointerHit& hit) const;
  bool _inside_studio() const;
  static Record _target_or_null(const std::string& id);
  Vec3 _room_point(const Vec3& point) const;
  GazeCandidate _eye_grab_pick(const AimRay& aim, const PointerHit& direct);
  bool _eye_grabbable(const Node* body) const;
  GazeCandidate _eye_pinch_pick(const HandState& state, std::int64_t now);
  GazeCandidate _small_thing_pick(const AimRay& aim, const PointerHit& direct);
  bool _small_grabbable(const Node* body) const;
  GazeCandidateMap _near_gaze(const AimRay& aim, const PointerHit& hit);
  GazeCandidate _gaze_snapshot(std::int64_t now, GazeCandidateMap hits, ObjectId current, const AimRay& aim,
                               const PointerHit& direct);
  void _aim(const AimRay& live_ray, std::int64_t now = 0, const PointerHit* cached_hit = nullptr,
            bool tracked_hands = false);
  PointerHit _home_occluder(PhysicsWorld& space, const Vec3& from, const Vec3& point);
  bool _home_closed(const PointerHit& hit) const;
  void _clear_fixations();
  void _update_frame_hover(bool tracked_hands);
  // The source is a hand, or (none) the gaze.
  void _route_frame_hover(Ref<Node>& remembered, const Node* collider, const AimRay& aim, bool snapped,
                          std::optional<Hand> source);
  Node* _collider_of(ObjectId key) const;
  GazeCandidates::Cast _caster();

  // Talk capture and pointer visuals.
  static Vec3 _pointer_contact_scale(const Node3D* anchor);
  // {position, normal, anchor} where a hit can take a reticle.
  struct Actionable {
    Vec3 position{0.0f};
    Vec3 normal{0.0f};
    Ref<Node3D> anchor;
    bool present = false;
  };
  Actionable _actionable_hit(const PointerHit& hit, const AimRay& aim) const;
  void _start_talk(const AimRay& eyes = AimRay(), bool allow_no_aim = false, std::optional<Hand> hand = std::nullopt);
  void _end_talk(bool cancelled);
  void _draw_hand_pointer(Hand hand, HandState& state);
  void _capture_pointer_contact(HandState& state, const PointerHit& hit, const AimRay& aim = AimRay());
  void _build_visuals();

  // What the frame reads of neighbours that this build does not have yet.
  bool _lesson_snap_reserved() const;
  bool _lesson_student_waiting() const;
  bool _frame_match_shown() const;
  bool _frame_match_held(Hand hand, double gap, std::int64_t now);
  void _frame_match_reset_hold();
  void _frame_match_clear();
  SitesStage* _sites_stage() const;
  bool _sites_stage_exists() const;
  void _sites_stage_swipe(Hand hand, HandState& state, const Camera* camera, std::int64_t now);
  bool _ad_loading() const;
  bool _companion_enabled() const;
  bool _room_untracked_during_table_setup() const;
  void _voice_cancel_unmapped();

  RoomView* room() const;
  bool room_locked() const;
  Camera* current_camera() const;
  Hand resolve_hand(std::optional<Hand> hand) const;

  std::unique_ptr<HandGestures> gestures_;
  HandState right_;
  HandState left_;
  std::string target_;
  PointerMode mode_ = PointerMode::Hands;
  std::string menu_hand_choice_ = "left";
  Ref<Node> bloom_;
  Ref<Node> home_;
  std::optional<Hand> talk_hand_;

  Hand primary_ = Hand::Right;
  std::optional<Hand> dispatch_hand_;
  PointerMode preference_ = PointerMode::Gaze;
  bool desktop_ = false;
  bool focused_ = true;
  bool paused_ = false;
  bool pcvr_focus_ = false;
  bool started_ = false;
  Vec3 head_position_{0.0f};
  AimRay filtered_gaze_;
  AimRay gesture_eyes_;
  bool room_was_locked_ = false;
  bool talking_ = false;
  bool space_armed_ = false;
  bool space_talk_ = false;
  double wheel_turns_ = 0.0;
  struct ButtonChange {
    bool held = false;
    bool has_at = false;
    Vec2 at{0.0f};
  };
  std::deque<ButtonChange> pinch_changes_;
  AimRay ray_;
  PointerHit hit_;
  // The talk capture record; filled by the talk capture.
  Record talk_capture_ = Record::object();

  // Built once and reused every frame.
  RayQuery ray_query_;
  RayQuery home_query_;
  ShapeQuery reach_query_;

  // Gaze snapping.
  GazeTiming gaze_;
  GazeCandidates gaze_candidates_{RAY_RANGE, GazeTiming::SNAP_DEGREES};
  GazeCandidates eye_grab_candidates_{RAY_RANGE, EYE_GRAB_DEGREES};
  GazeCandidate eye_grab_;
  GazeCandidateMap gaze_hits_;
  ObjectId gaze_pick_ = 0;
  std::map<ObjectId, Vec3> fixations_;
  // The colliders of the focus and the previous focus, by thing key.
  std::map<ObjectId, Ref<Node>> known_things_;
  std::string gaze_window_;
  std::int64_t gaze_window_since_ = 0;
  Ref<Node> gaze_hover_frame_;
  std::string sent_target_;
  bool sent_hit_ = false;

  std::shared_ptr<RimOverlays> rims_;
  Ref<XRInterface> xr_;
  Connection xr_visible_;
  Connection xr_stopping_;
};

}  // namespace orv::shell
