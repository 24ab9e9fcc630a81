// The cytosol: actin bundles, the free crowd and the soluble mist, laid
// out from one seeded generator and kept clear of the camera path, thinned
// but not changed in the headset.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytosol.h"
#include "shell/showcase/living_scale/machines/fenestrated_er.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"
#include "tests/support/mesh_checks.h"

namespace orv::shell {
namespace {

// A straight camera path down the z axis: entry k at depth 350 + k.
Cytosol::Layout straight(bool immersive) {
  // The layout's own seeded generator starts fresh here, so two layouts made this way give
  // identical draws for as long as they are asked for the same things in the same order.
  Cytosol::Layout layout(immersive);
  for (int k = 0; k < Cytosol::EYES; ++k) layout.eyes.emplace_back(0.0f, 0.0f, static_cast<float>(350 + k));
  return layout;
}

TEST(CytosolClearance, CrowdAndMistKeepTheirDistanceAndDepth) {
  Cytosol::Layout layout = straight(false);
  struct Case {
    Vec3 p;
    bool crowd, placed;
  };
  // Limits are inclusive: 15 from the path is kept and 14.99 refused, and depths 355 and 939 are
  // kept. The points at x = 200 are far from the path, so depth alone refuses them. Mist at (0, 0,
  // 355) sits on the path and is still placed, so only the crowd needs the clearance. The crowd
  // point (15, -8, 530) is 17 from the path, past the limit, yet refused: the crowd has further
  // keep-outs besides the path.
  for (const Case c : {Case{{15, 0, 600}, true, true}, Case{{14.99f, 0, 600}, true, false},
                       Case{{0, -15, 880}, true, true}, Case{{200, 0, 354.9f}, true, false},
                       Case{{200, 0, 939.1f}, true, false}, Case{{200, 0, 354.9f}, false, false},
                       Case{{200, 0, 939.1f}, false, false}, Case{{0, 0, 355}, false, true},
                       Case{{0, 0, 939}, false, true}, Case{{15, -8, 530}, true, false},
                       Case{{27, -8, 790}, true, false}, Case{{21, 48, 720}, true, false},
                       Case{{51, 0, 470}, true, false}, Case{{54, 0, 470}, true, true},
                       Case{{54, 0, 480}, true, true}}) {
    SCOPED_TRACE(testing::Message() << c.p.x << " " << c.p.y << " " << c.p.z << (c.crowd ? " crowd" : " mist"));
    const std::uint64_t before = layout.rng.state();
    const std::size_t motes = layout.mist.size();
    std::size_t solids = 0;
    for (const auto& list : layout.solids) solids += list.size();
    EXPECT_EQ(layout._scatter(c.p, c.crowd), c.placed);
    std::size_t after = 0;
    for (const auto& list : layout.solids) after += list.size();
    // An accepted point adds exactly one entry, counted over the solids and the mist together, and
    // a refused one adds none.
    EXPECT_EQ(after + layout.mist.size() - solids - motes, c.placed ? 1u : 0u);
    // A rejected point draws nothing.
    if (!c.placed) {
      EXPECT_EQ(layout.rng.state(), before);
    } else {
      // Since only accepted points consume draws, the look of every later point depends on which
      // earlier ones were accepted. Two layouts stay in step only while they accept the same
      // points.
      EXPECT_NE(layout.rng.state(), before);
    }
  }
  // A crowd point's tint and size come from its species.
  for (int kind = 0; kind < 5; ++kind)
    for (const Cytosol::Solid& s : layout.solids[kind]) {
      // The drawn size is the species' size times a factor from 0.8 to 1.08; the small slack
      // covers float rounding.
      EXPECT_GE(s.size, Cytosol::SIZE[kind] * 0.8f - 1e-5f);
      EXPECT_LE(s.size, Cytosol::SIZE[kind] * 1.08f + 1e-5f);
      EXPECT_NEAR(glm::length(s.axis), 1.0f, 1e-5f);
    }
  for (const Cytosol::Mote& m : layout.mist) {
    // Size is tied to the fourth custom component, so the shader data and the quad cannot
    // disagree: a w of 0.4 gives 0.095 + 0.15 = 0.245.
    EXPECT_NEAR(m.half_size, 0.095f + 0.375f * m.custom.w, 1e-6f);
  }
}

TEST(CytosolClearance, TheTableWindowFollowsTheDepthAndClampsAtItsEnds) {
  Cytosol::Layout layout(false);
  // Every entry starts well over 100 units from the points tested below, so a small result can
  // only come from an entry set by hand.
  layout.eyes.assign(Cytosol::EYES, Vec3(1000.0f));
  // Entries outside the window do not count, however close.
  layout.eyes[28] = Vec3(0, 0, 100);
  // Depth 100 lies before the table, so the window centres on entry 0 and ends at 24, leaving out
  // 28. Depth 2000 lies past it, and a centre held at 610 starts the window at 586, leaving out
  // 585. Both excluded entries sit exactly on the tested point, so counting either would give 0
  // instead of 5 or 6.
  layout.eyes[585] = Vec3(0, 0, 2000);
  layout.eyes[24] = Vec3(5, 0, 100);
  layout.eyes[586] = Vec3(6, 0, 2000);
  EXPECT_FLOAT_EQ(layout._distance(Vec3(0, 0, 100)), 5.0f);
  EXPECT_FLOAT_EQ(layout._distance(Vec3(0, 0, 2000)), 6.0f);
  // Every fourth entry from i0 - 24 to i0 + 24; others are skipped.
  layout.eyes[300] = Vec3(0, 0, 650);
  // The centre is the rounded depth less 350, here 650 - 350 = 300. As 24 is a multiple of 4, the
  // centre entry itself is always among those sampled.
  EXPECT_FLOAT_EQ(layout._distance(Vec3(3, 0, 650)), 3.0f);  // i0 300
  EXPECT_FLOAT_EQ(layout._distance(Vec3(4, 0, 674)), glm::length(Vec3(4, 0, 24)));  // i0 324: 300 is its first
  EXPECT_GT(layout._distance(Vec3(0, 0, 675)), 100.0f);  // i0 325: 301, 305, ... miss 300
  // The samples run 277, 281, up to 297, 301, 305, and so pass over 300 although it is one unit
  // away. The result can therefore exceed the true distance to the table, which matters little
  // only while neighbouring entries lie close together.
  EXPECT_GT(layout._distance(Vec3(0, 0, 651)), 100.0f);  // i0 301
  // Halves round away from zero: 650.4 is depth 650, 650.5 depth 651.
  EXPECT_NEAR(layout._distance(Vec3(0, 0, 650.4f)), 0.4f, 1e-4f);
  // Rounding halves to even would take 650.5 to 650, sample entry 300 and return 0.5, so the
  // choice of rounding function shows here.
  EXPECT_GT(layout._distance(Vec3(0, 0, 650.5f)), 100.0f);
}

TEST(CytosolBundles, FibresClearThePathTwistAndLeadIn) {
  // The arguments are the fibre's gap to the path, its index and the headset flag. A gap of
  // exactly 12.3 is kept, and the headset also refuses odd indices however wide the gap.
  EXPECT_TRUE(Cytosol::keeps_fibre(12.3f, 0, false));
  EXPECT_FALSE(Cytosol::keeps_fibre(12.29f, 0, false));
  EXPECT_TRUE(Cytosol::keeps_fibre(40.0f, 1, false));
  EXPECT_FALSE(Cytosol::keeps_fibre(40.0f, 1, true));
  EXPECT_TRUE(Cytosol::keeps_fibre(40.0f, 2, true));

  struct Case {
    bool immersive;
    int lead, count, sides;
  };
  // The step range is inclusive at both ends. The desktop runs from -130 to 239, which is 370
  // points, and the headset from -75 to 138, which is 214.
  for (const Case c : {Case{false, 130, 239, 5}, Case{true, 75, 138, 4}}) {
    SCOPED_TRACE(c.immersive);
    Cytosol::Layout layout(c.immersive);
    layout.eyes.assign(Cytosol::EYES, Vec3(5000.0f));  // far from every bundle
    Sculpt bundles;
    layout._screen(11, bundles);
    ASSERT_EQ(layout.fibres.size(), 4u);
    // Fibres that are not drawn stay on this list with their flag cleared, so the count of four
    // holds in both modes.
    for (const Cytosol::Fibre& f : layout.fibres) {
      EXPECT_EQ(f.first_step, -c.lead);
      EXPECT_EQ(f.last_step, c.count);
      EXPECT_EQ(f.drawn, !c.immersive || f.index % 2 == 0);
      if (f.drawn) {
        // Far from the path the headset keeps every second point.
        const int n = c.lead + c.count + 1;
        // Taking every second of 214 steps from -75 gives 107 points and stops at 137, so the last
        // step is added to make 108 and the strand keeps its full length. An odd count would land
        // on the last step by itself.
        EXPECT_EQ(f.points, c.immersive ? (n + 1) / 2 + (n % 2 == 0 ? 1 : 0) : n);
      }
    }
    const auto mesh = bundles.mesh();
    const auto& uvs = mesh->surface(0)->arrays.uvs;
    // u is the step times 254 over the step count, so step 0 is 0 and the last step is 254. The
    // lead-in is negative: -130 * 254 / 239 is about -138.2 on the desktop, and -75 * 254 / 138
    // about -138.0 in the headset, so the two nearly line up.
    EXPECT_NEAR(uvs.front().x, -static_cast<float>(c.lead) * 254.0f / static_cast<float>(c.count), 1e-3f);
    EXPECT_NEAR(uvs.back().x, 254.0f, 1e-3f);
    EXPECT_EQ(uvs.front().y, uvs[c.sides].y) << "v is the fibre's phase along the strand";
  }
  // A fibre the path passes through is dropped, its draws spent all the same.
  Cytosol::Layout near = straight(false), far(false);
  far.eyes.assign(Cytosol::EYES, Vec3(5000.0f));
  Sculpt a, b;
  // Rows share one generator, so both layouts must screen them in the same order for the states to
  // be comparable.
  for (int row = 0; row < 14; ++row) {
    near._screen(row, a);
    far._screen(row, b);
  }
  // If a dropped fibre skipped its draws, every row after it, and the crowd and mist scattered
  // later, would shift with the camera path.
  EXPECT_EQ(near.rng.state(), far.rng.state());
  EXPECT_EQ(far.fibres.size(), 60u);
  int dropped = 0;
  for (const auto& f : near.fibres) {
    EXPECT_EQ(f.drawn, f.gap >= 12.3f);
    dropped += f.drawn ? 0 : 1;
  }
  // Without at least one dropped fibre the check in the loop above would never see the refused
  // side of the threshold.
  EXPECT_GT(dropped, 0);
  EXPECT_LT(a.count, b.count);
}

TEST(CytosolLayout, TheHeadsetMakesTheSameDrawsAndTheMistHasItsCandidates) {
  Cytosol::Layout desk = straight(false), xr = straight(true);
  Sculpt a, b;
  for (int row = 0; row < 14; ++row) {
    desk._screen(row, a);
    xr._screen(row, b);
  }
  EXPECT_EQ(desk.rng.state(), xr.rng.state());
  // Scattering continues from the generator state the rows left behind, so the rows have to come
  // first and agree between the two modes.
  desk.scatter_all();
  xr.scatter_all();
  EXPECT_EQ(desk.rng.state(), xr.rng.state());
  EXPECT_EQ(desk.mist_candidates, 23892);
  // The layouts hold equal numbers in both modes; the headset's thinning is applied later, through
  // the number of instances drawn.
  ASSERT_EQ(desk.mist.size(), xr.mist.size());
  EXPECT_GT(desk.mist.size(), 23000u);
  for (int kind = 0; kind < 5; ++kind) {
    ASSERT_EQ(desk.solids[kind].size(), xr.solids[kind].size());
    EXPECT_FALSE(desk.solids[kind].empty());
    // Positions are compared exactly, not within a tolerance, because both sides come from the
    // same sequence of draws.
    for (std::size_t i = 0; i < desk.solids[kind].size(); ++i)
      ASSERT_EQ(desk.solids[kind][i].position, xr.solids[kind][i].position);
    for (const Cytosol::Solid& s : desk.solids[kind]) {
      ASSERT_GE(desk._distance(s.position), 15.0f);
      ASSERT_GE(s.position.z, 355.0f);
      ASSERT_LE(s.position.z, 939.0f);
    }
  }
  // Ribosomes are three in seven, each other species one in seven.
  std::size_t all = 0;
  for (const auto& list : desk.solids) all += list.size();
  // The share is only near 3/7, about 0.43, because refused points depend on where they fall.
  EXPECT_NEAR(static_cast<double>(desk.solids[0].size()) / static_cast<double>(all), 3.0 / 7.0, 0.05);

  // The headset count is 0.62 of the total rounded up, so a batch with a single instance still
  // shows it: 101 gives 62.62 and therefore 63. The desktop draws everything.
  EXPECT_EQ(Cytosol::drawn(0, true), 0);
  EXPECT_EQ(Cytosol::drawn(1, true), 1);
  EXPECT_EQ(Cytosol::drawn(100, true), 62);
  EXPECT_EQ(Cytosol::drawn(101, true), 63);
  EXPECT_EQ(Cytosol::drawn(101, false), 101);
}

// A rippled sheet of cols x rows quads: enough triangles for every
// ribosome target to need a reduction.
std::string rippled_glb(int cols, int rows) {
  // Indices are 16 bits wide, so (cols + 1) * (rows + 1) must not exceed 65536. A sheet of 100 by
  // 70 has 7171 vertices and 14000 triangles.
  test::GltfFixture g;
  std::vector<float> xyz;
  std::vector<std::uint16_t> idx;
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= cols; ++c) {
      const float x = static_cast<float>(c) / cols, y = static_cast<float>(r) / rows;
      xyz.insert(xyz.end(), {x, y, 0.05f * std::sin(x * 9.0f) * std::cos(y * 7.0f)});
    }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // The corners of a cell are a and b on one row and d and e on the next. With 100 columns the
      // first cell is 0, 1, 101, 102, and its two triangles share the edge b to d and wind the
      // same way.
      const auto a = static_cast<std::uint16_t>(r * (cols + 1) + c), b = static_cast<std::uint16_t>(a + 1),
                 d = static_cast<std::uint16_t>(a + cols + 1), e = static_cast<std::uint16_t>(d + 1);
      idx.insert(idx.end(), {a, d, b, b, d, e});
    }
  const int mesh = g.add_mesh(g.add_positions(xyz), g.add_indices16(idx));
  g.set_scene({g.add_node(Record{{"mesh", mesh}, {"name", "Ribosome"}})});
  return g.glb();
}

