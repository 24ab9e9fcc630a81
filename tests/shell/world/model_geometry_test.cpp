// A model's collision side: its unit frame, the concavity test, hulls and
// convex pieces, the budgets, hull sampling, and the colliders in physics.
#include "shell/world/model_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/convex_hull.h"
#include "engine/physics/collision_object.h"
#include "shell/world/glb_preflight.h"
#include "shell/world/world_thing.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/model_assets.h"
#include "tests/support/point_sets.h"

using namespace orv;
using namespace orv::shell;
using orv::test::GltfFixture;
using orv::test::sphere_points;

namespace {

using Piece = CollisionPart::Surface;

// The 12 triangles of a box as an indexed surface.
Piece box_surface(const Vec3& lo, const Vec3& hi) {
  Piece s;
  // Bit 0 of the corner number picks x, bit 1 y and bit 2 z, so corner 5 is (hi.x, lo.y, hi.z).
  for (int i = 0; i < 8; ++i) s.positions.push_back(Vec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z));
  // Two triangles per face, tied to the numbering above: the first six indices use corners 0 to 3,
  // which have bit 2 clear and so form the face at lo.z. Renumbering the corners breaks this
  // table.
  s.indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  return s;
}

// `count` triangles all at one point: only their number matters.
Piece crumbs(std::size_t count) {
  Piece s;
  // No indices are written, so each run of three positions stands for one triangle.
  s.positions.assign(count * 3, Vec3(0.5f));
  return s;
}

// The surface as a triangle list of corners.
std::vector<Vec3> corners(const Piece& s) {
  // Walks the indices, so a box gives 36 corners, while a surface without indices, such as crumbs,
  // would give an empty list.
  std::vector<Vec3> out;
  for (std::uint32_t i : s.indices) out.push_back(s.positions[i]);
  return out;
}

CollisionPart part(std::vector<Piece> surfaces, const Transform3D& at = Transform3D()) {
  return CollisionPart{at, std::move(surfaces)};
}

// The stop callback of a run that is let finish; the tests pass one that returns true to see a run
// cut short.
const std::function<bool()> kRun = [] { return false; };

}  // namespace

// Each case must come back with its error and no hulls. The crumbs cases also fix the order of the
// checks: their corners share one spot, yet 60,001 of them report the triangle budget, so the
// count is judged before the dimensions.
TEST(ModelGeometry, RefusesWhatCannotCollideAndCountsTrianglesAsPlaced) {
  Piece quad;
  quad.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 0, 1), Vec3(0, 0, 0), Vec3(1, 0, 1), Vec3(0, 0, 1)};
  // Turned about all three axes, the quad gets a bounding box with depth on every side, so a check
  // of the box alone would let it through.
  const Transform3D tilt(Basis::from_euler(Vec3(0.5f, 0.3f, 0.7f)), Vec3(0.0f));
  Piece broken = box_surface(Vec3(0), Vec3(1));
  // Corner 3 is used by the index list, so the bad value belongs to real triangles and not to a
  // stray vertex.
  broken.positions[3].y = std::nanf("");
  // Within the budget once, over it when placed twice: 2 x 30,001 = 60,002. Counting distinct
  // surfaces instead of placements would miss it.
  Piece thirty_thousand_and_one = crumbs(30001);
  struct Case {
    const char* name;
    std::vector<CollisionPart> parts;
    std::string error;
  };
  const std::vector<Case> cases{
      {"a flat quad", {part({quad})}, ModelGeometry::NO_VOLUME},
      {"the same quad tilted: its box has volume, its corners do not", {part({quad}, tilt)}, ModelGeometry::NO_VOLUME},
      {"no parts", {}, ModelGeometry::NO_MESH},
      {"a part without surfaces", {part({})}, ModelGeometry::NO_MESH},
      {"a corner that is not a number", {part({broken})}, ModelGeometry::INVALID_DIMENSIONS},
      {"every corner on one spot", {part({crumbs(10)})}, ModelGeometry::INVALID_DIMENSIONS},
      {"60,000 triangles are within the budget", {part({crumbs(59999)}), part({crumbs(1)})},
       ModelGeometry::INVALID_DIMENSIONS},
      {"60,001 over two parts", {part({crumbs(60000)}), part({crumbs(1)})}, GlbPreflight::TRIANGLE_ERROR},
      {"one part placed twice", {part({thirty_thousand_and_one}), part({thirty_thousand_and_one}, tilt)},
       GlbPreflight::TRIANGLE_ERROR},
  };
  for (const Case& c : cases) {
    const PreparedCollision r = ModelGeometry::prepare(c.parts, kRun);
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_TRUE(r.hulls.empty()) << c.name;
  }
  // The box itself is valid, so only the callback can end this run. A stop is told by its own flag
  // and leaves the error empty.
  const PreparedCollision stopped = ModelGeometry::prepare({part({box_surface(Vec3(0), Vec3(1))})}, [] { return true; });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.error, "");
}

