// The replisome climax and its replication fork: the fork's fixed batch
// sizes and poses, its frame windows and pump; the replisome's octamer from
// the histone file (checked as it is read), the glow and fork fades, the
// rail-free nucleosome, and the load a world counts for the visible fork.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <glm/geometric.hpp>

#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "tests/shell/showcase/living_scale/living_world_fixture.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/histone_fixture.h"
#include "scripts/sample_assets/living_kit_fixture.h"

namespace orv::shell {
namespace {

namespace sfs = std::filesystem;
using Replisome = DnaReplisomeClimax;

float param(const ShaderMaterial& m, const char* name) {
  const ShaderValue v = m.get_parameter(name);
  const float* f = std::get_if<float>(&v);
  return f ? *f : std::nanf("");
}

void expect_near(const Vec3& got, const Vec3& want, float tolerance) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

bool is_identity(const Basis& b, float tolerance) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      if (std::abs(b[c][r] - (c == r ? 1.0f : 0.0f)) > tolerance) return false;
  return true;
}

// A package folder of its own: the flight's shader files copied beside a
// histone file of the test's choosing.
class ReplisomeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string real = t.tree().paths().package_dir();
    package = t.user("package");
    sfs::create_directories(package + "/showcase");
    sfs::copy(real + "/showcase/living_scale", package + "/showcase/living_scale", sfs::copy_options::recursive);
    t.tree().paths().set_package_dir(package);
  }
  Replisome* make(const std::string& histones = test::histone_bytes()) {
    test::write_histones(package, histones);
    auto* node = t.tree().root()->make_child<Replisome>();
    node->build();
    return node;
  }
  test::ShowcaseTree t;
  std::string package;
};

std::uint64_t hash_buffer(const MultiMesh& m) {
  std::uint64_t h = 1469598103934665603ull;
  for (float f : m.buffer()) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    h = (h ^ bits) * 1099511628211ull;
  }
  return h;
}

TEST_F(ReplisomeTree, TheForkHoldsItsTenBatchesWhateverTheSequence) {
  std::vector<std::uint64_t> hashes;
  for (std::uint64_t seed : {Fork::SEED, std::uint64_t{77}}) {
    auto* fork = t.tree().root()->make_child<Fork>();
    auto material = std::make_shared<ShaderMaterial>(
        Replisome::atom_shader(Replisome::PROTEIN_SPHERES, t.tree().paths().package_dir()));
    fork->build(material, Replisome::ANGSTROM, seed);
    EXPECT_EQ(material->render_priority(), -8);
    EXPECT_EQ(param(*material, "fog_mix"), 1.0f);
    const std::vector<std::pair<MultiMeshInstance*, int>> sizes{
        {fork->ring(), 11088},       {fork->wedge(), 5308},       {fork->motors()[0], 1750},
        {fork->motors()[1], 2690},   {fork->motors()[2], 2690},   {fork->motors()[3], 2267},
        {fork->motors()[4], 1750},   {fork->motors()[5], 2690},   {fork->motors()[6], 2690},
        {fork->motors()[7], 2267}};
    int total = 0;
    for (const auto& [node, size] : sizes) {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->multimesh()->instance_count(), size) << node->name();
      EXPECT_EQ(node->material_override(), material);
      EXPECT_EQ(node->cast_shadow(), ShadowCasting::Off);
      total += node->multimesh()->instance_count();
    }
    EXPECT_EQ(total, Fork::SITES);
    EXPECT_EQ(fork->child_count(), Fork::BATCHES);
    EXPECT_EQ(fork->ring()->name(), "UnwindingHexamer");
    EXPECT_EQ(fork->motors()[3]->name(), "PolymeraseFingers");
    // Every site: scaled by its radius, custom (0, r, 0, 1), in range.
    const MultiMesh& clamp = *fork->motors()[0]->multimesh();
    for (int i = 0; i < clamp.instance_count(); i += 97) {
      const Vec4 custom = clamp.instance_custom_data(i);
      EXPECT_EQ(custom.x, 0.0f);
      EXPECT_GE(custom.y, 1.29f);
      EXPECT_LE(custom.y, 1.78f);
      EXPECT_EQ(custom.w, 1.0f);
      EXPECT_NEAR(clamp.instance_transform(i).basis[0].x, custom.y, 1e-6f);
      const Color c = clamp.instance_color(i);
      EXPECT_GE(c.a, 0.45f);
      EXPECT_LE(c.a, 1.0f);
    }
    hashes.push_back(hash_buffer(*fork->ring()->multimesh()));
    // Building again from the same seed lays out the same sites.
    auto* again = t.tree().root()->make_child<Fork>();
    again->build(std::make_shared<ShaderMaterial>(material->shader()), Replisome::ANGSTROM, seed);
    EXPECT_EQ(hash_buffer(*again->ring()->multimesh()), hashes.back());
  }
  EXPECT_NE(hashes[0], hashes[1]);
}

