// The tabletop cell in scripted hands: whole and two-hand grabs, the split
// and its halves, the pull that asks for the dive, and the voyage's calls.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "engine/math/quat.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using Cell = LivingCell;
// The point the cell is reset to. Hand positions in these tests are offsets from it, so a pinch at
// (0.2, 0, 0) means a hand at (0.2, 1, -0.5) in the world.
const Vec3 REST(0.0f, 1.0f, -0.5f);
const std::optional<Vec3> NONE;

// Holds a scene tree with one cell under its root. The tree owns the cell and the pointer merely
// borrows it, so it is valid for as long as the Table lives.
struct Table {
  test::ShowcaseTree t;
  Cell* cell = nullptr;
  Table() {
    cell = t.tree().root()->add_child(std::make_unique<Cell>());
    cell->reset(REST);
  }
  // Scripted pinches relative to the rest point, then a frame.
  void pinch(std::optional<Vec3> left, std::optional<Vec3> right, float dt = 1.0f / 90.0f) {
    // The hands go in before the tick so that the frame already acts on them. An empty optional
    // stands for a hand that is not pinching, which is also how a test lets go.
    cell->update_grabs(left ? std::optional<Vec3>(REST + *left) : NONE, right ? std::optional<Vec3>(REST + *right) : NONE);
    cell->tick(dt);
  }
  // Repeats the same hands in steps of 1/90 s until the time is used up, so a part of a frame
  // counts as a whole one. Hands left out are open, so a run without them releases what was held.
  void run(float seconds, std::optional<Vec3> left = NONE, std::optional<Vec3> right = NONE) {
    for (float s = 0.0f; s < seconds; s += 1.0f / 90.0f) pinch(left, right);
  }
};

TEST(LivingCellGrab, OneHandGrabsWithinReachAndCarriesWithoutTurning) {
  struct Case {
    float distance;
    bool grabs;
  };
  // The two distances bracket the reach, measured here along z from the cell's origin. Each row
  // gets a fresh table because a grab would carry over into the next one.
  for (const Case& c : {Case{0.26f, true}, Case{0.27f, false}}) {
    Table table;
    table.pinch(Vec3(0, 0, c.distance), NONE);
    EXPECT_EQ(table.cell->holds_whole(Cell::LEFT), c.grabs) << c.distance;
    table.pinch(Vec3(0.1f, 0.05f, c.distance), NONE);
    // A held cell moves by the hand's own movement, from (0, 0, d) to (0.1, 0.05, d), and does not
    // jump to the hand. In the 0.27 row the second position is about 0.29 away, still out of
    // reach, so the cell stays at rest.
    const Vec3 expected = c.grabs ? REST + Vec3(0.1f, 0.05f, 0) : REST;
    EXPECT_LT(glm::length(table.cell->global_position() - expected), 1e-5f) << c.distance;
    EXPECT_TRUE(table.cell->global_transform().basis.is_equal_approx(Basis(), 1e-5f));
  }
  // A hand that keeps pinching grabs on arrival, and holds however far it goes.
  Table table;
  table.pinch(Vec3(0.5f, 0, 0), NONE);
  table.pinch(Vec3(0.2f, 0, 0), NONE);
  EXPECT_TRUE(table.cell->holds_whole(Cell::LEFT));
  table.pinch(Vec3(1.2f, 0, 0), NONE);
  // The grab began with the hand at 0.2, and that offset is kept: a hand at 1.2 puts the cell at
  // 1.2 - 0.2 = 1.0.
  EXPECT_LT(glm::length(table.cell->global_position() - (REST + Vec3(1.0f, 0, 0))), 1e-5f);
  table.pinch(NONE, NONE);
  EXPECT_FALSE(table.cell->holds_whole(Cell::LEFT));
}

