// The nanomachine gallery built where the world keeps it, from the fixture
// kit and the stand-in envelope rim: its fitted machines and cycles, its
// frame windows, the headset's lighter pore, and what it does without a
// machine mesh or with a flat one.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/resumable.h"
#include "engine/jobs/job_pool.h"
#include "engine/math/basis.h"
#include "engine/render/mesh_builder.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "tests/shell/showcase/living_scale/machines/living_cell_fixture.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"
#include "tests/support/mesh_checks.h"

namespace orv::shell {
namespace {

using Gallery = NanomachineGallery;

constexpr float kPi = 3.14159265358979323846f;

const Transform3D kProteasomePose(Basis(), Vec3(-0.037f, 0, 0.437f));
const Transform3D kTricPose(Basis::from_axis_angle(Vec3(1, 0, 0), 68 * kPi / 180).scaled_local(Vec3(0.9f, 0.48f, 0.9f)),
                            Vec3(-0.042f, 0.021f, 0.437f));
const Transform3D kPorePose(Basis::from_axis_angle(Vec3(1, 0, 0), kPi / 2), Vec3(0, 0, 0.341f));

class GalleryTree : public ::testing::Test {
 protected:
  void SetUp() override { test::write_living_kit(t.user("kit")); }
  // Builds a gallery with the world's poses; `said` gets its ORVANE_CELL lines.
  Gallery* make(std::vector<std::string>* said = nullptr) {
    if (!kit) kit = std::make_unique<Kit>(t.user("kit"), t.tree().paths());
    auto* g = t.tree().root()->make_child<Gallery>();
    testing::internal::CaptureStdout();
    g->build(kProteasomePose, kTricPose, kPorePose, *kit, test::stand_in_pore_rim());
    const auto lines = test::cell_lines(testing::internal::GetCapturedStdout());
    if (said) *said = lines;
    return g;
  }
  static const MultiMesh& batch(GeometryInstance* node) { return *dynamic_cast<MultiMeshInstance*>(node)->multimesh(); }
  static float param(const std::shared_ptr<ShaderMaterial>& m, const char* name) {
    return std::get<float>(m->get_parameter(name));
  }
  test::ShowcaseTree t;
  std::unique_ptr<Kit> kit;
};

TEST_F(GalleryTree, ChildrenInTheirOrderWithPhasesAndMargins) {
  Gallery* g = make();
  const std::vector<std::string> names{"Proteasomes6MSB",         "ProteasomePeptideCycle", "TRiCVaults7WU7",
                                       "TRiCFoldingCycle",        "MachineAnchors",         "FoldedNuclearPoreCollar",
                                       "FGHydrogelTiers",         "BidirectionalPoreTraffic"};
  ASSERT_EQ(g->surfaces.size(), names.size());
  ASSERT_EQ(g->child_count(), static_cast<int>(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(g->surfaces[i]->name(), names[i]);
    EXPECT_EQ(g->child(static_cast<int>(i)), g->surfaces[i]);
    EXPECT_EQ(g->surfaces[i]->cast_shadow(), ShadowCasting::Off);
  }
  for (int i : {0, 1, 2, 3}) {
    const MultiMesh& mm = batch(g->surfaces[static_cast<std::size_t>(i)]);
    ASSERT_EQ(mm.instance_count(), 5);
    EXPECT_FLOAT_EQ(g->surfaces[static_cast<std::size_t>(i)]->extra_cull_margin(), 0.004f);
    const std::vector<float> phases{0, 0.237f, 0.474f, 0.711f, 0.948f};
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(mm.instance_custom_data(k).x, phases[static_cast<std::size_t>(k)], 1e-6f);
  }
  EXPECT_EQ(g->surfaces[1]->material_override(), g->enamel);
  EXPECT_EQ(g->surfaces[4]->material_override(), g->enamel);
  EXPECT_EQ(g->surfaces[5]->material_override(), g->collar_material);
  EXPECT_EQ(g->surfaces[6]->material_override(), g->collar_material);
  EXPECT_EQ(g->surfaces[7]->material_override(), g->traffic_material);
  EXPECT_EQ(g->surfaces[0]->material_override(), g->protein[0]);
  // The pore parts stand at the pore pose scaled to pore units.
  const Transform3D& pore = g->collar->transform();
  EXPECT_NEAR(glm::length(pore.basis[0]), Gallery::PORE_UNIT, 1e-9f);
  EXPECT_NEAR(pore.basis[1].z, Gallery::PORE_UNIT, 1e-9f);
  ASSERT_TRUE(g->traffic->custom_aabb().has_value());
  EXPECT_EQ(g->traffic->custom_aabb()->size, Vec3(1.48f, 3.64f, 1.48f));
  EXPECT_EQ(g->collar->custom_aabb()->position, Vec3(-2.6f, -1.55f, -2.6f));
}

// Built a piece a frame in a tree, the pore's gel and traffic come from
// workers: each is the sweep the gallery would make itself, vertex for vertex.
TEST_F(GalleryTree, APieceAFrameBuildSweepsTheSameGelAndTrafficOnWorkers) {
  kit = std::make_unique<Kit>(t.user("kit"), t.tree().paths());
  auto* g = t.tree().root()->make_child<Gallery>();
  testing::internal::CaptureStdout();
  Resumable run = g->building(kProteasomePose, kTricPose, kPorePose, *kit, test::stand_in_pore_rim());
  int pieces = 0;
  while (run.resume()) {
    t.tree().step(16);
    ++pieces;
  }
  (void)testing::internal::GetCapturedStdout();
  EXPECT_GT(pieces, 2);
  ASSERT_TRUE(g->gel && g->traffic);
  for (const auto& [node, own] : {std::pair{g->gel, Gallery::_hydrogel()}, std::pair{g->traffic, Gallery::_traffic()}}) {
    SCOPED_TRACE(node->name());
    ASSERT_TRUE(node->mesh() && own);
    ASSERT_EQ(node->mesh()->surfaces().size(), own->surfaces().size());
    const SurfaceArrays& a = node->mesh()->surfaces().front().arrays;
    const SurfaceArrays& b = own->surfaces().front().arrays;
    test::expect_same_arrays(a, b);
  }
}

TEST_F(GalleryTree, CycleMeshesHaveTheirCountsAndBox) {
  struct Case {
    int kind, vertices, triangles;
  };
  for (const Case& c : {Case{0, 1016, 588}, Case{1, 296, 588}}) {
    SCOPED_TRACE(c.kind);
    const auto mesh = Gallery::cycle_mesh(c.kind);
    const SurfaceArrays& a = mesh->surface(0)->arrays;
    EXPECT_EQ(a.vertex_count(), c.vertices);
    EXPECT_EQ(static_cast<int>(a.indices.size()), 3 * c.triangles);
    ASSERT_TRUE(mesh->custom_aabb().has_value());
    EXPECT_EQ(mesh->custom_aabb()->position, Vec3(-1.6f, -3.2f, -1.6f));
    EXPECT_EQ(mesh->custom_aabb()->size, Vec3(3.2f, 7.3f, 3.2f));
  }
  // Shard i carries its number; the strand its own role.
  const auto proteasome = Gallery::cycle_mesh(0), tric = Gallery::cycle_mesh(1);
  const SurfaceArrays& shards = proteasome->surface(0)->arrays;
  EXPECT_EQ(shards.uvs[0], Vec2(Gallery::FEED, 0));
  EXPECT_EQ(shards.uvs[152 + 23 * 36], Vec2(Gallery::SHARD, 23));
  const SurfaceArrays& knot = tric->surface(0)->arrays;
  EXPECT_EQ(knot.uvs[152], Vec2(Gallery::PRODUCT, 0));
}

TEST_F(GalleryTree, FittingCentresTheBarrelOnItsPlaceAlongThePosesY) {
  Gallery* g = make();
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(g->specimens[static_cast<std::size_t>(kind)].has_value());
    const Gallery::Specimen& s = *g->specimens[static_cast<std::size_t>(kind)];
    const Transform3D& pose = kind == 0 ? kProteasomePose : kTricPose;
    const Basis Q = pose.basis.orthonormalized();
    const auto& shelves = kind == 0 ? Gallery::PROTEASOME_SHELVES : Gallery::TRIC_SHELVES;
    for (int i = 0; i < 5; ++i) {
      const Transform3D& m = s.transforms[static_cast<std::size_t>(i)];
      const Vec3 place = i == 0 ? pose.origin : shelves[static_cast<std::size_t>(i - 1)];
      const Vec3 centre = m.xform(s.center);
      EXPECT_NEAR(glm::length(centre - place), 0.0f, 1e-6f);
      // The barrel runs along the pose's y, its length the fitted span.
      const Vec3 barrel = m.basis * s.axis * s.length;
      const float detail = i == 0 ? 1.0f : Gallery::SHELF_DETAIL;
      EXPECT_NEAR(glm::length(barrel), s.span * detail, 1e-6f);
      EXPECT_NEAR(glm::dot(glm::normalize(barrel), Q[1]), 1.0f, 1e-5f);
      EXPECT_TRUE(m.is_finite());
      // The cycle copy: 1.95 effect units span the barrel.
      EXPECT_NEAR(glm::length(s.effects[static_cast<std::size_t>(i)].basis[1]) * 1.95f, s.span * detail, 1e-7f);
    }
  }
  EXPECT_FLOAT_EQ(g->specimens[0]->span, 0.0126f);
  // The hero TRiC's largest width across its axis is 0.009.
  {
    const Gallery::Specimen& s = *g->specimens[1];
    const Basis Q = kTricPose.basis.orthonormalized();
    float widest = 0;
    for (int k : {0, 2}) {
      float lo = 1e9f, hi = -1e9f;
      for (const Vec3& v : s.mesh->surface(0)->arrays.positions) {
        const float d = glm::dot(s.transforms[0].xform(v), Q[k]);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
      }
      widest = std::max(widest, hi - lo);
    }
    EXPECT_NEAR(widest, 0.009f, 1e-6f);
  }
  EXPECT_EQ(std::get<int>(g->protein[1]->get_parameter("gallery_kind")), 2);
  EXPECT_FLOAT_EQ(std::get<float>(g->protein[0]->get_parameter("gallery_span")), g->specimens[0]->length);
}

TEST_F(GalleryTree, TheTricPoseScaledOrNotPlacesAlike) {
  const auto mesh = Kit(t.user("kit"), t.tree().paths()).mesh("crowd_tric_7wu7");
  const auto scaled = Gallery::fit(1, mesh, kTricPose);
  const auto plain = Gallery::fit(1, mesh, Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), 68 * kPi / 180), kTricPose.origin));
  ASSERT_TRUE(scaled && plain);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(scaled->transforms[static_cast<std::size_t>(i)].is_equal_approx(plain->transforms[static_cast<std::size_t>(i)], 1e-6f));
    EXPECT_TRUE(scaled->effects[static_cast<std::size_t>(i)].is_equal_approx(plain->effects[static_cast<std::size_t>(i)], 1e-6f));
  }
}

