// The spindle forest's riders: the corridor rule that moves the rails, the
// tubulin beads on the hero rays, the walking motors and the crosslinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/render/environment.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/molecular_math.h"
#include "shell/showcase/creative_studio/nuclear_voyage.h"
#include "shell/showcase/creative_studio/spindle_anatomy.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using V = NuclearVoyage;

struct Riders {
  test::ShowcaseTree t;
  V* voyage = nullptr;
  Riders() { voyage = t.tree().root()->add_child(std::make_unique<V>()); }
};

Vec3 axis_sizes(const Transform3D& pose) {
  return Vec3(glm::length(pose.basis[0]), glm::length(pose.basis[1]), glm::length(pose.basis[2]));
}

TEST(VoyageRails, TheCorridorPushesRailsOffTheAxisAndDrawsTipsOntoTheFoldedRim) {
  Riders r;
  V& v = *r.voyage;
  const Spindle& spindle = Spindle::shared();
  const int ray = spindle.heroes()[0];
  const Spindle::Ray& hero = spindle.rays()[ray];
  for (const float d : {0.0f, 3.0f, hero.arc.length}) {
    const Transform3D plain = hero.arc.sample(d);
    EXPECT_EQ(v._rail_frame(ray, d, 0.0f), plain) << d;
  }
  struct Push {
    Vec3 c;
    float fraction;
    Vec3 delta;
  };
  // On the axis before its last quarter: out to the margin along x, 2.6 in
  // front of the origin and shrinking to nothing at z = -3.6.
  for (const Push& p : {Push{Vec3(0, 0, 1.0f), 0.5f, Vec3(2.6f, 0, 0)}, Push{Vec3(0, 0, 0.0f), 0.74f, Vec3(2.6f, 0, 0)},
                        Push{Vec3(0, 0, -1.8f), 0.2f, Vec3(1.3f, 0, 0)}, Push{Vec3(0, 0, -3.6f), 0.6f, Vec3(0.0f)},
                        Push{Vec3(3.0f, 0, 1.0f), 0.9f, Vec3(0.0f)}})
    EXPECT_LT(glm::length(v._corridor_delta(p.c, p.fraction, 1.0f) - p.delta), 1e-5f) << p.c.z << " " << p.fraction;
  // A tip well inside the aperture's cone lands exactly on the folded rim.
  for (const float azimuth : {0.3f, 2.0f, 4.4f}) {
    const float edge = Spindle::aperture_edge(azimuth);
    const float polar = edge - 0.1f;
    const Vec3 c = 20.0f * Vec3(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar));
    const Vec3 d(std::sin(edge) * std::cos(azimuth), std::sin(edge) * std::sin(azimuth), std::cos(edge));
    const Vec3 rim = 180.0f * Spindle::ellipsoid_exit(Spindle::FOCUS, d, Spindle::AXES) * d - Vec3(0, 0, 12.0f);
    EXPECT_LT(glm::length(c + v._corridor_delta(c, 1.0f, 1.0f) - rim), 1e-3f) << azimuth;
    EXPECT_GT(glm::length(c + v._corridor_delta(c, 0.74f, 1.0f) - rim), 1.0f) << azimuth;
  }
}

TEST(VoyageRails, HeroBeadsFeatherToTheFloorAtBothEndsOfEverySpan) {
  Riders r;
  const auto& beads = r.voyage->bead_batches();
  const float floor = 0.002f * 180.0f / 55.0f;
  EXPECT_NEAR(floor, 0.006545f, 1e-6f);
  for (int s = 0; s < 2; ++s) {
    ASSERT_EQ(beads[s]->multimesh->instance_count(), 2600);
    for (int lane = 0; lane < 5 * 13; lane += 7) {
      const Vec3 first = axis_sizes(beads[s]->multimesh->instance_transform(lane * 40));
      const Vec3 middle = axis_sizes(beads[s]->multimesh->instance_transform(lane * 40 + 20));
      const Vec3 last = axis_sizes(beads[s]->multimesh->instance_transform(lane * 40 + 39));
      for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(first[a], floor, 1e-5f);
        EXPECT_NEAR(last[a], floor, 1e-5f);
      }
      EXPECT_LT(glm::length(middle - Vec3(0.043f, 0.044f, 0.041f)), 1e-5f);
    }
  }
}

