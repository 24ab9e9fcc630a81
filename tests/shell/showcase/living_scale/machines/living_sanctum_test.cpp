// The nucleus interior built where the world keeps it: its five layers,
// the basket from the gallery's sockets or its own ring, the factories on
// their territories, and what it holds without a nucleosome mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/math/basis.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"
#include "shell/showcase/living_scale/machines/nuclear_sanctum.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace orv::shell {
namespace {

using Sanctum = NuclearSanctum;

constexpr float kPi = 3.14159265358979323846f;

// The reference points into the node's mesh, so it holds only while that mesh lives. The node must
// already have a mesh with at least one surface.
const SurfaceArrays& arrays_of(MeshInstance* node) { return node->mesh()->surface(0)->arrays; }

// Runs the gallery's own collar builder for its sockets alone and drops what it returns, so the
// basket tests start from the points the gallery really hands over.
std::vector<Vec3> gallery_sockets() {
  std::vector<Vec3> sockets;
  // The quarter turn about x carries the pore's y axis onto z. The rim below lies in the plane z =
  // 0.341, through the pore's origin and square to that axis.
  const Transform3D pore(
      Basis::from_axis_angle(Vec3(1, 0, 0), kPi / 2).scaled_local(Vec3(NanomachineGallery::PORE_UNIT)),
      Vec3(0, 0, 0.341f));
  std::vector<Vec3> rim;
  // The angle stops one step short of a full turn, so the first point is not repeated: i = 24 is a
  // quarter turn, about (0, 0.000528, 0.341).
  for (int i = 0; i < 96; ++i) {
    const float a = 2 * kPi * static_cast<float>(i) / 96;
    rim.emplace_back(0.000528f * std::cos(a), 0.000528f * std::sin(a), 0.341f);
  }
  (void)NanomachineGallery::_collar(pore, rim, &sockets);
  return sockets;
}

class SanctumTree : public ::testing::Test {
 protected:
  // The node joins the tree before it is built, because being in a tree decides how build finishes
  // its batches.
  Sanctum* make(const std::vector<Vec3>& sockets, const std::shared_ptr<Mesh>& wrapped) {
    auto* s = t.tree().root()->make_child<Sanctum>();
    s->build(sockets, wrapped);
    return s;
  }
  // Writes the fixture kit to the user folder and asks for the rail-free model at a target of 220.
  // The result can be null, so callers check it first.
  std::shared_ptr<Mesh> nucleosome() {
    test::write_living_kit(t.user("kit"));
    kit = std::make_unique<Kit>(t.user("kit"), t.tree().paths());
    return DnaReplisomeClimax::wrapped_nucleosome(*kit, 220);
  }
  test::ShowcaseTree t;
  // Declared after the tree, so it is destroyed before the tree whose paths it was built with.
  std::unique_ptr<Kit> kit;
};

TEST_F(SanctumTree, FiveSurfacesInOrderFourInTheSkin) {
  const auto wrapped = nucleosome();
  ASSERT_NE(wrapped, nullptr);
  Sanctum* s = make(gallery_sockets(), wrapped);
  const std::vector<std::string> names{"InnerLamina", "NuclearBasket", "ChromatinTerritories",
                                       "TranscriptionCoresAndNucleolus", "NuclearGlow"};
  ASSERT_EQ(s->surfaces.size(), names.size());
  ASSERT_EQ(s->child_count(), 5);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(s->surfaces[i]->name(), names[i]);
    EXPECT_EQ(s->surfaces[i]->cast_shadow(), ShadowCasting::Off);
    // Indices 0 to 3 share one skin material; only the glow, at index 4, has its own.
    EXPECT_EQ(s->surfaces[i]->material_override(), i < 4 ? s->skin_material : s->glow_material);
  }
  ASSERT_NE(s->skin_material->shader(), nullptr);
  EXPECT_TRUE(s->skin_material->shader()->ok());
  EXPECT_TRUE(s->glow_material->shader()->ok());
  // The layers' sizes.
  EXPECT_EQ(arrays_of(s->surfaces[0]).vertex_count(), 28 * 57 * 5 + 4 * 65 * 6);
  // Eight ribs of 17 rings with 7 points each: 952 vertices.
  EXPECT_EQ(arrays_of(s->surfaces[1]).vertex_count(), 8 * 17 * 7);
  EXPECT_EQ(arrays_of(s->surfaces[2]).vertex_count(), 16 * 113 * 8 + 10 * 49 * 6);
  const int copy = wrapped->surface(0)->arrays.vertex_count();
  // Nine condensates of 220 vertices, 1980 in all, then 38 whole copies of the nucleosome. This
  // 220 is a vertex count, not the reduction target passed to wrapped_nucleosome.
  EXPECT_EQ(arrays_of(s->surfaces[3]).vertex_count(), 9 * 220 + 38 * copy);
  EXPECT_EQ(arrays_of(s->surfaces[4]).vertex_count(), 23 * 220);
  // A second build adds nothing; animate forwards the clock to both.
  s->build({}, nullptr);
  EXPECT_EQ(s->child_count(), 5);
  s->animate(3.5);
  // std::get throws if the parameter holds another type. 3.5 is exact in a float, so plain
  // equality works.
  EXPECT_EQ(std::get<float>(s->skin_material->get_parameter("seconds")), 3.5f);
  EXPECT_EQ(std::get<float>(s->glow_material->get_parameter("seconds")), 3.5f);
}

