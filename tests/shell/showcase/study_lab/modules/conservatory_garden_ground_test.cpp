// The garden's ground and planting: heights, walks and mounds, the floor
// and stone meshes, the woodland's avenue, rings and moon clearing, and the
// beds' ferns, rocks and shrubs, the same on every build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "tests/shell/showcase/study_lab/modules/conservatory_weather_stand_in.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using W = ConservatoryWeatherV4;

// The fanlight entry and moon direction the room's build hands the garden.
const Vec3 kEntry{0.38f, 2.86f, -3.7f};
// The woodland test uses x and z alone and normalises them again, so the clearing is measured
// along the ground whatever the moon's height.
const Vec3 kMoon = glm::normalize(Vec3(0.224f, 0.347f, -0.911f));

// Looks at direct children and matches the start of the name, so "FernRing" gathers batches of
// several rings while "StoneARing2" narrows to one. Children that match by name but are not
// multimesh batches are passed over.
std::vector<const MultiMeshInstance*> batches_named(const Node& garden, const std::string& prefix) {
  std::vector<const MultiMeshInstance*> out;
  for (const Node* c : garden.children())
    if (auto* m = dynamic_cast<const MultiMeshInstance*>(c); m && c->name().rfind(prefix, 0) == 0) out.push_back(m);
  return out;
}

// Flattens the batches in list order, then by instance index. The batch node's own transform is
// not applied, so the origins are relative to the batch.
std::vector<Transform3D> instances(const std::vector<const MultiMeshInstance*>& list) {
  std::vector<Transform3D> out;
  for (const MultiMeshInstance* b : list)
    for (int i = 0; i < b->multimesh()->instance_count(); ++i) out.push_back(b->multimesh()->instance_transform(i));
  return out;
}

// Fingerprint of the garden's direct children in child order: names, raw instance buffers, and the
// positions of surface 0 for plain meshes. Other node kinds add just their name. Normals, colours,
// materials and node transforms are not covered, so a difference there goes unnoticed.
std::size_t hash_garden(const Node& garden) {
  std::size_t h = 0;
  auto mix = [&](const void* data, std::size_t size) {
    // Multiplying before the xor makes the order of the pieces count; unsigned overflow simply
    // wraps. std::hash need not agree between runs, so compare these values within one process and
    // do not store them as expected results.
    h = h * 1000003u ^ std::hash<std::string_view>()(std::string_view(static_cast<const char*>(data), size));
  };
  for (const Node* c : garden.children()) {
    mix(c->name().data(), c->name().size());
    if (auto* b = dynamic_cast<const MultiMeshInstance*>(c)) {
      const auto& buf = b->multimesh()->buffer();
      mix(buf.data(), buf.size() * sizeof(float));
    } else if (auto* m = dynamic_cast<const MeshInstance*>(c)) {
      const auto& p = m->mesh()->surface(0)->arrays.positions;
      mix(p.data(), p.size() * sizeof(Vec3));
    }
  }
  return h;
}

TEST(GardenGround, HeightsFollowTheTerraceAndTheNorthWalk) {
  // Ground points are Vec2 with world z in the y component, here and in the tests below.
  const Vec2 far_end = W::_north_walk(1.0f);
  EXPECT_NEAR(far_end.x, 7.27f, 1e-4f);
  EXPECT_NEAR(far_end.y, -14.16f, 1e-4f);
  struct Case {
    Vec2 at;
    float height;
  };
  const Case cases[] = {{{0, 0}, -0.16f}, {{2.5f, -3}, -0.16f}, {far_end, 0.37f}, {{-4.2f, 5.0f}, -0.16f}};
  for (const Case& c : cases) EXPECT_NEAR(W::_garden_height(c.at), c.height, 1e-4f) << c.at.x << "," << c.at.y;
  // Away from the walks and the terrace the ground swells into the wood.
  EXPECT_GT(std::abs(W::_garden_height({-12, 14}) + 0.16f), 0.2f);
  EXPECT_NEAR(W::_east_walk_z(1.0f), -1.624f, 2e-3f);
}

