// Around the cell: the sister bodies, the fringe kept off the approach, the
// chamber closing at its poles, collagen crosslinks, the glycocalyx's roots
// and every node of the membrane's dressing and surroundings as built.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "tests/shell/showcase/living_scale/living_world_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace orv::shell {
namespace {

using Scene = test::LivingWorldScene;
using World = LivingScaleWorld;

TEST(CellSurroundings, ExtracellularBodies) {
  const auto bodies = World::extracellular_bodies();
  ASSERT_EQ(bodies.size(), 5u);
  EXPECT_TRUE(is_equal_approx(bodies[0].position, Vec3(-2.58f, -1.0f, 0.25f), 1e-6f));
  EXPECT_TRUE(is_equal_approx(bodies[0].size, Vec3(1.58f, 2.36f, 0.9f), 1e-6f));
  EXPECT_TRUE(is_equal_approx(bodies[4].center(), Vec3(-1.58f, 1.19f, 0.12f), 1e-6f));
}

TEST(CellSurroundings, FringeDirectionsKeepOffTheApproach) {
  Scene s;
  s.run_steps(0, 1);
  World& w = *s.world;
  // The cosine is about 0.956. A dot product of unit vectors below it means more than 17.06
  // degrees between them, so "less than" is the check for staying outside the cone.
  const float cone = std::cos(17.06f * static_cast<float>(M_PI) / 180.0f);
  for (int count : {36, 262, 1000}) {
    int moved = 0;
    for (int i = 0; i < count; ++i) {
      const Vec3 u = w._fringe_direction(i, count);
      EXPECT_NEAR(glm::length(u), 1.0f, 1e-5f);
      // Directions facing away in z are free of both limits. The others must clear the cone around
      // the pole and also land more than 0.25 from the z axis once projected onto the surface.
      if (u.z > 0.0f) {
        const Vec3 p = w._surface(u, 1.0f);
        EXPECT_LT(glm::dot(u, w._pole[2]), cone) << count << " " << i;
        EXPECT_GT(glm::length(Vec2(p.x, p.y)), 0.25f) << count << " " << i;
      }
      // Counts the directions that differ from the plain Fibonacci ones. With none moved, the
      // checks above would say nothing about the rule that pushes directions aside.
      moved += u != World::_fibonacci(i, count);
    }
    EXPECT_GT(moved, 0) << count;
  }
}

struct Surrounded {
  Scene s;
  World& w = *s.world;
  explicit Surrounded(int end = 9, int kept_frond = -1) {
    const std::string dir = s.t.user_dir() + "/flight_kit";
    test::write_living_kit(dir);
    // The kit and the kept frond are set before any step runs, because the steps build the nodes
    // from them. The default of -1 matches no frond index, so the drop rule then applies to all of
    // them.
    w.kit = Kit(dir, s.t.tree().paths());
    w._frond_kept = kept_frond;
    s.run_steps(0, end);
  }
  // Gives null when the name is missing and also when the node is of another type, so a test that
  // does not check first would crash on a renamed node.
  MeshInstance* node(const std::string& name) { return dynamic_cast<MeshInstance*>(w.macro_root->find_child(name)); }
};

TEST(CellSurroundings, ChamberPolesCollagenCrosslinksAndTheDroppedFrond) {
  Surrounded d(3);
  World& w = d.w;
  const SurfaceArrays& wall = d.node("ClosedSapphireTissueChamber")->mesh()->surface(0)->arrays;
  ASSERT_EQ(wall.positions.size(), 65u * 97u);
  // The grid has 65 rows of 97 vertices, and the first and last rows must collapse to a single
  // point each. The comparison is exact: even a tiny spread would leave a hole at the pole.
  for (int j = 1; j < 97; ++j) {
    EXPECT_EQ(wall.positions[j], wall.positions[0]);
    EXPECT_EQ(wall.positions[64 * 97 + j], wall.positions[64 * 97]);
  }
  EXPECT_GT(wall.positions[0].z, World::CHAMBER_CENTER.z + 4.0f);
  EXPECT_LT(wall.positions[64 * 97].z, World::CHAMBER_CENTER.z - 4.0f);
  // Normals point away from the chamber's centre.
  EXPECT_GT(glm::dot(wall.normals[32 * 97 + 10], wall.positions[32 * 97 + 10] - World::CHAMBER_CENTER), 0.0f);

  ASSERT_EQ(w._collagen.size(), 32u);
  const SurfaceArrays& fibres = d.node("CollagenBundlesAndCrosslinks")->mesh()->surface(0)->arrays;
  // 32 bundles of 15 rings of 7, then 64 crosslinks of 8 rings of 6.
  ASSERT_EQ(fibres.positions.size(), 32u * 15u * 7u + 64u * 8u * 6u);
  const std::size_t links = 32u * 15u * 7u;
  for (int i : {0, 1, 2, 31})
    for (int c = 0; c < 2; ++c) {
      // The link starts on row 3 + 6 * c + i % 3 and ends two rows further on the next bundle. For
      // i = 2, c = 1 that is rows 11 and 13, within the 15 of a bundle; for i = 31 the next bundle
      // wraps to 0.
      const int row = 3 + 6 * c + i % 3;
      const Vec3 a = w._collagen[i][row], b = w._collagen[(i + 1) % 32][row + 2];
      // The link's first and last rings sit about its ends.
      Vec3 first(0.0f), last(0.0f);
      // A link takes 8 * 6 = 48 vertices and a bundle has two links. For i = 31, c = 1 the offset
      // is 63 * 48 = 3024, and its last ring starts 42 vertices later. Averaging a ring's six
      // points cancels its radius and leaves the centre.
      const std::size_t at = links + static_cast<std::size_t>(2 * i + c) * 48u;
      for (int k = 0; k < 6; ++k) {
        first += fibres.positions[at + k] / 6.0f;
        last += fibres.positions[at + 42 + k] / 6.0f;
      }
      EXPECT_LT(glm::length(first - a), 0.01f) << i << " " << c;
      EXPECT_LT(glm::length(last - b), 0.01f) << i << " " << c;
    }

  // Lifting the drop rule for one dropped frond leaves every other frond alike.
  ASSERT_FALSE(w._frond_tips.empty());
  int dropped = -1;
  // Walks the indices and the tips together, relying on the tips being in index order. With tips
  // 0, 1 and 3, index 2 finds no match and is the dropped one.
  for (int k = 0, t = 0; k < 95; ++k) {
    if (t < static_cast<int>(w._frond_tips.size()) && w._frond_tips[t].first == k) {
      ++t;
    } else {
      dropped = k;
      break;
    }
  }
  ASSERT_GE(dropped, 0);
  Surrounded kept(3, dropped);
  ASSERT_EQ(kept.w._frond_tips.size(), w._frond_tips.size() + 1);
  std::size_t t = 0;
  for (const auto& [k, tip] : kept.w._frond_tips) {
    if (k == dropped) continue;
    ASSERT_LT(t, w._frond_tips.size());
    EXPECT_EQ(w._frond_tips[t].first, k);
    // Exact equality: building one more frond must not shift the shape of those after it. The
    // separate counter steps over the extra entry, which is why the lists stay aligned.
    EXPECT_EQ(w._frond_tips[t].second, tip);
    ++t;
  }
}

TEST(CellSurroundings, GlycocalyxRootsOnTheFirstFilmRows) {
  Surrounded d;
  World& w = d.w;
  ASSERT_EQ(w._glycocalyx_roots.size(), 120u);
  int fixed = 0;
  for (int k : w._glycocalyx_roots) {
    // A root is row * 97 + column, so k = 300 is row 3, column 9. Rows 0 to 2, below 291, must
    // have a zero first coefficient; row 3 may move.
    EXPECT_LT(k / 97, 4) << k;
    if (k < 3 * 97) {
      ++fixed;
      EXPECT_EQ(w._gel_coefficients(k)[0], Vec3(0.0f));
    }
  }
  EXPECT_GT(fixed, 0);
  // The fronds carry their root's coefficients in channel 0.
  const SurfaceArrays& gardens = d.node("GlycocalyxGardens")->mesh()->surface(0)->arrays;
  const int k = w._glycocalyx_roots[119];
  const auto weld = w._gel_coefficients(k);
  // The last vertex of the mesh belongs to the last root, number 119. Each custom channel holds
  // four floats per vertex, so x sits at 4 * last and z at 4 * last + 2.
  const std::size_t last = gardens.positions.size() - 1;
  EXPECT_NEAR(gardens.custom[0].data[4 * last], weld[0].x, 1e-7f);
  EXPECT_NEAR(gardens.custom[1].data[4 * last + 2], weld[1].z, 1e-7f);
}

TEST(CellSurroundings, TheNodesOfTheDressingAndSurroundings) {
  Surrounded d(11);
  World& w = d.w;
  struct Row {
    const char* name;
    int layer;
    float emission;
    int priority;
    std::optional<float> frequency;  // strands only
    float margin;
    bool strands;
  };
  // An empty frequency means the parameter must be absent, not zero. Strand motion is a separate
  // flag, since Filopodia and FoldTendrils have motion without a frequency.
  const Row rows[] = {
      {"ClosedSapphireTissueChamber", 11, 0.3f, 0, std::nullopt, 0.0f, false},
      {"ExtracellularFronds", 17, 0.66f, 9, 0.19f, 0.2f, true},
      {"ExtracellularSistersAndVesicles", 15, 0.55f, 8, std::nullopt, 0.1f, false},
      {"CollagenBundlesAndCrosslinks", 8, 0.51f, 0, std::nullopt, 0.0f, false},
      {"PerinuclearFluorescence", 9, 1.0f, 0, std::nullopt, 0.0f, false},
      {"Filopodia", 3, 0.88f, 7, std::nullopt, 0.12f, true},
      {"PleatedLamellipodia", 3, 0.62f, 0, 0.27f, 0.05f, true},
      {"GlycocalyxGardens", 14, 0.35f, 0, 0.52f, 0.018f, true},
      {"FoldTendrils", 18, 0.68f, 7, std::nullopt, 0.012f, true},
      {"RimCilia", 12, 0.45f, 0, 0.93f, 0.008f, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MeshInstance* n = d.node(r.name);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->parent(), w.macro_root);
    EXPECT_EQ(n->cast_shadow(), ShadowCasting::Off);
    EXPECT_FLOAT_EQ(n->extra_cull_margin(), r.margin);
    auto m = std::dynamic_pointer_cast<ShaderMaterial>(n->material_override());
    ASSERT_TRUE(m);
    // std::get throws when the variant holds another type, so these lines also pin the layer as a
    // 32-bit integer and the gain as a float.
    EXPECT_EQ(std::get<std::int32_t>(m->get_parameter("layer")), r.layer);
    EXPECT_FLOAT_EQ(std::get<float>(m->get_parameter("emission_gain")), r.emission);
    EXPECT_EQ(m->render_priority(), r.priority);
    EXPECT_EQ(m->has_parameter_value("strand_motion"), r.strands);
    EXPECT_EQ(m->has_parameter_value("strand_frequency"), r.frequency.has_value());
    if (r.frequency) {
      EXPECT_FLOAT_EQ(std::get<float>(m->get_parameter("strand_frequency")), *r.frequency);
    }
  }
  // Compares shader pointers, so equality means one shared shader object. It dereferences without
  // checks and depends on the loop above having asserted that each node and material exists.
  const auto shader_of = [&](const char* name) {
    return std::dynamic_pointer_cast<ShaderMaterial>(d.node(name)->material_override())->shader();
  };
  EXPECT_EQ(shader_of("ExtracellularFronds"), shader_of("ExtracellularSistersAndVesicles"));
  EXPECT_EQ(shader_of("GlycocalyxGardens"), shader_of("FoldTendrils"));
  EXPECT_NE(shader_of("Filopodia"), shader_of("GlycocalyxGardens"));
  EXPECT_EQ(shader_of("PleatedLamellipodia"), w._cell_shell());
  auto dye = std::dynamic_pointer_cast<ShaderMaterial>(d.node("PerinuclearFluorescence")->material_override());
  EXPECT_EQ(std::get<std::shared_ptr<Texture>>(dye->get_parameter("dye_volume")), w._dye);
  const SurfaceArrays& shell = d.node("PerinuclearFluorescence")->mesh()->surface(0)->arrays;
  EXPECT_EQ(shell.positions.size(), 31u * 55u);
  // No node of the world casts a shadow.
  w.walk_descendants([](Node* node) {
    if (auto* g = dynamic_cast<GeometryInstance*>(node)) {
      EXPECT_EQ(g->cast_shadow(), ShadowCasting::Off) << node->path();
    }
    return true;
  });
  // Fibres of 13 + 9 rings of 6, two crowns of a stem and two forks of 13 rings of 9.
  EXPECT_EQ(d.node("Filopodia")->mesh()->vertex_count(), 262 * (13 + 9) * 6 + 2 * 3 * 13 * 9);
  EXPECT_EQ(d.node("PleatedLamellipodia")->mesh()->vertex_count(), 36 * 5 * 15);
  EXPECT_EQ(d.node("FoldTendrils")->mesh()->vertex_count(), 8 * 41 * 10);
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

// The world's generator replayed from a state: each uniform draw takes one
// step of it, so the count of draws between two states tells who drew.
int draws_between(std::uint64_t from, std::uint64_t to) {
  Rng r(0);
  // Replaces the seed's state, so the 0 above has no effect. The state is compared before drawing,
  // so equal states give 0, and -1 means the target was not reached in 20000 steps. The longest
  // run counted here, 6576 draws, stays well below that.
  r.set_state(from);
  for (int n = 0; n < 20000; ++n) {
    if (r.state() == to) return n;
    (void)r.randf_range(0, 1);
  }
  return -1;
}

TEST(CellSurroundings, TheWorldDrawsInTheOrderOfItsAttachments) {
  Scene s;
  const std::string kit = s.t.user_dir() + "/flight_kit";
  test::write_living_kit(kit);
  World& w = *s.world;
  w.kit = Kit(kit, s.t.tree().paths());
  s.run_steps(0, 1);
  const std::uint64_t seeded = w._rng.state();
  s.run_steps(1, 2);
  // The rim cilia take one span each; nothing else in the channel draws.
  EXPECT_EQ(draws_between(seeded, w._rng.state()), 72);
  s.run_steps(2, 8);
  // The steps from 2 up to 8 must leave the generator untouched. A draw added in one of them would
  // shift every random value of the next step.
  const std::uint64_t before = w._rng.state();
  EXPECT_EQ(draws_between(seeded, before), 72);
  s.run_steps(8, 9);
  const int bilayer = 768 * 4 + 160 * 4 + 928, forest = 4 * (42 + 32 + 10);
  const int filopodia = 262 * 4, lamellipodia = 36 * 2, glycocalyx = 120 * 4;
  EXPECT_EQ(draws_between(before, w._rng.state()), bilayer + forest + filopodia + lamellipodia + glycocalyx);
  Rng replay(0);
  replay.set_state(before);
  const auto skip = [&](int n) {
    for (int k = 0; k < n; ++k) (void)replay.randf_range(0, 1);
  };
  // The first forest's random values follow the bilayer and its 42 sizes.
  skip(bilayer + 42);
  auto* first_forest = dynamic_cast<MultiMeshInstance*>(w._cortical_detail->find_child("ReceptorForest0"));
  ASSERT_TRUE(first_forest);
  EXPECT_FLOAT_EQ(first_forest->multimesh()->instance_custom_data(0).x, static_cast<float>(replay.randf_range(0, 1)));
  // The glycocalyx's first seat follows the forest, the filopodia and the lamellipodia.
  skip(forest - 43 + filopodia + lamellipodia);
  const float seat = static_cast<float>(replay.randf_range(0.08, 0.93));
  // Squaring favours the low rows: a seat of 0.5 gives row 1, and the top value 0.93 gives 3.46,
  // row 3, which is why roots stay in the first four rows.
  EXPECT_EQ(w._glycocalyx_roots[0] / 97, static_cast<int>(std::lround(4.0f * seat * seat)));
  const float a = World::_bank_angle(0, 0.42f);
  const int column = static_cast<int>(std::lround(96.0 * a / (2.0 * M_PI)));
  // A turn has 96 distinct columns, so 96 wraps to 0. Adding 96 before the second remainder
  // handles negative angles: -3 becomes 93.
  EXPECT_EQ(w._glycocalyx_roots[0] % 97, (column % 96 + 96) % 96);
}

}  // namespace
}  // namespace orv::shell
