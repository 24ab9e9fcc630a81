// The cytoplasm's cortex and streams: the lanes resampled by arc length,
// the tracers' data, the eye gain handed to the real canyon's and walkers'
// calcium materials, and what is built with too few obstacles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/render/multimesh.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/living_cytoplasm_fx.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using FX = LivingCytoplasmFX;

constexpr double kNoEye = std::numeric_limits<double>::quiet_NaN();

// Until the world's cell surface lands: the wall's ellipsoid.
Vec3 stand_in_surface(const Vec3& u, float r) { return Vec3(1.17f, 0.9f, 1.0f) * u * r; }

// The world's eleven obstacles.
std::vector<FX::Obstacle> world_obstacles() {
  // Each entry is a centre in xyz and a radius in w. Order matters: the nucleus comes first, and
  // the short-lane test keeps the first four and builds its blocking sphere from entry 0.
  return {Vec4(0, 0, 0.131f, 0.219f),        Vec4(-0.054f, -0.01f, 0.644f, 0.056f),
          Vec4(-0.0395f, 0.0105f, 0.437f, 0.024f), Vec4(-0.174f, 0.08f, 0.572f, 0.057f),
          Vec4(0.21f, 0.18f, 0.62f, 0.064f),   Vec4(-0.25f, 0.2f, 0.5f, 0.064f),
          Vec4(0.3f, -0.2f, 0.45f, 0.064f),    Vec4(0.45f, 0.3f, 0.2f, 0.13375f),
          Vec4(-0.5f, -0.35f, 0.1f, 0.15194f), Vec4(0.4f, -0.45f, -0.2f, 0.11449f),
          Vec4(-0.35f, 0.5f, -0.3f, 0.1498f)};
}

class CytoplasmTree : public ::testing::Test {
 protected:
  // The node joins the tree before build() runs, and the tree owns it; the returned pointer is
  // only borrowed.
  FX* make(const std::vector<FX::Obstacle>& obstacles,
           const std::vector<std::shared_ptr<ShaderMaterial>>& calcium = {}) {
    auto* fx = t.tree().root()->make_child<FX>();
    fx->build(stand_in_surface, calcium, obstacles);
    return fx;
  }
  test::ShowcaseTree t;
};

TEST_F(CytoplasmTree, ElevenObstaclesGiveTheCortexAndThirtyTwoLanes) {
  FX* fx = make(world_obstacles());
  // This is fatal because the lines below index both surfaces.
  ASSERT_EQ(fx->surfaces.size(), 2u);
  EXPECT_EQ(fx->surfaces[0]->name(), "BraidedActinCortex");
  EXPECT_EQ(fx->surfaces[1]->name(), "DipoleDeflectedCytoplasmicStreams");
  EXPECT_EQ(fx->surfaces[0]->material_override()->render_priority(), -18);
  EXPECT_EQ(fx->surfaces[1]->material_override()->render_priority(), 0);
  ASSERT_NE(fx->current_paths, nullptr);
  // The image holds one lane per row and one of its 65 samples per column.
  EXPECT_EQ(fx->current_paths->width(), 65);
  EXPECT_EQ(fx->current_paths->height(), 32);
  // Full floats let the texels be compared below with ==, without a tolerance.
  EXPECT_EQ(fx->current_paths->image().format(), ImageFormat::RGBA32F);
  const MultiMesh& mm = *dynamic_cast<MultiMeshInstance*>(fx->surfaces[1])->multimesh();
  // The 288 copies are 32 lanes of 9 tracers, so tracer j of a lane is instance 9 * lane + j.
  ASSERT_EQ(mm.instance_count(), 288);
  ASSERT_EQ(fx->lanes.size(), 32u);
  for (int lane = 0; lane < 32; ++lane) {
    SCOPED_TRACE(lane);
    const auto& texels = fx->lanes[static_cast<std::size_t>(lane)];
    ASSERT_EQ(texels.size(), 65u);
    const float length = fx->lane_lengths[static_cast<std::size_t>(lane)];
    // The same 0.04 is the limit at or below which the short-lane test expects tracers of radius
    // zero.
    EXPECT_GT(length, 0.04f);
    for (int i = 0; i < 65; ++i) {
      const Color c = fx->current_paths->image().get_pixel(i, lane);
      ASSERT_EQ(Vec3(c.r, c.g, c.b), texels[static_cast<std::size_t>(i)]);
      ASSERT_EQ(c.a, 1.0f);
    }
    for (int j = 0; j < 9; ++j) {
      const Vec4 custom = mm.instance_custom_data(9 * lane + j);
      // z is the tracer's radius: the first two of each nine are the larger ones.
      EXPECT_FLOAT_EQ(custom.z, j < 2 ? 0.000648f : 0.000396f);
      EXPECT_GE(custom.x, 0.0f);
      EXPECT_LT(custom.x, 1.0f);
      // y is a speed divided by the lane's length, with the length taken as at least 0.08. The
      // speed varies by lane through the fraction of 0.17 + 0.618034 * lane: lane 0 gives 0.023 +
      // 0.018 * 0.17 = 0.02606, lane 1 gives 0.023 + 0.018 * 0.788 = 0.0372.
      EXPECT_NEAR(custom.y * std::max(length, 0.08f), 0.023f + 0.018f * (0.17f + 0.618034f * lane - std::floor(0.17f + 0.618034f * lane)), 1e-5f);
    }
  }
  // The culling box holds every texel.
  ASSERT_TRUE(fx->surfaces[1]->custom_aabb().has_value());
  const Aabb box = *fx->surfaces[1]->custom_aabb();
  for (const auto& texels : fx->lanes)
    for (const Vec3& p : texels) ASSERT_TRUE(box.has_point(p));
}