TEST(GardenGround, WalksAreRecognisedWhereTheyRun) {
  struct Case {
    Vec2 at;
    bool on;
  };
  // The cases come mostly in pairs on either side of an edge: at z = 5 the walk includes x = 1.2
  // but not 1.3, and the north end includes z = -14.9 but not -15.0. For x = 6 the east walk's
  // fraction is 1.68 / 5.7, about 0.295, and one unit aside is off it.
  const Case cases[] = {{{0, 6}, true},      {{0, 8}, false},      {{1.2f, 5}, true},  {{1.3f, 5}, false},
                        {{0, -5}, true},      {{0, -3.8f}, false},  {{7.27f, -14.9f}, true},
                        {{7.27f, -15.0f}, false}, {{6, W::_east_walk_z(1.68f / 5.7f)}, true},
                        {{6, W::_east_walk_z(1.68f / 5.7f) + 1.0f}, false}, {{10.4f, -1.6f}, false}};
  for (const Case& c : cases) EXPECT_EQ(W::_on_garden_walk(c.at), c.on) << c.at.x << "," << c.at.y;
}

TEST(GardenGround, SoilAddsTheHighestMound) {
  const W::Banks none;
  // A bank is written x, height, z. Both stand at z = 9, half a unit apart, so their mounds
  // overlap at the point tested below.
  const W::Banks two = {{1, 0.3f, 9}, {1.5f, 0.5f, 9}};
  // Exact equality on purpose: an empty bank list must leave the ground height untouched, not
  // merely close.
  for (const Vec2 at : {Vec2(0, 0), Vec2(1, 9), Vec2(-8, 3)}) EXPECT_EQ(W::_soil_height(at, none), W::_garden_height(at));
  EXPECT_NEAR(W::_root_mound({1, 9}, two[0]), 0.3f, 1e-6f);
  // The second bank is 0.5 away, so 0.25 is the squared distance. s = 0.9225 and its mound is 0.5
  // * 0.851 = 0.4255, which beats the first bank's 0.3. Adding the mounds would give 0.7255 and
  // fail.
  const float s = 1.0f - 0.31f * 0.25f;
  EXPECT_NEAR(W::_soil_height({1, 9}, two) - W::_garden_height({1, 9}), std::max(0.3f, 0.5f * s * s), 1e-6f);
  // Four units away 1 - 0.31 * 16 is -3.96, and squaring that would raise a false mound of about
  // 4.7. The falloff has to stop at zero first.
  EXPECT_EQ(W::_root_mound({5, 9}, two[0]), 0.0f);
}

class GardenLayout : public ::testing::Test {
 protected:
  test::ShowcaseTree t;
  test::WeatherStandIn* room = nullptr;
  Node3D* garden = nullptr;
  W::Banks banks;

  // Models are left unstocked here, so a test can stock them and then alter the table before
  // calling plant().
  void SetUp() override { room = t.tree().root()->make_child<test::WeatherStandIn>(); }
  void plant() {
    garden = room->make_child<Node3D>("MoonlitGarden");
    // Must run first: it fills banks, and the floor, terrace and beds read that list to shape the
    // soil and place growth.
    W::_woodland(*room, *garden, kEntry, kMoon, banks);
    W::_garden_floor(*room, *garden, banks);
    W::_north_terrace(*room, *garden, banks);
    W::_garden_beds(*room, *garden, banks);
  }
};

