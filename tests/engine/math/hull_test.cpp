// Convex hulls, hull sampling and the convex decomposition of concave meshes.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/convex_decomposition.h"
#include "engine/math/convex_hull.h"
#include "engine/math/hull_sample.h"
#include "engine/math/rng.h"
#include "tests/support/point_sets.h"

using namespace orv;
using orv::test::sphere_points;

namespace {

// The 12 triangles of a box, wound the same way all round.
void add_box(std::vector<Vec3>& out, const Vec3& lo, const Vec3& hi) {
  auto c = [&](int i) { return Vec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z); };
  const int faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                            {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  for (const auto& f : faces)
    for (int i : f) out.push_back(c(i));
}

// A closed ball of 12 rings and 24 segments.
void add_ball(std::vector<Vec3>& out, const Vec3& centre, float radius) {
  const int rings = 12, segments = 24;
  auto at = [&](int ring, int seg) {
    const float theta = kPiF * float(ring) / rings, phi = 2.0f * kPiF * float(seg % segments) / segments;
    return centre + Vec3(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)) * radius;
  };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const Vec3 a = at(r, s), b = at(r, s + 1), c = at(r + 1, s), d = at(r + 1, s + 1);
      if (r > 0) out.insert(out.end(), {a, b, d});
      if (r < rings - 1) out.insert(out.end(), {a, d, c});
    }
}

bool in_any(const std::vector<std::vector<Vec3>>& pieces, const Vec3& p) {
  for (const auto& piece : pieces)
    if (convex_hull(piece).contains(p, 1e-5f)) return true;
  return false;
}

}  // namespace

TEST(ConvexHull, KeepsTheCornersAndRefusesWhatHasNoVolume) {
  std::vector<Vec3> cube;
  for (int i = 0; i < 8; ++i) cube.push_back(Vec3(i & 1, (i >> 1) & 1, (i >> 2) & 1));
  std::vector<Vec3> crowded = cube;
  crowded.push_back(Vec3(0.5f));            // inside
  crowded.push_back(Vec3(0.5f, 0.5f, 1));   // on a face
  crowded.push_back(Vec3(1, 1, 1));         // a repeat
  const ConvexHull hull = convex_hull(crowded);
  ASSERT_EQ(hull.vertices.size(), 8u);
  EXPECT_EQ(hull.vertices, cube);  // in the order they came
  EXPECT_NEAR(hull.volume, 1.0, 1e-9);
  EXPECT_TRUE(hull.contains(Vec3(0.25f, 0.75f, 0.5f)));
  EXPECT_FALSE(hull.contains(Vec3(1.01f, 0.5f, 0.5f)));

  const std::vector<std::vector<Vec3>> refused{
      {Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0)},
      {Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 0), Vec3(0.5f, 0.5f, 0)},  // flat
      {Vec3(0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0)},                        // a line
      {Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, std::nanf(""))},
  };
  for (const auto& points : refused) EXPECT_TRUE(convex_hull(points).empty()) << points.size();
}

TEST(HullSample, GrowsFromTheExtremesByTheFarthestPoints) {
  const std::vector<Vec3> sphere = sphere_points(2000, 0.5f);
  const std::optional<HullSample> s = sample_hull(sphere, 128, 1e-7);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->flat);
  ASSERT_EQ(s->points.size(), 128u);
  // Chosen from the input, each once, and the grown faces wrap the sample.
  for (const Vec3& p : s->points) EXPECT_NE(std::find(sphere.begin(), sphere.end(), p), sphere.end());
  for (const auto& f : s->faces)
    for (const Vec3& p : s->points) EXPECT_LE(f.height(glm::dvec3(p)), 1e-6);
  // The first is the smallest extreme of the widest axis, the second its largest.
  Vec3 lo = sphere[0], hi = sphere[0];
  for (const Vec3& p : sphere) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  int widest = 0;
  for (int a = 1; a < 3; ++a)
    if (hi[a] - lo[a] > hi[widest] - lo[widest]) widest = a;
  EXPECT_EQ(s->points[0][widest], lo[widest]);
  EXPECT_EQ(s->points[1][widest], hi[widest]);

  // A cube with points on its faces: the eight corners and nothing else.
  std::vector<Vec3> box;
  Rng rng(7);
  for (int i = 0; i < 8; ++i) box.push_back(Vec3(i & 1, (i >> 1) & 1, (i >> 2) & 1));
  for (int i = 0; i < 300; ++i) box.push_back(Vec3(float(rng.randf()), float(rng.randf()), float(i % 2)));
  const std::optional<HullSample> corners = sample_hull(box, 128, 1e-7);
  ASSERT_TRUE(corners);
  EXPECT_EQ(corners->points.size(), 8u);

  // Points on one plane (within the tolerance) are flat and come back whole.
  std::vector<Vec3> plane;
  for (int i = 0; i < 200; ++i) plane.push_back(Vec3(float(rng.randf()), 5e-8f * float(i % 2), float(rng.randf())));
  const std::optional<HullSample> flat = sample_hull(plane, 128, 1e-7);
  ASSERT_TRUE(flat);
  EXPECT_TRUE(flat->flat);
  EXPECT_EQ(flat->points, plane);

  EXPECT_FALSE(sample_hull(sphere, 128, 1e-7, [] { return true; }));
}

