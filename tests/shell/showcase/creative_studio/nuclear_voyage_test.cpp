// The nuclear voyage's schedule (magnification, focus path, weights), and a
// whole dive from a split tabletop cell into the molecular cathedral with
// its hand-off and stop.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/environment.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/nuclear_voyage.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using V = NuclearVoyage;

// A voyage whose entry state is set by hand, for the schedule alone.
std::unique_ptr<V> scheduled(const Vec3& initial) {
  auto voyage = std::make_unique<V>();
  voyage->_initial_offset = initial;
  voyage->_recenter_weight = V::_recenter(initial);
  voyage->_arrival_y = V::_arrival_height(initial.y);
  return voyage;
}

float time_of(const V& voyage, float magnification) {
  float lo = 0.0f, hi = V::VOYAGE_VR_SECONDS;
  for (int i = 0; i < 60; ++i) {
    const float mid = 0.5f * (lo + hi);
    (voyage.state_at(mid).magnification < magnification ? lo : hi) = mid;
  }
  return 0.5f * (lo + hi);
}

TEST(NuclearVoyageSchedule, MagnificationClimbsOnItsMilestones) {
  const auto made = scheduled(Vec3(0.03f, -0.02f, -0.45f));
  const V& voyage = *made;
  EXPECT_NEAR(V::cruise_rate(), 1.017415f, 1e-5f);
  const V::ScaleState start = voyage.state_at(0.0f);
  EXPECT_EQ(start.magnification, 1.0f);
  EXPECT_EQ(start.log_zoom, 0.0f);
  EXPECT_LT(glm::length(start.offset - -Vec3(0.03f, -0.02f, -0.45f)), 1e-6f);
  struct Case {
    float magnification, seconds;
  };
  for (const Case& c : {Case{2, 1.43f}, Case{18, 3.59f}, Case{180, 5.85f}, Case{240, 6.14f}, Case{760, 7.27f},
                        Case{960, 7.50f}})
    EXPECT_NEAR(time_of(voyage, c.magnification), c.seconds, 0.006f) << c.magnification;
  EXPECT_NEAR(voyage.state_at(2.8f).magnification, 8.05f, 0.01f);
  for (const float t : {9.6f, 9.7f, 30.0f}) {
    const V::ScaleState end = voyage.state_at(t);
    EXPECT_EQ(end.magnification, 2400.0f) << t;
    EXPECT_NEAR(end.log_zoom, 7.783224f, 1e-6f) << t;
    EXPECT_LT(glm::length(end.offset - -Vec3(0.0f, voyage._arrival_y, -6.25f)), 1e-5f) << t;
  }
  EXPECT_LT(voyage.state_at(9.59f).magnification, 2400.0f);
}

TEST(NuclearVoyageSchedule, TheFocusStartsNearAndArrivesAtEyeHeightBand) {
  // A focus nearer than 0.2 m starts at 0.2 m.
  const auto near = scheduled(Vec3(0.0f, 0.0f, -0.05f));
  EXPECT_LT(glm::length(near->state_at(0.0f).offset - Vec3(0.0f, 0.0f, 0.2f)), 1e-6f);
  struct Height {
    float y0, arrival;
  };
  for (const Height& h : {Height{0.05f, 0.05f}, Height{0.15f, 0.08f}, Height{0.5f, 0.36f}, Height{-0.3f, -0.16f}})
    EXPECT_NEAR(V::_arrival_height(h.y0), h.arrival, 1e-6f) << h.y0;
  struct Weight {
    Vec3 initial;
    float w;
  };
  for (const Weight& c : {Weight{Vec3(0, 0, -0.5f), 0.0f}, Weight{Vec3(0, 0, -0.10f), 1.0f},
                          Weight{Vec3(0.02f, 0, -0.05f), 1.0f}, Weight{Vec3(0.6f, 0, -0.5f), 1.0f}})
    EXPECT_NEAR(V::_recenter(c.initial), c.w, 1e-6f);
  // A view looking straight down takes its heading from its x axis.
  const Transform3D down(Basis(Vec3(1, 0, 0), Vec3(0, 0, -1), Vec3(0, 1, 0)), Vec3(0, 1.6f, 0));
  const Transform3D level = V::_level_view(down);
  EXPECT_TRUE(level.basis.is_equal_approx(Basis(), 1e-6f));
  EXPECT_EQ(level.origin, down.origin);
}

struct Dive {
  test::ShowcaseTree t;
  LivingCell* cell = nullptr;
  MolecularCathedral* cathedral = nullptr;
  V* voyage = nullptr;
  std::shared_ptr<Environment> study = std::make_shared<Environment>();
  Transform3D view{Basis(), Vec3(0.0f, 1.6f, 0.0f)};

  Dive() {
    cell = t.tree().root()->add_child(std::make_unique<LivingCell>());
    cell->reset(Vec3(0.03f, 1.55f, -0.45f));
    cathedral = t.tree().root()->add_child(std::make_unique<MolecularCathedral>());
    cathedral->set_visible(false);
    voyage = t.tree().root()->add_child(std::make_unique<V>());
    study->fog_density = 0.03f;
  }
  void split() {
    cell->split_open();
    for (int i = 0; i < 120; ++i) cell->tick(1.0f / 60.0f);
  }
};

