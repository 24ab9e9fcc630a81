// The forearm depth proxies on the simulated runtime: when they run, the
// fixed forearm without a head, the solved arm with one, the torso that
// turns with the head and the hands, and a body tracker's elbows.
#include "shell/xr/forearm_depth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "tests/support/focused_headset.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

using Proxy = ForearmDepth::Proxy;
const Vec3 kY(0, 1, 0);
constexpr double kDeg = kPi / 180.0;

Transform3D yawed(double yaw, const Vec3& at) { return Transform3D(Basis::from_axis_angle(kY, float(yaw)), at); }

// A hand tracker outside any server: an open hand whose wrist sits at
// `wrist` (its +z pointing back along the forearm).
std::unique_ptr<XRHandTracker> hand_at(TrackerHand side, const Transform3D& wrist, float wrist_radius = 0.032f) {
  // Index 0 of TRACKERS is the left hand's name and index 1 the right's, the same side order that
  // proxy(side, ...) uses.
  auto hand = std::make_unique<XRHandTracker>(
      side == TrackerHand::Left ? ForearmDepth::TRACKERS[0] : ForearmDepth::TRACKERS[1], side);
  SimHandFrame frame = SimulatedXR::open_hand(side, wrist);
  for (int j = 0; j < kHandJointCount; ++j) hand->set_joint(HandJoint(j), frame[j]);
  // joint() hands back a value that is edited here and stored again with set_joint. The radius is
  // written after the loop, which would otherwise overwrite it with the simulated frame's own.
  XRJoint w = hand->joint(HandJoint::Wrist);
  w.radius = wrist_radius;
  hand->set_joint(HandJoint::Wrist, w);
  // Joint poses alone don't make a hand usable. The body tracker test clears this flag on a hand
  // with full joints, and the whole arm disappears.
  hand->set_has_tracking_data(true);
  return hand;
}

// Fixture with a focused simulated session and started, enabled proxies under an XROrigin. Tests
// drive it in two ways: stepping the tree sends simulated data through the server's trackers,
// while calling update_from_trackers hands over trackers, head pose and time step directly, so a
// test can choose exact poses and a step of zero.
class Arms : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = test::start_focused_headset(t.tree());
    server = XRServer::of(t.tree());
    origin = t.tree().root()->add_child(std::make_unique<XROrigin>());
    arms = origin->add_child(std::make_unique<ForearmDepth>());
    // No tree step follows, yet the first test expects running() to hold at once. Focus gained
    // before this call therefore has to count, not only a focus signal that arrives later.
    arms->start(sim);
    arms->set_enabled(true);
  }
  bool shown(int side, Proxy p) const { return arms->proxy(side, p)->is_visible(); }
  Transform3D pose(int side, Proxy p) const { return arms->proxy(side, p)->global_transform(); }

  test::TempTree t;
  // The node pointers below don't own anything: add_child took the unique_ptr, so the nodes live
  // as long as the tree.
  XRServer* server = nullptr;
  SimulatedXR* sim = nullptr;
  XROrigin* origin = nullptr;
  ForearmDepth* arms = nullptr;
};

