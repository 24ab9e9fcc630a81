#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/clock.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "engine/xr/xr_tracker.h"
#include "shell/core/pointing.h"

namespace orv::shell {

// Where one hand's finger pinch stands on a frame: nothing engaged, an
// engaged finger held on, its first frame, its release, or a sample cleared
// without a release.
enum class FingerPhase { Idle, Held, Down, Up, Cancel };

// Recognises thumb-to-finger pinches on tracked hand joints and turns them
// into gesture intents. The thumb-index pinch selects; the middle finger
// opens the launcher; the ring finger talks (menu hand) or undoes (action
// hand); the little finger locks gestures (menu hand) or goes back (action
// hand). Distances are metres of tracking space, times milliseconds of the
// monotonic clock.
//
// Classification runs only on frames that bring new joint data. Frames in
// between keep the last classification and only demote the edge phases, so
// every "down" and "up" is seen by exactly one `route`, however much faster
// the physics rate is than the tracking rate.
class HandGestures : public Object {
 public:
  static constexpr int INDEX = 0;
  static constexpr int MIDDLE = 1;
  static constexpr int RING = 2;
  static constexpr int PINKY = 3;
  static constexpr std::array<HandJoint, 4> TIPS = {HandJoint::IndexTip, HandJoint::MiddleTip, HandJoint::RingTip,
                                                    HandJoint::LittleTip};
  // Per finger: a pinch engages at or below ENGAGE and releases above RELEASE.
  static constexpr std::array<double, 4> ENGAGE = {0.016, 0.016, 0.023, 0.025};
  static constexpr std::array<double, 4> RELEASE = {0.03, 0.033, 0.037, 0.039};
  // The menu hand's ring while hold-to-talk is on, and the right middle
  // finger under the lesson snap, engage wider and with a smaller lead.
  static constexpr double TALK_RING_ENGAGE = 0.028;
  static constexpr double SNAP_MIDDLE_ENGAGE = 0.025;
  static constexpr double NARROW_LEAD = 0.003;
  // A distance equal to a threshold counts as meeting it.
  static constexpr double TOLERANCE = 1e-8;

  static constexpr double INDEX_OPEN = 0.032;
  static constexpr std::int64_t INDEX_ARM_MS = 2500;
  static constexpr std::int64_t STALE_MS = 200;
  static constexpr double DOMINANCE = 0.006;
  static constexpr double PALM_INDEX_GAP = 0.045;
  static constexpr double PALM_TIP_DISTANCE = 0.068;
  static constexpr std::int64_t BLOOM_HOLD_MS = 220;
  static constexpr std::int64_t BLOOM_LOG_MS = 1000;
  static constexpr std::int64_t TALK_HOLD_MS = 180;
  static constexpr std::int64_t TALK_RELEASE_MS = 110;
  static constexpr std::int64_t TALK_RELEASE_GAP_MS = 70;
  static constexpr std::int64_t LOCK_HOLD_MS = 700;
  static constexpr double PALM_TOWARD_DOT = 0.55;
  static constexpr std::array<const char*, 3> MODES = {"Learning", "Always", "Off"};

  // One hand's joints as last sampled and classified.
  class Sample {
   public:
    Sample() = default;
    // A sample follows its tracker through a connection bound to itself.
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    bool valid = false;
    // Set the first time the hand tracker reports data; never cleared.
    bool optical = false;
    std::array<Vec3, 4> tips{};
    std::array<Vec3, 4> directions{};
    Vec3 palm_position{0.0f};
    Vec3 palm_normal{0.0f};
    bool palm_toward = false;
    bool open_palm = false;
    int active_finger = -1;
    FingerPhase phase = FingerPhase::Idle;
    std::int64_t since = 0;
    Vec3 pinch_point{0.0f};
    int tentative_finger = -1;
    // Set by the launcher when an index-tip poke chose a tile.
    bool poke_claimed = false;
    double index_gap = std::numeric_limits<double>::quiet_NaN();