// In a tree the five batches are finished on workers; a sanctum outside a
// tree finishes them on the spot. Both make the same surfaces.
TEST_F(SanctumTree, TheBatchesFinishedOnWorkersAreTheBatchesFinishedAtOnce) {
  const std::shared_ptr<Mesh> wrapped = nucleosome();
  ASSERT_NE(wrapped, nullptr);
  const std::vector<Vec3> sockets = gallery_sockets();
  Sanctum alone;
  alone.build(sockets, wrapped);
  Sanctum* in_tree = make(sockets, wrapped);
  ASSERT_EQ(alone.surfaces.size(), 5u);
  ASSERT_EQ(in_tree->surfaces.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    MeshInstance* a = alone.surfaces[i];
    MeshInstance* b = in_tree->surfaces[i];
    ASSERT_TRUE(a->mesh() && b->mesh()) << i;
    SCOPED_TRACE(b->name());
    EXPECT_EQ(a->name(), b->name());
    // Two empty surfaces would also compare equal, so there must be something to compare.
    EXPECT_GT(arrays_of(a).positions.size(), 0u);
    EXPECT_EQ(arrays_of(a), arrays_of(b));
  }
}

TEST_F(SanctumTree, WithoutANucleosomeTheCoresHoldOnlyNineCondensates) {
  Sanctum* s = make({}, nullptr);
  const SurfaceArrays& cores = arrays_of(s->surfaces[3]);
  EXPECT_EQ(cores.vertex_count(), 9 * 220);
  // Each condensate has 360 triangles, so nine need 9720 indices and nothing is left over for
  // nucleosomes.
  EXPECT_EQ(static_cast<int>(cores.indices.size()), 9 * 360 * 3);
  for (const Vec2& signal : cores.uv2s) ASSERT_EQ(signal.x, 1.0f);
}

TEST(SanctumBasket, RibsStartAtTheSameEightPointsWithAndWithoutSockets) {
  const auto sockets = gallery_sockets();
  ASSERT_EQ(sockets.size(), 8u);
  struct Case {
    const char* what;
    std::vector<Vec3> given;
  };
  // Seven sockets are one too few for the eight ribs, and must still give the same full basket as
  // an empty list.
  const std::vector<Case> cases{{"none", {}}, {"seven", {sockets.begin(), sockets.begin() + 7}}};
  Sanctum::Batch from_gallery;
  Sanctum::_basket(from_gallery, sockets);
  const auto want = from_gallery.mesh();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sanctum::Batch own;
    Sanctum::_basket(own, c.given);
    const auto got = own.mesh();
    const auto& a = got->surface(0)->arrays.positions;
    const auto& b = want->surface(0)->arrays.positions;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t v = 0; v < a.size(); ++v) ASSERT_LT(glm::length(a[v] - b[v]), 1e-9f) << v;
  }
  // And the first ring of each rib circles its socket.
  const auto& p = want->surface(0)->arrays.positions;
  // Points spaced evenly round a ring average to its centre. Rib k starts at vertex k * 119, so
  // rib 2 starts at 238.
  for (int k = 0; k < 8; ++k) {
    Vec3 centre(0.0f);
    for (int j = 0; j < 7; ++j) centre += p[static_cast<std::size_t>(k * 17 * 7 + j)] / 7.0f;
    EXPECT_LT(glm::length(centre - sockets[static_cast<std::size_t>(k)]), 1e-8f) << k;
  }
}

