#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/physics/collision_object.h"
#include "shell/core/pointing.h"

namespace orv {
class Light;
class Mesh;
class MeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

class Foley;

// One hand as the ball sees it: the few fields of the pointer's gesture
// sample it reads. `joint_ms` is the monotonic millisecond at which the hand
// tracker last delivered fresh joints.
struct BallHandSample {
  bool optical = false;
  bool valid = false;
  std::int64_t joint_ms = 0;
  Vec3 palm_position{0.0f};
  Vec3 palm_normal{0.0f};
  bool open_palm = false;
};

// The narrow view of the pointer's hands the ball needs; Fun Mode hands it
// one backed by the pointer. Without one the ball has no hand samples.
class BallHands {
 public:
  virtual ~BallHands() = default;
  // Null when the hand has no sample.
  virtual const BallHandSample* sample(Hand hand) const = 0;
  virtual Hand menu_hand() const = 0;
  virtual Hand action_hand() const = 0;
};

// What one physics step of the free ball works on: its state after the
// simulation moved it, and what the step callback writes back. The body's
// step callback fills one from the simulation; tests may drive it directly.
struct BallStep {
  double seconds = 1.0 / 60.0;
  Vec3 gravity{0.0f, -9.8f, 0.0f};
  Vec3 center{0.0f};
  Vec3 velocity{0.0f};
  Vec3 angular_velocity{0.0f};
  std::vector<ContactPoint> contacts;
  // Set when a guard moved the centre or changed the velocity.
  bool rescued = false;
};

// The bouncy ball: a glowing faceted sphere 0.22 m across, with the mass,
// bounce and friction of a basketball, that manifests over an open palm, is
// taken, carried and thrown by pinches, and bounces around the room mesh
// (physics layer 1) with its own guards against passing through its thin
// tiles and a virtual floor. Hard impacts and roll-trail points are
// signalled to Fun Mode, which tears rips into the rain there.
//
// World space throughout, metres and seconds; throw samples are kept in the
// room frame's coordinates so that a moving room frame does not add to a
// throw. Main thread only: frame updates, physics steps and pinch calls.
class GravityCore : public RigidBody {
 public:
  static constexpr float SIZE = 0.22f;
  static constexpr float RADIUS = SIZE * 0.5f;
  static constexpr float BASKETBALL_MASS = 0.85f;
  static constexpr float BASKETBALL_BOUNCE = 0.8f;
  static constexpr float BASKETBALL_FRICTION = 0.28f;
  static constexpr std::uint32_t ROOM_LAYER = 1;
  static constexpr float GRAB_REACH = 0.2f;
  static constexpr float PALM_GRAB_REACH = 0.26f;
  static constexpr float PALM_HOVER_OFFSET = 0.07f;
  static constexpr float PALM_HOVER_UP = 0.05f;
  static constexpr std::int64_t PALM_MAX_AGE_MS = 120;
  static constexpr double PALM_LOSS_GRACE_S = 0.15;
  static constexpr float MANIFEST_MIN_SCALE = 0.02f;
  static constexpr float MANIFEST_OVERSHOOT = 1.06f;
  static constexpr double THROW_WINDOW_S = 0.05;
  static constexpr double THROW_MAX_GAP_S = 0.035;
  static constexpr float THROW_MIN_SPEED = 0.2f;
  static constexpr float THROW_ASSIST = 1.05f;
  static constexpr float THROW_SPEED_CAP = 5.2f;
  static constexpr float MAX_TRACKED_SPEED = 9.0f;
  static constexpr float GRIP_SETTLE_RATE = 1.2f;
  static constexpr float HOLD_CLEARANCE = 0.001f;
  static constexpr double TRACKING_DROP_DELAY_S = 0.07;
  static constexpr double IMPACT_INTERVAL = 0.09;
  static constexpr float MIN_IMPACT_SPEED = 0.45f;
  static constexpr float IMPACT_SPEED_SPAN = 3.4f;
  static constexpr float MIN_IMPACT_STRENGTH = 0.22f;
  static constexpr float ROLL_TRAIL_MIN_SPEED = 0.22f;
  static constexpr float ROLL_TRAIL_STEP_M = 0.13f;
  static constexpr double ROLL_TRAIL_INTERVAL = 0.055;
  static constexpr int PATH_SIZE = 64;
  static constexpr float PATH_LIFETIME = 0.66f;
  static constexpr float MOTION_TEST_MARGIN = 0.0001f;
  static constexpr int FACETS = 320;

  GravityCore();
  ~GravityCore() override;

  // ---- Fields Fun Mode reads or sets ------------------------------------
  // World height of the floor plane; minus infinity switches the floor guard off.
  float floor_y = -std::numeric_limits<float>::infinity();
  // Manifest progress 0..1.
  float manifest = 1.0f;
  bool palm_hovering = false;
  std::optional<Hand> preferred_palm_hand;
  // Closing speed (m/s) of the last reported impact.
  float last_impact_speed = 0.0f;
  // Fun Mode clears these when it ends a manifest it drives.
  bool manifesting = false;
  bool manifest_external = false;

  // A hard impact at a world point, strength 0.22..1.
  Signal<Vec3, float> impacted;
  // A roll-trail point on the surface the ball rolls on, with its sliding speed.
  Signal<Vec3, float> rolled;

  // The hand that holds the ball, none while free.
  std::optional<Hand> hand() const { return hand_; }

