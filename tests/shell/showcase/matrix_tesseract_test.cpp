// The bouncy ball in a Bullet room of single-sided tiles on layer 1: its
// impacts, guards and roll trail, the grab, carry and throw of its pinch
// calls, manifesting over a palm, and its faceted mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/physics_world.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/core/foley.h"
#include "shell/showcase/matrix_tesseract.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// Tree steps and the test clock count in milliseconds, while BallStep::seconds counts in seconds;
// mixing the two would be wrong by a factor of 1000.
constexpr double kTickMs = 1000.0 / 60.0;

// Hands scripted by a test.
class ScriptedHands : public BallHands {
 public:
  BallHandSample left, right;
  bool has_left = false, has_right = false;
  // The pointer leads to the member itself, so a test can change left or right between steps and
  // the next call sees it. Null stands for a hand that is not tracked.
  const BallHandSample* sample(Hand hand) const override {
    if (hand == Hand::Left) return has_left ? &left : nullptr;
    return has_right ? &right : nullptr;
  }
  Hand menu_hand() const override { return Hand::Left; }
  Hand action_hand() const override { return Hand::Right; }
};

class BallRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tree owns the ball once it is added, and the fixture keeps only a raw pointer. A test
    // that frees the ball must not use that pointer afterwards.
    ball = t.tree().root()->add_child(std::make_unique<GravityCore>());
    ball->set_position(Vec3(0.0f, 1.0f, 0.0f));
    t.tree().step(kTickMs);
  }
  // A single-sided square tile of the room mesh facing `normal`, centred at
  // `center`, 4 m across.
  StaticBody* tile(const Vec3& center, const Vec3& normal, float size = 4.0f) {
    const Vec3 n = normalized(normal);
    // u and v are perpendicular half-edges lying in the tile's plane. For the default size of 4
    // each is 2 m long, so the corners center ± u ± v make a 4 m square.
    const Vec3 u = any_perpendicular(n) * (size * 0.5f);
    const Vec3 v = glm::cross(n, u);
    const Vec3 a = center - u - v, b = center + u - v, c = center + u + v, d = center - u + v;
    // Faces wind clockwise seen from their front.
    std::vector<Vec3> faces = {a, c, b, a, d, c};
    if (glm::dot(glm::cross(c - a, b - a), n) < 0.0f) faces = {a, b, c, a, c, d};
    auto* body = t.tree().root()->make_child<StaticBody>("Tile");
    // The ball is on no layer and looks for ROOM_LAYER, so a contact comes about through the
    // ball's mask alone. On another layer the tile would be missed.
    body->set_collision_layer(GravityCore::ROOM_LAYER);
    body->set_collision_mask(0);
    body->add_shape(Shape::concave(faces));
    return body;
  }
  // A contact of the tile against the ball whose relative velocity closes
  // at `speed` along +y (the tile below the ball).
  ContactPoint contact_below(CollisionObject* collider, const Vec3& center) {
    ContactPoint c;
    c.collider = collider;
    c.body = collider->body_id();
    // The point lies one radius under the centre: for a centre at y 0.11 it is on the floor at y
    // 0. The contact holds only place and normal, so the closing speed comes from the velocity the
    // test puts in its BallStep.
    c.position = center - Vec3(0.0f, GravityCore::RADIUS, 0.0f);
    c.local_position = c.position;
    c.normal = Vec3(0.0f, 1.0f, 0.0f);
    return c;
  }
  // Holds the ball at its centre and drags it along +x at `speed` m/s for
  // `samples` samples 10 ms apart.
  void flick(float speed, int samples = 6) {
    Vec3 p = ball->global_position();
    ASSERT_TRUE(ball->claim_hand(Hand::Right, p));
    for (int i = 0; i < samples; ++i) {
      // The clock moves before the drag, so each sample has its own time. At 2 m/s the hand goes
      // 0.02 m in each 10 ms; without the advance there would be no elapsed time to get a speed
      // from.
      t.clock().advance_ms(10.0);
      p += Vec3(speed * 0.01f, 0.0f, 0.0f);
      ball->drag_hand(Hand::Right, p);
    }
  }

  test::TempTree t;
  GravityCore* ball = nullptr;
};

