#pragma once

#include <deque>
#include <limits>

#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/xr/xr_tracker.h"

namespace orv::shell {

class Toss;

// The hands that play the photo toss: the right thumb and index tips make a
// pinch with hysteresis, the pinch point's velocity is measured over a short
// window (with a peak window for whips), the phone sits in the left palm at
// an offset the wearer can calibrate by touch, and a pinch over a table (or,
// in the advert flavour, at the phone) picks the photo up. Steps the toss
// once a frame. World positions are the play space applied to the joints'
// tracking-space poses; metres, seconds.
class Hands {
 public:
  static constexpr float CLOSE = 0.018f;
  static constexpr float OPEN = 0.035f;
  static constexpr float LOSS_GRACE = 0.15f;
  static constexpr float VELOCITY_WINDOW = 0.08f;
  static constexpr float WHIP_PEAK_WINDOW = 0.07f;
  static constexpr std::uint32_t TRACKED_POSITION = kJointPositionValid | kJointPositionTracked;
  static constexpr float CALIBRATE_DWELL_S = 1.5f;
  static constexpr float CALIBRATE_STILL_M = 0.005f;
  static constexpr float CALIBRATE_REACH_M = 0.12f;

  // The tracker exists, has tracking data and the joint both position flags.
  static bool has_position(const XRHandTracker* tracker, HandJoint joint);

  // One frame; either tracker may be null. Writes `toss.phone` while the toss
  // is idle and steps the toss. `allow_peel` is false while the room is being
  // aligned or a pointer hand grabs; `contact_pickup` is on in the advert
  // flavour.
  void sample(Toss& toss, const XRHandTracker* right, const XRHandTracker* left, const Transform3D& space,
              const Transform3D& head, float delta, bool allow_peel = true, bool contact_pickup = false);

  // Whether a pinch at the current pinch point is over a table for this head.
  bool over_table(const Transform3D& head) const;

  bool pinching() const { return pinching_; }
  bool armed() const { return armed_; }
  const Vec3& hand() const { return hand_; }
  const Vec3& velocity() const { return velocity_; }
  const Vec3& offset() const { return offset_; }
  bool calibrated() const { return calibrated_; }
  float dwell() const { return dwell_; }
  // The velocity a release at this frame hands on: the fastest of the last
  // 0.07 s, the current one first on a tie.
  Vec3 release_velocity() const;

 private:
  struct Sample {
    Vec3 at;
    double time;
  };
  struct VelocitySample {
    double time;
    Vec3 velocity;
  };
  void track_tips(bool usable, const Vec3& thumb, const Vec3& index, float delta);
  void sample_velocity();
  void place_phone(Toss& toss, const XRHandTracker* left, const Transform3D& space, const Transform3D& head,
                   const Vec3& index, bool palm_usable, float dt);
  bool pick_up(Toss& toss, const Transform3D& head, bool fresh, bool palm_usable, bool contact_pickup);
  void calibrate(const Transform3D& palm, const Vec3& index, float dt);

  bool pinching_ = false;
  bool armed_ = false;
  float missing_ = std::numeric_limits<float>::infinity();
  Vec3 hand_{0.0f};
  Vec3 velocity_{0.0f};
  std::deque<Sample> history_;
  std::deque<VelocitySample> vel_history_;
  double time_ = 0.0;
  Vec3 offset_{0.0f, 0.04f, -0.045f};
  Vec3 dwell_anchor_{0.0f};
  float dwell_ = 0.0f;
  bool calibrated_ = false;
};

}  // namespace orv::shell