// Three conditions must hold together: enabled, session focused and not suppressed. Each one is
// switched off in turn while the other two stay on, so a failure points at a single condition.
TEST_F(Arms, RunOnlyWhileEnabledFocusedAndNotSuppressed) {
  EXPECT_EQ(arms->name(), "ForearmDepth");
  auto left = hand_at(TrackerHand::Left, Transform3D::from_origin(Vec3(-0.2f, 1.2f, -0.3f)));
  auto right = hand_at(TrackerHand::Right, Transform3D::from_origin(Vec3(0.2f, 1.2f, -0.3f)));
  const Transform3D head = Transform3D::from_origin(Vec3(0, 1.6f, 0));
  arms->update_from_trackers(left.get(), right.get(), Transform3D(), 1.0f, head, 0.016);
  ASSERT_TRUE(arms->running());
  ASSERT_TRUE(shown(0, Proxy::Forearm) && shown(1, Proxy::UpperArm));
  ASSERT_TRUE(arms->torso_yaw().has_value());

  // Suppression is a flag and not a count. After two calls with true, the single false further
  // down is enough to run again; a counter would still stand at one.
  arms->set_suppressed(true);
  arms->set_suppressed(true);
  EXPECT_FALSE(arms->running());
  for (int side : {0, 1})
    for (Proxy p : {Proxy::Forearm, Proxy::UpperArm, Proxy::Elbow, Proxy::WristCap}) EXPECT_FALSE(shown(side, p));
  // Stopping also drops the torso yaw, so a later start takes the head's yaw afresh and doesn't
  // ease away from a stale one.
  EXPECT_FALSE(arms->torso_yaw().has_value());
  // Stopped, it places nothing.
  arms->update_from_trackers(left.get(), right.get(), Transform3D(), 1.0f, head, 0.016);
  EXPECT_FALSE(shown(0, Proxy::Forearm));
  arms->set_suppressed(false);  // the last call wins
  EXPECT_TRUE(arms->running());

  sim->request_session_state(SessionState::Visible);
  // The session state is checked only after a step, unlike set_suppressed and set_enabled, whose
  // effect on running() is expected straight away.
  t.tree().step(16);
  EXPECT_FALSE(arms->focused());
  EXPECT_FALSE(arms->running());
  sim->request_session_state(SessionState::Focused);
  t.tree().step(16);
  EXPECT_TRUE(arms->running());
  arms->set_enabled(false);
  EXPECT_FALSE(arms->running());
}

TEST_F(Arms, StartingTwiceSubscribesOnce) {
  // SetUp has already called start once, so this count includes that connection and the two
  // further calls must add nothing. It is compared with itself because other listeners may be
  // connected to the same signal.
  const std::size_t before = sim->session_focused.connection_count();
  arms->start(sim);
  arms->start(sim);
  EXPECT_EQ(sim->session_focused.connection_count(), before);
  EXPECT_EQ(sim->session_loss_pending.connection_count(), 1u);
}

