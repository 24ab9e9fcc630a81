#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "physics_fixture.h"

using namespace orv;
using orv::test::kTickMs;
using orv::test::PhysicsScene;

namespace {

constexpr double kStep = 1.0 / 60.0;

// A basketball-like ball: 0.22 m across, 0.85 kg, bouncy, looking for
// layer 1 (on no layer unless given one), reporting up to 12 contacts.
RigidBody* ball(PhysicsScene& s, const Vec3& at, std::uint32_t layer = 0) {
  auto* b = s.body<RigidBody>("Ball", Shape::sphere(0.11f), at, layer, 1);
  EXPECT_EQ(b->set_mass(0.85f), Error::Ok);
  EXPECT_EQ(b->set_bounce(0.8f), Error::Ok);
  EXPECT_EQ(b->set_friction(0.28f), Error::Ok);
  b->set_continuous_collision(true);
  b->set_max_contacts_reported(12);
  return b;
}

struct Seen {
  std::uint64_t step = 0;
  Transform3D transform;
  Vec3 velocity{0.0f};
  std::vector<ContactPoint> contacts;
};

}  // namespace

TEST(BodyStepCallback, TheBallSeesItsBounceContactInTheStepTheBounceHappens) {
  PhysicsScene s;
  StaticBody* floor = s.floor();
  RigidBody* b = ball(s, Vec3(0.2f, 0.6f, -0.1f));
  std::vector<Seen> seen;
  b->set_step_callback([&](BodyState& st) {
    seen.push_back(Seen{s.world.step_count(), st.transform(), st.linear_velocity(),
                        std::vector<ContactPoint>(st.contacts().begin(), st.contacts().end())});
  });
  s.seconds(0.6);

  auto first = std::find_if(seen.begin(), seen.end(), [](const Seen& e) { return !e.contacts.empty(); });
  ASSERT_NE(first, seen.end()) << "no contact in 0.6 s";
  ASSERT_NE(first, seen.begin());
  const Seen& before = *(first - 1);
  // One step earlier the ball was still falling free, at the speed of its drop.
  EXPECT_TRUE(before.contacts.empty());
  EXPECT_EQ(before.step + 1, first->step);
  EXPECT_LT(before.velocity.y, -2.5f);
  // In the contact's own step the bounce has already turned it upward, at
  // about the floor's share of the bounce.
  EXPECT_GT(first->velocity.y, 0.5f * 0.8f * -before.velocity.y);

  const ContactPoint& c = first->contacts.front();
  EXPECT_EQ(c.collider, floor);
  EXPECT_EQ(c.body, floor->body_id());
  EXPECT_TRUE(is_equal_approx(c.normal, Vec3(0, 1, 0), 1e-3f));
  EXPECT_NEAR(c.position.y, 0.0f, 0.01f);  // on the floor's top
  EXPECT_NEAR(c.position.x, 0.2f, 1e-3f);
  EXPECT_NEAR(c.position.z, -0.1f, 1e-3f);
  // The point on the ball is its lowest point, in world coordinates, where
  // the step found it before it moved the ball.
  EXPECT_TRUE(is_equal_approx(c.local_position, before.transform.origin - Vec3(0, 0.11f, 0), 1e-3f))
      << c.local_position.x << "," << c.local_position.y << "," << c.local_position.z << " start "
      << before.transform.origin.y << " end " << first->transform.origin.y;
  EXPECT_TRUE(is_equal_approx(c.collider_velocity, Vec3(0.0f), 1e-6f));
  EXPECT_GT(c.impulse, 0.0f);
}

