// The spindle forest's scenery: the drifting cargo and its tether, the
// crowd kept out of the corridor, the envelope's crescents, the parental DNA
// ribbon laid on the cathedral's fork, and every window of the dive.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/environment.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/molecular_math.h"
#include "shell/showcase/creative_studio/nuclear_voyage.h"
#include "shell/showcase/creative_studio/replisome.h"
#include "shell/showcase/creative_studio/spindle_anatomy.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using V = NuclearVoyage;

// Sets up the three nodes a dive needs, a cell, a hidden cathedral and the voyage, with the
// viewer's pose beside them. The tree owns the nodes and the pointers only borrow them. The
// fixture stops short of begin, so each test chooses between the scenery present before a dive,
// which has no chromatin ribbon yet, and the scenery of a running one.
struct Forest {
  test::ShowcaseTree t;
  LivingCell* cell = nullptr;
  MolecularCathedral* cathedral = nullptr;
  V* voyage = nullptr;
  Transform3D view{Basis(), Vec3(0.0f, 1.6f, 0.0f)};
  Forest() {
    cell = t.tree().root()->add_child(std::make_unique<LivingCell>());
    cell->reset(Vec3(0.03f, 1.55f, -0.45f));
    cathedral = t.tree().root()->add_child(std::make_unique<MolecularCathedral>());
    cathedral->set_visible(false);
    voyage = t.tree().root()->add_child(std::make_unique<V>());
  }
};

// The two ends of a segment written by the voyage's `_segment`.
std::pair<Vec3, Vec3> segment_ends(const Transform3D& pose) {
  // The pose's origin is the segment's midpoint and its y column is half the segment stretched by
  // 1.02. A segment 0.5 long has a column of 0.255, and dividing gives back 0.25. Leaving the
  // stretch in would make neighbouring segments seem to overlap.
  const Vec3 half = pose.basis[1] / 1.02f;
  return {pose.origin - half, pose.origin + half};
}

TEST(VoyageScenery, TheCargoDriftsInItsBoxAndHidesWhatWouldBeTooSmall) {
  Forest f;
  V& v = *f.voyage;
  EXPECT_EQ(V::_cargo_drift(0.0f), Vec3(0.0f));
  for (float t = 0.0f; t < 200.0f; t += 0.37f) {
    const Vec3 d = V::_cargo_drift(t);
    EXPECT_LE(std::abs(d.x), 0.18f);
    EXPECT_LE(std::abs(d.y), 0.08f);
    EXPECT_LE(std::abs(d.z), 0.1f);
  }
  // A size of 0 hides the cargo but leaves its scale at the floor of 0.002, so the basis never
  // becomes singular.
  v._update_cargo(0.0f, 0.0f, 1.0f, 1.0f);
  EXPECT_FALSE(v.cargo()->is_visible());
  EXPECT_NEAR(v.cargo()->transform().basis.get_scale_abs().x, 0.002f, 1e-7f);
  // The forest root is at world scale 1 here, so the cargo's world scale is
  // its size: beads below 0.002 / (0.083 * 0.94), domes below 0.0125.
  struct Size {
    float size;
    bool beads, domes;
  };
  // The bead limit works out at about 0.02563, so 0.0255 and 0.0258 sit on either side of it;
  // 0.0124 and 0.0126 do the same for the domes.
  for (const Size& s : {Size{0.0255f, false, true}, Size{0.0258f, true, true}, Size{0.0124f, false, false},
                        Size{0.0126f, false, true}, Size{1.0f, true, true}}) {
    v._update_cargo(3.0f, s.size, 1.0f, 1.0f);
    EXPECT_TRUE(v.cargo()->is_visible());
    // Small beads are hidden through their node; the instance count stays at 3200 throughout.
    EXPECT_EQ(v.cargo_beads()->multimesh->instance_count(), 3200);
    // Finds the node that draws a batch by its shared multimesh. A batch with no node counts as
    // hidden, so the cases that expect true also prove the node is there.
    const auto visible = [&](const Batch& b) {
      for (Node* n : v.cargo()->children())
        if (auto* g = dynamic_cast<MultiMeshInstance*>(n); g && g->multimesh() == b->multimesh) return g->is_visible();
      return false;
    };
    EXPECT_EQ(visible(v.cargo_beads()), s.beads) << s.size;
    EXPECT_EQ(visible(v.cargo_domes()), s.domes) << s.size;
  }
  EXPECT_LT(glm::length(v.cargo()->position() - (V::CARGO_CENTER + V::_cargo_drift(3.0f))), 1e-6f);
}