TEST(VoyageRails, MotorsWalkHandOverHandKinesinsOutwardDyneinsInward) {
  Riders r;
  V& v = *r.voyage;
  // The kinesin of hero 0 (motor 0) stands on sites k and k + 1 at 0.68 k s.
  v._pose_walkers(0.0f, 0.0f);
  const float origin = std::min(v.foot_distance(0, 0), v.foot_distance(0, 1));
  for (int k = 0; k <= 5; ++k) {
    v._pose_walkers(0.68f * k, 0.0f);
    const float a = v.foot_distance(0, 0), b = v.foot_distance(0, 1);
    EXPECT_NEAR(std::min(a, b), origin + 0.16f * k, 1e-4f) << k;
    EXPECT_NEAR(std::max(a, b), origin + 0.16f * (k + 1), 1e-4f) << k;
  }
  const auto mean = [&v](int motor) { return 0.5f * (v.foot_distance(motor, 0) + v.foot_distance(motor, 1)); };
  for (int h = 0; h < 5; ++h) {
    v._pose_walkers(1.0f, 0.0f);
    const float kinesin = mean(2 * h), dynein = mean(2 * h + 1);
    v._pose_walkers(4.0f, 0.0f);
    EXPECT_GT(mean(2 * h), kinesin + 0.5f) << h;
    EXPECT_LT(mean(2 * h + 1), dynein - 0.4f) << h;
  }
  // The same moment writes the same instances, and every batch's bounds
  // hold what was written.
  v._pose_walkers(2.3f, 0.0f);
  std::vector<std::vector<float>> first;
  for (const Batch& batch : v.walker_batches()) first.push_back(batch->multimesh->buffer());
  v._pose_walkers(5.1f, 0.0f);
  v._pose_walkers(2.3f, 0.0f);
  for (int b = 0; b < 3; ++b) {
    const MultiMesh& mm = *v.walker_batches()[b]->multimesh;
    EXPECT_EQ(mm.buffer(), first[b]) << b;
    const Aabb bounds = *mm.custom_aabb();
    for (int i = 0; i < mm.instance_count(); ++i)
      EXPECT_TRUE(bounds.encloses(mm.mesh()->aabb().transformed(mm.instance_transform(i)))) << b << " " << i;
  }
}

TEST(VoyageRails, SixteenCrosslinksJoinOrdinaryRaysClearOfEachOther) {
  Riders r;
  const V& v = *r.voyage;
  const Spindle& spindle = Spindle::shared();
  const auto hero = [&](int id) {
    return std::find(spindle.heroes().begin(), spindle.heroes().end(), id) != spindle.heroes().end();
  };
  ASSERT_EQ(v.crosslinks().size(), 16u);
  std::vector<Vec3> starts;
  for (const V::RailLink& link : v.crosslinks()) {
    EXPECT_EQ(link.ray_a % 2, 0);
    EXPECT_FALSE(hero(link.ray_a));
    EXPECT_FALSE(hero(link.ray_b));
    EXPECT_GT(link.ray_b, link.ray_a);
    const Vec3 a = v._rail_frame(link.ray_a, link.distance_a, 0.0f).origin;
    const Vec3 b = v._rail_frame(link.ray_b, link.distance_b, 0.0f).origin;
    EXPECT_GE(glm::length(b - a), 0.4f);
    EXPECT_LT(glm::length(b - a), 1.6f);
    for (const Vec3& s : starts) EXPECT_GE(glm::length(a - s), 1.0f);
    starts.push_back(a);
  }
  // Pads sit on the tube surfaces of both rays.
  const MultiMesh& mm = *v.crosslink_batch()->multimesh;
  for (int i = 0; i < 16; ++i) {
    const V::RailLink& link = v.crosslinks()[i];
    const Vec3 a = v._rail_frame(link.ray_a, link.distance_a, 0.0f).origin;
    EXPECT_NEAR(glm::length(mm.instance_transform(4 * i).origin - a), spindle.rays()[link.ray_a].radius, 1e-4f);
  }
}