TEST_F(GalleryTree, FramesFollowTheBiologyWindows) {
  Gallery* g = make();
  // As built: no activity, the gel shut, no traffic.
  EXPECT_EQ(param(g->collar_material, "pore_activity"), 0.0f);
  EXPECT_EQ(param(g->collar_material, "pore_open"), 0.0f);
  EXPECT_FALSE(g->traffic->is_visible());
  struct Case {
    double bio;
    bool traffic;
  };
  for (const Case& c : {Case{444.9, false}, Case{445, true}, Case{470, true}, Case{505, true}, Case{505.1, false}}) {
    SCOPED_TRACE(c.bio);
    g->animate(12.5, Journey::pore_open(c.bio), c.bio);
    EXPECT_EQ(g->traffic->is_visible(), c.traffic);
    EXPECT_FLOAT_EQ(param(g->enamel, "seconds"), 12.5f);
    EXPECT_FLOAT_EQ(param(g->traffic_material, "seconds"), 12.5f);
    EXPECT_FLOAT_EQ(param(g->traffic_material, "pore_activity"), Gallery::pore_activity(c.bio));
  }
  // At 470 with the world's ramp fully open the gel follows its own ramp.
  g->animate(1.0, 1.0, 470);
  EXPECT_NEAR(param(g->collar_material, "pore_open"), Journey::quintic(463, 474, 470), 1e-6);
  EXPECT_NEAR(param(g->collar_material, "pore_open"), 0.74f, 0.01f);
  EXPECT_FLOAT_EQ(param(g->collar_material, "pore_activity"), 1.0f);
  g->animate(1.0, 1.0, 500);
  EXPECT_GT(param(g->collar_material, "pore_activity"), 0.0f);
  EXPECT_LT(param(g->collar_material, "pore_activity"), 1.0f);
  // Nothing accumulates: frame 0 again is frame 0.
  g->animate(0.0);
  EXPECT_EQ(param(g->collar_material, "pore_open"), 0.0f);
  EXPECT_EQ(param(g->collar_material, "pore_activity"), 0.0f);
}