TEST(BodyStepCallback, StateGivesTheStepTheGravityItAppliedAndTheVelocityOfAnyPoint) {
  PhysicsScene s;
  // A falling box with half the world's gravity, and a spinning one that
  // gravity leaves alone.
  auto* falling = s.body<RigidBody>("Falling", Shape::box(Vec3(0.2f)), Vec3(-3, 5, 0));
  ASSERT_EQ(falling->set_gravity_scale(0.5f), Error::Ok);
  auto* spinning = s.body<RigidBody>("Spinning", Shape::box(Vec3(0.4f, 0.2f, 0.3f)), Vec3(3, 5, 0));
  ASSERT_EQ(spinning->set_gravity_scale(0.0f), Error::Ok);
  spinning->set_linear_velocity(Vec3(1.0f, 0.0f, -0.5f));
  spinning->set_angular_velocity(Vec3(0.0f, 0.0f, 3.0f));

  std::vector<Vec3> fall_velocity;
  falling->set_step_callback([&](BodyState& st) {
    EXPECT_DOUBLE_EQ(st.step(), kStep);
    EXPECT_TRUE(is_equal_approx(st.total_gravity(), Vec3(0, -4.9f, 0), 1e-5f));
    fall_velocity.push_back(st.linear_velocity());
  });
  std::vector<Transform3D> spin_pose;
  std::vector<Vec3> velocity_at_tip, velocity_at_offset;
  const Vec3 tip_local(0.2f, 0.1f, 0.0f);  // a point fixed in the box, off its centre
  spinning->set_step_callback([&](BodyState& st) {
    EXPECT_TRUE(is_equal_approx(st.total_gravity(), Vec3(0.0f), 1e-6f));
    spin_pose.push_back(st.transform());
    const Vec3 tip = st.transform().xform(tip_local);
    velocity_at_tip.push_back(st.velocity_at(tip));
    velocity_at_offset.push_back(st.velocity_at_local_position(tip - st.center_of_mass()));
  });
  s.seconds(0.5);
  ASSERT_EQ(fall_velocity.size(), 30u);
  ASSERT_EQ(spin_pose.size(), 30u);
  for (std::size_t k = 0; k + 1 < fall_velocity.size(); ++k) {
    // Each step adds exactly this step's gravity.
    EXPECT_TRUE(is_equal_approx(fall_velocity[k + 1] - fall_velocity[k], Vec3(0, -4.9f, 0) * float(kStep), 1e-4f)) << k;
  }
  for (std::size_t k = 1; k + 1 < spin_pose.size(); ++k) {
    // The velocity of a point of the box is how that point really moves
    // between steps (central difference), the turn included.
    const Vec3 moved = (spin_pose[k + 1].xform(tip_local) - spin_pose[k - 1].xform(tip_local)) / float(2.0 * kStep);
    EXPECT_TRUE(is_equal_approx(velocity_at_tip[k], moved, 2e-3f))
        << k << ": " << velocity_at_tip[k].x << "," << velocity_at_tip[k].y << "," << velocity_at_tip[k].z << " vs "
        << moved.x << "," << moved.y << "," << moved.z;
    EXPECT_TRUE(is_equal_approx(velocity_at_offset[k], velocity_at_tip[k], 1e-5f)) << k;
    // The turn shows: the point does not move with the centre.
    EXPECT_GT(length(velocity_at_tip[k] - Vec3(1.0f, 0.0f, -0.5f)), 0.5f);
  }
}

TEST(BodyStepCallback, WhatTheCallbackSetsGoesIntoTheNextStepAndTheNode) {
  PhysicsScene s;
  s.world.set_gravity(Vec3(0.0f));
  auto* body = s.body<RigidBody>("Body", Shape::sphere(0.1f), Vec3(0, 1, 0));
  int calls = 0;
  body->set_step_callback([&](BodyState& st) {
    ++calls;
    if (calls == 3) st.set_linear_velocity(Vec3(0, 6, 0));
    if (calls == 10) st.set_transform(Transform3D::from_origin(Vec3(4, 2, 1)));
  });
  s.seconds(3 * kStep);
  const float y3 = body->global_position().y;
  EXPECT_EQ(calls, 3);
  EXPECT_NEAR(y3, 1.0f, 1e-5f);  // set after the move of its own step
  s.tree.step(kTickMs);
  EXPECT_NEAR(body->global_position().y - y3, float(6.0 * kStep), 1e-4f);
  EXPECT_TRUE(is_equal_approx(body->linear_velocity(), Vec3(0, 6, 0), 1e-4f));
  s.seconds(6 * kStep);
  EXPECT_EQ(calls, 10);
  // A teleport is where the node is at the end of that step.
  EXPECT_TRUE(is_equal_approx(body->global_position(), Vec3(4, 2, 1), 1e-5f));
  s.tree.step(kTickMs);
  EXPECT_TRUE(is_equal_approx(body->global_position(), Vec3(4, 2.0f + float(6.0 * kStep), 1), 1e-4f));

  // Removed, it is not called any more; a body that frees itself inside its
  // own callback is simply gone.
  ASSERT_EQ(calls, 11);
  body->set_step_callback({});
  EXPECT_FALSE(body->has_step_callback());
  s.seconds(0.1);
  EXPECT_EQ(calls, 11);
  auto* other = s.body<RigidBody>("Other", Shape::sphere(0.1f), Vec3(0, 3, 0));
  Ref<RigidBody> alive(other);
  other->set_step_callback([&](BodyState&) { other->free_now(); });
  s.seconds(0.1);
  EXPECT_FALSE(alive);
  EXPECT_EQ(s.world.body_count(), 1);
}

TEST(BodyStepCallback, AContactOnAMovingPlatformCarriesThePlatformsVelocity) {
  PhysicsScene s;
  auto* platform = s.body<KinematicBody>("Platform", Shape::box(Vec3(6, 0.2f, 6)), Vec3(0, -0.1f, 0));
  RigidBody* b = ball(s, Vec3(0, 0.111f, 0));
  Vec3 collider_velocity(0.0f);
  b->set_step_callback([&](BodyState& st) {
    if (st.contact_count() > 0) collider_velocity = st.contacts()[0].collider_velocity;
  });
  for (int i = 0; i < 30; ++i) {
    platform->set_position(platform->position() + Vec3(0.5f * float(kStep), 0, 0));
    s.tree.step(kTickMs);
  }
  EXPECT_TRUE(is_equal_approx(collider_velocity, Vec3(0.5f, 0, 0), 0.02f));
}