TEST_F(ReplisomeTree, TheForkStandsAtTheSplitWithItsPolymerasesAtTheSeal) {
  Replisome* node = make();
  Fork* fork = node->fork();
  ASSERT_NE(fork, nullptr);
  expect_near(fork->poses()[0].origin, Vec3(94.23f, -43.63f, -13.21f), 0.01f);
  expect_near(fork->poses()[1].origin, Vec3(57.83f, 80.69f, -16.36f), 0.01f);
  EXPECT_NEAR(glm::length(fork->poses()[0].origin), 105.0f, 1.0f);
  EXPECT_NEAR(glm::length(fork->poses()[1].origin), 101.0f, 1.0f);
  // One local unit is one Ångström of the replisome.
  EXPECT_NEAR(glm::length(fork->transform().basis[0]), Replisome::ANGSTROM, 1e-7);
  const Basis a = Fork::_axes(Vec3(0.6f, 0.8f, 0.0f));
  EXPECT_NEAR(glm::dot(a[0], a[1]), 0.0f, 1e-6f);
  expect_near(a[2], Vec3(0, 0, 1), 1e-6f);
}

TEST_F(ReplisomeTree, TheForkShowsOverItsWindowAndPumpsFromRest) {
  Replisome* node = make();
  Fork* fork = node->fork();
  struct Case {
    double frame;
    bool visible;
    float alpha;
  };
  for (const Case& c : {Case{499.9, false, 0.0f}, Case{500, true, 0.0f}, Case{513, true, 1.0f},
                        Case{693.9, true, -1.0f}, Case{694, false, 0.0f}}) {
    SCOPED_TRACE(c.frame);
    fork->present(c.frame);
    EXPECT_EQ(fork->is_visible(), c.visible);
    if (c.alpha >= 0.0f) {
      EXPECT_NEAR(param(*fork->material(), "helix_alpha"), c.alpha, 1e-6f);
    }
  }
  fork->present(600);
  fork->animate(0.0);
  EXPECT_EQ(fork->ring()->transform(), Transform3D());
  const Transform3D wedge = fork->wedge()->transform();
  expect_near(wedge.origin, Vec3(0, 0, 2.5f), 1e-6f);
  EXPECT_NEAR(std::atan2(wedge.basis[1].z, wedge.basis[1].y), 0.22f, 1e-6f);
  const Transform3D& pose0 = fork->poses()[0];
  const Transform3D& pose1 = fork->poses()[1];
  EXPECT_TRUE(is_identity(pose0.inverse().basis * fork->motors()[0]->transform().basis, 1e-5f));
  expect_near(fork->motors()[0]->transform().origin, pose0.origin, 1e-4f);
  const auto hub = [&](int motor, const Transform3D& pose) {
    return pose.inverse() * fork->motors()[motor]->transform().origin;
  };
  expect_near(hub(1, pose0), Vec3(-3, -37, 2), 1e-4f);
  expect_near(hub(2, pose0), Vec3(1, 40, 0), 1e-4f);
  expect_near(hub(5, pose1), Vec3(-3, -26, 0), 1e-4f);
  expect_near(hub(6, pose1), Vec3(-3, 26, 0), 1e-4f);
  // The released roller: (4, 3, -2) before 636, (-3, 11, -14) from 657.
  for (const auto& [frame, offset] : {std::pair{620.0, Vec3(4, 3, -2)}, std::pair{657.0, Vec3(-3, 11, -14)},
                                      std::pair{690.0, Vec3(-3, 11, -14)}}) {
    fork->present(frame);
    fork->animate(0.0);
    expect_near(hub(2, pose0) - Vec3(-3, 37, 2), offset, 1e-4f);
  }
  // One pump later the wedge and the fingers are back where they were.
  const Transform3D fingers = fork->motors()[3]->transform();
  fork->animate(1.0 / Fork::PUMP_HZ);
  expect_near(fork->wedge()->transform().origin, wedge.origin, 1e-4f);
  expect_near(fork->motors()[3]->transform().origin, fingers.origin, 1e-3f);
  // The material follows the node's world: the split and one Ångström.
  EXPECT_NEAR(param(*fork->material(), "thermal_clock"), 1.0f / 0.92f, 1e-6f);
  EXPECT_NEAR(param(*fork->material(), "angstrom_world_m"), 0.001f * Replisome::ANGSTROM, 1e-9f);
  const ShaderValue origin = fork->material()->get_parameter("hero_origin");
  ASSERT_TRUE(std::holds_alternative<Vec3>(origin));
  expect_near(std::get<Vec3>(origin), fork->global_position(), 1e-9f);
}