class CytosolTree : public testing::Test {
 protected:
  // Each test begins with a freshly written kit in its own tree's user folder. Tests needing a
  // different ribosome or manifest overwrite that file before they construct their Kit.
  void SetUp() override { test::write_living_kit(t.user("kit")); }
  test::ShowcaseTree t;
  LivingJourney journey;
};

TEST_F(CytosolTree, BuildMakesItsChildrenInOrderOnTheSheetsRibosome) {
  Kit kit(t.user("kit"), t.tree().paths());
  auto* sheet = t.tree().root()->add_child(std::make_unique<FenestratedER>("FenestratedER", t.user("kit")));
  sheet->build(kit);
  auto* cytosol = t.tree().root()->make_child<Cytosol>();
  cytosol->build(kit, journey, sheet->close);
  // Layout coordinates are a thousand times larger than those of the parent: a depth of 600
  // becomes 0.6.
  EXPECT_EQ(cytosol->scale(), Vec3(0.001f));
  // The order matters beyond the names, since these tests fetch the batches by child index.
  const char* names[] = {"ActinBundles",          "Passing80S",           "Free_crowd_ribosome_6qzp",
                         "Free_crowd_proteasome_6msb", "Free_crowd_tric_7wu7", "Free_crowd_prefoldin_7wu7",
                         "Free_crowd_timeless_7pfo",   "SolubleFraction"};
  ASSERT_EQ(cytosol->child_count(), 8);
  int crowd = 0;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(cytosol->child(i)->name(), names[i]);
    auto* g = dynamic_cast<GeometryInstance*>(cytosol->child(i));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->cast_shadow(), ShadowCasting::Off);
    auto m = std::dynamic_pointer_cast<ShaderMaterial>(g->material_override());
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->shader(), nullptr);
    EXPECT_TRUE(m->shader()->ok());
    EXPECT_EQ(m->render_priority(), 0);
    // The bundles set the flag to true and the crowd sets it to false, while the mist's material
    // does not set it at all and so returns an empty value.
    EXPECT_EQ(m->get_parameter("filament"), i == 0 ? ShaderValue(true) : (i < 7 ? ShaderValue(false) : ShaderValue()));
    if (i == 0) continue;
    const MultiMesh& mm = *static_cast<MultiMeshInstance*>(g)->multimesh();
    EXPECT_FALSE(mm.use_colors());
    EXPECT_TRUE(mm.use_custom_data());
    EXPECT_EQ(mm.draw_count(), mm.instance_count());
    if (i < 7) crowd += mm.instance_count();
  }
  EXPECT_GT(static_cast<MultiMeshInstance*>(cytosol->child(1))->multimesh()->instance_count(), 0);
  EXPECT_GT(crowd, 500);
  // This fixture's ribosome needs no reduction, so the mesh handed in comes back as the same
  // pointer.
  EXPECT_EQ(static_cast<MultiMeshInstance*>(cytosol->child(1))->multimesh()->mesh(), sheet->close);
  // A crowd protein is scaled by its drawn size over its species' widest extent.
  const MultiMesh& far = *static_cast<MultiMeshInstance*>(cytosol->child(2))->multimesh();
  // The length of a basis column gives the scale whatever the instance's rotation. With a size of
  // 5.9 and a widest extent of 25 it lies between 0.1888 and about 0.255.
  const float scale = glm::length(far.instance_transform(0).basis[0]);
  EXPECT_GE(scale, 5.9f * 0.8f / 25.0f - 1e-5f);
  EXPECT_LE(scale, 5.9f * 1.08f / 25.0f + 1e-5f);
  const MultiMesh& mist = *static_cast<MultiMeshInstance*>(cytosol->child(7))->multimesh();
  EXPECT_GT(mist.instance_count(), 23000);
  const Vec4 custom = mist.instance_custom_data(0);
  // A mote's transform carries its half size on the diagonal with no rotation, hence the zero
  // beside it.
  EXPECT_NEAR(mist.instance_transform(0).basis[0].x, 0.095f + 0.375f * custom.w, 1e-6f);
  EXPECT_EQ(mist.instance_transform(0).basis[0].y, 0.0f);

  // The bundles clear the real camera path.
  const auto* bundles = static_cast<MeshInstance*>(cytosol->child(0));
  EXPECT_GT(bundles->mesh()->surface(0)->arrays.vertex_count(), 0);

  // A second build adds nothing.
  cytosol->build(kit, journey, sheet->close);
  EXPECT_EQ(cytosol->child_count(), 8);
}

