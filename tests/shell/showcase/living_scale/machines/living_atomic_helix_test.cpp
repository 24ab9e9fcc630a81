// The finale's all-atom DNA: the atomic zoom, the atom tables turned into
// the helix and its sister duplex (counts, strands, the hero at the origin,
// bases from the wrap table), burial and the contact table, and the frame
// windows, quieting and atmosphere of the five surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/geometric.hpp>

#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using Finale = QuantumOrvaneFinale;

// A parameter that is unset or not a float comes back as NaN. NaN equals nothing and is near
// nothing, so the calling expectation fails instead of passing on a default.
float param(const GeometryInstance& node, const char* name) {
  const ShaderValue v = Finale::_material(node)->get_parameter(name);
  const float* f = std::get_if<float>(&v);
  return f ? *f : std::nanf("");
}

TEST(AtomicZoom, HandsOverFromTheCameraAndCruises) {
  // The scale is exactly 1 up to and including the handoff frame. The next check steps just past
  // it to show that the zoom starts without a jump.
  for (double f : {0.0, 700.0, 746.9, Finale::ZOOM_HANDOFF_FRAME}) EXPECT_EQ(Finale::atomic_zoom_scale(f), 1.0) << f;
  EXPECT_NEAR(Finale::atomic_zoom_scale(Finale::ZOOM_HANDOFF_FRAME + 1e-6), 1.0, 1e-6);
  EXPECT_NEAR(Finale::_camera_distance(Finale::ZOOM_HANDOFF_FRAME), Finale::ZOOM_HANDOFF_SDIST, 1e-12);
  EXPECT_NEAR(Finale::atomic_zoom_scale(753.6), 1.2064, 1e-4);
  EXPECT_NEAR(Finale::atomic_zoom_scale(774), 6.115, 1e-3);
  // The cruise joins these values: 34 frames after 774 at a log-rate of 0.072 give exp(2.448),
  // about 11.57, and 6.115 * 11.57 is about 70.7.
  EXPECT_NEAR(Finale::atomic_zoom_scale(808), 70.72, 1e-2);
  // Dividing by the expected size makes the tolerance relative, one part in a thousand, where an
  // absolute one would mean little at a million.
  EXPECT_NEAR(Finale::atomic_zoom_scale(944) / 1.265e6, 1.0, 1e-3);
  // From 774 on the log-rate is the cruise rate.
  EXPECT_NEAR(std::log(Finale::atomic_zoom_scale(901) / Finale::atomic_zoom_scale(900)), 0.072, 1e-9);
}

