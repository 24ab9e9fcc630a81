// The fenestrated ER sheet: seeded ribosome rows with footings and
// polysome threads, the closed membrane lattice, the three ribosome batches
// and the exit site on bare membrane.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/living_scale/machines/fenestrated_er.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace orv::shell {
namespace {

// Lays out ribosome rows for desktop and headset, checks their spacing and threads, then the
// membrane made from their sites, and last the nodes a sheet builds in a tree. The two layouts are
// made once and shared read-only. The tree tests compare a sheet's batches with them, which works
// only because the same seed gives the same rows wherever they are laid. A sheet is given its
// asset folder when made and a kit when built, so the kit's files must be on disk before either
// step.
constexpr float kPi = 3.14159265358979323846f;

// Nine calls fill one Rows object, in order from 0 to 8. Seats, sites, poses, threads and the
// footing and message geometry pile up in it, so a seat can be checked against those of earlier
// rows.
struct Laid {
  FenestratedER::Rows rows;
  explicit Laid(bool immersive) : rows(immersive) {
    for (int r = 0; r < 9; ++r) rows.row(r);
  }
};

// Made at the first call and kept for the whole run. It is const because several tests read it,
// and a change in one would leak into the others.
const Laid& desktop() {
  static const Laid laid(false);
  return laid;
}
const Laid& headset() {
  static const Laid laid(true);
  return laid;
}

TEST(FenestratedERRows, SeatsKeepTheirSpacingBandsAndKeepOuts) {
  const auto& rows = desktop().rows;
  ASSERT_GT(rows.seats.size(), 100u);
  int per_row[9] = {};
  for (std::size_t i = 0; i < rows.seats.size(); ++i) {
    const FenestratedER::Seat& s = rows.seats[i];
    ++per_row[s.row];
    // Rows 0 to 4 leave a gap along the angle a, from 0.31 to 1.94; the later rows may cross it.
    if (s.row <= 4) {
      EXPECT_FALSE(s.a > 0.31f && s.a < 1.94f) << "row " << s.row << " a " << s.a;
    }
    EXPECT_FALSE(FenestratedER::kept_out(s.site)) << s.site.x << " " << s.site.z;
    for (std::size_t j = 0; j < i; ++j) {
      const Vec3 d = s.site - rows.seats[j].site;
      // The limit is on the squared distance, so seats stay at least 5.92 units apart. Testing
      // each seat against the ones before it covers each pair once, across rows as well as within
      // them.
      ASSERT_GE(glm::dot(d, d), 35.0f) << i << " and " << j;
    }
    EXPECT_GE(s.colour.a, 0.0f);
    EXPECT_LE(s.colour.a, 1.0f);
    // The exit tunnel points into the membrane, the mesh at its step scale.
    const Vec3 tunnel = s.pose.basis.xform(glm::normalize(Vec3(-9.9f, 0.7f, 4.3f)));
    // Rebuilds the membrane frame under the seat. A row is not straight: its second angle sways by
    // up to 0.035 as a goes round, with a phase of 0.78 per row. This must stay the same wave as
    // in the layout, or the normal and the site below no longer match.
    const FenestratedER::Frame f = FenestratedER::_sample(s.a, FenestratedER::ROWS[s.row] +
                                                                     0.035f * std::sin(6 * s.a + 0.78f * s.row));
    EXPECT_NEAR(glm::length(tunnel), FenestratedER::STEP, 1e-4f);
    // The tunnel's direction, once its scale is divided out, must be opposite to the surface
    // normal axes[1].
    EXPECT_NEAR(glm::dot(tunnel / FenestratedER::STEP, f.axes[1]), -1.0f, 1e-3f);
    // A ribosome sits 3.09 units off the membrane along its normal.
    EXPECT_TRUE(is_equal_approx(s.site, f.origin + 3.09f * f.axes[1], 1e-3f));
  }
  for (int r = 0; r < 9; ++r) EXPECT_GT(per_row[r], 0) << r;
  // Every detail level is used on the desktop.
  for (int level = 0; level < 3; ++level) EXPECT_FALSE(rows.poses[level].empty()) << level;
  EXPECT_EQ(rows.sites.size(), rows.seats.size());
}

TEST(FenestratedERRows, KeepOutsAreTheThreeCirclesAndTheBand) {
  struct Case {
    Vec3 p;
    bool out;
  };
  // The cases straddle each border: circles of about 14.5 around (3.5, 513), 12.5 around (-18,
  // 534) and 10 around (41, 540), then the band's side near x = 25.5 and its lower end near z =
  // 483. One point has y = 9 and is still out, as height does not count.
  for (const Case c : {Case{{3.5f, 0, 513 + 14.4f}, true}, Case{{3.5f - 14.6f, 0, 513}, false},
                       Case{{-18, 9, 534 + 12.4f}, true}, Case{{-18 - 12.6f, 0, 534}, false},
                       Case{{41 + 9.9f, 0, 540}, true}, Case{{41, 0, 550.1f}, false},
                       Case{{25.4f, 0, 484}, true}, Case{{25.6f, 0, 484}, false}, Case{{14.5f, 0, 482.9f}, false},
                       Case{{14.5f, 0, 539.9f}, true}}) {
    EXPECT_EQ(FenestratedER::kept_out(c.p), c.out) << c.p.x << " " << c.p.z;
  }
}

TEST(FenestratedERRows, PolysomesStayShortAndOffTheOuterRows) {
  const auto& rows = desktop().rows;
  ASSERT_FALSE(rows.threads.empty());
  int longest = 0;
  for (const FenestratedER::Thread& t : rows.threads) {
    EXPECT_LE(t.row, 5);
    EXPECT_LE(t.chain, 6);
    EXPECT_LT(glm::length(t.to - t.from), 9.4f);
    longest = std::max(longest, t.chain);
  }
  // The upper limits above would also hold if chains never grew, so at least one has to reach 3.
  EXPECT_GE(longest, 3);
  // Both kinds of thread are made on the desktop.
  bool detailed = false, simple = false;
  // The conditional picks which of the two flags to set, so one pass finds out whether both kinds
  // occur.
  for (const auto& t : rows.threads) (t.detailed ? detailed : simple) = true;
  EXPECT_TRUE(detailed);
  EXPECT_TRUE(simple);
}

// Compares the shared desktop layout with a fresh one and with the headset's. The comparisons are
// exact: the immersive flag may change detail but must not shift the random draws, or seats would
// move between the two.
TEST(FenestratedERRows, OneSeedOneLayoutAndTheHeadsetOnlyLightensIt) {
  const Laid again(false);
  const auto& a = desktop().rows;
  const auto& x = headset().rows;
  ASSERT_EQ(a.seats.size(), again.rows.seats.size());
  ASSERT_EQ(a.seats.size(), x.seats.size());
  int promoted = 0;
  for (std::size_t i = 0; i < a.seats.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.seats[i].site, again.rows.seats[i].site);
    EXPECT_EQ(a.seats[i].pose, again.rows.seats[i].pose);
    EXPECT_EQ(a.seats[i].colour, again.rows.seats[i].colour);
    EXPECT_EQ(a.seats[i].site, x.seats[i].site);
    EXPECT_EQ(a.seats[i].pose, x.seats[i].pose);
    EXPECT_EQ(a.seats[i].colour, x.seats[i].colour);
    if (a.seats[i].level != x.seats[i].level) {
      // Only the desktop's promotion of far sites near the axis differs.
      EXPECT_EQ(a.seats[i].level, 1);
      EXPECT_EQ(x.seats[i].level, 2);
      ++promoted;
    }
  }
  EXPECT_GT(promoted, 0);
  ASSERT_EQ(a.threads.size(), x.threads.size());
  for (std::size_t i = 0; i < a.threads.size(); ++i) {
    EXPECT_EQ(a.threads[i].from, x.threads[i].from);
    EXPECT_EQ(a.threads[i].to, x.threads[i].to);
    // This holds one way only: a thread detailed on the headset is detailed on the desktop too,
    // while the desktop may detail more.
    if (x.threads[i].detailed) {
      EXPECT_TRUE(a.threads[i].detailed);
    }
  }
  // Seats and threads are equal in number, so the smaller counts come from lighter geometry for
  // each of them.
  EXPECT_LT(x.footings.count, a.footings.count);
  EXPECT_LT(x.messages.count, a.messages.count);
  EXPECT_EQ(a.footings.count, again.rows.footings.count);
  EXPECT_EQ(a.messages.count, again.rows.messages.count);
}

