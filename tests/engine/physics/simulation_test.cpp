#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "physics_fixture.h"

using namespace orv;
using orv::test::kTickMs;
using orv::test::PhysicsScene;

TEST(PhysicsSimulation, DroppedSphereComesToRestOnABoxAndSleeps) {
  PhysicsScene s;
  s.floor();
  auto* ball = s.body<RigidBody>("Ball", Shape::sphere(0.1f), Vec3(0.3f, 1, -0.2f));
  EXPECT_FALSE(ball->is_sleeping());
  s.seconds(0.25);
  EXPECT_LT(ball->global_position().y, 0.8f);  // the node follows the fall
  EXPECT_LT(ball->linear_velocity().y, -1.0f);
  // Asleep within a few seconds. Writing each step's result back into the
  // node must not count as a move, or the ball would never sleep.
  EXPECT_TRUE(s.tree.step_until([&] { return ball->is_sleeping(); }, kTickMs, 6 * 60));
  EXPECT_NEAR(ball->global_position().y, 0.1f, 2e-3f);
  EXPECT_NEAR(ball->global_position().x, 0.3f, 1e-3f);
  EXPECT_TRUE(is_equal_approx(ball->linear_velocity(), Vec3(0), 1e-4f));
  // Asleep, it stays put.
  Vec3 rest = ball->global_position();
  s.seconds(1.0);
  EXPECT_EQ(ball->global_position(), rest);
}

// A ball let go on a table with a little speed along it rolls, slows and
// falls asleep where it stopped, still on the table: nothing else moves it
// once it is asleep, so this is when its rest is known.
TEST(PhysicsSimulation, ASphereReleasedRollingAlongATableComesToRestOnItAndSleeps) {
  struct Case {
    float radius;
    Vec3 velocity;
    Vec3 spin{0.0f};  // rad/s; about the vertical it turns on the spot
  };
  const Case cases[] = {{0.05f, Vec3(0.3f, 0, 0)},  {0.1f, Vec3(0.2f, 0, -0.2f)}, {0.15f, Vec3(0, 0, 0.5f)},
                        {0.02f, Vec3(0.1f, 0, 0)},  {0.1f, Vec3(0.02f, 0, 0)},    {0.1f, Vec3(0), Vec3(0, 4, 0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << " speed " << length(c.velocity) << " spin "
                                    << length(c.spin));
    PhysicsScene s;
    s.floor();
    auto* ball = s.body<RigidBody>("Ball", Shape::sphere(c.radius), Vec3(0, c.radius + 0.002f, 0));
    ball->set_linear_velocity(c.velocity);
    ball->set_angular_velocity(c.spin);
    const bool slept = s.tree.step_until([&] { return ball->is_sleeping(); }, kTickMs, 8 * 60);
    EXPECT_TRUE(slept) << "still moving at " << length(ball->linear_velocity()) << " m/s, turning at "
                       << length(ball->angular_velocity()) << " rad/s after 8 s";
    const Vec3 at = ball->global_position();
    EXPECT_LT(std::abs(at.x), 2.0f);
    EXPECT_LT(std::abs(at.z), 2.0f);
    EXPECT_NEAR(at.y, c.radius, 2e-3f) << "on the table";
  }
}

TEST(PhysicsSimulation, ContinuousCollisionKeepsAFastSmallSphereFromTunnelling) {
  for (bool ccd : {false, true}) {
    PhysicsScene s;
    s.body<StaticBody>("Plate", Shape::box(Vec3(2, 0.02f, 2)), Vec3(0), 1, 0);
    auto* ball = s.body<RigidBody>("Ball", Shape::sphere(0.05f), Vec3(0, 1, 0));
    ball->set_continuous_collision(ccd);
    EXPECT_EQ(ball->is_continuous_collision(), ccd);
    ball->set_linear_velocity(Vec3(0, -100, 0));
    s.seconds(1.0);
    if (ccd) EXPECT_NEAR(ball->global_position().y, 0.06f, 5e-3f);
    else EXPECT_LT(ball->global_position().y, -1.0f);  // without it the plate is missed
  }
}

TEST(PhysicsSimulation, FrozenBodyFollowsItsNodeUntilThawed) {
  PhysicsScene s;
  s.floor();
  auto* body = s.body<RigidBody>("Body", Shape::box(Vec3(0.2f)), Vec3(0, 2, 0));
  body->set_freeze_mode(FreezeMode::Kinematic);
  body->set_freeze(true);
  EXPECT_TRUE(body->is_frozen());
  EXPECT_EQ(body->freeze_mode(), FreezeMode::Kinematic);
  EXPECT_TRUE(body->is_kinematic_frozen());
  s.seconds(1.0);
  EXPECT_TRUE(is_equal_approx(body->global_position(), Vec3(0, 2, 0)));

  // Moved by its node, and found there by the next query.
  body->set_position(Vec3(1, 1.5f, 0));
  auto hit = s.ray(Vec3(1, 5, 0), Vec3(1, -5, 0));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, body);
  EXPECT_NEAR(hit->position.y, 1.6f, 1e-5f);
  s.seconds(0.5);
  EXPECT_TRUE(is_equal_approx(body->global_position(), Vec3(1, 1.5f, 0)));

  body->set_freeze_mode(FreezeMode::Static);
  EXPECT_FALSE(body->is_kinematic_frozen());
  body->set_freeze(false);
  EXPECT_FALSE(body->is_frozen());
  s.seconds(0.3);
  EXPECT_LT(body->global_position().y, 1.2f);
  EXPECT_TRUE(s.tree.step_until([&] { return body->is_sleeping(); }, kTickMs, 6 * 60));
  EXPECT_NEAR(body->global_position().y, 0.1f, 3e-3f);
}