TEST(GravityCoreRules, ImpactStrengthMapsTheClosingSpeed) {
  struct Case {
    float speed, strength;
  };
  // The strength runs from 0.22 at 0.45 m/s to 1 at 3.75 m/s and is held there, as 6 m/s shows. A
  // straight line between the ends would give about 0.60 at 2.05 m/s, so the expected 0.5 also
  // pins the bend of the curve.
  for (const Case& c : {Case{0.45f, 0.22f}, Case{2.05f, 0.5f}, Case{3.75f, 1.0f}, Case{6.0f, 1.0f}})
    EXPECT_NEAR(GravityCore::impact_strength(c.speed), c.strength, 1e-5f) << c.speed;
}

TEST(GravityCoreRules, ManifestScaleRisesOvershootsAndSettles) {
  struct Case {
    float progress, scale;
  };
  // Progress outside 0..1 is held at the ends. The scale has already passed full size at 0.5,
  // stands at 1.06 at 0.74 and comes back to exactly 1 at the end.
  for (const Case& c : {Case{-1.0f, 0.02f}, Case{0.0f, 0.02f}, Case{0.5f, 1.0245f}, Case{0.74f, 1.06f},
                        Case{1.0f, 1.0f}, Case{2.0f, 1.0f}})
    EXPECT_NEAR(GravityCore::manifest_scale_for(c.progress), c.scale, 1e-4f) << c.progress;
}

TEST(GravityCoreRules, PalmHoverTargetStandsOffThePalm) {
  // The normal is brought to unit length first: (0, 0, 2) becomes (0, 0, 1), and the target is
  // 0.07 m along it plus 0.05 m straight up. With the up direction as fallback the two add to 0.12
  // m.
  EXPECT_TRUE(is_equal_approx(GravityCore::palm_hover_target(Vec3(1, 1, 1), Vec3(0, 0, 2)), Vec3(1, 1.05f, 1.07f)));
  // A zero normal counts as straight up.
  EXPECT_TRUE(is_equal_approx(GravityCore::palm_hover_target(Vec3(0), Vec3(0)), Vec3(0, 0.12f, 0)));
}

TEST(GravityCoreRules, TheFacetedSphereHas320OutwardFlatFacets) {
  auto mesh = GravityCore::faceted_sphere(GravityCore::RADIUS);
  ASSERT_EQ(mesh->surface_count(), 1);
  const SurfaceArrays& a = mesh->surface(0)->arrays;
  // Facets share no vertices, since each corner carries its facet's own flat normal: 320 x 3 = 960
  // positions.
  ASSERT_EQ(a.positions.size(), std::size_t(GravityCore::FACETS * 3));
  ASSERT_EQ(a.normals.size(), a.positions.size());
  for (std::size_t i = 0; i < a.positions.size(); i += 3) {
    const Vec3 p0 = a.positions[i], p1 = a.positions[i + 1], p2 = a.positions[i + 2];
    for (const Vec3& p : {p0, p1, p2}) ASSERT_NEAR(length(p), GravityCore::RADIUS, 1e-5f);
    const Vec3 n = a.normals[i];
    ASSERT_EQ(a.normals[i + 1], n);
    ASSERT_EQ(a.normals[i + 2], n);
    // The sum of the corners points from the centre of the sphere towards the middle of the facet,
    // so a positive dot product means the normal faces outward.
    ASSERT_GT(glm::dot(n, p0 + p1 + p2), 0.0f) << "facet " << i / 3 << " faces inward";
    // Clockwise seen from the front: the winding's own normal points away
    // from the viewer in front.
    ASSERT_LT(glm::dot(glm::cross(p1 - p0, p2 - p0), n), 0.0f) << "facet " << i / 3;
  }
  // Two calls must give the same mesh object, so balls share one copy instead of each building 320
  // facets.
  EXPECT_EQ(GravityCore::shared_mesh(), GravityCore::shared_mesh());
}