TEST(ConvexDecomposition, SplitsWhereTheMeshIsConcaveAndLeavesGapsOpen) {
  std::vector<Vec3> pair, ell, cube;
  add_box(pair, Vec3(0, 0, 0), Vec3(1, 1, 1));
  add_box(pair, Vec3(3, 0, 0), Vec3(4, 1, 1));
  add_box(ell, Vec3(0, 0, 0), Vec3(1, 3, 1));
  add_box(ell, Vec3(1, 0, 0), Vec3(3, 1, 1));
  add_box(cube, Vec3(0), Vec3(1, 2, 1));
  struct Case {
    const char* name;
    const std::vector<Vec3>& mesh;
    std::size_t fewest, most;
    std::vector<Vec3> covered, free;
  };
  const Case cases[] = {
      {"two cubes 2 m apart: one piece each, nothing across the gap", pair, 2, 2,
       {Vec3(0.5f), Vec3(3.5f, 0.5f, 0.5f)}, {Vec3(2.0f, 0.5f, 0.5f)}},
      {"an L: the arms covered, the notch between them free", ell, 2, 6,
       {Vec3(0.5f, 2.5f, 0.5f), Vec3(2.5f, 0.5f, 0.5f)}, {Vec3(2.0f, 2.0f, 0.5f)}},
      {"a convex mesh stays one piece", cube, 1, 1, {Vec3(0.5f, 1.5f, 0.5f)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pieces = convex_decomposition(c.mesh);
    ASSERT_TRUE(pieces);
    EXPECT_GE(pieces->size(), c.fewest);
    EXPECT_LE(pieces->size(), c.most);
    for (const auto& piece : *pieces) EXPECT_LE(piece.size(), 24u);
    for (const Vec3& p : c.covered) EXPECT_TRUE(in_any(*pieces, p));
    for (const Vec3& p : c.free) EXPECT_FALSE(in_any(*pieces, p));
  }
  // Each cube of the pair is a whole cube, and a stop ends it without an answer.
  const auto cubes = convex_decomposition(pair);
  ASSERT_TRUE(cubes);
  for (const auto& piece : *cubes) EXPECT_NEAR(convex_hull(piece).volume, 1.0, 1e-4);
  EXPECT_FALSE(convex_decomposition(pair, {}, [] { return true; }));
}

TEST(ConvexDecomposition, AManyCorneredPieceIsCutDownToItsVertexLimit) {
  // A round solid of many corners beside a box, far apart.
  std::vector<Vec3> mesh;
  add_ball(mesh, Vec3(0.5f), 0.5f);
  add_box(mesh, Vec3(3, 0, 0), Vec3(4, 1, 1));
  DecompositionOptions few;
  few.max_vertices = 12;
  const auto pieces = convex_decomposition(mesh, few);
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 2u);
  for (const auto& piece : *pieces) EXPECT_LE(piece.size(), 12u);
  // The ball's piece still spans it: its centre is inside, the gap is not.
  EXPECT_TRUE(in_any(*pieces, Vec3(0.5f)));
  EXPECT_FALSE(in_any(*pieces, Vec3(2.0f, 0.5f, 0.5f)));
}
