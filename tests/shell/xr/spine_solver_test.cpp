#include "shell/xr/ik/spine_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/math/rng.h"
#include "engine/math/scalar.h"
#include "shell/xr/ik/ik_helper.h"

namespace orv::shell {
namespace {

const Vec3 kY(0, 1, 0);

// The straight vertical torso: joints 0.1, 0.12, 0.14 and 0.12 m apart from
// the hips, the head 0.1 m above the last.
std::vector<SpineBone> torso(std::vector<float> offsets = {0.1f, 0.12f, 0.14f, 0.12f, 0.1f}) {
  std::vector<SpineBone> bones;
  for (std::size_t i = 0; i < offsets.size(); ++i)
    bones.push_back({int(i) + 1, Transform3D::from_origin(Vec3(0, offsets[i], 0))});
  return bones;
}

SpineChain built(const SpineSettings& settings = {}) {
  SpineChain chain;
  EXPECT_EQ(chain.build(torso(), -1, settings), SpineChainError::Ok);
  return chain;
}

// A goal the chain can reach from its first joint, leaning up to `lean`
// off the vertical.
Vec3 reachable_goal(Rng& rng, double lean) {
  // One draw per statement: the order of arguments is the compiler's choice.
  const float x = float(rng.randf_range(-lean, lean));
  const float z = float(rng.randf_range(-lean, lean));
  Vec3 dir(x, 1.0f, z);
  return Vec3(0, 0.1f, 0) + normalized(dir) * float(rng.randf_range(0.3, 0.47));
}

// The twist angle of a rotation about +y.
double twist_about_y(const Quat& q) { return 2.0 * std::atan2(double(q.y), double(q.w)); }

TEST(SpineChain, WeightsAlongTheChain) {
  SpineChain chain = built();
  EXPECT_NEAR(chain.total_length(), 0.48, 1e-6);
  EXPECT_TRUE(is_equal_approx(chain.rest_leaf().origin, Vec3(0, 0.58f, 0)));
  EXPECT_EQ(chain.first_id(), 1);
  const struct {
    double progress, root, leaf;
  } expected[] = {{0.208333, 0.583333, 0.0}, {0.458333, 0.083333, 0.0}, {0.75, 0.0, 0.5}, {1.0, 0.0, 1.0}};
  ASSERT_EQ(chain.joints().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const SpineJoint& j = chain.joints()[i];
    EXPECT_NEAR(j.root_influence, expected[i].root, 1e-5) << i;
    EXPECT_NEAR(j.leaf_influence, expected[i].leaf, 1e-5) << i;
    EXPECT_NEAR(j.twist_influence, expected[i].progress, 1e-5) << i;
  }
  EXPECT_NEAR(chain.joints()[0].next_distance, 0.12, 1e-6);
  EXPECT_NEAR(chain.joints()[3].next_distance, 0.1, 1e-6);
  EXPECT_NEAR(chain.joints()[0].total_length, 0.38, 1e-6);
  EXPECT_NEAR(chain.joints()[3].total_length, 0.0, 1e-6);
}

TEST(SpineChain, ChestBoneSharesTheTwistFromItsStart) {
  SpineSettings settings;
  settings.twist_start = 0.2;
  SpineChain chain;
  // Chest is the third joint: 0.14 + 0.12 from it to the head's parent, so
  // the part below the chest is 0.22 of 0.48 and the chest twist starts at
  // 0.2 / (0.22 / 0.48).
  ASSERT_EQ(chain.build(torso(), 3, settings), SpineChainError::Ok);
  ASSERT_TRUE(chain.chest_joint().has_value());
  EXPECT_EQ(chain.chest_joint()->id, 3);
  EXPECT_NEAR(chain.chest_twist_start(), 0.2 / (0.22 / 0.48), 1e-6);
  // Without a chest in the chain the chest weights are off.
  ASSERT_EQ(chain.build(torso(), 42, settings), SpineChainError::Ok);
  EXPECT_FALSE(chain.chest_joint().has_value());
  EXPECT_DOUBLE_EQ(chain.chest_twist_start(), 1.0);
  for (const SpineJoint& j : chain.joints()) EXPECT_EQ(j.chest_twist_influence, 0.0);
}

TEST(SpineChain, ChainsThatCannotBeBuilt) {
  const struct {
    const char* what;
    std::vector<float> offsets;
    SpineChainError error;
  } cases[] = {
      {"the leaf alone", {0.1f}, SpineChainError::Empty},
      {"no length at all", {0.0f, 0.0f, 0.0f}, SpineChainError::ZeroLength},
      {"a joint on the one before it", {0.1f, 0.12f, 0.0f, 0.12f, 0.1f}, SpineChainError::ZeroSegment},
      {"a head on its parent", {0.1f, 0.12f, 0.14f, 0.12f, 0.0f}, SpineChainError::ZeroSegment},
  };
  for (const auto& c : cases) {
    SpineChain chain;
    EXPECT_EQ(chain.build(torso(c.offsets), -1, {}), c.error) << c.what;
    EXPECT_TRUE(chain.joints().empty()) << c.what;
    EXPECT_TRUE(chain.solve_ifabrik(Transform3D(), Transform3D(), Transform3D(), false).rotations.empty()) << c.what;
  }
}

TEST(SpineChain, HeadTwistIsSharedAlongTheChain) {
  SpineChain chain = built();
  Transform3D goal(Quat::from_axis_angle(kY, 1.2f), Vec3(0, 0.58f, 0));
  SpineSolve solve = chain.solve_ifabrik(Transform3D(), goal, goal, false);
  EXPECT_EQ(solve.iterations, 1);
  const double expected[] = {0.25, 0.435, 0.386, 0.129};
  double total = 0.0;
  ASSERT_EQ(solve.rotations.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(twist_about_y(solve.rotations[i]), expected[i], 1e-3) << i;
    total += twist_about_y(solve.rotations[i]);
  }
  EXPECT_NEAR(total, 1.2, 1e-4);
}

TEST(SpineChain, PreBendOnlyForGoalsNearerThanTheRestLength) {
  SpineChain chain = built();
  for (float height : {0.58f, 0.9f}) {
    std::vector<Vec3> start = chain.start_points(Transform3D(), Transform3D(Quat(), Vec3(0, height, 0)));
    for (const Vec3& p : start) EXPECT_NEAR(std::abs(p.x) + std::abs(p.z), 0.0f, 1e-5f) << height;
  }
  std::vector<Vec3> bent = chain.start_points(Transform3D(), Transform3D(Quat(), Vec3(0, 0.5f, 0)));
  // The middle joints start pushed along (0, 15, -15), less where the hip
  // and the goal carry them.
  EXPECT_LT(bent[1].z, -0.01f);
  EXPECT_LT(bent[2].z, -0.01f);
  EXPECT_NEAR(bent[0].z, 0.0f, 1e-6f);
  chain.chain_curve_direction = Vec3(0, 0, 15);
  EXPECT_GT(chain.start_points(Transform3D(), Transform3D(Quat(), Vec3(0, 0.5f, 0)))[1].z, 0.01f);
}

TEST(SpineChain, SolvedPointsKeepTheirDistancesAndReachTheGoal) {
  Rng rng(99);
  SpineChain chain = built();
  int stopped_early = 0;
  for (int i = 0; i < 100; ++i) {
    const Vec3 goal = reachable_goal(rng, 0.3);
    Transform3D target(Quat::from_axis_angle(kY, float(rng.randf_range(-1, 1))), goal);
    SpineSolve solve = chain.solve_ifabrik(Transform3D(), target, target, false);
    ASSERT_EQ(solve.points.size(), 4u);
    EXPECT_TRUE(is_equal_approx(solve.points[0], Vec3(0, 0.1f, 0)));
    for (std::size_t k = 1; k < 4; ++k)
      EXPECT_NEAR(length(solve.points[k] - solve.points[k - 1]), chain.joints()[k].prev_distance, 1e-4) << i;
    // Near full stretch the passes creep in slowly: a solve that ran out of
    // passes is only held to a millimetre and a half.
    const double tolerance =
        solve.iterations < SpineChain::DEFAULT_LOOP_LIMIT ? SpineChain::DEFAULT_THRESHOLD + 1e-5 : 1.5e-3;
    EXPECT_NEAR(length(goal - solve.points[3]), 0.1, tolerance) << i;
    stopped_early += solve.iterations < SpineChain::DEFAULT_LOOP_LIMIT;
    for (const Quat& q : solve.rotations) EXPECT_TRUE(q.is_finite() && q.is_normalized()) << i;
  }
  EXPECT_GT(stopped_early, 90);
}

// The rebuilt rotations, written as local poses, lay the chain along the
// solved points: the head lands on an untwisted goal.
TEST(SpineChain, RotationsLayTheChainOnTheSolvedPoints) {
  Rng rng(5);
  SpineChain chain = built();
  for (int i = 0; i < 100; ++i) {
    const Vec3 goal = reachable_goal(rng, 0.4);
    Transform3D target(Quat(), goal);
    SpineSolve solve = chain.solve_ifabrik(Transform3D(), target, target, false);
    Quat global;
    Vec3 p(0, 0.1f, 0);
    for (std::size_t k = 0; k < 4; ++k) {
      global = global * solve.rotations[k];
      p += global.xform(Vec3(0, float(chain.joints()[k].next_distance), 0));
      if (k + 1 < 4) {
        EXPECT_TRUE(is_equal_approx(p, solve.points[k + 1], 1e-3f)) << i << " joint " << k;
      }
    }
    EXPECT_TRUE(is_equal_approx(p, goal, 1e-3f)) << i;
  }
}

TEST(SpineChain, ReachPullsTheHipAfterAFarGoal) {
  SpineChain chain = built();
  const struct { float goal_height, hip_height; } cases[] = {{1.0f, 0.42f}, {0.5f, 0.0f}, {0.58f, 0.0f}};
  for (const auto& c : cases) {
    TorsoGoals goals;
    goals.head.origin = Vec3(0, c.goal_height, 0);
    goals.twist = goals.head;
    chain.reach(goals, Vec3(0.0f));
    EXPECT_TRUE(is_equal_approx(goals.hip.origin, Vec3(0, c.hip_height, 0))) << c.goal_height;
    EXPECT_TRUE(is_equal_approx(goals.head.origin, Vec3(0, c.goal_height, 0))) << c.goal_height;
  }
}

TEST(SpineChain, ASteeringChestShiftsTheHeadGoalWithinBounds) {
  SpineChain chain;
  ASSERT_EQ(chain.build(torso(), 3, {}), SpineChainError::Ok);
  TorsoGoals goals;
  goals.use_chest_twist = true;
  goals.head.origin = Vec3(0, 1.0f, 0);
  goals.twist.origin = Vec3(0.1f, 0.3f, 1.0f);
  chain.reach(goals, Vec3(0, 0.36f, 0));
  // The hip moved up 0.42 and the chest goal with it; the head goal follows
  // the chest's offset from the chest bone, each axis at most 0.3.
  EXPECT_TRUE(is_equal_approx(goals.hip.origin, Vec3(0, 0.42f, 0)));
  EXPECT_TRUE(is_equal_approx(goals.twist.origin, Vec3(0.1f, 0.72f, 1.0f)));
  EXPECT_TRUE(is_equal_approx(goals.head.origin, Vec3(0.1f, 1.3f, 0.3f)));
}

}  // namespace
}  // namespace orv::shell