TEST(VoyageScenery, TheTetherRunsFromTheKinesinToTheVesiclesSurface) {
  Forest f;
  V& v = *f.voyage;
  // The walkers are posed first, at the same moment as the cargo below, so that the attachment
  // read next matches the kinesin the tether hangs from.
  v._pose_walkers(1.7f, 0.0f);
  const Vec3 from = v._cargo_attachment;
  v._update_cargo(1.7f, 0.6f, 0.8f, 0.5f);
  const MultiMesh& mm = *v.tether()->multimesh;
  ASSERT_EQ(mm.instance_count(), 144);
  const Vec3 centre = v.cargo()->position();
  // The 144 instances are three strands of 48 segments laid end to end in the buffer: strand k
  // runs from 48 * k to 48 * k + 47.
  for (int k = 0; k < 3; ++k) {
    EXPECT_LT(glm::length(segment_ends(mm.instance_transform(48 * k)).first - from), 1e-4f) << k;
    const Vec3 end = segment_ends(mm.instance_transform(48 * k + 47)).second;
    // The vesicle's radius shrinks with the size passed in, here 0.6, so the strands must end on
    // the scaled surface and not at the centre.
    EXPECT_NEAR(glm::length(end - centre), V::CARGO_RADIUS * 0.6f, 1e-4f) << k;
    for (int i = 0; i + 1 < 48; ++i)
      EXPECT_LT(glm::length(segment_ends(mm.instance_transform(48 * k + i)).second -
                            segment_ends(mm.instance_transform(48 * k + i + 1)).first),
                1e-4f);
  }
  // No presence or no motors: the tether hides and keeps its last pose.
  const std::vector<float> before = mm.buffer();
  for (const auto& [presence, motors] : {std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.0f}}) {
    // The time moves on from 1.7 to 2.5, which would shift the cargo end of the tether; an
    // unchanged buffer therefore means nothing was written.
    v._update_cargo(2.5f, 0.6f, presence, motors);
    EXPECT_EQ(mm.buffer(), before);
    // Starts as true so that a missing tether node fails the test.
    bool shown = true;
    for (Node* n : v._forest.root->children())
      if (n->name() == "ThreeStrandCargoTether") shown = static_cast<Node3D*>(n)->is_visible();
    EXPECT_FALSE(shown);
  }
}

TEST(VoyageScenery, TheCrowdKeepsOutOfTheCorridorTheCargoAndTheHubs) {
  Forest f;
  V& v = *f.voyage;
  // Zero fallbacks means each globule found a free place, which the distance checks below rely on.
  EXPECT_EQ(v.crowd_fallbacks(), 0);
  int globules = 0;
  for (int g = 0; g < 4; ++g) {
    const MultiMesh& mm = *v.crowd()[g]->multimesh;
    for (int i = 0; i < mm.instance_count(); ++i, ++globules) {
      const Vec3 p = mm.instance_transform(i).origin;
      const float r = glm::length(p);
      EXPECT_GE(r, 4.0f - 1e-4f);
      EXPECT_LE(r, 32.0f + 1e-4f);
      EXPECT_GE(glm::length(p - V::CARGO_CENTER), 2.92f);
      EXPECT_FALSE(p.x > -4.1f && p.x < -0.8f && std::abs(p.y) < 2.5f && p.z > -6.0f);
      // The corridor is wider in front of z = -6. With the margin of 0.025 + 0.15 added, globules
      // stay beyond 2.825 there and beyond 2.425 behind it.
      const float corridor = p.z > -6.0f ? 2.65f : 2.25f;
      EXPECT_GT(std::sqrt(p.x * p.x + p.y * p.y), corridor + 0.025f + 1.25f * 0.12f);
      float azimuth = std::atan2(p.z, p.x);
      // atan2 gives angles from -PI to PI; wrapping the negative ones lets the four batches be
      // checked as quarter turns from 0 to TAU, batch 2 for instance from PI to 1.5 * PI.
      if (azimuth < 0.0f) azimuth += molecular::TAU;
      EXPECT_GE(azimuth, g * molecular::PI / 2.0f - 1e-4f);
      EXPECT_LT(azimuth, (g + 1) * molecular::PI / 2.0f + 1e-4f);
      EXPECT_EQ(mm.instance_custom_data(i).y, static_cast<float>(g));
      // One globule in twelve takes this colour, starting 3 places earlier in each further batch:
      // 0, 12, 24 in batch 0 and 9, 21, 33 in batch 1.
      if ((i + 3 * g) % 12 == 0) {
        EXPECT_EQ(mm.instance_color(i), molecular::srgb("#966530")) << g << " " << i;
      }
    }
  }
  EXPECT_EQ(globules, 1536);
  // A crowd that cannot find room keeps its last draws and says so.
  const std::size_t children = v._forest.root->child_count();
  v._build_crowd(1);
  EXPECT_GT(v.crowd_fallbacks(), 0);
  // The rebuild must replace the old batches, so the forest root keeps its number of children.
  EXPECT_EQ(v._forest.root->child_count(), children);
  for (const Batch& b : v.crowd()) EXPECT_EQ(b->multimesh->instance_count(), 384);
}