// The bundles are sculpted on the main thread and finished (normals,
// arrays) on the tree's workers: the mesh is the one the sculpt makes here.
TEST_F(CytosolTree, TheBundlesFinishedOnAWorkerAreTheBundlesSculptedHere) {
  Kit kit(t.user("kit"), t.tree().paths());
  auto* cytosol = t.tree().root()->make_child<Cytosol>();
  cytosol->build(kit, journey, nullptr);
  Cytosol::Layout layout(false);
  // The eyes must be filled in before any row is screened, because each fibre's gap is measured
  // against them.
  layout.path(journey);
  Sculpt here;
  for (int row = 0; row < static_cast<int>(Cytosol::THREADS.size()); ++row) layout._screen(row, here);
  const std::shared_ptr<Mesh> made = here.mesh();
  const auto* bundles = dynamic_cast<MeshInstance*>(cytosol->find_child("ActinBundles"));
  ASSERT_TRUE(bundles && bundles->mesh() && made);
  ASSERT_EQ(bundles->mesh()->surface_count(), 1);
  ASSERT_EQ(made->surface_count(), 1);
  const SurfaceArrays &x = made->surface(0)->arrays, &y = bundles->mesh()->surface(0)->arrays;
  // Guards against two nearly empty meshes comparing equal.
  EXPECT_GT(x.positions.size(), 1000u);
  test::expect_same_arrays(x, y);
}

