// The replication fork built under a tree: its baked meshes, batches and
// lights, and the stateless pose that scrolls the daughters, draws the
// nucleotides in and flashes the glints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/replisome.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using Fork = DNA::Replisome;

struct Built {
  test::ShowcaseTree t;
  Meshes kit;
  Fork* fork = nullptr;
  Built() {
    fork = t.tree().root()->add_child(std::make_unique<Fork>());
    fork->build(kit);
  }
};

Built& built() {
  static Built b;
  return b;
}

std::vector<float> buffers(const Fork& fork) {
  std::vector<float> all;
  for (const Batch* b : {&fork.bases(), &fork.phosphates(), &fork.domains(), &fork.dntps(), &fork.glints()}) {
    const auto& buffer = (*b)->multimesh->buffer();
    all.insert(all.end(), buffer.begin(), buffer.end());
  }
  return all;
}

TEST(ReplisomeBuild, MakesItsMeshesBatchesAndLightsOnce) {
  Fork& fork = *built().fork;
  EXPECT_EQ(fork.name(), "NuclearReplication");
  EXPECT_EQ(fork.position(), Vec3(0.55f, 2.45f, 1.5f));
  for (const char* name : {"DNA_FixedDuplex", "DNA_TemplatesAndHistoneTails"}) {
    auto* mesh = dynamic_cast<MeshInstance*>(fork.find_child(name));
    ASSERT_NE(mesh, nullptr) << name;
    EXPECT_GT(mesh->mesh()->surface_count(), 0) << name;
    EXPECT_EQ(mesh->cast_shadow(), ShadowCasting::Off) << name;
  }
  struct Case {
    const char* name;
    const Batch* batch;
    int count;
  };
  for (const Case& c : {Case{"DNA_TravelingBaseHalves", &fork.bases(), 236},
                        Case{"DNA_TravelingPhosphates", &fork.phosphates(), 228},
                        Case{"Replisome_ProteinDomains", &fork.domains(), 126},
                        Case{"Replisome_dNTPs", &fork.dntps(), 108},
                        Case{"Replisome_SynthesisGlints", &fork.glints(), 7}}) {
    ASSERT_NE(fork.find_child(c.name), nullptr) << c.name;
    EXPECT_EQ((*c.batch)->multimesh->instance_count(), c.count) << c.name;
  }
  const char* lights[3] = {"HelicaseCatalyticLight", "UpperPocketLight", "LowerPocketLight"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(fork.pocket_lights()[i], nullptr);
    EXPECT_EQ(fork.pocket_lights()[i]->name(), lights[i]);
    EXPECT_EQ(fork.pocket_lights()[i]->cull_mask(), Fork::MOLECULAR_LAYER);
  }
  // The loop wire runs from the parental strand-0 end to daughter 0.
  EXPECT_LT(glm::length(fork.loop().frames.front().origin - fork._rail_at(-1, fork.parent().length, 0)), 1e-4f);
  EXPECT_LT(glm::length(fork.loop().frames.back().origin - fork._rail_at(0, 0.0f, 0)), 1e-4f);

  ASSERT_EQ(fork.materials().size(), 6u);
  for (const auto& m : fork.materials()) ASSERT_NE(m->shader(), nullptr);
  fork.set_tier_fade(0.3f);
  for (const auto& m : fork.materials()) EXPECT_EQ(m->get_parameter("tier_fade"), ShaderValue(0.3f));
  fork.set_tier_fade(1.0f);
}

TEST(ReplisomeMotion, DaughterPairsScrollOneSiteAcrossAWholeClockValue) {
  Fork& fork = *built().fork;
  // Just before and just after the upper pocket's clock reaches 1.
  fork.pose(0.25f - 1e-4f, 0.00201f);
  const auto& mm = fork.bases()->multimesh;
  std::vector<Vec3> before(20);
  std::vector<Color> colour(20);
  for (int slot = 0; slot < 20; ++slot) {
    before[slot] = mm->instance_transform(slot).origin;
    colour[slot] = mm->instance_color(slot);
  }
  fork.pose(0.25f + 1e-4f, 0.00201f);
  for (int site = 0; site + 1 < 10; ++site)
    for (int k = 0; k < 2; ++k) {
      const int was = 2 * site + k, now = 2 * (site + 1) + k;
      EXPECT_LT(glm::length(mm->instance_transform(now).origin - before[was]), 2e-3f) << site;
      EXPECT_EQ(mm->instance_color(now), colour[was]) << site;
    }
  // A whole cycle later every pair stands one site on, with its colour.
  fork.pose(0.6f, 0.00201f);
  std::vector<Color> earlier;
  for (int slot = 0; slot < 112; ++slot) earlier.push_back(mm->instance_color(slot));
  fork.pose(0.85f, 0.00201f);
  for (int slot = 0; slot + 2 < 112; ++slot) EXPECT_EQ(mm->instance_color(slot + 2), earlier[slot]) << slot;
}