TEST_F(GalleryTree, ASecondBuildAddsNothingAndKeepsEightSockets) {
  Gallery* g = make();
  ASSERT_EQ(g->basket_sockets.size(), 8u);
  const auto sockets = g->basket_sockets;
  g->build(kProteasomePose, kTricPose, kPorePose, *kit, test::stand_in_pore_rim());
  EXPECT_EQ(g->child_count(), 8);
  EXPECT_EQ(g->surfaces.size(), 8u);
  EXPECT_EQ(g->basket_sockets, sockets);
  for (int i = 0; i < 8; ++i) {
    const float a = 2 * kPi * static_cast<float>(i) / 8;
    const Vec3 want(0.0004028f * std::cos(a), -0.0004028f * std::sin(a), 0.340696f);
    EXPECT_NEAR(glm::length(sockets[static_cast<std::size_t>(i)] - want), 0.0f, 1e-7f) << i;
  }
}

TEST_F(GalleryTree, TheHeadsetSwapsToTheFullPoreAt429OnlyOnChange) {
  Viewport::of(t.tree().root())->set_use_xr(true);
  Gallery* g = make();
  ASSERT_EQ(g->xr_pore.size(), 2u);
  // The reduced meshes come from workers; meanwhile the full pore shows,
  // whatever the biology frame asks.
  EXPECT_FALSE(g->pore_reduced());
  g->animate(1, 0, 100);
  for (const auto& part : g->xr_pore) {
    EXPECT_EQ(part.reduced, nullptr);
    EXPECT_EQ(part.node->mesh(), part.full);
  }
  // The world animates the gallery every frame: the first time after the
  // workers are done, the reduced pore shows.
  JobPool::of(t.tree()).wait_all();
  t.tree().step(16);
  g->animate(0.0);
  ASSERT_TRUE(g->pore_reduced());
  for (const auto& part : g->xr_pore) {
    EXPECT_NE(part.full, part.reduced);
    EXPECT_LE(Kit::triangles(*part.reduced), 3 * 8500);
    EXPECT_LT(Kit::triangles(*part.reduced), Kit::triangles(*part.full));
    EXPECT_EQ(part.node->mesh(), part.reduced);
  }
  EXPECT_EQ(kit->variants.count("FoldedNuclearPoreCollar/8500"), 1u);
  const int swaps = g->pore_swaps;
  g->animate(1, 0, 428.9);
  EXPECT_EQ(g->pore_swaps, swaps);
  g->animate(1, 0, 429);
  EXPECT_EQ(g->pore_swaps, swaps + 2);
  for (const auto& part : g->xr_pore) EXPECT_EQ(part.node->mesh(), part.full);
  g->animate(1, 0, 480);
  EXPECT_EQ(g->pore_swaps, swaps + 2);
  g->animate(1, 0, 100);
  EXPECT_EQ(g->pore_swaps, swaps + 4);
}