TEST_F(CytosolTree, TheSheetAndTheCytosolReduceTheRibosomeOnOneChain) {
  std::ofstream(t.user("kit") + "/ribosome_macro_6qzp.glb", std::ios::binary) << rippled_glb(100, 70);
  Kit kit(t.user("kit"), t.tree().paths());
  auto* sheet = t.tree().root()->add_child(std::make_unique<FenestratedER>("FenestratedER", t.user("kit")));
  // The close mesh is there once the sheet is in the tree, before its build, so it can serve as
  // the shared source for both machines.
  ASSERT_NE(sheet->close, nullptr);
  ASSERT_EQ(Kit::triangles(*sheet->close), 14000);
  sheet->build(kit);
  auto* cytosol = t.tree().root()->make_child<Cytosol>();
  cytosol->build(kit, journey, sheet->close);
  for (const char* key : {"ribosome_macro_6qzp/6750", "ribosome_macro_6qzp/1850", "ribosome_macro_6qzp/6830",
                          "ribosome_macro_6qzp/720"}) {
    EXPECT_EQ(kit.variants.count(key), 1u) << key;
  }
  // An @ in a key marks a source whose vertex count differs from the first one seen under that id.
  // Finding none shows that both machines reduced the same ribosome.
  for (const auto& [key, mesh] : kit.variants) EXPECT_EQ(key.find('@'), std::string::npos) << key;
  EXPECT_EQ(static_cast<MultiMeshInstance*>(cytosol->child(1))->multimesh()->mesh(),
            kit.variants.at("ribosome_macro_6qzp/6830"));
  EXPECT_EQ(static_cast<MultiMeshInstance*>(sheet->child(4))->multimesh()->mesh(),
            kit.variants.at("ribosome_macro_6qzp/6750"));
  // A second source of another vertex count under the id gets its own chain.
  std::ofstream(t.user("kit") + "/other.glb", std::ios::binary) << rippled_glb(90, 70);
  const auto other = Kit::close_mesh("other", t.user("kit"));
  ASSERT_NE(other, nullptr);
  const auto reduced = kit.reduce_mesh(FenestratedER::RIBOSOME, other, 720);
  EXPECT_NE(reduced, kit.variants.at("ribosome_macro_6qzp/720"));
  // The key carries the source's vertex count, 91 * 71 = 6461, so a request for 720 triangles
  // cannot return the reduction of the other mesh.
  EXPECT_EQ(kit.variants.count("ribosome_macro_6qzp@" + std::to_string(91 * 71) + "/720"), 1u);
}