TEST(CytoplasmStreams, TexelsAreEvenlySpacedByArcLengthFromTheOrigin) {
  // An L of unevenly spaced points: 0.3 along x in two steps, 0.34 along y in five.
  const std::vector<Vec3> path{Vec3(0), Vec3(0.05f, 0, 0), Vec3(0.3f, 0, 0), Vec3(0.3f, 0.01f, 0),
                               Vec3(0.3f, 0.1f, 0), Vec3(0.3f, 0.2f, 0), Vec3(0.3f, 0.3f, 0), Vec3(0.3f, 0.34f, 0)};
  float length = 0;
  const auto texels = FX::resample(path, &length);
  // 65 texels make 64 gaps, here 0.64 / 64 = 0.01 each, so texel 30 falls on the corner at 0.3.
  ASSERT_EQ(texels.size(), 65u);
  EXPECT_NEAR(length, 0.64f, 1e-6f);
  // The first texel must be the start exactly, while the last may be off by rounding.
  EXPECT_EQ(texels.front(), path.front());
  EXPECT_LT(glm::length(texels.back() - path.back()), 1e-6f);
  for (int i = 0; i < 65; ++i) {
    const float s = 0.64f * static_cast<float>(i) / 64;
    // Rounding may put texel 30 on either side of 0.3, but both branches meet at the corner, so
    // the choice does not matter.
    const Vec3 want = s <= 0.3f ? Vec3(s, 0, 0) : Vec3(0.3f, s - 0.3f, 0);
    EXPECT_LT(glm::length(texels[static_cast<std::size_t>(i)] - want), 1e-5f) << i;
  }
  // A one-point line gives its point to every texel.
  for (const Vec3& p : FX::resample({Vec3(1, 2, 3)})) EXPECT_EQ(p, Vec3(1, 2, 3));
}

TEST(CytoplasmStreams, AStreamlineNeverEntersAnObstacle) {
  const auto obstacles = world_obstacles();
  const Vec3 D(1, 0, 0);
  // The start is about 0.354 from the nucleus centre, outside its 0.219. Carried straight on along
  // x, the line would pass 0.05 from that centre and so cut through the sphere.
  const auto line = FX::_stream(Vec3(-0.35f, 0.05f, 0.131f), D, 0.7f, obstacles);
  // The length check gives the next loop its meaning: a line that stopped at once would keep clear
  // of the obstacles too.
  ASSERT_GT(line.size(), 150u);
  for (const Vec3& p : line)
    for (const Vec4& o : obstacles) ASSERT_GE(glm::length(p - Vec3(o)), o.w);
  // The flow bends round the nucleus: the line leaves the straight path.
  float widest = 0;
  // Only the sideways shift in y is measured; a bend in z would not count.
  for (const Vec3& p : line) widest = std::max(widest, std::abs(p.y - 0.05f));
  EXPECT_GT(widest, 0.05f);
}