TEST(ModelGeometry, ACubeIsOneHullOfItsCornersInTheUnitFrame) {
  // A 2 x 1 x 0.5 box standing at (3, 1, -1), placed by a moved part.
  const PreparedCollision r =
      ModelGeometry::prepare({part({box_surface(Vec3(-1, 0, -0.25f), Vec3(1, 1, 0.25f))},
                                   Transform3D::from_origin(Vec3(3, 1, -1)))},
                             kRun);
  ASSERT_EQ(r.error, "");
  // Longest side 1, standing on the centre of its base at the origin.
  EXPECT_TRUE(r.bounds.is_equal_approx(Aabb(Vec3(-0.5f, 0.0f, -0.125f), Vec3(1.0f, 0.5f, 0.25f)), 1e-6f));
  // The part moves the box's base centre from (0, 0, 0) to (3, 1, -1), and the normalisation has
  // to bring that point back to the origin. With the longest side at 2 its scale is 0.5, which
  // gives the 1 x 0.5 x 0.25 bounds.
  EXPECT_TRUE(is_equal_approx(r.normalization * Vec3(3, 1, -1), Vec3(0.0f), 1e-6f));
  ASSERT_EQ(r.hulls.size(), 1u);
  // The surface names its corners 36 times through the indices; the hull keeps each of the 8 once.
  EXPECT_EQ(r.hulls[0].size(), 8u);
}