TEST(LivingCellGrab, TwoHandsTurnByTheShortestArcAndNeverScale) {
  Table table;
  // The hands start 0.4 apart along x with their midpoint on the cell. The turn expected below is
  // therefore measured from +x, and the cell's origin has to follow the midpoint.
  table.pinch(Vec3(-0.2f, 0, 0), Vec3(0.2f, 0, 0));
  ASSERT_TRUE(table.cell->holds_whole(Cell::LEFT) && table.cell->holds_whole(Cell::RIGHT));
  const Vec3 l(-0.1f, 0.1f, 0.0f), r(0.3f, 0.1f, 0.35f);
  table.pinch(l, r);
  // The line between the hands becomes (0.4, 0, 0.35), about 0.53 long. Its direction alone gives
  // the turn; the growth from 0.4 to 0.53 must not show up in the basis, which the three scale
  // checks confirm.
  const Basis turn = Basis::from_quat(Quat::shortest_arc(Vec3(1, 0, 0), glm::normalize(r - l)));
  const Transform3D now = table.cell->global_transform();
  EXPECT_TRUE(now.basis.is_equal_approx(turn, 1e-4f));
  const Vec3 scale = now.basis.get_scale_abs();
  EXPECT_NEAR(scale.x, 1.0f, 1e-5f);
  EXPECT_NEAR(scale.y, 1.0f, 1e-5f);
  EXPECT_NEAR(scale.z, 1.0f, 1e-5f);
  EXPECT_LT(glm::length(now.origin - (REST + 0.5f * (l + r))), 1e-4f);
}

// Half 0 lies on the +x side of the cut and half 1 on the -x side; -1 means that a hand holds no
// half. In the second row both hands are on the +x side, and the right one is left empty rather
// than given the far half.
TEST(LivingCellSplit, HandsAreAssignedHalvesLeftFirst) {
  struct Case {
    Vec3 left, right;
    int left_half, right_half;
  };
  const Case cases[] = {
      {Vec3(-0.2f, 0, 0), Vec3(0.2f, 0, 0), 1, 0},            // opposite sides
      {Vec3(0.1f, 0.1f, 0), Vec3(0.15f, 0.1f, 0), 0, -1},     // one side: the left takes it
  };
  for (const Case& c : cases) {
    Table table;
    int started = 0;
    table.cell->split_started.connect([&] { ++started; });
    table.pinch(c.left, c.right);
    table.cell->split_open();
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(table.cell->splitting);
    // In both rows the right hand lies in the +x direction from the left one, so one expected
    // normal serves for both.
    EXPECT_LT(glm::length(table.cell->split_normal - Vec3(1, 0, 0)), 1e-5f);
    EXPECT_EQ(table.cell->held_half(Cell::LEFT), c.left_half);
    EXPECT_EQ(table.cell->held_half(Cell::RIGHT), c.right_half);
    EXPECT_TRUE(table.cell->halves[1]->is_visible());
    // Opening a split that is already open must not announce it again, so the count stays at 1.
    table.cell->split_open();
    EXPECT_EQ(started, 1);
  }
}

TEST(LivingCellSplit, WithoutHandsTheHalvesSlideApartAndAHandDrawsItsHalfWithinLimits) {
  Table table;
  table.cell->split_open();
  // The extra millisecond carries the run past the full duration despite rounding in the frame
  // sum. The exact comparison that follows relies on the progress stopping at 1 instead of
  // overshooting.
  table.run(Cell::SPLIT_SECONDS + 1e-3f);
  EXPECT_EQ(table.cell->split_progress, 1.0f);
  EXPECT_NEAR(table.cell->halves[0]->position().x, 0.14f, 0.01f);
  // Progress is complete before the halves have quite settled, hence the loose 0.01 above. Another
  // second brings them within 1e-5 of their resting places.
  table.run(1.0f);
  EXPECT_LT(glm::length(table.cell->halves[0]->position() - Vec3(0.14f, 0, 0)), 1e-5f);
  EXPECT_LT(glm::length(table.cell->halves[1]->position() - Vec3(-0.14f, 0, 0)), 1e-5f);
  EXPECT_TRUE(table.cell->cut_face(0)->is_visible());
  EXPECT_TRUE(table.cell->seam(1)->is_visible());

  // The hand first stays still near half 0 so that it takes hold there, well after the split
  // began. Its later movement is then measured from this grab.
  table.run(0.1f, NONE, Vec3(0.2f, 0, 0));
  ASSERT_EQ(table.cell->held_half(Cell::RIGHT), 0);
  // The hand moves 0.7 outward, which would put the half at 0.84, but it stops at the outer limit
  // of 0.35. Moving back to -0.2 would take it across the cut, and there it stops at 0.14.
  table.run(1.0f, NONE, Vec3(0.9f, 0, 0));
  EXPECT_NEAR(table.cell->halves[0]->position().x, 0.35f, 1e-4f);
  table.run(1.0f, NONE, Vec3(-0.2f, 0, 0));
  EXPECT_NEAR(table.cell->halves[0]->position().x, 0.14f, 1e-4f);
  table.run(0.1f);
  EXPECT_EQ(table.cell->held_half(Cell::RIGHT), -1);
}

