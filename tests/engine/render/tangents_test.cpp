// Tangents from positions, normals and uvs: the frame a normal map's picture
// is read in, for either way the binormal may run across it.
#include "engine/render/tangents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace orv;

namespace {

::testing::AssertionResult near3(const Vec3& got, const Vec3& want, float eps = 1e-5f) {
  if (glm::length(got - want) <= eps) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ", " << got.z << "), want (" << want.x
                                       << ", " << want.y << ", " << want.z << ")";
}

Vec3 binormal(const Vec3& n, const Vec4& t) { return glm::cross(normalized(n), Vec3(t)) * t.w; }

// A unit square facing +z: corners top left, top right, bottom left, bottom
// right, two clockwise triangles, every corner's uv given.
struct Square {
  std::vector<Vec3> positions{{0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}};
  std::vector<Vec3> normals = std::vector<Vec3>(4, Vec3(0, 0, 1));
  std::vector<Vec2> uvs;
  std::vector<std::uint32_t> triangles{0, 1, 2, 1, 3, 2};
};

}  // namespace

TEST(TriangleTangents, TheTangentFollowsUAndTheBinormalRunsTheChosenWay) {
  struct Case {
    const char* what;
    std::vector<Vec2> uvs;  // top left, top right, bottom left, bottom right
    BinormalDirection binormal;
    Vec3 tangent, binormal_dir;
  };
  const Case cases[] = {
      {"upright picture, v down, binormal up the picture", {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
       BinormalDirection::AgainstV, {1, 0, 0}, {0, 1, 0}},
      {"upright picture, v down, binormal down the picture", {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
       BinormalDirection::AlongV, {1, 0, 0}, {0, -1, 0}},
      {"mirrored left to right: the tangent turns, the binormal stays up", {{1, 0}, {0, 0}, {1, 1}, {0, 1}},
       BinormalDirection::AgainstV, {-1, 0, 0}, {0, 1, 0}},
      {"mirrored top to bottom: v grows up, so up the picture is down", {{0, 1}, {1, 1}, {0, 0}, {1, 0}},
       BinormalDirection::AgainstV, {1, 0, 0}, {0, -1, 0}},
      {"picture turned a quarter: u grows down the square", {{0, 1}, {0, 0}, {1, 1}, {1, 0}},
       BinormalDirection::AgainstV, {0, -1, 0}, {1, 0, 0}},
      {"stretched picture: only directions count", {{0, 0}, {7, 0}, {0, 0.25f}, {7, 0.25f}},
       BinormalDirection::AgainstV, {1, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Square sq;
    sq.uvs = c.uvs;
    const auto t = triangle_tangents(sq.positions, sq.normals, sq.uvs, sq.triangles, c.binormal);
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(t->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(near3(Vec3((*t)[i]), c.tangent)) << "corner " << i;
      EXPECT_TRUE(std::abs((*t)[i].w) == 1.0f) << "corner " << i;
      EXPECT_TRUE(near3(binormal(sq.normals[i], (*t)[i]), c.binormal_dir)) << "corner " << i;
    }
  }
}

TEST(TriangleTangents, TangentsAreMadePerpendicularToTheirOwnNormalAndOfUnitLength) {
  // The normals lean away from the face and are not of unit length; the
  // tangent is what is left of dP/du once the normal's part is taken out.
  Square sq;
  sq.uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const Vec3 lean = Vec3(2, 0, 2);  // 45 degrees toward +x, length 2.83
  sq.normals.assign(4, lean);
  const auto t = triangle_tangents(sq.positions, sq.normals, sq.uvs, sq.triangles, BinormalDirection::AgainstV);
  ASSERT_TRUE(t.has_value());
  const Vec3 want = normalized(Vec3(1, 0, -1));
  for (const Vec4& v : *t) {
    EXPECT_TRUE(near3(Vec3(v), want));
    EXPECT_NEAR(glm::dot(Vec3(v), normalized(lean)), 0.0f, 1e-6f);
    EXPECT_TRUE(near3(binormal(lean, v), Vec3(0, 1, 0)));
  }
}

TEST(TriangleTangents, ASharedCornerSumsTheDirectionsOfItsTriangles) {
  // Two triangles meet at corner 0 (the origin) with u along +x on one and
  // along +y on the other, each at the same rate: the shared corner's tangent
  // lies half way, each lone corner keeps its own triangle's.
  const std::vector<Vec3> positions{{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}};
  const std::vector<Vec3> normals(5, Vec3(0, 0, 1));
  const std::vector<Vec2> uvs{{0, 0}, {1, 0}, {0, 1}, {1, 0}, {0, 1}};
  const std::vector<std::uint32_t> triangles{0, 1, 2, 0, 3, 4};
  const auto t = triangle_tangents(positions, normals, uvs, triangles, BinormalDirection::AgainstV);
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(near3(Vec3((*t)[0]), normalized(Vec3(1, 1, 0))));
  EXPECT_TRUE(near3(Vec3((*t)[1]), Vec3(1, 0, 0)));
  EXPECT_TRUE(near3(Vec3((*t)[3]), Vec3(0, 1, 0)));
}

TEST(TriangleTangents, AVertexWithoutUvAreaStillGetsAUnitTangentAcrossItsNormal) {
  Square sq;
  sq.uvs.assign(4, Vec2(0.5f, 0.5f));  // every corner on one texel
  sq.normals.assign(4, Vec3(0, 1, 0));
  const auto t = triangle_tangents(sq.positions, sq.normals, sq.uvs, sq.triangles, BinormalDirection::AgainstV);
  ASSERT_TRUE(t.has_value());
  for (const Vec4& v : *t) {
    EXPECT_NEAR(glm::length(Vec3(v)), 1.0f, 1e-6f);
    EXPECT_NEAR(glm::dot(Vec3(v), Vec3(0, 1, 0)), 0.0f, 1e-6f);
    EXPECT_TRUE(std::isfinite(v.w));
  }
}

TEST(TriangleTangents, ArraysThatDoNotFitGiveNothing) {
  struct Case {
    const char* what;
    std::function<void(Square&)> spoil;
  };
  const Case cases[] = {
      {"a normal short", [](Square& s) { s.normals.pop_back(); }},
      {"a uv short", [](Square& s) { s.uvs.pop_back(); }},
      {"a partial triangle", [](Square& s) { s.triangles.push_back(0); }},
      {"an index past the vertices", [](Square& s) { s.triangles[4] = 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Square sq;
    sq.uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    ASSERT_TRUE(triangle_tangents(sq.positions, sq.normals, sq.uvs, sq.triangles, BinormalDirection::AlongV));
    c.spoil(sq);
    EXPECT_FALSE(triangle_tangents(sq.positions, sq.normals, sq.uvs, sq.triangles, BinormalDirection::AlongV));
  }
}