TEST_F(GalleryTree, TheDesktopKeepsOneFullPore) {
  Gallery* g = make();
  EXPECT_TRUE(g->xr_pore.empty());
  g->animate(1, 0, 100);
  g->animate(1, 0, 500);
  EXPECT_EQ(g->pore_swaps, 0);
  EXPECT_EQ(kit->variants.count("FoldedNuclearPoreCollar/8500"), 0u);
}

TEST_F(GalleryTree, AKitWithoutTheTricMeshBuildsTheProteasomeSide) {
  std::filesystem::remove(t.user("kit") + "/crowd_tric_7wu7.glb");
  kit = std::make_unique<Kit>(t.user("kit"), t.tree().paths());
  // The siblings the world builds first, so the mesh is all that is missing.
  auto* station = t.tree().root()->make_child<MitoAtp>();
  station->build(Vec3(-0.054f, -0.01f, 0.644f), 2.44f, Vec3(0.49f, 0.08f, 0.868f), kit.get());
  ASSERT_TRUE(t.tree().root()->make_child<CytoskeletonWalkers>()->build(
      Journey::rail_points(), Vec3(0.086f, -0.02f, 0.473f), Vec3(0, 0, 1), Vec3(0.019f, 0.048f, 0.75f), {}, nullptr,
      {}, station->companion_anchors(), {}, kit.get()));
  std::vector<std::string> said;
  Gallery* g = make(&said);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "ORVANE_CELL fallback=machine_mesh id=crowd_tric_7wu7");
  EXPECT_FALSE(g->specimens[1].has_value());
  EXPECT_EQ(g->machines[1], nullptr);
  std::vector<std::string> names;
  for (auto* s : g->surfaces) names.push_back(s->name());
  EXPECT_EQ(names, (std::vector<std::string>{"Proteasomes6MSB", "ProteasomePeptideCycle", "MachineAnchors",
                                             "FoldedNuclearPoreCollar", "FGHydrogelTiers",
                                             "BidirectionalPoreTraffic"}));
  // Only the proteasomes' four seat forks.
  EXPECT_EQ(g->anchor_counts[0], 4);
}

