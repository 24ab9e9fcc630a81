// The garden's batches: compass sectors, wet level-of-detail meshes that
// start at a chosen level and drop unused vertices, and the estate's
// damp stone and dithered glass.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "tests/shell/showcase/study_lab/modules/conservatory_weather_stand_in.h"

namespace orv::shell {
namespace {

using W = ConservatoryWeatherV4;

// Looks at direct children only and keeps their order, which the tests below rely on when they
// take the first batch or compare lists of names.
std::vector<MultiMeshInstance*> batches(Node& n) {
  std::vector<MultiMeshInstance*> out;
  for (Node* c : n.children())
    if (auto* m = dynamic_cast<MultiMeshInstance*>(c)) out.push_back(m);
  return out;
}

TEST(WetBatches, PosesFallIntoTheirCompassSectors) {
  struct Case {
    Vec3 at;
    int sector;
  };
  // Sectors are quarter turns centred on the axes: 0 on +x, 1 on +z, 2 on -x and 3 on -z. The
  // diagonal (1, 1) falls to sector 1, the point (1, -1.01) just past the other diagonal falls to
  // 3, and the two points either side of -x both give 2, so the sign change of the angle there
  // makes no seam. The origin counts as sector 0.
  const Case cases[] = {{{0, 0, 0}, 0},   {{1, 0, 1}, 1},   {{3, 0, 0.2f}, 0}, {{0, 0, 4}, 1},
                        {{-2, 0, 0.1f}, 2}, {{-2, 0, -0.1f}, 2}, {{0, 0, -5}, 3},  {{1, 0, -1.01f}, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(W::sector_of(c.at), c.sector) << c.at.x << "," << c.at.z;
  }
}

TEST(WetBatches, ARingMakesOneBatchPerPartAndOccupiedSector) {
  Node3D garden("MoonlitGarden");
  ModelParts model = test::sphere_model("Crown", 0.5f, 1.0f, test::leaf_material());
  // The copied part shares the first part's mesh pointer, which is what lets the check at the end
  // expect a single cache entry for two parts.
  model.parts.push_back(model.parts[0]);
  model.parts[1].name = "Trunk";
  // The first two poses fall in sector 0 and the third in sector 3. Two parts times two occupied
  // sectors make four batches, and the empty sectors 1 and 2 make none.
  const std::vector<Transform3D> poses = {Transform3D::from_origin({5, 0, 0}), Transform3D::from_origin({6, 0, 1}),
                                          Transform3D::from_origin({0, 0, -7})};
  W::LodCache lods;
  // The ring is passed counting from zero but named counting from one, so 1 appears as Ring2 in
  // the node names.
  W::_woodland_ring(garden, model, poses, 1, 0, lods);
  std::vector<std::string> names;
  for (MultiMeshInstance* b : batches(garden)) names.push_back(b->name());
  EXPECT_EQ(names, (std::vector<std::string>{"CrownRing2Sector0", "CrownRing2Sector3", "TrunkRing2Sector0",
                                             "TrunkRing2Sector3"}));
  // Instance i is the pose times the part's pose; the batch stays out of shadows and light baking.
  MultiMeshInstance* east = batches(garden)[0];
  ASSERT_EQ(east->multimesh()->instance_count(), 2);
  EXPECT_TRUE(east->multimesh()->instance_transform(1).is_equal_approx(poses[1] * model.parts[0].pose));
  EXPECT_EQ(east->cast_shadow(), ShadowCasting::Off);
  EXPECT_EQ(east->gi_mode(), GiMode::Disabled);
  // One source mesh was simplified once for the whole pass.
  EXPECT_EQ(lods.size(), 1u);
}

TEST(WetBatches, NoPosesOrNoModelMakeNoNode) {
  Node3D garden("MoonlitGarden");
  W::LodCache lods;
  W::_woodland_ring(garden, test::sphere_model("Crown", 0.5f, 1.0f, nullptr), {}, 0, 0, lods);
  // A model without parts makes nothing even when there is a pose to fill, just as a model without
  // poses does above.
  W::_woodland_ring(garden, ModelParts{}, {Transform3D()}, 0, 0, lods);
  W::_instance_estate_model(garden, ModelParts{}, "EstateLantern", {Transform3D()});
  EXPECT_EQ(garden.child_count(), 0);
}

TEST(WetBatches, LevelsStartWhereAskedAndFallBackToTheCoarsest) {
  const ModelParts model = test::sphere_model("Crown", 0.5f, 1.0f, test::leaf_material(), 48);
  W::LodCache lods;
  const std::shared_ptr<Mesh> full = W::_wet_lod_mesh(model.parts[0], 0, lods);
  // The cache is keyed by the source mesh's pointer. This reference is read again after the later
  // calls, which ask for the same mesh and so add no entry.
  const std::vector<LodChain>& generated = lods.at(model.parts[0].mesh.get()).surfaces;
  ASSERT_EQ(generated.size(), 1u);
  const int n = static_cast<int>(generated[0].lods.size());
  ASSERT_GE(n, 2) << "the fixture sphere must simplify";
  // Level 0: the source's own indices, every generated level by distance.
  EXPECT_EQ(full->surface(0)->arrays.indices, generated[0].arrays.indices);
  EXPECT_EQ(full->surface(0)->lods.size(), static_cast<std::size_t>(n));
  // Level 2: generated level 1 first, the rest by distance.
  const std::shared_ptr<Mesh> second = W::_wet_lod_mesh(model.parts[0], 2, lods);
  // The generated list leaves out full detail, so level k starts at entry k - 1 and leaves n - k
  // farther levels. With n = 4, level 2 starts at entry 1 and keeps entries 2 and 3. Only the
  // index counts are compared, because compaction may renumber the indices themselves.
  EXPECT_EQ(second->surface(0)->arrays.indices.size(), generated[0].lods[1].indices.size());
  EXPECT_EQ(second->surface(0)->lods.size(), static_cast<std::size_t>(n - 2));
  // A level beyond what was generated starts at the coarsest with no farther level.
  const std::shared_ptr<Mesh> beyond = W::_wet_lod_mesh(model.parts[0], n + 5, lods);
  // Level n + 5 is clamped to the last generated entry, n - 1, and never reads past the list.
  EXPECT_EQ(beyond->surface(0)->arrays.indices.size(), generated[0].lods[n - 1].indices.size());
  EXPECT_TRUE(beyond->surface(0)->lods.empty());
  // Fewer triangles reach fewer vertices, so the coarsest mesh must also carry a smaller vertex
  // array than the full one.
  EXPECT_LT(beyond->surface(0)->arrays.vertex_count(), full->surface(0)->arrays.vertex_count());
  EXPECT_EQ(lods.size(), 1u);
}

TEST(WetBatches, ASurfaceWithoutLevelsKeepsItsFullDetailEverywhere) {
  // Two triangles are too few to simplify.
  SurfaceArrays quad;
  quad.positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
  quad.indices = {0, 1, 2, 0, 2, 3};
  auto mesh = std::make_shared<Mesh>();
  ASSERT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, quad), Error::Ok);
  ModelPart part{"Pad", mesh, Transform3D(), {nullptr}};
  W::LodCache lods;
  // Level 3 is asked for where no level was generated. The surface falls back to its own indices,
  // and as these use all four corners no vertex is dropped.
  const std::shared_ptr<Mesh> wet = W::_wet_lod_mesh(part, 3, lods);
  EXPECT_EQ(wet->surface(0)->arrays.indices, quad.indices);
  EXPECT_EQ(wet->surface(0)->arrays.vertex_count(), 4);
  EXPECT_TRUE(wet->surface(0)->lods.empty());
}

TEST(WetBatches, CompactionKeepsExactlyTheVerticesTheLevelsUse) {
  SurfaceArrays arrays;
  // Each attribute carries the vertex's old index in x, so after compaction a value shows which
  // vertex it came from.
  for (int i = 0; i < 8; ++i) {
    arrays.positions.push_back(Vec3(static_cast<float>(i), 0, 0));
    arrays.tangents.push_back(Vec4(static_cast<float>(i), 0, 0, 1));
    arrays.uvs.push_back(Vec2(static_cast<float>(i), 0));
  }
  arrays.custom[1].components = 2;
  // This channel packs two floats per vertex in one flat array, so vertex i owns entries 2i and 2i
  // + 1. The second float is negated to show up a move that treats the channel as one float per
  // vertex.
  for (int i = 0; i < 8; ++i) arrays.custom[1].data.insert(arrays.custom[1].data.end(), {i * 1.0f, -i * 1.0f});
  arrays.indices = {6, 2, 4};
  // Old vertices 2, 4 and 7 become 0, 1 and 2 through the first distance level, and 6 becomes 3
  // when the own list is reached. The own list {6, 2, 4} therefore turns into {3, 0, 1}, while
  // vertices 0, 1, 3 and 5 are used by no list and are dropped.
  std::vector<SurfaceLod> far = {{0.1f, {2, 4, 7}}, {0.5f, {7, 4, 2}}};
  W::_compact_lod_vertices(arrays, far);
  // First use numbers the vertices: the distance levels first, the own list last.
  EXPECT_EQ(far[0].indices, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(far[1].indices, (std::vector<std::uint32_t>{2, 1, 0}));
  EXPECT_EQ(arrays.indices, (std::vector<std::uint32_t>{3, 0, 1}));
  EXPECT_FLOAT_EQ(far[0].threshold, 0.1f);
  ASSERT_EQ(arrays.vertex_count(), 4);
  const float kept[] = {2, 4, 7, 6};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(arrays.positions[i].x, kept[i]);
    EXPECT_EQ(arrays.tangents[i].x, kept[i]);
    EXPECT_EQ(arrays.uvs[i].x, kept[i]);
    // New vertex 2 was old vertex 7, so entry 5 of the channel must hold -7.
    EXPECT_EQ(arrays.custom[1].data[2 * i + 1], -kept[i]);
  }
  EXPECT_EQ(arrays.validate(PrimitiveType::Triangles), Error::Ok);
}

TEST(WetBatches, ACompactedLevelIndexesOnlyItsOwnVertices) {
  const ModelParts model = test::sphere_model("Crown", 0.5f, 1.0f, test::leaf_material(), 48);
  W::LodCache lods;
  // Two levels in, the list no longer reaches every vertex, so it is compacted.
  const std::shared_ptr<Mesh> wet = W::_wet_lod_mesh(model.parts[0], 3, lods);
  const Surface& s = *wet->surface(0);
  EXPECT_LT(s.arrays.vertex_count(), lods.begin()->second.surfaces[0].arrays.vertex_count());
  // The own list and the farther levels share one vertex array, so the indices of both have to be
  // gathered before counting.
  std::set<std::uint32_t> used(s.arrays.indices.begin(), s.arrays.indices.end());
  for (const SurfaceLod& level : s.lods) used.insert(level.indices.begin(), level.indices.end());
  // Together with the next check this proves an exact fit: as many distinct indices as vertices,
  // all below the vertex count, can only be the full run from zero up with no gap.
  EXPECT_EQ(used.size(), static_cast<std::size_t>(s.arrays.vertex_count()));
  EXPECT_LT(*used.rbegin(), static_cast<std::uint32_t>(s.arrays.vertex_count()));
  EXPECT_EQ(s.arrays.normals.size(), s.arrays.positions.size());
}

TEST(WetBatches, WetLeavesAreBacklitAndDarkenedWhileBarkOnlyLosesShadows) {
  auto leaves = test::leaf_material();
  auto wet_leaves = std::dynamic_pointer_cast<StandardMaterial>(W::wet_material(leaves));
  ASSERT_NE(wet_leaves, nullptr);
  // The wet material must be a separate object, since the source may be in use elsewhere; the last
  // check of this test confirms that the source kept its own shadow setting.
  EXPECT_NE(wet_leaves, leaves);
  EXPECT_TRUE(wet_leaves->disable_receive_shadows);
  EXPECT_TRUE(wet_leaves->backlight_enabled);
  EXPECT_TRUE(wet_leaves->backlight.is_equal_approx(Color::from_rgba8(0x26, 0x32, 0x37)));
  // The source's green of 0.6 is scaled directly to 0.438, without the trip through linear colour
  // that the sandstone below takes.
  EXPECT_NEAR(wet_leaves->albedo_color.g, 0.6f * 0.73f, 1e-6f);
  EXPECT_FLOAT_EQ(wet_leaves->roughness, 0.68f);
  EXPECT_FLOAT_EQ(wet_leaves->specular, 0.19f);
  auto bark = std::dynamic_pointer_cast<StandardMaterial>(W::wet_material(test::bark_material()));
  EXPECT_TRUE(bark->disable_receive_shadows);
  EXPECT_FLOAT_EQ(bark->roughness, 0.37f);
  EXPECT_FALSE(bark->backlight_enabled);
  EXPECT_FALSE(leaves->disable_receive_shadows) << "the source material is left as it was";
}

TEST(EstateBatches, SandstoneDarkensAndLampGlassDithers) {
  auto sandstone = std::make_shared<StandardMaterial>();
  // The name is what sets this material apart from the plain iron below, which has default
  // settings and no name. The glass has no name either, so it has to be known by its transparency
  // or emission.
  sandstone->set_resource_name("Estate | damp sandstone");
  sandstone->albedo_color = Color(0.8f, 0.7f, 0.6f, 0.9f);
  auto glass = std::make_shared<StandardMaterial>();
  glass->transparency = Transparency::AlphaDepthPrePass;
  glass->emission_energy = 2.0f;
  auto iron = std::make_shared<StandardMaterial>();

  auto damp = std::dynamic_pointer_cast<StandardMaterial>(W::estate_material(sandstone));
  // The darkening happens in linear colour and is then converted back. Red 0.8 is 0.604 in linear,
  // 0.374 after the factor 0.62, and about 0.646 again in sRGB; scaling the sRGB value directly
  // would give 0.496. Alpha takes no part and stays 0.9.
  const Color lin = sandstone->albedo_color.srgb_to_linear();
  const Color want = Color(lin.r * 0.62f, lin.g * 0.7f, lin.b * 0.65f, 1.0f).linear_to_srgb();
  EXPECT_NEAR(damp->albedo_color.r, want.r, 1e-5f);
  EXPECT_NEAR(damp->albedo_color.b, want.b, 1e-5f);
  EXPECT_FLOAT_EQ(damp->albedo_color.a, 0.9f);
  EXPECT_FLOAT_EQ(damp->roughness, 0.46f);
  auto dithered = std::dynamic_pointer_cast<StandardMaterial>(W::estate_material(glass));
  EXPECT_EQ(dithered->transparency, Transparency::AlphaHash);
  EXPECT_FLOAT_EQ(dithered->albedo_color.a, 0.74f);
  EXPECT_FLOAT_EQ(dithered->emission_energy, 6.4f);
  // A material that needs no change comes back as the same object, not as a copy.
  EXPECT_EQ(W::estate_material(iron), iron);

  Node3D garden("MoonlitGarden");
  ModelParts lantern = test::sphere_model("Cage", 0.2f, 0.6f, sandstone);
  // Estate batches are named from the given prefix and the part's name, with no ring or sector in
  // them.
  W::_instance_estate_model(garden, lantern, "EstateLantern", {Transform3D::from_origin({1, 0, -8})});
  ASSERT_EQ(batches(garden).size(), 1u);
  MultiMeshInstance* batch = batches(garden)[0];
  EXPECT_EQ(batch->name(), "EstateLantern_Cage");
  EXPECT_NE(batch->multimesh()->mesh()->surface_material(0), sandstone);
  // Only the material is swapped: the geometry equals the source's in full, with no level chosen
  // and no vertices dropped.
  EXPECT_EQ(batch->multimesh()->mesh()->surface(0)->arrays, lantern.parts[0].mesh->surface(0)->arrays);
}

}  // namespace
}  // namespace orv::shell