TEST(VoyageRails, ATiltedEntryRebuildsTheLipOnceAndKeepsTheCorridorClear) {
  Riders r;
  V& v = *r.voyage;
  auto* cell = r.t.tree().root()->add_child(std::make_unique<LivingCell>());
  cell->reset(Vec3(0.02f, 1.55f, -0.45f));
  auto* cathedral = r.t.tree().root()->add_child(std::make_unique<MolecularCathedral>());
  cathedral->set_visible(false);
  const Transform3D view(Basis(), Vec3(0.0f, 1.6f, 0.0f));
  const std::vector<float> untilted = v.bead_batches()[0]->multimesh->buffer();
  const MeshInstance* untilted_film = static_cast<MeshInstance*>(v._lipid.root->child(0));
  // A quarter turn brings the spindle's rails across the wearer's line of sight.
  const Basis turned = Basis::from_euler(Vec3(0.0f, 1.57f, 0.0f));
  cell->set_global_transform(Transform3D(turned, cell->global_position()));
  v.begin(view, *cell, *cathedral, std::make_shared<Environment>());
  ASSERT_TRUE(v._tilted);
  EXPECT_NE(static_cast<MeshInstance*>(v._lipid.root->child(0)), untilted_film);
  EXPECT_EQ(v.towers_placed(), V::TOWERS);
  EXPECT_GT(v.last_tower_candidate(), 95);
  // The spindle keeps the cell's turn to x19.1 and has unwound it by x735.
  V::ScaleState state;
  state.log_zoom = 2.9f;
  EXPECT_TRUE(v.spindle_basis_at(state).is_equal_approx(v._cell_to_entry, 1e-5f));
  state.log_zoom = 6.6f;
  EXPECT_TRUE(v.spindle_basis_at(state).is_equal_approx(Basis(), 1e-5f));
  state.log_zoom = 4.8f;
  const Basis mid = v.spindle_basis_at(state);
  EXPECT_FALSE(mid.is_equal_approx(Basis(), 1e-3f));
  EXPECT_FALSE(mid.is_equal_approx(v._cell_to_entry, 1e-3f));
  // Every rail in front of the spindle's origin, short of its last quarter,
  // is pushed out of the corridor around the entry axis, and some were in it.
  int pushed = 0;
  for (const Spindle::Ray& ray : Spindle::shared().rays())
    for (float d = 0.0f; d <= 0.74f * ray.arc.length; d += 0.5f) {
      const Vec3 before = v._cell_to_entry * ray.arc.sample(d).origin;
      const Vec3 p = v._cell_to_entry * v._rail_frame(ray.id, d, 1.0f).origin;
      if (p.z < 0.0f) continue;
      EXPECT_GT(std::sqrt(p.x * p.x + p.y * p.y), 2.6f - 1e-3f) << ray.id << " " << d;
      pushed += std::sqrt(before.x * before.x + before.y * before.y) < 2.5f;
    }
  EXPECT_GT(pushed, 0);
  // The same turn again rebuilds nothing; going back upright rebuilds.
  const MeshInstance* tilted_film = static_cast<MeshInstance*>(v._lipid.root->child(0));
  v.stop();
  v.begin(view, *cell, *cathedral, std::make_shared<Environment>());
  EXPECT_EQ(static_cast<MeshInstance*>(v._lipid.root->child(0)), tilted_film);
  v.stop();
  cell->set_global_transform(Transform3D(Basis(), cell->global_position()));
  v.begin(view, *cell, *cathedral, std::make_shared<Environment>());
  EXPECT_FALSE(v._tilted);
  EXPECT_EQ(v.bead_batches()[0]->multimesh->buffer(), untilted);
  EXPECT_EQ(v.last_tower_candidate(), 95);
}

}  // namespace
}  // namespace orv::shell