TEST_F(BallRoom, ItsBodyIsABasketballOnNoLayerLookingAtTheRoom) {
  EXPECT_FLOAT_EQ(ball->mass(), 0.85f);
  // Being on no layer keeps the ball out of other bodies' masks; its own mask still finds the
  // room.
  EXPECT_EQ(ball->collision_layer(), 0u);
  EXPECT_EQ(ball->collision_mask(), GravityCore::ROOM_LAYER);
  EXPECT_TRUE(ball->is_continuous_collision());
  EXPECT_EQ(ball->max_contacts_reported(), 12);
  EXPECT_FLOAT_EQ(ball->bounce(), 0.8f);
  EXPECT_FLOAT_EQ(ball->friction(), 0.28f);
  ASSERT_NE(ball->orb(), nullptr);
  EXPECT_EQ(ball->orb()->mesh(), GravityCore::shared_mesh());
  ASSERT_NE(ball->wake(), nullptr);
  EXPECT_FALSE(ball->wake()->is_visible());
  ASSERT_NE(ball->alloy(), nullptr);
  ASSERT_NE(ball->wake_material(), nullptr);
  EXPECT_EQ(ball->wake_material()->get_parameter("lifetime"), ShaderValue(0.66f));
  // One row of strip vertices per wake point.
  std::set<float> rows;
  // Vertices of one row share the same z, and the set keeps each value once, so its size is the
  // number of rows.
  for (const Vec3& p : ball->wake()->mesh()->surface(0)->arrays.positions) rows.insert(p.z);
  EXPECT_EQ(rows.size(), std::size_t(GravityCore::PATH_SIZE));
  // The margin follows the lifetime checked above, 9.0 x 0.66 = 5.94 m. Changing the lifetime
  // alone would break this match.
  EXPECT_FLOAT_EQ(ball->wake()->extra_cull_margin(), 9.0f * 0.66f);
  EXPECT_EQ(ball->orb()->cast_shadow(), ShadowCasting::Off);
  EXPECT_EQ(ball->wake()->cast_shadow(), ShadowCasting::Off);
}

TEST_F(BallRoom, TheWakeRecordsTheCentresOfAMovingBall) {
  for (int i = 0; i < 10; ++i) {
    // The ball goes from x 0 to 0.18 in moves of 0.02 m, small enough that none of them counts as
    // a jump.
    ball->set_position(Vec3(0.02f * float(i), 1.0f, 0.0f));
    t.tree().step(kTickMs);
  }
  EXPECT_EQ(ball->wake_count(), 10);
  EXPECT_TRUE(ball->wake()->is_visible());
  EXPECT_EQ(ball->wake_material()->get_parameter("count"), ShaderValue(std::int32_t(10)));
  // A jump empties the ring.
  ball->set_position(Vec3(2.0f, 1.0f, 0.0f));
  t.tree().step(kTickMs);
  // The move from x 0.18 to 2.0 clears the old centres, and the new centre is then recorded, which
  // leaves 1 and not 0.
  EXPECT_EQ(ball->wake_count(), 1);
}