TEST(SanctumLayout, FactoriesStandOnTheirTerritoriesAtTheirPathPoints) {
  // Condensate 0 of a factory is 220 vertices about its centre: the
  // centroid of its middle row is close to the centre.
  Sanctum::Batch fibres, cores, halos;
  std::vector<Vec3> where;
  // Walks the territories in rising order. The position in FACTORIES is the slot, and since that
  // list rises too, where ends up in slot order.
  for (int i = 0; i < Sanctum::TERRITORIES; ++i) {
    const auto listed = std::find(Sanctum::FACTORIES.begin(), Sanctum::FACTORIES.end(), i);
    if (listed == Sanctum::FACTORIES.end()) continue;
    where.push_back(Sanctum::_territory_path(i)[static_cast<std::size_t>((17 + 31 * (listed - Sanctum::FACTORIES.begin())) % 112)]);
  }
  // Slot n stands at point (17 + 31n) mod 112: slot 3 gives 110, slot 4 gives 141 and wraps to 29.
  // The modulus is 112 although a path has 113 points, because the last repeats the first.
  const std::vector<int> points{17, 48, 79, 110, 29, 60};
  const std::vector<int> territories{0, 3, 6, 9, 12, 15};
  ASSERT_EQ(where.size(), 6u);
  for (std::size_t slot = 0; slot < 6; ++slot) {
    EXPECT_EQ(where[slot], Sanctum::_territory_path(territories[slot])[static_cast<std::size_t>(points[slot])]);
  }
  // The built node puts a condensate exactly there, in slot order, and no other.
  test::TempTree t;
  auto* s = t.tree().root()->make_child<Sanctum>();
  s->build();
  const SurfaceArrays& c = s->surfaces[3]->mesh()->surface(0)->arrays;
  // With no nucleosome copies in the surface, slot n's condensate starts at vertex 220n.
  ASSERT_EQ(c.vertex_count(), 9 * 220);
  for (std::size_t slot = 0; slot < 6; ++slot) {
    // Row 0 of a condensate is its top pole: centre + axes.y.
    const Vec3 top = c.positions[slot * 220];
    // The pole is offset from the centre along y, so x and z must match the path point while the
    // height need only be greater.
    EXPECT_NEAR(top.x, where[slot].x, 1e-6f);
    EXPECT_NEAR(top.z, where[slot].z, 1e-6f);
    EXPECT_GT(top.y, where[slot].y);
  }
}

TEST(SanctumBatch, AClosedTubesLastRingIsItsFirstButInUv) {
  Sanctum::Batch b;
  const auto path = Sanctum::_territory_path(5);
  ASSERT_EQ(path.size(), 113u);
  b.tube(path, Sanctum::FIBER_RADIUS, 8, pigment(Sanctum::GOLD), pigment(Sanctum::JADE), true, 13);
  // Held in a named pointer because the arrays reference below points into this mesh.
  const auto mesh = b.mesh();
  const SurfaceArrays& a = mesh->surface(0)->arrays;
  ASSERT_EQ(a.vertex_count(), 113 * 8);
  for (int j = 0; j < 8; ++j) {
    // The last ring starts at vertex 112 * 8 = 896. It is a separate copy of the first so that u
    // can run from 0 to 1 without jumping back at the seam.
    const std::size_t first = static_cast<std::size_t>(j), last = static_cast<std::size_t>(112 * 8 + j);
    EXPECT_LT(glm::length(a.positions[first] - a.positions[last]), 1e-7f) << j;
    EXPECT_LT(glm::length(a.normals[first] - a.normals[last]), 1e-4f) << j;
    EXPECT_NEAR(a.colors[first].r, a.colors[last].r, 1e-4f);
    EXPECT_NEAR(a.colors[first].g, a.colors[last].g, 1e-4f);
    EXPECT_EQ(a.uvs[first].x, 0.0f);
    EXPECT_EQ(a.uvs[last].x, 1.0f);
  }
  // 112 segments of 8 quads.
  EXPECT_EQ(static_cast<int>(a.indices.size()), 112 * 8 * 6);
}

}  // namespace
}  // namespace orv::shell
