// The curve and mesh tools of the molecular strands: facets that face out,
// arc tables with rotation-minimising frames, Bezier sampling that chains
// without repeats, and eight-sided sweeps.
#include <gtest/gtest.h>

#include <cmath>

#include "shell/showcase/creative_studio/dna_meshes.h"

namespace orv::shell {
namespace {

using FM = DNA::FrameMath;

// The distance is absolute, not relative to the size of the vectors. A NaN in either one makes the
// comparison false, so such a vector never counts as near.
bool near(const Vec3& a, const Vec3& b, float eps = 1e-5f) { return glm::length(a - b) <= eps; }

// The parameter t is the position of a triangle's first index, so callers step by 3. The cross
// product takes c before b, so it points towards the side from which the corners run clockwise: a
// = (0,0,0), b = (0,1,0), c = (1,0,0) gives +z. Its length is twice the area, so only its sign and
// direction are of use.
Vec3 facing(const DNA::Surface& s, std::size_t t) {
  const Vec3& a = s.vertices[s.indices[t]];
  const Vec3& b = s.vertices[s.indices[t + 1]];
  const Vec3& c = s.vertices[s.indices[t + 2]];
  return glm::cross(c - a, b - a);
}

// Two corner orders and two outward directions make four cases. The winding has to follow the
// outward vector and not the order of the corners, or half of them would face inwards.
TEST(DNASurface, AFacetFacesOutwardWhicheverWayItsCornersRun) {
  const std::vector<Vec3> square{Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)};
  const std::vector<Vec3> reversed(square.rbegin(), square.rend());
  for (const Vec3& outward : {Vec3(0, 0, 1), Vec3(0, 0, -1)}) {
    for (const auto* corners : {&square, &reversed}) {
      DNA::Surface s;
      s.facet(*corners, outward, Color(1, 0, 0, 1), 0.4f);
      ASSERT_EQ(s.vertices.size(), 4u);
      ASSERT_EQ(s.indices.size(), 6u);
      for (std::size_t t = 0; t < s.indices.size(); t += 3)
        EXPECT_GT(glm::dot(facing(s, t), outward), 0.0f) << outward.z;
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(near(s.normals[i], outward)) << outward.z;
        EXPECT_EQ(s.uv[i], Vec2(0.4f, 0.0f));
        EXPECT_EQ(s.colors[i], Color(1, 0, 0, 1));
      }
    }
  }
}

TEST(DNASurface, QuadsAndAppendedMeshesKeepTheirIndicesAndPoses) {
  DNA::Surface s;
  for (int i = 0; i < 4; ++i) s.vertex(Vec3(static_cast<float>(i)), Vec3(0, 1, 0), Vec2(0.0f), Color(1, 1, 1, 1), 0.5f);
  // A quad is split along the diagonal from its first to its third corner. The flipped form swaps
  // the last two indices of each triangle, which turns the face round without touching the
  // vertices.
  s.quad(0, 1, 2, 3);
  s.quad(0, 1, 2, 3, true);
  EXPECT_EQ(s.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2}));
  EXPECT_EQ(s.uv2[2], Vec2(0.5f, 0.0f));

  SurfaceArrays source;
  source.positions = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
  source.normals = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
  source.indices = {0, 2, 1};
  // A stretch along x: normals go through the inverse transpose.
  const Transform3D pose(Basis::from_scale(Vec3(2, 1, 1)), Vec3(0, 0, 5));
  // The first source vertex (1,0,0) is stretched to (2,0,0) and moved to (2,0,5), while its normal
  // has to come back to unit length. Texture coordinates and weights, which the source lacks, are
  // filled with zeros so that the arrays stay equally long.
  s.append_mesh(source, pose, Color(0, 1, 0, 1));
  ASSERT_EQ(s.vertices.size(), 7u);
  EXPECT_EQ(s.vertices[4], Vec3(2, 0, 5));
  EXPECT_TRUE(near(s.normals[4], Vec3(1, 0, 0)));
  EXPECT_EQ(s.uv[5], Vec2(0.0f));
  EXPECT_EQ(s.uv2[5], Vec2(0.0f));
  EXPECT_EQ(s.colors[6], Color(0, 1, 0, 1));
  // The surface already held four vertices, so the source indices 0, 2, 1 are shifted by 4.
  EXPECT_EQ(std::vector<std::uint32_t>(s.indices.end() - 3, s.indices.end()), (std::vector<std::uint32_t>{4, 6, 5}));

  const auto mesh = s.bake();
  ASSERT_EQ(mesh->surface_count(), 1);
  EXPECT_EQ(mesh->surface(0)->arrays.uv2s, s.uv2);
  // Two quads give four triangles and the appended mesh adds one.
  EXPECT_EQ(mesh->triangle_count(), 5);
  EXPECT_EQ(DNA::Surface().bake()->surface_count(), 0);
}