TEST(VoyageScenery, ThreeCrescentsCarryTheirDriftInTheirColour) {
  Forest f;
  const auto& arrays = f.voyage->crescents()->mesh()->surface(0)->arrays;
  ASSERT_EQ(arrays.positions.size(), 2205u);
  for (int k = 0; k < 3; ++k) {
    // The drift points along the angle 0.84 past the crescent's start, packed from -1..1 into
    // 0..1. For k = 0 the angle is 1.06, giving red 0.744 and green 0.936. The first, a middle and
    // the last of the 735 vertices must agree.
    const float start = molecular::TAU * k / 3.0f + 0.22f;
    for (const int i : {0, 400, 734}) {
      const Color c = arrays.colors[735 * k + i];
      EXPECT_NEAR(c.r, (std::cos(start + 0.84f) + 1.0f) / 2.0f, 1e-6f);
      EXPECT_NEAR(c.g, (std::sin(start + 0.84f) + 1.0f) / 2.0f, 1e-6f);
    }
  }
  EXPECT_EQ(f.voyage->crescents()->parent(), f.voyage->envelope());
}

TEST(VoyageScenery, TheRibbonLiesOnTheForksParentalStrands) {
  Forest f;
  V& v = *f.voyage;
  // The ribbon needs the cathedral's fork, so it does not exist until begin has been given one.
  EXPECT_EQ(v.chromatin(), nullptr);
  v.begin(f.view, *f.cell, *f.cathedral, std::make_shared<Environment>());
  ASSERT_NE(v.chromatin(), nullptr);
  ASSERT_NE(f.cathedral->_replisome, nullptr);
  const DNA::Replisome& fork = *f.cathedral->_replisome;
  // The ribbon is stored relative to the arrival point and at 0.075 of the cathedral's size, so
  // both steps are applied to each expected point.
  const Vec3 focus = MolecularCathedral::CELL_CENTER + Vec3(0.0f, v._arrival_y, 0.0f);
  const auto marks = f.cathedral->parental_dna_landmarks();
  for (int s = 0; s < 2; ++s) {
    const auto& strand = v.ribbon_strands()[s];
    ASSERT_EQ(strand.size(), 281u);
    EXPECT_LT(glm::length(strand[0] - (marks[s] - focus) * 0.075f), 1e-5f);
    for (const int i : {1, 90, 280}) {
      // Points are 0.25 apart along the parent, so index 280 lies 70 along it. Index 0 is checked
      // apart because it must meet the cathedral's landmark.
      const Vec3 c = fork.transform() * fork._rail_at(-1, fork._parent_distance(0.25f * i), s);
      EXPECT_LT(glm::length(strand[i] - (c - focus) * 0.075f), 1e-5f) << i;
    }
  }
  // Two strands and 71 rungs, each swept on its own.
  DNA::Surface strands, rung;
  // Both strands are swept into one surface. Only vertex counts are compared, so a single rung can
  // stand for the other 70, wherever they lie.
  LivingCell::_sweep(strands, v.ribbon_strands()[0], 0.0017f, 0.0014f, 6, Color(1, 1, 1, 1));
  LivingCell::_sweep(strands, v.ribbon_strands()[1], 0.0017f, 0.0014f, 6, Color(1, 1, 1, 1));
  LivingCell::_sweep(rung, {v.ribbon_strands()[0][0], v.ribbon_strands()[1][0]}, 0.00125f, 0.00125f, 5,
                     Color(1, 1, 1, 1));
  EXPECT_EQ(v.chromatin()->mesh()->surface(0)->arrays.positions.size(),
            strands.vertices.size() + 71 * rung.vertices.size());
  // A second dive replaces the ribbon rather than adding one.
  v.stop();
  v.begin(f.view, *f.cell, *f.cathedral, std::make_shared<Environment>());
  int ribbons = 0;
  for (Node* n : v._forest.root->children()) ribbons += n->name() == "RegisteredParentalChromatin";
  EXPECT_EQ(ribbons, 1);
}

