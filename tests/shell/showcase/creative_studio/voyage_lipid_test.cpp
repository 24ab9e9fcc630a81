// The voyage's lipid bilayer tier for an untilted entry: the folded lip,
// the rolled film, the two leaflets of heads, the tower search and the
// cobalt backdrop's window.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/molecular_meshes.h"
#include "shell/showcase/creative_studio/nuclear_voyage.h"
#include "shell/showcase/creative_studio/spindle_anatomy.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using V = NuclearVoyage;

// Puts one voyage in a fresh tree, which owns it, so the pointer is good for as long as the
// fixture lives. Nothing here calls begin: the tests read the geometry the voyage already has for
// an untilted entry, and call _build_bilayer themselves when they want another build.
struct Tier {
  test::ShowcaseTree t;
  V* voyage = nullptr;
  Tier() { voyage = t.tree().root()->add_child(std::make_unique<V>()); }
};

TEST(VoyageLipid, TheLipFoldsTowardTheApertureAndItsNormalsPointOut) {
  struct Fold {
    float u, fold;
  };
  // The samples fit 1.2 * (1 - u)^4: at u = 0.5 that is 1.2 / 16 = 0.075.
  for (const Fold& f : {Fold{0.0f, 1.2f}, Fold{0.5f, 0.075f}, Fold{1.0f, 0.0f}})
    EXPECT_NEAR(V::_lip_fold(f.u), f.fold, 1e-6f) << f.u;
  Tier tier;
  const V& v = *tier.voyage;
  for (const float angle : {0.0f, 1.3f, 4.0f}) {
    const float polar = Spindle::aperture_edge(angle);
    const Vec3 d(std::sin(polar) * std::cos(angle), std::sin(polar) * std::sin(angle), std::cos(polar));
    const float t = Spindle::ellipsoid_exit(Spindle::FOCUS, d, Spindle::AXES);
    // At u = 0 the lip is where the ray d leaves the ellipsoid, scaled by 18 and moved down z by
    // the full fold of 1.2.
    EXPECT_LT(glm::length(v._lip_point(0.0f, angle) - (18.0f * t * d - Vec3(0, 0, 1.2f))), 1e-4f) << angle;
    const Vec3 far = v._lip_point(1.0f, angle);
    // The fold has run out at u = 1, so the far edge keeps a plain polar angle of 2.02 radians
    // from +z, past the equator at 1.57.
    EXPECT_NEAR(std::acos(far.z / glm::length(far)), 2.02f, 1e-4f) << angle;
    for (const float u : {0.0f, 0.3f, 0.9f}) EXPECT_GT(glm::dot(v._lip_normal(u, angle), v._lip_point(u, angle)), 0.0f);
  }
}

TEST(VoyageLipid, TheFilmRollsOverTheRimAndTheHeadsSitOnBothLeaflets) {
  Tier tier;
  V& v = *tier.voyage;
  const DNA::Surface film = v._bilayer_mesh();
  // 65 rows of 96 vertices make 6240. The 64 gaps between rows hold 96 quads each, closed round
  // the ring: 64 * 96 * 2 = 12288 triangles.
  EXPECT_EQ(film.vertices.size(), 6240u);
  EXPECT_EQ(film.indices.size() / 3, 12288u);
  for (int r = 28; r <= 36; ++r) EXPECT_EQ(film.uv[96 * r].x, 0.0f) << r;
  // Row 32 is the roll's innermost point, 0.035 toward the aperture.
  const Vec3 rim = v._lip_point(0.0f, 0.0f);
  const Vec3 inward = glm::normalize(rim - v._lip_point(0.0001f, 0.0f));
  EXPECT_LT(glm::length(film.vertices[96 * 32] - (rim + 0.035f * inward)), 1e-4f);

  // The indices used in these tests depend on the batch order: 0 to 3 are heads, 4 is a separate
  // batch of 480, and 5 to 8 are towers.
  ASSERT_EQ(v.lipid_batches().size(), 9u);
  int heads = 0;
  for (int band = 0; band < 4; ++band) {
    const Batch& batch = v.lipid_batches()[band];
    heads += batch->multimesh->instance_count();
    for (const int leaflet : {0, 1})
      for (const int i : {0, 300, 674}) {
        // The four bands share one sequence of 2700 places per leaflet. Band 1, i = 300 gives seq
        // 975 and u = 0.018 + 0.982 * 975.5 / 2700, about 0.373. The second leaflet uses the same
        // u, half a step further round the golden turn.
        const int seq = 675 * band + i;
        const float u = 0.018f + (1.0f - 0.018f) * (seq + 0.5f) / 2700.0f;
        const float angle = V::_golden_turn(seq + 0.5 * leaflet);
        const Vec3 offset = batch->multimesh->instance_transform(675 * leaflet + i).origin - v._lip_point(u, angle);
        EXPECT_NEAR(glm::length(offset), 0.105f, 1e-4f);
        // The offset is 0.105 long and so is its part along the normal, which means it has no
        // sideways part: the leaflets lie straight out and straight in from the lip.
        EXPECT_NEAR(glm::dot(offset, v._lip_normal(u, angle)), leaflet == 0 ? 0.105f : -0.105f, 1e-4f);
        EXPECT_NEAR(batch->multimesh->instance_custom_data(675 * leaflet + i).z, V::_lip_fold(u), 1e-6f);
      }
  }
  EXPECT_EQ(heads, 5400);
  EXPECT_EQ(v.lipid_batches()[4]->multimesh->instance_count(), 480);
}