TEST(BodyStepCallback, OwnDampingReplacesOrJoinsTheAreasAndTheWorldsDefault) {
  struct AreaSpec {
    AreaDampingOverride mode;
    float linear;
    int priority;
    std::uint32_t mask = 1;
  };
  struct Case {
    const char* what;
    DampingMode mode;
    std::vector<AreaSpec> areas;
    float expected;  // fraction of the velocity lost per second
  };
  const float own = 0.035f, world = 0.1f;
  const Case cases[] = {
      {"combined, in no area", DampingMode::Combine, {}, own + world},
      {"combined with an area that adds", DampingMode::Combine, {{AreaDampingOverride::Combine, 0.3f, 0}}, own + 0.3f + world},
      {"own, not combined with the area's", DampingMode::Replace, {{AreaDampingOverride::Combine, 0.3f, 0}}, own},
      {"own, not combined with a replacing area", DampingMode::Replace, {{AreaDampingOverride::Replace, 0.3f, 0}}, own},
      {"a replacing area drops the default", DampingMode::Combine, {{AreaDampingOverride::Replace, 0.3f, 0}}, own + 0.3f},
      {"the higher replacing area stops the lower",
       DampingMode::Combine,
       {{AreaDampingOverride::Combine, 0.5f, 1}, {AreaDampingOverride::Replace, 0.2f, 2}},
       own + 0.2f},
      {"a higher adding area joins the lower replacing one",
       DampingMode::Combine,
       {{AreaDampingOverride::Combine, 0.1f, 3}, {AreaDampingOverride::Replace, 0.2f, 1}},
       own + 0.1f + 0.2f},
      {"an area that does not look for the body's layer", DampingMode::Combine,
       {{AreaDampingOverride::Combine, 0.3f, 0, 2}}, own + world},
      {"a disabled area", DampingMode::Combine, {{AreaDampingOverride::Disabled, 0.3f, 0}}, own + world},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PhysicsScene s;
    s.world.set_gravity(Vec3(0.0f));
    ASSERT_EQ(s.world.set_default_damping(Damping{world, 0.0f}), Error::Ok);
    for (const AreaSpec& a : c.areas) {
      auto* area = s.body<Area>("Area", Shape::box(Vec3(20.0f)), Vec3(0), 0, a.mask);
      area->set_damping_override(a.mode);
      ASSERT_EQ(area->set_linear_damping(a.linear), Error::Ok);
      area->set_priority(a.priority);
    }
    RigidBody* b = ball(s, Vec3(0, 1, 0), 1);  // areas damp the layers their mask looks for
    ASSERT_EQ(b->set_linear_damping(own), Error::Ok);
    b->set_damping_mode(c.mode);
    EXPECT_EQ(b->damping_mode(), c.mode);
    float reported = -1.0f;
    b->set_step_callback([&](BodyState& st) { reported = st.total_damping().linear; });
    b->set_linear_velocity(Vec3(2.0f, 0, 0));
    s.seconds(1.0);
    EXPECT_NEAR(reported, c.expected, 1e-6f);
    EXPECT_NEAR(b->linear_velocity().x, 2.0f * (1.0f - c.expected), 2e-3f);
  }
}

TEST(BodyStepCallback, AnAreaDampsOnlyWhileTheBodysCentreIsInsideIt) {
  PhysicsScene s;
  s.world.set_gravity(Vec3(0.0f));
  auto* area = s.body<Area>("Brake", Shape::box(Vec3(1.0f)), Vec3(3, 1, 0), 0, 1);
  area->set_damping_override(AreaDampingOverride::Replace);
  ASSERT_EQ(area->set_linear_damping(0.9f), Error::Ok);
  ASSERT_EQ(area->set_angular_damping(0.5f), Error::Ok);
  RigidBody* b = ball(s, Vec3(0, 1, 0), 1);
  std::vector<std::pair<float, Damping>> trace;  // x, damping
  b->set_step_callback([&](BodyState& st) { trace.emplace_back(st.transform().origin.x, st.total_damping()); });
  b->set_linear_velocity(Vec3(6.0f, 0, 0));
  s.seconds(1.2);
  bool damped_inside = false;
  for (const auto& [x, d] : trace) {
    // The damping this step moved with, judged from where the step began:
    // at most one step (0.1 m) of slack around the area's faces.
    if (x < 2.5f - 0.1f || x > 3.5f + 0.1f) {
      EXPECT_EQ(d.linear, 0.0f) << x;
    } else if (x > 2.5f + 0.1f && x < 3.5f - 0.1f) {
      EXPECT_NEAR(d.linear, 0.9f, 1e-6f) << x;
      EXPECT_NEAR(d.angular, 0.5f, 1e-6f) << x;
      damped_inside = true;
    }
  }
  EXPECT_TRUE(damped_inside);
  EXPECT_EQ(area->set_linear_damping(1.5f), Error::InvalidParameter);
  EXPECT_EQ(s.world.set_default_damping(Damping{-0.1f, 0.0f}), Error::InvalidParameter);
}