TEST(AtomicHelixTables, PairsCarryTheirStrandsBasesAndFeeding) {
  const std::vector<Wrap::Frame> frames = Wrap::frames();
  // The frame list starts at FIRST_BP, which is negative, so a pair number has to be shifted
  // before it can index the list.
  const auto frame = [&](int bp) { return frames[static_cast<std::size_t>(bp - Wrap::FIRST_BP)]; };
  const auto base_atoms = [](int code) { return static_cast<int>(Finale::DNA_BASES[static_cast<std::size_t>(code)].size()); };
  const std::vector<Wrap::Frame> daughter = Wrap::daughter();
  // The unwound stretch: the helix keeps only its blue strand, the sister
  // only its orange one.
  for (int bp : {-103, -94, -85}) {
    SCOPED_TRACE(bp);
    // The sequence repeats every 32 pairs. Adding 320, ten whole periods, keeps the left side of %
    // positive without changing the result: for -103 it is 236 % 32 = 12.
    const int code = Finale::HERO_SEQ[static_cast<std::size_t>((bp + 19 + 320) % 32)];
    const auto helix = Finale::_pair_atoms(bp, frame(bp), false);
    // One strand has 18 backbone atoms, which come first, followed by its base. The blue strand
    // carries the partner base, and code ^ 1 finds it by flipping the lowest bit, so 0 pairs with
    // 1 and 2 with 3.
    ASSERT_EQ(static_cast<int>(helix.size()), 18 + base_atoms(code ^ 1));
    for (int i = 0; i < 18; ++i) EXPECT_TRUE(helix[static_cast<std::size_t>(i)].blue_strand);
    // The sister's own frames begin at the pair after SPLIT, hence the extra 1 in the index.
    const auto sister = Finale::_pair_atoms(bp, daughter[static_cast<std::size_t>(bp - Wrap::SPLIT - 1)], true);
    ASSERT_EQ(static_cast<int>(sister.size()), 18 + base_atoms(code));
    for (const DnaAtom& a : sister) EXPECT_FALSE(a.blue_strand);
  }
  // These are the neighbours just outside the stretch whose ends, -103 and -85, were tested above.
  // Both strands are present here, so an end moved by one pair would show up in the atom count.
  for (int bp : {-104, -84}) {
    const auto helix = Finale::_pair_atoms(bp, frame(bp), false);
    EXPECT_GE(helix.size(), 63u) << bp;
  }
  // Gap rows feed on their pair frame with step bp - SEAL; the rest of the
  // fed stretch swings about the axis at its own distance.
  const auto gap = Finale::_pair_atoms(-80, frame(-80), false);
  EXPECT_EQ(gap[0].feed_radius, 1.0f);
  // With bp -80 and a step of -8, SEAL lies at -72.
  EXPECT_EQ(gap[0].feed_step, -8);
  const auto fed = Finale::_pair_atoms(-90, frame(-90), false);
  EXPECT_GT(fed[0].feed_radius, 2.0f);
  EXPECT_EQ(fed[0].feed_step, 15);
  // A radius of zero marks an atom that takes no part in the feeding.
  const auto still = Finale::_pair_atoms(-20, frame(-20), false);
  EXPECT_EQ(still[0].feed_radius, 0.0f);
  // A wrapped pair takes its base from the wrap table: its first strand's
  // first base carbon has the colour of the table's code.
  int differing = 0;
  for (int bp = Wrap::ENTRY; bp <= Wrap::EXIT; ++bp) {
    // Column 7 of a wrap row is the base code, and the rows start at ENTRY.
    const int code = static_cast<int>(Wrap::PAIRS[static_cast<std::size_t>(bp - Wrap::ENTRY)][7]);
    const int sequence = Finale::HERO_SEQ[static_cast<std::size_t>((bp + 19 + 320) % 32)];
    // Where table and sequence agree the colour could have come from either, so only pairs that
    // differ can prove the source. The count after the loop makes sure that there were enough of
    // them.
    if (code == sequence) continue;
    ++differing;
    const auto atoms = Finale::_pair_atoms(bp, frame(bp), false);
    // The expected colour takes the same path as the atom's: through pigment, then from sRGB to
    // linear.
    const Color carbon = pigment(Finale::BASE_COLORS[static_cast<std::size_t>(code)]).srgb_to_linear();
    EXPECT_TRUE(atoms[19].color.is_equal_approx(carbon, 1e-5f)) << bp;
  }
  EXPECT_GT(differing, 50);
}

TEST(AtomicHelixTables, BurialCountsNeighboursAndFillsTheContactRow) {
  // Each atom with a contact row owns one line of the image, with eight texels for eight
  // neighbours. The texels are half floats, which is why distances read back below are compared
  // with a small allowance.
  Image contacts(8, 4, ImageFormat::RGBA16F);
  contacts.fill(Color(0, 0, 0, 0));
  DnaAtom lone;
  lone.radius_a = 1.3f;
  lone.contact_row = 1;
  const std::vector<std::vector<DnaAtom>> alone{{lone}};
  // The arguments after the atom are the groups of atoms, the index of the atom's own group and
  // the table to fill. An atom without neighbours keeps the full value 1 and its row stays zero.
  EXPECT_EQ(Finale::_burial(alone[0][0], alone, 0, &contacts), 1.0f);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(contacts.get_pixel(k, 1), Color(0, 0, 0, 0));
  // Twenty neighbours at 1 Å to 2 Å: the weight passes 13.3, the burial
  // stops at 0.44, and the row holds the eight nearest, nearest first.
  std::vector<std::vector<DnaAtom>> crowd(3);
  DnaAtom centre;
  centre.contact_row = 2;
  crowd[1].push_back(centre);
  // The neighbours are dealt in turn to groups 0, 1 and 2 while the centre sits in group 1, so the
  // search has to look into the groups on both sides as well as its own.
  for (int i = 0; i < 20; ++i) {
    DnaAtom n;
    const float r = 1.0f + 0.05f * static_cast<float>(i);
    n.position_a = Vec3(r * std::cos(0.7f * i), r * std::sin(0.7f * i), 0.1f * static_cast<float>(i % 3));
    n.radius_a = 1.0f + 0.01f * static_cast<float>(i);
    crowd[i % 3].push_back(n);
  }
  // Exact equality works because the result is held at its lower limit and no longer depends on
  // the sum.
  EXPECT_EQ(Finale::_burial(crowd[1][0], crowd, 1, &contacts), 0.44f);
  float previous = 0.0f;
  for (int k = 0; k < 8; ++k) {
    const Color c = contacts.get_pixel(k, 2);
    // The colour channels hold the offset to the neighbour, so their length is the distance; alpha
    // holds the neighbour's radius.
    const float d = glm::length(Vec3(c.r, c.g, c.b));
    EXPECT_GE(d, previous - 1e-3f);
    previous = d;
  }
  // The nearest is i = 0, at distance 1 and with radius 1.0.
  EXPECT_NEAR(contacts.get_pixel(0, 2).a, 1.0f, 1e-3f);
  // Beyond 4.6 Å nothing counts.
  std::vector<std::vector<DnaAtom>> far{{centre, lone}};
  // 4.7 Å lies just past the limit. The null table also shows that burial can be worked out
  // without recording contacts, even for an atom that has a row.
  far[0][1].position_a = Vec3(4.7f, 0, 0);
  EXPECT_EQ(Finale::_burial(far[0][0], far, 0, nullptr), 1.0f);
}