TEST(VoyageLipid, TowersKeepOffTheAxisAndOffEachOther) {
  Tier tier;
  V& v = *tier.voyage;
  EXPECT_EQ(v.towers_placed(), V::TOWERS);
  // Candidates count from 0, so placing the 72 towers took 96 tries and 24 were turned down.
  EXPECT_EQ(v.last_tower_candidate(), 95);
  const auto& feet = v.footprints();
  ASSERT_EQ(feet.size(), 72u);
  for (std::size_t i = 0; i < feet.size(); ++i)
    for (std::size_t j = i + 1; j < feet.size(); ++j)
      ASSERT_GE(glm::length(feet[i].first - feet[j].first), feet[i].second + feet[j].second) << i << " " << j;
  for (int k = 0; k < 4; ++k) {
    const Batch& batch = v.lipid_batches()[5 + k];
    const Aabb box = batch->multimesh->mesh()->aabb();
    for (int i = 0; i < 18; ++i) {
      const Transform3D pose = batch->multimesh->instance_transform(i);
      const Vec3 centre = pose * box.center();
      const Vec3 extent = pose.basis.get_scale_abs() * box.size;
      // Half the box's diagonal is the radius of a sphere round it, so this clearance from the z
      // axis holds however the tower is turned.
      const float clearance = std::hypot(centre.x, centre.y) - glm::length(extent) / 2.0f;
      ASSERT_GE(clearance, 1.578f - 1e-4f) << k << " " << i;
    }
  }
  // The same rotation again gives the same instances and the same 9 batches.
  std::vector<std::vector<float>> before;
  for (const Batch& b : v.lipid_batches()) before.push_back(b->multimesh->buffer());
  v._build_bilayer();
  ASSERT_EQ(v.lipid_batches().size(), 9u);
  // The film and the nine batches make ten children; a rebuild that left the old ones in place
  // would show more.
  EXPECT_EQ(v._lipid.root->child_count(), 10);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(v.lipid_batches()[i]->multimesh->buffer(), before[i]) << i;
}

TEST(VoyageLipid, ACappedTowerSearchParksTheTowersItCouldNotPlace) {
  Tier tier;
  V& v = *tier.voyage;
  v._build_bilayer(50);
  EXPECT_LT(v.towers_placed(), V::TOWERS);
  EXPECT_GT(v.towers_placed(), 0);
  EXPECT_LE(v.last_tower_candidate(), 49);
  ASSERT_EQ(v.lipid_batches().size(), 9u);
  for (int i = 0; i < V::TOWERS; ++i) {
    // Towers are dealt round the four batches: tower 6 is instance 1 of batch 7. Parked towers
    // keep their instance, so the index stays valid, and they are the last ones in this order.
    const Vec3 at = v.lipid_batches()[5 + i % 4]->multimesh->instance_transform(i / 4).origin;
    EXPECT_EQ(at == Vec3(0.0f, -500.0f, 0.0f), i >= v.towers_placed()) << i;
  }
}

TEST(VoyageLipid, TheBackdropShowsOnlyBetweenTwoAndAHalfAndFortyFive) {
  test::ShowcaseTree t;
  auto* cell = t.tree().root()->add_child(std::make_unique<LivingCell>());
  cell->reset(Vec3(0.0f, 1.55f, -0.5f));
  auto* cathedral = t.tree().root()->add_child(std::make_unique<MolecularCathedral>());
  auto* voyage = t.tree().root()->add_child(std::make_unique<V>());
  voyage->begin(Transform3D(Basis(), Vec3(0.0f, 1.6f, 0.0f)), *cell, *cathedral, nullptr);
  V::ScaleState state = voyage->state_at(0.0f);
  bool seen = false;
  while (voyage->is_visible()) {
    const float m = state.magnification;
    const bool shown = voyage->backdrop()->is_visible();
    // Magnifications from 2.5 to 2.6 and from 44 to 45 are left unjudged, so the exact frame of
    // the switch does not matter.
    if (m <= 2.5f || m >= 45.0f) {
      ASSERT_FALSE(shown) << m;
    } else if (m > 2.6f && m < 44.0f) {
      ASSERT_TRUE(shown) << m;
      seen = true;
    }
    const float opacity = std::get<float>(voyage->backdrop_material()->get_parameter("opacity"));
    if (m >= 9.0f && m <= 21.0f) {
      ASSERT_NEAR(opacity, 1.0f, 1e-5f) << m;
    }
    if (shown) {
      ASSERT_LT(glm::length(voyage->backdrop()->global_position() - Vec3(0.0f, 1.6f, 0.0f)), 1e-4f);
    }
    state = voyage->tick(1.0f / 90.0f);
  }
  // Without this, a dive that never reached the window would pass with nothing checked.
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace orv::shell
