#include "shell/xr/ik/limb_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/math/rng.h"
#include "engine/math/scalar.h"

namespace orv::shell {
namespace {

const Vec3 kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);

double deg(double d) { return d * kPi / 180.0; }

// A limb whose bones point along +y: `upper_len` from the upper joint to
// the lower bone, `lower_len` from there to the leaf, split over `twists`
// forearm bones in between.
struct TestLimb {
  float upper_len = 0.28f;
  float lower_len = 0.25f;
  int twists = 0;

  LimbRest rest() const {
    LimbRest r;
    r.upper = Vec3(0.02f, 0.1f, 0.0f);  // the shoulder offset is not along y: only its position matters
    r.lower = Vec3(0, upper_len, 0);
    float piece = lower_len / float(twists + 1);
    r.lower_extra_bones = Transform3D::from_origin(Vec3(0, piece * float(twists), 0));
    r.leaf = Vec3(0, piece, 0);
    return r;
  }

  // The leaf's skeleton-space pose once the rotations are written: the
  // bones in between keep their rest position and no rotation.
  Transform3D leaf_pose(const Transform3D& parent, const LimbRotations& rot) const {
    LimbRest r = rest();
    Transform3D upper = parent * Transform3D(rot.upper, r.upper);
    Transform3D lower = upper * Transform3D(rot.lower, r.lower);
    float piece = lower_len / float(twists + 1);
    for (int i = 0; i < twists; ++i) lower = lower * Transform3D::from_origin(Vec3(0, piece, 0));
    return lower * Transform3D(rot.leaf, r.leaf);
  }
  Vec3 upper_joint(const Transform3D& parent) const { return parent.xform(rest().upper); }
};

Quat random_rotation(Rng& rng) {
  // One draw per statement: the order of arguments is the compiler's choice.
  const float x = float(rng.randfn());
  const float y = float(rng.randfn());
  const float z = float(rng.randfn());
  const float angle = float(rng.randf_range(-kPi, kPi));
  return Quat::from_axis_angle(Vec3(x, y, z), angle);
}

Vec3 random_direction(Rng& rng) {
  Vec3 v;
  do {
    const float x = float(rng.randfn());
    const float y = float(rng.randfn());
    const float z = float(rng.randfn());
    v = Vec3(x, y, z);
  } while (length_squared(v) < 1e-4f);
  return normalized(v);
}

TEST(LimbSolver, LawOfCosines) {
  const struct {
    float a, b, c;
    double alpha, beta;
  } cases[] = {
      {0.28f, 0.25f, 0.4f, 0.667668, 1.433941},  // 38.25 and 82.16 degrees
      {0.28f, 0.25f, 0.01f, 0.0, kPi},           // nearer than the difference: fully folded
      {0.28f, 0.25f, 0.6f, 0.0, 0.0},            // beyond reach: straight
      {0.3f, 0.3f, 0.3f, kPi / 3, 2 * kPi / 3},
  };
  for (const auto& c : cases) {
    LimbAngles got = LimbSolver::trig_angles(Vec3(0, c.a, 0), Vec3(c.b, 0, 0), Vec3(0, 0, c.c));
    EXPECT_NEAR(got.alpha, c.alpha, 1e-5) << c.c;
    EXPECT_NEAR(got.beta, c.beta, 1e-5) << c.c;
  }
}

// Each row is one call on the state the previous row left.
TEST(LimbSolver, TwistWrapsAtTheInflectionPointWithOverflow) {
  const struct {
    const char* what;
    int mirror;
    double inflection_offset;
    double theta_deg;
    double expect_deg;
    int expect_state;
  } steps[] = {
      {"arm defaults wrap every positive twist below zero", 1, kPi, 10, -350, -1},
      {"a negative twist stays", 1, kPi, -10, -10, 0},
      {"mirrored, a negative twist wraps above zero", -1, kPi, -10, 350, 1},
      {"mirrored, a positive twist stays", -1, kPi, 10, 10, 0},
      {"approaching the wrap point arms the overflow", 1, 0.0, 170, 170, 1},
      {"past it the twist runs on instead of flipping", 1, 0.0, -175, 185, 1},
      {"beyond the overflow band it flips and disarms", 1, 0.0, -130, -130, 0},
  };
  LimbSolver solver;
  for (const auto& s : steps) {
    solver.mirror_factor = s.mirror;
    solver.settings.twist_inflection_point_offset = s.inflection_offset;
    double got = solver.wrap_twist(deg(s.theta_deg), true);
    EXPECT_NEAR(got, deg(s.expect_deg), 1e-9) << s.what;
    EXPECT_EQ(solver.overflow_state, s.expect_state) << s.what;
  }
  // Without `apply` only the state moves.
  LimbSolver fresh;
  EXPECT_DOUBLE_EQ(fresh.wrap_twist(deg(10), false), deg(10));
  EXPECT_EQ(fresh.overflow_state, -1);
}

TEST(LimbSolver, DefaultPoleFramesAndPoints) {
  LimbSettings s;
  EXPECT_TRUE(s.pole_offset.is_equal_approx(Quat(0.113039f, -0.065263f, 0.495722f, 0.858616f), 1e-5f));
  EXPECT_TRUE(s.arm_shoulder_pole_offset.is_equal_approx(Quat(0, 0, -0.629320f, 0.777146f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(s.arm_shoulder_pole_offset.xform(kY), Vec3(0.978148f, 0.207912f, 0), 1e-5f));
  // The explicit pole lies 1000 units along the pole node's +x for a left
  // limb and its -x for a mirrored one.
  LimbSolver left, right;
  right.mirror_factor = -1;
  Transform3D pole(Quat::from_axis_angle(kZ, float(kPi / 2)), Vec3(1, 2, 3));  // +x of the node is world +y
  EXPECT_TRUE(is_equal_approx(left.explicit_pole_point(pole), Vec3(1, 1002, 3), 1e-2f));
  EXPECT_TRUE(is_equal_approx(right.explicit_pole_point(pole), Vec3(1, -998, 3), 1e-2f));
}

// Random reachable targets, random parent poses and settings: the leaf lands
// on the target position with the target's orientation, whatever the pole.
// The shoulder's turn moves the upper joint, so a target drawn near the
// folded end can fall out of reach of the turned limb: such draws are
// counted, not checked, and nearly every draw must stay checked.
TEST(LimbSolver, LeafReachesEveryReachableTarget) {
  Rng rng(20240611);
  int out_of_reach = 0;
  for (int i = 0; i < 400; ++i) {
    TestLimb limb;
    limb.upper_len = float(rng.randf_range(0.2, 0.35));
    limb.lower_len = float(rng.randf_range(0.2, 0.35));
    limb.twists = int(rng.randi_range(0, 3));
    LimbSolver solver;
    solver.rest = limb.rest();
    solver.mirror_factor = rng.randf() < 0.5 ? 1 : -1;
    solver.settings.target_rotation_influence = rng.randf_range(0.0, 1.0);
    solver.settings.lower_limb_twist = rng.randf_range(0.0, 1.0);

    const Quat parent_turn = random_rotation(rng);
    const float parent_x = float(rng.randf_range(-1, 1));
    const float parent_y = float(rng.randf_range(0, 2));
    Transform3D parent(parent_turn, Vec3(parent_x, parent_y, 0));
    Vec3 joint = limb.upper_joint(parent);
    float near_end = std::abs(limb.upper_len - limb.lower_len) + 0.01f;
    float far_end = limb.upper_len + limb.lower_len - 0.01f;
    const Vec3 goal_dir = random_direction(rng);
    Vec3 goal = joint + goal_dir * float(rng.randf_range(near_end, far_end));
    Transform3D target(random_rotation(rng), goal);

    bool has_pole = rng.randf() < 0.5;
    Vec3 pole = joint + random_direction(rng) * 2.0f;
    Transform3D root = parent;
    Vec3 hinge = solver.get_joint_axis(root, target, has_pole, pole);
    if (rng.randf() < 0.5) {
      ShoulderTurn turn = solver.shoulder(parent, hinge, target, nullptr);
      root = turn.root;
      hinge = turn.joint_axis;
    }
    const float reach = length(goal - limb.upper_joint(root));
    if (reach < std::abs(limb.upper_len - limb.lower_len) + 1e-3f || reach > limb.upper_len + limb.lower_len - 1e-3f) {
      ++out_of_reach;
      continue;
    }
    LimbRotations rot = solver.solve_trig_ik_redux(root, target, hinge);
    Transform3D leaf = limb.leaf_pose(root, rot);
    ASSERT_TRUE(is_equal_approx(leaf.origin, target.origin, 2e-4f)) << "case " << i << " pole " << has_pole;
    ASSERT_TRUE(leaf.basis.is_equal_approx(target.basis, 2e-3f)) << "case " << i << " pole " << has_pole;
  }
  EXPECT_LT(out_of_reach, 20);
}

TEST(LimbSolver, WithoutTargetRotationInfluenceTheHingeStaysInThePolePlane) {
  Rng rng(7);
  TestLimb limb;
  for (int i = 0; i < 50; ++i) {
    LimbSolver solver;
    solver.rest = limb.rest();
    solver.settings.target_rotation_influence = 0.0;
    Transform3D parent(random_rotation(rng), Vec3(0, 1.4f, 0));
    Vec3 joint = limb.upper_joint(parent);
    const Quat target_turn = random_rotation(rng);
    Transform3D target(target_turn, joint + random_direction(rng) * 0.4f);
    Vec3 pole = joint + random_direction(rng);
    Vec3 hinge = solver.get_joint_axis(parent, target, true, pole);
    LimbRotations rot = solver.solve_trig_ik_redux(parent, target, hinge);
    Transform3D upper = parent * Transform3D(rot.upper, limb.rest().upper);
    Vec3 elbow = upper.xform(limb.rest().lower);
    Vec3 normal = normalized(glm::cross(target.origin - joint, pole - joint));
    EXPECT_NEAR(glm::dot(elbow - joint, normal), 0.0f, 1e-4f) << i;
  }
}

TEST(LimbSolver, BeyondReachTheLimbIsStraightAndStretches) {
  const struct {
    double reach_times, stretchiness, factor;
  } cases[] = {{0.9, 0.45, 1.0}, {1.2, 0.45, 1.2}, {2.0, 0.45, 1.45}, {2.0, 0.0, 1.0}};
  TestLimb limb;
  limb.twists = 3;
  for (const auto& c : cases) {
    LimbSolver solver;
    solver.rest = limb.rest();
    solver.settings.stretchiness = c.stretchiness;
    Transform3D parent(Quat(), Vec3(0, 1.4f, 0));
    Vec3 joint = limb.upper_joint(parent);
    Vec3 dir = normalized(Vec3(0.3f, -0.2f, 0.9f));
    float reach = limb.upper_len + limb.lower_len;
    Transform3D target(Quat(), joint + dir * float(reach * c.reach_times));
    LimbRotations rot = solver.solve_trig_ik_redux(parent, target, solver.get_joint_axis(parent, target, false, {}));
    Vec3 leaf = limb.leaf_pose(parent, rot).origin;
    if (c.reach_times >= 1.0) {
      EXPECT_TRUE(is_equal_approx(leaf, joint + dir * reach, 1e-4f)) << c.reach_times;
    }
    EXPECT_NEAR(solver.stretch_factor(target.origin, joint, leaf), c.factor, 1e-4) << c.reach_times;
  }
}

TEST(LimbSolver, TargetAtTheUpperJointGivesAFiniteFold) {
  TestLimb limb;
  LimbSolver solver;
  solver.rest = limb.rest();
  Transform3D parent(Quat(), Vec3(0, 1.4f, 0));
  Transform3D target(Quat(), limb.upper_joint(parent));
  for (bool pole : {false, true}) {
    Vec3 hinge = solver.get_joint_axis(parent, target, pole, target.origin);
    LimbRotations rot = solver.solve_trig_ik_redux(parent, target, hinge);
    EXPECT_TRUE(is_finite(hinge)) << pole;
    EXPECT_TRUE(rot.upper.is_finite() && rot.lower.is_finite() && rot.leaf.is_finite()) << pole;
  }
}

TEST(LimbSolver, ShoulderTurnReexpressesTheHinge) {
  TestLimb limb;
  LimbSolver solver;
  solver.rest = limb.rest();
  Transform3D parent(Quat::from_axis_angle(kY, 0.3f), Vec3(0.18f, 1.4f, 0));
  Transform3D target(Quat(), Vec3(0.5f, 1.3f, 0.4f));
  Vec3 hinge = solver.get_joint_axis(parent, target, false, {});
  ShoulderTurn turn = solver.shoulder(parent, hinge, target, nullptr);
  EXPECT_TRUE(is_equal_approx(turn.root.origin, parent.origin));
  EXPECT_TRUE(is_equal_approx(turn.rotation.xform(turn.joint_axis), hinge, 1e-5f));
  EXPECT_FALSE(turn.rotation.same_rotation(Quat()));
  solver.settings.arm_shoulder_influence = 0.0;
  EXPECT_TRUE(solver.shoulder(parent, hinge, target, nullptr).rotation.same_rotation(Quat()));
}

TEST(LimbSolver, DynamicPoleMirrorsAcrossTheBody) {
  TestLimb limb;
  LimbSolver left, right;
  left.rest = right.rest = limb.rest();
  right.mirror_factor = -1;
  Transform3D hips(Quat(), Vec3(0, 1.0f, 0)), head(Quat(), Vec3(0, 1.6f, 0));
  for (float forward : {0.0f, -0.6f}) {
    // The rig faces +z with +x to its left.
    Transform3D parent_l(Quat(), Vec3(0.18f, 1.45f, 0)), parent_r(Quat(), Vec3(-0.18f, 1.45f, 0));
    Transform3D target_l(Quat(), Vec3(0.3f, 1.2f, forward)), target_r(Quat(), Vec3(-0.3f, 1.2f, forward));
    Vec3 l = left.dynamic_pole(hips, head, parent_l, target_l);
    Vec3 r = right.dynamic_pole(hips, head, parent_r, target_r);
    // Mirrored up to the small forward nudge that keeps the side axis defined.
    EXPECT_TRUE(is_equal_approx(l, Vec3(-r.x, r.y, r.z), 3e-3f)) << forward;
    EXPECT_GT(l.x, 0.1f) << forward;
  }
  // Reaching along the target's own +z blends toward the point beside the head.
  Transform3D parent(Quat(), Vec3(0.18f, 1.45f, 0));
  Vec3 low = left.dynamic_pole(hips, head, parent, Transform3D(Quat(), Vec3(0.18f, 1.45f, -0.5f)));
  Vec3 high = left.dynamic_pole(hips, head, parent, Transform3D(Quat(), Vec3(0.18f, 1.45f, 0.5f)));
  EXPECT_LT(low.y, 1.0f);
  EXPECT_GT(high.y, low.y + 0.5f);
}

TEST(LimbSolver, ZeroSegmentsAreReported) {
  TestLimb limb;
  LimbRest ok = limb.rest();
  EXPECT_FALSE(ok.has_zero_segment());
  LimbRest no_leaf = ok;
  no_leaf.leaf = Vec3(0.0f);
  no_leaf.lower_extra_bones = Transform3D();
  EXPECT_TRUE(no_leaf.has_zero_segment());
  LimbRest no_lower = ok;
  no_lower.lower = Vec3(0.0f);
  EXPECT_TRUE(no_lower.has_zero_segment());
}

TEST(LimbSolver, EditorDefaults) {
  LimbSettings s;
  s.assign_leg_defaults();
  EXPECT_DOUBLE_EQ(s.lower_twist_offset, kPi);
  EXPECT_DOUBLE_EQ(s.target_rotation_influence, 0.5);
  EXPECT_TRUE(s.pole_offset.same_rotation(Quat::from_axis_angle(kZ, float(kPi))));
  EXPECT_EQ(s.target_position_influence, Vec3(0.0f));
  s.stretchiness = 0.45;
  s.assign_arm_defaults();
  LimbSettings d;
  EXPECT_DOUBLE_EQ(s.lower_twist_offset, d.lower_twist_offset);
  EXPECT_DOUBLE_EQ(s.roll_offset, d.roll_offset);
  EXPECT_TRUE(s.pole_offset.is_equal_approx(d.pole_offset));
  EXPECT_DOUBLE_EQ(s.stretchiness, 0.45);  // not one of the twist and pole settings
}

}  // namespace
}  // namespace orv::shell