TEST_F(BallRoom, ImpactsReportTheirStrengthAtMostOncePerInterval) {
  StaticBody* floor = tile(Vec3(0.0f, 0.0f, 0.0f), Vec3(0, 1, 0));
  Foley bank;
  ball->set_cue_bank(&bank);
  std::vector<float> strengths;
  ball->impacted.connect(ball, [&](Vec3, float s) { strengths.push_back(s); });
  struct Hit {
    double at;  // seconds after the first
    bool reported;
  };
  double clock = 0.0;
  // The third hit comes 0.05 s after the refused one, the same gap that was too short before. It
  // is still reported, so the interval counts from the last reported hit and a refused hit does
  // not restart it.
  for (const Hit& h : {Hit{0.0, true}, Hit{0.05, false}, Hit{0.1, true}}) {
    BallStep step;
    // Each step carries the time since the previous one, here 0, 0.05 and 0.05 s, because
    // step_physics is called directly and the tree does not advance.
    step.seconds = h.at - clock;
    clock = h.at;
    // Pressed at a steady 2.05 m/s, gravity aside.
    step.gravity = Vec3(0.0f);
    step.center = Vec3(0.0f, 0.11f, 0.0f);
    step.velocity = Vec3(0.0f, -2.05f, 0.0f);
    step.contacts = {contact_below(floor, step.center)};
    const std::size_t before = strengths.size();
    ball->step_physics(step);
    EXPECT_EQ(strengths.size(), before + (h.reported ? 1 : 0)) << "at " << h.at;
  }
  ASSERT_EQ(strengths.size(), 2u);
  EXPECT_NEAR(strengths[0], 0.5f, 1e-4f);
  EXPECT_NEAR(ball->last_impact_speed, 2.05f, 1e-4f);
  // Three hits give two bounce sounds, so a hit held back by the interval is silent too. The index
  // moves on from one sound to the next.
  ASSERT_EQ(bank.bounces().size(), 2u);
  EXPECT_EQ(bank.bounces()[0].index, 0);
  EXPECT_EQ(bank.bounces()[1].index, 1);
}

TEST_F(BallRoom, TheFloorGuardLiftsASunkenBallAndBouncesIt) {
  // There is no tile in this test, so the guard has only floor_y to work from.
  ball->floor_y = 0.0f;
  int impacts = 0;
  Vec3 at(0.0f);
  ball->impacted.connect(ball, [&](Vec3 p, float) {
    ++impacts;
    at = p;
  });
  // This step in the air gives the guard an earlier centre above the floor before the sunken one
  // arrives.
  BallStep before;
  before.center = Vec3(0.3f, 0.2f, 0.0f);
  before.velocity = Vec3(0.0f, -1.0f, 0.0f);
  ball->step_physics(before);
  BallStep sunk;
  sunk.center = Vec3(0.3f, 0.11f - 0.02f, 0.0f);
  sunk.velocity = Vec3(0.0f, -1.0f, 0.0f);
  // step_physics works on the step it is given: the corrected centre, the new velocity and the
  // rescued flag are read back from the same object.
  ball->step_physics(sunk);
  EXPECT_TRUE(sunk.rescued);
  EXPECT_FLOAT_EQ(sunk.center.y, 0.11f);
  // The downward 1 m/s is turned round and multiplied by the bounce of 0.8.
  EXPECT_NEAR(sunk.velocity.y, 0.8f, 1e-5f);
  EXPECT_EQ(impacts, 1);
  // The report names the touching point on the floor, not the centre: 0.11 m under the lifted ball
  // is y 0.
  EXPECT_TRUE(is_equal_approx(at, Vec3(0.3f, 0.0f, 0.0f)));
}