// A path without bends gives no reason to turn the frame, so the first normal must be carried
// along unchanged.
TEST(DNAArcTable, AStraightLineKeepsOneNormal) {
  std::vector<Vec3> line;
  for (int i = 0; i < 20; ++i) line.push_back(Vec3(0.1f * i, 0.05f * i, -0.2f * i));
  const DNA::ArcTable table(line);
  ASSERT_EQ(table.frames.size(), line.size());
  const Vec3 normal = table.frames[0].basis[0];
  EXPECT_NEAR(glm::dot(normal, table.frames[0].basis[2]), 0.0f, 1e-6f);
  for (const Transform3D& f : table.frames) {
    EXPECT_TRUE(near(f.basis[0], normal));
    EXPECT_TRUE(f.basis.is_orthonormal(1e-4f));
    // A determinant of +1 rules out a mirrored frame, which would pass the orthonormal check but
    // turn a sweep inside out.
    EXPECT_NEAR(f.basis.determinant(), 1.0f, 1e-4f);
  }
  // Twenty points make 19 equal steps of about 0.229, so the table is about 4.35 long.
  EXPECT_NEAR(table.length, 19.0f * glm::length(Vec3(0.1f, 0.05f, -0.2f)), 1e-4f);
}

TEST(DNAArcTable, APlanarCircleShowsNoTwist) {
  std::vector<Vec3> circle;
  // The loop includes 64, so the last point comes back to the first and the path makes a full
  // turn.
  for (int i = 0; i <= 64; ++i) {
    const float a = 2.0f * static_cast<float>(M_PI) * i / 64.0f;
    circle.push_back(Vec3(std::cos(a), std::sin(a), 0.0f));
  }
  // The first tangent is along y; the default normal is the smallest axis, z.
  const DNA::ArcTable table(circle);
  for (const Transform3D& f : table.frames) EXPECT_TRUE(near(f.basis[0], Vec3(0, 0, 1), 1e-4f));
  // Started in the plane, the normal stays radial all along.
  const DNA::ArcTable radial(circle, Vec3(1, 0, 0));
  // The circle has radius 1 and is centred on the origin, so each point is also its own radial
  // direction. The absolute value accepts a normal that points inwards or outwards, and the wider
  // tolerance allows for the straight steps between points.
  for (std::size_t i = 0; i < radial.frames.size(); ++i)
    EXPECT_NEAR(std::abs(glm::dot(radial.frames[i].basis[0], circle[i])), 1.0f, 2e-3f) << i;
}

TEST(DNAArcTable, AGivenFirstNormalIsMadePerpendicular) {
  const DNA::ArcTable table({Vec3(0, 0, 0), Vec3(1, 0, 1), Vec3(2, 0, 2)}, Vec3(0, 0, 1));
  const Vec3 n = table.frames[0].basis[0];
  EXPECT_NEAR(glm::dot(n, table.frames[0].basis[2]), 0.0f, 1e-6f);
  // The tangent is (1,0,1) / sqrt(2). Taking its share out of (0,0,1) leaves (-0.5, 0, 0.5), which
  // is then normalised.
  EXPECT_TRUE(near(n, glm::normalize(Vec3(-1, 0, 1))));
}

