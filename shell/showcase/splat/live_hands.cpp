/*
 * Turns the right hand's thumb and index tips into a pinch with a position and a velocity, and
 * lets the left palm carry the phone while the toss is idle. A sample first updates the pinch,
 * then places the phone, then decides on a pickup, since the pickup measures from the pinch to the
 * phone just placed. The toss is stepped once at the end with the result. Brief tracking losses
 * are bridged by holding the last pinch for a grace period.
 */
#include "shell/showcase/splat/live_hands.h"

#include <cmath>
#include <cstdio>

#include "engine/core/log.h"
#include "shell/showcase/splat/toss.h"

namespace orv::shell {

namespace {

constexpr Vec3 kUp(0.0f, 1.0f, 0.0f);
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kContactReachM = 0.18f;
constexpr float kPalmPickupM = 0.13f;

// The caller must have checked `has_position` for this joint first.
Vec3 world_position(const XRHandTracker& t, const Transform3D& space, HandJoint j) {
  return space.xform(t.joint_transform(j).origin);
}

// A frame at `at` whose +z points toward `toward` with the head's up, or the
// head's own rotation when that direction is too short or too near the up.
Basis facing(const Vec3& at, const Vec3& toward, const Transform3D& head) {
  const Vec3 d = toward - at;
  const Vec3 head_up = normalized(head.basis[1]);
  // Directions shorter than 1 cm, or within about 2.6 degrees of the head's up axis, cannot give a
  // stable frame.
  if (dot(d, d) > 0.0001f && std::abs(dot(normalized(d), head_up)) < 0.999f) {
    return Basis::looking_at(d, head_up, true);
  }
  return head.basis.orthonormalized();
}

}  // namespace

bool Hands::has_position(const XRHandTracker* tracker, HandJoint joint) {
  return tracker && tracker->has_tracking_data() && tracker->joint(joint).has(TRACKED_POSITION);
}

void Hands::sample(Toss& toss, const XRHandTracker* right, const XRHandTracker* left, const Transform3D& space,
                   const Transform3D& head, float delta, bool allow_peel, bool contact_pickup) {
  time_ += delta;
  // Read before `track_tips` overwrites it; both the fresh pinch and the release are found by
  // comparing the two.
  const bool was = pinching_;
  const bool usable = has_position(right, HandJoint::ThumbTip) && has_position(right, HandJoint::IndexTip);
  // An untracked index tip sits at infinity, so it fails the reach test in `calibrate`. The index
  // is looked up apart from `usable` because calibration does not need the thumb.
  const Vec3 index = has_position(right, HandJoint::IndexTip) ? world_position(*right, space, HandJoint::IndexTip)
                                                              : Vec3(kInf);
  const Vec3 thumb = usable ? world_position(*right, space, HandJoint::ThumbTip) : Vec3(0.0f);
  track_tips(usable, thumb, index, delta);
  const bool idle = toss.stage() == Toss::Stage::Idle;
  // Disarming means that a pinch held while peeling is barred does not count once it is allowed;
  // the fingers must open first.
  if (idle && !allow_peel) {
    armed_ = false;
    pinching_ = false;
  }
  const bool palm_usable = has_position(left, HandJoint::Palm) && left->joint(HandJoint::Palm).has(kJointOrientationValid);
  const bool fresh = usable && pinching_ && !was;
  bool pickup = fresh && palm_usable;
  if (idle) {
    // A zero time step, passed while pinching or when peeling is barred, cancels a dwell in
    // progress without dropping a finished calibration.
    place_phone(toss, left, space, head, index, palm_usable, allow_peel && !pinching_ ? delta : 0.0f);
    // With `contact_pickup` on, a fresh pinch must pass one of the tests in `pick_up`. With it
    // off, a fresh pinch at any distance is enough as long as the left palm is usable.
    pickup = pick_up(toss, head, fresh, palm_usable, contact_pickup) || (pickup && !(fresh && contact_pickup));
  } else {
    dwell_ = 0.0f;
  }
  const bool tracked = missing_ <= LOSS_GRACE && (pickup || !idle);
  // The recent peak speed is used only on the sample where tracked fingers open; a pinch dropped
  // through lost tracking does not get it.
  const Vec3 velocity = usable && was && !pinching_ ? release_velocity() : velocity_;
  toss.step(hand_, pinching_, velocity, head, delta, tracked);
}

void Hands::track_tips(bool usable, const Vec3& thumb, const Vec3& index, float delta) {
  if (usable) {
    hand_ = (thumb + index) * 0.5f;
    // Between CLOSE and OPEN the pinch keeps its state, so jitter around one threshold cannot make
    // it flicker.
    const float gap = length(index - thumb);
    if (gap >= OPEN) {
      armed_ = true;
      pinching_ = false;
    } else if (gap <= CLOSE && armed_) {
      pinching_ = true;
    }
    missing_ = 0.0f;
    sample_velocity();
    return;
  }
  missing_ += delta;
  // Positions are dropped at once so that no velocity is measured across the gap, while the hand
  // position, pinch and velocity survive until the grace period ends.
  history_.clear();
  if (missing_ > LOSS_GRACE) {
    pinching_ = false;
    armed_ = false;
    velocity_ = Vec3(0.0f);
    vel_history_.clear();
  }
}

void Hands::sample_velocity() {
  history_.push_back({hand_, time_});
  const double cutoff = time_ - VELOCITY_WINDOW;
  while (history_.size() > 2 && history_[1].time <= cutoff) history_.pop_front();
  if (history_.size() >= 2) {
    Sample from = history_[0];
    // The oldest sample is moved up to the cutoff by interpolation, which keeps the measured span
    // steady at uneven frame rates. With a cutoff of 1.00 and samples at 0.99 and 1.01, the start
    // is the point halfway between them.
    if (from.time < cutoff) {
      const Sample& next = history_[1];
      const double f = (cutoff - from.time) / (next.time - from.time);
      from = {from.at + (next.at - from.at) * float(f), cutoff};
    }
    const double span = time_ - from.time;
    // With no time elapsed the previous velocity stands, which avoids a division by zero.
    if (span > 0.000001) velocity_ = (hand_ - from.at) / float(span);
  }
  vel_history_.push_back({time_, velocity_});
  while (!vel_history_.empty() && vel_history_.front().time < time_ - WHIP_PEAK_WINDOW) vel_history_.pop_front();
}

// Picks the fastest recent velocity along with its direction, so a hand already slowing as the
// fingers open still throws at its peak.
Vec3 Hands::release_velocity() const {
  Vec3 best = velocity_;
  for (const VelocitySample& s : vel_history_) {
    if (length(s.velocity) > length(best)) best = s.velocity;
  }
  return best;
}

void Hands::place_phone(Toss& toss, const XRHandTracker* left, const Transform3D& space, const Transform3D& head,
                        const Vec3& index, bool palm_usable, float dt) {
  if (!palm_usable) {
    dwell_ = 0.0f;
    toss.phone = Transform3D();
    return;
  }
  const Transform3D palm = space * left->joint_transform(HandJoint::Palm);
  // Runs before the centre is worked out, so a new offset moves the phone in the same sample.
  calibrate(palm, index, dt);
  const Vec3 centre = palm.xform(offset_);
  const Vec3 to_head = head.origin - centre;
  const Vec3 head_up = normalized(head.basis[1]);
  if (dot(to_head, to_head) > 0.0001f && std::abs(dot(normalized(to_head), head_up)) < 0.999f) {
    toss.phone = Transform3D(Basis::looking_at(to_head, head_up, true), centre);
  } else {
    // Only the position follows here; the phone keeps its last rotation.
    toss.phone.origin = centre;
  }
}

bool Hands::pick_up(Toss& toss, const Transform3D& head, bool fresh, bool palm_usable, bool contact_pickup) {
  const float to_phone = length(hand_ - toss.phone.origin);
  if (contact_pickup && fresh && palm_usable && to_phone <= kContactReachM) {
    const Basis face = facing(hand_, head.origin, head);
    // The frame's +z faces the head, so the phone sits 8 mm beyond the pinch as the wearer sees
    // it.
    toss.phone = Transform3D(face, hand_ - face[2] * 0.008f);
    return true;
  }
  // The table pickup applies when no palm holds the phone or the pinch is over 13 cm from it. The
  // phone then lies flat: its +z points up and its +y points ahead of the wearer.
  if (fresh && (!palm_usable || to_phone > kPalmPickupM) && over_table(head)) {
    Vec3 across = head.basis[0];
    across.y = 0.0f;
    across = normalized(across);
    toss.phone = Transform3D(Basis(across, cross(kUp, across), kUp), hand_ - across * 0.018f - Vec3(0.0f, 0.014f, 0.0f));
    return true;
  }
  return false;
}

void Hands::calibrate(const Transform3D& palm, const Vec3& index, float dt) {
  // Taking the finger out of reach allows a new calibration on the next touch, while the old
  // offset stays in use until then.
  if (!(length(index - palm.origin) <= CALIBRATE_REACH_M)) {
    dwell_ = 0.0f;
    calibrated_ = false;
    return;
  }
  if (dt == 0.0f) {
    dwell_ = 0.0f;
    return;
  }
  if (calibrated_) return;
  // Drift is measured from where the dwell began, not from the previous sample, so a slow slide
  // also restarts the timer.
  if (dwell_ == 0.0f || length(index - dwell_anchor_) > CALIBRATE_STILL_M) {
    dwell_anchor_ = index;
    dwell_ = 0.0f;
  }
  dwell_ += dt;
  if (dwell_ >= CALIBRATE_DWELL_S) {
    // Stored in the palm's own frame, so the phone follows as the hand moves and turns.
    offset_ = palm.xform_inv(index);
    calibrated_ = true;
    char text[160];
    std::snprintf(text, sizeof text, "SPLAT_PHONE calibrated (palm-local m): (%.4f, %.4f, %.4f)", offset_.x, offset_.y,
                  offset_.z);
    log::raw_line(text);
  }
}

bool Hands::over_table(const Transform3D& head) const {
  const Vec3 reach = hand_ - head.origin;
  const float distance = length(reach);
  // The hand must be more than 12 cm below the head and less than 1 m away.
  if (!(reach.y < -0.12f) || !(distance < 1.0f) || distance <= 0.0f) return false;
  // The head looks along -z, so this asks for a gaze more than about 10 degrees downward. The last
  // test wants the hand within about 26 degrees of that gaze: 0.4 m down and 0.5 m ahead, with the
  // head tilted 30 degrees, scores 0.99 and passes.
  if (!(normalized(head.basis[2]).y > 0.18f)) return false;
  return dot(reach / distance, -normalized(head.basis[2])) > 0.9f;
}

}  // namespace orv::shell