TEST_F(BallRoom, RollingLeavesATrailPointEveryStepLengthWhenFastEnough) {
  struct Case {
    float speed;
    bool trail;
  };
  for (const Case& c : {Case{1.0f, true}, Case{0.2f, false}}) {
    // Each speed gets a fresh ball, so no trail point or earlier centre is carried over from the
    // case before.
    GravityCore* roller = t.tree().root()->add_child(std::make_unique<GravityCore>());
    t.tree().step(kTickMs);
    roller->floor_y = 0.0f;
    std::vector<Vec3> points;
    roller->rolled.connect(roller, [&](Vec3 p, float) { points.push_back(p); });
    const double dt = 1.0 / 60.0;
    for (int i = 0; i < 120; ++i) {
      BallStep step;
      step.seconds = dt;
      // At 1 m/s the centre advances about 0.0167 m per step, with its height kept at one radius
      // above floor_y.
      step.center = Vec3(c.speed * float(i * dt), 0.11f, 0.0f);
      step.velocity = Vec3(c.speed, 0.0f, 0.0f);
      roller->step_physics(step);
    }
    if (!c.trail) {
      EXPECT_TRUE(points.empty()) << c.speed;
      continue;
    }
    // The 120 centres have 119 gaps between them, so at 1 m/s the distance rolled is 119 / 60,
    // about 1.98 m.
    const float rolled = c.speed * float(119 * dt);
    ASSERT_GE(points.size(), 2u);
    // One point where it starts, then one each time it has rolled a step
    // length on from the last (within one physics step's travel).
    EXPECT_LE(float(points.size()), rolled / GravityCore::ROLL_TRAIL_STEP_M + 1.0f);
    // A point can only fall on a physics step, so a gap may overshoot the step length by up to one
    // step's travel. Gaps of that largest size give the smallest count allowed.
    EXPECT_GE(float(points.size()), rolled / (GravityCore::ROLL_TRAIL_STEP_M + c.speed * float(dt)));
    for (std::size_t i = 1; i < points.size(); ++i) {
      const float gap = length(points[i] - points[i - 1]);
      EXPECT_GE(gap, GravityCore::ROLL_TRAIL_STEP_M - 1e-5f);
      EXPECT_LT(gap, GravityCore::ROLL_TRAIL_STEP_M + c.speed * float(dt) + 1e-5f);
      EXPECT_FLOAT_EQ(points[i].y, 0.0f);
    }
    roller->free_now();
  }
}

TEST_F(BallRoom, AFastThrowNeverEndsBehindAThinWallTile) {
  tile(Vec3(0.0f, 0.0f, 0.0f), Vec3(0, 1, 0), 8.0f);
  // The wall faces the ball; from behind it is open.
  tile(Vec3(0.0f, 1.0f, 1.0f), Vec3(0, 0, -1), 4.0f);
  ball->floor_y = 0.0f;
  ASSERT_TRUE(ball->claim_hand(Hand::Right, ball->global_position()));
  // Letting go with no movement frees the ball without a launch. The velocity is set after this,
  // since the release decides the ball's speed itself and could replace one set earlier.
  ball->release_hand(Hand::Right);
  ASSERT_FALSE(ball->is_frozen());
  ball->set_linear_velocity(Vec3(0.0f, 0.0f, 5.0f));
  int impacts = 0;
  ball->impacted.connect(ball, [&](Vec3, float) { ++impacts; });
  // At 5 m/s the ball covers about 0.083 m per step against a tile with no thickness. The position
  // is checked on each of the 120 frames, so a ball that passes through and comes back is caught
  // as well.
  for (int i = 0; i < 120; ++i) {
    t.tree().step(kTickMs);
    ASSERT_LT(ball->global_position().z, 1.0f) << "frame " << i;
  }
  EXPECT_GE(impacts, 1);
}

TEST_F(BallRoom, ADroppedBallReportsItsLandingOnTheFloorTile) {
  tile(Vec3(0.0f, 0.0f, 0.0f), Vec3(0, 1, 0), 8.0f);
  Foley bank;
  ball->set_cue_bank(&bank);
  std::vector<std::pair<Vec3, float>> impacts;
  ball->impacted.connect(ball, [&](Vec3 p, float s) { impacts.emplace_back(p, s); });
  ASSERT_TRUE(ball->claim_hand(Hand::Right, ball->global_position()));
  ball->release_hand(Hand::Right);
  // Falling 0.89 m takes about 0.43 s, or 26 steps, so 40 leaves room. The loop stops at the first
  // report, before the ball has risen far or landed again.
  for (int i = 0; i < 40 && impacts.empty(); ++i) t.tree().step(kTickMs);
  ASSERT_FALSE(impacts.empty());
  // Falling 0.89 m it closes at about 4.2 m/s: the strongest report.
  EXPECT_NEAR(ball->last_impact_speed, std::sqrt(2.0f * 9.8f * 0.89f), 0.4f);
  // About 4.2 m/s is above the 3.75 m/s where the strength reaches its top, so the value expected
  // here is 1.
  EXPECT_FLOAT_EQ(impacts[0].second, GravityCore::impact_strength(ball->last_impact_speed));
  // Where it touched, give or take how far it sank in during the step.
  EXPECT_NEAR(impacts[0].first.y, 0.0f, 0.03f);
  ASSERT_EQ(bank.bounces().size(), 1u);
  EXPECT_EQ(bank.bounces()[0].index, 0);
  // It bounces back up.
  for (int i = 0; i < 10; ++i) t.tree().step(kTickMs);
  // It leaves the floor at roughly 0.8 x 4.2 = 3.3 m/s, and ten steps of gravity take off about
  // 1.6 m/s, so it is still rising.
  EXPECT_GT(ball->linear_velocity().y, 0.0f);
}