TEST(VoyageScenery, EachPieceShowsOnlyInItsWindowOfTheDive) {
  Forest f;
  V& v = *f.voyage;
  v.begin(f.view, *f.cell, *f.cathedral, std::make_shared<Environment>());
  // Looks under both the forest root and the rail details. An unknown name is reported as a
  // failure, since a plain false would pass for a piece outside its window.
  const auto shown = [&v](const std::string& name) {
    for (Node* n : v._forest.root->children())
      if (n->name() == name) return static_cast<Node3D*>(n)->is_visible();
    for (Node* n : v._rail_details->children())
      if (n->name() == name) return static_cast<Node3D*>(n)->is_visible();
    ADD_FAILURE() << name;
    return false;
  };
  struct Window {
    const char* node;
    float from, to;  // shown for from < m < to
  };
  const Window windows[] = {{"CrowdCytoplasm0", 22.0f, 960.0f},     {"CrowdCytoplasm3", 22.0f, 960.0f},
                            {"DissolvingProphaseEnvelope", 75.0f, 340.0f}, {"RegisteredParentalChromatin", 110.0f, 520.0f},
                            {"TubulinSubunits0", 55.0f, 960.0f},    {"KinesinAndDyneinHeads", 28.0f, 960.0f},
                            {"SkyBlueCrosslinks", 28.0f, 960.0f},   {"CobaltCargoPlanet", 28.0f, 580.0f},
                            {"ThreeStrandCargoTether", 28.0f, 580.0f}};
  int checked = 0;
  V::ScaleState state = v.state_at(0.0f);
  // Stopping at 1500 still covers the last windows, which close at 960.
  while (v.is_visible() && state.magnification < 1500.0f) {
    state = v.tick(1.0f / 90.0f);
    const float m = state.magnification;
    for (const Window& w : windows) {
      // Frames right at a window's ends may round either way.
      if (std::abs(m / w.from - 1.0f) < 0.01f || std::abs(m / w.to - 1.0f) < 0.01f) continue;
      EXPECT_EQ(shown(w.node), m > w.from && m < w.to) << w.node << " at x" << m;
      ++checked;
    }
  }
  // Guards against a dive so short, or so often skipped, that the windows were hardly tested.
  EXPECT_GT(checked, 400);
  // Every parameter the dive writes by name is declared, so each write landed.
  const auto m = v.scenery_materials();
  struct Written {
    const ShaderMaterial* material;
    std::vector<const char*> names;
  };
  const Written written[] = {
      {m[0].get(), {"motion_phase", "surface_presence", "cargo_core", "cargo_pigment"}},
      {m[1].get(), {"motion_phase", "surface_presence", "iridescent_head"}},
      {m[2].get(), {"motion_phase", "surface_presence", "connolly", "scattering"}},
      {m[3].get(), {"surface_presence"}},
      {m[4].get(), {"tier_fade", "motion_phase", "batch_to_world", "shrink_with_tier", "batch_drift", "drift"}},
      {m[5].get(), {"surface_visibility", "phase_time", "crescent_drift"}},
      {m[6].get(), {"tier_fade"}}};
  for (const Written& w : written) {
    ASSERT_NE(w.material->shader(), nullptr);
    for (const char* name : w.names) EXPECT_TRUE(w.material->has_parameter_value(name)) << name;
  }
  // Every node the voyage made itself is on the molecular layer alone and
  // casts no shadow; the shared spindle is drawn by the study too.
  std::vector<Node*> stack{&v};
  int nodes = 0;
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    // The spindle's children must carry both layers, so they are checked here and its subtree is
    // kept off the stack, where the molecular-only rule would fail them.
    if (n == v._spindle) {
      for (Node* c : n->children())
        if (auto* g = dynamic_cast<VisualInstance*>(c)) {
          EXPECT_EQ(g->layers(), V::STUDIO_LAYER | V::MOLECULAR_LAYER) << c->name();
        }
      continue;
    }
    if (auto* g = dynamic_cast<GeometryInstance*>(n)) {
      EXPECT_EQ(g->layers(), V::MOLECULAR_LAYER) << n->name();
      EXPECT_EQ(g->cast_shadow(), ShadowCasting::Off) << n->name();
      ++nodes;
    }
    for (Node* c : n->children()) stack.push_back(c);
  }
  // A walk that found almost no geometry would otherwise pass.
  EXPECT_GT(nodes, 25);
}

}  // namespace
}  // namespace orv::shell
