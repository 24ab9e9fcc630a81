// The flight world's mesh builder: grids in the film's layout, tubes with
// their ring counts and parallel-carried frames, the gel weld's channels,
// and the sRGB colours made linear on the way in.
#include <gtest/gtest.h>

#include <cmath>

#include "shell/showcase/living_scale/living_scale_world.h"

namespace orv::shell {
namespace {

using Geometry = LivingScaleWorld::Geometry;

// Checks Geometry, the world's mesh builder, by calling it directly with no scene tree. line()
// supplies a curving path for the tube tests; its y grows by 0.05 a point, so no two points
// coincide and every tangent has a length. Vertices and tubes append to shared arrays, so the
// tests find a value by index arithmetic: start plus ring times (sides + 1) plus side. mesh()
// comes last, since it turns the arrays into a surface or gives null when a channel is only partly
// filled.
std::vector<Vec3> line(int n) {
  std::vector<Vec3> path;
  for (int i = 0; i < n; ++i) path.emplace_back(0.1f * std::sin(0.7f * i), 0.05f * i, 0.02f * i * i);
  return path;
}

TEST(LivingWorldGeometry, TubesHaveARingOfSidesPlusOnePerPointAndTwoTrianglesPerSideAndSpan) {
  struct Case {
    int n, sides;
  };
  for (const Case c : {Case{2, 3}, Case{5, 6}, Case{9, 8}, Case{17, 5}}) {
    SCOPED_TRACE(testing::Message() << c.n << " points, " << c.sides << " sides");
    Geometry g;
    g.vertex(Vec3(0), Vec3(0, 1, 0), Color(1, 1, 1, 1));  // the tube starts after what is there
    const std::vector<Vec3> path = line(c.n);
    g.tube(path, std::vector<float>(c.n, 0.01f), Color(0.5f, 0.5f, 0.5f, 1), c.sides);
    // With 2 points and 3 sides this is 1 + 2 * 4 = 9 vertices and 6 * 3 * 1 = 18 indices; the
    // leading 1 is the lone vertex placed before the tube.
    EXPECT_EQ(g.size(), 1 + c.n * (c.sides + 1));
    EXPECT_EQ(g.indices.size(), static_cast<std::size_t>(6 * c.sides * (c.n - 1)));
    // Index 0 belongs to that earlier vertex, so a tube that ignored its starting offset would
    // refer to it and fail here.
    EXPECT_GE(*std::min_element(g.indices.begin(), g.indices.end()), 1u);
    EXPECT_TRUE(g.uv.empty());
    EXPECT_EQ(g.format_flags(), 0u);
    // Every ring stands square to its tangent at its radius, and its seam
    // point repeats its first.
    for (int i = 0; i < c.n; ++i) {
      // The tangent runs between the two neighbours, and the clamps make it one-sided at the ends:
      // point 0 uses points 0 and 1.
      const Vec3 t = glm::normalize(path[std::min(i + 1, c.n - 1)] - path[std::max(i - 1, 0)]);
      for (int j = 0; j <= c.sides; ++j) {
        const int v = 1 + i * (c.sides + 1) + j;
        EXPECT_NEAR(glm::dot(g.normals[v], t), 0.0f, 1e-4f);
        EXPECT_NEAR(glm::length(g.points[v] - path[i]), 0.01f, 1e-6f);
      }
      EXPECT_NEAR(glm::length(g.points[1 + i * (c.sides + 1)] - g.points[1 + i * (c.sides + 1) + c.sides]), 0.0f,
                  1e-6f);
    }
    ASSERT_NE(g.mesh(), nullptr);
  }
}

TEST(LivingWorldGeometry, AWeldFillsUvAndAllThreeChannels) {
  Geometry g;
  const std::vector<Vec3> weld{Vec3(0.1f, 0.2f, 0.3f), Vec3(-0.4f, 0.5f, -0.6f)};
  g.tube(line(4), {0.01f, 0.02f, 0.03f, 0.04f}, Color(1, 0, 0, 1), 4, Color(0, 0, 1, 1), true, weld, 0.25f, 0.7f,
         Vec3(1, 0, 0), 2.0f);
  const int n = g.size();
  ASSERT_EQ(n, 4 * 5);
  ASSERT_EQ(g.uv.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(g.gel_cos.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(g.gel_sin.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(g.bend_axis.size(), static_cast<std::size_t>(n));
  // Five vertices make a ring, so index 7 is side 2 of ring 1.
  EXPECT_EQ(g.gel_cos[7], Vec4(weld[0], 0.7f));
  EXPECT_EQ(g.gel_sin[7], Vec4(weld[1], 0.0f));
  EXPECT_EQ(g.bend_axis[7], Vec4(1, 0, 0, 2.0f));
  EXPECT_FLOAT_EQ(g.uv.front().x, 0.25f);
  EXPECT_FLOAT_EQ(g.uv.front().y, 0.0f);
  EXPECT_FLOAT_EQ(g.uv.back().y, 1.0f);
  EXPECT_EQ(g.format_flags(), Geometry::CUSTOM0_RGBA_FLOAT | Geometry::CUSTOM1_RGBA_FLOAT |
                                  Geometry::CUSTOM2_RGBA_FLOAT);
  // Ribbed: odd sides thinner and darker; the tip colour at the last ring.
  EXPECT_NEAR(glm::length(g.points[1] - line(4)[0]), 0.01f * 0.82f, 1e-6f);
  EXPECT_NEAR(g.colors[0].r, 1.0f, 1e-6f);
  // Side 1 scales red to 0.56 before the conversion to linear; scaling after it would give a
  // different value.
  EXPECT_NEAR(g.colors[1].r, srgb_to_linear(0.56f), 1e-6f);
  // Index 15 is 3 * 5, side 0 of the last ring: an even side, so the tip's blue arrives undimmed.
  EXPECT_NEAR(g.colors[15].b, 1.0f, 1e-6f);
  const auto mesh = g.mesh();
  ASSERT_NE(mesh, nullptr);
  const SurfaceArrays& a = mesh->surface(0)->arrays;
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(a.custom[c].components, 4) << c;
    ASSERT_EQ(a.custom[c].data.size(), static_cast<std::size_t>(4 * n)) << c;
  }
  // With four floats a vertex, 4 * 7 + 3 = 31 is the w of vertex 7.
  EXPECT_EQ(a.custom[0].data[4 * 7 + 3], 0.7f);
  EXPECT_EQ(a.custom[2].data[4 * 7 + 3], 2.0f);
  EXPECT_EQ(a.custom[3].components, 0);
  EXPECT_EQ(a.uvs, g.uv);
}

TEST(LivingWorldGeometry, ColoursAreStoredLinearAndChannelsOnlyWhenFilled) {
  Geometry g;
  g.vertex(Vec3(0), Vec3(0, 0, 1), *Color::from_hex("#808080"));
  // 0x80 is 128 / 255 = 0.502, which the sRGB curve takes to about 0.216.
  EXPECT_NEAR(g.colors[0].r, 0.2159f, 5e-5f);
  EXPECT_NEAR(g.colors[0].g, 0.2159f, 5e-5f);
  EXPECT_FLOAT_EQ(g.colors[0].a, 1.0f);
  EXPECT_TRUE(g.uv.empty());
  EXPECT_EQ(g.format_flags(), 0u);
  g.vertex(Vec3(1, 0, 0), Vec3(0, 0, 1), Color(1, 1, 1, 1));
  g.vertex(Vec3(0, 1, 0), Vec3(0, 0, 1), Color(1, 1, 1, 1));
  g.indices = {0, 1, 2};
  const auto mesh = g.mesh();
  ASSERT_NE(mesh, nullptr);
  for (const CustomChannel& c : mesh->surface(0)->arrays.custom) EXPECT_EQ(c.components, 0);
  // A channel filled for only some points is refused, not drawn wrong.
  g.motion({Vec3(0), Vec3(0)}, 0.0f, Vec3(0, 1, 0), 0.0f);
  EXPECT_NE(g.format_flags(), 0u);
  EXPECT_EQ(g.mesh(), nullptr);
}

TEST(LivingWorldGeometry, GridWindsQuadsInTheFilmsLayout) {
  for (const bool inside : {false, true}) {
    SCOPED_TRACE(inside);
    Geometry g;
    g.grid(10, 2, 3, inside);
    // Two rows of three quads at six indices each make 36; the vertices they name, from 10 on,
    // need not exist yet.
    ASSERT_EQ(g.indices.size(), 36u);
    // Row 1, column 2: a = 10 + 1 * 4 + 2, b = a + 4, at index 6 (1 * 3 + 2).
    const std::uint32_t a = 16, b = 20;
    const std::size_t at = 6 * (1 * 3 + 2);
    const std::vector<std::uint32_t> quad(g.indices.begin() + at, g.indices.begin() + at + 6);
    // Outside gives 16, 20, 17 and inside 16, 17, 20: both split the quad from 17 to 20, so only
    // the facing changes.
    const std::vector<std::uint32_t> want =
        inside ? std::vector<std::uint32_t>{a, a + 1, b, a + 1, b + 1, b}
               : std::vector<std::uint32_t>{a, b, a + 1, a + 1, b, b + 1};
    EXPECT_EQ(quad, want);
  }
}

}  // namespace
}  // namespace orv::shell