TEST_F(BallRoom, TheWallGuardPutsATunnelledBallBackInFrontOfTheTile) {
  tile(Vec3(0.0f, 1.0f, 1.0f), Vec3(0, 0, -1), 4.0f);
  float strength = 0.0f;
  ball->impacted.connect(ball, [&](Vec3, float s) { strength = s; });
  BallStep before;
  // The guard compares two successive centres. This one lies in front of the tile at z 1, and the
  // next, at z 1.1, lies past it.
  before.center = Vec3(0.0f, 1.0f, 0.8f);
  before.velocity = Vec3(0.3f, 0.0f, 5.0f);
  ball->step_physics(before);
  // The next step finds it past the tile with no contact.
  BallStep through;
  through.center = Vec3(0.005f, 1.0f, 1.1f);
  through.velocity = Vec3(0.3f, 0.0f, 5.0f);
  ball->step_physics(through);
  ASSERT_TRUE(through.rescued);
  // The ball is put back 0.114 m in front of the tile, 0.004 m more than its radius, so it does
  // not start the next step touching.
  EXPECT_NEAR(through.center.z, 1.0f - 0.114f, 1e-4f);
  EXPECT_NEAR(through.velocity.z, -5.0f * 0.8f, 1e-4f);
  // Along the wall the speed only loses a share to friction: 0.28 x 0.18 is about 0.05, so 0.3 m/s
  // becomes about 0.285. The speed into the wall is reversed and scaled by the bounce.
  EXPECT_NEAR(through.velocity.x, 0.3f * (1.0f - 0.28f * 0.18f), 1e-4f);
  EXPECT_FLOAT_EQ(strength, 1.0f);
}

TEST_F(BallRoom, AFreeBallIsTakenOnlyWithinReachAndAHoveringOneFarther) {
  const Vec3 c = ball->global_position();
  EXPECT_FALSE(ball->claim_hand(Hand::Right, c + Vec3(0.21f, 0, 0)));
  // Every ordered comparison with NaN is false, so a check for being too far away would let this
  // point through. The claim has to refuse it in its own right.
  EXPECT_FALSE(ball->claim_hand(Hand::Right, Vec3(NAN, 0, 0)));
  ball->begin_manifest();
  // Hovering widens the reach to somewhere between 0.21 and 0.27 m: the distance refused to the
  // free ball above is accepted below, and 0.27 m is still too far.
  EXPECT_FALSE(ball->claim_hand(Hand::Right, c + Vec3(0.27f, 0, 0)));
  EXPECT_TRUE(ball->claim_hand(Hand::Right, c + Vec3(0.21f, 0, 0)));
  // A claim ends the manifest at once and the hovering with it.
  EXPECT_FALSE(ball->manifesting);
  EXPECT_FLOAT_EQ(ball->manifest, 1.0f);
  EXPECT_FALSE(ball->palm_hovering);
  // The right hand holds the ball, so the left is refused even at its very centre.
  EXPECT_FALSE(ball->claim_hand(Hand::Left, c));
}