TEST_F(CytoplasmTree, ALaneTooShortGetsTracersOfRadiusZero) {
  // A fifth sphere sits on the start of every lane past the nucleus, so
  // those lines end where they begin.
  auto obstacles = world_obstacles();
  // Four obstacles are kept because fewer build no streams at all.
  obstacles.resize(4);
  const Vec3 D0 = glm::normalize(Vec3(1, 0, 0.16f));
  // The sphere's centre lies 0.329 upstream of the nucleus centre along D0. Its radius of 0.5
  // exceeds that distance, so it covers the nucleus centre as well.
  obstacles.push_back(Vec4(Vec3(obstacles[0]) - D0 * (0.219f + 0.11f), 0.5f));
  FX* fx = make(obstacles);
  const MultiMesh& mm = *dynamic_cast<MultiMeshInstance*>(fx->surfaces[1])->multimesh();
  for (int lane = 0; lane < 8; ++lane) {
    EXPECT_LE(fx->lane_lengths[static_cast<std::size_t>(lane)], 0.04f);
    for (int j = 0; j < 9; ++j) EXPECT_EQ(mm.instance_custom_data(9 * lane + j).z, 0.0f);
  }
  int drawn = 0;
  // Instance 72 is the first tracer of lane 8, as 8 * 9 = 72. The big sphere may cut other lanes
  // short too, so one drawn tracer among the rest is enough.
  for (int i = 72; i < 288; ++i) drawn += mm.instance_custom_data(i).z > 0.0f;
  EXPECT_GT(drawn, 0);
}

TEST_F(CytoplasmTree, FewerThanFourObstaclesBuildTheCortexOnly) {
  FX* fx = make({Vec4(0, 0, 0.131f, 0.219f)});
  ASSERT_EQ(fx->surfaces.size(), 1u);
  EXPECT_EQ(fx->child_count(), 1);
  EXPECT_EQ(fx->materials.size(), 1u);
  const SurfaceArrays& a = dynamic_cast<MeshInstance*>(fx->surfaces[0])->mesh()->surface(0)->arrays;
  EXPECT_EQ(a.vertex_count(), 6780);
  EXPECT_EQ(static_cast<int>(a.indices.size()), 3 * 6720);
  EXPECT_TRUE(a.normals.empty());
  EXPECT_TRUE(a.colors.empty());
  // Every vertex is on the cell surface at 0.92 to 0.938 of the wall.
  for (const Vec3& p : a.positions) {
    // Dividing by the ellipsoid's radii undoes stand_in_surface, so the length is the r the vertex
    // was made with. The lower bound leaves 0.011 of slack below 0.92, the upper one 0.001 above
    // 0.938.
    const float r = glm::length(p / Vec3(1.17f, 0.9f, 1.0f));
    ASSERT_GE(r, 0.909f);
    ASSERT_LE(r, 0.939f);
  }
  // A second build does nothing.
  fx->build(stand_in_surface, {}, world_obstacles());
  // Eleven obstacles would have added the streams as a second surface, so a count of one shows
  // that the call was ignored.
  EXPECT_EQ(fx->surfaces.size(), 1u);
}