TEST_F(CytosolTree, TheHeadsetDrawsAPrefixOfTheSameInstances) {
  Kit kit(t.user("kit"), t.tree().paths());
  const auto ribosome = Kit::close_mesh(Cytosol::RIBOSOME, t.user("kit"));
  auto* desk = t.tree().root()->make_child<Cytosol>("Desk");
  desk->build(kit, journey, ribosome);
  // The switch falls between the two builds, so only the second one is laid out for the headset.
  Viewport::of(t.tree().root())->set_use_xr(true);
  auto* xr = t.tree().root()->make_child<Cytosol>("Headset");
  xr->build(kit, journey, ribosome);
  EXPECT_TRUE(xr->immersive());
  ASSERT_EQ(xr->child_count(), 8);
  for (int i = 1; i < 8; ++i) {
    SCOPED_TRACE(xr->child(i)->name());
    const MultiMesh& a = *static_cast<MultiMeshInstance*>(desk->child(i))->multimesh();
    const MultiMesh& b = *static_cast<MultiMeshInstance*>(xr->child(i))->multimesh();
    ASSERT_EQ(a.instance_count(), b.instance_count());
    EXPECT_EQ(b.draw_count(), static_cast<int>(std::ceil(0.62 * a.instance_count())));
    EXPECT_EQ(a.draw_count(), a.instance_count());
    if (a.instance_count() > 0) {
      // Comparing the last instance reaches past the drawn prefix: of 100 instances the headset
      // draws the first 62, yet number 99 must still match the desktop's.
      EXPECT_EQ(a.instance_transform(a.instance_count() - 1), b.instance_transform(b.instance_count() - 1));
    }
  }
  // The headset mesh is smaller on three counts: odd fibres are left out, every second point is
  // skipped and the tubes have four sides instead of five.
  EXPECT_LT(static_cast<MeshInstance*>(xr->child(0))->mesh()->surface(0)->arrays.vertex_count(),
            static_cast<MeshInstance*>(desk->child(0))->mesh()->surface(0)->arrays.vertex_count());
}