TEST(PhysicsSimulation, KinematicMotionCarriesAVelocityIntoTheBodiesItPushes) {
  PhysicsScene s;
  s.floor();
  auto* ball = s.body<RigidBody>("Ball", Shape::sphere(0.1f), Vec3(0, 0.1f, 0));
  auto* paddle = s.body<KinematicBody>("Paddle", Shape::box(Vec3(0.1f, 0.4f, 0.4f)), Vec3(-0.5f, 0.2f, 0));
  s.seconds(0.5);
  ASSERT_NEAR(ball->global_position().x, 0.0f, 1e-3f);
  // The paddle sweeps through at 2 m/s and stops beyond the ball's start.
  for (int i = 0; i < 30; ++i) {
    paddle->set_position(paddle->position() + Vec3(2.0f / 60.0f, 0, 0));
    s.tree.step(kTickMs);
  }
  EXPECT_GT(ball->global_position().x, 0.1f);
  EXPECT_GT(ball->linear_velocity().x, 0.5f);
}

TEST(PhysicsSimulation, ContactsNameTheOtherBodyItsShapeAndTheNormal) {
  PhysicsScene s;
  auto* ground = s.tree.root()->make_child<StaticBody>("Ground");
  ground->set_collision_mask(0);
  ground->add_shape(Shape::box(Vec3(1)), Transform3D::from_origin(Vec3(5, -0.5f, 0)));
  ground->add_shape(Shape::box(Vec3(4, 1, 4)), Transform3D::from_origin(Vec3(0, -0.5f, 0)));
  auto* ball = s.body<RigidBody>("Ball", Shape::sphere(0.1f), Vec3(0, 0.5f, 0));
  ball->set_max_contacts_reported(3);
  s.seconds(0.1);
  EXPECT_TRUE(ball->contacts().empty());  // still falling
  s.seconds(1.5);
  ASSERT_FALSE(ball->contacts().empty());
  EXPECT_LE(ball->contacts().size(), 3u);
  const ContactPoint& c = ball->contacts()[0];
  EXPECT_EQ(c.collider, ground);
  EXPECT_EQ(c.body, ground->body_id());
  EXPECT_EQ(c.shape, 1);
  EXPECT_EQ(c.local_shape, 0);
  EXPECT_TRUE(is_equal_approx(c.normal, Vec3(0, 1, 0), 1e-3f));
  EXPECT_NEAR(c.position.y, 0.0f, 3e-3f);
  EXPECT_TRUE(is_equal_approx(c.collider_velocity, Vec3(0)));

  ball->set_max_contacts_reported(0);
  s.tree.step(kTickMs);
  EXPECT_TRUE(ball->contacts().empty());
}

