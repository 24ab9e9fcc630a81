// The world driven frame by frame: its windows, the replisome's span, the
// detail swap, continuous grading, held frames, the broadcast under a
// turned world node and the load report.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/log.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "tests/shell/showcase/living_scale/living_world_fixture.h"

namespace orv::shell {
namespace {

using Scene = test::LivingWorldScene;

// Drives a world to chosen frames and compares what it shows, lights and counts with values worked
// out in the tests. Probed builds the world and hangs three materials with these uniforms in it,
// so the tests can read back what the world broadcasts. apply_shot takes a shot frame, which
// Probed::shot makes from a biology frame, while apply_frame takes a host frame and, when given, a
// thermal clock. Each test makes its own Probed, so it may turn, hide or free parts without
// putting them back.
constexpr const char* kProbeUniforms =
    "uniform vec3 specimen_origin;\nuniform mat3 world_inv_basis;\nuniform float cell_scale;\n"
    "uniform float haze_clear;\nuniform float haze_density;\nuniform float sanctum_opacity;\n"
    "uniform float nuclear_presence;\nuniform vec3 gel_clock_cos;\nuniform float specimen_time;\n"
    "uniform bool crowd = false;\nuniform vec4 haze_color;\n";

// Hangs a box with a fresh material under the parent and returns that same material, so a later
// get_parameter sees what the world has set on it. The shader prints its uniforms' names from
// kProbeUniforms and uses just one of them, since the tests read parameters and not pixels.
std::shared_ptr<ShaderMaterial> probe(Node& parent, const std::string& name, bool crowd = false) {
  auto shader = Shader::from_code(std::string("shader_type spatial;\n") + kProbeUniforms +
                                  "void fragment() { ALBEDO = vec3(cell_scale); }\n");
  // An ASSERT cannot stand in a function that returns a value, so a broken shader is reported here
  // and the helper goes on.
  EXPECT_TRUE(shader->ok());
  auto m = std::make_shared<ShaderMaterial>(shader);
  // Set before the node joins the tree, so the world finds the flag in place when it first meets
  // the material.
  if (crowd) m->set_parameter("crowd", true);
  parent.make_child<MeshInstance>(primitives::box(), name)->set_material_override(m);
  return m;
}

// A value of another type gives NaN, which equals nothing and is not greater than anything, so the
// caller's check fails instead of comparing a made-up number.
float as_float(const ShaderValue& v) {
  const float* f = std::get_if<float>(&v);
  return f ? *f : std::nanf("");
}

// A world built with probe materials in the macro and inner roots.
struct Probed {
  Scene s;
  std::shared_ptr<ShaderMaterial> macro, inner, crowd;
  Probed() : s(Scene::Options{.kit = true}) {
    s.run_steps(0, 10);
    // The two roots exist only after the first ten steps, so the probes cannot be added earlier.
    macro = probe(*s.world->macro_root, "Probe");
    crowd = probe(*s.world->macro_root, "CrowdProbe", true);
    inner = probe(*s.world->deep_core_root, "InnerProbe");
    // The last step runs with the probes already in the tree; the broadcast values read in the
    // tests depend on that order.
    s.run_steps(10, 11);
  }
  LivingScaleWorld& w() { return *s.world; }
  // The shot frame of a biology frame past the edit remap.
  static double shot(double bio) { return bio + Journey::BIO_OFFSET; }
};

TEST(LivingScaleDrive, FrameWindowsOfTheBiologyClock) {
  Probed p;
  LivingScaleWorld& w = p.w();
  struct Case {
    double bio;
    bool macro, cortical, rough, fenestra, cytosol, sea;
  };
  // Rows come in pairs on either side of a change. At 423.9 the cortical detail is still shown and
  // at 424.0 it is gone, so these windows leave out their end frame. The opening at 145 differs:
  // 145.0 itself is still closed.
  const Case cases[] = {
      {145.0, true, true, true, false, false, false},   {145.1, true, true, true, true, true, false},
      {423.9, true, true, true, true, true, false},     {424.0, true, false, true, true, true, false},
      {426.5, true, false, true, true, true, true},     {445.9, true, false, true, true, true, true},
      {446.0, true, false, true, false, true, true},    {464.9, true, false, true, false, true, true},
      {465.0, true, false, true, false, false, true},   {489.9, true, false, true, false, false, true},
      {490.0, true, false, false, false, false, true},  {553.9, true, false, false, false, false, true},
      {554.0, false, false, false, false, false, true}, {703.9, false, false, false, false, false, true},
      {704.0, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bio);
    (void)w.apply_shot(Probed::shot(c.bio));
    EXPECT_EQ(w.macro_root->is_visible(), c.macro);
    EXPECT_EQ(w._sanctum->is_visible(), c.macro);
    EXPECT_EQ(w._cortical_detail->is_visible(), c.cortical);
    // The detail mesh and the cortical detail share a window, so at 424 the fold changes to its
    // plain skin in the same frame.
    EXPECT_EQ(w._fold->mesh(), c.cortical ? w._fold_detail : w._fold_skin);
    EXPECT_EQ(w._terraces->node()->is_visible(), c.rough);
    EXPECT_EQ(w._fenestra->node()->is_visible(), c.fenestra);
    EXPECT_EQ(w._cytosol->node()->is_visible(), c.cytosol);
    EXPECT_EQ(w._sea->is_visible(), c.sea);
  }
  (void)w.apply_shot(Probed::shot(554.0));
  // The opacity has reached zero at the frame that hides the macro root, so nothing visible is cut
  // off; at 500 it must still be above 0.9.
  EXPECT_FLOAT_EQ(as_float(p.macro->get_parameter("sanctum_opacity")), 0.0f);
  (void)w.apply_shot(Probed::shot(500.0));
  EXPECT_GT(as_float(p.macro->get_parameter("sanctum_opacity")), 0.9f);
}

TEST(LivingScaleDrive, TheReplisomeShowsFromJustAfter426UntilShot764) {
  Probed p;
  LivingScaleWorld& w = p.w();
  struct Case {
    double shot;
    bool shown;
  };
  // The first two frames are biology frames moved by the offset, the rest are shot frames as they
  // stand.
  const Case cases[] = {{Probed::shot(426.0), false}, {Probed::shot(426.2), true}, {700.0, true},
                        {763.9, true},                {764.0, false},              {900.0, false}};
  for (const Case& c : cases) {
    (void)w.apply_shot(c.shot);
    EXPECT_EQ(w._replisome->is_visible(), c.shown) << c.shot;
  }
}

TEST(LivingScaleDrive, GradesBlendContinuouslyAndHoldAtTheirEnds) {
  Probed p;
  LivingScaleWorld& w = p.w();
  struct Look {
    Color background, key, haze;
    float exposure, clear;
  };
  // Moves the world to the frame and copies the values out, so a later call does not change an
  // earlier Look.
  auto look = [&](double bio) {
    (void)w.apply_shot(Probed::shot(bio));
    // Any material in the list would do, as the haze colour is read from the first. The local copy
    // keeps the pointer from get_if valid.
    const ShaderValue value = w._broadcast.list("haze_color")->front()->get_parameter("haze_color");
    const auto* haze = std::get_if<Color>(&value);
    return Look{w.environment->background_color, w._lights[0]->color, haze ? *haze : Color(),
                w.environment->tonemap_exposure, static_cast<float>(w._atm_clear)};
  };
  for (double boundary : {132.0, 246.0, 531.0, 736.0}) {
    SCOPED_TRACE(boundary);
    // The two frames lie 0.002 apart, so a smooth blend hardly moves between them while a step
    // from one grade to the next would exceed the tolerance.
    const Look a = look(boundary - 1e-3), b = look(boundary + 1e-3);
    EXPECT_TRUE(a.background.is_equal_approx(b.background, 1e-4f));
    EXPECT_TRUE(a.key.is_equal_approx(b.key, 1e-4f));
    EXPECT_TRUE(a.haze.is_equal_approx(b.haze, 1e-4f));
    EXPECT_NEAR(a.exposure, b.exposure, 1e-4f);
  }
  // The fourth span eases by the quintic ramp, the others by the cubic.
  auto hex = [](std::uint32_t h) {
    // Splits 0xRRGGBB into channels from 0 to 1 and converts to linear light, so 0x80 enters the
    // conversion as 128 / 255 = 0.502. The blend below therefore runs between linear colours.
    return Color(((h >> 16) & 0xFF) / 255.0f, ((h >> 8) & 0xFF) / 255.0f, (h & 0xFF) / 255.0f, 1.0f).srgb_to_linear();
  };
  for (const auto& [bio, k] : {std::pair{700.0, 3}, std::pair{120.0, 0}}) {
    const auto span = LivingScaleWorld::GRADE_TRANSITIONS[k];
    const double x = (bio - span[0]) / (span[1] - span[0]);
    // The two ramps meet at 0, 0.5 and 1 but differ between: at x = 0.25 the cubic gives 0.156 and
    // the quintic 0.104. A frame in the middle of its span could not tell them apart.
    const double weight = k == 3 ? x * x * x * (x * (6 * x - 15) + 10) : x * x * (3 - 2 * x);
    const Color want = hex(LivingScaleWorld::GRADES[k].background)
                           .lerp(hex(LivingScaleWorld::GRADES[k + 1].background), static_cast<float>(weight));
    EXPECT_TRUE(look(bio).background.is_equal_approx(want, 5e-5f)) << bio;
  }
  // Past 922 grade 5 itself; past 864 the haze stands at its last key.
  const auto& last = LivingScaleWorld::GRADES[5];
  const Look g = look(930.0);
  const Color bg(((last.background >> 16) & 0xFF) / 255.0f, ((last.background >> 8) & 0xFF) / 255.0f,
                 (last.background & 0xFF) / 255.0f, 1.0f);
  EXPECT_TRUE(g.background.is_equal_approx(bg.srgb_to_linear(), 1e-5f));
  EXPECT_NEAR(g.exposure, last.exposure, 1e-6f);
  const float held = look(870.0).clear;
  EXPECT_FLOAT_EQ(look(1000.0).clear, held);
  // The key's clear distance is multiplied by 0.032, the same factor that the deep core's scale
  // carries, which gives 0.0000112.
  EXPECT_NEAR(held, 0.00035f * 0.032f, 1e-10f);
}

TEST(LivingScaleDrive, AHeldFrameKeepsThermalMotionAndFreezesTheGaitAndCanyon) {
  Probed p;
  LivingScaleWorld& w = p.w();
  (void)w.apply_frame(400.0, Vec3(0.0f), 0.0, 20.0);
  // This value and the tower's frame are copies taken at clock 20.0, to be compared after the
  // clock alone has moved on.
  const ShaderValue gel = p.macro->get_parameter("gel_clock_cos");
  const Transform3D tower = w._tower_frames[0][0];
  // Logging starts after the first call, so the entries come from the held frame and not from the
  // one that set it up.
  w._machine_log.enabled = true;
  (void)w.apply_frame(400.0, Vec3(0.0f), 0.0, 20.25);
  // A reference, so the lambda below also sees entries logged after the list is cleared.
  const auto& log = w._machine_log.entries;
  auto has = [&](std::string_view prefix) {
    // Finding the prefix at position 0 means that the entry starts with it. The opening bracket in
    // the names matters: it keeps animate_cargo( from counting as animate(.
    return std::any_of(log.begin(), log.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has("MitoATPStation.animate(20.25)"));
  EXPECT_TRUE(has("NanomachineGallery.animate(20.25, "));
  EXPECT_TRUE(has("NuclearSanctum.animate(20.25)"));
  EXPECT_TRUE(has("LivingCytoplasmFX.animate(20.25, "));
  EXPECT_TRUE(has("CytoskeletonWalkers.animate_cargo(20.25)"));
  EXPECT_TRUE(has("QuantumOrvaneFinale.animate("));
  EXPECT_FALSE(has("CytoskeletonWalkers.animate("));
  EXPECT_FALSE(has("OrganelleCanyon.animate("));
  EXPECT_NE(p.macro->get_parameter("gel_clock_cos"), gel);
  // The towers sway with the thermal clock, so their frames move although the biology frame stands
  // still.
  EXPECT_FALSE(w._tower_frames[0][0].is_equal_approx(tower));
  // The same thermal clock again moves no station and no gel.
  w._machine_log.entries.clear();
  (void)w.apply_frame(400.0, Vec3(0.0f), 0.0, 20.25);
  EXPECT_FALSE(has("MitoATPStation.animate("));
  // A new frame moves the gait and the canyon with biology seconds.
  (void)w.apply_frame(401.0, Vec3(0.0f), 0.0, 20.5);
  EXPECT_TRUE(has("CytoskeletonWalkers.animate("));
  EXPECT_TRUE(has("OrganelleCanyon.animate("));
}

TEST(LivingScaleDrive, BroadcastUnderATurnedWorldNode) {
  Probed p;
  LivingScaleWorld& w = p.w();
  // The turn and shift come before the frame is applied, since the broadcast takes up the node's
  // transform at that moment.
  w.set_rotation(Vec3(0.3f, -0.7f, 0.2f));
  w.set_position(Vec3(0.5f, 1.0f, -2.0f));
  const double shot = 300.0;
  const Journey::Sample pose = w.apply_shot(shot, Vec3(0.0f), 0.0, 5.0);
  const ShaderValue origin_value = p.macro->get_parameter("specimen_origin");
  const Vec3* origin = std::get_if<Vec3>(&origin_value);
  ASSERT_NE(origin, nullptr);
  // The zero Triple stands for the specimen's own origin. It is placed relative to the pose first
  // and then carried through the world node, so leaving out either part would miss the expected
  // point.
  const Vec3 expected = w.global_transform().xform(Journey::relative(pose, Triple{}));
  EXPECT_LT(glm::length(*origin - expected), 1e-5f);
  const ShaderValue inv_value = p.macro->get_parameter("world_inv_basis");
  const Basis* inv = std::get_if<Basis>(&inv_value);
  ASSERT_NE(inv, nullptr);
  // The node is turned and moved but not scaled, so the inverse of its rotation is the whole of
  // the expected basis.
  const Basis want = Basis::from_euler(Vec3(0.3f, -0.7f, 0.2f)).inverse();
  EXPECT_TRUE(inv->is_equal_approx(want, 1e-5f));
  EXPECT_FLOAT_EQ(as_float(p.macro->get_parameter("cell_scale")), static_cast<float>(pose.mag));
  // The deep core is drawn at 0.032 of the cell's scale, so its materials get the magnification
  // times that factor.
  EXPECT_FLOAT_EQ(as_float(p.inner->get_parameter("cell_scale")), static_cast<float>(pose.mag * 0.032));
  // The crowd's materials take the thermal clock, the others biology seconds.
  EXPECT_FLOAT_EQ(as_float(p.crowd->get_parameter("specimen_time")), 5.0f);
  EXPECT_FLOAT_EQ(as_float(p.macro->get_parameter("specimen_time")),
                  static_cast<float>(Journey::bio_frame(shot) / 24.0));

  // At the first frame the haze is the first key's: density ln 2 / 1.7.
  (void)w.apply_frame(0.0);
  const double f0 = Journey::bio_frame(Journey::shot_frame(0.0));
  // The formula below covers the first haze span alone, so the frame must lie before its end at
  // 66.
  ASSERT_LT(f0, 66.0);
  const double fraction = Journey::smoothstep(0.0, 66.0, f0);
  // The half distance is blended in logarithms: halfway from 1.7 to 1.2 it would be sqrt(1.7 x
  // 1.2) = 1.428, not the mean 1.45.
  const double half = std::exp(std::log(1.7) + (std::log(1.2) - std::log(1.7)) * fraction);
  // A density of ln 2 over the half distance lets half the light through at that distance; for 1.7
  // it is about 0.408.
  EXPECT_NEAR(as_float(p.macro->get_parameter("haze_density")), std::log(2.0) / half, 1e-5);
  // The deep core's density carries the same 0.032 as its scale, hence about 0.013 for a half
  // distance of 1.7.
  EXPECT_NEAR(as_float(p.inner->get_parameter("haze_density")), std::log(2.0) / half * 0.032, 1e-6);
  EXPECT_TRUE(w.macro_root->find_child("DarkfieldOpticalStage")->is_inside_tree());
}

TEST(LivingScaleDrive, SubmissionBudgetCountsVisibleInstancesAndSurfacesOncePerNode) {
  Probed p;
  LivingScaleWorld& w = p.w();
  (void)w.apply_frame(300.0);
  const LoadFigures all = w.submission_budget();
  // A batch drawn with three instances, then with every instance again.
  MultiMeshInstance* batch = w._towers[0];
  ASSERT_NE(batch, nullptr);
  MultiMesh& mm = *batch->multimesh();
  ASSERT_GT(mm.instance_count(), 1);
  ASSERT_NE(mm.mesh(), nullptr);
  const std::int64_t tris = Kit::triangles(*mm.mesh());
  mm.set_visible_instance_count(1);
  const LoadFigures one = w.submission_budget();
  // With one instance drawn, the other instance_count - 1 drop out. A batch of five would lose
  // four times the mesh's triangles, while its surfaces stay the same because they count per node.
  EXPECT_EQ(all.triangles - one.triangles, tris * (mm.instance_count() - 1));
  EXPECT_EQ(one.surfaces, all.surfaces);
  mm.set_visible_instance_count(0);
  // A batch that draws no instance loses its surfaces as well as its triangles.
  EXPECT_EQ(w.submission_budget().surfaces, all.surfaces - mm.mesh()->surface_count());
  // A count of -1 means that the whole batch is drawn again, so the figures must return to the
  // first ones.
  mm.set_visible_instance_count(-1);
  EXPECT_EQ(w.submission_budget(), all);
  // A hidden node counts nothing.
  w._collar_node->hide();
  const LoadFigures hidden = w.submission_budget();
  EXPECT_EQ(all.triangles - hidden.triangles, Kit::triangles(*w._collar_node->mesh()));
  w._collar_node->show();

  // At frame 897 only the finale is left (and the test's own inner probe,
  // put away); freed, nothing.
  dynamic_cast<Node3D*>(w.deep_core_root->find_child("InnerProbe"))->hide();
  (void)w.apply_frame(897.0);
  EXPECT_EQ(w.submission_budget(), w._finale->submission_budget().value_or(LoadFigures{}));
  // The world's own finale: the full orbital at 897 (orb, volume and every
  // quantum's quad), its three-draw hold at 1032.
  auto* finale = dynamic_cast<QuantumOrvaneFinale*>(w._quantum.get());
  ASSERT_NE(finale, nullptr);
  // The sum is 12768 + 1088 + 98304 = 112160 triangles, the last two terms with two triangles to a
  // quad, in three surfaces.
  EXPECT_EQ(w.submission_budget(), (LoadFigures{12768 + 32 * 17 * 2 + 49152 * 2, 3}));
  (void)w.apply_frame(1032.0);
  // Without this check a count of zero on both sides would satisfy the comparison below.
  ASSERT_GT(finale->settled_triangles(), 0);
  EXPECT_EQ(w.submission_budget(), (LoadFigures{finale->settled_triangles(), 3}));
  (void)w.apply_frame(897.0);
  // The raw pointer finale must not be used from here on. The next frame has to run with the node
  // gone and count nothing for it.
  w._quantum->free_now();
  (void)w.apply_frame(897.0);
  EXPECT_EQ(w.submission_budget(), (LoadFigures{0, 0}));
}

TEST(LivingScaleDrive, ThermalClockFromTheFrameWhenTheHostGivesNone) {
  Probed p;
  LivingScaleWorld& w = p.w();
  (void)w.apply_frame(240.0, Vec3(0.0f), 1.5);
  // Without a host clock the time is the frame's seconds plus the third argument: 240 / 24 + 1.5 =
  // 11.5.
  EXPECT_FLOAT_EQ(as_float(p.crowd->get_parameter("specimen_time")), static_cast<float>(240.0 / 24.0 + 1.5));
  (void)w.apply_frame(2000.0, Vec3(0.0f), 0.5);
  // Frame 2000 counts as 1056, where the frames are held, and the clock wraps at 20 seconds: 1056
  // / 24 + 0.5 = 44.5, which leaves 4.5.
  EXPECT_FLOAT_EQ(as_float(p.crowd->get_parameter("specimen_time")),
                  static_cast<float>(std::fmod(1056.0 / 24.0 + 0.5, 20.0)));
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

TEST(LivingScaleDrive, RayQueriesMeetTheChannelAndForgetThePulseOnANewClock) {
  Probed p;
  LivingScaleWorld& w = p.w();
  (void)w.apply_frame(300.0, Vec3(0.0f), 0.0, 3.0);
  // Straight at a collar triangle from outside the cell, and away from it.
  const auto& c = w._collar;
  // Indices 300 to 302 are the corners of one triangle, and their mean lies inside it, away from
  // edges where a hit could go either way.
  const Vec3 target = (c.points[c.indices[300]] + c.points[c.indices[301]] + c.points[c.indices[302]]) / 3.0f;
  // Half a unit outwards along the line from the cell's centre, so the ray back to the target
  // comes in from outside.
  const Vec3 from = target + 0.5f * glm::normalize(target);
  EXPECT_TRUE(w.vestibule_blocked(from, target - from));
  EXPECT_FALSE(w.vestibule_blocked(from, from - target));
  // The queries have filled these points for clock 3.0.
  EXPECT_FALSE(w._barrel_points.empty());
  (void)w.apply_frame(300.0, Vec3(0.0f), 0.0, 3.5);
  // The frame is the same and just the clock has moved, so it is the clock that must empty them;
  // otherwise a query would meet the channel in its earlier pose.
  EXPECT_TRUE(w._barrel_points.empty());
  // Some part of the outer lip lies under the collar.
  int covered = 0;
  // Samples the lip's full circle in 96 steps of 3.75 degrees.
  for (int k = 0; k < 96; ++k) covered += w.outer_lip_covered(6.2831853f * k / 96.0f) ? 1 : 0;
  EXPECT_GT(covered, 0);
}

}  // namespace
}  // namespace orv::shell
