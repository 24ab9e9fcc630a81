#pragma once

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/math/vector.h"
#include "engine/physics/physics_types.h"
#include "shell/core/aim.h"
#include "shell/core/pointing.h"

namespace orv {
class Node;
class Node3D;
class PhysicsWorld;
class SceneTree;
class XRPositionalTracker;
struct RayQuery;
}  // namespace orv

namespace orv::shell {

// What the room, the world's things and the scene ask of the pointer: its
// press phases and the claims a receiver makes inside one, the hands' aims
// and pinch points, the talk capture and the drag formulas. The pointer
// offers it as the tree's `PointerView`. Calls that take no hand mean the
// hand being dispatched during a dispatch, else the primary hand.
class PointerView {
 public:
  static constexpr double DRAG_TAU = 0.045;
  static constexpr double DRAG_DELTA_CAP = 0.05;
  static constexpr double GAIN_MIN = 1.0;
  static constexpr double GAIN_MAX = 5.0;
  static constexpr double GAIN_NEAREST_HAND = 0.1;
  static constexpr double DEPTH_GAIN_CAP = 2.5;

  virtual ~PointerView() = default;

  // The tree's pointer, or null (no tree, no pointer, or it was freed).
  static PointerView* of(const SceneTree* tree);

  // Every press phase of a hand on a target id ("" for none), in the order
  // the press dispatch decides them.
  Signal<PinchPhase, Hand, std::string> pinch_phase_changed;
  // A tap of a hand on a target id (its "down", then its "up").
  Signal<PinchPhase, Hand, std::string> pinched;
  // A tap pressed and released on the same keyboard-class collider, with
  // that collider's target id: (target, hand).
  Signal<std::string, Hand> keyboard_tapped;
  // A talk began about that target id ("" for none).
  Signal<std::string> talk_started;
  // A pinch began: an optical index or middle pinch engaging, or the press
  // edge of a controller or the mouse, whatever the press lands on.
  Signal<Hand> pinch_started;

  // Tracking was interrupted (an overlay came or went): holds and drags
  // start over.
  virtual void tracking_interrupted(bool /*reaching_lock*/ = false) {}

  // ---- Claims and confirmations (inside a dispatched phase) --------------------
  // Takes the dispatching hand's "down" as a drag; false when it cannot.
  virtual bool claim_drag(bool by_hand = false, bool keep_gaze = false, bool may_tap = false,
                          bool pairable = false) = 0;
  virtual void reject_tap(std::optional<Hand> hand = std::nullopt) = 0;
  // The dispatching hand's claimed press may still end as a tap.
  virtual void confirm_drag_tap() = 0;
  // A page press: held by hand, and it may still end as a tap.
  bool claim_page_touch() { return claim_drag(true, false, true, false); }
  void confirm_page_tap() { confirm_drag_tap(); }
  // The dispatching hand's aim for the press differs from its live aim
  // (eye-gaze snapping moved it).
  virtual bool pinch_aim_adjusted() const = 0;
  // A gaze-snapped press on that window may grab it (the gaze rested on it
  // long enough).
  virtual bool window_miss_can_grab(const std::string& id) = 0;
  // Cancels every claimed press on that target id.
  virtual void cancel_drag(const std::string& id) = 0;
  // The dispatching hand's press hit (filled during "down" only).
  virtual const PointerHit& pinch_hit() const = 0;
  virtual bool over_keyboard() const = 0;
  // The node a hand's press began on while that press is a drag, else null.
  virtual Node* dragged_node(Hand /*hand*/) const { return nullptr; }
  // Either hand holds a grab or is in a drag.
  virtual bool has_active_grab() const { return false; }