TEST_F(CytoplasmTree, TheEyeGainReachesEveryCalciumTarget) {
  auto* canyon = t.tree().root()->make_child<OrganelleCanyon>();
  canyon->build({Transform3D(Basis(), Vec3(0.02f, 0.022f, 0.532f))}, Color(0.07f, 0.21f, 0.33f));
  auto* walkers = t.tree().root()->make_child<CytoskeletonWalkers>();
  ASSERT_TRUE(walkers->build(Journey::rail_points(), Vec3(0.086f, -0.02f, 0.473f), Vec3(0, 0, 1),
                             Vec3(0.019f, 0.048f, 0.75f)));
  // `auto` makes a copy of the list, so the insert below leaves the canyon's own list alone; the
  // pointers still share the materials the canyon draws with.
  auto calcium = canyon->calcium_materials();
  const auto more = walkers->calcium_materials();
  // Were either list empty, the loop over the targets would pass without testing that machine.
  ASSERT_FALSE(calcium.empty());
  ASSERT_FALSE(more.empty());
  calcium.insert(calcium.end(), more.begin(), more.end());
  FX* fx = make(world_obstacles(), calcium);
  // The tree's root is no 3D node: the default depth 0.58 shows the effects.
  EXPECT_DOUBLE_EQ(fx->eye_depth(kNoEye), 0.58);
  struct Case {
    double eye_z;
    float gain;
  };
  // The gain rises from 0 at 0.328 to 1 at 0.373, with one half midway at 0.3505, and falls again
  // through one half at 0.959 to 0 at 1.021. An infinite depth counts as far away, not as an
  // error.
  const std::vector<Case> cases{{0.2, 0},  {0.328, 0}, {0.3505, 0.5f}, {0.373, 1}, {0.6, 1},
                                {0.959, 0.5f}, {1.021, 0}, {1.4, 0},   {std::numeric_limits<double>::infinity(), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eye_z);
    fx->animate(7.25, c.eye_z);
    EXPECT_NEAR(fx->gain, c.gain, 1e-4f);
    // Visibility has no tolerance: a tiny leftover gain would pass the check above, yet a node
    // still shown because of it fails here.
    EXPECT_EQ(fx->is_visible(), c.gain > 0);
    for (const auto& m : calcium) {
      // x carries the clock and y the gain. std::get throws if the parameter holds another type,
      // which fails the test.
      const auto value = std::get<Vec2>(m->get_parameter("calcium_clock_gain"));
      EXPECT_FLOAT_EQ(value.x, 7.25f);
      EXPECT_NEAR(value.y, c.gain, 1e-4f);
    }
    for (const auto& m : fx->materials) EXPECT_NEAR(std::get<Vec2>(m->get_parameter("clock_gain")).y, c.gain, 1e-4f);
  }
}

TEST_F(CytoplasmTree, WithoutAnEyeTheParentsDepthCounts) {
  auto* root = t.tree().root()->make_child<Node3D>("MacroRoot");
  auto* fx = root->make_child<FX>();
  // At the macro root's rest transform the eye is at 0: hidden from the start.
  fx->build(stand_in_surface, {}, {});
  // No animate() has run yet, so build() itself must have set the visibility.
  EXPECT_FALSE(fx->is_visible());
  struct Case {
    Vec3 position, scale;
    float gain;
  };
  // Depth is minus the parent's z divided by the size of its z scale. The last three rows have a
  // scale of zero, where a plain division would give infinity or NaN; each must end in a gain of
  // 0.
  const std::vector<Case> cases{
      {Vec3(0, 0, -0.3f), Vec3(0.5f), 1.0f},   // 0.3 / 0.5 = 0.6 deep
      {Vec3(0, 0, -0.6f), Vec3(2.0f), 0.0f},   // 0.3
      {Vec3(0, 0, -1.2f), Vec3(2, 2, -2), 1.0f},  // a mirrored root is as deep as its size says
      {Vec3(0, 0, -0.5f), Vec3(1, 1, 0), 0.0f},
      {Vec3(0, 0, 0.5f), Vec3(1, 1, 0), 0.0f},
      {Vec3(0, 0, 0), Vec3(1, 1, 0), 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position.z << " / " << c.scale.z);
    root->set_transform(Transform3D(Basis::from_scale(c.scale), c.position));
    // With no eye passed, the gain has to come from the transform just set on the parent.
    fx->animate(1.0);
    EXPECT_NEAR(fx->gain, c.gain, 1e-5f);
    EXPECT_TRUE(std::isfinite(fx->gain));
  }
}

TEST_F(CytoplasmTree, TwoBuildsGiveTheSamePathsAndTracers) {
  FX* a = make(world_obstacles());
  FX* b = make(world_obstacles());
  // Image and instance buffer are compared exactly, so any randomness or state carried from one
  // build to the next would show.
  EXPECT_EQ(a->current_paths->image().data(), b->current_paths->image().data());
  EXPECT_EQ(dynamic_cast<MultiMeshInstance*>(a->surfaces[1])->multimesh()->buffer(),
            dynamic_cast<MultiMeshInstance*>(b->surfaces[1])->multimesh()->buffer());
}

TEST(Cytoplasm, AnimateBeforeBuildDoesNothing) {
  FX fx;
  // A depth of 0.6 gives full gain once built, so the 0 below shows that animate() left everything
  // alone. This object also has no parent and is in no tree.
  fx.animate(3.0, 0.6);
  EXPECT_EQ(fx.gain, 0.0f);
  EXPECT_TRUE(fx.surfaces.empty());
  EXPECT_EQ(fx.child_count(), 0);
}

}  // namespace
}  // namespace orv::shell
