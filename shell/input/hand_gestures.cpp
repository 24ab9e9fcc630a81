/*
 * Turns tracked hand joints into pinches, and pinches into named intents. For each hand,
 * sample_hand measures the gaps between thumb and fingertips; classify, or track_talk_ring during
 * a held talk, turns them into an active finger with a phase. route then reads both samples and
 * emits the intents, so it has to run after both hands are sampled and before the next sampling
 * ends a Down or Up. Arming, separate engage and release distances and a second confirming sample
 * keep tracking noise from becoming a gesture.
 */
#include "shell/input/hand_gestures.h"

#include <cmath>
#include <limits>

#include "engine/core/log.h"

namespace orv::shell {

namespace {

// Stands for the gap of a finger that is not tracked during a held talk, so that it reads as far
// open.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Threshold comparisons share one tolerance so that a distance exactly on a
// threshold always falls the same way, whatever rounding produced it.
bool within(double d, double threshold) { return d <= threshold + HandGestures::TOLERANCE; }
// The exact complement of within(), so a gap is never both closed and open: one equal to the
// threshold counts as within.
bool beyond(double d, double threshold) { return !within(d, threshold); }

double engage_distance(int finger, bool ad_ring, bool snap) {
  if (finger == HandGestures::RING && ad_ring) return HandGestures::TALK_RING_ENGAGE;
  if (finger == HandGestures::MIDDLE && snap) return HandGestures::SNAP_MIDDLE_ENGAGE;
  return HandGestures::ENGAGE[finger];
}

// Relies on HandJoint listing each finger's distal joint directly before its tip.
HandJoint distal_of(HandJoint tip) { return static_cast<HandJoint>(static_cast<int>(tip) - 1); }

}  // namespace

// ---- Sample ----------------------------------------------------------------

void HandGestures::Sample::reset() {
  // The joint subscription and its time stamp survive, so a hand that returns goes on without
  // reconnecting. All fingers are disarmed, so one that is still closed has to open before it can
  // pinch.
  valid = false;
  phase = FingerPhase::Cancel;
  active_finger = -1;
  _candidate = -1;
  tentative_finger = -1;
  _bloom_attempt.clear();
  _fired = false;
  _snap_down = false;
  poke_claimed = false;
  _ring_open_ms = -1;
  _ring_seen_ms = -1;
  _index_open_ms = -1;
  _armed.fill(false);
  tips.fill(Vec3(0.0f));
  directions.fill(Vec3(0.0f));
  palm_position = Vec3(0.0f);
  palm_normal = Vec3(0.0f);
  palm_toward = false;
  open_palm = false;
}

// Answers true once per delivery of joints, however many signals came in between. Callers must
// skip classification on false, or one delivery would count as two confirming samples.
bool HandGestures::Sample::fresh_joints(XRHandTracker* tracker, std::int64_t now) {
  if (_joint_source.get() != tracker) {
    joint_connection_.disconnect();
    _joint_source = tracker;
    if (tracker) {
      // The hand's pose "default" changes exactly when the runtime delivers
      // a new set of joints.
      joint_connection_ = tracker->pose_changed.connect(owner_, [this](const std::string& pose) {
        if (pose == "default") _joint_dirty = true;
      });
    }
    // A newly attached tracker may already hold joints, so they are read once without waiting for
    // its signal.
    _joint_dirty = true;
  }
  if (_joint_dirty) {
    _joint_dirty = false;
    _joint_ms = now;
    return true;
  }
  // Down and Up must last one call only, or route would emit the same edge again on a frame
  // without new joints. Down becomes Held; Up, which has already cleared the finger, becomes Idle.
  if (now - _joint_ms < STALE_MS && (phase == FingerPhase::Down || phase == FingerPhase::Up)) {
    phase = active_finger >= 0 ? FingerPhase::Held : FingerPhase::Idle;
  }
  return false;
}

void HandGestures::Sample::classify(const std::array<double, 4>& d, std::int64_t now, std::optional<Hand> hand,
                                    bool ad_ring, bool snap) {
  _distances = d;
  valid = true;
  index_gap = d[INDEX];
  const bool index_released = beyond(d[INDEX], RELEASE[INDEX]);
  if (index_released) _reported_unarmed_index = false;
  // Stamped on every sample in which the index is wide open, so the arming window below runs from
  // the last such sample.
  if (d[INDEX] >= INDEX_OPEN - TOLERANCE) _index_open_ms = now;
  tentative_finger = -1;
  if (index_released) poke_claimed = false;

  phase = active_finger < 0 ? FingerPhase::Idle : FingerPhase::Held;
  if (active_finger >= 0) {
    // An active pinch lasts until its own finger passes the release distance. Until then the other
    // fingers are not looked at, so they cannot take over.
    if (within(d[active_finger], RELEASE[active_finger])) return;
    phase = FingerPhase::Up;
    active_finger = -1;
    // With no candidate left, a new pinch needs two more samples, so the Up set here cannot be
    // overwritten by a Down in the same call.
    _candidate = -1;
  }

  // The index's arming is worked out anew each time and expires INDEX_ARM_MS after it was last
  // wide open. The other fingers stay armed, once opened past release, until they pinch or are
  // reset.
  _armed[INDEX] = _index_open_ms >= 0 && now - _index_open_ms <= INDEX_ARM_MS;
  for (int f = MIDDLE; f <= PINKY; ++f) {
    if (beyond(d[f], RELEASE[f])) _armed[f] = true;
  }

  int best = 0;
  for (int f = 1; f < 4; ++f) {
    if (d[f] < d[best]) best = f;
  }
  if (beyond(d[best], RELEASE[best])) {
    _candidate = -1;
    return;
  }
  // The closest finger must lead each other one by this much, so a closing fist selects none. With
  // gaps of 10 and 14 mm the lead is 4 mm, which counts only if the required lead is no larger.
  const double lead = ((best == RING && ad_ring) || (best == MIDDLE && snap)) ? NARROW_LEAD : DOMINANCE;
  for (int f = 0; f < 4; ++f) {
    if (f != best && d[f] - d[best] < lead - TOLERANCE) {
      _candidate = -1;
      return;
    }
  }
  const double engage = engage_distance(best, ad_ring, snap);
  if (best == MIDDLE && within(d[MIDDLE], engage) && _bloom_attempt.empty()) {
    // Notes in advance why this middle pinch may come to nothing. claim_bloom replaces the reason
    // or clears it on success, and what is left is logged when the finger opens.
    _bloom_attempt = _armed[MIDDLE] ? "pinch_too_short" : "rearm";
  }
  if (!_armed[best]) {
    if (best == INDEX && within(d[INDEX], engage) && !_reported_unarmed_index && hand) {
      const long long age = _index_open_ms < 0 ? -1 : static_cast<long long>(now - _index_open_ms);
      log::line("ORVANE_PINCH", "hand=%s unarmed open_age_ms=%lld gap_mm=%.1f", hand_name(*hand), age,
                d[INDEX] * 1000.0);
      _reported_unarmed_index = true;
    }
    _candidate = -1;
    return;
  }
  // Published before the engage distance is reached, so a finger that is armed and leading shows
  // up as tentative while it is still closing.
  tentative_finger = best;
  if (beyond(d[best], engage)) {
    _candidate = -1;
    return;
  }
  // One frame inside the engage distance could be a tracking glitch.
  if (_candidate != best) {
    // The first sample inside only names the candidate; the second in a row makes it Down, and the
    // third, if still closed, is Held.
    _candidate = best;
    return;
  }
  active_finger = best;
  _candidate = -1;
  _armed[best] = false;
  // The index must open wide again before it can re-arm, so the release
  // band alone cannot make it chatter.
  if (best == INDEX) _index_open_ms = -1;
  _fired = false;
  since = now;
  phase = FingerPhase::Down;
}

void HandGestures::Sample::track_talk_ring(std::int64_t now) {
  const bool open = beyond(_distances[RING], RELEASE[RING]);
  const std::int64_t gap = now - _ring_seen_ms;
  // Too long a gap ends the talk, as does a hand that comes back from a loss with its ring open,
  // since the opening itself was not seen. The reset leaves phase Cancel, which route reports as
  // talk_cancel.
  if (gap >= STALE_MS || (!valid && open)) {
    reset();
    return;
  }
  valid = true;
  phase = FingerPhase::Held;
  _ring_seen_ms = now;
  index_gap = _distances[INDEX];
  if (!open) {
    // Once set, this stays for the whole talk: ending it earlier gives Cancel, later Up.
    if (now - since >= TALK_HOLD_MS) _ring_qualified = true;
    _ring_open_ms = -1;
    return;
  }
  // After a long gap between samples the opening is timed afresh, so time in which the hand was
  // not seen does not count towards the release.
  if (_ring_open_ms < 0 || gap > TALK_RELEASE_GAP_MS) _ring_open_ms = now;
  if (now - _ring_open_ms >= TALK_RELEASE_MS) {
    phase = _ring_qualified ? FingerPhase::Up : FingerPhase::Cancel;
    active_finger = -1;
    tentative_finger = -1;
    _index_open_ms = -1;
    _armed.fill(false);
    // The ring was just seen open, so it may pinch again at once, while the other fingers first
    // have to open.
    _armed[RING] = true;
    _ring_open_ms = -1;
  }
}

// ---- HandGestures ------------------------------------------------------------

HandGestures::HandGestures(const Clock& clock, bool ad_filming)
    : hold_to_talk(ad_filming), clock_(clock), ad_filming_(ad_filming) {
  right_.owner_ = this;
  left_.owner_ = this;
}

HandGestures::~HandGestures() {
  // The connected callbacks point into the samples, so they are cut before the samples are
  // destroyed.
  right_.joint_connection_.disconnect();
  left_.joint_connection_.disconnect();
}

bool HandGestures::is_mode(std::string_view hints) {
  for (const char* m : MODES) {
    if (hints == m) return true;
  }
  return false;
}

std::optional<Vec3> HandGestures::joint_position(const XRHandTracker* tracker, HandJoint joint) {
  if (!tracker) return std::nullopt;
  const XRJoint& j = tracker->joint(joint);
  if (!j.has(kJointPositionValid | kJointPositionTracked)) return std::nullopt;
  // A NaN gap would fail within() and so read as an open finger, which could arm it; such a joint
  // counts as missing instead.
  if (!is_finite(j.transform.origin)) return std::nullopt;
  return j.transform.origin;
}

// Passing no time forces the reset even during a held talk; passing one allows the bridge below,
// for less than STALE_MS after the ring was last seen.
void HandGestures::reset_sample(Hand hand, Sample& s, const std::string& result,
                                std::optional<std::int64_t> now) {
  // A held talk bridges a short loss of the menu hand: the ring stays
  // engaged so the talk is not cut by one dropped tracking frame.
  if (now && holding_talk && hand == menu_hand_ && s._ring_seen_ms >= 0 && *now - s._ring_seen_ms < STALE_MS) {
    s.valid = false;
    s.open_palm = false;
    s._ring_open_ms = -1;
    return;
  }
  if (!s._bloom_attempt.empty()) log_bloom(hand, result);
  s.reset();
}

void HandGestures::sample_hand(Hand hand, XRHandTracker* tracker, const Transform3D& to_world, const Vec3& head,
                               std::int64_t now, bool snap) {
  Sample& s = sample(hand);
  if (!tracker || !tracker->has_tracking_data()) {
    reset_sample(hand, s, "no_palm", now);
    return;
  }
  // From here on pinches decide select_strength for this hand in place of the trigger.
  s.optical = true;
  if (!s.fresh_joints(tracker, now)) {
    // A short pause in deliveries keeps the last sample; a pause of STALE_MS drops it, held talk
    // or not.
    if (now - s._joint_ms >= STALE_MS) reset_sample(hand, s, "no_palm", std::nullopt);
    return;
  }
  const std::optional<Vec3> thumb = joint_position(tracker, HandJoint::ThumbTip);
  if (!thumb) {
    reset_sample(hand, s, "no_palm", now);
    return;
  }
  const Vec3 thumb_world = to_world.xform(*thumb);
  const bool talk_hand = holding_talk && hand == menu_hand_;
  std::array<double, 4> distances{};
  for (int f = 0; f < 4; ++f) {
    const std::optional<Vec3> tip = joint_position(tracker, TIPS[f]);
    if (!tip) {
      // During a held talk only the ring matters on the menu hand.
      if (talk_hand && f != RING) {
        distances[f] = kInf;
        s.tips[f] = thumb_world;
        s.directions[f] = Vec3(0.0f);
        continue;
      }
      reset_sample(hand, s, "no_palm", now);
      return;
    }
    // Measured in the tracker's own space, so a scale in to_world does not shift the pinch
    // thresholds.
    distances[f] = static_cast<double>(length(*tip - *thumb));
    s.tips[f] = to_world.xform(*tip);
    const std::optional<Vec3> distal = joint_position(tracker, distal_of(TIPS[f]));
    s.directions[f] = distal ? normalized(s.tips[f] - to_world.xform(*distal)) : Vec3(0.0f);
  }

  const std::optional<Vec3> palm = joint_position(tracker, HandJoint::Palm);
  s.palm_position = palm ? to_world.xform(*palm) : Vec3(0.0f);
  s.palm_normal = Vec3(0.0f);
  s.palm_toward = false;
  if (palm && tracker->joint(HandJoint::Palm).has(kJointOrientationValid)) {
    const Vec3 z = tracker->joint_transform(HandJoint::Palm).basis[2];
    s.palm_normal = normalized(to_world.basis.xform(z));
    // Compares the palm's z axis with the direction from palm to head, both in world space: 1 is
    // straight at the head, 0 is edge-on.
    s.palm_toward = glm::dot(s.palm_normal, normalized(head - s.palm_position)) > PALM_TOWARD_DOT;
  }

  if (!s._bloom_attempt.empty() && beyond(distances[MIDDLE], RELEASE[MIDDLE])) {
    log_bloom(hand, s._bloom_attempt);
    s._bloom_attempt.clear();
  }

  if (talk_hand) {
    s._distances = distances;
    s.track_talk_ring(now);
    // track_talk_ring may have reset the sample, and the rest would build on cleared positions.
    if (!s.valid) return;
  } else {
    s.classify(distances, now, hand, hold_to_talk && hand == menu_hand_, snap);
  }

  s.open_palm = s.valid && palm.has_value() && s.palm_toward && s.active_finger < 0 &&
                distances[INDEX] >= PALM_INDEX_GAP;
  for (int f = INDEX; f <= RING && s.open_palm; ++f) {
    // One fingertip from index to ring close to the palm means a curled hand; the little finger is
    // not asked.
    if (length(s.tips[f] - s.palm_position) < PALM_TIP_DISTANCE) s.open_palm = false;
  }
  const int pinching = s.active_finger >= 0 ? s.active_finger : INDEX;
  // Midway between thumb and finger: a thumb at x = 0 and a tip at x = 0.02 give 0.01. Without an
  // active finger the index is used, so the point is there before the pinch.
  s.pinch_point = (thumb_world + s.tips[pinching]) * 0.5f;
}

bool HandGestures::claim_bloom(Sample& s, std::int64_t now) {
  // Fires at most once per pinch, and only after the hold time. A refusal below leaves _fired
  // unset, so turning the palm towards the head during the same pinch still succeeds.
  if (s.active_finger != MIDDLE || s._fired || now - s.since < BLOOM_HOLD_MS) return false;
  if (locked) {
    s._bloom_attempt = "gesture_lock";
    return false;
  }
  if (!s.palm_toward) {
    // A zero normal means the palm could not be read, as opposed to one facing away.
    s._bloom_attempt = s.palm_normal == Vec3(0.0f) ? "no_palm" : "palm_dot";
    return false;
  }
  s._fired = true;
  s._bloom_attempt.clear();
  return true;
}

void HandGestures::route(std::int64_t now, bool recovery, bool session_talk, bool ad_loading, bool reserve_snap) {
  const Hand menu = menu_hand_;
  const Hand action = action_hand();
  Sample& m = sample(menu);
  Sample& a = sample(action);
  const bool talk_allowed = !recovery || session_talk;

  // A ring closed while the advert loads stays without effect afterwards, until it has opened
  // again.
  if (hold_to_talk && ad_loading) m._armed[RING] = false;

  // While a talk is held no other gesture is routed. Only a release that track_talk_ring confirmed
  // as Up ends it normally; a lock, a loading advert or a lost ring cancels it.
  if (holding_talk) {
    if (ad_loading || locked) intent.emit("talk_cancel", menu);
    else if (m.active_finger != RING) intent.emit(m.phase == FingerPhase::Up ? "talk_release" : "talk_cancel", menu);
    return;
  }

  if (hold_to_talk && !locked && talk_allowed && m.active_finger == RING) {
    if (!ad_loading && m.phase == FingerPhase::Down && a.active_finger < 0) {
      // track_talk_ring measures its first gap from this stamp. Left at -1, the gap would exceed
      // STALE_MS and the talk would be reset on its next sample.
      m._ring_seen_ms = now;
      m._ring_open_ms = -1;
      m._ring_qualified = false;
      intent.emit("talk_hold", menu);
    }
    // Returns for as long as the ring is closed, even if no talk began, so the other hand's
    // gestures wait as well.
    return;
  }

  // Stands before the locked check further down, since the same hold has to unlock too.
  if (!ad_filming_ && m.active_finger == PINKY && now - m.since >= LOCK_HOLD_MS) {
    locked = !locked;
    // The reset disarms the little finger, so a hold that goes on cannot
    // toggle the lock back.
    reset();
    intent.emit("lock", menu);
    return;
  }

  std::optional<Hand> chosen;
  // The menu hand goes first, so it is the one reported when both hands claim.
  for (const Hand hand : {menu, action}) {
    Sample& s = sample(hand);
    const bool right = hand == Hand::Right;
    if (right && s._snap_down && s.active_finger != MIDDLE) {
      s._snap_down = false;
      // Only a seen release counts: a lost hand is reset, which clears _snap_down, and so emits
      // nothing.
      if (reserve_snap && s.valid && !locked && s.phase == FingerPhase::Up) intent.emit("lesson_snap", Hand::Right);
    }
    if (right && reserve_snap && s.active_finger == MIDDLE) {
      if (s.phase == FingerPhase::Down && !locked) s._snap_down = true;
      // Keeps claim_bloom from taking this pinch if the reservation ends while the finger is still
      // closed.
      s._fired = true;
      s._bloom_attempt.clear();
      continue;
    }
    if (right && creative_mode) {
      s._bloom_attempt.clear();
      if (!locked && s.phase == FingerPhase::Down && s.active_finger == MIDDLE && !s._fired) {
        s._fired = true;
        intent.emit("matrix_snap", Hand::Right);
      }
      continue;
    }
    // Claimed even when another hand was chosen, so two middle pinches
    // landing together open the launcher once instead of toggling it twice.
    if (claim_bloom(s, now) && !chosen) chosen = hand;
  }

  // The loop above runs even when locked, so that claim_bloom can note gesture_lock as the reason.
  if (locked) return;
  if (chosen) intent.emit("bloom", *chosen);
  if (!hold_to_talk && talk_allowed && m.active_finger == RING && m.phase == FingerPhase::Down)
    intent.emit("talk", menu);
  // Acts on the Down sample alone, so a held finger goes back or undoes once. During recovery back
  // still works and undo does not.
  if (a.phase == FingerPhase::Down) {
    if (a.active_finger == PINKY) intent.emit("back", action);
    if (a.active_finger == RING && !recovery) intent.emit("undo", action);
  }
}

double HandGestures::select_strength(Hand hand, double trigger) {
  // NaN sets "no reading" apart from an open hand's 0.0. It compares false with every number, so a
  // caller has to test for it explicitly.
  if (locked) return kNaN;
  const Sample& s = sample(hand);
  if (!s.optical) return trigger;
  if (!s.valid || s.poke_claimed) return kNaN;
  return s.active_finger == INDEX ? 1.0 : 0.0;
}

void HandGestures::set_menu_hand(Hand value) {
  if (value == menu_hand_) return;
  menu_hand_ = value;
  // A pinch in progress would otherwise change its meaning with the hand's role, for example from
  // undo to talk.
  reset();
}

// Swaps the roles without a reset: pinches in progress go on and interrupted is not emitted.
void HandGestures::take_menu_hand(Hand value) { menu_hand_ = value; }

void HandGestures::reset() {
  for (const Hand hand : HANDS) reset_sample(hand, sample(hand), "interrupted", std::nullopt);
  // Emitted after both samples are cleared, so listeners that look at them find no active finger.
  interrupted.emit();
}

void HandGestures::log_bloom(Hand hand, const std::string& result) {
  const std::int64_t now = clock_.monotonic_ms();
  // Both hands share this one limit, and a result that comes too soon is dropped, not kept for
  // later.
  if (last_bloom_log_ms_ >= 0 && now - last_bloom_log_ms_ < BLOOM_LOG_MS) return;
  last_bloom_log_ms_ = now;
  log::line("ORVANE_BLOOM", "hand=%s result=%s", hand_name(hand), log::escape(result).c_str());
}

}  // namespace orv::shell