TEST(PhysicsSimulation, ContactsEndWhenTheBodiesPartOnBothSidesAndAFrozenOneHasThemToo) {
  PhysicsScene s;
  // A frozen box is no simulated body, yet it reports what rests on it.
  auto* table = s.body<RigidBody>("Table", Shape::box(Vec3(1, 0.2f, 1)), Vec3(0, -0.1f, 0));
  table->set_freeze_mode(FreezeMode::Static);
  table->set_freeze(true);
  table->set_max_contacts_reported(2);
  auto* ball = s.body<RigidBody>("Ball", Shape::sphere(0.1f), Vec3(0, 0.3f, 0));
  ball->set_max_contacts_reported(2);
  s.seconds(1.5);
  ASSERT_FALSE(ball->contacts().empty());
  ASSERT_FALSE(table->contacts().empty());
  EXPECT_EQ(table->contacts()[0].collider, ball);
  // Lifted well clear: the next steps report no contact on either side.
  ball->set_position(Vec3(0, 3, 0));
  s.seconds(0.1);
  EXPECT_TRUE(ball->contacts().empty());
  EXPECT_TRUE(table->contacts().empty());
  // Thawed, the box falls: the step moves a body it did not move before.
  table->set_freeze(false);
  s.seconds(0.5);
  EXPECT_LT(table->global_position().y, -0.5f);
}

TEST(PhysicsSimulation, TheBouncierSurfaceSetsTheBounce) {
  struct Case {
    float floor_bounce, ball_bounce;
    bool rebounds;
  };
  const Case cases[] = {{0.0f, 0.0f, false}, {0.0f, 0.8f, true}, {0.8f, 0.0f, true}};
  for (const Case& c : cases) {
    PhysicsScene s;
    ASSERT_EQ(s.floor()->set_bounce(c.floor_bounce), Error::Ok);
    auto* ball = s.body<RigidBody>("Ball", Shape::sphere(0.1f), Vec3(0, 1.1f, 0));
    ASSERT_EQ(ball->set_bounce(c.ball_bounce), Error::Ok);
    float peak = 0.0f;
    bool landed = false;
    for (int i = 0; i < 120; ++i) {
      s.tree.step(kTickMs);
      if (ball->global_position().y < 0.15f) landed = true;
      if (landed) peak = std::max(peak, ball->global_position().y);
    }
    ASSERT_TRUE(landed);
    // Bounce 0.8 from 1 m returns about 0.64 m above the rest height.
    if (c.rebounds) EXPECT_GT(peak, 0.5f) << c.floor_bounce << "/" << c.ball_bounce;
    else EXPECT_LT(peak, 0.15f) << c.floor_bounce << "/" << c.ball_bounce;
  }
}