class AtomicHelix : public ::testing::Test {
 protected:
  // Only the atomic helix is built, so the tests run without the rest of the finale. The pointer
  // is a plain one to a child of the tree, valid as long as the tree t stands.
  void SetUp() override {
    finale = t.tree().root()->make_child<Finale>();
    finale->set_scale(Vec3(static_cast<float>(Finale::MOUNT_SCALE)));
    finale->_build_atomic_helix();
  }
  test::ShowcaseTree t;
  Finale* finale = nullptr;
};

TEST_F(AtomicHelix, BuildsItsFiveSurfacesAroundTheHeroAtom) {
  ASSERT_EQ(finale->surfaces.size(), 5u);
  const char* names[] = {"SisterDuplex", "AllAtomHelixCore", "AllAtomHelixFlank", "HeroAtomValenceShell",
                         "HeroAtomInterior"};
  const int priorities[] = {-8, -7, -8, -6, -5};
  // The loop ties each name to its priority by position, so the order of surfaces is itself part
  // of what is tested.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(finale->surfaces[static_cast<std::size_t>(i)]->name(), names[i]);
    const auto material = Finale::_material(*finale->surfaces[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(material && material->shader()->ok()) << names[i];
    EXPECT_EQ(material->render_priority(), priorities[i]);
  }
  EXPECT_EQ(finale->_helix_core->multimesh()->instance_count(), 442);
  EXPECT_EQ(finale->_helix_flank->multimesh()->instance_count(), 41862);
  EXPECT_EQ(finale->_daughter->multimesh()->instance_count(), 22237);
  ASSERT_EQ(finale->_hero_shell->multimesh()->instance_count(), 1);
  EXPECT_EQ(Finale::_material(*finale->_helix_flank)->shader()->code(), DnaReplisomeClimax::ATOM_SPHERES);
  EXPECT_EQ(Finale::_material(*finale->_helix_core)->shader()->code(), DnaReplisomeClimax::ALL_ATOM_DNA);
  // Three indices make a triangle: the single hero shell can afford 1520 of them, while the core's
  // many atoms start with 48 each.
  EXPECT_EQ(finale->_hero_shell->multimesh()->mesh()->surface(0)->arrays.indices.size(), 1520u * 3u);
  EXPECT_EQ(finale->_helix_core->multimesh()->mesh()->surface(0)->arrays.indices.size(), 48u * 3u);
  // The hero: at the origin, 1.3 Å, the only one that size.
  const MultiMesh& shell = *finale->_hero_shell->multimesh();
  EXPECT_LT(glm::length(shell.instance_transform(0).origin), 1e-4f);
  EXPECT_NEAR(shell.instance_custom_data(0).y, 1.3f, 1e-6f);
  int rows = 0, hero_sized = 0, max_row = 0;
  for (MultiMeshInstance* batch : {finale->_helix_core, finale->_helix_flank, finale->_daughter, finale->_hero_shell}) {
    const MultiMesh& m = *batch->multimesh();
    // The running count before each batch lets the check below show that the sister duplex adds no
    // contact rows.
    const int before = rows;
    for (int i = 0; i < m.instance_count(); ++i) {
      const Vec4 c = m.instance_custom_data(i);
      // Rows are numbered from 1, and a value below 1 means that the atom has none.
      if (c.x >= 1.0f) {
        ++rows;
        max_row = std::max(max_row, static_cast<int>(c.x));
      }
      if (std::abs(c.y - 1.3f) < 1e-4f) ++hero_sized;
    }
    if (batch == finale->_daughter) {
      EXPECT_EQ(rows, before);
    }
  }
  EXPECT_EQ(rows, 6408);
  // The highest row equals the number of atoms with rows, as it must when the numbering runs from
  // 1 without gaps.
  EXPECT_EQ(max_row, 6408);
  EXPECT_EQ(hero_sized, 1);
  // The contact table is bound to all but the sister duplex.
  for (GeometryInstance* node : finale->surfaces) {
    const ShaderValue table = Finale::_material(*node)->get_parameter("neighbours");
    // Holding the texture type is not enough, as the pointer inside may still be null; both have
    // to hold for the table to count as bound.
    const bool bound = std::holds_alternative<std::shared_ptr<Texture>>(table) && std::get<std::shared_ptr<Texture>>(table);
    // The hero's interior goes without the table too.
    EXPECT_EQ(bound, node != finale->_daughter && node != finale->_hero_interior) << node->name();
  }
  EXPECT_EQ(finale->_helix_core->extra_cull_margin(), 2.0f);
  EXPECT_EQ(finale->_hero_interior->extra_cull_margin(), 2.0f);
  ASSERT_TRUE(finale->_daughter->custom_aabb().has_value());
  EXPECT_EQ(finale->_daughter->custom_aabb()->size, Vec3(1040.0f));
}

TEST_F(AtomicHelix, ItsFramesSwapTheCoreShowTheBatchesAndQuietTheFocus) {
  // The mesh is fetched anew at each call because the animation replaces it at frame 703.
  const auto core_mesh = [&] { return finale->_helix_core->multimesh()->mesh(); };
  finale->_animate_atomic_helix(702.9, 1.0);
  EXPECT_EQ(core_mesh(), finale->_core_lo);
  finale->_animate_atomic_helix(703, 1.0);
  EXPECT_EQ(core_mesh(), finale->_core_hi);
  struct Case {
    double frame;
    bool core, shell, sister, interior;
  };
  // The frames come in pairs on either side of a switch, and each window includes its first frame
  // but not its last: the sister shows from 500 until 694, the shell until 751, the core until 764
  // and the interior until 774.
  for (const Case& c : {Case{499.9, true, true, false, false}, Case{500, true, true, true, false},
                        Case{693.9, true, true, true, false}, Case{694, true, true, false, false},
                        Case{742, true, true, false, true}, Case{750.9, true, true, false, true},
                        Case{751, true, false, false, true}, Case{763.9, true, false, false, true},
                        Case{764, false, false, false, true}, Case{774, false, false, false, false}}) {
    SCOPED_TRACE(c.frame);
    finale->_animate_atomic_helix(c.frame, 2.0);
    EXPECT_EQ(finale->_helix_core->is_visible(), c.core);
    // The flank has no window of its own and follows the core.
    EXPECT_EQ(finale->_helix_flank->is_visible(), c.core);
    EXPECT_EQ(finale->_hero_shell->is_visible(), c.shell);
    EXPECT_EQ(finale->_daughter->is_visible(), c.sister);
    EXPECT_EQ(finale->_hero_interior->is_visible(), c.interior);
  }
  // The sister duplex follows its window even with the finale hidden.
  finale->set_visible(false);
  finale->_animate_atomic_helix(600, 2.0);
  EXPECT_TRUE(finale->_daughter->is_visible());
  EXPECT_FALSE(finale->_helix_core->is_visible());
  finale->set_visible(true);

  // Quieting across 711..747 and seeking back restores the first colours.
  finale->_animate_atomic_helix(700, 2.0);
  const MultiMesh& core = *finale->_helix_core->multimesh();
  // This is a copy, since the buffer itself is rewritten by the quieting.
  std::vector<float> first = core.buffer();
  const Color hero_first = finale->_hero_shell->multimesh()->instance_color(0);
  // An atom with some glow is needed, because one at zero could not show the dimming. The
  // assertion after the loop stops the test before -1 is used as an index.
  int glowing = -1;
  for (int i = 0; i < core.instance_count(); ++i)
    if (core.instance_custom_data(i).z > 0) glowing = i;
  ASSERT_GE(glowing, 0);
  finale->_animate_atomic_helix(747, 2.0);
  EXPECT_NEAR(core.instance_custom_data(glowing).z, 0.2f, 1e-6f);
  EXPECT_NE(core.buffer(), first);
  EXPECT_NE(finale->_hero_shell->multimesh()->instance_color(0), hero_first);
  // At 747 the first factor is still whole and the second has reached its end, which leaves 0.13.
  EXPECT_NEAR(param(*finale->_helix_flank, "helix_dim"), (1 - 0.0) * (1 - 0.87), 1e-6);
  // 705 lies before the quieting starts at 711. The comparison is exact, so seeking back has to
  // bring back the very same values, with no rounding left from the dimming.
  finale->_animate_atomic_helix(705, 2.0);
  EXPECT_EQ(core.buffer(), first);
  EXPECT_EQ(finale->_hero_shell->multimesh()->instance_color(0), hero_first);
  // Zoom, fade and fog follow the frame.
  finale->_animate_atomic_helix(770, 3.0);
  // The first basis entry is the interior's scale along x: the hero's radius in Ångström, times
  // the length of one Ångström, times the zoom of that frame.
  EXPECT_NEAR(finale->_hero_interior->transform().basis[0].x,
              Finale::HERO_RADIUS_A * Finale::ANGSTROM * Finale::atomic_zoom_scale(770), 1e-4);
  finale->_animate_atomic_helix(508, 3.0);
  EXPECT_EQ(param(*finale->_helix_core, "helix_alpha"), 1.0f);
  EXPECT_EQ(param(*finale->_helix_core, "fog_mix"), 1.0f);
  EXPECT_EQ(param(*finale->_helix_core, "thermal_clock"), 3.0f);
}

TEST_F(AtomicHelix, TheAtmosphereReachesOnlyVisibleBatchesWhileTheCoreShows) {
  // The frame goes first, because set_atmosphere goes by the visibility that the animation leaves
  // behind.
  finale->_animate_atomic_helix(600, 1.0);
  finale->set_atmosphere(Color(0.1f, 0.2f, 0.3f), 5.0, 0.25, 4000.0, Vec3(1, 2, 3), 90.0);
  EXPECT_EQ(param(*finale->_daughter, "cell_scale"), 4000.0f);
  EXPECT_EQ(param(*finale->_helix_flank, "thermal_fps"), 90.0f);
  // The world size of an Ångström is the product of its model length, the mount scale and the cell
  // scale, so it has to be renewed when the cell scale changes.
  EXPECT_NEAR(param(*finale->_helix_core, "angstrom_world_m"), Finale::ANGSTROM * Finale::MOUNT_SCALE * 4000.0,
              1e-7);
  // With the sister hidden only the sister is skipped.
  finale->_animate_atomic_helix(700, 1.0);
  // A new cell scale, 5000, tells a batch that was reached from one that still holds the 4000 of
  // the first call.
  finale->set_atmosphere(Color(0.1f, 0.2f, 0.3f), 5.0, 0.25, 5000.0, Vec3(1, 2, 3), 24.0);
  EXPECT_EQ(param(*finale->_daughter, "cell_scale"), 4000.0f);
  EXPECT_EQ(param(*finale->_helix_core, "cell_scale"), 5000.0f);
  // With the core hidden nothing changes, not even the sister duplex that
  // its own window still shows.
  finale->set_visible(false);
  finale->_animate_atomic_helix(600, 1.0);
  // Were the sister hidden here, the check below would pass for the wrong reason.
  ASSERT_TRUE(finale->_daughter->is_visible());
  finale->set_atmosphere(Color(0.1f, 0.2f, 0.3f), 5.0, 0.25, 6000.0, Vec3(1, 2, 3), 24.0);
  // The sister still has 4000 from the first call and the others 5000 from the second, so the 6000
  // reached none of them.
  EXPECT_EQ(param(*finale->_daughter, "cell_scale"), 4000.0f);
  for (GeometryInstance* node : {static_cast<GeometryInstance*>(finale->_helix_core),
                                 static_cast<GeometryInstance*>(finale->_helix_flank),
                                 static_cast<GeometryInstance*>(finale->_hero_shell)})
    EXPECT_EQ(param(*node, "cell_scale"), 5000.0f) << node->name();
}

}  // namespace
}  // namespace orv::shell