TEST(FenestratedERMembrane, TheLatticeClosesBothWaysAndClearsUnderRibosomes) {
  // The desktop adds 64 angles to the even ring and the headset 24, whatever the ring's size: 192
  // + 64 = 256 and 80 + 64 = 144.
  EXPECT_EQ(FenestratedER::_angles(192, 147, false).size(), 256u);
  EXPECT_EQ(FenestratedER::_angles(192, 147, true).size(), 216u);
  EXPECT_EQ(FenestratedER::_angles(80, 10, false).size(), 144u);
  EXPECT_EQ(FenestratedER::_angles(80, 10, true).size(), 104u);
  const auto refined = FenestratedER::_angles(80, 10, false);
  // The fine stretch starts at angle 6, four steps before the centre at 10, and splits a step into
  // nine. Each split step adds eight angles, so the 64 extra ones are eight split steps.
  EXPECT_NEAR(refined[6] - refined[5], 2 * kPi / 80, 1e-5f);
  EXPECT_NEAR(refined[7] - refined[6], 2 * kPi / 80 / 9, 1e-5f);

  struct Case {
    bool immersive;
    int around, across;
  };
  for (const Case c : {Case{false, 256, 144}, Case{true, 216, 104}}) {
    SCOPED_TRACE(c.immersive);
    const auto& rows = c.immersive ? headset().rows : desktop().rows;
    const auto mesh = FenestratedER::_membrane(rows.sites, c.immersive);
    ASSERT_NE(mesh, nullptr);
    const SurfaceArrays& s = mesh->surface(0)->arrays;
    ASSERT_EQ(s.vertex_count(), c.around * c.across);
    // Closed both ways: every edge belongs to exactly two triangles.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    for (std::size_t f = 0; f + 2 < s.indices.size(); f += 3)
      for (int k = 0; k < 3; ++k) {
        std::uint32_t i = s.indices[f + k], j = s.indices[f + (k + 1) % 3];
        // The smaller index goes first, so the two triangles sharing an edge count towards one
        // entry although they run along it in opposite directions.
        ++edges[{std::min(i, j), std::max(i, j)}];
      }
    int open = 0;
    for (const auto& [edge, uses] : edges) open += uses != 2 ? 1 : 0;
    EXPECT_EQ(open, 0);
    // On a lattice that wraps both ways there are as many quads as vertices, with two triangles
    // each. The desktop has 256 * 144 = 36864 vertices and 221184 indices; an open border would
    // give fewer.
    EXPECT_EQ(s.indices.size(), static_cast<std::size_t>(6 * c.around * c.across));
    int clear = 0, covered = 0;
    for (std::size_t i = 0; i < s.positions.size(); ++i) {
      float d2 = 1e9f;
      for (const Vec3& site : rows.sites) d2 = std::min(d2, glm::dot(s.positions[i] - site, s.positions[i] - site));
      // Searches the nearest site by brute force. Within 3 units of one, u must be exactly 0; from
      // a squared distance of 60, about 7.75 units, it must be exactly 1. Vertices in between are
      // not checked.
      if (d2 <= 9.0f) {
        ASSERT_EQ(s.uvs[i].x, 0.0f);
        ++covered;
      }
      if (d2 >= 60.0f) {
        ASSERT_EQ(s.uvs[i].x, 1.0f);
        ++clear;
      }
      ASSERT_GE(s.uvs[i].y, 0.0f);
      ASSERT_LE(s.uvs[i].y, 1.0f);
    }
    EXPECT_GT(clear, 0);
    EXPECT_GT(covered, 0);
  }
}