TEST_F(CytosolTree, WithoutTheRibosomeTheCrowdGoesWithoutItAndAnEmptyBatchStillStands) {
  Kit kit(t.user("kit"), t.tree().paths());
  auto* cytosol = t.tree().root()->make_child<Cytosol>();
  {
    log::Capture lines(true);
    cytosol->build(kit, journey, nullptr);
    int told = 0;
    for (const std::string& line : lines.lines()) told += line.find("ribosome") != std::string::npos;
    // Two batches depend on the ribosome, but its absence is reported once, not once per batch.
    EXPECT_EQ(told, 1);
  }
  // Passing80S and the free ribosomes are both missing, which leaves six children and moves the
  // proteasome up to index 1.
  ASSERT_EQ(cytosol->child_count(), 6);
  EXPECT_EQ(cytosol->child(1)->name(), "Free_crowd_proteasome_6msb");

  auto* other = t.tree().root()->make_child<Cytosol>("Other");
  // The batch is made directly, without a build, and an empty instance list still yields a node
  // with a multimesh.
  MultiMeshInstance* empty = other->_batch("Passing80S", kit.mesh(Cytosol::SPECIES[0]), "showcase/living_scale/suspension", {});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->multimesh()->instance_count(), 0);
  EXPECT_EQ(empty->multimesh()->draw_count(), 0);
}