TEST(LivingCellSplit, PullingTheHalvesApartAsksForTheDiveOnce) {
  Table table;
  int asked = 0;
  table.cell->microscopic_requested.connect([&] { ++asked; });
  table.cell->split_open();
  // Far apart but before the split is complete: nothing.
  table.run(0.3f, Vec3(-0.3f, 0, 0), Vec3(0.3f, 0, 0));
  // The hands are 0.9 apart, wide enough to ask, but only 0.5 s have passed and the split is
  // unfinished. They must come back to 0.74 before it completes, or the completed split would meet
  // the wide pull and ask too early.
  table.run(0.2f, Vec3(-0.45f, 0, 0), Vec3(0.45f, 0, 0));
  EXPECT_LT(table.cell->split_progress, 1.0f);
  EXPECT_EQ(asked, 0);
  table.run(0.4f, Vec3(-0.37f, 0, 0), Vec3(0.37f, 0, 0));
  ASSERT_EQ(table.cell->split_progress, 1.0f);
  EXPECT_EQ(asked, 0);  // 0.74 apart along the axis
  // Now the hands are 0.78 apart along x, so the limit lies between 0.74 and 0.78. The opposite
  // offsets in y show that the pull need not be straight.
  table.run(0.2f, Vec3(-0.39f, 0.3f, 0), Vec3(0.39f, -0.3f, 0));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(table.cell->microscopic);
  // Neither a wider pull nor another call to open the split may repeat the request once the cell
  // is microscopic.
  table.run(0.2f, Vec3(-0.6f, 0, 0), Vec3(0.6f, 0, 0));
  table.cell->split_open();
  EXPECT_EQ(asked, 1);
}

TEST(LivingCellHalves, TheSecondHalfSharesEverythingAndClipsItsOwnSide) {
  Table table;
  Cell& cell = *table.cell;
  auto* outer0 = dynamic_cast<MeshInstance*>(cell.halves[0]->find_child("OuterPlasmaMembrane"));
  auto* outer1 = dynamic_cast<MeshInstance*>(cell.halves[1]->find_child("OuterPlasmaMembrane"));
  ASSERT_NE(outer0, nullptr);
  ASSERT_NE(outer1, nullptr);
  EXPECT_EQ(cell.halves[1]->name(), "NegativeHemisphere");
  // These compare pointers, not contents. Since both halves use one mesh and one material,
  // whatever differs between them has to be a per-instance parameter, as the clip values checked
  // below are.
  EXPECT_EQ(outer0->mesh(), outer1->mesh());
  EXPECT_EQ(outer0->material_override(), outer1->material_override());
  ASSERT_EQ(cell.details(0).size(), 7u);
  ASSERT_EQ(cell.details(1).size(), 7u);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(static_cast<MultiMeshInstance*>(cell.details(0)[i])->multimesh(),
              static_cast<MultiMeshInstance*>(cell.details(1)[i])->multimesh());
  EXPECT_NE(cell._spindles()[0], nullptr);
  EXPECT_NE(cell._spindles()[1], nullptr);
  EXPECT_EQ(cell.parts(0).size(), cell.parts(1).size());

  cell.split_open();
  table.run(1.5f);
  for (int h = 0; h < 2; ++h)
    for (GeometryInstance* part : cell.parts(h)) {
      // Opposite signs make the two halves keep opposite sides of the cut. A part added to one
      // half needs the same parameters, or it would fail here.
      ASSERT_EQ(part->instance_shader_parameter("clip_side"), ShaderValue(h == 0 ? 1.0f : -1.0f));
      ASSERT_EQ(part->instance_shader_parameter("clip_mix"), ShaderValue(1.0f));
      // The cutting plane travels with its half: its origin is the half's current world position,
      // not the centre of the whole cell.
      const auto origin = std::get<Vec3>(part->instance_shader_parameter("plane_origin"));
      ASSERT_LT(glm::length(origin - cell.halves[h]->global_position()), 1e-5f);
    }
  // Clip parameters are rewritten only when something moved.
  const int syncs = cell.clip_syncs();
  table.run(0.2f);
  EXPECT_EQ(cell.clip_syncs(), syncs);
}

