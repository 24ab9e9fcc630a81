#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/log.h"
#include "engine/render/lod_chain.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/primitives.h"

using namespace orv;

namespace {

// Zero for a sliver (corners nearly on one line), whose direction means nothing.
Vec3 face_normal(const SurfaceArrays& a, const std::uint32_t* t) {
  const Vec3 e1 = a.positions[t[2]] - a.positions[t[0]], e2 = a.positions[t[1]] - a.positions[t[0]];
  const Vec3 n = glm::cross(e1, e2);
  return glm::length(n) <= 0.02f * glm::length(e1) * glm::length(e2) ? Vec3(0.0f) : normalized(n);
}

// The widest angle (degrees) between a level's faces and the normals of their corners.
float worst_corner(const SurfaceArrays& a, const std::vector<std::uint32_t>& indices) {
  float worst = 0.0f;
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const Vec3 n = face_normal(a, &indices[t]);
    if (glm::dot(n, n) == 0.0f) continue;
    for (int k = 0; k < 3; ++k) {
      const float c = std::clamp(glm::dot(n, normalized(a.normals[indices[t + std::size_t(k)]])), -1.0f, 1.0f);
      worst = std::max(worst, glm::degrees(std::acos(c)));
    }
  }
  return worst;
}

// Two subdivided flat sides meeting along a ridge at `degrees` between their
// normals; each side has vertices of its own with its own normal, so the
// ridge is a normal seam.
SurfaceArrays ridge(float degrees, int cells = 12) {
  MeshBuilder b;
  const float half = glm::radians(degrees) / 2.0f;
  // Side s slopes down from the ridge (x = 0) at +-half from the horizontal.
  for (int s = 0; s < 2; ++s) {
    const float sign = s == 0 ? -1.0f : 1.0f;
    const Vec3 across(sign * std::cos(half), -std::sin(half), 0.0f);
    const Vec3 n = normalized(Vec3(sign * std::sin(half), std::cos(half), 0.0f));
    auto p = [&](int i, int j) { return across * (float(i) / cells) + Vec3(0, 0, -float(j) / cells); };
    for (int i = 0; i < cells; ++i)
      for (int j = 0; j < cells; ++j) {
        Vertex a, c, d, e;
        a.position = p(i, j), c.position = p(i + 1, j), d.position = p(i + 1, j + 1), e.position = p(i, j + 1);
        for (Vertex* v : {&a, &c, &d, &e}) v->normal = n;
        // Clockwise seen from the side's front (its normal).
        if (s == 0) b.add_triangle(a, d, e), b.add_triangle(a, c, d);
        else b.add_triangle(a, e, d), b.add_triangle(a, d, c);
      }
  }
  b.index();
  SurfaceArrays out;
  EXPECT_EQ(b.commit_to_arrays(out), Error::Ok);
  return out;
}

}  // namespace

TEST(LodChain, LevelsShrinkAndKeepTheFullSurface) {
  SurfaceArrays sphere = primitives::sphere_arrays({.radius = 1, .height = 2, .radial_segments = 64, .rings = 32});
  LodChain chain;
  ASSERT_EQ(generate_lods(sphere, {}, chain), Error::Ok);
  ASSERT_GE(chain.lods.size(), 3u);
  // The full surface is untouched: its vertices come first and its indices stay.
  EXPECT_EQ(chain.arrays.indices, sphere.indices);
  ASSERT_GE(chain.arrays.vertex_count(), sphere.vertex_count());
  EXPECT_TRUE(std::equal(sphere.positions.begin(), sphere.positions.end(), chain.arrays.positions.begin()));
  EXPECT_EQ(chain.arrays.validate(PrimitiveType::Triangles), Error::Ok);
  std::size_t previous = sphere.indices.size();
  float previous_error = 0.0f;
  for (const SurfaceLod& lod : chain.lods) {
    EXPECT_LT(lod.indices.size(), previous);
    EXPECT_EQ(lod.indices.size() % 3, 0u);
    EXPECT_GE(lod.threshold, previous_error);
    for (std::uint32_t i : lod.indices) ASSERT_LT(i, std::uint32_t(chain.arrays.vertex_count()));
    previous = lod.indices.size();
    previous_error = lod.threshold;
  }
  EXPECT_GT(chain.lods.back().threshold, 0.0f);

  auto mesh = primitives::sphere({.radius = 1, .height = 2, .radial_segments = 64, .rings = 32});
  ASSERT_EQ(generate_lods(*mesh), Error::Ok);
  EXPECT_EQ(mesh->surface(0)->lods, chain.lods);
  EXPECT_EQ(mesh->triangle_count(), 2 * 64 * 33);  // the drawn surface is still the full one
}