// Concave means that the filled part falls well short of the hull. The two end slabs fill 0.5 of a
// hull of volume 1. The L fills 0.25 + 0.1875 = 0.4375 of a hull of about 0.72.
TEST(ModelGeometry, TheConcavityTestComparesFilledCellsWithTheHull) {
  struct Case {
    const char* name;
    std::vector<std::vector<Vec3>> groups;  // in the unit cube
    bool concave;
  };
  const std::vector<Case> cases{
      {"a cube fills its hull", {corners(box_surface(Vec3(0), Vec3(1)))}, false},
      {"a slab a quarter thick fills its hull", {corners(box_surface(Vec3(0), Vec3(1, 0.25f, 1)))}, false},
      {"two cubes at the ends", {corners(box_surface(Vec3(0), Vec3(0.25f, 1, 1))), corners(box_surface(Vec3(0.75f, 0, 0), Vec3(1)))},
       true},
      {"an L of two bars", {corners(box_surface(Vec3(0), Vec3(0.25f, 1, 1))), corners(box_surface(Vec3(0.25f, 0, 0), Vec3(1, 0.25f, 1)))},
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(ModelGeometry::concave(c.groups, kRun), std::optional<bool>(c.concave)) << c.name;
  // EXPECT_FALSE asks whether the optional holds a value: a stopped test gives no answer at all,
  // which differs from an answer of false.
  EXPECT_FALSE(ModelGeometry::concave(cases[2].groups, [] { return true; }));
}

// A single hull over both cubes would close the gap between them, so the pieces are checked for
// count, size, volume and for leaving the gap open.
TEST(ModelGeometry, TwoCubesFarApartAreConcaveAndBecomeSeparatePieces) {
  const PreparedCollision r =
      ModelGeometry::prepare({part({box_surface(Vec3(0), Vec3(1)), box_surface(Vec3(4, 0, 0), Vec3(5, 1, 1))})}, kRun);
  ASSERT_EQ(r.error, "");
  ASSERT_GE(r.hulls.size(), 2u);
  ASSERT_LE(r.hulls.size(), std::size_t(ModelGeometry::DECOMPOSITION_HULLS));
  // The gap's middle, in the unit frame, lies in no piece.
  const Vec3 gap = r.normalization * Vec3(2.5f, 0.5f, 0.5f);
  // The model is 5 long, so the unit frame scales by 0.2 and the gap's middle (2.5, 0.5, 0.5)
  // lands at (0, 0.1, 0).
  for (const auto& hull : r.hulls) {
    EXPECT_LE(hull.size(), std::size_t(ModelGeometry::DECOMPOSITION_VERTICES));
    EXPECT_TRUE(ModelGeometry::has_volume(hull));
    // A piece is only a list of points, so its hull is built again here to ask what it encloses.
    EXPECT_FALSE(convex_hull(hull).contains(gap, 1e-5f));
  }
}

// The sample holds 128 points, or fewer when fewer span the shape. A set that such a sample would
// represent badly comes back whole, as the 600 points of the wide sphere and the 200 nearly flat
// ones do.
TEST(ModelGeometry, SamplingKeepsAHullWholeOnlyWhenTheSampleWouldMissTooMuch) {
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    std::size_t kept;
  };
  // Eight corners of a cube and points inside it: the corners alone span it.
  std::vector<Vec3> cube;
  for (int i = 0; i < 8; ++i) cube.push_back(Vec3(i & 1, (i >> 1) & 1, (i >> 2) & 1) * 0.5f);
  // These 592 points have x and z between 0.1 and 0.38 and y at 0.25, strictly inside the 0.5
  // cube, so none of them can be a hull corner.
  for (int i = 0; i < 592; ++i) cube.push_back(Vec3(0.1f + 0.3f * float(i % 7) / 7, 0.25f, 0.1f + 0.3f * float(i % 11) / 11));
  std::vector<Vec3> slab;
  // A grid of 20 by 10 points whose y is at most 0.00000006, so the set has almost no thickness.
  for (int i = 0; i < 200; ++i) slab.push_back(Vec3(float(i % 20) / 20, 3e-8f * float(i % 3), float(i / 20) / 10));
  const std::vector<Case> cases{
      {"2000 points on a sphere: 128 whatever the excess", sphere_points(2000, 0.5f), 128},
      {"600 points of a wide sphere, which 128 cannot span", sphere_points(600, 5.0f), 600},
      {"600 points a few corners span", cube, 8},
      {"points within 0.0000001 of one plane", slab, 200},
  };
  for (const Case& c : cases) {
    const std::optional<std::vector<Vec3>> kept = ModelGeometry::sample_hull(c.points, kRun);
    ASSERT_TRUE(kept) << c.name;
    EXPECT_EQ(kept->size(), c.kept) << c.name;
  }
  EXPECT_FALSE(ModelGeometry::sample_hull(sphere_points(2000, 0.5f), [] { return true; }));
}

// Runs the pieces through physics: a collider made of one hull would catch the first box on an
// invisible lid over the gap.
TEST(ModelGeometry, ABoxDroppedIntoTheGapBetweenTwoCubesFallsThroughIt) {
  // Two 1 m cubes 2 m apart, put as a static model thing; boxes dropped
  // over the gap and over a cube.
  SceneTree tree(std::make_unique<ManualClock>());
  auto asset = orv::test::cooked_asset(GltfFixture::cubes(2, 1.0f, 3.0f).glb());
  ASSERT_TRUE(asset);
  // With fewer than two hulls the gap could not be open, and the drops below would prove nothing.
  ASSERT_GE(asset->hulls.size(), 2u);
  HubRead<HubThing> thing = HubThing::read(Record{
      {"id", "pair"}, {"kind", "node"}, {"physics", "static"}, {"shape", {{"type", "model"}, {"url", "/packs/p.glb"}}}});
  ASSERT_TRUE(thing) << thing.error;
  std::unique_ptr<CollisionObject> model = WorldThing::make(*thing.value, asset);
  ASSERT_TRUE(model);
  // The tree takes ownership of the body here, so model must not be used afterwards.
  tree.root()->add_child(std::move(model));
  auto drop = [&](const Vec3& at) {
    auto* box = tree.root()->make_child<RigidBody>("Box");
    box->add_shape(Shape::box(Vec3(0.3f)));
    box->set_position(at);
    return box;
  };
  // The cubes cover x from 0 to 1 and from 3 to 4. This box is 0.3 wide and spans 1.85 to 2.15,
  // clear of both.
  RigidBody* through = drop(Vec3(2.0f, 2.0f, 0.5f));
  RigidBody* resting = drop(Vec3(0.5f, 2.0f, 0.5f));
  // 120 steps of a sixtieth of a second make two seconds, time enough to fall past the cubes or to
  // settle on one.
  for (int i = 0; i < 120; ++i) tree.step(1000.0 / 60.0);
  EXPECT_LT(through->global_position().y, -1.0f);
  // The cube's top is at 1 and the box's half height is 0.15, so its centre rests at 1.15.
  EXPECT_NEAR(resting->global_position().y, 1.15f, 0.02f);
}