TEST(LivingCellVoyage, CloseSplitSpindleOwnerImmersionAndReset) {
  Table table;
  Cell& cell = *table.cell;
  EXPECT_LT(glm::length(cell.filament_target() - (REST + Vec3(0.055f, 0.021f, 0.025f))), 2e-3f);
  cell.split_open();
  table.run(1.5f);
  // The positions are copied first because close_split moves the halves. A weight of 1 then
  // reproduces them exactly, 0.5 half fades the cut film, and 0 ends the split and hides the
  // second half.
  const std::array<Vec3, 2> offsets{cell.halves[0]->position(), cell.halves[1]->position()};
  cell.close_split(offsets, 1.0f);
  EXPECT_EQ(cell.halves[0]->position(), offsets[0]);
  cell.close_split(offsets, 0.5f);
  EXPECT_EQ(cell.cut_film()->get_parameter("surface_visibility"), ShaderValue(0.5f));
  cell.close_split(offsets, 0.0f);
  EXPECT_FALSE(cell.splitting);
  EXPECT_EQ(cell.split_progress, 0.0f);
  EXPECT_FALSE(cell.halves[1]->is_visible());
  cell.set_spindle_owner(false);
  EXPECT_FALSE(cell._spindles()[0]->is_visible());
  EXPECT_FALSE(cell._spindles()[1]->is_visible());

  // A large immersion saturates: 20 gives an opening of exactly 1.
  cell.set_immersion(20.0f);
  EXPECT_EQ(cell.plasma()[0]->get_parameter("portal_opening"), ShaderValue(1.0f));
  cell.set_zoom_visibility(0.0f);
  for (GeometryInstance* d : cell.details(0)) EXPECT_FALSE(d->is_visible());
  EXPECT_EQ(cell.details(0)[0]->instance_shader_parameter("detail_weight"), ShaderValue(0.0f));

  cell.enter_microscopic_world();
  // The steps above left the split closed but the spindles, portal and details changed. A reset
  // has to undo these as well as the pose, and it takes a new position so that a stale one would
  // show.
  cell.reset(REST + Vec3(0, 0.2f, 0));
  EXPECT_FALSE(cell.microscopic);
  EXPECT_EQ(cell.global_transform(), Transform3D(Basis(), REST + Vec3(0, 0.2f, 0)));
  EXPECT_TRUE(cell._spindles()[0]->is_visible());
  EXPECT_TRUE(cell._spindles()[1]->is_visible());
  EXPECT_EQ(cell.cut_film()->get_parameter("surface_visibility"), ShaderValue(1.0f));
  EXPECT_EQ(cell.plasma()[0]->get_parameter("portal_opening"), ShaderValue(0.0f));
  EXPECT_TRUE(cell.details(0)[0]->is_visible());
}

}  // namespace
}  // namespace orv::shell
