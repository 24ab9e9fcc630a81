// The molecular cathedral's frame: its node tree and layout switch, the zoom
// and its floors, the fades and lights, the clock, start, hand-off and stop,
// and what happens without the resources it needs.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/scene/light.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "tests/shell/showcase/creative_studio/cathedral_fixture.h"

namespace orv::shell {
namespace {

using C = MolecularCathedral;

// Finds a node by its path from the cathedral. The result is also null when the node exists but is
// not a Node3D, so a changed node type fails like a missing one.
Node3D* node(C& c, const char* path) { return dynamic_cast<Node3D*>(c.get_node(path)); }

TEST(MolecularCathedral, BuildsItsFullSceneTree) {
  test::CathedralScene s;
  C& c = *s;
  ASSERT_TRUE(c.available());
  EXPECT_TRUE(c.full_scene());
  EXPECT_EQ(c.name(), "MolecularCathedral");
  for (const char* path :
       {"MolecularInterior/KinesinStage/MotorAndTrack/GrowingMicrotubule",
        "MolecularInterior/KinesinStage/MotorAndTrack/WalkingKinesin/CargoVesicle", "MolecularInterior/CellularTraffic",
        "MolecularInterior/NuclearReplication", "PlasmaMembrane_360", "ChampagneKey", "OceanFillLight",
        "SixOverheadCausticShafts", "MolecularInterior/CellularTraffic/CentrosomeSpindlePole"})
    EXPECT_NE(node(c, path), nullptr) << path;
  const Transform3D stage = c.kinesin_stage()->transform();
  EXPECT_EQ(stage.origin, C::KINESIN_POSITION);
  EXPECT_NEAR(stage.basis.get_scale_abs().x, C::KINESIN_SCALE, 1e-5f);
  // The rig lies 0.25 below and 4.0 behind the stage origin in interior axes.
  const Vec3 rig = stage * c.kinesin_rig()->position();
  // Multiplying by the stage transform applies its scale of 1.8 as well as its position. The
  // offset compared is therefore the one seen in the interior, while the position stored in the
  // rig is smaller by that factor.
  EXPECT_LT(glm::length(rig - (C::KINESIN_POSITION + Vec3(0, -0.25f, -4.0f))), 1e-4f);
  // Every visual is on the molecular layer.
  int visuals = 0;
  // Walks the whole tree with a stack of borrowed pointers instead of recursion. Each node pushes
  // its children once, so each visual is counted once.
  std::vector<Node*> stack{&c};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    for (Node* child : n->children()) stack.push_back(child);
    if (auto* g = dynamic_cast<GeometryInstance*>(n)) {
      ++visuals;
      // A bit test, not an equality: a visual may be on other layers too, as long as the molecular
      // one is among them.
      EXPECT_TRUE(g->layers() & C::MOLECULAR_LAYER) << n->name();
    }
  }
  // Without a minimum count, a tree with no visuals would pass the layer check above without
  // testing anything.
  EXPECT_GT(visuals, 15);
  EXPECT_EQ(c.parental_dna_landmarks().size(), 3u);
  EXPECT_EQ(c.redraw_caps(), 0);
}

TEST(MolecularCathedral, TheLegacyLayoutHasNoDomeNoForkAndIgnoresTheFiveSetters) {
  auto s = test::CathedralScene::legacy();
  C& c = *s;
  ASSERT_TRUE(c.available());
  EXPECT_FALSE(c.full_scene());
  EXPECT_EQ(c.free_dimers(), 96);
  EXPECT_EQ(c.track()->multimesh->instance_count(), 1596);
  EXPECT_EQ(c.dome(), nullptr);
  EXPECT_EQ(c._replisome, nullptr);
  EXPECT_EQ(c.find_child("PlasmaMembrane_360"), nullptr);
  EXPECT_TRUE(c.parental_dna_landmarks().empty());
  // The stage keeps the identity transform here, whereas the full scene moves and scales it. The
  // setters below must not change that either.
  EXPECT_EQ(c.kinesin_stage()->transform(), Transform3D());
  EXPECT_EQ(c.particles(0)->multimesh->instance_count(), 2600);
  EXPECT_EQ(c.particles(1)->multimesh->instance_count(), 2200);
  EXPECT_NEAR(c.raft_min_scale(), 0.2032f, 1e-4f);
  // A copy of the track's instance data, taken before the setters run. Comparing it afterwards
  // shows that none of them rewrote a pose, which the visibility and transform checks alone would
  // miss.
  const std::vector<float> before = test::buffer_of(c.track());
  c.set_kinesin_fade(0.0f);
  c.set_enclosure_opacity(0.0f);
  c.set_enclosure_reach(3.0f);
  c.set_ocean_fade(0.0f);
  c.set_ocean_approach_clearance(5.0f);
  EXPECT_TRUE(c.kinesin_stage()->is_visible());
  EXPECT_EQ(c.kinesin_stage()->transform(), Transform3D());
  EXPECT_EQ(c.ocean_material(), nullptr);
  EXPECT_EQ(test::buffer_of(c.track()), before);
  // No legacy particle lies farther than 34 from the viewing position, and
  // none is left in the foreground box around the sculpture: those drawn
  // there moved 10.1 further out.
  for (int which = 0; which < 2; ++which)
    for (int i = 0; i < c.particles(which)->multimesh->instance_count(); ++i) {
      const Vec3 p = test::origin_of(c.particles(which), i);
      // The added 1e-3 allows for rounding in particles placed right at the limit. The assertion
      // ends the test at the first stray particle, so thousands of them cannot flood the output.
      ASSERT_LE(glm::length(p - C::VIEW_ORIGIN), 34.0f + 1e-3f) << i;
      const bool foreground = p.z > -1 && p.z < 5.9f && p.x > -5.8f && p.x < 5.5f && p.y > -0.65f && p.y < 5.6f;
      ASSERT_FALSE(foreground) << which << " " << i;
    }
}

TEST(MolecularCathedral, WithoutARequiredShaderOrTheKitItStaysHiddenAndUnavailable) {
  // One resource is withheld per round, so each of the seven is shown to be required by itself. A
  // new required resource belongs in this list.
  for (const char* missing : {C::Globule, C::Vesicle, C::Lipid, C::Particle, C::Abyss, C::Shaft, C::MESH_KIT_PATH}) {
    test::CathedralScene s{missing};
    C& c = *s;
    EXPECT_FALSE(c.available()) << missing;
    EXPECT_FALSE(c.is_visible()) << missing;
    // Nothing half built may remain: a cathedral that lacks a resource has no children at all.
    EXPECT_EQ(c.child_count(), 0) << missing;
    // A host may call these without asking first whether the cathedral is available. They have to
    // return without touching the nodes that were not built, and begin must not make the cathedral
    // visible.
    c.begin();
    c.set_time(2.0f);
    c.set_zoom_scale(0.5f);
    c.set_tier_fade(0.2f);
    c.stop();
    EXPECT_FALSE(c.is_visible()) << missing;
    EXPECT_TRUE(c.parental_dna_landmarks().empty());
  }
}

TEST(MolecularCathedral, ZoomClampsAndFloorsHideWhatWouldBeInflated) {
  test::CathedralScene s;
  C& c = *s;
  // Zero is raised to the smallest zoom, which also keeps the division behind the floor finite.
  // The floor is 0.00201 divided by the zoom, so 0.0515385 corresponds to a zoom of 0.039.
  c.set_zoom_scale(0.0f);
  EXPECT_NEAR(c.local_scale_floor(), 0.0515385f, 1e-6f);
  // Under the stage a further scale of 1.8 applies, so a smaller local size still reaches the same
  // size in the world: 0.0515385 / 1.8 is about 0.0286.
  EXPECT_NEAR(c.kinesin_scale_floor(), 0.0515385f / 1.8f, 1e-6f);
  EXPECT_NEAR(c._interior_root->transform().basis.get_scale_abs().x, C::MIN_ZOOM_SCALE, 1e-6f);
  auto shown = [&](const char* name) { return node(c, name)->is_visible(); };
  const char* atp = "MolecularInterior/KinesinStage/MotorAndTrack/WalkingKinesin/GoldenATPAndReleasedADPandPi";
  EXPECT_FALSE(shown(atp));
  for (const char* path : {"MolecularInterior/KinesinStage/MotorAndTrack/WalkingKinesin/LinkersCoiledCoilAndKLC",
                           "MolecularInterior/KinesinStage/MotorAndTrack/WalkingKinesin/CargoVesicle/HeroVesicle_Lipids",
                           "MolecularInterior/KinesinStage/MotorAndTrack/WalkingKinesin/CargoVesicle/HeroVesicle_Proteins",
                           "MolecularInterior/KinesinStage/MotorAndTrack/GrowingMicrotubule"})
    EXPECT_TRUE(shown(path)) << path;
  EXPECT_NEAR(c.raft_min_scale(), 0.04471f, 1e-4f);
  // The stage floor is 0.00201 / 0.065 / 1.8, about 0.01718, and at 0.066 about 0.01692. The ATP
  // batch switches between these two, since it is hidden while the floor would enlarge its
  // instances.
  c.set_zoom_scale(0.065f);
  EXPECT_FALSE(shown(atp));
  c.set_zoom_scale(0.066f);
  EXPECT_TRUE(shown(atp));
  // A zoom of 2 is cut to 1, which gives the plain floor of 0.00201. At full size the pivot has no
  // effect on the origin, and only the distance of 1.5 along -z remains.
  c.set_zoom_scale(2.0f, 1.5f, Vec3(1, 2, 3));
  EXPECT_NEAR(c.local_scale_floor(), 0.00201f, 1e-7f);
  EXPECT_EQ(c._interior_root->transform().origin, Vec3(0, 0, -1.5f));
  // Scaling about a pivot keeps that point in place, so the origin moves to pivot * (1 - zoom).
  // With 0.5 this is half of (1, 2, 3).
  c.set_zoom_scale(0.5f, 0.0f, Vec3(1, 2, 3));
  EXPECT_LT(glm::length(c._interior_root->transform().origin - Vec3(0.5f, 1.0f, 1.5f)), 1e-6f);
  // Omni ranges follow the zoom, times the stage's scale under the stage.
  auto* rim = dynamic_cast<Light*>(c.hero->find_child("HeroTurquoiseRim"));
  ASSERT_NE(rim, nullptr);
  // The rim light hangs under the stage and so takes both factors: 6.5 * 0.5 * 1.8 = 5.85. The
  // helicase light below is outside the stage and takes the zoom alone.
  EXPECT_NEAR(rim->range, 6.5f * 0.5f * 1.8f, 1e-4f);
  auto* helicase = dynamic_cast<Light*>(c._replisome->find_child("HelicaseCatalyticLight"));
  ASSERT_NE(helicase, nullptr);
  EXPECT_NEAR(helicase->range, 0.82f * 0.5f, 1e-5f);
}

TEST(MolecularCathedral, TierFadeWritesOnceAndEnergiesNeverCompound) {
  test::CathedralScene s;
  C& c = *s;
  // Half a fade shows the full values behind it: the motes go from an alpha of 0.2 to 0.1 and the
  // shafts from an energy of 4.2 to 2.1.
  c.set_tier_fade(0.5f);
  EXPECT_NEAR(c.mote_material()->albedo_color.a, 0.1f, 1e-6f);
  for (Light* shaft : c.shaft_lights()) EXPECT_NEAR(shaft->energy, 2.1f, 1e-5f);
  for (const auto& m : c.tier_surfaces()) EXPECT_EQ(m->get_parameter("tier_fade"), ShaderValue(0.5f));
  // The stored value again changes nothing, even what was changed behind it.
  c.shaft_lights()[0]->energy = 9.0f;
  c.mote_material()->albedo_color.a = 0.7f;
  // These writes go past the setter to plant values that it would overwrite. If they survive the
  // repeated 0.5, the setter returned early, both for the cathedral's own surfaces and for the
  // replisome's materials.
  Geometry::set_uniform(*c.tier_surfaces()[0], "tier_fade", 0.9f);
  Geometry::set_uniform(*c._replisome->materials()[0], "tier_fade", 0.9f);
  c.set_tier_fade(0.5f);
  EXPECT_EQ(c.shaft_lights()[0]->energy, 9.0f);
  EXPECT_EQ(c.mote_material()->albedo_color.a, 0.7f);
  EXPECT_EQ(c.tier_surfaces()[0]->get_parameter("tier_fade"), ShaderValue(0.9f));
  EXPECT_EQ(c._replisome->materials()[0]->get_parameter("tier_fade"), ShaderValue(0.9f));
  // A different value must get through again. Going back to 0.5 afterwards prepares the fade that
  // the clock check below expects.
  c.set_tier_fade(0.6f);
  EXPECT_EQ(c._replisome->materials()[0]->get_parameter("tier_fade"), ShaderValue(0.6f));
  c.set_tier_fade(0.5f);

  auto* rim = dynamic_cast<Light*>(c.hero->find_child("HeroTurquoiseRim"));
  // The clock writes the rim's energy on each call. It has to start from the base energy of 2.3
  // each time; multiplying the current energy by 0.5 a hundred times would leave practically
  // nothing instead of 1.15.
  for (int i = 0; i < 100; ++i) c.set_time(0.05f * i);
  EXPECT_NEAR(rim->energy, 2.3f * 0.5f, 1e-5f);
  c.set_tier_fade(0.0f);
  EXPECT_EQ(c.mote_material()->albedo_color.a, 0.0f);
  for (Light* shaft : c.shaft_lights()) EXPECT_EQ(shaft->energy, 0.0f);
  // The rim is read after a clock call because that is where its energy is written. The shafts
  // above follow the fade at once.
  c.set_time(1.0f);
  EXPECT_EQ(rim->energy, 0.0f);
  c.set_tier_fade(1.0f);
  c.set_time(1.0f);
  EXPECT_NEAR(rim->energy, 2.3f, 1e-5f);
}

TEST(MolecularCathedral, TheClockPosesAnyTimeAndTicksOn) {
  test::CathedralScene s;
  C& c = *s;
  // A single jump to 5.6 has to give the full pose, with no ticks before it, so the pose depends
  // on the time and not on how it was reached.
  c.set_time(5.6f);
  EXPECT_NEAR(c.track_node()->position().x, -0.8041f, 1e-4f);
  EXPECT_NEAR(c.hero->position().x, C::START_X - C::STRIDE / 2 + 1.8301f, 1e-4f);
  c.tick(0.1f);
  EXPECT_NEAR(c.time, 5.7f, 1e-5f);
  c.set_time(0.0f);
  const std::vector<float> zero = test::buffer_of(c.linkers());
  // Time before the start is held at 0, and the linkers must match the pose at 0 value for value.
  c.set_time(-3.0f);
  EXPECT_EQ(c.time, 0.0f);
  EXPECT_EQ(test::buffer_of(c.linkers()), zero);
  // The tissue clock keeps its offset until told otherwise.
  c.set_time(1.0f, 4.0f);
  // The offset is the tissue time minus the scene time, 4 - 1 = 3. The next call gives no tissue
  // time, so the offset stays and both materials receive 2 + 3 = 5.
  EXPECT_FLOAT_EQ(c.tissue_time_offset(), 3.0f);
  c.set_time(2.0f);
  EXPECT_FLOAT_EQ(c.tissue_time_offset(), 3.0f);
  EXPECT_EQ(c.membrane_material()->get_parameter("phase_time"), ShaderValue(5.0f));
  EXPECT_EQ(c.ocean_material()->get_parameter("motion_phase"), ShaderValue(5.0f));
  // However long it runs, the motor never passes three strides.
  c.set_time(500.0f);
  // With half a stride being 0.32, a stride is 0.64 and three make 1.92. At 5.6 s the motor had
  // covered 1.8301 of that, so the bound is nearly reached within the first seconds.
  EXPECT_LT(c.hero->position().x, C::START_X - 0.32f + 1.92f);
}

TEST(MolecularCathedral, BeginHandOffAndStop) {
  test::CathedralScene s;
  C& c = *s;
  // Everything that begin might restore is first moved away from its starting value. The two calls
  // that follow then show which parts are reset in both modes and which only when the cathedral
  // stands alone.
  c.set_visible(false);
  c.set_tier_fade(0.3f);
  c.set_kinesin_fade(0.0f);
  c.set_zoom_scale(0.2f);
  c.set_time(3.0f, 9.0f);
  c.optics->dof_blur_far_enabled = true;
  c.begin(false);
  EXPECT_TRUE(c.is_visible());
  EXPECT_EQ(c.time, 0.0f);
  EXPECT_EQ(c.tissue_time_offset(), 0.0f);
  EXPECT_FALSE(c.optics->dof_blur_far_enabled);
  EXPECT_EQ(c.tier_fade(), 0.3f);  // the host owns the fades
  EXPECT_FALSE(c.kinesin_stage()->is_visible());
  c.begin(true);
  EXPECT_EQ(c.tier_fade(), 1.0f);
  EXPECT_TRUE(c.kinesin_stage()->is_visible());
  EXPECT_NEAR(c.kinesin_stage()->transform().basis.get_scale_abs().x, 1.8f, 1e-5f);
  // Standing alone, the restored stage is floored at its full scale: the
  // track and the kinesin's batches show again and the track is posed.
  EXPECT_NEAR(c.kinesin_scale_floor(), C::MIN_INSTANCE_SCALE / 1.8f, 1e-7f);
  EXPECT_TRUE(c.track_node()->is_visible());
  EXPECT_TRUE(dynamic_cast<Node3D*>(c.hero->find_child("LinkersCoiledCoilAndKLC"))->is_visible());
  EXPECT_TRUE(dynamic_cast<Node3D*>(c.hero->find_child("GoldenATPAndReleasedADPandPi"))->is_visible());
  EXPECT_EQ(c.first_hidden(), 168);

  c.rail_paused = true;
  c.set_time(5.6f);
  // An arbitrary turned and shifted view, so that an eye left at its old place could not match by
  // chance.
  const Transform3D view(Basis::from_axis_angle(Vec3(0, 1, 0), 0.4f), Vec3(1, 1.5f, -2));
  c.resume_rail_from_handoff(view);
  EXPECT_FALSE(c.rail_paused);
  // The cathedral itself is moved until its viewing position falls on the given view. The clock
  // must not jump on the way, so the rail goes on from 5.6.
  const Vec3 eye = c.global_transform() * C::VIEW_ORIGIN;
  EXPECT_LT(glm::length(eye - view.origin), 1e-4f);
  EXPECT_NEAR(c.time, 5.6f, 1e-6f);
  c.tick(0.1f);
  EXPECT_NEAR(c.time, 5.7f, 1e-5f);

  c.set_enclosure_opacity(0.0f);
  EXPECT_FALSE(c.dome()->is_visible());
  c.optics->dof_blur_amount = 0.4f;
  c.stop();
  EXPECT_FALSE(c.is_visible());
  // The dome reports its own visibility flag, which is why it can be true while the cathedral
  // above it is hidden. Stopping undoes the enclosure's fade so that the next start does not
  // inherit it, yet leaves the time where it was.
  EXPECT_TRUE(c.dome()->is_visible());
  EXPECT_EQ(c.membrane_material()->get_parameter("rim_opacity"), ShaderValue(0.34f));
  EXPECT_EQ(c.optics->dof_blur_amount, 0.0f);
  EXPECT_NEAR(c.time, 5.7f, 1e-5f);
}

TEST(MolecularCathedral, TheAtmosphereCarriesTheOceanDefaults) {
  test::CathedralScene s;
  C& c = *s;
  ASSERT_NE(c.atmosphere, nullptr);
  ASSERT_NE(c.optics, nullptr);
  EXPECT_EQ(c.atmosphere->tonemap, ToneMapper::Aces);
  EXPECT_EQ(c.atmosphere->background, BackgroundMode::Sky);
  EXPECT_FLOAT_EQ(c.atmosphere->fog_density, 0.014f);
  EXPECT_FLOAT_EQ(c.atmosphere->ambient_energy, 0.34f);
  // The cast gives null if the sky uses another kind of material, so it is checked before the
  // shader and the parameter are read.
  auto sky = std::dynamic_pointer_cast<ShaderMaterial>(c.atmosphere->sky->material);
  ASSERT_NE(sky, nullptr);
  ASSERT_NE(sky->shader(), nullptr);
  EXPECT_TRUE(sky->has_parameter_value("abyss"));
  EXPECT_NEAR(c._key->energy, C::CHAMPAGNE_ENERGY, 1e-6f);
  // No molecular light hides the key altogether instead of leaving a visible light with no energy.
  c.set_molecular_light(0.0f);
  EXPECT_FALSE(c._key->is_visible());
  // The key shines along its direction: its +z points back toward the light.
  const Vec3 toward = c._key->global_transform().basis[2];
  // The two vectors must cancel: the light's +z is the exact opposite of the direction in which it
  // shines.
  EXPECT_LT(glm::length(toward + glm::normalize(Vec3(0.45f, -0.72f, -0.53f))), 1e-4f);
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

// Checks the names against the shader sources alone, without building a cathedral. A parameter
// renamed on one side only would otherwise have no matching uniform, so a newly written parameter
// needs an entry in this table.
TEST(MolecularCathedral, ItsShadersDeclareEveryParameterItWrites) {
  test::ShowcaseTree t;
  struct Case {
    const char* path;
    std::vector<const char*> names;
  };
  const Case cases[] = {
      {MolecularCathedral::Globule,
       {"protein", "scattering", "jitter", "microtexture", "drift", "grow_on_fade", "near_shrink_start",
        "near_shrink_end", "depth_near", "depth_sigma", "depth_strength", "abyss_color", "surface_emission",
        "tier_fade", "motion_phase", "pocket_point", "catalytic_flash", "flash_color"}},
      {MolecularCathedral::Vesicle, {"lipid", "abyss_color", "tier_fade", "motion_phase"}},
      {MolecularCathedral::Lipid,
       {"crest_color", "crevice_color", "tether_ripple", "tether_amplitude", "abyss_color", "tier_fade",
        "motion_phase"}},
      {MolecularCathedral::Particle, {"tier_fade", "motion_phase"}},
      {MolecularCathedral::Abyss, {"abyss", "high_water", "sun_axis"}},
      {MolecularCathedral::Shaft, {"tint", "density", "tier_fade"}},
      {MolecularCathedral::MEMBRANE_PATH, {"base_opacity", "rim_opacity", "caustic_strength", "phase_time"}},
      {DNA::Replisome::LadderShader, {"moving_batch", "self_luminance", "event_emission", "loop_offset", "tier_fade"}},
  };
  for (const Case& c : cases) {
    const auto shader = Geometry::package_shader(t.tree(), c.path);
    // A shader that fails to load ends the test, because the names could not be looked up. Missing
    // names are merely expected, so one run reports them all.
    ASSERT_NE(shader, nullptr) << c.path;
    for (const char* name : c.names) EXPECT_NE(shader->find_uniform(name), nullptr) << c.path << " " << name;
  }
}

}  // namespace
}  // namespace orv::shell
