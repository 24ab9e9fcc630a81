/*
 * Drives `Hands`, `Toss` and `HandDepth` with hand trackers whose joints are written by hand, so
 * no headset takes part. In the first fixture a frame places the right thumb and index tips, then
 * calls `Hands::sample`, which turns them into pinch state and moves the phone and stage of a
 * `Toss` loaded from a small generated bake. Pinch state carries over from one sample to the next,
 * so the order of frames within a test is part of what it checks. The second fixture feeds one
 * synthetic hand to `HandDepth` and measures the capsules laid between its joints.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_tracker.h"
#include "shell/showcase/splat/hand_depth.h"
#include "shell/showcase/splat/live_hands.h"
#include "shell/showcase/splat/toss.h"
#include "scripts/sample_assets/splat_bake.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

using Stage = Toss::Stage;
constexpr float kPi = 3.14159265f;

// The rotation is the identity, so an offset local to a palm made here equals the plain difference
// of world positions. The default flags mark the joint as fully tracked.
XRJoint joint_at(const Vec3& p, float radius = 0.008f, std::uint32_t flags = kJointAllFlags) {
  XRJoint j;
  j.transform = Transform3D(Basis(), p);
  j.radius = radius;
  j.flags = flags;
  return j;
}

// The right hand's two tips, `gap` apart along x around `centre`.
void set_tips(XRHandTracker& right, const Vec3& centre, float gap) {
  // Set again on each call because `lost_frame` clears it on the same tracker.
  right.set_has_tracking_data(true);
  right.set_joint(HandJoint::ThumbTip, joint_at(centre - Vec3(gap / 2, 0, 0)));
  right.set_joint(HandJoint::IndexTip, joint_at(centre + Vec3(gap / 2, 0, 0)));
}

// Holds one `Hands` and one `Toss` across the frames of a test. Until `set_palm` is called the
// left tracker has no data, which is how the tests without a palm get their situation.
class HandsTest : public ::testing::Test {
 protected:
  HandsTest() : right_("/user/hand_tracker/right", TrackerHand::Right), left_("/user/hand_tracker/left", TrackerHand::Left) {}

  // Builds the toss on first use and then returns the same one. A test that frees it must also
  // null `toss_`, or the next call hands out a dead pointer. The checks are EXPECT because
  // GoogleTest's ASSERT macros need a function returning void.
  Toss* toss() {
    if (toss_) return toss_;
    const std::string dir = fs::join(t_.user_dir(), "bake");
    test::write_splat_bake(dir, test::small_bake());
    BakeResult<Bake> read = Toss::read_bake(dir, [] { return false; });
    EXPECT_TRUE(read.ok());
    toss_ = t_.tree().root()->make_child<Toss>();
    EXPECT_TRUE(toss_->install_bake(read.value));
    return toss_;
  }
  // The left palm at `at`, facing the wearer.
  void set_palm(const Vec3& at) {
    left_.set_has_tracking_data(true);
    left_.set_joint(HandJoint::Palm, joint_at(at));
  }
  // Runs one sample with the tips `gap` apart around `centre`. The left hand stays as it was last
  // set, so a palm placed once serves the frames that follow.
  void frame(float gap, float delta = 0.016f, const Vec3& centre = Vec3(0.0f, 1.3f, -0.35f), bool allow_peel = true,
             bool contact = false) {
    set_tips(right_, centre, gap);
    hands_.sample(*toss(), &right_, &left_, Transform3D(), head_, delta, allow_peel, contact);
  }
  // Drops the right hand alone; the left tracker and the head keep their last state.
  void lost_frame(float delta) {
    right_.set_has_tracking_data(false);
    hands_.sample(*toss(), &right_, &left_, Transform3D(), head_, delta);
  }

  test::TempTree t_;
  Toss* toss_ = nullptr;
  Hands hands_;
  XRHandTracker right_;
  XRHandTracker left_;
  Transform3D head_ = Transform3D(Basis(), Vec3(0.0f, 1.6f, 0.0f));
};

// The two thresholds form a hysteresis: 18 mm closes the pinch, 35 mm opens it, and between them
// the earlier state holds. A gap of 30 mm therefore reads as open on the way in and as pinched on
// the way out.
TEST_F(HandsTest, ThePinchClosesAtTheCloseGapAndOpensOnlyAtTheOpenOne) {
  struct Step {
    float gap;
    bool pinching;
  };
  // The order matters, as the state runs on from step to step. The last entry shows that 20 mm,
  // after an opening, is not near enough to close again.
  const Step steps[] = {{0.04f, false}, {0.03f, false}, {0.019f, false}, {0.018f, true},
                        {0.03f, true},  {0.034f, true}, {0.035f, false}, {0.02f, false}};
  for (const Step& s : steps) {
    frame(s.gap);
    EXPECT_EQ(hands_.pinching(), s.pinching) << "gap " << s.gap;
  }
}

// A pinch needs tips that were seen apart first. Two frames at 10 mm leave the hand unarmed; one
// at 35 mm arms it, and the next 10 mm counts as a pinch.
TEST_F(HandsTest, TipsFirstSeenTogetherNeverPinchUntilTheyOpen) {
  frame(0.01f);
  frame(0.01f);
  EXPECT_FALSE(hands_.pinching());
  EXPECT_FALSE(hands_.armed());
  frame(0.035f);
  frame(0.01f);
  EXPECT_TRUE(hands_.pinching());
}

TEST_F(HandsTest, BrieflyLostTipsKeepThePinchAndLongerLostOnesDropIt) {
  struct Case {
    float lost_s;
    bool kept;
  };
  for (const Case c : {Case{0.1f, true}, Case{0.16f, false}}) {
    SCOPED_TRACE(c.lost_s);
    // A new `Hands` starts unarmed, so the second case inherits nothing from the first.
    hands_ = Hands();
    frame(0.04f);
    frame(0.01f);
    ASSERT_TRUE(hands_.pinching());
    // Steps of 0.02 s: five lost frames make 0.1 s and eight make 0.16 s. The small margin keeps
    // rounding in the summed `t` from adding one frame more.
    for (float t = 0.0f; t < c.lost_s - 1e-4f; t += 0.02f) lost_frame(0.02f);
    EXPECT_EQ(hands_.pinching(), c.kept);
    EXPECT_EQ(hands_.armed(), c.kept);
    frame(0.01f);
    // After the longer loss the hand is unarmed too, so tips that come back together do not count
    // as a new pinch.
    EXPECT_EQ(hands_.pinching(), c.kept) << "tips seen again together";
  }
}

// Opening the fingers often comes after the hand has slowed, so the throw is judged by the recent
// peak. Here the opening frame ends 0.05 s after the last moving one, which leaves 2 m/s samples
// inside the 70 ms.
TEST_F(HandsTest, AReleaseTakesTheFastestVelocityOfTheLastSeventyMilliseconds) {
  Vec3 at(0.0f, 1.3f, -0.35f);
  frame(0.04f, 0.01f, at);
  frame(0.01f, 0.01f, at);
  for (int i = 0; i < 10; ++i) {
    at += Vec3(0.0f, 0.0f, -0.02f);  // 2 m/s ahead
    frame(0.01f, 0.01f, at);
  }
  for (int i = 0; i < 4; ++i) frame(0.01f, 0.01f, at);  // then still for 0.04 s
  frame(0.04f, 0.01f, at);                                // and open
  EXPECT_FALSE(hands_.pinching());
  // The current velocity has already decayed by the time the tips open, which shows that the
  // release value does not come from it.
  EXPECT_LT(length(hands_.velocity()), 1.2f);
  EXPECT_NEAR(length(hands_.release_velocity()), 2.0f, 0.05f);
  EXPECT_LT(hands_.release_velocity().z, 0.0f);
}

// The toss takes notice of a pinch in the frame where it closes. A pinch closed elsewhere and
// carried to the phone stays a pinch but peels nothing.
TEST_F(HandsTest, APinchReachesTheIdleTossOnlyAtItsFreshFrame) {
  set_palm(Vec3(0.0f, 1.25f, -0.35f));
  // Pinch first 0.6 m to the side, then carry the closed pinch to the phone.
  frame(0.04f, 0.016f, Vec3(0.6f, 1.3f, -0.35f));
  frame(0.01f, 0.016f, Vec3(0.6f, 1.3f, -0.35f));
  EXPECT_EQ(toss()->stage(), Stage::Idle);
  // The phone's place comes from the earlier samples, which put it at the palm, so it can be used
  // as the target for the tips.
  frame(0.01f, 0.016f, toss()->phone.origin);
  EXPECT_TRUE(hands_.pinching());
  EXPECT_EQ(toss()->stage(), Stage::Idle);
  // Opened and pinched again at the phone, it peels.
  frame(0.04f, 0.016f, toss()->phone.origin);
  frame(0.01f, 0.016f, toss()->phone.origin);
  EXPECT_EQ(toss()->stage(), Stage::Peel);
}

TEST_F(HandsTest, ThePhoneSitsInThePalmFacingTheWearer) {
  set_palm(Vec3(0.1f, 1.2f, -0.3f));
  frame(0.04f);
  const Transform3D& phone = toss()->phone;
  // With an unrotated palm the default offset is 4 cm up and 4.5 cm ahead: (0.1, 1.2, -0.3)
  // becomes (0.1, 1.24, -0.345).
  EXPECT_NEAR(length(phone.origin - Vec3(0.1f, 1.24f, -0.345f)), 0.0f, 1e-5f);
  // A dot product over 0.999 allows about 2.6 degrees between the phone's z axis and the line to
  // the head.
  EXPECT_GT(dot(phone.basis[2], normalized(head_.origin - phone.origin)), 0.999f);
  // Without a palm there is no phone.
  left_.set_has_tracking_data(false);
  frame(0.04f);
  EXPECT_EQ(toss()->phone, Transform3D());
}

TEST_F(HandsTest, WithoutAPalmOnlyATablePickupStartsAPeel) {
  struct Case {
    const char* name;
    float pitch;
    Stage stage;
  };
  const Case cases[] = {{"pitched down 30 degrees", -kPi / 6.0f, Stage::Peel}, {"level", 0.0f, Stage::Idle}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peel of the first case would still be under way on a kept toss, so the next case gets a
    // new one through `toss()`.
    if (toss_) {
      toss_->free_now();
      toss_ = nullptr;
    }
    hands_ = Hands();
    head_ = Transform3D(Basis::from_euler(Vec3(c.pitch, 0.0f, 0.0f)), Vec3(0.0f, 1.6f, 0.0f));
    // Taken from the head's position without its pitch, so both cases reach for the same point and
    // differ in gaze alone.
    const Vec3 over = head_.origin + Vec3(0.0f, -0.3f, -0.5f);
    frame(0.04f, 0.016f, over);
    EXPECT_EQ(hands_.over_table(head_), c.stage == Stage::Peel);
    frame(0.01f, 0.016f, over);
    EXPECT_EQ(toss()->stage(), c.stage);
    if (c.stage == Stage::Peel) {
      const Transform3D& phone = toss()->phone;
      EXPECT_NEAR(length(phone.basis[2] - Vec3(0, 1, 0)), 0.0f, 1e-5f) << "lies flat";
      EXPECT_NEAR(length(phone.basis[1] - Vec3(0, 0, -1)), 0.0f, 1e-5f) << "points away from the wearer";
      // The phone's centre lies 18 mm to the left of the pinch and 14 mm below it, so the fingers
      // hold it off centre.
      EXPECT_NEAR(length(phone.origin - (over - Vec3(0.018f, 0.014f, 0.0f))), 0.0f, 1e-5f);
    } else {
      EXPECT_EQ(toss()->phone, Transform3D());
    }
  }
}

// Distance, height, side and gaze must all agree; the refused cases break one or more of them.
TEST_F(HandsTest, APinchIsOverATableOnlyLowAheadUnderALoweredGaze) {
  struct Case {
    const char* name;
    float pitch;
    Vec3 reach;
    bool over;
  };
  // The accepted reach lies about 31 degrees below the horizon, close to the 30 degree gaze. At
  // 0.13 m down and 0.9 m ahead the point is some 8 degrees below a level gaze, near the line of
  // sight, yet it is refused because the head is not lowered.
  const Case cases[] = {
      {"0.5 m ahead, 0.3 m below, pitched down 30 degrees", -kPi / 6.0f, {0.0f, -0.3f, -0.5f}, true},
      {"the same with the head level", 0.0f, {0.0f, -0.3f, -0.5f}, false},
      {"along a level gaze", 0.0f, {0.0f, -0.13f, -0.9f}, false},
      {"too far", -kPi / 6.0f, {0.0f, -0.6f, -1.0f}, false},
      {"not low enough", -kPi / 6.0f, {0.0f, -0.1f, -0.5f}, false},
      {"off to the side", -kPi / 6.0f, {0.35f, -0.3f, -0.5f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    head_ = Transform3D(Basis::from_euler(Vec3(c.pitch, 0.0f, 0.0f)), Vec3(0.0f, 1.6f, 0.0f));
    // The tips stay 4 cm apart: `over_table` answers for the place between them whether or not
    // they are pinching.
    frame(0.04f, 0.016f, head_.origin + c.reach);
    EXPECT_EQ(hands_.over_table(head_), c.over);
  }
}

// With `contact` set, a pinch must close near the phone: 0.1 m away takes the photo and 0.3 m does
// not. Without it the same 0.3 m still peels.
TEST_F(HandsTest, InTheAdvertAPinchTakesThePhotoOnlyAtThePhone) {
  struct Case {
    float from_phone;
    bool contact;
    Stage stage;
  };
  const Case cases[] = {{0.1f, true, Stage::Peel}, {0.3f, true, Stage::Idle}, {0.3f, false, Stage::Peel}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from_phone << (c.contact ? " by contact" : ""));
    if (toss_) {
      toss_->free_now();
      toss_ = nullptr;
    }
    hands_ = Hands();
    set_palm(Vec3(0.0f, 1.2f, -0.3f));
    // A first frame with the tips well below the palm puts the phone in place, since its origin is
    // read on the next line.
    frame(0.04f, 0.016f, Vec3(0.0f, 1.0f, -0.3f), true, c.contact);
    const Vec3 at = toss()->phone.origin + Vec3(c.from_phone, 0.0f, 0.0f);
    // The open frame at the target arms the hand there, which makes the closing one after it a
    // fresh pinch.
    frame(0.04f, 0.016f, at, true, c.contact);
    frame(0.01f, 0.016f, at, true, c.contact);
    EXPECT_EQ(toss()->stage(), c.stage);
    if (c.contact && c.stage == Stage::Peel) {
      // The photo is taken where the fingers met, facing the wearer.
      EXPECT_NEAR(length(toss()->phone.origin - (at - toss()->phone.basis[2] * 0.008f)), 0.0f, 1e-5f);
      EXPECT_GT(dot(toss()->phone.basis[2], normalized(head_.origin - at)), 0.999f);
    }
  }
}

TEST_F(HandsTest, HoldingTheFingertipStillOnThePalmCalibratesThePhoneOnce) {
  const Vec3 palm(0.0f, 1.2f, -0.3f);
  set_palm(palm);
  log::Capture capture(true);
  // The right index tip rests 3 cm over the palm; the thumb stays 4 cm off,
  // so the pinch is open.
  const Vec3 spot = palm + Vec3(0.0f, 0.03f, 0.0f);
  // One frame of 0.125 s, a value floats hold exactly, so the dwell time adds up without rounding.
  auto rest = [&](const Vec3& index) {
    right_.set_has_tracking_data(true);
    right_.set_joint(HandJoint::IndexTip, joint_at(index));
    right_.set_joint(HandJoint::ThumbTip, joint_at(index - Vec3(0.04f, 0.0f, 0.0f)));
    hands_.sample(*toss(), &right_, &left_, Transform3D(), head_, 0.125f);
  };
  for (int i = 0; i < 8; ++i) rest(spot);
  rest(spot + Vec3(0.006f, 0.0f, 0.0f));  // 6 mm: the dwell starts again
  // Ten frames after the restart are 1.25 s and do not calibrate; the eleventh, at 1.375 s, does.
  // Had the 6 mm move not restarted the dwell, the eight earlier frames would have completed it by
  // now.
  for (int i = 0; i < 10; ++i) rest(spot + Vec3(0.006f, 0.0f, 0.0f));
  EXPECT_FALSE(hands_.calibrated());
  rest(spot + Vec3(0.004f + 0.006f, 0.0f, 0.0f));  // 4 mm: still the same dwell
  EXPECT_TRUE(hands_.calibrated());
  // The offset comes from where the tip is when the dwell completes, 6 + 4 = 10 mm along x, and
  // not from where the dwell began.
  EXPECT_NEAR(length(hands_.offset() - Vec3(0.01f, 0.03f, 0.0f)), 0.0f, 1e-5f);
  // Another 2.5 s of rest is long enough for a second dwell, but the tip has not left the palm, so
  // the log line appears once and the offset stays.
  for (int i = 0; i < 20; ++i) rest(spot);
  EXPECT_EQ(capture.matching("SPLAT_PHONE calibrated (palm-local m): ").size(), 1u);
  EXPECT_NEAR(length(toss()->phone.origin - (palm + hands_.offset())), 0.0f, 1e-5f);
  // Away from the palm and back, it may calibrate again.
  rest(palm + Vec3(0.0f, 0.2f, 0.0f));
  // Lifting the tip 20 cm off the palm clears the flag, which is what permits another calibration.
  EXPECT_FALSE(hands_.calibrated());
}

// Starts with a fully tracked hand, so a test has to spoil just the joints it is about.
class HandDepthTest : public ::testing::Test {
 protected:
  HandDepthTest() : hand_("/user/hand_tracker/left", TrackerHand::Left) {
    hand_.set_has_tracking_data(true);
    // Neighbouring indices end up about 16 mm apart on a slanted line. No two joints coincide, so
    // no link is hidden for being too short.
    for (int j = 0; j < kHandJointCount; ++j)
      hand_.set_joint(HandJoint(j), joint_at(Vec3(0.01f * j, 1.0f + 0.013f * j, -0.3f), 0.008f));
    depth_ = t_.tree().root()->make_child<HandDepth>();
  }
  test::TempTree t_;
  XRHandTracker hand_;
  HandDepth* depth_;
};

TEST_F(HandDepthTest, TwentyFourHiddenCapsulesAlongTheChains) {
  EXPECT_FALSE(depth_->is_visible());
  ASSERT_EQ(depth_->links().size(), 24u);
  EXPECT_EQ(depth_->links()[0].a, HandJoint::Palm);
  EXPECT_EQ(depth_->links()[0].b, HandJoint::Wrist);
  EXPECT_EQ(depth_->links()[23].a, HandJoint::RingProximal);
  EXPECT_EQ(depth_->links()[23].b, HandJoint::LittleProximal);
  // The shared mesh is a capsule of radius 1 and height 4, that is a cylinder of length 2 with two
  // round caps. Real sizes come from a parameter on the instance, so one mesh serves the whole
  // hand.
  const Aabb box = depth_->capsule(0)->mesh()->aabb();
  EXPECT_NEAR(box.size.y, 4.0f, 1e-4f);
  EXPECT_NEAR(box.size.x, 2.0f, 1e-2f);
  for (int i = 0; i < 24; ++i) {
    EXPECT_FALSE(depth_->capsule(i)->is_visible());
    EXPECT_EQ(depth_->capsule(i)->mesh(), depth_->capsule(0)->mesh());
    EXPECT_EQ(depth_->capsule(i)->cast_shadow(), ShadowCasting::Off);
  }
  // The hand is tracked here; the false argument alone keeps everything hidden.
  depth_->update_hand(&hand_, Transform3D(), false);
  EXPECT_FALSE(depth_->is_visible());
  EXPECT_FALSE(depth_->capsule(5)->is_visible());
}

TEST_F(HandDepthTest, CapsulesSpanTheirJointsWithClampedRadii) {
  struct Case {
    int link;
    float radius_a;
    float radius_b;
    float radius;
  };
  // The radius is 0.42 times the sum of both joint radii, clamped by link. Two of 0.02 give
  // 0.0168, cut to 0.014, 0.01 or 0.008; two of 0.001 give 0.00084, raised to 0.004; 0.008 and
  // 0.006 give 0.00588, which passes unclamped.
  const Case cases[] = {
      {0, 0.02f, 0.02f, 0.014f},   // palm to wrist, thick
      {0, 0.001f, 0.001f, 0.004f}, // palm to wrist, thin
      {1, 0.02f, 0.02f, 0.01f},    // palm to thumb
      {2, 0.02f, 0.02f, 0.008f},   // along the thumb
      {2, 0.008f, 0.006f, 0.42f * 0.014f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const HandDepth::Link link = depth_->links()[c.link];
    // Copies of the joints, in which the radius alone changes; positions and flags go back as they
    // were.
    XRJoint a = hand_.joint(link.a);
    XRJoint b = hand_.joint(link.b);
    a.radius = c.radius_a;
    b.radius = c.radius_b;
    hand_.set_joint(link.a, a);
    hand_.set_joint(link.b, b);
    // The shift of half a metre would expose a pose computed without the hand's space.
    const Transform3D space(Basis(), Vec3(0.5f, 0.0f, 0.0f));
    depth_->update_hand(&hand_, space, true);
    MeshInstance* capsule = depth_->capsule(c.link);
    ASSERT_TRUE(capsule->is_visible());
    const Vec2 rh = std::get<Vec2>(capsule->instance_shader_parameter("radius_and_half_length"));
    EXPECT_NEAR(rh.x, c.radius, 1e-6f);
    const Vec3 wa = space.xform(a.transform.origin);
    const Vec3 wb = space.xform(b.transform.origin);
    // Half the distance between the joints, without the round caps, which reach past both ends.
    EXPECT_NEAR(rh.y, length(wb - wa) / 2.0f, 1e-6f);
    const Transform3D pose = capsule->global_transform();
    EXPECT_NEAR(length(pose.origin - (wa + wb) * 0.5f), 0.0f, 1e-6f);
    // The capsule's y axis runs from joint `a` to joint `b`, and its x axis must stay at right
    // angles to it.
    EXPECT_NEAR(length(pose.basis[1] - normalized(wb - wa)), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(pose.basis[0], pose.basis[1]), 0.0f, 1e-5f);
  }
}

// Hiding goes link by link: a joint that is valid but not tracked, or a pair 0.5 mm apart, removes
// its own capsule while a neighbour on the same chain stays.
TEST_F(HandDepthTest, UntrackedOrCoincidentJointsHideTheirCapsule) {
  XRJoint wrist = hand_.joint(HandJoint::Wrist);
  wrist.flags = kJointOrientationValid | kJointPositionValid;  // not tracked
  hand_.set_joint(HandJoint::Wrist, wrist);
  XRJoint tip = hand_.joint(HandJoint::ThumbTip);
  tip.transform.origin = hand_.joint(HandJoint::ThumbDistal).transform.origin + Vec3(0.0005f, 0.0f, 0.0f);
  hand_.set_joint(HandJoint::ThumbTip, tip);
  depth_->update_hand(&hand_, Transform3D(), true);
  EXPECT_TRUE(depth_->is_visible());
  EXPECT_FALSE(depth_->capsule(0)->is_visible());
  EXPECT_FALSE(depth_->capsule(4)->is_visible());
  EXPECT_TRUE(depth_->capsule(3)->is_visible());
  // Losing the whole hand hides even the capsule whose joints were good a moment ago.
  hand_.set_has_tracking_data(false);
  depth_->update_hand(&hand_, Transform3D(), true);
  EXPECT_FALSE(depth_->capsule(3)->is_visible());
}

}  // namespace
}  // namespace orv::shell