TEST(PhysicsSimulation, BodiesMeetWhenEitherMaskLooksForTheOther) {
  struct Case {
    std::uint32_t ball_layer, ball_mask, floor_layer, floor_mask;
    bool rests;
  };
  const Case cases[] = {
      {0, 1, 1, 0, true},   // a ball on no layer that looks for the room
      {2, 3, 1, 0, true},   // a placed thing that looks for the room and things
      {2, 0, 1, 2, true},   // the floor looking for the ball is enough
      {2, 2, 1, 0, false},  // neither looks for the other
      {1, 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    PhysicsScene s;
    s.floor(c.floor_layer, c.floor_mask);
    auto* ball = s.body<RigidBody>("Ball", Shape::sphere(0.1f), Vec3(0, 0.5f, 0), c.ball_layer, c.ball_mask);
    s.seconds(1.5);
    EXPECT_EQ(ball->global_position().y > 0.05f, c.rests)
        << c.ball_layer << "/" << c.ball_mask << " on " << c.floor_layer << "/" << c.floor_mask;
  }
}

TEST(PhysicsSimulation, SameInputsGiveTheSameResults) {
  auto run = [] {
    PhysicsScene s;
    s.floor();
    std::vector<RigidBody*> bodies;
    for (int i = 0; i < 6; ++i) {
      Shape shape = i % 2 ? Shape::box(Vec3(0.2f, 0.15f, 0.25f)) : Shape::capsule(0.08f, 0.3f);
      auto* b = s.body<RigidBody>("B", shape, Vec3(0.05f * float(i), 0.3f + 0.25f * float(i), 0.03f * float(i)));
      b->set_rotation(Vec3(0.3f * float(i), 0.2f, 0.1f));
      bodies.push_back(b);
    }
    s.seconds(2.0);
    std::vector<Transform3D> out;
    for (auto* b : bodies) out.push_back(b->global_transform());
    return out;
  };
  auto a = run();
  auto b = run();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << i;
  // The bodies did tumble into each other rather than sit untouched.
  EXPECT_LT(a.back().origin.y, 1.0f);
}

TEST(PhysicsSimulation, StateSurvivesRebuildsAndLeavingTheTree) {
  PhysicsScene s;
  auto* ball = s.body<RigidBody>("Ball", Shape::sphere(0.1f), Vec3(0, 10, 0));
  ball->set_linear_velocity(Vec3(1, 0, 0));
  s.seconds(0.5);
  const Vec3 v = ball->linear_velocity();
  ASSERT_LT(v.y, -4.0f);
  // A new layer, mask or shape rebuilds the body; it keeps moving.
  ball->set_collision_layer(4);
  ball->shape_node(0)->set_shape(Shape::sphere(0.12f));
  EXPECT_TRUE(is_equal_approx(ball->linear_velocity(), v, 1e-5f));
  const std::uint64_t ticks = s.world.step_count();
  s.seconds(0.1);
  EXPECT_NEAR(ball->linear_velocity().y, v.y - 9.8f * float(s.world.step_count() - ticks) / 60.0f, 1e-3f);

  const BodyId id = ball->body_id();
  const Vec3 before = ball->linear_velocity();
  std::unique_ptr<Node> out = s.tree.root()->remove_child(ball);
  EXPECT_EQ(s.world.find_body(id), nullptr);
  EXPECT_TRUE(is_equal_approx(ball->linear_velocity(), before, 1e-5f));
  s.seconds(0.5);  // away from the tree, nothing moves it
  s.tree.root()->add_child(std::move(out));
  EXPECT_EQ(ball->body_id(), id);
  EXPECT_EQ(s.world.find_body(id), ball);
  EXPECT_TRUE(is_equal_approx(ball->linear_velocity(), before, 1e-5f));
}

TEST(PhysicsSimulation, MovingASleepingBodyWakesItWhereItWasPut) {
  PhysicsScene s;
  s.floor();
  auto* ball = s.body<RigidBody>("Ball", Shape::sphere(0.1f), Vec3(0, 0.3f, 0));
  ASSERT_TRUE(s.tree.step_until([&] { return ball->is_sleeping(); }, kTickMs, 6 * 60));
  ball->set_global_position(Vec3(1.5f, 1.0f, 0));
  EXPECT_FALSE(ball->is_sleeping());
  s.seconds(0.2);
  EXPECT_LT(ball->global_position().y, 0.95f);
  s.seconds(1.0);
  EXPECT_TRUE(is_equal_approx(ball->global_position(), Vec3(1.5f, 0.1f, 0), 3e-3f));

  ball->set_sleeping(true);
  EXPECT_TRUE(ball->is_sleeping());
  ball->set_linear_velocity(Vec3(0, 2, 0));  // a push wakes it
  EXPECT_FALSE(ball->is_sleeping());
  s.tree.step(kTickMs);
  EXPECT_GT(ball->global_position().y, 0.1f);
}

// A box kept turning on the spot never sleeps; a neighbour set down a hand
// apart, near enough that their padded bounds overlap but not touching,
// still falls asleep on its own.
TEST(PhysicsSimulation, ABodySleepsApartFromAStirringNeighbourItDoesNotTouch) {
  PhysicsScene s;
  s.floor();
  auto* still = s.body<RigidBody>("Still", Shape::box(Vec3(0.1f)), Vec3(0, 0.05f, 0));
  auto* stirred = s.body<RigidBody>("Stirred", Shape::box(Vec3(0.1f)), Vec3(0.15f, 0.05f, 0));
  bool slept = false;
  for (int i = 0; i < 5 * 60 && !slept; ++i) {
    stirred->set_angular_velocity(Vec3(0, 1.5f, 0));
    s.tree.step(kTickMs);
    slept = still->is_sleeping();
  }
  EXPECT_TRUE(slept);
  EXPECT_FALSE(stirred->is_sleeping());
  // Asleep, it stays where it rests while the other keeps turning.
  const Vec3 rest = still->global_position();
  for (int i = 0; i < 60; ++i) {
    stirred->set_angular_velocity(Vec3(0, 1.5f, 0));
    s.tree.step(kTickMs);
  }
  EXPECT_TRUE(still->is_sleeping());
  EXPECT_EQ(still->global_position(), rest);
}

TEST(PhysicsSimulation, OutOfRangeSettingsAreRefusedAndLeaveTheBodyAsItWas) {
  RigidBody body;
  struct Case {
    const char* name;
    Error (RigidBody::*set)(float);
    float (RigidBody::*get)() const;
    float bad;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"mass 0", &RigidBody::set_mass, &RigidBody::mass, 0.0f},
      {"mass nan", &RigidBody::set_mass, &RigidBody::mass, nan},
      {"negative friction", &RigidBody::set_friction, &RigidBody::friction, -0.1f},
      {"negative rolling friction", &RigidBody::set_rolling_friction, &RigidBody::rolling_friction, -0.01f},
      {"spinning friction nan", &RigidBody::set_spinning_friction, &RigidBody::spinning_friction, nan},
      {"bounce above 1", &RigidBody::set_bounce, &RigidBody::bounce, 1.5f},
      {"damping above 1", &RigidBody::set_linear_damping, &RigidBody::linear_damping, 2.0f},
      {"gravity scale inf", &RigidBody::set_gravity_scale, &RigidBody::gravity_scale, INFINITY},
  };
  for (const Case& c : cases) {
    float before = (body.*c.get)();
    EXPECT_EQ((body.*c.set)(c.bad), Error::InvalidParameter) << c.name;
    EXPECT_EQ((body.*c.get)(), before) << c.name;
  }
  EXPECT_EQ(body.set_mass(0.85f), Error::Ok);
  EXPECT_EQ(body.mass(), 0.85f);
}

