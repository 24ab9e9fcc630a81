// The twist-dispersal modifier: an end bone's twist spread over the chain
// before it, the end bone left where it was.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/twist_dispersal_modifier3d.h"

using namespace orv;

namespace {

// Each test builds a skeleton in its own scene tree, adds one dispersal chain, poses the hand and
// calls update_now once or twice. The pose that was set is the input, and final_bone_pose and
// final_bone_global_pose give the result to compare with it. The middle test needs no skeleton: it
// asks shares() directly how a twist is divided.
const Vec3 kX(1, 0, 0), kY(0, 1, 0);

// For a pure turn by a about y, q.y is sin(a/2) and q.w is cos(a/2), so this returns a.
float y_twist(const Quat& q) { return 2.0f * std::atan2(q.y, q.w); }

// A forearm along +y: "Lower", three twist bones and "Hand", 0.06 m apart.
Skeleton3D* add_forearm(Node* parent) {
  auto* s = parent->make_child<Skeleton3D>("Skeleton3D");
  int prev = -1;
  for (const char* name : {"Lower", "Twist1", "Twist2", "Twist3", "Hand"}) {
    const int b = s->add_bone(name);
    if (prev >= 0) {
      EXPECT_EQ(s->set_bone_parent(b, prev), Error::Ok);
      s->set_bone_rest(b, Transform3D::from_origin(Vec3(0, 0.06f, 0)));
    }
    prev = b;
  }
  // The rests must be in place first, since the poses are reset from them.
  s->reset_bone_poses();
  return s;
}

struct Case {
  const char* what;
  bool extend;
  TwistDispersalModifier3D::Dispersal dispersal;
  std::vector<float> expected;  // twist of Twist1, Twist2, Twist3, Hand (radians)
};

TEST(TwistDispersal, SpreadsTheEndBonesTwistAndKeepsTheEndBoneInPlace) {
  using D = TwistDispersalModifier3D::Dispersal;
  // Local twists add up along the chain: three bones at 0.3 already carry the 0.9 rad, so the
  // hand's own drops to 0. With the hand included, four bones take 0.225 each.
  const Case cases[] = {
      {"even over the bones before the hand", false, D::Even, {0.3f, 0.3f, 0.3f, 0.0f}},
      {"even, the hand keeping a share", true, D::Even, {0.225f, 0.225f, 0.225f, 0.225f}},
  };
  for (const Case& c : cases) {
    SceneTree tree(std::make_unique<ManualClock>());
    Skeleton3D* s = add_forearm(tree.root());
    auto* twist = s->make_child<TwistDispersalModifier3D>("ForearmTwist");
    twist->add_chain({"Twist1", "Hand", c.extend, true, c.dispersal, 0.5f});
    const int hand = s->find_bone("Hand");
    s->set_bone_pose_rotation(hand, Quat::from_axis_angle(kY, 0.9f));
    const Transform3D before = s->bone_global_pose(hand);
    s->update_now(0.0);
    const char* names[] = {"Twist1", "Twist2", "Twist3", "Hand"};
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(y_twist(s->final_bone_pose(s->find_bone(names[k])).rotation), c.expected[std::size_t(k)], 1e-5f)
          << c.what << " " << names[k];
    EXPECT_TRUE(s->final_bone_global_pose(hand).is_equal_approx(before, 1e-5f)) << c.what;
  }
}

TEST(TwistDispersal, WeightedSharesPeakAtTheirPosition) {
  TwistDispersalModifier3D::Chain chain{"a", "b", true, true, TwistDispersalModifier3D::Dispersal::Weighted, 0.85f};
  const std::vector<float> w = TwistDispersalModifier3D::shares(chain, 4);
  ASSERT_EQ(w.size(), 4u);
  float sum = 0.0f;
  for (float v : w) sum += v;
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  // With the bones at 0.25, 0.5, 0.75 and 1, the distances to the peak are 0.6, 0.35, 0.1 and
  // 0.15.
  EXPECT_LT(w[0], w[1]);
  EXPECT_LT(w[1], w[2]);
  EXPECT_GT(w[2], w[3]);  // 0.75 lies nearest the peak at 0.85
  chain.dispersal = TwistDispersalModifier3D::Dispersal::Even;
  // Even ignores the 0.85 still set in the chain, and 0.25 is exact in a float, so no tolerance is
  // needed.
  EXPECT_EQ(TwistDispersalModifier3D::shares(chain, 4), std::vector<float>(4, 0.25f));
}

TEST(TwistDispersal, OnlyTheTwistAboutTheForearmMovesMeasuredFromRest) {
  SceneTree tree(std::make_unique<ManualClock>());
  Skeleton3D* s = add_forearm(tree.root());
  const int hand = s->find_bone("Hand");
  s->set_bone_rest(hand, Transform3D(Quat::from_axis_angle(kY, 0.5f), Vec3(0, 0.06f, 0)));
  auto* twist = s->make_child<TwistDispersalModifier3D>("ForearmTwist");
  twist->add_chain({"Twist1", "Hand", false, true, TwistDispersalModifier3D::Dispersal::Even, 0.5f});
  // The hand bends 0.4 rad about x and twists 0.6 rad past its rest.
  s->set_bone_pose_rotation(hand, Quat::from_axis_angle(kY, 1.1f) * Quat::from_axis_angle(kX, 0.4f));
  const Transform3D before = s->bone_global_pose(hand);
  s->update_now(0.0);
  EXPECT_TRUE(s->final_bone_global_pose(hand).is_equal_approx(before, 1e-5f));
  float spread = 0.0f;
  for (const char* b : {"Twist1", "Twist2", "Twist3"}) spread += y_twist(s->final_bone_pose(s->find_bone(b)).rotation);
  // 1.1 less the rest's 0.5 is 0.6, or 0.2 per bone; the bend about x adds nothing.
  EXPECT_NEAR(spread, 0.6f, 1e-4f);
  // A chain whose root is not above the end bone does nothing.
  twist->chains()[0].root_bone = "Hand";
  twist->chains()[0].end_bone = "Twist1";
  s->update_now(0.0);
  // Twist1 was never posed itself, so this also shows that its share from the previous update did
  // not stay behind.
  EXPECT_TRUE(s->final_bone_pose(s->find_bone("Twist1")).rotation.same_rotation(Quat()));
}

}  // namespace