TEST(GalleryFit, AFlatMeshFitsFinitelyWithOneLine) {
  const std::array<Vec3, 2> axes{Vec3(0.9653f, 0.0448f, -0.2571f), Vec3(-0.9767f, 0.09f, -0.1948f)};
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    // A square across the kind's barrel axis: no length along it.
    const Vec3 axis = glm::normalize(axes[static_cast<std::size_t>(kind)]);
    const Vec3 u = glm::normalize(glm::cross(axis, Vec3(0, 1, 0))), w = glm::cross(axis, u);
    MeshBuilder st;
    for (const Vec3& p : {u + w, u - w, -u - w, -u + w}) st.add_vertex(Vec3(1, 2, 3) + 3.0f * p);
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) st.add_index(i);
    const auto flat = st.commit();
    testing::internal::CaptureStdout();
    const auto s = Gallery::fit(kind, flat, kProteasomePose);
    const auto lines = test::cell_lines(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ORVANE_CELL fallback=flat_fit id=", 0), 0u);
    for (const Transform3D& m : s->transforms) EXPECT_TRUE(m.is_finite());
    for (const Transform3D& e : s->effects) EXPECT_TRUE(e.is_finite());
  }
  EXPECT_FALSE(Gallery::fit(0, nullptr, kProteasomePose).has_value());
}

}  // namespace
}  // namespace orv::shell