TEST_F(ReplisomeTree, TheWorldCountsTheVisibleForkAsTwoTrianglesASite) {
  // The world's own load report, not a count of the fork's batches: what
  // the fork adds is the report with it shown less the report with it hidden.
  test::LivingWorldScene s(test::LivingWorldScene::Options{.kit = true});
  s.world->build();
  auto* node = dynamic_cast<Replisome*>(s.world->_replisome);
  ASSERT_NE(node, nullptr);
  ASSERT_NE(node->fork(), nullptr);
  // A frame of the climax brings the replisome in; the fork alone is then
  // shown and hidden through its own hero frame.
  (void)s.world->apply_frame(560.0);
  node->set_hero_frame(560);
  ASSERT_TRUE(node->fork()->is_visible_in_tree());
  const LoadFigures shown = s.world->submission_budget();
  node->set_hero_frame(499.9);
  ASSERT_FALSE(node->fork()->is_visible_in_tree());
  const LoadFigures hidden = s.world->submission_budget();
  EXPECT_EQ(shown.triangles - hidden.triangles, 70380);
  EXPECT_EQ(shown.surfaces - hidden.surfaces, 10);
  node->set_hero_frame(560);
  EXPECT_EQ(s.world->submission_budget(), shown);
}

TEST_F(ReplisomeTree, BuildsItsOctamerGlowAndForkOnce) {
  log::Capture lines(true);
  Replisome* node = make();
  EXPECT_TRUE(lines.matching("ERROR").empty());
  node->build();
  EXPECT_EQ(node->child_count(), 3);
  EXPECT_NEAR(node->transform().basis[0].x, 0.001f, 1e-9f);
  MultiMeshInstance* spool = node->spool();
  ASSERT_NE(spool, nullptr);
  EXPECT_EQ(spool->name(), "HistoneOctamer1AOI");
  EXPECT_EQ(node->hero()->name(), "OxygenDensity");
  EXPECT_EQ(node->fork()->name(), "ReplicationFork");
  EXPECT_NE(node->fork()->material(), node->spool_material());
  EXPECT_EQ(node->spool_material()->render_priority(), -8);
  EXPECT_EQ(spool->extra_cull_margin(), 0.04f);
  const MultiMesh& atoms = *spool->multimesh();
  ASSERT_EQ(atoms.instance_count(), test::histone_atom_count());
  // Chain by chain in array order: chain B's first atom follows chain A's last.
  const int b0 = test::kHistoneAtomsPerChain[0];
  const Color tint_b = pigment(Replisome::CHAINS[1]).srgb_to_linear();
  EXPECT_NEAR(atoms.instance_color(b0).r, tint_b.r, 1e-6f);
  EXPECT_NEAR(atoms.instance_color(b0).b, tint_b.b, 1e-6f);
  const Transform3D pose = Wrap::octamer_pose().transform();
  const Vec3 first_b(12.0f * std::cos(0.785398f), 0.0f, 12.0f * std::sin(0.785398f));
  expect_near(atoms.instance_transform(b0).origin, (pose * first_b) * float(Replisome::ANGSTROM), 1e-5f);
  for (int i : {0, 1, 17, b0, atoms.instance_count() - 1}) {
    const Vec4 custom = atoms.instance_custom_data(i);
    EXPECT_EQ(custom.x, 0.0f);
    EXPECT_EQ(custom.z, 0.0f);
    EXPECT_EQ(custom.w, 0.85f);
    EXPECT_NEAR(atoms.instance_transform(i).basis[0].x, custom.y * Replisome::ANGSTROM, 1e-7f);
    EXPECT_NEAR(atoms.instance_color(i).a, Replisome::exposure(test::histone_byte(i)), 1e-6f);
  }
  struct Byte {
    std::uint8_t nearby;
    float exposure;
  };
  for (const Byte& b : {Byte{0, 1.0f}, Byte{15, 1.0f}, Byte{54, 0.38f}, Byte{70, 0.38f}})
    EXPECT_NEAR(Replisome::exposure(b.nearby), b.exposure, 1e-6f);
  EXPECT_GT(Replisome::exposure(30), 0.38f);
  EXPECT_LT(Replisome::exposure(30), 1.0f);
  // The glow: a 1.3 Å sphere of 12 segments and 5 rings at the hero oxygen.
  const SurfaceArrays& glow = node->hero()->mesh()->surface(0)->arrays;
  float reach = 0.0f;
  for (const Vec3& p : glow.positions) reach = std::max(reach, glm::length(p));
  EXPECT_NEAR(reach, 1.3f * Replisome::ANGSTROM, 1e-7f);
  EXPECT_EQ(glow.vertex_count(), 13 * 7);
}