TEST(NuclearVoyageDive, TheHalvesCloseBySixAndTheSpindlePassesToTheForest) {
  Dive d;
  d.split();
  ASSERT_TRUE(d.cell->splitting);
  EXPECT_FALSE(d.voyage->is_visible());
  d.voyage->begin(d.view, *d.cell, *d.cathedral, d.study);
  EXPECT_TRUE(d.voyage->is_visible());
  EXPECT_TRUE(d.cathedral->rail_paused);
  EXPECT_TRUE(d.cathedral->is_visible());
  EXPECT_TRUE(d.cell->_spindles()[0]->is_visible());
  EXPECT_FALSE(d.voyage->_spindle->is_visible());
  V::ScaleState state;
  while (state.magnification < 3.0f) state = d.voyage->tick(1.0f / 90.0f);
  EXPECT_TRUE(d.cell->splitting);
  EXPECT_GT(d.cell->halves[0]->position().x, 0.0f);
  while (state.magnification < 6.0f) {
    EXPECT_TRUE(d.cell->splitting);
    state = d.voyage->tick(1.0f / 90.0f);
  }
  EXPECT_FALSE(d.cell->splitting);
  EXPECT_FALSE(d.cell->halves[1]->is_visible());
  EXPECT_FALSE(d.cell->_spindles()[0]->is_visible());
  EXPECT_TRUE(d.voyage->_spindle->is_visible());
  // The forest tier sits at its modelled size at its native magnification.
  while (state.magnification < 180.0f) state = d.voyage->tick(1.0f / 90.0f);
  EXPECT_NEAR(d.voyage->_forest.root->global_transform().basis.get_scale_abs().x, state.magnification / 180.0f, 1e-4f);
  // The air has left the study for the ocean's fog.
  while (state.magnification < 600.0f) state = d.voyage->tick(1.0f / 90.0f);
  EXPECT_LT(std::abs(d.cathedral->atmosphere->fog_density - MolecularCathedral::OCEAN_FOG_DENSITY),
            std::abs(d.study->fog_density - MolecularCathedral::OCEAN_FOG_DENSITY));
}

TEST(NuclearVoyageDive, TheHandOffLeavesTheCathedralRunningAndStopReturnsTheSpindle) {
  Dive d;
  d.voyage->begin(d.view, *d.cell, *d.cathedral, d.study);
  // A cell never split hands its spindle over in the first update.
  EXPECT_TRUE(d.voyage->_spindle->is_visible());
  EXPECT_FALSE(d.cell->_spindles()[0]->is_visible());
  V::ScaleState state = d.voyage->tick(9.0f);
  EXPECT_NEAR(d.cathedral->time, 9.0f - 4.0f * V::_ease(9.0f / 9.6f), 1e-4f);
  state = d.voyage->tick(1.0f);  // overshoots the end
  EXPECT_EQ(state.magnification, 2400.0f);
  EXPECT_FALSE(d.voyage->is_visible());
  EXPECT_FALSE(d.cathedral->rail_paused);
  EXPECT_NEAR(d.cathedral->time, V::ARRIVAL_MOTOR_TIME, 1e-4f);
  EXPECT_EQ(d.voyage->_spindle->parent(), d.cathedral->_interior_root);
  EXPECT_EQ(d.voyage->_spindle->name(), "PermanentSpindle");
  // It keeps the world transform the last frame gave it in the forest.
  const Transform3D forest = d.voyage->tier_transform(state, V::SPINDLE_SCALE) *
                             Transform3D(d.voyage->spindle_basis_at(state), Vec3(0.0f));
  const Transform3D kept = d.voyage->_spindle->global_transform();
  EXPECT_LT(glm::length(kept.origin - forest.origin), 1e-3f);
  EXPECT_TRUE(kept.basis.is_equal_approx(forest.basis, 1e-3f));
  // The cathedral placed by the hand-off has its viewing pose on the anchor.
  const Vec3 eye = d.cathedral->global_transform() * MolecularCathedral::VIEW_ORIGIN;
  EXPECT_LT(glm::length(eye - d.view.origin), 1e-3f);
  // The host carries the overshoot on.
  d.cathedral->tick(0.4f);
  EXPECT_NEAR(d.cathedral->time, 6.0f, 1e-4f);

  // A tick after the dive neither crashes nor writes.
  const float before = d.cathedral->time;
  const V::ScaleState again = d.voyage->tick(0.5f);
  EXPECT_EQ(again.magnification, 2400.0f);
  EXPECT_EQ(d.cathedral->time, before);

  d.voyage->stop();
  EXPECT_EQ(d.voyage->_spindle->parent(), d.voyage->_forest.root);
  const Transform3D local = d.voyage->_spindle->transform();
  d.voyage->stop();
  EXPECT_EQ(d.voyage->_spindle->parent(), d.voyage->_forest.root);
  EXPECT_EQ(d.voyage->_spindle->transform(), local);
  EXPECT_FALSE(d.voyage->running());
  d.voyage->tick(0.1f);
  EXPECT_EQ(d.voyage->_voyage_time, 0.0f);
  EXPECT_EQ(d.cathedral->time, before);
}

}  // namespace
}  // namespace orv::shell