TEST_F(Arms, WithoutAHeadOnlyTheFixedForearmsShow) {
  // Without a head there is no neck or shoulder to solve from, so the forearm falls back to a
  // fixed length along the wrist's own axis, and the parts that need an elbow stay hidden.
  sim->set_head_tracked(false);
  // The 0.3 radian tilt makes the back axis about (0, -0.296, 0.955), so a forearm laid along a
  // world axis would fail.
  const Transform3D wrist(Basis::from_axis_angle(Vec3(1, 0, 0), 0.3f), Vec3(0.25f, 1.1f, -0.35f));
  sim->push_hand_frame(TrackerHand::Right, SimulatedXR::open_hand(TrackerHand::Right, wrist));
  t.tree().step_frames(2, 16);
  EXPECT_FALSE(arms->torso_yaw().has_value());
  EXPECT_FALSE(shown(0, Proxy::Forearm));  // the left hand is not tracked
  ASSERT_TRUE(shown(1, Proxy::Forearm));
  EXPECT_FALSE(shown(1, Proxy::UpperArm));
  EXPECT_FALSE(shown(1, Proxy::Elbow));
  EXPECT_FALSE(shown(1, Proxy::WristCap));
  // 0.32 m long along the wrist's back axis, from 12 mm toward the hand.
  const Vec3 back = wrist.basis[2];
  const Transform3D forearm = pose(1, Proxy::Forearm);
  // The centre lies half the length back, less the 12 mm overlap: 0.16 - 0.012 = 0.148 m. From the
  // wrist at (0.25, 1.1, -0.35) that gives about (0.25, 1.056, -0.209).
  EXPECT_TRUE(is_equal_approx(forearm.origin, wrist.origin + back * (0.16f - 0.012f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(normalized(forearm.basis[2]), back, 1e-5f));
  // The basis column's length is the mesh's scale, so scale times mesh length is the drawn length.
  // The check holds even if FOREARM_LENGTH_M changes.
  EXPECT_NEAR(length(forearm.basis[2]) * ForearmDepth::FOREARM_LENGTH_M, 0.32f, 1e-5f);
  // The cross-section is an oval, wider along the wrist's x axis (1.16) than along y (0.84).
  // Swapping the two would turn the forearm's flat side.
  EXPECT_NEAR(length(forearm.basis[0]), 1.16f, 1e-5f);
  EXPECT_NEAR(length(forearm.basis[1]), 0.84f, 1e-5f);
  // The world scale stretches it.
  ASSERT_EQ(server->set_world_scale(2.0f), Error::Ok);
  t.tree().step(16);
  // Twice 0.32 m. No new hand frame is pushed, so the change comes from the scale alone.
  EXPECT_NEAR(length(pose(1, Proxy::Forearm).basis[2]) * ForearmDepth::FOREARM_LENGTH_M, 0.64f, 1e-5f);
}

// The solver places the elbow for a shoulder-to-wrist distance held between 0.08 and 0.566 m. A
// wrist at 0.8 m is solved as if at 0.566 m, one at 0.05 m as if at 0.08 m, and 0.4 m passes
// unchanged. Without the limits the two bones could not form a triangle at very long or very short
// reaches.
TEST(ForearmSegments, SolvedReachIsClampedBothWays) {
  const Vec3 shoulder(0.175f, 1.405f, 0.04f);
  const Vec3 f(0, 0, -1), r(1, 0, 0);
  const struct {
    float distance, solved_as;
  } cases[] = {{0.8f, 0.566f}, {0.566f, 0.566f}, {0.4f, 0.4f}, {0.05f, 0.08f}};
  for (const auto& c : cases) {
    const Vec3 dir = normalized(Vec3(0.2f, -0.5f, -0.8f));
    const Vec3 w = shoulder + dir * c.distance;
    auto hand = hand_at(TrackerHand::Right, Transform3D(Basis::looking_at(-dir), w));
    auto seg = ForearmDepth::compute_ik_segment(hand.get(), Transform3D(), shoulder, f, r, 1.0f, 1.0f, Vec3(1, 0, 0),
                                                normalized(Vec3(0.4f, -0.8f, 0.3f)), 0.0);
    ASSERT_TRUE(seg.has_value()) << c.distance;
    // This distance and the next fix the elbow to a circle around the reach line. The second is
    // measured to the clamped wrist point, not the real one, so it also proves which distance was
    // solved.
    EXPECT_NEAR(length(seg->elbow - shoulder), ForearmDepth::UPPER_ARM_LEN, 1e-4f) << c.distance;
    EXPECT_NEAR(length(seg->elbow - (shoulder + dir * c.solved_as)), ForearmDepth::FOREARM_IK_LEN, 1e-3f) << c.distance;
    // The forearm runs from that elbow to the real wrist.
    EXPECT_TRUE(is_equal_approx(seg->wrist, w, 1e-5f)) << c.distance;
    ASSERT_TRUE(seg->pole.has_value());
    // The pole says which way the elbow bends around the reach line. It must be perpendicular to
    // that line, since any part along it would not choose a side.
    EXPECT_NEAR(glm::dot(*seg->pole, dir), 0.0f, 1e-4f) << c.distance;
  }
}

TEST(ForearmSegments, WidthFollowsTheWristRadius) {
  const struct {
    // A radius of 0.032 m is neutral. The plain ratio would give 0.5 for 0.016 and about 1.41 for
    // 0.045, but the widths stop at 0.78 and 1.22. Just under the range, 0.015 counts as no usable
    // reading and gives 1.0, as does NaN, which must not reach the proxy's scale.
    float radius, width;
  } cases[] = {{0.016f, 0.78f}, {0.032f, 1.0f}, {0.045f, 1.22f}, {0.015f, 1.0f}, {NAN, 1.0f}};
  for (const auto& c : cases) {
    auto hand = hand_at(TrackerHand::Left, Transform3D::from_origin(Vec3(-0.3f, 1.1f, -0.3f)), c.radius);
    auto seg = ForearmDepth::compute_ik_segment(hand.get(), Transform3D(), Vec3(-0.175f, 1.4f, 0), Vec3(0, 0, -1),
                                                Vec3(1, 0, 0), -1.0f, 1.0f, Vec3(1, 0, 0), Vec3(0, -1, 0), 0.0);
    ASSERT_TRUE(seg && seg->width) << c.radius;
    EXPECT_NEAR(*seg->width, c.width, 1e-5f) << c.radius;
  }
}

TEST(ForearmSegments, NoTrackedWristNoSegment) {
  auto hand = hand_at(TrackerHand::Left, Transform3D::from_origin(Vec3(0, 1, 0)));
  XRJoint w = hand->joint(HandJoint::Wrist);
  // Runtimes may report a valid pose that is only inferred. A forearm needs a tracked wrist, so
  // the validity bits alone must give no segment.
  w.flags = kJointPositionValid | kJointOrientationValid;  // valid but not tracked
  hand->set_joint(HandJoint::Wrist, w);
  EXPECT_FALSE(ForearmDepth::compute_segment(hand.get(), Transform3D()).has_value());
  EXPECT_FALSE(ForearmDepth::compute_segment(nullptr, Transform3D()).has_value());
  // Without the wrist's orientation the palm gives the direction.
  auto palm_only = hand_at(TrackerHand::Left, Transform3D::from_origin(Vec3(0, 1, 0)));
  w = palm_only->joint(HandJoint::Wrist);
  // Only the orientation bit is cleared. The position and tracked bits stay, otherwise this would
  // be the rejected case above.
  w.flags &= ~std::uint32_t(kJointOrientationValid);
  palm_only->set_joint(HandJoint::Wrist, w);
  auto seg = ForearmDepth::compute_segment(palm_only.get(), Transform3D());
  ASSERT_TRUE(seg && seg->dir);
  EXPECT_TRUE(is_equal_approx(*seg->dir, Vec3(0, 0, 1), 1e-5f));
}

// The torso lags the head by up to 28 degrees and eases toward the edge of that zone. No hands are
// passed, so the head is the only influence.
TEST_F(Arms, TorsoFollowsOnlyTheHeadTurnBeyondTheDeadzone) {
  const Vec3 eyes(0, 1.6f, 0);
  arms->update_from_trackers(nullptr, nullptr, Transform3D(), 1.0f, yawed(0.0, eyes), 0.1);
  ASSERT_NEAR(*arms->torso_yaw(), 0.0, 1e-9);  // the first frame takes the head's yaw
  arms->update_from_trackers(nullptr, nullptr, Transform3D(), 1.0f, yawed(20 * kDeg, eyes), 0.1);
  EXPECT_NEAR(*arms->torso_yaw(), 0.0, 1e-9);
  arms->update_from_trackers(nullptr, nullptr, Transform3D(), 1.0f, yawed(40 * kDeg, eyes), 0.1);
  // The head is 40 degrees ahead and 28 are free, which leaves 12 to close; one 0.1 s frame covers
  // the damp_alpha share of them.
  EXPECT_NEAR(*arms->torso_yaw(), 12 * kDeg * damp_alpha(4.5, 0.1), 1e-6);
  for (int i = 0; i < 100; ++i)
    arms->update_from_trackers(nullptr, nullptr, Transform3D(), 1.0f, yawed(40 * kDeg, eyes), 0.1);
  EXPECT_NEAR(*arms->torso_yaw(), 12 * kDeg, 1e-5);  // 28 degrees behind the head
  // A frame with no time step snaps the torso to the head.
  arms->update_from_trackers(nullptr, nullptr, Transform3D(), 1.0f, yawed(-50 * kDeg, eyes), 0.0);
  // The snap ignores the deadzone: the torso lands on -50 degrees itself, not 28 short of it.
  EXPECT_NEAR(*arms->torso_yaw(), -50 * kDeg, 1e-6);
  // Losing the head forgets it.
  arms->update_from_trackers(nullptr, nullptr, Transform3D(), 1.0f, std::nullopt, 0.1);
  EXPECT_FALSE(arms->torso_yaw().has_value());
}

// The head stays at yaw 0, inside its deadzone, so whatever the torso turns comes from the hands.
// Their left-to-right line is the right axis of a body turned 30 degrees.
TEST_F(Arms, HandsWideApartSquareTheTorsoToTheirLine) {
  const Vec3 eyes(0, 1.6f, 0);
  const Vec3 line_right(float(std::cos(30 * kDeg)), 0.0f, float(-std::sin(30 * kDeg)));  // the right axis of yaw 30
  const struct {
    float apart;
    // At 0.3 m apart the hands pull the torso toward 0.45 * 30 = 13.5 degrees. At 0.1 m they are
    // too close for their line to tell a direction, and the pull is zero.
    double pull;
  } cases[] = {{0.3f, 0.45 * 30 * kDeg}, {0.1f, 0.0}};
  for (const auto& c : cases) {
    const Vec3 middle(0, 1.2f, -0.35f);
    auto left = hand_at(TrackerHand::Left, Transform3D::from_origin(middle - line_right * (c.apart / 2)));
    auto right = hand_at(TrackerHand::Right, Transform3D::from_origin(middle + line_right * (c.apart / 2)));
    // The zero time step snaps the torso back to the head's yaw of 0, which clears the previous
    // case's turn. Only the second call, with 0.2 s, is measured.
    arms->update_from_trackers(left.get(), right.get(), Transform3D(), 1.0f, yawed(0.0, eyes), 0.0);
    arms->update_from_trackers(left.get(), right.get(), Transform3D(), 1.0f, yawed(0.0, eyes), 0.2);
    EXPECT_NEAR(*arms->torso_yaw(), c.pull * damp_alpha(4.5, 0.2), 1e-5) << c.apart;
  }
}

TEST_F(Arms, SolvedArmPlacesAllFourProxies) {
  const Vec3 eyes(0, 1.6f, 0);
  auto left = hand_at(TrackerHand::Left, Transform3D::from_origin(Vec3(-0.25f, 1.1f, -0.35f)));
  arms->update_from_trackers(left.get(), nullptr, Transform3D(), 1.0f, yawed(0.0, eyes), 0.0);
  for (Proxy p : {Proxy::Forearm, Proxy::UpperArm, Proxy::Elbow, Proxy::WristCap}) EXPECT_TRUE(shown(0, p));
  for (Proxy p : {Proxy::Forearm, Proxy::UpperArm, Proxy::Elbow, Proxy::WristCap}) EXPECT_FALSE(shown(1, p));
  // The left shoulder sits beside and below the neck.
  const Vec3 neck = eyes - Vec3(0, 0.14f, 0) - 0.04f * Vec3(0, 0, -1);
  // With the eyes at 1.6 m the neck is (0, 1.46, 0.04) and the left shoulder (-0.175, 1.405,
  // 0.04). The wrist is then about 0.50 m away, inside the solver's limits, so no clamping affects
  // the checks below.
  const Vec3 shoulder = neck - 0.175f * Vec3(1, 0, 0) - Vec3(0, 0.055f, 0);
  const Vec3 elbow = pose(0, Proxy::Elbow).origin;
  EXPECT_NEAR(length(elbow - shoulder), ForearmDepth::UPPER_ARM_LEN, 1e-4f);
  const Transform3D upper = pose(0, Proxy::UpperArm);
  EXPECT_TRUE(is_equal_approx(upper.origin, (elbow + shoulder) * 0.5f, 1e-5f));
  // The upper arm's +z runs from elbow to shoulder, toward the body, as the forearm's +z does from
  // the wrist.
  EXPECT_TRUE(is_equal_approx(normalized(upper.basis[2]), normalized(shoulder - elbow), 1e-5f));
  EXPECT_NEAR(length(upper.basis[2]) * ForearmDepth::UPPER_ARM_LEN, ForearmDepth::UPPER_ARM_LEN, 1e-4f);
  const Transform3D cap = pose(0, Proxy::WristCap);
  EXPECT_TRUE(is_equal_approx(cap.origin, Vec3(-0.25f, 1.1f, -0.35f), 1e-5f));
  EXPECT_NEAR(length(cap.basis[2]), 0.85f, 1e-5f);  // the 0.032 m wrist radius: width 1
  // Unlike the fixed forearm, the solved one is centred midway between wrist and elbow, with no 12
  // mm shift.
  EXPECT_TRUE(is_equal_approx(pose(0, Proxy::Forearm).origin, (cap.origin + elbow) * 0.5f, 1e-5f));
}

TEST_F(Arms, BodyTrackerElbowReplacesTheSolvedOne) {
  const Vec3 eyes(0, 1.6f, 0);
  ASSERT_NE(server->tracker_as<XRBodyTracker>(ForearmDepth::BODY_TRACKER), nullptr);
  const Vec3 body_elbow(-0.3f, 1.15f, -0.05f);
  sim->set_body_tracked(true);
  // A valid position is enough for the body's elbow; neither an orientation nor a tracked bit is
  // given. The wrist is held to a stricter rule.
  sim->set_body_joint(BodyJoint::LeftLowerArm, Transform3D::from_origin(body_elbow), kJointPositionValid);
  // The step carries the simulated joint into the server's body tracker. update_from_trackers has
  // no body argument and finds that tracker itself, so without this step it would have no elbow to
  // use.
  t.tree().step(16);
  auto left = hand_at(TrackerHand::Left, Transform3D::from_origin(Vec3(-0.25f, 1.1f, -0.35f)));
  arms->update_from_trackers(left.get(), nullptr, Transform3D(), 1.0f, yawed(0.0, eyes), 0.0);
  ASSERT_TRUE(shown(0, Proxy::Elbow));
  EXPECT_TRUE(is_equal_approx(pose(0, Proxy::Elbow).origin, body_elbow, 1e-5f));
  // The body's elbow without a tracked wrist hides the whole side.
  auto lost = hand_at(TrackerHand::Left, Transform3D::from_origin(Vec3(-0.25f, 1.1f, -0.35f)));
  // The joints keep their poses and flags; the tracker's own flag alone rejects the hand. The
  // body's elbow is still valid here, yet no part of the arm may be left showing without its hand.
  lost->set_has_tracking_data(false);
  arms->update_from_trackers(lost.get(), nullptr, Transform3D(), 1.0f, yawed(0.0, eyes), 0.0);
  for (Proxy p : {Proxy::Forearm, Proxy::UpperArm, Proxy::Elbow, Proxy::WristCap}) EXPECT_FALSE(shown(0, p));
}

TEST_F(Arms, ProxiesDrawAsCutOutsWithoutShadows) {
  ASSERT_NE(arms->material(), nullptr);
  EXPECT_EQ(arms->material()->render_priority(), -128);
  for (int side : {0, 1}) {
    for (Proxy p : {Proxy::Forearm, Proxy::UpperArm, Proxy::Elbow, Proxy::WristCap}) {
      Node3D* node = arms->proxy(side, p);
      EXPECT_TRUE(node->is_top_level());
      auto* mesh = dynamic_cast<MeshInstance*>(node->find_child("Mesh"));
      ASSERT_NE(mesh, nullptr);
      // Pointer equality: all eight proxies share one material, so changing it changes every one
      // of them.
      EXPECT_EQ(mesh->material_override(), arms->material());
      EXPECT_EQ(mesh->cast_shadow(), ShadowCasting::Off);
    }
  }
  // Node names are the side, the part and "Depth", so anything that finds a proxy by name depends
  // on this pattern.
  EXPECT_EQ(arms->proxy(0, Proxy::Forearm)->name(), "LeftForearmDepth");
  EXPECT_EQ(arms->proxy(1, Proxy::WristCap)->name(), "RightWristCapDepth");
}

}  // namespace
}  // namespace orv::shell