  // Where the ball hovers over a palm: palm + unit normal x 0.07 + up x 0.05;
  // a zero normal counts as straight up.
  static Vec3 palm_hover_target(const Vec3& palm, const Vec3& normal);
  // The visual scale at a manifest progress: an eased rise to 1.06 by 0.74,
  // then a settle to 1.0.
  static float manifest_scale_for(float progress);
  // The reported strength of an impact at a closing speed, 0.22..1.
  static float impact_strength(float speed);
  // The 320 flat facets of a twice-split icosahedron at that radius, one
  // face normal per triangle, outward facing.
  static std::shared_ptr<Mesh> faceted_sphere(float radius);
  // The faceted mesh every ball shares (made once).
  static const std::shared_ptr<Mesh>& shared_mesh();

  // ---- Wiring (set by Fun Mode) -----------------------------------------
  void set_hands(const BallHands* hands) { hands_ = hands; }
  void set_room_frame(Node3D* frame) { room_frame_ = frame; }
  void set_cue_bank(Foley* bank);

  // ---- Operations --------------------------------------------------------
  void begin_manifest(double duration_s = 0.75, bool track_palm = true, std::optional<Hand> palm_hand = std::nullopt,
                      bool external_driver = false);
  void set_manifest_progress(float progress);
  // Fades out (0.32 s) and frees the ball; nothing moves it meanwhile.
  void retire();
  bool retiring() const { return retiring_; }
  float grab_reach() const { return palm_hovering ? PALM_GRAB_REACH : GRAB_REACH; }

  // The pinch calls, with the pinch point in world space.
  bool claim_hand(Hand hand, const Vec3& point);
  void drag_hand(Hand hand, const Vec3& point);
  void release_hand(Hand hand);
  void cancel_hand(Hand hand);

  // ---- Read back ---------------------------------------------------------
  float visual_scale() const { return visual_scale_; }
  float impact_pulse() const { return impact_pulse_; }
  float light_energy() const;
  int bounce_index() const { return bounce_index_; }
  bool drop_pending() const { return drop_delay_ > 0.0; }
  int throw_sample_count() const { return int(sample_times_.size()); }
  MeshInstance* orb() const { return orb_; }
  Light* glow() const { return light_; }
  MeshInstance* wake() const { return wake_; }
  int wake_count() const { return wake_count_; }
  const std::shared_ptr<ShaderMaterial>& alloy() const { return alloy_; }
  const std::shared_ptr<ShaderMaterial>& wake_material() const { return wake_material_; }

  // One physics step of the free ball (the body's step callback runs it):
  // cooldowns, the containment guard, impacts and the roll trail.
  void step_physics(BallStep& step);
  // Where a moved ball may stand: the target kept out of the room mesh and
  // above the floor.
  Vec3 safe_center(const Vec3& target);
  Vec3 sweep_center(const Vec3& from, const Vec3& target, bool slide);

 protected:
  void _ready() override;
  void _process(double delta) override;
  void _physics_process(double delta) override;

 private:
  void set_up_body();
  void build_visuals();
  void apply_visuals();
  void hover(double dt);
  void update_wake(double dt);
  void update_retire(double dt);
  const BallHandSample* hand_sample(Hand hand) const;
  double sample_time(const BallHandSample* sample) const;
  void hold_still();
  void drop(const Vec3& launch);
  Vec3 measured_launch(double release_time) const;
  void clear_samples();
  Vec3 to_room(const Vec3& world) const;
  Basis room_rotation() const;
  float lowest_center() const;
  Vec3 raise(const Vec3& p) const;
  bool overlaps(const Vec3& center);
  bool containment_guard(BallStep& step);
  void seek_impacts(BallStep& step);
  void update_roll_trail(BallStep& step);
  void emit_impact(const Vec3& point, float speed);
  void on_body_step(BodyState& state);

  const BallHands* hands_ = nullptr;
  Ref<Node3D> room_frame_;
  Ref<Foley> cue_bank_;

  std::optional<Hand> hand_;
  Vec3 grip_offset_{0.0f};
  bool grip_optical_ = false;
  Vec3 last_pinch_{0.0f};
  double last_sample_time_ = 0.0;
  double drop_delay_ = 0.0;
  std::deque<double> sample_times_;
  std::deque<Vec3> sample_points_;
  double impact_cooldown_ = 0.0;
  double trail_cooldown_ = 0.0;
  Vec3 last_trail_point_{std::numeric_limits<float>::infinity()};
  Vec3 previous_center_{0.0f};
  Basis previous_basis_;
  Vec3 previous_velocity_{0.0f};
  int bounce_index_ = 0;
  float visual_scale_ = 1.0f;
  float impact_pulse_ = 0.0f;
  double manifest_elapsed_ = 0.0;
  double manifest_duration_ = 0.75;
  double hover_time_ = 0.0;
  double palm_lost_ = 0.0;

  struct WakePoint {
    Vec3 position{0.0f};
    float time = 0.0f;
  };
  std::array<WakePoint, PATH_SIZE> wake_ring_{};
  int wake_head_ = -1;
  int wake_count_ = 0;
  double wake_clock_ = 0.0;
  std::optional<Vec3> wake_last_center_;

  bool retiring_ = false;
  double retire_elapsed_ = 0.0;
  float retire_from_scale_ = 1.0f;
  float retire_from_energy_ = 0.0f;

  MeshInstance* orb_ = nullptr;
  Light* light_ = nullptr;
  MeshInstance* wake_ = nullptr;
  std::shared_ptr<ShaderMaterial> alloy_;
  std::shared_ptr<ShaderMaterial> wake_material_;
  float sent_manifest_ = -1.0f;
};

}  // namespace orv::shell