// Writes the sample kit before each test, so a test may open it at once. Sheets made here belong
// to the tree, and the returned pointer is only borrowed.
class FenestratedERTree : public testing::Test {
 protected:
  void SetUp() override { test::write_living_kit(t.user("kit")); }
  FenestratedER* make(const std::string& assets) {
    return t.tree().root()->add_child(std::make_unique<FenestratedER>("FenestratedER", assets));
  }
  test::ShowcaseTree t;
};

TEST_F(FenestratedERTree, BuildMakesTheMembraneFootingsThreadsBatchesAndExitSite) {
  Kit kit(t.user("kit"), t.tree().paths());
  FenestratedER* sheet = make(t.user("kit"));
  // The ribosome mesh and the exit site already exist before build, so a caller can reach them on
  // a sheet that is not yet built.
  ASSERT_NE(sheet->close, nullptr);
  ASSERT_NE(sheet->buds, nullptr);
  sheet->build(kit);
  EXPECT_EQ(sheet->scale(), Vec3(0.001f));
  const char* names[] = {"Fenestra", "Translocons", "Messages", "Translating80S", "Bound80S", "Trailing80S",
                         "ExitSite"};
  // Roles pair with the names by index. The exit site has none, which is why the loop stops before
  // reading a seventh entry.
  const int roles[] = {0, 2, 3, 1, 1, 1};
  ASSERT_EQ(sheet->child_count(), 7);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(sheet->child(i)->name(), names[i]);
    if (i == 6) break;
    auto* g = dynamic_cast<GeometryInstance*>(sheet->child(i));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->cast_shadow(), ShadowCasting::Off);
    auto m = std::dynamic_pointer_cast<ShaderMaterial>(g->material_override());
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->shader(), nullptr);
    EXPECT_TRUE(m->shader()->ok());
    EXPECT_EQ(m->get_parameter("role"), ShaderValue(static_cast<std::int32_t>(roles[i])));
  }
  // The batches hold the rows' poses with colour as custom data.
  const auto& rows = desktop().rows;
  // Batches follow the three membrane nodes, so level 0 is child 3. The first transform and the
  // last custom colour are compared, which shows both a shifted order and a short copy.
  for (int level = 0; level < 3; ++level) {
    auto* b = dynamic_cast<MultiMeshInstance*>(sheet->child(3 + level));
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(b->extra_cull_margin(), 0.01f);
    const MultiMesh& mm = *b->multimesh();
    ASSERT_EQ(mm.instance_count(), static_cast<int>(rows.poses[level].size()));
    EXPECT_EQ(mm.instance_transform(0), rows.poses[level][0].first);
    const Color c = rows.poses[level].back().second;
    EXPECT_EQ(mm.instance_custom_data(mm.instance_count() - 1), Vec4(c.r, c.g, c.b, c.a));
  }
  // On the desktop the nearest batch draws the loaded mesh itself, not a reduced copy.
  EXPECT_EQ(static_cast<MultiMeshInstance*>(sheet->child(3))->multimesh()->mesh(), sheet->close);
  // The exit site stands on the membrane's material and bare membrane.
  ExitSite* site = sheet->buds;
  EXPECT_EQ(site, sheet->child(6));
  EXPECT_TRUE(site->built());
  ASSERT_EQ(site->buds().size(), 2u);
  auto skin = std::dynamic_pointer_cast<ShaderMaterial>(static_cast<MeshInstance*>(sheet->child(0))->material_override());
  // Steps 147 of 192 and 10 of 80 are the centres the lattice is refined around, so the exit
  // stands where the membrane is finest. If one of these numbers moves, the other places that use
  // it must follow.
  const Vec3 origin = FenestratedER::_point(2 * kPi * 147 / 192, 2 * kPi * 10 / 80);
  EXPECT_EQ(skin->get_parameter("exit_site"), ShaderValue(origin));
  // The exit point and two more sampled points have to fall inside the keep-outs, or ribosomes
  // could be seated on them.
  EXPECT_TRUE(FenestratedER::kept_out(origin));
  EXPECT_TRUE(FenestratedER::kept_out(FenestratedER::_sample(-1.75f, 0.57f).origin));
  EXPECT_TRUE(FenestratedER::kept_out(FenestratedER::_sample(-0.94f, 0.53f).origin));
  EXPECT_TRUE(is_equal_approx(origin, Vec3(3.2f, -4.6f, 512.8f), 0.05f));

  // A second build adds nothing.
  sheet->build(kit);
  EXPECT_EQ(sheet->child_count(), 7);
  EXPECT_EQ(site->child_count(), 14);
}