  // ---- The hands, answered from the last frame ----------------------------------
  virtual AimRay ray(std::optional<Hand> hand = std::nullopt) const = 0;
  virtual const AimRay& live_ray(Hand hand) const = 0;
  virtual const PointerHit& live_hit(Hand hand) const = 0;
  // The thumb-to-index gap in millimetres; not a number without tracked fingers.
  virtual double pinch_gap_mm(Hand hand) const = 0;
  virtual PointerMode hand_mode(Hand hand) const = 0;
  virtual std::optional<Vec3> pinch_position(std::optional<Hand> hand = std::nullopt) const = 0;
  // Where the hand itself pinches (world), whatever its aim; none while
  // it is not tracked.
  virtual std::optional<Vec3> physical_pinch_position(Hand hand) const = 0;
  // The hand's pinch is held down.
  virtual bool pinch_pressed(Hand hand) const = 0;
  // The hand's live ray rests on a home-sheet button or a keyboard key.
  virtual bool aims_at_menu(Hand hand) const = 0;
  // Metres per second, smoothed; zero while the hand is not tracked.
  virtual Vec3 hand_velocity(Hand hand) const = 0;
  // The head's world position as the last tracked frame left it.
  virtual const Vec3& head_position() const = 0;
  // The smoothed eye-gaze ray (world) while the locked room is pointed at
  // by gaze with valid eyes and head; empty otherwise.
  virtual AimRay live_gaze_ray() const = 0;
  // Where the pointer's own ray rests, unless on a keyboard or session UI.
  virtual std::optional<Vec3> gaze_point() const = 0;
  // The pointer's own hit, as the last aim step left it.
  virtual const PointerHit& pointer_hit() const = 0;
  // How far the wheel of the hand's source has turned in all, in notches
  // (a fraction for a smooth wheel), away from the wearer positive. Only
  // the desktop mouse has a wheel; every other source answers zero.
  virtual double wheel_turns(Hand /*hand*/) const { return 0.0; }
  // A world ray cast the way the pointer casts its own (window strips give
  // way to the window behind them).
  virtual PointerHit cast(const Vec3& from, const Vec3& direction, bool world_only = false) = 0;
  // A ray query as the pointer runs its own: control strips and grip bands
  // give way to the window behind them; exclusions it adds stay in the query.
  virtual PointerHit cast_with_strip(PhysicsWorld& space, RayQuery& query) = 0;
  // The hand opposite the menu hand, which acts on the room.
  virtual Hand action_hand() const = 0;
  // The source that leads the aim: the desktop mouse, the hands or the eyes.
  virtual PointerMode mode() const = 0;
  // The head's forward ray (world), none while the head is not tracked.
  virtual AimRay head_ray() const = 0;

  // ---- Open hands (the advert palm push) -----------------------------------------
  // A hand's gesture sample as the palm push reads it (world coordinates).
  struct PalmSample {
    bool valid = false;
    bool optical = false;
    // The palm faces the head.
    bool palm_toward = false;
    // No finger is down, held or on its way up.
    bool idle = false;
    // An active or tentative finger pinch, or a poke the launcher claimed.
    bool pinching = false;
    Vec3 palm{0.0f};
    // Zero while the palm's orientation is unknown.
    Vec3 palm_normal{0.0f};
    double index_gap = std::numeric_limits<double>::quiet_NaN();
    // Index, middle, ring and little tips; zero for one not known.
    std::array<Vec3, 4> tips{};
  };
  virtual PalmSample palm_sample(Hand /*hand*/) const { return PalmSample(); }
  // The gestures are locked (nothing they make counts).
  virtual bool gestures_locked() const { return false; }
  // Over both hands: a drag, else a press, else a talk, else idle.
  virtual PointerPhase pinch_phase() const { return PointerPhase::Idle; }
  // The launcher is open.
  virtual bool launcher_open() const { return false; }
  // The home sheet, whose `visibility_changed` tells when it shows or
  // hides; none before the shell made one.
  virtual Node3D* home_sheet() const { return nullptr; }
  // The home sheet is open (not merely shown on its way in or out).
  virtual bool home_sheet_open() const { return false; }

  // ---- Talk ---------------------------------------------------------------------
  // A talk capture is under way.
  virtual bool talking() const = 0;
  // The live capture record, for the room's table fields while `talk_started` runs.
  virtual Record& capture_record() = 0;

  // ---- Gestures -------------------------------------------------------------------
  // With creative mode the recogniser reads the right middle pinch as the
  // Fun Mode snap instead of the launcher's.
  virtual void set_creative_gestures(bool /*on*/) {}

  // ---- Tracking and drag formulas -----------------------------------------------
  // The pose has tracking data, some confidence and a finite transform.
  static bool pose_valid(const XRPositionalTracker* tracker, std::string_view pose);
  // How far a smoothed value moves toward its target in one frame of delta
  // seconds, independent of the frame rate; a larger smoothing follows slower.
  static double drag_alpha(double delta, double smoothing = 1.0);
  // The reach gain of a grab: how many times farther the grabbed point is
  // from the head than the hand was, within [1, 5].
  double hand_gain(const Vec3& point, const Vec3& hand) const;
  // The gain applied to an offset with its part along `axis` (the depth)
  // capped at 2.5.
  static Vec3 gained_offset(const Vec3& offset, const Vec3& axis, double gain);
};

}  // namespace orv::shell