TEST_F(CytosolTree, ASpeciesWithoutExtentIsWarnedOfAndStillFinite) {
  // The manifest gives the chaperonin no extent at all.
  Record assets = Record::object();
  for (const test::LivingKitAsset& a : test::kLivingKitAssets) {
    test::LivingKitAsset flat = a;
    if (std::string(a.id) == "crowd_tric_7wu7") flat.size_nm = Vec3(0.0f);
    assets[a.id] = test::living_kit_record(flat);
  }
  // The manifest is replaced before the Kit is constructed, so the Kit sees the zero extent.
  std::ofstream(t.user("kit") + "/pdb_manifest.json", std::ios::binary) << Record{{"assets", assets}}.dump();
  Kit kit(t.user("kit"), t.tree().paths());
  ASSERT_EQ(kit.size_nm("crowd_tric_7wu7"), Vec3(0.0f));
  auto* cytosol = t.tree().root()->make_child<Cytosol>();
  log::Capture lines(true);
  cytosol->build(kit, journey, Kit::close_mesh(Cytosol::RIBOSOME, t.user("kit")));
  EXPECT_TRUE(lines.contains("crowd_tric_7wu7"));
  auto* tric = static_cast<MultiMeshInstance*>(cytosol->child(4));
  ASSERT_EQ(tric->name(), "Free_crowd_tric_7wu7");
  ASSERT_GT(tric->multimesh()->instance_count(), 0);
  const float scale = glm::length(tric->multimesh()->instance_transform(0).basis[0]);
  EXPECT_TRUE(std::isfinite(scale));
  // Dividing by a zero extent would give infinity, so the divisor has a floor of 1e-6. The
  // smallest drawn size then gives 3.72 * 0.8 / 1e-6 = 2976000, and the factor 0.99 leaves room
  // for rounding.
  EXPECT_GT(scale, 3.72f * 0.8f / 1e-6f * 0.99f);
}

}  // namespace
}  // namespace orv::shell