TEST_F(FenestratedERTree, HeadsetBuildReducesTheRibosomesAndRefinesLess) {
  Kit kit(t.user("kit"), t.tree().paths());
  // XR is switched on before the sheet is made, so it holds for the sheet's whole life.
  Viewport::of(t.tree().root())->set_use_xr(true);
  FenestratedER* sheet = make(t.user("kit"));
  sheet->build(kit);
  EXPECT_TRUE(sheet->immersive());
  const auto* fenestra = static_cast<MeshInstance*>(sheet->child(0));
  EXPECT_EQ(fenestra->mesh()->surface(0)->arrays.vertex_count(), 216 * 104);
  EXPECT_EQ(sheet->child(3)->name(), "Translating80S");
  // The stand-in ribosome is below every target, so the kit hands back the
  // source itself; what is asked is visible in its cache keys only when it
  // reduces, so the fixture's source stands for every level.
  EXPECT_EQ(static_cast<MultiMeshInstance*>(sheet->child(3))->multimesh()->mesh(), sheet->close);
  // The headset's sites are the desktop's; level 2 keeps the far sites.
  EXPECT_EQ(static_cast<MultiMeshInstance*>(sheet->child(5))->multimesh()->instance_count(),
            static_cast<int>(headset().rows.poses[2].size()));
}

