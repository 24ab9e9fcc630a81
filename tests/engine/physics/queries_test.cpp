/*
 * Checks the physics world's queries (rays, shape overlaps, swept shapes, move tests and contacts)
 * against results worked out by hand. Each test or table row builds its own PhysicsScene, so
 * bodies of one case cannot be hit in another. Most tests query right after placing or editing a
 * body, without stepping the tree, so the change has to reach the world by the time of the query.
 * The few that need motion run the simulation with seconds(), at 60 steps per second.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "physics_fixture.h"

using namespace orv;
using orv::test::PhysicsScene;

namespace {

// Builds a 2 x 2 square from two triangles that share the diagonal from top left to bottom right.
// The order of the corners decides which side is the front, so it must not be changed.
std::vector<Vec3> quad_facing_plus_z(float z) {
  // Clockwise seen from +z: the front faces +z.
  Vec3 tl(-1, 1, z), tr(1, 1, z), br(1, -1, z), bl(-1, -1, z);
  return {tl, tr, br, tl, br, bl};
}

}  // namespace

TEST(PhysicsQueries, QueryMaskMeetsOnlyTheBodyLayer) {
  struct Case {
    std::uint32_t layer, mask, query;
    bool hit;
  };
  const Case cases[] = {
      {1, 0, 1, true},  // a body that looks for nothing is still found
      {2, 2, 1, false},
      {2, 1, 3, true},
      {1u << 19, 0, (1u << 19) | 3u, true},
      {0, kAllCollisionLayers, kAllCollisionLayers, false},
  };
  for (const Case& c : cases) {
    PhysicsScene s;
    s.body<StaticBody>("B", Shape::box(Vec3(1)), Vec3(0), c.layer, c.mask);
    // A ray finds a body when the query mask and the body's layer share a bit: layer 2 (binary 10)
    // meets query 3 (11) but not query 1 (01). The body's own mask plays no part, and layer 0
    // shares no bit with anything.
    EXPECT_EQ(s.ray(Vec3(0, 5, 0), Vec3(0, -5, 0), c.query).has_value(), c.hit)
        << "layer " << c.layer << " mask " << c.mask << " query " << c.query;
  }
}

TEST(PhysicsQueries, LayerAndPlaceChangesReachTheNextQuery) {
  PhysicsScene s;
  auto* b = s.body<StaticBody>("B", Shape::box(Vec3(1)), Vec3(0), 2, 0);
  RayQuery q;
  q.from = Vec3(0, 5, 0);
  q.to = Vec3(0, -5, 0);
  q.mask = 1;
  EXPECT_FALSE(s.world.cast_ray(q));
  b->set_collision_layer(1);
  auto hit = s.world.cast_ray(q);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, b);
  b->set_collision_layer(0);
  EXPECT_FALSE(s.world.cast_ray(q));

  // Moved without a physics step in between.
  b->set_collision_layer(1);
  b->set_position(Vec3(3, 0, 0));
  // The box now covers x from 2.5 to 3.5, so the ray at x = 0 must miss. A hit here would mean the
  // query still used the old place.
  EXPECT_FALSE(s.world.cast_ray(q));
  q.from.x = q.to.x = 3.0f;
  hit = s.world.cast_ray(q);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->position.y, 0.5f, 1e-5f);
}

TEST(PhysicsQueries, ExclusionsGrowAndTheRayFindsWhatLiesBehind) {
  PhysicsScene s;
  auto* front = s.body<StaticBody>("Front", Shape::box(Vec3(1)), Vec3(0, 0, -2));
  auto* back = s.body<StaticBody>("Back", Shape::box(Vec3(1)), Vec3(0, 0, -4));
  RayQuery q;
  q.to = Vec3(0, 0, -10);
  auto hit = s.world.cast_ray(q);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, front);
  EXPECT_EQ(hit->body, front->body_id());
  // The id in a hit leads back to the node, so code that holds on to the id can look up the
  // collider.
  EXPECT_EQ(s.world.find_body(hit->body), front);

  q.exclude.add(hit->body);
  hit = s.world.cast_ray(q);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, back);
  // The back box is centred at z = -4 and has a half size of 0.5, so its near face is at -3.5.
  EXPECT_NEAR(hit->position.z, -3.5f, 1e-5f);

  q.exclude.add(hit->body);
  EXPECT_FALSE(s.world.cast_ray(q));
}

TEST(PhysicsQueries, AreasAreHitOnlyWhenIncluded) {
  PhysicsScene s;
  auto* area = s.body<Area>("Area", Shape::box(Vec3(1)), Vec3(0, 0, -2));
  auto* wall = s.body<StaticBody>("Wall", Shape::box(Vec3(1)), Vec3(0, 0, -4));
  RayQuery q;
  q.to = Vec3(0, 0, -10);
  auto hit = s.world.cast_ray(q);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, wall);

  q.collide_with_areas = true;
  hit = s.world.cast_ray(q);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, area);

  // With bodies off, the wall no longer counts, and the area is on the exclusion list, so nothing
  // is left. It shows that exclusions apply to areas as well.
  q.collide_with_bodies = false;
  q.exclude.add(area->body_id());
  EXPECT_FALSE(s.world.cast_ray(q));

  // Not solid: a rigid body falls through it.
  auto* ball = s.body<RigidBody>("Ball", Shape::sphere(0.1f), Vec3(0, 2, -2));
  s.seconds(1.0);
  // The ball and the area are both on layer 1 and mask 1, so the layers do not keep them apart.
  // Resting on the area would leave the ball at about y = 0.6; a second of free fall takes it
  // several metres lower.
  EXPECT_LT(ball->global_position().y, -0.5f);
}

TEST(PhysicsQueries, BackFacesOfMeshesAreHitOnlyWhenAsked) {
  struct Case {
    bool from_front;
    bool ask;
    bool mesh_back_faces;
    bool hit;
  };
  const Case cases[] = {
      {true, false, false, true}, {false, false, false, false}, {false, true, false, true}, {false, false, true, true}};
  for (const Case& c : cases) {
    PhysicsScene s;
    s.body<StaticBody>("Mesh", Shape::concave(quad_facing_plus_z(0.0f), c.mesh_back_faces), Vec3(0, 0, -2));
    RayQuery q;
    // The ray is set off centre so that it passes through the inside of one triangle and not
    // through the diagonal the two share.
    q.from = c.from_front ? Vec3(0.2f, 0.1f, 0) : Vec3(0.2f, 0.1f, -4);
    q.to = c.from_front ? Vec3(0.2f, 0.1f, -4) : Vec3(0.2f, 0.1f, 0);
    q.hit_back_faces = c.ask;
    auto hit = s.world.cast_ray(q);
    // Seen from behind, the mesh is hit when either the query or the mesh itself allows back
    // faces; from the front neither is needed.
    ASSERT_EQ(hit.has_value(), c.hit) << c.from_front << c.ask << c.mesh_back_faces;
    if (!hit) continue;
    EXPECT_NEAR(hit->position.z, -2.0f, 1e-5f);
    // The normal faces the ray.
    EXPECT_NEAR(hit->normal.z, c.from_front ? 1.0f : -1.0f, 1e-5f);
  }
}

TEST(PhysicsQueries, AnAxisRayAlongAFlatMeshsEdgeMeetsItOnEverySide) {
  // A flat mesh's bounds have no depth to spare, and a ray straight along an
  // axis on its border must meet it on its upper edges as on its lower ones:
  // meshes cut into tiles on a grid are met there by rays down the grid lines.
  struct Case {
    const char* name;
    Vec3 at;  // where the ray crosses the mesh's plane
  };
  const Case cases[] = {
      {"right edge", Vec3(1, 0.3f, -2)},
      {"left edge", Vec3(-1, 0.3f, -2)},
      {"top edge", Vec3(0.3f, 1, -2)},
      {"bottom edge", Vec3(0.3f, -1, -2)},
      {"top right corner", Vec3(1, 1, -2)},
      {"bottom left corner", Vec3(-1, -1, -2)},
  };
  for (const Case& c : cases) {
    PhysicsScene s;
    s.body<StaticBody>("Mesh", Shape::concave(quad_facing_plus_z(0.0f)), Vec3(0, 0, -2));
    // The ray runs from z = 0 to z = -4 and crosses the mesh's plane at its middle, exactly at the
    // point named in the row.
    auto hit = s.ray(c.at + Vec3(0, 0, 2), c.at - Vec3(0, 0, 2));
    EXPECT_TRUE(hit.has_value()) << c.name;
    if (!hit) continue;
    EXPECT_TRUE(is_equal_approx(hit->position, c.at, 1e-5f)) << c.name;
    EXPECT_NEAR(hit->normal.z, 1.0f, 1e-5f) << c.name;
  }
  // Just past an edge the ray still misses.
  PhysicsScene s;
  s.body<StaticBody>("Mesh", Shape::concave(quad_facing_plus_z(0.0f)), Vec3(0, 0, -2));
  // One millimetre past the border has to miss, so the edge may not be met by padding the mesh by
  // that much.
  EXPECT_FALSE(s.ray(Vec3(1.001f, 0.3f, 0), Vec3(1.001f, 0.3f, -4)).has_value());
  EXPECT_FALSE(s.ray(Vec3(0.3f, -1.001f, 0), Vec3(0.3f, -1.001f, -4)).has_value());
}

TEST(PhysicsQueries, RaysMeetEveryShapeKindAtItsSurface) {
  struct Case {
    const char* name;
    Shape shape;
    Transform3D body;
    Vec3 from, to;
    bool hit;
    Vec3 point, normal;
  };
  const Vec3 up(0, 1, 0), down(0, -1, 0);
  const Transform3D id;
  // A quarter turn about z stands the 2 x 1 x 1 box on end: its long side now lies along y, and
  // its top is at 1 instead of 0.5.
  const Transform3D turned_z(Basis::from_axis_angle(Vec3(0, 0, 1), kPiF / 2), Vec3(0));
  // A square base at y = 0 with its tip at y = 1. The face on the +x side satisfies x + y = 1, so
  // a ray going down at x = 0.5 meets it at y = 0.5, with a normal halfway between x and y.
  const std::vector<Vec3> pyramid = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}, {0, 1, 0}};
  // The capsule's height of 2 includes its round ends, so its top is at y = 1 and its straight
  // side runs from -0.5 to 0.5, which holds the ray at 0.4. A ray that starts inside a solid shape
  // reports no hit with it, and a plane is met from its front side.
  const Case cases[] = {
      {"box", Shape::box(Vec3(1)), id, Vec3(0, 5, 0), Vec3(0, -5, 0), true, Vec3(0, 0.5f, 0), up},
      {"turned box", Shape::box(Vec3(2, 1, 1)), turned_z, Vec3(0, 5, 0), Vec3(0, -5, 0), true, Vec3(0, 1, 0), up},
      {"sphere", Shape::sphere(0.5f), id, Vec3(0, 0, 5), Vec3(0, 0, -5), true, Vec3(0, 0, 0.5f), Vec3(0, 0, 1)},
      {"cylinder cap", Shape::cylinder(0.5f, 2), id, Vec3(0.2f, 5, 0), Vec3(0.2f, -5, 0), true, Vec3(0.2f, 1, 0), up},
      {"cylinder side", Shape::cylinder(0.5f, 2), id, Vec3(5, 0.9f, 0), Vec3(-5, 0.9f, 0), true, Vec3(0.5f, 0.9f, 0), Vec3(1, 0, 0)},
      {"capsule cap", Shape::capsule(0.5f, 2), id, Vec3(0, 5, 0), Vec3(0, -5, 0), true, Vec3(0, 1, 0), up},
      {"capsule side", Shape::capsule(0.5f, 2), id, Vec3(-5, 0.4f, 0), Vec3(5, 0.4f, 0), true, Vec3(-0.5f, 0.4f, 0), Vec3(-1, 0, 0)},
      {"plane from the front", Shape::infinite_plane(), Transform3D::from_origin(Vec3(0, 1, 0)), Vec3(30, 5, 9),
       Vec3(30, -5, 9), true, Vec3(30, 1, 9), up},
      {"plane from behind", Shape::infinite_plane(), Transform3D::from_origin(Vec3(0, 1, 0)), Vec3(0, -5, 0),
       Vec3(0, 5, 0), false, {}, {}},
      {"hull face", Shape::convex_hull(pyramid), id, Vec3(0.5f, 5, 0), Vec3(0.5f, -5, 0), true, Vec3(0.5f, 0.5f, 0),
       normalized(Vec3(1, 1, 0))},
      {"hull base", Shape::convex_hull(pyramid), id, Vec3(0.3f, -5, 0.3f), Vec3(0.3f, 5, 0.3f), true, Vec3(0.3f, 0, 0.3f), down},
      {"from inside a sphere", Shape::sphere(0.5f), id, Vec3(0), Vec3(0, 0, 5), false, {}, {}},
      {"from inside a box", Shape::box(Vec3(1)), id, Vec3(0.1f, 0, 0), Vec3(5, 0, 0), false, {}, {}},
      {"from inside a hull", Shape::convex_hull(pyramid), id, Vec3(0, 0.2f, 0), Vec3(0, 5, 0), false, {}, {}},
      {"short of the box", Shape::box(Vec3(1)), id, Vec3(0, 5, 0), Vec3(0, 0.6f, 0), false, {}, {}},
  };
  for (const Case& c : cases) {
    PhysicsScene s;
    // Built by hand because the fixture's body() sets a position, while these rows need a whole
    // transform.
    auto* b = s.tree.root()->make_child<StaticBody>("B");
    b->add_shape(c.shape);
    b->set_transform(c.body);
    auto hit = s.ray(c.from, c.to);
    ASSERT_EQ(hit.has_value(), c.hit) << c.name;
    if (!hit) continue;
    EXPECT_TRUE(is_equal_approx(hit->position, c.point, 1e-4f)) << c.name << " y=" << hit->position.y;
    EXPECT_TRUE(is_equal_approx(hit->normal, c.normal, 1e-4f)) << c.name;
    // The fraction is the share of the ray travelled before the hit. For the first box it is 4.5
    // of 10, or 0.45.
    EXPECT_NEAR(hit->fraction, length(c.point - c.from) / length(c.to - c.from), 1e-5f) << c.name;
  }
}

TEST(PhysicsQueries, HitsNameTheOwningNodeAndTheShapeOfIt) {
  PhysicsScene s;
  auto* b = s.tree.root()->make_child<StaticBody>("Thing");
  b->set_meta("thing_id", "t1");
  // Turned half a circle: the shapes' local +x is world -x.
  b->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), kPiF), Vec3(0, 0, -5)));
  // Local x = -1 becomes world x = 1 after the half turn, so the ray at x = 1 meets this box. Its
  // near face is at -5 + 0.25 = -4.75.
  CollisionShape* box = b->add_shape(Shape::box(Vec3(0.5f)), Transform3D::from_origin(Vec3(-1, 0, 0)));
  CollisionShape* off = b->add_shape(Shape::sphere(0.25f), Transform3D::from_origin(Vec3(0, 0, 0)));
  CollisionShape* ball = b->add_shape(Shape::sphere(0.25f), Transform3D::from_origin(Vec3(1, 0, 0)));
  off->set_disabled(true);

  auto at = [&](float x) { return s.ray(Vec3(x, 0, 0), Vec3(x, 0, -10)); };
  auto a = at(1.0f);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->collider->get_meta("thing_id"), "t1");
  EXPECT_EQ(a->shape, 0);
  EXPECT_EQ(b->shape_node(a->shape), box);
  EXPECT_NEAR(a->position.z, -4.75f, 1e-5f);
  EXPECT_FALSE(at(0.0f));
  auto c = at(-1.0f);
  ASSERT_TRUE(c);
  // The ball is shape 2 even while the shape before it is disabled: indices follow the order in
  // which shapes were added, not the ones in use.
  EXPECT_EQ(c->shape, 2);
  EXPECT_EQ(b->shape_node(c->shape), ball);

  // Enabling the middle shape does not renumber the others.
  off->set_disabled(false);
  auto mid = at(0.0f);
  ASSERT_TRUE(mid);
  EXPECT_EQ(mid->shape, 1);
  EXPECT_EQ(at(-1.0f)->shape, 2);
}

TEST(PhysicsQueries, ShapeEditsReachTheNextQuery) {
  PhysicsScene s;
  auto* b = s.tree.root()->make_child<StaticBody>("B");
  CollisionShape* shape = b->add_shape(Shape::box(Vec3(1)));
  auto top = [&]() -> float {
    auto hit = s.ray(Vec3(0.1f, 10, 0.1f), Vec3(0.1f, -10, 0.1f));
    // -100 stands for "no hit". It lies below the end of the ray, so it cannot be mistaken for a
    // real height.
    return hit ? hit->position.y : -100.0f;
  };
  EXPECT_NEAR(top(), 0.5f, 1e-5f);
  shape->set_shape(Shape::box(Vec3(2)));
  EXPECT_NEAR(top(), 1.0f, 1e-5f);
  shape->set_position(Vec3(0, 1, 0));
  // The box of size 2 reaches 1 above its centre, and the centre has moved up by 1.
  EXPECT_NEAR(top(), 2.0f, 1e-5f);
  // Scale on the shape's transform scales the shape (a grab scale does this).
  shape->set_transform(Transform3D(Basis::from_scale(Vec3(1.5f)), Vec3(0)));
  // The new transform also puts the shape back at the origin, so the height is 1 x 1.5, without
  // the offset of 1 set before.
  EXPECT_NEAR(top(), 1.5f, 1e-5f);
  // So does scale on the body.
  b->set_scale(Vec3(2));
  // The two scales multiply: 1 x 1.5 x 2 = 3.
  EXPECT_NEAR(top(), 3.0f, 1e-5f);
  b->set_scale(Vec3(1));
  shape->set_disabled(true);
  EXPECT_EQ(top(), -100.0f);
  shape->set_disabled(false);
  shape->free_now();
  // The shape was enabled again just before it was freed, so the miss comes from its removal and
  // not from the disabled flag.
  EXPECT_EQ(top(), -100.0f);
  b->add_shape(Shape::sphere(0.5f));
  // The ray is 0.1 off centre in both x and z, so it meets the sphere at the square root of 0.25 -
  // 0.01 - 0.01, about 0.48, and not at its top of 0.5.
  EXPECT_NEAR(top(), std::sqrt(0.25f - 0.02f), 1e-4f);
}

TEST(PhysicsQueries, ConeHullOverlapFindsTheBoxInsideAndItsShapeTransform) {
  PhysicsScene s;
  // A narrow cone: apex at the origin, an octagonal base 10 m down -z whose
  // corners lie on a circle that encloses the cone's round base.
  const float reach = 10.0f, degrees = 1.6f;
  // The round base has a radius of tan(1.6 degrees) x 10, about 0.279. An octagon with its corners
  // on that circle would cut inside it, so dividing by cos(pi / 8) moves the corners out to about
  // 0.302 and lets the middle of each side touch the circle.
  const float r = std::tan(degrees * kPiF / 180.0f) * reach / std::cos(kPiF / 8.0f);
  std::vector<Vec3> cone{Vec3(0)};
  for (int i = 0; i < 8; ++i) {
    float a = float(i) * kPiF / 4.0f;
    cone.push_back(Vec3(std::cos(a) * r, std::sin(a) * r, -reach));
  }
  ASSERT_EQ(cone.size(), 9u);
  // The cone looks along world -x from (0, 1, 0).
  const Transform3D aim(Basis::from_axis_angle(Vec3(0, 1, 0), kPiF / 2), Vec3(0, 1, 0));

  auto* inside = s.tree.root()->make_child<StaticBody>("Inside");
  inside->set_collision_layer(2);
  inside->set_position(Vec3(-8, 1, 0));
  // This shape comes first but lies 9 m to the side, so the overlap has to report index 1. Naming
  // the body and its first shape would not pass.
  inside->add_shape(Shape::box(Vec3(0.4f)), Transform3D::from_origin(Vec3(0, 0, 9)));  // a far-off first shape
  CollisionShape* box = inside->add_shape(
      Shape::box(Vec3(0.1f)), Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), 0.3f), Vec3(0, 0.02f, 0.03f)));
  // At 8 m from the tip the cone is less than 0.25 m in radius. This box's near side is 0.55 m off
  // the axis, so it stays outside; the next lies behind the tip, and the last is inside the cone
  // but on layer 4, which the mask of 2 leaves out.
  s.body<StaticBody>("Beside", Shape::box(Vec3(0.1f)), Vec3(-8, 1, 0.6f), 2);
  s.body<StaticBody>("Behind", Shape::box(Vec3(0.1f)), Vec3(1, 1, 0), 2);
  s.body<StaticBody>("OtherLayer", Shape::box(Vec3(0.1f)), Vec3(-5, 1, 0), 4);

  ShapeQuery q;
  q.shape = Shape::convex_hull(cone);
  q.transform = aim;
  q.mask = 2;
  auto found = s.world.overlap_shape(q);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].collider, inside);
  EXPECT_EQ(found[0].shape, 1);
  EXPECT_TRUE(found[0].shape_transform.is_equal_approx(box->global_transform(), 1e-5f));
  // The body's position plus the shape's own offset: (-8, 1, 0) + (0, 0.02, 0.03).
  EXPECT_TRUE(is_equal_approx(found[0].shape_transform.origin, Vec3(-8, 1.02f, 0.03f), 1e-5f));
}

TEST(PhysicsQueries, MotionCastsStopAtTheHandComputedContact) {
  struct Case {
    const char* name;
    Shape shape;
    Vec3 from, motion;
    float distance;  // travel to the first touch
  };
  // Floor top at y = 0.5, a wall face at x = 2.5, a 1 cm plate at y = -3.
  const Case cases[] = {
      {"sphere down", Shape::sphere(0.25f), Vec3(0, 2, 0), Vec3(0, -3, 0), 1.25f},
      {"box down", Shape::box(Vec3(0.5f)), Vec3(0.3f, 3, 0.2f), Vec3(0, -4, 0), 2.25f},
      {"capsule sideways", Shape::capsule(0.2f, 1.0f), Vec3(0, 1.5f, 0), Vec3(5, 0, 0), 2.3f},
      {"cylinder slanted", Shape::cylinder(0.2f, 0.6f), Vec3(0, 1.5f, 0), Vec3(3, 0, 4), 2.3f * 5.0f / 3.0f},
      {"sphere through a thin plate", Shape::sphere(0.05f), Vec3(5, -2, 0), Vec3(0, -2, 0), 1.0f - 0.005f - 0.05f},
  };
  for (const Case& c : cases) {
    PhysicsScene s;
    s.body<StaticBody>("Floor", Shape::box(Vec3(4, 1, 4)), Vec3(0));
    s.body<StaticBody>("Wall", Shape::box(Vec3(1, 6, 20)), Vec3(3, 0, 0));
    s.body<StaticBody>("Plate", Shape::box(Vec3(2, 0.01f, 2)), Vec3(5, -3, 0));
    ShapeQuery q;
    q.shape = c.shape;
    q.transform = Transform3D::from_origin(c.from);
    MotionCast cast = s.world.cast_motion(q, c.motion);
    ASSERT_TRUE(cast.collided) << c.name;
    const float len = length(c.motion);
    // safe and unsafe are fractions of the motion, so they are multiplied by its length to compare
    // distances. The true contact lies between them, and that gap must stay under a millimetre.
    EXPECT_NEAR(cast.safe * len, c.distance, 1e-3f) << c.name;
    EXPECT_GE(cast.unsafe, cast.safe) << c.name;
    EXPECT_LT((cast.unsafe - cast.safe) * len, 1e-3f) << c.name;
    EXPECT_NE(cast.contact.collider, nullptr) << c.name;
    // The contact normal points back against the motion. The bound is 0.5 and not near 1 because
    // the slanted cylinder meets the wall at an angle, where the product is 0.6.
    EXPECT_GT(glm::dot(cast.contact.normal, -normalized(c.motion)), 0.5f) << c.name;
  }
}

TEST(PhysicsQueries, TestMoveAgreesWithTheMotionCast) {
  PhysicsScene s;
  auto* floor = s.body<StaticBody>("Floor", Shape::box(Vec3(4, 1, 4)), Vec3(0));
  auto* ball = s.body<RigidBody>("Ball", Shape::sphere(0.25f), Vec3(0, 2, 0));
  const Vec3 motion(0, -3, 0);

  // The last argument is a margin of 1 mm that is kept free in front of the obstacle, so the ball
  // travels 1.249 of the 1.25 available.
  MoveTest move = s.world.test_move(*ball, ball->global_transform(), motion, 0.001f);
  ASSERT_TRUE(move.collided);
  EXPECT_NEAR(-move.travel.y, 1.25f - 0.001f, 1e-3f);
  EXPECT_TRUE(is_equal_approx(move.travel + move.remainder, motion, 1e-5f));
  EXPECT_EQ(move.contact.collider, floor);
  EXPECT_EQ(move.contact.body, floor->body_id());
  EXPECT_NEAR(move.contact.normal.y, 1.0f, 1e-3f);
  EXPECT_NEAR(move.contact.position.y, 0.5f, 2e-3f);

  ShapeQuery q;
  q.shape = Shape::sphere(0.25f);
  q.transform = ball->global_transform();
  MotionCast cast = s.world.cast_motion(q, motion);
  // A plain cast leaves out nothing by itself, so the ball's own body has to be excluded by hand.
  // test_move did this for the body it was given.
  EXPECT_EQ(cast.safe, 0.0f);  // it starts inside the ball itself
  q.exclude.add(ball->body_id());
  cast = s.world.cast_motion(q, motion);
  // The cast has no margin, so the 0.001 that test_move held back is added before the two are
  // compared.
  EXPECT_NEAR(cast.safe * 3.0f, -move.travel.y + 0.001f, 1e-3f);

  // Resting within the margin counts as touching at once; a clear path is free.
  MoveTest resting = s.world.test_move(*ball, Transform3D::from_origin(Vec3(0, 0.7505f, 0)), Vec3(0, -0.08f, 0), 0.001f);
  EXPECT_TRUE(resting.collided);
  EXPECT_EQ(resting.safe, 0.0f);
  EXPECT_GT(resting.contact.normal.y, 0.5f);
  MoveTest clear = s.world.test_move(*ball, ball->global_transform(), Vec3(0, 1, 0), 0.001f);
  EXPECT_FALSE(clear.collided);
  EXPECT_EQ(clear.safe, 1.0f);
  EXPECT_TRUE(is_equal_approx(clear.travel, Vec3(0, 1, 0)));

  // Starting inside: nothing of the motion is safe.
  q.transform = Transform3D::from_origin(Vec3(0, 0.6f, 0));
  // The sphere reaches 15 cm into the floor. The motion leads straight up and out of it, but a
  // start in overlap still counts as a collision at fraction 0.
  cast = s.world.cast_motion(q, Vec3(0, 1, 0));
  EXPECT_TRUE(cast.collided);
  EXPECT_EQ(cast.safe, 0.0f);
  EXPECT_EQ(cast.unsafe, 0.0f);
}

TEST(PhysicsQueries, ShapeContactsGiveThePushOut) {
  PhysicsScene s;
  auto* floor = s.body<StaticBody>("Floor", Shape::box(Vec3(4, 1, 4)), Vec3(0));
  ShapeQuery q;
  q.shape = Shape::sphere(0.25f);
  q.transform = Transform3D::from_origin(Vec3(0.3f, 0.7f, 0));  // 5 cm into the floor
  q.max_results = 8;
  auto contacts = s.world.shape_contacts(q);
  ASSERT_FALSE(contacts.empty());
  ASSERT_LE(contacts.size(), 8u);
  // Several contacts may come back in no assumed order, so the deepest is searched for.
  const ContactPoint* deepest = &contacts[0];
  for (const auto& c : contacts)
    if (c.depth > deepest->depth) deepest = &c;
  EXPECT_EQ(deepest->collider, floor);
  EXPECT_NEAR(deepest->depth, 0.05f, 1e-3f);
  // The sphere's lowest point is at 0.45 and the floor's surface at 0.5. position minus
  // local_position is thus the vector that moves the query shape out, 5 cm straight up.
  EXPECT_TRUE(is_equal_approx(deepest->position - deepest->local_position, Vec3(0, 0.05f, 0), 1e-3f));
  EXPECT_TRUE(is_equal_approx(deepest->normal, Vec3(0, 1, 0), 1e-3f));

  // Raises the sphere so that its lowest point is at 0.51, 1 cm clear of the floor.
  q.transform.origin.y = 0.76f;
  EXPECT_TRUE(s.world.shape_contacts(q).empty());
  EXPECT_TRUE(s.world.overlap_shape(q).empty());
}

TEST(PhysicsQueries, CoroutinesBetweenFramesSeeBodiesWhereTheSimulationLeftThem) {
  PhysicsScene s;
  // A fast ball thrown at a hard wall: it comes back on another path than
  // the one it was heading along.
  EXPECT_EQ(s.body<StaticBody>("Wall", Shape::box(Vec3(0.2f, 4, 4)), Vec3(0.1f, 0, 0), 1, 0)->set_bounce(1.0f), Error::Ok);
  auto* ball = s.body<RigidBody>("Ball", Shape::sphere(0.1f), Vec3(-0.6f, 0, 0));
  // Without gravity the ball stays on the line y = 0, z = 0, where the rays below cross it.
  EXPECT_EQ(ball->set_gravity_scale(0.0f), Error::Ok);
  // At half a metre per step the ball could otherwise jump past the wall, which is 0.2 thick,
  // between two steps.
  ball->set_continuous_collision(true);
  ball->set_linear_velocity(Vec3(30, 0, 0));  // half a metre per step
  int checked = 0, found = 0;
  s.tree.root()->spawn(task_from([&]() -> Task<> {
    for (int i = 0; i < 6; ++i) {
      co_await next_frame();
      const float x = ball->global_position().x;
      // Aims at the place the node reports. The ball's radius is 0.1 and it moves about 0.5 per
      // step, so the ray would miss if the world's body were a step ahead of or behind the node.
      auto hit = s.ray(Vec3(x, 0, 2), Vec3(x, 0, -2));
      ++checked;
      if (hit && hit->collider == ball) ++found;
    }
  }));
  s.seconds(0.2);
  // Shows that the coroutine ran all six rounds within the 12 steps; without it, a task that
  // stopped early could still leave the two counts equal.
  EXPECT_EQ(checked, 6);
  EXPECT_EQ(found, 6);
  EXPECT_LT(ball->linear_velocity().x, -20.0f);  // it did come back
}
