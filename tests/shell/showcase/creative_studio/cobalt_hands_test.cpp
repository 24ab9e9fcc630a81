// The glass hands: presence, drawing 26 joints as ellipsoids, the pinch
// with its hysteresis, the synthetic fixture pose, and live sampling from
// the simulated runtime through the tracking origin.
#include "shell/showcase/creative_studio/cobalt_hands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "tests/support/focused_headset.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

using Points = std::array<Vec3, CobaltHands::COUNT>;

// Exposes the drawing step to the tests, as the glyph arms use it.
class Hands : public CobaltHands {
 public:
  using CobaltHands::_apply_pose;
};

struct HandScene {
  test::TempTree t;
  Hands* hands = t.tree().root()->add_child(std::make_unique<Hands>());

  // A flat hand along -z at the origin, thumb and index tips `gap` apart.
  static Points flat(float gap) {
    Points p;
    for (int j = 0; j < CobaltHands::COUNT; ++j) p[std::size_t(j)] = Vec3(0.01f * float(j % 5), 0.0f, -0.02f * float(j));
    p[CobaltHands::WRIST] = Vec3(0, 0, 0);
    p[CobaltHands::PALM] = Vec3(0, 0, -0.05f);
    p[CobaltHands::INDEX_TIP] = Vec3(0.0f, 0.0f, -0.15f);
    p[CobaltHands::THUMB_TIP] = Vec3(gap, 0.0f, -0.15f);
    return p;
  }
  const CobaltHands::Hand& right() const { return hands->hands()[1]; }
};

float semi_axis(const MeshInstance& m, int axis) { return length(m.basis()[axis]); }

TEST(CobaltHands, PresenceIsClampedAndHidesTheNodeBelowATenthOfAPercent) {
  HandScene s;
  ASSERT_EQ(s.hands->hands().size(), 2u);
  EXPECT_FALSE(s.hands->is_visible());
  struct Case {
    float value, stored;
    bool visible;
  };
  for (const Case& c : {Case{0.001f, 0.001f, false}, Case{0.0011f, 0.0011f, true}, Case{1.5f, 1.0f, true},
                        Case{-2.0f, 0.0f, false}, Case{0.4f, 0.4f, true}}) {
    s.hands->set_presence(c.value);
    EXPECT_FLOAT_EQ(s.hands->presence(), c.stored) << c.value;
    EXPECT_EQ(s.hands->is_visible(), c.visible) << c.value;
    for (const auto& hand : s.hands->hands())
      EXPECT_FLOAT_EQ(*value_as_float(hand.surface->get_parameter("presence")), c.stored);
  }
  EXPECT_EQ(s.right().rig->name(), "RightCobaltGlass");
  EXPECT_EQ(s.hands->hands()[0].rig->name(), "LeftCobaltGlass");
  EXPECT_TRUE(s.right().rig->is_top_level());
  EXPECT_FLOAT_EQ(*value_as_float(s.right().surface->get_parameter("wrist_fade_m")), 0.03f);
}

TEST(CobaltHands, APinchStartsBelowTwoCentimetresAndEndsAtThree) {
  HandScene s;
  struct Step {
    float gap;
    bool pinching;
  };
  // 2.5 cm starts nothing; 1.9 cm starts; 2.5 cm keeps it; 3 cm ends it.
  for (const Step& step : {Step{0.025f, false}, Step{0.0199f, true}, Step{0.025f, true}, Step{0.0299f, true},
                           Step{0.03f, false}, Step{0.025f, false}}) {
    s.hands->_apply_pose(1, HandScene::flat(step.gap), {}, 1.0f);
    EXPECT_EQ(s.hands->pinch_point(1).has_value(), step.pinching) << step.gap;
    if (step.pinching) { EXPECT_TRUE(is_equal_approx(*s.hands->pinch_point(1), Vec3(step.gap / 2, 0, -0.15f), 1e-6f)); }
  }
  // At twice the world scale the limits double.
  s.hands->_apply_pose(1, HandScene::flat(0.03f), {}, 2.0f);
  EXPECT_TRUE(s.hands->pinch_point(1));
}

TEST(CobaltHands, SegmentRadiiFollowTheJointRadiiWithinLimits) {
  HandScene s;
  std::vector<float> radii(CobaltHands::COUNT, 0.0f);
  radii[7] = 0.003f;   // 0.92 x 3 mm is held up to 5 mm
  radii[8] = 0.02f;    // 0.92 x 20 mm is held down to 15 mm
  radii[12] = 0.01f;   // 9.2 mm
  s.hands->_apply_pose(1, HandScene::flat(0.05f), radii, 1.0f);
  const auto& bones = s.right().bones;
  struct Case {
    int joint;
    float radius;
  };
  for (const Case& c : {Case{7, 0.005f}, Case{8, 0.015f}, Case{12, 0.0092f}, Case{10, 0.0077f}, Case{9, 0.0095f}}) {
    const MeshInstance& bone = *bones[std::size_t(c.joint)];
    EXPECT_NEAR(semi_axis(bone, 0), c.radius, 1e-6f) << c.joint;
    EXPECT_NEAR(semi_axis(bone, 2), c.radius, 1e-6f) << c.joint;
    // The long axis reaches 0.9 x radius past both joints.
    const Vec3 a = HandScene::flat(0.05f)[std::size_t(CobaltHands::JOINT_PARENT[std::size_t(c.joint)])];
    const Vec3 b = HandScene::flat(0.05f)[std::size_t(c.joint)];
    EXPECT_NEAR(semi_axis(bone, 1), distance(a, b) / 2 + 0.9f * c.radius, 1e-6f) << c.joint;
  }
  // Every scale multiplies the defaults and the limits.
  s.hands->_apply_pose(1, HandScene::flat(0.05f), {}, 2.0f);
  EXPECT_NEAR(semi_axis(*s.right().bones[10], 0), 0.0154f, 1e-6f);
  EXPECT_NEAR(semi_axis(*s.right().palm, 1), 0.104f, 1e-6f);
}