TEST_F(BallRoom, ThrowsLaunchFromTheHandsPathOrNotAtAll) {
  struct Case {
    const char* name;
    float speed;        // of the flick, m/s along +x
    float last_speed;   // of the last sample
    double late_ms;     // between the last sample and the release
    float launch;       // expected launch speed
  };
  // A launch is the hand's speed times 1.05, at most 5.2 m/s: 2 gives 2.1, while 6 would give 6.3
  // and is capped. A slow last sample cancels the throw even after a fast path.
  const Case cases[] = {
      {"a flick at 6 m/s is capped", 6.0f, 6.0f, 0.0, 5.2f},
      {"a flick at 2 m/s gains 5 %", 2.0f, 2.0f, 0.0, 2.1f},
      {"a still hand launches nothing", 0.0f, 0.0f, 0.0, 0.0f},
      {"a hand that stopped launches nothing", 2.0f, 0.1f, 0.0, 0.0f},
      {"a late release launches nothing", 2.0f, 2.0f, 51.0, 0.0f},
  };
  for (const Case& c : cases) {
    GravityCore* b = t.tree().root()->add_child(std::make_unique<GravityCore>());
    b->set_position(Vec3(0.0f, 1.0f, 0.0f));
    t.tree().step(kTickMs);
    // flick works on the fixture's ball, so the fresh one is swapped in for the case. It is
    // swapped back before the free, which leaves the fixture pointing at its own live ball.
    std::swap(ball, b);
    flick(c.speed, 5);
    Vec3 p = ball->global_position();
    t.clock().advance_ms(10.0);
    // The last sample is dragged apart from the flick so that its speed can differ: 0.1 m/s over
    // 10 ms is a move of 0.001 m.
    ball->drag_hand(Hand::Right, p + Vec3(c.last_speed * 0.01f, 0, 0));
    t.clock().advance_ms(c.late_ms);
    ball->release_hand(Hand::Right);
    const Vec3 v = ball->linear_velocity();
    EXPECT_NEAR(length(v), c.launch, 1e-3f) << c.name;
    // A ball at rest has no direction to compare, so the heading is checked only for a real
    // launch.
    if (c.launch > 0.0f) {
      EXPECT_NEAR(normalized(v).x, 1.0f, 1e-4f) << c.name;
    }
    EXPECT_FALSE(ball->is_frozen()) << c.name;
    std::swap(ball, b);
    b->free_now();
  }
}

TEST_F(BallRoom, ABallPressedIntoAWallDropsWithoutAThrow) {
  tile(Vec3(0.3f, 1.0f, 0.0f), Vec3(-1, 0, 0));
  // The hand goes on 0.1 m past where the ball meets the wall.
  flick(2.0f, 15);
  // The wall stands at x 0.3 and the radius is 0.11, so the centre stops at about 0.19 however far
  // the hand goes on.
  EXPECT_LE(ball->global_position().x, 0.3f - GravityCore::RADIUS + 1e-3f);
  ball->release_hand(Hand::Right);
  EXPECT_FALSE(ball->is_frozen());
  // The hand was still moving at 2 m/s, so a launch taken from its path would show here.
  EXPECT_NEAR(length(ball->linear_velocity()), 0.0f, 1e-5f);
}

TEST_F(BallRoom, ACancelledGripDropsLateUnlessTakenAgain) {
  const Vec3 c = ball->global_position();
  ASSERT_TRUE(ball->claim_hand(Hand::Right, c));
  ball->cancel_hand(Hand::Right);
  t.tree().step(50.0);
  EXPECT_TRUE(ball->is_frozen());
  ASSERT_TRUE(ball->claim_hand(Hand::Right, c));
  // Twelve ticks are 200 ms, well beyond the delay of the cancelled grip. Taking the ball again
  // must therefore have called off the waiting drop.
  t.tree().step_frames(12, kTickMs);
  EXPECT_TRUE(ball->is_frozen());
  EXPECT_EQ(ball->hand(), Hand::Right);

  ball->cancel_hand(Hand::Right);
  // Six ticks are 100 ms and are enough for the drop, while the 50 ms step above was not.
  t.tree().step_frames(6, kTickMs);
  EXPECT_FALSE(ball->is_frozen());
  EXPECT_EQ(ball->collision_mask(), GravityCore::ROOM_LAYER);
}