TEST(LodChain, TheFirstLevelWithinThreeTimesTheTargetIsPicked) {
  auto chain_of = [](std::initializer_list<int> index_counts) {
    std::vector<SurfaceLod> lods;
    for (int n : index_counts) lods.push_back({0.0f, std::vector<std::uint32_t>(std::size_t(n), 0u)});
    return lods;
  };
  const auto lods = chain_of({3000, 1500, 600, 150});
  struct Case {
    int target;
    int level;
  };
  const Case cases[] = {{1000, 0}, {999, 1}, {500, 1}, {400, 2}, {200, 2}, {50, 3}, {10, 3}, {0, 3}};
  for (const Case& c : cases) EXPECT_EQ(lod_for_triangle_target(lods, c.target), c.level) << c.target;
  EXPECT_EQ(lod_for_triangle_target({}, 100), -1);

  // On a real chain: the pick is within budget and the level before it is not.
  SurfaceArrays sphere = primitives::sphere_arrays({.radius = 1, .height = 2, .radial_segments = 48, .rings = 24});
  LodChain chain;
  ASSERT_EQ(generate_lods(sphere, {}, chain), Error::Ok);
  for (int target : {1200, 400, 150}) {
    const int picked = lod_for_triangle_target(chain.lods, target);
    ASSERT_GE(picked, 0);
    const std::size_t count = chain.lods[std::size_t(picked)].indices.size();
    if (picked + 1 < int(chain.lods.size()) || count <= std::size_t(3 * target)) {
      EXPECT_LE(count, std::size_t(3 * target)) << target;
    }
    if (picked > 0) {
      EXPECT_GT(chain.lods[std::size_t(picked - 1)].indices.size(), std::size_t(3 * target)) << target;
    }
  }
}

TEST(LodChain, MergeAngleOpensSoftSeamsAndSplitAngleKeepsHardEdges) {
  // A 56 degree ridge: its normal seam is softer than the merge angle of 60,
  // so simplification may cross it; the faces then turn 56 degrees from the
  // corners they borrow across the ridge, more than the split angle of 25,
  // and those corners get copies with the faces' own normal.
  SurfaceArrays roof = ridge(56.0f);
  ASSERT_LT(worst_corner(roof, roof.indices), 1e-3f);
  LodChain split;
  ASSERT_EQ(generate_lods(roof, {.normal_merge_angle = 60, .normal_split_angle = 25}, split), Error::Ok);
  ASSERT_FALSE(split.lods.empty());
  for (const SurfaceLod& lod : split.lods) EXPECT_LE(worst_corner(split.arrays, lod.indices), 25.0f);
  EXPECT_GT(split.arrays.vertex_count(), roof.vertex_count());  // the copies

  // Without splitting, the borrowed corners show.
  LodChain unsplit;
  ASSERT_EQ(generate_lods(roof, {.normal_merge_angle = 60, .normal_split_angle = 180}, unsplit), Error::Ok);
  EXPECT_EQ(unsplit.arrays.vertex_count(), roof.vertex_count());
  float worst = 0.0f;
  for (const SurfaceLod& lod : unsplit.lods) worst = std::max(worst, worst_corner(unsplit.arrays, lod.indices));
  EXPECT_GT(worst, 50.0f);

  // A merge angle below the ridge's keeps it a seam, which the simplifier
  // keeps straight: no face ever spans it, so no corner turns.
  LodChain sealed;
  ASSERT_EQ(generate_lods(roof, {.normal_merge_angle = 30, .normal_split_angle = 180}, sealed), Error::Ok);
  ASSERT_FALSE(sealed.lods.empty());
  for (const SurfaceLod& lod : sealed.lods) EXPECT_LT(worst_corner(sealed.arrays, lod.indices), 1.0f);
}

TEST(LodChain, LevelsAreCheckedWhenSetAndDroppedWithTheirArrays) {
  auto mesh = primitives::box();
  log::Capture quiet(true);
  const std::vector<std::pair<const char*, std::vector<SurfaceLod>>> bad = {
      {"not whole triangles", {{0.1f, {0, 1}}}},
      {"empty", {{0.1f, {}}}},
      {"past the vertices", {{0.1f, {0, 1, 24}}}},
  };
  for (const auto& [name, lods] : bad) {
    EXPECT_EQ(mesh->surface_set_lods(0, lods), Error::InvalidParameter) << name;
    EXPECT_TRUE(mesh->surface(0)->lods.empty()) << name;
  }
  ASSERT_EQ(mesh->surface_set_lods(0, {{0.1f, {0, 1, 2}}}), Error::Ok);
  EXPECT_EQ(mesh->surface(0)->lods.size(), 1u);
  EXPECT_EQ(mesh->duplicate()->surface(0)->lods.size(), 1u);
  ASSERT_EQ(mesh->surface_set_arrays(0, primitives::quad_arrays({})), Error::Ok);
  EXPECT_TRUE(mesh->surface(0)->lods.empty());

  SurfaceArrays lines;
  lines.positions = {Vec3(0), Vec3(1)};
  auto line_mesh = std::make_shared<Mesh>();
  ASSERT_EQ(line_mesh->try_add_surface(PrimitiveType::Lines, lines), Error::Ok);
  EXPECT_EQ(line_mesh->surface_set_lods(0, {{0.1f, {0, 1, 0}}}), Error::InvalidParameter);
  LodChain none;
  EXPECT_EQ(generate_lods(SurfaceArrays(), {}, none), Error::InvalidParameter);
}