TEST(CobaltHands, UntrackedJointsHideOnlyTheirSegments) {
  HandScene s;
  Points p = HandScene::flat(0.05f);
  const float inf = std::numeric_limits<float>::infinity();
  p[13] = Vec3(inf);  // the middle finger's intermediate joint
  p[3] = Vec3(inf);   // the thumb's proximal joint
  s.hands->_apply_pose(1, p, {}, 1.0f);
  const auto& bones = s.right().bones;
  EXPECT_FALSE(bones[13]->is_visible());
  EXPECT_FALSE(bones[14]->is_visible());  // the segment that starts at it
  EXPECT_TRUE(bones[12]->is_visible());
  EXPECT_TRUE(bones[15]->is_visible());
  EXPECT_FALSE(bones[3]->is_visible());
  EXPECT_FALSE(bones[4]->is_visible());
  EXPECT_FALSE(s.right().thenar->is_visible());
  EXPECT_TRUE(s.right().rig->is_visible());
  EXPECT_EQ(s.right().points.size(), std::size_t(CobaltHands::COUNT));
  // A wrist on the palm point, or a lost wrist, hides the whole hand.
  for (Vec3 wrist : {p[CobaltHands::PALM], Vec3(inf)}) {
    Points q = p;
    q[CobaltHands::WRIST] = wrist;
    s.hands->_apply_pose(1, q, {}, 1.0f);
    EXPECT_FALSE(s.right().rig->is_visible());
    EXPECT_FALSE(s.hands->pinch_point(1));
  }
}

TEST(CobaltHands, TheClosedFixturePosePinchesAndTheOpenOneDoesNot) {
  HandScene s;
  const Vec3 wrist(0.1f, 1.0f, -0.3f), grasp(0.1f, 1.0f, -0.42f), up(0, 1, 0);
  s.hands->set_fixture_pose(1, wrist, grasp, up, true);
  EXPECT_TRUE(s.hands->fixture_enabled());
  ASSERT_TRUE(s.hands->pinch_point(1));
  const auto& p = s.right().points;
  EXPECT_NEAR(distance(p[CobaltHands::THUMB_TIP], p[CobaltHands::INDEX_TIP]), 0.006f, 1e-6f);
  EXPECT_TRUE(is_equal_approx(*s.hands->pinch_point(1), grasp + up * 0.003f, 1e-6f));
  EXPECT_TRUE(is_equal_approx(p[CobaltHands::PALM], wrist + Vec3(0, 0, -0.045f), 1e-6f));

  s.hands->set_fixture_pose(0, wrist, grasp, up, false);
  EXPECT_FALSE(s.hands->pinch_point(0));
  const auto& open = s.hands->hands()[0].points;
  EXPECT_NEAR(distance(open[CobaltHands::THUMB_TIP], open[CobaltHands::INDEX_TIP]), 0.0467f, 0.0005f);
  // The two hands mirror: the thumb sits on opposite sides of the grasp line.
  EXPECT_LT(p[2].x, 0.1f);
  EXPECT_GT(open[2].x, 0.1f);
}

TEST(CobaltHands, LiveSamplingDrawsTheRuntimesHandsThroughTheOrigin) {
  test::TempTree t;
  SimulatedXR* sim = test::start_focused_headset(t.tree());
  auto* origin = t.tree().root()->make_child<XROrigin>("XROrigin");
  origin->set_position(Vec3(1.0f, 0.0f, 0.0f));
  auto* hands = t.tree().root()->add_child(std::make_unique<CobaltHands>());
  hands->set_presence(1.0f);
  const Transform3D wrist = Transform3D::from_origin(Vec3(0.2f, 1.2f, -0.4f));
  sim->push_hand_frame(TrackerHand::Right, SimulatedXR::open_hand(TrackerHand::Right, wrist));
  t.tree().step(16);
  hands->sample_openxr(origin);
  const auto& right = hands->hands()[1];
  ASSERT_TRUE(right.rig->is_visible());
  const auto* tracker = XRServer::of(t.tree())->tracker_as<XRHandTracker>(CobaltHands::TRACKERS[1]);
  const Vec3 tip = tracker->joint_transform(HandJoint::IndexTip).origin + Vec3(1.0f, 0.0f, 0.0f);
  EXPECT_TRUE(is_equal_approx(right.points[CobaltHands::INDEX_TIP], tip, 1e-5f));
  EXPECT_FALSE(hands->hands()[0].rig->is_visible());  // the left hand is not tracked
  EXPECT_FALSE(hands->pinch_point(1));  // an open hand

  // The runtime's world scale widens every measure.
  ASSERT_EQ(XRServer::of(t.tree())->set_world_scale(2.0f), Error::Ok);
  hands->sample_openxr(origin);
  EXPECT_NEAR(*value_as_float(right.surface->get_parameter("wrist_fade_m")), 0.06f, 1e-6f);

  // Without an origin both hands are hidden; in fixture mode sampling stops.
  hands->sample_openxr(nullptr);
  EXPECT_FALSE(right.rig->is_visible());
  hands->set_fixture_pose(1, Vec3(0, 1, 0), Vec3(0, 1, -0.1f), Vec3(0, 1, 0));
  hands->sample_openxr(nullptr);
  EXPECT_TRUE(right.rig->is_visible());
}

}  // namespace
}  // namespace orv::shell