// The step refreshes the bounds of awake simulated bodies only; a collider
// that only its node moves has them refreshed by the move. A static box
// and a kinematic one, moved after resting for seconds, are where they were
// put for a ray and for a ball dropped onto them; the old place is empty.
TEST(PhysicsSimulation, AColliderMovedAfterRestingIsMetWhereItWasPut) {
  for (const bool kinematic : {false, true}) {
    SCOPED_TRACE(kinematic ? "kinematic" : "static");
    PhysicsScene s;
    PhysicsBody* box = kinematic ? static_cast<PhysicsBody*>(s.body<KinematicBody>("Box", Shape::box(Vec3(1)), Vec3(0)))
                                 : s.body<StaticBody>("Box", Shape::box(Vec3(1)), Vec3(0));
    s.seconds(3.0);
    box->set_position(Vec3(3, 0, 0));
    s.seconds(0.5);
    EXPECT_FALSE(s.ray(Vec3(0, 5, 0), Vec3(0, -5, 0)).has_value());
    const auto hit = s.ray(Vec3(3, 5, 0), Vec3(3, -5, 0));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->collider, box);
    EXPECT_NEAR(hit->position.y, 0.5f, 1e-4f);
    auto* ball = s.body<RigidBody>("Ball", Shape::sphere(0.1f), Vec3(3, 1.5f, 0));
    ASSERT_TRUE(s.tree.step_until([&] { return ball->is_sleeping(); }, kTickMs, 6 * 60));
    EXPECT_NEAR(ball->global_position().y, 0.6f, 5e-3f) << "the ball rests on the moved box";
  }
}