TEST(DNAArcTable, SampleClampsAndIsExactAtStoredDistances) {
  std::vector<Vec3> path;
  for (int i = 0; i < 12; ++i) path.push_back(Vec3(std::cos(0.4f * i), 0.3f * i, std::sin(0.4f * i)));
  const DNA::ArcTable table(path);
  EXPECT_EQ(table.sample(-3.0f), table.frames.front());
  EXPECT_EQ(table.sample(table.length + 3.0f), table.frames.back());
  // The comparison is exact, so a distance held in the table must give back its stored frame
  // without interpolation rounding.
  for (std::size_t i = 0; i < table.frames.size(); ++i) EXPECT_EQ(table.sample(table.distances[i]), table.frames[i]) << i;
  // Halfway between two stored points: the midpoint, a frame between both.
  const float mid = 0.5f * (table.distances[4] + table.distances[5]);
  const Transform3D half = table.sample(mid);
  EXPECT_TRUE(near(half.origin, 0.5f * (path[4] + path[5])));
  EXPECT_TRUE(half.basis.is_orthonormal(1e-4f));
  // The tangent at the midpoint must lie closer to the tangent before it than the next stored one
  // does, which shows that the frame really is blended and not copied from the far end.
  EXPECT_GT(glm::dot(half.basis[2], table.frames[4].basis[2]), glm::dot(table.frames[5].basis[2], table.frames[4].basis[2]));
}

// Two points at the same place have no direction between them, and normalising that difference
// would give NaN. Such points are dropped, and a path with fewer than two distinct points yields
// no frames at all, though sample() must still return something finite.
TEST(DNAArcTable, RepeatedOrTooFewPointsGiveNoNaNFrame) {
  struct Case {
    const char* what;
    std::vector<Vec3> points;
    std::size_t frames;
  };
  const Case cases[] = {
      {"no point", {}, 0},
      {"one point", {Vec3(1, 2, 3)}, 0},
      {"two equal points", {Vec3(1, 2, 3), Vec3(1, 2, 3)}, 0},
      {"a repeat inside a path is dropped", {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0)}, 3},
  };
  for (const Case& c : cases) {
    const DNA::ArcTable table(c.points);
    EXPECT_EQ(table.frames.size(), c.frames) << c.what;
    EXPECT_EQ(table.distances.size(), c.frames) << c.what;
    for (const Transform3D& f : table.frames) EXPECT_TRUE(f.basis.is_finite()) << c.what;
    EXPECT_TRUE(table.sample(0.5f).basis.is_finite()) << c.what;
    DNA::Surface s;
    FM::_sweep(s, c.points, std::vector<Vec2>(c.points.size(), Vec2(0.1f)), Color(1, 1, 1, 1));
    // The sweep lays one ring of eight vertices per frame, so a dropped point gets no ring and an
    // unusable path adds nothing.
    EXPECT_EQ(s.vertices.size(), 8 * c.frames) << c.what;
    for (const Vec3& n : s.normals) EXPECT_FALSE(std::isnan(n.x)) << c.what;
  }
  const DNA::ArcTable dropped({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0)});
  // The source list links each frame to the input point it came from: point 2 repeats point 1, so
  // the third frame belongs to point 3.
  EXPECT_EQ(dropped.source, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(dropped.length, 2.0f);
}

TEST(DNAFrameMath, TransportTurnsTheNormalByTheSmallestRotation) {
  // The arguments are the normal, the old tangent and the new tangent. Turning x into z rotates
  // about the y axis, so a normal along y stays as it is, while one along z is carried to -x.
  const Vec3 turned = FM::transported_normal(Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1));
  EXPECT_TRUE(near(turned, Vec3(0, 1, 0)));
  const Vec3 in_plane = FM::transported_normal(Vec3(0, 0, 1), Vec3(1, 0, 0), Vec3(0, 0, 1));
  EXPECT_TRUE(near(in_plane, Vec3(-1, 0, 0)));
  // Opposite tangents keep the normal; one along the new tangent falls back
  // to the reference axis.
  EXPECT_TRUE(near(FM::transported_normal(Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(-1, 0, 0)), Vec3(0, 1, 0)));
  // The normal lies exactly along the new tangent, so nothing perpendicular is left to keep and
  // the y axis takes its place.
  EXPECT_TRUE(near(FM::transported_normal(Vec3(-1, 0, 0), Vec3(1, 0, 0), Vec3(-1, 0, 0)), Vec3(0, 1, 0)));
}

