#pragma once

#include <optional>
#include <string>

#include "engine/core/node.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "engine/physics/physics_types.h"
#include "shell/core/pointing.h"
#include "shell/world/hand_pair.h"

namespace orv {
class CollisionObject;
class Node3D;
class RigidBody;
}  // namespace orv

namespace orv::shell {

class PointerView;
class SceneView;

// The grab controller of a node thing: a child without a transform of its
// own under the thing's body. It follows the pointer's pinch phases for its
// thing's target id and lets the wearer drag the thing with one hand (with
// the pointer's reach gain, or along a ray: a picture by the gaze or the
// mouse, any thing by the desktop mouse, whose wheel pushes it away or
// pulls it near), move, turn and scale it with two hands, hold it still to
// open the edit card, and toss a rigid thing on letting go. Every transform
// it keeps is in the frame of the body's parent.
//
// A rigid body stays under physics until the hand has really moved it; from
// then on it is frozen as a kinematic body (still pushing others) until the
// grab ends, when it goes back to physics with the toss velocity.
class HandGrab : public Node {
 public:
  static constexpr double HOLD_SECONDS = 0.6;
  static constexpr float HOLD_SLOP = 0.008f;
  static constexpr float PAIR_MOVE_SLOP = 0.004f;
  static constexpr float MIN_HOLD_DEPTH = 0.2f;
  // Squared: 2 mm of hand travel before a rigid body leaves physics.
  static constexpr float TAKE_DISTANCE_SQUARED = 0.000004f;
  static constexpr double MIN_SCALE = 0.1;
  static constexpr double MAX_SCALE = 10.0;
  static constexpr float TOSS_SPEED_CAP = 6.0f;
  // Collision layer value of the room.
  static constexpr std::uint32_t ROOM_LAYER = 1;
  // A ray drag's depth changes by this ratio per wheel notch, within the
  // nearest hold depth and the pointer's reach.
  static constexpr double WHEEL_DEPTH_RATIO = 1.1;
  static constexpr float MAX_RAY_DEPTH = 10.0f;

  explicit HandGrab(bool picture = false);

  // Set by the node handler for image things: such a thing may also follow
  // a gaze or mouse ray.
  bool picture = false;

  // ---- State, for the thing's neighbours and tests ---------------------------
  const std::string& target_id() const { return id_; }
  std::optional<Hand> drag_hand() const { return drag_hand_; }
  std::optional<Hand> second_hand() const { return second_hand_; }
  bool dragging() const { return drag_hand_.has_value(); }
  // A hand or the mouse carries the thing.
  bool carrying() const { return drag_hand_.has_value() || mouse_drag_; }
  bool holding() const { return hold_hand_.has_value(); }
  bool hold_opened() const { return hold_opened_; }
  bool compound() const { return compound_; }
  bool frozen_for_drag() const { return _frozen_for_drag; }

  // The smoothing of the two-hand midpoint for hands this far from the
  // thing: 1 within 0.2 m, growing to 3 from 4.2 m on.
  static double pair_smoothing(double reach);

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
  void _process(double delta) override;
  void _physics_process(double delta) override { _physics_step(delta); }

  // What a derived controller overrides. The derived per-frame step calls
  // this one first; the base does nothing at the physics rate.
  virtual void _step(double delta);
  virtual void _physics_step(double /*delta*/) {}
  // The end of a grab: with `commit` the body keeps where the hand left it
  // and a rigid body flies off with `velocity`; without, a rigid body gets
  // its saved velocities back. A derived one calls this first.
  virtual void _finish(bool commit, const Vec3& velocity);

  CollisionObject* _body = nullptr;
  Node3D* _parent = nullptr;
  // The transform the grab last gave the body.
  Transform3D _preview;
  bool _frozen_for_drag = false;

 private:
  void on_phase(PinchPhase phase, Hand hand, const std::string& target);
  void press(Hand hand);
  void release(PinchPhase phase, Hand hand);

  void rebase(const std::optional<Vec3>& position, const Vec3& point);
  void take();
  bool preview_active() const;
  bool preview_intact();
  void begin_hold(Hand hand, const std::optional<Vec3>& position, const Vec3& point);
  bool hold_moved(Hand hand) const;
  void end_hold();
  void step_pair(double delta);
  void follow(double alpha);
  void turn_depth_by_wheel();
  void place(const Transform3D& pose);
  bool turn_hits_room(const Basis& basis, float scale_ratio) const;

  RigidBody* rigid() const;
  PointerView* pointer() const;
  SceneView* scene() const;
  bool scene_ready() const;
  Transform3D parent_global() const;

  std::string id_;
  Connection phases_;

  // The hold.
  std::optional<Hand> hold_hand_;
  Vec3 hold_start_{0.0f};
  float hold_depth_ = 0.0f;
  double hold_time_ = 0.0;
  bool hold_opened_ = false;

  // The drag.
  std::optional<Hand> drag_hand_;
  std::optional<Hand> second_hand_;
  std::optional<HandPair> pair_;
  Vec3 start_mid_{0.0f};
  Vec3 current_mid_{0.0f};
  Vec3 filtered_mid_{0.0f};
  double smoothing_ = 1.0;
  std::optional<Vec3> pair_velocity_;
  bool compound_ = false;
  Transform3D initial_;
  float initial_scale_ = 1.0f;
  Transform3D start_;
  float start_scale_ = 1.0f;
  // The body's world transform as physics held it after the last move.
  Transform3D physics_preview_;
  std::optional<Vec3> hand_start_;
  double gain_ = 1.0;
  Vec3 depth_axis_{0.0f};
  Vec3 smoothed_offset_{0.0f};
  float ray_depth_ = 0.0f;
  Vec3 ray_start_{0.0f};
  // The wheel turns of the pressing hand already applied to the depth.
  double wheel_seen_ = 0.0;
  // A desktop mouse drag of a thing that is no picture: it leaves physics
  // only after the take distance, and a press that moved nothing stays the
  // click it was before such things could be dragged.
  bool mouse_drag_ = false;

  // What a frozen-for-drag body gets back.
  bool saved_frozen_ = false;
  FreezeMode saved_freeze_mode_ = FreezeMode::Static;
  Vec3 saved_linear_{0.0f};
  Vec3 saved_angular_{0.0f};
};

}  // namespace orv::shell
