/*
 * Feeds the hand recogniser made-up joints on a manual clock and checks when a pinch engages, when
 * it becomes an intent and how a tracking loss ends it. Joints are delivered to a tracker,
 * sampling the hand classifies the fingertip gaps, and a separate route call turns held fingers
 * into intents, which the fixture collects as text. Sampling without a delivery stands for a tick
 * that brought no new joints. Time moves only when a test advances it, so holds and ages can be
 * checked to the millisecond. The threshold table skips the trackers and classifies bare
 * distances.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/xr/simulated_xr.h"
#include "shell/input/hand_gestures.h"

using namespace orv;
using orv::shell::FingerPhase;
using orv::shell::Hand;
using orv::shell::HandGestures;

namespace {

// Marks a finger the test does not place. NaN cannot be mistaken for a real gap, not even a gap of
// 0.
constexpr float kRest = std::numeric_limits<float>::quiet_NaN();

// Gaps are in metres, in finger order from index to little, so a finger number also indexes the
// result.
SimFingerGaps gaps(float index, float middle = kRest, float ring = kRest, float little = kRest) {
  return {index, middle, ring, little};
}

// A recogniser fed by two hand trackers that the test fills joint by joint,
// on a manual clock. The wearer's head is at 1.6 m; the hands hang in front,
// palms toward the head unless turned away.
class Hands {
 public:
  // Each intent is stored as action and hand in one string, such as "bloom:left", so that a test
  // can compare or count plain text.
  explicit Hands(bool ad_filming = false) : g(clock, ad_filming) {
    g.intent.connect([this](const std::string& action, Hand hand) {
      intents.push_back(action + ":" + shell::hand_name(hand));
    });
    g.interrupted.connect([this] { ++interruptions; });
  }

  XRHandTracker& tracker(Hand hand) { return hand == Hand::Left ? left : right; }
  std::int64_t now() const { return clock.monotonic_ms(); }
  void advance(double ms) { clock.advance_ms(ms); }

  // The runtime delivers a new set of joints.
  void deliver(Hand hand, const SimFingerGaps& g_, bool palm_away = false) {
    const TrackerHand side = hand == Hand::Left ? TrackerHand::Left : TrackerHand::Right;
    Transform3D wrist = Transform3D::from_origin(Vec3(hand == Hand::Left ? -0.2f : 0.2f, 1.3f, -0.35f));
    // Half a turn about the vertical axis points the palm away from the head and leaves the wrist
    // where it was.
    if (palm_away) wrist.basis = Basis::from_axis_angle(Vec3(0, 1, 0), kPiF);
    const SimHandFrame frame = SimulatedXR::open_hand(side, wrist, g_);
    XRHandTracker& t = tracker(hand);
    // Also ends a tracking loss that a test set up earlier, so the next delivery is enough to
    // bring the hand back.
    t.set_has_tracking_data(true);
    for (int j = 0; j < kHandJointCount; ++j) t.set_joint(static_cast<HandJoint>(j), frame[j]);
    t.set_pose("default", frame[static_cast<int>(HandJoint::Palm)].transform);
  }
  // A physics tick: the hand is sampled, with or without new joints.
  void sample(Hand hand, bool snap = false) {
    g.sample_hand(hand, &tracker(hand), Transform3D(), head, now(), snap);
  }
  // A tick that brings new joints.
  void frame(Hand hand, const SimFingerGaps& g_, bool palm_away = false) {
    // Does not call route: a test that expects intents must do so itself after each frame.
    deliver(hand, g_, palm_away);
    sample(hand);
  }
  // A reference to the recogniser's live state, not a copy, so writing to it changes what the
  // recogniser sees next.
  HandGestures::Sample& s(Hand hand) { return g.sample(hand); }

  // Must stay declared before g, which is built from it: members are initialised in the order of
  // their declaration.
  ManualClock clock;
  HandGestures g;
  XRHandTracker right{xr_names::kRightHand, TrackerHand::Right};
  XRHandTracker left{xr_names::kLeftHand, TrackerHand::Left};
  Vec3 head{0.0f, 1.6f, 0.0f};
  std::vector<std::string> intents;
  int interruptions = 0;
};

int count(const std::vector<std::string>& list, const std::string& item) {
  int n = 0;
  for (const auto& x : list) n += x == item;
  return n;
}

}  // namespace

TEST(HandGestures, AFingerAlreadyPinchedWhenTrackingStartsDoesNotEngage) {
  for (int finger = 0; finger < 4; ++finger) {
    SCOPED_TRACE("finger " + std::to_string(finger));
    log::Capture lines(true);
    Hands h;
    SimFingerGaps closed = gaps(kRest);
    closed[finger] = 0.010f;
    // However long the finger stays closed, it cannot engage, because it was never seen open; ten
    // frames are far more than the two that an armed finger needs.
    for (int i = 0; i < 10; ++i, h.advance(11)) h.frame(Hand::Right, closed);
    EXPECT_EQ(h.s(Hand::Right).active_finger, -1);
    EXPECT_EQ(h.s(Hand::Right).phase, FingerPhase::Idle);

    SimFingerGaps opened = gaps(kRest);
    if (finger == HandGestures::INDEX) {
      // Beyond the release distance is not enough for the index: it must open to 32 mm.
      EXPECT_EQ(lines.matching("ORVANE_PINCH hand=right unarmed open_age_ms=-1 gap_mm=10.0").size(), 1u);
      opened[finger] = 0.031f;
      h.frame(Hand::Right, opened);
      h.advance(11);
      // Three closed frames add one log line, bringing the total to two: the refusal is reported
      // when the finger closes, not on each frame.
      for (int i = 0; i < 3; ++i, h.advance(11)) h.frame(Hand::Right, closed);
      EXPECT_EQ(h.s(Hand::Right).active_finger, -1);
      EXPECT_EQ(lines.matching("ORVANE_PINCH hand=right unarmed").size(), 2u) << "one line per closing";
      opened[finger] = 0.0325f;
    } else {
      // The other fingers arm just past their own release distance, without the extra opening the
      // index needs.
      opened[finger] = float(HandGestures::RELEASE[finger]) + 0.002f;
    }
    h.frame(Hand::Right, opened);
    h.advance(11);
    h.frame(Hand::Right, closed);
    EXPECT_EQ(h.s(Hand::Right).active_finger, -1) << "the first classification inside the engage distance";
    // The first closed frame only nominates the finger; the second one in a row makes it active.
    EXPECT_EQ(h.s(Hand::Right).tentative_finger, finger);
    h.advance(11);
    h.frame(Hand::Right, closed);
    EXPECT_EQ(h.s(Hand::Right).active_finger, finger);
    EXPECT_EQ(h.s(Hand::Right).phase, FingerPhase::Down);
  }
}

TEST(HandGestures, TheIndexReArmsOnlyAfterOpeningWideWithinTheArmingTime) {
  log::Capture quiet(true);
  Hands h;
  const SimFingerGaps closed = gaps(0.010f);
  // Two closed frames 11 ms apart are the least that can engage. The clock is left 11 ms past the
  // second one, ready for the next frame.
  const auto pinch = [&] {
    for (int i = 0; i < 2; ++i, h.advance(11)) h.frame(Hand::Right, closed);
    return h.s(Hand::Right).active_finger == HandGestures::INDEX;
  };
  h.frame(Hand::Right, gaps(kRest));
  h.advance(11);
  ASSERT_TRUE(pinch());

  // Released past 30 mm but not opened to 32 mm: no second pinch.
  h.frame(Hand::Right, gaps(0.031f));
  EXPECT_EQ(h.s(Hand::Right).phase, FingerPhase::Up);
  h.advance(11);
  EXPECT_FALSE(pinch());
  // A second try without opening wide shows that staying closed for longer does not arm the index
  // either.
  EXPECT_FALSE(pinch());

  h.frame(Hand::Right, gaps(0.0325f));
  h.advance(11);
  EXPECT_TRUE(pinch());

  // An opening older than 2.5 s no longer arms the index.
  for (const auto& [age_ms, engages] : {std::pair{2400, true}, std::pair{2600, false}}) {
    SCOPED_TRACE("opened " + std::to_string(age_ms) + " ms before");
    h.frame(Hand::Right, gaps(0.040f));
    const std::int64_t opened = h.now();
    // Frames at 31 mm keep the joints fresh, as a gap of 200 ms would reset the hand, yet are too
    // narrow to renew the wide opening. For an age of 2400 the loop stops at 2300, the advance
    // below adds 89, and the closed frames land at 2389 and 2400.
    while (h.now() + 100 - opened < age_ms - 11) {
      h.advance(100);
      h.frame(Hand::Right, gaps(0.031f));
    }
    h.advance(double(opened + age_ms - 11 - h.now()));  // the second closed frame lands at the age
    EXPECT_EQ(pinch(), engages);
    h.frame(Hand::Right, gaps(0.031f));
    h.advance(11);
  }
}

TEST(HandGestures, EngagingNeedsTwoConsecutiveClassifications) {
  Hands h;
  h.frame(Hand::Right, gaps(kRest));
  // Three closed frames in all, but never two in a row: each open frame in between drops the
  // candidate.
  for (int i = 0; i < 3; ++i) {
    h.advance(11);
    h.frame(Hand::Right, gaps(0.010f));
    h.advance(11);
    h.frame(Hand::Right, gaps(kRest));
  }
  EXPECT_EQ(h.s(Hand::Right).active_finger, -1) << "single closed frames are glitches";

  // A tick without new joints between two closed samples classifies nothing,
  // so the two samples still count as consecutive.
  h.advance(11);
  h.frame(Hand::Right, gaps(0.010f));
  h.advance(5);
  h.sample(Hand::Right);
  EXPECT_EQ(h.s(Hand::Right).active_finger, -1);
  h.advance(6);
  h.frame(Hand::Right, gaps(0.010f));
  EXPECT_EQ(h.s(Hand::Right).active_finger, HandGestures::INDEX);
}

TEST(HandGestures, ClassificationThresholdsLeadAndTheWiderTalkAndSnapFingers) {
  struct Case {
    const char* name;
    std::array<double, 4> d;
    bool ad_ring;
    bool snap;
    int engaged;
  };
  // Distances are in metres, index to little. The lead is the gap to the next nearest finger:
  // 0.016 - 0.010 = 6 mm engages, 5.5 mm does not. Holding the ring to talk accepts 25 mm and a
  // lead of 3 mm, so a little finger at 28 mm passes and one at 27.9 mm does not. With the snap
  // option the middle engages at 20 mm although the index is only 3 mm behind.
  const std::vector<Case> cases = {
      {"index exactly at its engage distance", {0.016, 0.05, 0.05, 0.05}, false, false, 0},
      {"index just beyond its engage distance", {0.0161, 0.05, 0.05, 0.05}, false, false, -1},
      {"a lead of exactly 6 mm", {0.010, 0.016, 0.05, 0.05}, false, false, 0},
      {"a lead below 6 mm", {0.010, 0.0155, 0.05, 0.05}, false, false, -1},
      {"equal distances never engage", {0.012, 0.012, 0.05, 0.05}, false, false, -1},
      {"ring at 23 mm", {0.05, 0.05, 0.023, 0.05}, false, false, 2},
      {"ring at 25 mm is too wide", {0.05, 0.05, 0.025, 0.05}, false, false, -1},
      {"ring at 25 mm holds to talk", {0.05, 0.05, 0.025, 0.028}, true, false, 2},
      {"hold-to-talk ring lead below 3 mm", {0.05, 0.05, 0.025, 0.0279}, true, false, -1},
      {"little finger at 25 mm", {0.05, 0.05, 0.05, 0.025}, false, false, 3},
      {"middle at 20 mm only with the snap option", {0.023, 0.020, 0.05, 0.05}, false, false, -1},
      {"middle at 20 mm with the snap option", {0.023, 0.020, 0.05, 0.05}, false, true, 1},
      {"no finger within its release distance", {0.031, 0.034, 0.038, 0.040}, false, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandGestures::Sample s;
    s.classify({0.05, 0.05, 0.05, 0.05}, 1000);  // every finger seen open: armed
    s.classify(c.d, 1011, std::nullopt, c.ad_ring, c.snap);
    // Even a clear pinch stays inactive after one closed classification, so this holds for the
    // whole table.
    EXPECT_EQ(s.active_finger, -1);
    s.classify(c.d, 1022, std::nullopt, c.ad_ring, c.snap);
    EXPECT_EQ(s.active_finger, c.engaged);
    EXPECT_EQ(s.phase, c.engaged >= 0 ? FingerPhase::Down : FingerPhase::Idle);
  }

  // The index arms from an opening of exactly 32 mm, not from one just short of it.
  for (const auto& [open, engages] : {std::pair{0.032, true}, std::pair{0.0319, false}}) {
    // A new sample for each opening, so the wide one cannot arm the index for the narrower one.
    HandGestures::Sample s;
    s.classify({open, 0.05, 0.05, 0.05}, 1000);
    s.classify({0.010, 0.05, 0.05, 0.05}, 1011);
    s.classify({0.010, 0.05, 0.05, 0.05}, 1022);
    EXPECT_EQ(s.active_finger == HandGestures::INDEX, engages) << "opened to " << open;
  }
}

TEST(HandGestures, EdgePhasesLastOneTickAndStaleJointsResetTheSample) {
  Hands h;
  h.frame(Hand::Right, gaps(kRest));
  h.advance(11);
  h.frame(Hand::Right, gaps(0.010f));
  h.advance(11);
  h.frame(Hand::Right, gaps(0.010f));
  ASSERT_EQ(h.s(Hand::Right).phase, FingerPhase::Down);
  h.advance(5);
  h.sample(Hand::Right);  // no new joints: the edge is over
  EXPECT_EQ(h.s(Hand::Right).phase, FingerPhase::Held);
  h.advance(6);
  h.frame(Hand::Right, gaps(kRest));
  EXPECT_EQ(h.s(Hand::Right).phase, FingerPhase::Up);
  h.advance(5);
  h.sample(Hand::Right);
  EXPECT_EQ(h.s(Hand::Right).phase, FingerPhase::Idle);

  // The runtime keeps reporting data but delivers no new joints.
  h.advance(6);
  h.frame(Hand::Right, gaps(0.010f));
  const std::int64_t fresh = h.now();
  // The limit is inclusive: joints 199 ms old still count, and at exactly STALE_MS the sample is
  // reset.
  h.advance(199);
  h.sample(Hand::Right);
  EXPECT_TRUE(h.s(Hand::Right).valid);
  h.advance(1);
  ASSERT_EQ(h.now() - fresh, HandGestures::STALE_MS);
  h.sample(Hand::Right);
  EXPECT_FALSE(h.s(Hand::Right).valid);
  // A loss reports Cancel and not Up, so it can be told apart from a finger that was really
  // opened.
  EXPECT_EQ(h.s(Hand::Right).phase, FingerPhase::Cancel);
  EXPECT_TRUE(h.s(Hand::Right).optical) << "a hand once tracked stays known as optical";

  // Missing data or a missing fingertip resets at once.
  h.advance(11);
  h.frame(Hand::Right, gaps(kRest));
  ASSERT_TRUE(h.s(Hand::Right).valid);
  h.right.set_has_tracking_data(false);
  h.advance(11);
  h.sample(Hand::Right);
  EXPECT_FALSE(h.s(Hand::Right).valid);
  h.advance(11);
  // Delivered without sampling, so that one joint can be spoiled before the recogniser looks.
  // Losing the tracked position of the ring tip alone is enough to invalidate the hand, though no
  // finger is pinching.
  h.deliver(Hand::Right, gaps(kRest));
  XRJoint tip = h.right.joint(HandJoint::RingTip);
  tip.flags &= ~kJointPositionTracked;
  h.right.set_joint(HandJoint::RingTip, tip);
  h.sample(Hand::Right);
  EXPECT_FALSE(h.s(Hand::Right).valid);
}

TEST(HandGestures, TheLauncherOpensOncePerMiddlePinchAfterItsHoldWithThePalmTowardTheFace) {
  struct Case {
    const char* name;
    bool palm_away;
    int hold_ms;
    int blooms;
    const char* logged;  // the launcher line written on release, or ""
  };
  const std::vector<Case> cases = {
      {"palm toward the face, held long", false, 600, 1, ""},
      {"palm turned away", true, 600, 0, "ORVANE_BLOOM hand=left result=palm_dot"},
      {"released too soon", false, 150, 0, "ORVANE_BLOOM hand=left result=pinch_too_short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture lines(true);
    Hands h;
    h.frame(Hand::Left, gaps(kRest), c.palm_away);
    h.advance(10);
    std::int64_t bloom_at = -1;
    for (int t = 0; t <= c.hold_ms; t += 10, h.advance(10)) {
      h.frame(Hand::Left, gaps(kRest, 0.010f), c.palm_away);
      const std::size_t before = h.intents.size();
      h.g.route(h.now());
      // Measured from the sample's own since and not from t. Steps of 10 ms let the first complete
      // frame land exactly on the hold time.
      if (h.intents.size() > before && bloom_at < 0) bloom_at = h.now() - h.s(Hand::Left).since;
    }
    EXPECT_EQ(count(h.intents, "bloom:left"), c.blooms);
    if (c.blooms) {
      EXPECT_EQ(bloom_at, HandGestures::BLOOM_HOLD_MS) << "at the first frame the hold is complete";
      EXPECT_TRUE(h.s(Hand::Left).palm_toward);
    }
    // The release is what settles a failed attempt: routing this open frame writes the line that
    // says why the launcher stayed shut.
    h.frame(Hand::Left, gaps(kRest), c.palm_away);
    h.g.route(h.now());
    if (*c.logged) {
      EXPECT_EQ(lines.matching(c.logged).size(), 1u);
    } else {
      EXPECT_TRUE(lines.matching("ORVANE_BLOOM").empty());
    }

    // The next pinch is a new gesture.
    h.advance(1000);
    for (int t = 0; t <= 300; t += 10, h.advance(10)) {
      h.frame(Hand::Left, gaps(kRest, 0.010f), c.palm_away);
      h.g.route(h.now());
    }
    // The second pinch lasts 300 ms, which is long enough. The row released too soon therefore
    // ends with 0 + 1 = 1 launcher, the long hold with 1 + 1 = 2.
    EXPECT_EQ(count(h.intents, "bloom:left"), c.palm_away ? 0 : c.blooms + 1);
  }
}

TEST(HandGestures, HoldingTheLittleFingerTogglesTheLockOnce) {
  for (bool ad_filming : {false, true}) {
    SCOPED_TRACE(ad_filming ? "advert flavour" : "standard");
    Hands h(ad_filming);
    // Starts with an open frame, which ends any earlier pinch and arms the finger, then holds it
    // closed with a frame every 10 ms. Each call is therefore a new gesture, and the hold time
    // does not carry over from the call before.
    const auto hold_little = [&](int ms) {
      h.frame(Hand::Left, gaps(kRest));
      h.g.route(h.now());
      h.advance(10);
      for (int t = 0; t <= ms; t += 10, h.advance(10)) {
        h.frame(Hand::Left, gaps(kRest, kRest, kRest, 0.010f));
        h.g.route(h.now());
      }
    };
    hold_little(690);
    EXPECT_FALSE(h.g.locked) << "690 ms after engaging is not yet the hold";
    hold_little(2000);
    EXPECT_EQ(h.g.locked, !ad_filming);
    EXPECT_EQ(count(h.intents, "lock:left"), ad_filming ? 0 : 1) << "a hold that goes on does not toggle again";
    EXPECT_EQ(h.interruptions, ad_filming ? 0 : 1);
    if (ad_filming) continue;

    // Locked: no press from hands or controllers, and no other intent.
    h.frame(Hand::Right, gaps(kRest));
    h.advance(10);
    // Two closed frames, so the finger would engage and could send an intent if the lock did not
    // hold it back.
    h.frame(Hand::Right, gaps(kRest, kRest, kRest, 0.010f));
    h.advance(10);
    h.frame(Hand::Right, gaps(kRest, kRest, kRest, 0.010f));
    h.g.route(h.now());
    EXPECT_EQ(count(h.intents, "back:right"), 0);
    // NaN means no reading at all, even though the strength passed in is a full press; a 0 would
    // still be a value.
    EXPECT_TRUE(std::isnan(h.g.select_strength(Hand::Right, 1.0)));
    HandGestures::Sample& left = h.s(Hand::Left);
    left.optical = false;  // a hand seen only through its controller
    EXPECT_TRUE(std::isnan(h.g.select_strength(Hand::Left, 1.0)));
    left.optical = true;

    // The same hold releases the lock, so this one gesture must keep working while everything else
    // is shut out.
    hold_little(800);
    EXPECT_FALSE(h.g.locked);
    EXPECT_EQ(count(h.intents, "lock:left"), 2);
  }
}

TEST(HandGestures, AHeldTalkBridgesShortLossesEndsOnReleaseAndCancelsWhenTooShort) {
  struct Case {
    const char* name;
    int hold_ms;
    int lost_ms;  // a tracking loss in the middle of the hold, 0 for none
    const char* ends;
  };
  const std::vector<Case> cases = {
      {"held and released", 300, 0, "talk_release:left"},
      {"released before it counted", 100, 0, "talk_cancel:left"},
      {"a short tracking loss is bridged", 300, 150, "talk_release:left"},
      {"a long tracking loss cancels", 300, 250, "talk_cancel:left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holding the ring finger to talk is tested in the advert flavour, hence the true.
    Hands h(true);
    // The pointer marks the held talk while it runs.
    h.g.intent.connect([&](const std::string& action, Hand) {
      if (action == "talk_hold") h.g.holding_talk = true;
      if (action == "talk_release" || action == "talk_cancel") h.g.holding_talk = false;
    });
    const auto tick = [&](const SimFingerGaps& g_) {
      h.frame(Hand::Left, g_);
      h.g.route(h.now());
      h.advance(10);
    };
    tick(gaps(kRest));
    tick(gaps(kRest, kRest, 0.010f));
    tick(gaps(kRest, kRest, 0.010f));
    // The talk begins as soon as the ring engages, on the second closed frame. Whether it was long
    // enough is decided only when it ends.
    ASSERT_EQ(h.intents, std::vector<std::string>{"talk_hold:left"});
    for (int t = 0; t < c.hold_ms; t += 10) tick(gaps(kRest, kRest, 0.010f));
    if (c.lost_ms > 0) {
      h.left.set_has_tracking_data(false);
      // No joints are delivered here, but sampling and routing go on, since the recogniser can
      // notice the loss only when it is ticked. 150 ms is bridged, 250 ms is not.
      for (int t = 0; t < c.lost_ms; t += 10, h.advance(10)) {
        h.sample(Hand::Left);
        h.g.route(h.now());
      }
      // After a bridged loss the finger comes back still closed and the talk goes on. After a
      // cancel holding_talk is already false and this is skipped.
      if (h.g.holding_talk) tick(gaps(kRest, kRest, 0.010f));
    }
    // Limited to 200 ms, so a talk that never ends fails the size check below instead of looping
    // for ever.
    for (int t = 0; t < 200 && h.g.holding_talk; t += 10) tick(gaps(kRest));
    // One start and one end: a talk must not report both a release and a cancel.
    ASSERT_EQ(h.intents.size(), 2u);
    EXPECT_EQ(h.intents[1], c.ends);
  }
}