TEST_F(GardenLayout, TheWoodlandKeepsItsRulesAndTheMoonClearing) {
  room->stock_garden_models();
  plant();
  // Four avenue oaks first, then the surviving ring trees.
  ASSERT_GT(banks.size(), 10u);
  EXPECT_EQ(banks[0].x, -4.7f);
  EXPECT_EQ(banks[3].h, 0.15f);
  for (const Transform3D& p : instances(batches_named(*garden, "BroadleafRing"))) EXPECT_GE(p.origin.z, 0.0f);
  EXPECT_FALSE(batches_named(*garden, "BroadleafRing").empty());
  const Vec2 c = glm::normalize(Vec2(kMoon.x, kMoon.z));
  int ring_trees = 0;
  for (const char* kind : {"BroadleafRing", "OakRing", "FirRing"}) {
    for (const MultiMeshInstance* b : batches_named(*garden, kind)) {
      const bool first_ring = b->name().find("Ring1") != std::string::npos;
      // The first letter of the kind picks the model whose bounds are checked: B for the
      // broadleaf, O for the oak, otherwise the fir.
      const ModelParts& model = room->table.at(kind[0] == 'B' ? "tree.glb" : kind[0] == 'O' ? "veteran_oak.glb"
                                                                                            : "fir_sapling_medium.glb");
      for (int i = 0; i < b->multimesh()->instance_count(); ++i) {
        const Transform3D at = b->multimesh()->instance_transform(i);
        const Vec2 p(at.origin.x, at.origin.z);
        // Counted before the avenue oaks are skipped, because they have banks too and the final
        // count compares trees with banks.
        ++ring_trees;
        // The avenue's oaks share band 0 but stand outside the rings' rules.
        bool avenue = false;
        for (int k = 0; k < 4; ++k) avenue = avenue || glm::length(p - Vec2(banks[k].x, banks[k].z)) < 1e-4f;
        if (avenue) continue;
        EXPECT_FALSE(W::_on_garden_walk(p)) << b->name();
        if (first_ring) {
          EXPECT_FALSE(p.y < -5.0f && p.x > -6.4f && p.x < 7.2f) << b->name() << " in the north approach";
        }
        // An instance transform includes the pose of the model's part. Undoing that pose recovers
        // the tree's placement, which can then carry the bounds of the whole model. It relies on
        // the batch having been made from parts[0].
        const Aabb crown = model.bounds.transformed(at * model.parts[0].pose.affine_inverse());
        const Vec2 q = Vec2(crown.center().x, crown.center().z) - Vec2(kEntry.x, kEntry.z);
        const float along = glm::dot(q, c);
        // The 2D cross product with the unit direction c gives the sideways distance from the moon
        // line through the entry; along is the distance down that line.
        const float across = std::abs(q.x * c.y - q.y * c.x);
        // Half the crown box's width as seen across the moon line. With c about (0.239, -0.971), a
        // crown 4 by 4 gives about 2.42.
        const float half = 0.5f * (crown.size.x * std::abs(c.y) + crown.size.z * std::abs(c.x));
        if (along > 0.0f) {
          // The clear strip widens with distance: 10 units out, a crown with a half width of 2.42
          // must be centred at least 2.42 + 0.48 + 0.65 = 3.55 aside. Trees behind the entry are
          // exempt.
          EXPECT_GE(across, half + 0.48f + 0.065f * along - 1e-3f) << b->name();
        }
      }
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(ring_trees), banks.size());
}

TEST_F(GardenLayout, TheFloorWalksAndTerraceHaveTheirShapes) {
  room->stock_garden_models();
  plant();
  auto* floor = dynamic_cast<MeshInstance*>(garden->find_child("WoodlandFloor"));
  ASSERT_NE(floor, nullptr);
  const SurfaceArrays& ground = floor->mesh()->surface(0)->arrays;
  // 132 cells a side need 133 vertices, and each cell takes two triangles, or six indices. At 0.72
  // spacing the first vertex is at -66 * 0.72 = -47.52.
  EXPECT_EQ(ground.vertex_count(), 133 * 133);
  EXPECT_EQ(ground.indices.size(), 132u * 132u * 6u);
  EXPECT_NEAR(ground.positions[0].x, -47.52f, 1e-4f);
  EXPECT_EQ(ground.normals.size(), ground.positions.size());
  EXPECT_EQ(floor->cast_shadow(), ShadowCasting::Off);
  // The vertex nearest a bank carries its mound and a darker tone.
  const W::RootBank& oak = banks[0];
  // Inverts the grid: for x = -4.7, -4.7 / 0.72 rounds to -7, giving column 59 at x = -5.04. Rows
  // run along z, hence j * 133 + i. The vertex is beside the bank, so heights are compared at the
  // vertex's own place.
  const int i = static_cast<int>(std::lround(oak.x / 0.72f)) + 66, j = static_cast<int>(std::lround(oak.z / 0.72f)) + 66;
  const Vec3 v = ground.positions[j * 133 + i];
  EXPECT_NEAR(v.y, W::_soil_height({v.x, v.z}, banks), 1e-4f);
  EXPECT_GT(W::_root_mound({v.x, v.z}, oak), 0.05f);
  EXPECT_LT(ground.colors[j * 133 + i].r, 0.95f);
  EXPECT_NE(garden->find_child("WetGardenWalk"), nullptr);
  auto* terrace = dynamic_cast<MeshInstance*>(garden->find_child("NorthSandstoneStepsAndFlags"));
  ASSERT_NE(terrace, nullptr);
  // Three steps and forty flags, each 8 edges of 5 flat faces.
  EXPECT_EQ(terrace->mesh()->surface(0)->arrays.vertex_count(), 43 * 8 * 5 * 3);
  EXPECT_EQ(terrace->mesh()->surface(0)->arrays.tangents.size(), static_cast<std::size_t>(43 * 120));
  // Asserted rather than expected, since the lines below index animated[0].
  ASSERT_EQ(room->animated.size(), 1u);
  ASSERT_NE(room->animated[0]->shader(), nullptr) << "the terrace shader is in the package";
  for (const char* uniform : {"albedo_map", "normal_map", "finish_map", "time_override"})
    EXPECT_NE(room->animated[0]->shader()->find_uniform(uniform), nullptr) << uniform;
}

TEST_F(GardenLayout, BedPlantsKeepOffTheWalksAndAwayFromTheLamp) {
  room->stock_garden_models();
  plant();
  int plants = 0;
  for (const char* kind : {"FernRing", "StoneARing", "StoneBRing", "ShrubRing"}) {
    const auto list = batches_named(*garden, kind);
    EXPECT_FALSE(list.empty()) << kind;
    for (const Transform3D& at : instances(list)) {
      // The fixtures' part pose lifts the sphere; the planting point is below it.
      const Vec2 p(at.origin.x, at.origin.z);
      EXPECT_FALSE(W::_on_garden_walk(p)) << kind << " " << p.x << "," << p.y;
      EXPECT_GE(glm::length(p - W::LAMP_AT), 0.52f - 1e-4f) << kind;
      ++plants;
    }
  }
  EXPECT_GT(plants, 100);
  // Far beds start one level coarser than near ones: rocks at 5, the rest at 2.
  for (const MultiMeshInstance* b : batches_named(*garden, "StoneARing2")) {
    // A coarser level shows as fewer elements than the model's full mesh.
    EXPECT_LT(b->multimesh()->mesh()->surface(0)->arrays.element_count(),
              room->table.at("rock_moss_03.glb").parts[0].mesh->surface(0)->arrays.element_count());
  }
}

TEST_F(GardenLayout, GrowthAroundABankAtTheLampKeepsItsDistance) {
  room->stock_garden_models();
  garden = room->make_child<Node3D>("MoonlitGarden");
  // Twelve identical banks centred on the lamp push growth right where it is forbidden. LAMP_AT is
  // a ground point, so its y supplies the bank's z.
  const W::Banks at_lamp(12, W::RootBank{W::LAMP_AT.x, 0.2f, W::LAMP_AT.y});
  W::_garden_beds(*room, *garden, at_lamp);
  int near = 0;
  for (const char* kind : {"FernRing", "StoneBRing", "ShrubRing"}) {
    for (const Transform3D& at : instances(batches_named(*garden, kind))) {
      const float d = glm::length(Vec2(at.origin.x, at.origin.z) - W::LAMP_AT);
      EXPECT_GE(d, 0.52f - 1e-4f) << kind;
      near += d < 1.7f ? 1 : 0;
    }
  }
  // Without this count the distance check would also pass if nothing grew near the lamp.
  EXPECT_GT(near, 20) << "the banks' growth stands around the lamp";
}

TEST_F(GardenLayout, TwoBuildsGiveTheSameGarden) {
  room->stock_garden_models();
  plant();
  const std::size_t first = hash_garden(*garden);
  const std::size_t count = garden->child_count();
  // The second build must start from an empty list, as the first did, or leftover banks would
  // change the soil and the beds.
  banks.clear();
  // Removes the first garden before plant() overwrites the pointer, so the room does not hold two.
  garden->free_now();
  plant();
  EXPECT_EQ(garden->child_count(), count);
  EXPECT_EQ(hash_garden(*garden), first);
}

TEST_F(GardenLayout, WithoutTheBroadleafThereIsNoWoodAndNoBank) {
  room->stock_garden_models();
  // The entry stays in the table but has no parts. The oak model is still stocked, yet its rings
  // must vanish too, while the floor is still laid.
  room->table["tree.glb"] = ModelParts{};
  plant();
  EXPECT_TRUE(banks.empty());
  EXPECT_TRUE(batches_named(*garden, "OakRing").empty());
  EXPECT_NE(garden->find_child("WoodlandFloor"), nullptr);
}

TEST_F(GardenLayout, OnlyTaggedPlaceholderTreesAreCleared) {
  room->stock_garden_models();
  auto* tagged = room->make_child<Node3D>("tree");
  tagged->set_meta(W::kPlaceholderTreeKey, true);
  auto* lookalike = room->make_child<Node3D>("tree2");
  // Carries the real broadleaf mesh, so recognising placeholders by shape or by a similar name
  // would wrongly clear it.
  lookalike->make_child<MeshInstance>(room->table.at("tree.glb").parts[0].mesh, "Broadleaf");
  plant();
  // Hidden as soon as planting returns, though the node leaves the tree later. After the step
  // below the pointer may dangle, so removal is checked by name.
  EXPECT_FALSE(tagged->is_visible());
  t.tree().step(16);
  EXPECT_EQ(room->find_child("tree"), nullptr);
  EXPECT_NE(room->find_child("tree2"), nullptr) << "a group of the same shape without the tag is someone else's";
}

}  // namespace
}  // namespace orv::shell