TEST_F(ReplisomeTree, TheGlowGivesWayToTheOctamerByFrameAndFade) {
  Replisome* node = make();
  auto* glow_material = dynamic_cast<ShaderMaterial*>(node->hero()->material_override().get());
  ASSERT_NE(glow_material, nullptr);
  const ShaderMaterial& octamer = *node->spool_material();
  // Before any fade the remembered fade is 1.
  node->set_hero_frame(400);
  EXPECT_TRUE(node->hero()->is_visible());
  node->set_hero_frame(520);
  EXPECT_EQ(param(octamer, "helix_alpha"), 1.0f);
  struct Case {
    double fade, frame;
    bool glow;
    float alpha;
  };
  for (const Case& c : {Case{0.6, 493.9, true, 0.0f}, Case{0.6, 494, false, 0.0f}, Case{0.6, 508, false, 0.6f},
                        Case{0.0, 400, false, 0.0f}, Case{0.0, 520, false, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << c.fade << " at " << c.frame);
    node->set_act_v_fade(c.fade);
    node->set_hero_frame(c.frame);
    EXPECT_EQ(node->hero()->is_visible(), c.glow);
    EXPECT_NEAR(param(octamer, "helix_alpha"), c.alpha, 1e-6f);
    EXPECT_NEAR(param(*glow_material, "act_v_fade"), c.fade, 1e-6f);
  }
  node->set_detail_fade(0.25);
  EXPECT_EQ(param(octamer, "thermal_gain"), 0.25f);
  // The fork keeps its own gain and is animated only while shown.
  EXPECT_EQ(param(*node->fork()->material(), "thermal_gain"), 1.0f);
  node->set_hero_frame(480);
  node->animate(3.0);
  EXPECT_EQ(param(octamer, "thermal_clock"), 3.0f);
  EXPECT_EQ(param(*node->fork()->material(), "thermal_clock"), 0.0f);
  EXPECT_NEAR(param(octamer, "angstrom_world_m"), 0.001f * Replisome::ANGSTROM, 1e-9f);
  node->set_hero_frame(560);
  node->animate(3.0);
  EXPECT_EQ(param(*node->fork()->material(), "thermal_clock"), 3.0f);
}

TEST_F(ReplisomeTree, AHistoneFileThatDisagreesIsCaughtAsItIsRead) {
  struct Case {
    const char* what;
    std::string bytes;
    bool octamer;
  };
  const std::string whole = test::histone_bytes();
  const Case cases[] = {
      {"one burial byte short", test::histone_bytes(1), true},
      {"a centre that is not a number", test::histone_bytes(0, true), false},
      {"cut inside chain D", whole.substr(0, whole.size() / 2), false},
      {"no file header", "ORVX" + whole.substr(4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log::Capture lines(true);
    Replisome* node = make(c.bytes);
    EXPECT_EQ(lines.matching("ERROR").size(), 1u);
    EXPECT_EQ(node->spool() != nullptr, c.octamer);
    // The glow and the fork stand whatever the octamer's fate, and a second
    // build adds nothing.
    ASSERT_NE(node->hero(), nullptr);
    ASSERT_NE(node->fork(), nullptr);
    node->build();
    EXPECT_EQ(node->child_count(), c.octamer ? 3 : 2);
    node->set_hero_frame(520);
    node->animate(1.0);
    if (node->spool()) {
      // Every atom is drawn fully exposed.
      const MultiMesh& atoms = *node->spool()->multimesh();
      for (int i = 0; i < atoms.instance_count(); i += 53) EXPECT_EQ(atoms.instance_color(i).a, 1.0f);
    }
    node->queue_free();
  }
}

TEST_F(ReplisomeTree, TheWrappedNucleosomeDropsOnlyTrianglesMadeOfRails) {
  test::write_living_kit(t.user("kit"));
  Kit kit(t.user("kit"), t.tree().paths());
  const auto source = kit.mesh(Replisome::SPOOL_ID, 220);
  ASSERT_NE(source, nullptr);
  const auto first = Replisome::wrapped_nucleosome(kit, 220);
  EXPECT_EQ(Replisome::wrapped_nucleosome(kit, 220), first);
  EXPECT_EQ(kit.variants.count("nucleosome_1aoi/wrapped_rails/220"), 1u);
  ASSERT_NE(first, source);
  const SurfaceArrays& in = source->surface(0)->arrays;
  const SurfaceArrays& out = first->surface(0)->arrays;
  EXPECT_EQ(out.positions, in.positions);
  // The fixture's one rail band (two latitude lines of 8 vertices) goes:
  // 16 triangles of rail vertices only; the bands beside it keep their
  // triangles with two rail corners.
  EXPECT_EQ(in.indices.size() - out.indices.size(), 16u * 3u);
  const auto rail = [&](std::uint32_t v) { return std::abs(in.uvs[v].y - test::kLivingRailV) < 1e-4f; };
  int mixed = 0;
  for (std::size_t i = 0; i < out.indices.size(); i += 3) {
    const int rails = rail(out.indices[i]) + rail(out.indices[i + 1]) + rail(out.indices[i + 2]);
    EXPECT_LT(rails, 3);
    if (rails == 2) ++mixed;
  }
  EXPECT_GT(mixed, 0);
  ASSERT_TRUE(first->custom_aabb().has_value());
  EXPECT_EQ(first->custom_aabb()->position, source->aabb().position);
  EXPECT_EQ(first->custom_aabb()->size, source->aabb().size);

  // A target the kit must reduce to: the kit keeps its reduction, and this
  // Part's key holds a mesh exactly when one differing from it came back.
  const auto reduced = Replisome::wrapped_nucleosome(kit, 60);
  ASSERT_NE(reduced, nullptr);
  EXPECT_EQ(kit.variants.count("nucleosome_1aoi/60"), 1u);
  EXPECT_EQ(kit.variants.count("nucleosome_1aoi/wrapped_rails/60") == 1,
            reduced != kit.mesh(Replisome::SPOOL_ID, 60));

  const Color rail_colour = pigment(test::kLivingRailPalette[1]);
  EXPECT_TRUE(Replisome::_rail_vertex(rail_colour, Vec2(0.3f, 0.08f)));
  EXPECT_FALSE(Replisome::_rail_vertex(rail_colour, Vec2(0.3f, 0.0802f)));
  EXPECT_FALSE(Replisome::_rail_vertex(Color(0.5f, 0.5f, 0.5f), Vec2(0.3f, 0.08f)));

  // A model without rails comes back as it is, and nothing is stored.
  const std::string plain = t.user("plain_kit");
  test::write_living_kit(plain);
  std::ofstream(plain + "/nucleosome_1aoi.glb", std::ios::binary)
      << test::living_protein_glb(Vec3(11, 6, 11), false);
  Kit bare(plain, t.tree().paths());
  EXPECT_EQ(Replisome::wrapped_nucleosome(bare, 220), bare.mesh(Replisome::SPOOL_ID, 220));
  EXPECT_EQ(bare.variants.count("nucleosome_1aoi/wrapped_rails/220"), 0u);
}

}  // namespace
}  // namespace orv::shell