TEST(ReplisomeMotion, GlintsFlashAtCapturesAndParkWhenFaint) {
  Fork& fork = *built().fork;
  const auto& mm = fork.glints()->multimesh;
  fork.pose(0.0f, 0.00201f);
  EXPECT_LT(glm::length(mm->instance_transform(0).origin - Vec3(0.02f, 0.035f, 0.16f)), 1e-5f);
  EXPECT_NEAR(mm->instance_custom_data(0).y, 1.0f, 1e-4f);
  EXPECT_NEAR(fork.pocket_lights()[0]->energy, 0.91f + 0.49f, 1e-4f);
  // Late in the cycle the helicase pulse is far below 0.0018.
  fork.pose(0.2275f, 0.00201f);
  EXPECT_LT(Fork::_capture_pulse(0.2275f, 0.0f), 0.0018f);
  EXPECT_EQ(mm->instance_transform(0).origin, Vec3(0.0f, -500.0f, 0.0f));
  EXPECT_GT(fork.pocket_lights()[0]->energy, 0.9f);
}

TEST(ReplisomeMotion, TheLoopBreathesWithItsCoat) {
  Fork& fork = *built().fork;
  const Vec3 swell(0.055f, 0.2f, -0.045f);
  const auto& wire = fork.materials()[1];
  fork.pose(0.0f, 0.00201f);
  EXPECT_EQ(wire->get_parameter("loop_offset"), ShaderValue(swell * -0.5f));
  const Vec3 coat_low = fork.domains()->multimesh->instance_transform(102).origin;
  // u = 0.78 of the 3.2 s period: fully swollen.
  fork.pose(2.496f, 0.00201f);
  const auto high = std::get<Vec3>(wire->get_parameter("loop_offset"));
  EXPECT_LT(glm::length(high - swell * 0.5f), 1e-5f);
  // The coat's first ring (u = 0.18) moves with the wire by sin^2(pi u).
  const Vec3 coat_high = fork.domains()->multimesh->instance_transform(102).origin;
  const float weight = std::pow(std::sin(3.14159265f * 0.18f), 2.0f);
  EXPECT_LT(glm::length((coat_high - coat_low) - swell * weight), 1e-4f);
  fork.pose(0.0f, 0.00201f);
}

TEST(ReplisomeMotion, PairsShrunkBelowTheFloorAreParkedAtTheirEnds) {
  Fork& fork = *built().fork;
  const auto& mm = fork.bases()->multimesh;
  const Vec3 parked(0.0f, -500.0f, 0.0f);
  // Both clocks just short of a whole value: the upper daughter's outermost
  // pair (site 55) and the last parental pair before the fork have all but
  // vanished.
  fork.pose(0.9995f / 4.0f, 0.00201f);
  for (const int slot : {110, 111, 234, 235}) {
    EXPECT_EQ(mm->instance_transform(slot).origin, parked) << slot;
    const Vec3 scale = mm->instance_transform(slot).basis.get_scale_abs();
    EXPECT_NEAR(std::min({scale.x, scale.y, scale.z}), 0.00201f, 1e-6f) << slot;
  }
  // Earlier in the cycle the same slots stand at their pairs.
  fork.pose(0.1f, 0.00201f);
  for (const int slot : {110, 111, 234, 235}) EXPECT_NE(mm->instance_transform(slot).origin, parked) << slot;
  fork.pose(0.0f, 0.00201f);
}

TEST(ReplisomeMotion, PosingIsStatelessAndHonoursTheFloor) {
  Fork& fork = *built().fork;
  fork.pose(1.3f, 0.00201f);
  const std::vector<float> first = buffers(fork);
  fork.pose(7.9f, 0.00201f);
  EXPECT_NE(buffers(fork), first);
  fork.pose(1.3f, 0.00201f);
  EXPECT_EQ(buffers(fork), first);

  fork.pose(2.0f, 0.05f);
  EXPECT_EQ(fork.floor(), 0.05f);
  // The smallest coat domain is 0.037, written at 0.37 against the
  // prototype's 0.1, untouched by a 0.05 floor; nothing is drawn smaller.
  const Transform3D coat = fork.domains()->multimesh->instance_transform(102);
  EXPECT_NEAR(glm::length(coat.basis[0]), 0.37f, 1e-4f);
  for (int i = 0; i < Fork::DNTPS; ++i) {
    const Vec3 scale = fork.dntps()->multimesh->instance_transform(i).basis.get_scale_abs();
    ASSERT_GE(std::min({scale.x, scale.y, scale.z}), 0.05f - 1e-5f) << i;
  }
  fork.pose(0.0f, 0.00201f);
}

}  // namespace
}  // namespace orv::shell