// With ribosomes finer than the headset's targets, the sheet's first stage
// hands their levels to a worker; the ribosome stage takes them, and the
// batches draw what a reduction at once gives.
TEST_F(FenestratedERTree, HeadsetRibosomeLevelsComeFromAWorkerAndMatchAReductionAtOnce) {
  // Replaces the kit from SetUp with a finer one. This has to come before make, which loads the
  // ribosome from these files.
  test::write_living_kit(t.user("kit"), test::kLivingSampleShape);
  Kit kit(t.user("kit"), t.tree().paths());
  Viewport::of(t.tree().root())->set_use_xr(true);
  FenestratedER* sheet = make(t.user("kit"));
  ASSERT_NE(sheet->close, nullptr);
  std::vector<std::function<void()>> stages = sheet->build_stages(kit);
  // The stages run in order, each once. At least two are needed, since the first starts the
  // reduction and a later one collects it.
  ASSERT_GT(stages.size(), 1u);
  stages.front()();
  EXPECT_FALSE(kit.has_levels(FenestratedER::RIBOSOME, sheet->close)) << "the levels were made on the main thread";
  for (std::size_t i = 1; i < stages.size(); ++i) stages[i]();
  EXPECT_TRUE(kit.has_levels(FenestratedER::RIBOSOME, sheet->close));

  // This kit has run none of the stages, so its meshes do not come from the worker.
  Kit at_once(t.user("kit"), t.tree().paths());
  // Targets for the three levels, near to far. On the headset even the nearest batch is reduced,
  // unlike on the desktop.
  const std::pair<const char*, int> batches[] = {{"Translating80S", 5500}, {"Bound80S", 700}, {"Trailing80S", 160}};
  for (const auto& [name, target] : batches) {
    SCOPED_TRACE(name);
    auto* node = dynamic_cast<MultiMeshInstance*>(sheet->find_child(name));
    ASSERT_NE(node, nullptr);
    const std::shared_ptr<Mesh>& drawn = node->multimesh()->mesh();
    const std::shared_ptr<Mesh> made = at_once.reduce_mesh(FenestratedER::RIBOSOME, sheet->close, target);
    ASSERT_TRUE(drawn && made);
    EXPECT_EQ(Kit::triangles(*drawn), Kit::triangles(*made));
    EXPECT_EQ(drawn->surfaces().front().arrays, made->surfaces().front().arrays);
  }
  // Guards the loop above: a source already below the targets is handed back unchanged, and the
  // comparisons would then match without any reduction.
  EXPECT_LT(Kit::triangles(*static_cast<MultiMeshInstance*>(sheet->find_child("Trailing80S"))->multimesh()->mesh()),
            Kit::triangles(*sheet->close))
      << "nothing was shed";
}

TEST_F(FenestratedERTree, AMissingRibosomeLeavesOutTheBatchesAndAnEmptyLevelMakesNoNode) {
  Kit kit(t.user("kit"), t.tree().paths());
  FenestratedER* sheet = make(t.user("nowhere"));
  EXPECT_EQ(sheet->close, nullptr);
  {
    // Captures the log for this block only. The missing mesh must be reported exactly once, not
    // once for each of the three batches.
    log::Capture lines(true);
    sheet->build(kit);
    int told = 0;
    for (const std::string& line : lines.lines()) told += line.find(FenestratedER::RIBOSOME) != std::string::npos;
    EXPECT_EQ(told, 1);
  }
  // Seven children less the three batches. The exit site moves up to index 3, so after a failed
  // load a child's index no longer tells which node it is.
  ASSERT_EQ(sheet->child_count(), 4);
  EXPECT_EQ(sheet->child(3)->name(), "ExitSite");

  auto* parent = t.tree().root()->make_child<Node3D>("Parent");
  // With no poses the result is null and nothing is added to the parent, so callers have to accept
  // a null batch.
  EXPECT_EQ(FenestratedER::batch(parent, "Empty", kit.mesh(FenestratedER::RIBOSOME), nullptr, {}), nullptr);
  EXPECT_EQ(parent->child_count(), 0);
}

}  // namespace
}  // namespace orv::shell