TEST_F(BallRoom, ManifestLightsSurgeAtHalfwayAndRestAtTheBase) {
  ball->begin_manifest(0.75, false, std::nullopt, true);
  // The tree is not stepped here, so the values come from the progress that was set and not from
  // elapsed time.
  ball->set_manifest_progress(0.5f);
  EXPECT_NEAR(ball->visual_scale(), 1.0245f, 1e-4f);
  EXPECT_NEAR(ball->light_energy(), 0.85f, 0.005f);
  ball->set_manifest_progress(1.0f);
  EXPECT_NEAR(ball->light_energy(), 0.22f, 1e-4f);
  // Its own timer runs the manifest to the end when nothing drives it.
  ball->begin_manifest(0.2, false);
  // Fifteen ticks are 250 ms, past the 0.2 s given to the manifest.
  t.tree().step_frames(15, kTickMs);
  EXPECT_FALSE(ball->manifesting);
  EXPECT_FLOAT_EQ(ball->manifest, 1.0f);
}

TEST_F(BallRoom, AHoveringBallFollowsItsPalmAndDropsWhenItIsLost) {
  ScriptedHands hands;
  ball->set_hands(&hands);
  ball->begin_manifest(0.75, true);
  // No palm in sight and no preferred hand: it stays where it is.
  const Vec3 start = ball->global_position();
  // Twenty ticks are about 0.33 s, longer than the 0.15 s after which a lost palm drops the ball.
  // The delay therefore does not run before a palm has been found.
  t.tree().step_frames(20, kTickMs);
  EXPECT_TRUE(is_equal_approx(ball->global_position(), start));
  EXPECT_TRUE(ball->palm_hovering);

  hands.has_left = true;
  hands.left.optical = hands.left.valid = hands.left.open_palm = true;
  hands.left.palm_position = Vec3(0.2f, 1.1f, -0.3f);
  hands.left.palm_normal = Vec3(0, 1, 0);
  for (int i = 0; i < 60; ++i) {
    // The sample is stamped anew before each step, as a tracker would do, so that it does not grow
    // old while the ball moves towards the palm.
    hands.left.joint_ms = t.tree().now_ms();
    t.tree().step(kTickMs);
  }
  EXPECT_EQ(ball->preferred_palm_hand, Hand::Left);
  // For an upright palm the target is 0.12 m above it, at (0.2, 1.22, -0.3), and after one second
  // the ball must be within 1 cm.
  EXPECT_LT(length(ball->global_position() - GravityCore::palm_hover_target(hands.left.palm_position, Vec3(0, 1, 0))),
            0.01f);
  EXPECT_TRUE(ball->is_frozen());

  // The palm turns down and closes: 0.15 s later the ball drops.
  hands.left.open_palm = false;
  hands.left.palm_normal = Vec3(0, -1, 0);
  // Eight ticks are about 133 ms, just short of the 150 ms delay; the three after them bring it to
  // about 183 ms.
  for (int i = 0; i < 8; ++i) {
    hands.left.joint_ms = t.tree().now_ms();
    t.tree().step(kTickMs);
  }
  EXPECT_TRUE(ball->palm_hovering);
  t.tree().step_frames(3, kTickMs);
  EXPECT_FALSE(ball->palm_hovering);
  EXPECT_FALSE(ball->is_frozen());
}

TEST_F(BallRoom, RetiringFadesTheBallOutAndFreesIt) {
  // The Ref notices when the ball is freed. After the last steps only the Ref may be asked,
  // because the raw pointer then leads nowhere.
  Ref<GravityCore> ref(ball);
  ball->retire();
  EXPECT_TRUE(ball->is_frozen());
  t.tree().step_frames(10, kTickMs);
  ASSERT_TRUE(ref.valid());
  EXPECT_LT(ball->orb()->scale().x, 1.0f);
  t.tree().step_frames(15, kTickMs);
  EXPECT_FALSE(ref.valid());
}

}  // namespace
}  // namespace orv::shell