TEST(DNAFrameMath, CubicSamplesByTheLongestLegAndChainsWithoutRepeats) {
  std::vector<Vec3> points;
  // With all control points in one place the curve has no length, and only its start is stored.
  FM::_cubic(points, Vec3(2, 2, 2), Vec3(2, 2, 2), Vec3(2, 2, 2), Vec3(2, 2, 2));
  EXPECT_EQ(points, std::vector<Vec3>{Vec3(2, 2, 2)});

  // A longest control leg of 1 takes 750 steps after the start.
  std::vector<Vec3> curve;
  FM::_cubic(curve, Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 0.5f, 0), Vec3(1, 1, 0));
  EXPECT_EQ(curve.size(), 751u);
  EXPECT_EQ(curve.front(), Vec3(0, 0, 0));
  EXPECT_TRUE(near(curve.back(), Vec3(1, 1, 0)));

  // Continuing from the last point adds no duplicate at the join.
  const std::size_t before = curve.size();
  FM::_cubic(curve, curve.back(), Vec3(1, 1.5f, 0), Vec3(1, 2, 0), Vec3(1, 2.5f, 0));
  // Each leg is 0.5 long, so the curve takes 375 steps. The start is already the last stored point
  // and is not added again.
  EXPECT_EQ(curve.size(), before + 375);
  for (std::size_t i = 1; i < curve.size(); ++i) EXPECT_GT(glm::length(curve[i] - curve[i - 1]), 0.0f) << i;
}

// The path runs straight along z with eleven points and an elliptical section. Both settings of
// deform must give the same shape and differ only in the weights kept in uv2.
TEST(DNAFrameMath, TheSweepIsAnOutwardEightSidedTubeWithWeights) {
  std::vector<Vec3> path;
  for (int i = 0; i <= 10; ++i) path.push_back(Vec3(0.0f, 0.0f, 0.1f * i));
  const std::vector<Vec2> widths(path.size(), Vec2(0.2f, 0.1f));
  const DNA::ArcTable table(path);
  for (bool deform : {false, true}) {
    DNA::Surface s;
    s.vertex(Vec3(0.0f), Vec3(0, 1, 0), Vec2(0.0f));  // what came before stays
    FM::_sweep(s, path, widths, Color(0, 0, 1, 1), deform);
    ASSERT_EQ(s.vertices.size(), 1u + 8u * path.size());
    EXPECT_EQ(s.indices.size(), 6u * 8u * (path.size() - 1));
    for (std::size_t t = 0; t < s.indices.size(); t += 3) {
      // The vertex placed first holds index 0, so the indices of the tube must all be shifted past
      // it.
      EXPECT_GE(s.indices[t], 1u);
      const Vec3 centre = (s.vertices[s.indices[t]] + s.vertices[s.indices[t + 1]] + s.vertices[s.indices[t + 2]]) / 3.0f;
      // The path lies on the z axis, so dropping z from a triangle's centre leaves the direction
      // away from the path.
      const Vec3 out = Vec3(centre.x, centre.y, 0.0f);
      EXPECT_GT(glm::dot(facing(s, t), out), 0.0f) << t;
    }
    for (std::size_t r = 0; r < path.size(); ++r) {
      // The weight is the squared sine of pi times the fraction along the path. Ring 0 gets 0,
      // ring 5 gets 1 and ring 10 is back at 0, so the ends stay fixed and the middle moves most.
      const float expected = deform ? std::pow(std::sin(static_cast<float>(M_PI) * r / 10.0f), 2.0f) : 0.0f;
      for (int k = 0; k < 8; ++k) {
        const std::size_t v = 1 + 8 * r + k;
        EXPECT_NEAR(s.uv2[v].x, expected, 1e-5f) << r;
        // Each vertex lies on the ellipse of its ring.
        const Vec3 p = s.vertices[v] - path[r];
        // The offset is measured in the frame of a table built separately from the same path.
        // Dividing by the half widths 0.2 and 0.1 turns the ellipse into a unit circle.
        const Transform3D& f = table.frames[r];
        const float x = glm::dot(p, f.basis[0]) / 0.2f, y = glm::dot(p, f.basis[1]) / 0.1f;
        EXPECT_NEAR(x * x + y * y, 1.0f, 1e-4f) << r;
      }
    }
    if (deform) {
      EXPECT_EQ(s.uv2[1].x, 0.0f);
      EXPECT_NEAR(s.uv2[1 + 8 * 5].x, 1.0f, 1e-6f);
      // The sine of a float pi is not exactly 0, so the last ring gets a tolerance while the first
      // is compared exactly.
      EXPECT_NEAR(s.uv2[1 + 8 * 10].x, 0.0f, 1e-6f);
    }
  }
}

}  // namespace
}  // namespace orv::shell