    // Clears the classification; `optical`, `since`, `pinch_point`,
    // `index_gap`, the ring's qualification and the joint freshness stay.
    void reset();
    // Whether the tracker brought new joints since the last call.
    bool fresh_joints(XRHandTracker* tracker, std::int64_t now);
    // The hand names the sample in the log; without one nothing is logged.
    void classify(const std::array<double, 4>& distances, std::int64_t now, std::optional<Hand> hand = std::nullopt,
                  bool ad_ring = false, bool snap = false);
    // Follows the ring finger of the menu hand during a held talk.
    void track_talk_ring(std::int64_t now);

   private:
    friend class HandGestures;
    // The recogniser's own bookkeeping between frames.
    std::int64_t _index_open_ms = -1;
    bool _reported_unarmed_index = false;
    Ref<XRHandTracker> _joint_source;
    bool _joint_dirty = true;
    std::int64_t _joint_ms = 0;
    std::array<double, 4> _distances{};
    std::array<bool, 4> _armed{};
    int _candidate = -1;
    bool _fired = false;
    bool _snap_down = false;
    std::int64_t _ring_open_ms = -1;
    std::int64_t _ring_seen_ms = -1;
    bool _ring_qualified = false;
    std::string _bloom_attempt;
    const Object* owner_ = nullptr;
    Connection joint_connection_;
  };

  HandGestures(const Clock& clock, bool ad_filming);
  ~HandGestures() override;

  Sample& sample(Hand hand) { return hand == Hand::Left ? left_ : right_; }
  const Sample& sample(Hand hand) const { return hand == Hand::Left ? left_ : right_; }

  Hand menu_hand() const { return menu_hand_; }
  Hand action_hand() const { return other_hand(menu_hand_); }
  bool ad_filming() const { return ad_filming_; }

  bool hold_to_talk = false;
  // Set and cleared by the pointer around a held talk.
  bool holding_talk = false;
  bool locked = false;
  // With creative mode the right middle pinch switches Fun Mode instead of
  // opening the launcher.
  bool creative_mode = false;
  bool rays = false;
  std::string hints = "Learning";

  // Samples and classifies one hand. `to_world` carries joint space into the
  // world; `head` is the head's world position; `snap` asks for the snap
  // classification of the middle finger.
  void sample_hand(Hand hand, XRHandTracker* tracker, const Transform3D& to_world, const Vec3& head,
                   std::int64_t now, bool snap = false);
  // Emits this frame's intents, once per frame after both hands were sampled.
  void route(std::int64_t now, bool recovery = false, bool session_talk = false, bool ad_loading = false,
             bool reserve_snap = false);
  // Whether the sample's middle pinch now opens the launcher; grants it once per pinch.
  bool claim_bloom(Sample& sample, std::int64_t now);
  // The hand's select strength for the press dispatch: NaN cancels a press.
  double select_strength(Hand hand, double trigger);
  void set_menu_hand(Hand value);
  // Makes that hand the menu hand without resetting the samples: the hand
  // that just opened the launcher keeps its gesture going.
  void take_menu_hand(Hand value);
  // Resets both samples (right, then left) and emits `interrupted`.
  void reset();
  void log_bloom(Hand hand, const std::string& result);

  // The joint's position in joint space when it is valid, tracked and finite.
  static std::optional<Vec3> joint_position(const XRHandTracker* tracker, HandJoint joint);
  static bool is_mode(std::string_view hints);

  Signal<std::string, Hand> intent;  // (action, hand)
  Signal<> interrupted;

 private:
  // A reset made by the recogniser itself: the pending launcher attempt is
  // logged first. With the clock, a held talk's ring survives a short loss.
  void reset_sample(Hand hand, Sample& s, const std::string& result, std::optional<std::int64_t> now);

  const Clock& clock_;
  bool ad_filming_;
  Hand menu_hand_ = Hand::Left;
  std::int64_t last_bloom_log_ms_ = -1;
  Sample right_;
  Sample left_;
};

}  // namespace orv::shell
