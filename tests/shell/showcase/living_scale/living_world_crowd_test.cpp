// The crowd and the nuclear sea: the three placement phases and their
// counts, the grid's placement against the plain walk, the Brownian motion
// texture, lanes, the sea's entrance ring, plumes and the protein envelope.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <set>

#include "engine/core/log.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader_library.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "tests/shell/showcase/living_scale/living_world_fixture.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

using Scene = test::LivingWorldScene;

// Checks the crowd, the sea and the baked motion against numbers worked out in the tests. The
// fixture's tests read one world built once for the suite, so a test that changes it must put it
// back, as the motion test does with thermal_fps. Tests that need other options, a partly built
// world or two worlds to compare make their own scenes. bin_strength reads single frequencies out
// of the motion texture, and the shader test at the end builds its programs without a world.
class LivingScaleCrowd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene_ = new Scene(Scene::Options{.kit = true});
    // The build runs before the first test, so the fixture's tests find the crowd, the sea and the
    // motion texture in place.
    scene_->world->build();
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }
  static LivingScaleWorld& w() { return *scene_->world; }
  static Scene* scene_;
};
Scene* LivingScaleCrowd::scene_ = nullptr;

TEST_F(LivingScaleCrowd, ThreePhasesFillEverySlotWithTheSpeciesCounts) {
  const auto& placed = w()._crowd_points;
  EXPECT_EQ(w()._crowd_failures, (std::array<int, 3>{0, 0, 0}));
  ASSERT_EQ(placed.size(), 1080u);
  std::array<int, 3> by_phase{};
  std::array<int, 6> by_species{};
  for (const auto& p : placed) {
    // Phases count from 1 and species from 0, so the phase alone is shifted to index its array.
    ++by_phase[p.phase - 1];
    ++by_species[p.species];
  }
  // The phases add up to the size asserted above: 192 + 704 + 184 = 1080.
  EXPECT_EQ(by_phase, (std::array<int, 3>{192, 704, 184}));
  EXPECT_EQ(by_species, LivingScaleWorld::CROWD_COUNTS);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    MultiMeshInstance* batch = w()._crowd_batches[i];
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->name(), "CytoplasmicProteins" + std::to_string(i));
    EXPECT_EQ(batch->parent(), w().macro_root);
    EXPECT_EQ(batch->multimesh()->instance_count(), LivingScaleWorld::CROWD_COUNTS[i]);
    // Members in placing order, and the culling box holds each one.
    int j = 0;
    for (const auto& p : placed)
      if (p.species == i) {
        // j counts the members of species i alone, so the n-th such point in placing order must
        // stand in slot n of that batch, compared without a tolerance.
        EXPECT_EQ(batch->multimesh()->instance_transform(j).origin, p.point);
        EXPECT_TRUE(batch->multimesh()->custom_aabb()->has_point(p.point));
        ++j;
      }
  }
  // Phase 3 keeps out of the tube that phase 2 fills; every point keeps
  // clear of the nucleus.
  for (const auto& p : placed) {
    if (p.phase == 3) {
      // The tube starts at z = 0.354 and is an ellipse across the axis, 0.34 wide in x and 0.34 x
      // 0.79 = 0.2686 in y. A point at (0, 0.2, 0.5) gives 0.2 / 0.79 = 0.253 and would count as
      // inside.
      EXPECT_FALSE(p.point.z >= 0.354f && std::hypot(p.point.x, p.point.y / 0.79f) < 0.34f);
    }
    // Dividing by the half-axes turns the ellipsoid into a unit sphere, so a length above 1 lies
    // outside it. On the axis it ends at 0.131 + 0.21 = 0.341; a point at z = 0.35 gives 0.219 /
    // 0.21 = 1.04 and passes.
    EXPECT_GT(glm::length((p.point - Vec3(0, 0, 0.131f)) / Vec3(0.2f, 0.16f, 0.21f)), 1.0f);
  }
}

TEST_F(LivingScaleCrowd, TheCornersOfThePictureFillOnlyBetweenTheMouthAndTheNucleusDepths) {
  // Phase 1's window along the axis: candidates nearer than 0.354 or beyond
  // 0.893 are tried again. Its corners do reach down to the window's edge.
  float lowest = 1.0f;
  // The start value of lowest, 1.0, lies above the window's far end at 0.893, so the first point
  // that keeps to the window replaces it.
  int corners = 0;
  for (const auto& p : w()._crowd_points) {
    if (p.phase != 1) continue;
    ++corners;
    lowest = std::min(lowest, p.point.z);
    EXPECT_GE(p.point.z, 0.354f) << p.point.x << " " << p.point.y;
    EXPECT_LE(p.point.z, 0.893f) << p.point.x << " " << p.point.y;
  }
  EXPECT_EQ(corners, 192);
  // The bounds in the loop would also hold for a narrower window; this one fails if the points no
  // longer come close to the near edge.
  EXPECT_LT(lowest, 0.36f);
}

TEST_F(LivingScaleCrowd, LanesOfTheInstances) {
  const MultiMesh& first = *w()._crowd_batches[0]->multimesh();
  // Lane n is expected as (n + 0.5) / 63 in x, with 1 as the upper end. Lane 0 gives about 0.008
  // and lane 19 about 0.31, while lane 63 would give 63.5 / 63 = 1.008 and is expected as exactly
  // 1.
  EXPECT_EQ(first.instance_custom_data(0), Vec4(0.5f / 63.0f, 0, 0, 0));
  // Instance 19 of species 0 rides lane (37 x 19) mod 64 = 63.
  EXPECT_EQ(first.instance_custom_data(19), Vec4(1.0f, 0, 0, 0));
  // Species 1 starts at lane 19.
  EXPECT_EQ(w()._crowd_batches[1]->multimesh()->instance_custom_data(0), Vec4(19.5f / 63.0f, 0, 0, 0));
  // The crowd's materials carry the motion.
  auto m = std::dynamic_pointer_cast<ShaderMaterial>(w()._crowd_batches[2]->material_override());
  ASSERT_NE(m, nullptr);
  // The parameter holds a pointer to the Texture base, so the cast is needed for the comparison,
  // which asks for the same texture object and not for equal pixels.
  EXPECT_EQ(m->get_parameter("brownian_motion"), ShaderValue(std::static_pointer_cast<Texture>(w()._motion)));
  // At 360 samples a second the 7200 ticks of a lane last 20 seconds.
  EXPECT_EQ(m->get_parameter("motion_sample_hz"), ShaderValue(360.0f));
  EXPECT_EQ(m->get_parameter("thermal_fps"), ShaderValue(90.0f));
  EXPECT_EQ(m->get_parameter("crowd"), ShaderValue(true));
}

// The magnitude of one frequency bin of a lane's x displacement.
double bin_strength(const Image& image, int lane, int bin) {
  // The pixels are read as four floats apiece, so the image must be in a 32-bit float format with
  // four channels.
  const auto* t = reinterpret_cast<const float*>(image.data().data());
  std::complex<double> sum = 0.0;
  for (int k = 0; k < LivingScaleWorld::MOTION_TICKS; ++k) {
    const double tau = 6.283185307179586 * k / LivingScaleWorld::MOTION_TICKS;
    // Lane n owns two rows: 2n holds its displacement and 2n + 1 its orientation. Lane 3 is
    // therefore read from row 6, and the factor 4 steps from pixel to pixel along its x channel.
    sum += static_cast<double>(t[(2 * lane * LivingScaleWorld::MOTION_TICKS + k) * 4]) *
           std::polar(1.0, -bin * tau);
  }
  // The sum runs over whole turns of the bin, so other whole-numbered bins cancel out. A cosine of
  // amplitude A in this bin comes back as A / 2.
  return std::abs(sum) / LivingScaleWorld::MOTION_TICKS;
}

TEST_F(LivingScaleCrowd, MotionPeaksAtHalfItsSpanWithUnitPeriodicTurnsAndFadesFastBands) {
  const Image& image = w()._motion->image();
  ASSERT_EQ(image.width(), 7200);
  // Two rows for each of the 64 lanes make 128.
  ASSERT_EQ(image.height(), 128);
  const auto* t = reinterpret_cast<const float*>(image.data().data());
  for (int lane = 0; lane < 64; ++lane) {
    SCOPED_TRACE(lane);
    Rng rng(27019 + 503 * lane);
    // The test repeats the lane's seed and takes the first number drawn as the span. A bake that
    // drew anything else before the span would fail here, though its motion might look the same.
    const double span = rng.randf_range(3.6, 6.4);
    double peak = 0.0;
    for (int k = 0; k < 7200; ++k) {
      const float* d = t + (2 * lane * 7200 + k) * 4;
      peak = std::max(peak, std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]));
      EXPECT_EQ(d[3], 0.0f);
      const float* q = t + ((2 * lane + 1) * 7200 + k) * 4;
      ASSERT_NEAR(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]), 1.0f, 1e-5f);
    }
    EXPECT_NEAR(peak, span / 2.0, 1e-5 * span);
    // The last tick leads smoothly into the first.
    const float* q_last = t + ((2 * lane + 1) * 7200 + 7199) * 4;
    const float* q_first = t + ((2 * lane + 1) * 7200) * 4;
    const float* q_next = t + ((2 * lane + 1) * 7200 + 1) * 4;
    // A quaternion and its negative are the same rotation, so the dot product is taken without its
    // sign. The result is 0 for equal orientations and grows with the angle between them.
    auto gap = [](const float* a, const float* b) {
      return std::abs(std::abs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]) - 1.0f);
    };
    // The step across the seam must be about as large as the first step inside the loop; a jump at
    // the wrap would show as a larger gap.
    EXPECT_NEAR(gap(q_last, q_first), gap(q_first, q_next), 2e-4f);
  }
  // At 90 the two fastest bins stay; at 24 they are gone, and so is the flutter.
  EXPECT_GT(bin_strength(image, 0, 263), 1e-4);
  EXPECT_GT(bin_strength(image, 0, 359), 1e-5);
  w().thermal_fps = 24.0;
  const std::shared_ptr<Texture2D> slow = w()._brownian_motion();
  // The rate goes back before the checks, so the shared world is restored whatever they find.
  w().thermal_fps = 90.0;
  EXPECT_LT(bin_strength(slow->image(), 0, 263), 1e-7);
  EXPECT_LT(bin_strength(slow->image(), 0, 359), 1e-7);
  EXPECT_GT(bin_strength(slow->image(), 0, 103), 1e-3);
  // Without the flutter the orientation rows differ from the 90 bake,
  // and the displacement rows of the low bins do not.
  const auto* s = reinterpret_cast<const float*>(slow->image().data().data());
  // An offset of 7200 * 4 floats skips row 0, so this compares lane 0's orientation row.
  EXPECT_NE(std::memcmp(s + 7200 * 4, t + 7200 * 4, 7200 * 4 * sizeof(float)), 0);
  EXPECT_NEAR(bin_strength(slow->image(), 0, 3), bin_strength(image, 0, 3), 1e-3);
}

TEST_F(LivingScaleCrowd, TheSeaRingsTheApproachAndThePlumesFillTheirLoops) {
  ASSERT_NE(w()._sea, nullptr);
  EXPECT_EQ(w()._sea->name(), "NuclearSea");
  EXPECT_EQ(w()._sea->parent(), w().deep_core_root);
  EXPECT_EQ(w()._sea->scale(), Vec3(0.001f));
  ASSERT_EQ(w()._sea_batches.size(), 6u);
  // The sea node is scaled by 0.001, so a point of the deep core is multiplied by 1000 to stand in
  // the sea's own units.
  const Vec3 origin = Journey::core_point(Journey::ATOM_ANCHOR) * 1000.0f;
  const float nm = static_cast<float>(10.0 * DnaReplisomeClimax::ANGSTROM);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    MultiMeshInstance* batch = w()._sea_batches[i];
    EXPECT_EQ(batch->name(), LivingScaleWorld::SEA_SPECIES[i].id);
    const MultiMesh& mm = *batch->multimesh();
    ASSERT_EQ(mm.instance_count(), 150);
    // The guard from the lobes' own box.
    Vec3 far(0.0f);
    // far gathers the largest absolute coordinate on each axis, so its length reaches the corner
    // of a box centred on the origin and no vertex lies farther out.
    for (const Vec3& p : mm.mesh()->surface(0)->arrays.positions) far = glm::max(far, glm::abs(p));
    const float guard = nm * (glm::length(far) + 2.0f);
    for (int j = 0; j < 4; ++j) {
      const Vec3 p = mm.instance_transform(j).origin - origin;
      // The first four members step inwards by 3.8 and the species are staggered by 0.26, so the
      // depths run from 31 for the first of species 0 to 31 - 11.4 - 1.3 = 18.3 for the last of
      // species 5.
      EXPECT_NEAR(p.z, 31.0f - 3.8f * j - 0.26f * i, 1e-4f) << j;
      // The guard is added to the radius, so a larger protein stands farther from the axis. Odd
      // members stand another 1.2 out.
      EXPECT_NEAR(std::hypot(p.x, p.y), 4.25f + guard + 1.2f * (j % 2), 1e-4f) << j;
    }
    for (int j = 0; j < 150; ++j) EXPECT_EQ(mm.instance_custom_data(j).z, j < 28 ? 1.0f : 0.0f) << j;
  }
  ASSERT_NE(w()._deep_reveal, nullptr);
  EXPECT_EQ(w()._deep_reveal->name(), "TranscriptionPlumes");
  EXPECT_EQ(w()._deep_reveal->multimesh()->instance_count(), 116);
  ASSERT_NE(w()._tapestry, nullptr);
  EXPECT_EQ(w()._tapestry->name(), "NuclearTapestry");
  EXPECT_EQ(w()._tapestry->mesh()->aabb().size, Vec3(56.0f));
  EXPECT_EQ(w()._veil->render_priority(), -25);
  // The value is kept in a local because get_if returns a pointer into it, which would dangle if
  // it were taken from a temporary.
  const ShaderValue atlas_value = w()._veil->get_parameter("chromatin_atlas");
  auto atlas = std::get_if<std::shared_ptr<Texture>>(&atlas_value);
  ASSERT_NE(atlas, nullptr);
  auto layers = std::dynamic_pointer_cast<Texture2DArray>(*atlas);
  ASSERT_NE(layers, nullptr);
  EXPECT_EQ(layers->layer_count(), 3);
  EXPECT_EQ(layers->width(), 512);
  EXPECT_TRUE(layers->layer(0).has_mipmaps());
}

TEST(LivingScaleEnvelope, FewDistinctVerticesRepeatCentresWithEmptyLobes) {
  SurfaceArrays a;
  for (int i = 0; i < 10; ++i) a.positions.emplace_back(0.1f * i, 0.0f, 0.0f);
  // Nine indices make three triangles, and the tenth vertex belongs to none of them.
  a.indices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  auto source = std::make_shared<Mesh>();
  ASSERT_EQ(source->try_add_surface(PrimitiveType::Triangles, a), Error::Ok);
  const auto envelope = LivingScaleWorld::_protein_envelope(*source);
  ASSERT_NE(envelope, nullptr);
  const SurfaceArrays& e = envelope->surface(0)->arrays;
  // Sixty lobes are written whatever the source holds, with four vertices and two triangles
  // apiece: 60 x 4 = 240 and 60 x 6 = 360.
  ASSERT_EQ(e.positions.size(), 240u);
  ASSERT_EQ(e.indices.size(), 360u);
  int empty = 0;
  std::set<std::array<float, 3>> distinct;
  for (int lobe = 0; lobe < 60; ++lobe) {
    const Vec3 c = e.positions[4 * lobe];
    distinct.insert({c.x, c.y, c.z});
    if (e.uvs[4 * lobe] == Vec2(0.0f)) ++empty;
    // Index blocks advance by 6 and vertex blocks by 4, so for lobe 7 entry 43 must name vertex
    // 29.
    EXPECT_EQ(e.indices[6 * lobe + 1], static_cast<std::uint32_t>(4 * lobe + 1));
  }
  EXPECT_LE(distinct.size(), 10u);
  // Ten source vertices can fill at most ten lobes, which leaves 50 of the 60 with zero uvs.
  EXPECT_GE(empty, 50);
  EXPECT_TRUE(envelope->aabb().is_equal_approx(source->aabb()));
}

TEST(LivingScaleCrowdBatches, ASpeciesWithoutMembersGetsNoBatchAndOneLine) {
  Scene s(Scene::Options{.kit = true});
  // Stopping one step short of the ten run elsewhere lets the test place the crowd and make its
  // batches by hand, and take species 3 away in between.
  s.run_steps(0, 9);
  LivingScaleWorld& w = *s.world;
  w._place_crowd();
  std::erase_if(w._crowd_points, [](const LivingScaleWorld::Placed& p) { return p.species == 3; });
  // The capture starts after the placement, so messages from that phase do not enter the counts.
  log::Capture capture(true);
  w._make_crowd_batches();
  EXPECT_EQ(capture.matching("ERROR: V15 crowd species crowd_timeless_7pfo has no member").size(), 1u);
  // The shorter text matches any error with this prefix, so the missing species must be reported
  // once and nothing else beside it.
  EXPECT_EQ(capture.matching("ERROR: V15").size(), 1u);
  EXPECT_EQ(w._crowd_batches[3], nullptr);
  EXPECT_EQ(w.macro_root->find_child("CytoplasmicProteins3"), nullptr);
  for (int i : {0, 1, 2, 4, 5}) EXPECT_NE(w._crowd_batches[i], nullptr) << i;
}

TEST(LivingScaleCrowdBatches, AHeadsetViewportTakesTheLightCrowd) {
  Scene s(Scene::Options{.managed = false, .xr = true, .kit = true});
  s.run_steps(0, 10);
  LivingScaleWorld& w = *s.world;
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(w._crowd_batches[i], nullptr);
    EXPECT_EQ(w._crowd_batches[i]->multimesh()->mesh(), w.kit.mesh(LivingScaleWorld::CROWD_IDS[i], 72)) << i;
  }
  // If both detail levels gave the same mesh, the comparisons in this test could not tell the
  // light crowd from the full one.
  EXPECT_NE(w.kit.mesh(LivingScaleWorld::CROWD_IDS[0], 72), w.kit.mesh(LivingScaleWorld::CROWD_IDS[0], 224));
  Scene desk(Scene::Options{.kit = true});
  desk.run_steps(0, 10);
  EXPECT_EQ(desk.world->_crowd_batches[0]->multimesh()->mesh(),
            desk.world->kit.mesh(LivingScaleWorld::CROWD_IDS[0], 224));
}

TEST(LivingScaleCrowdGrid, TheGridPlacesTheCrowdAsThePlainWalkDoes) {
  Scene grid(Scene::Options{.kit = true}), plain(Scene::Options{.kit = true});
  // The switch must be set before the steps run, since the placement happens within them.
  plain.world->_crowd_grid = false;
  grid.run_steps(0, 10);
  plain.run_steps(0, 10);
  // Without this size check two empty crowds would compare equal and pass.
  ASSERT_EQ(grid.world->_crowd_points.size(), 1080u);
  EXPECT_EQ(grid.world->_crowd_points, plain.world->_crowd_points);
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

class LivingSeaShaders : public test::ShowcaseRender {};

// The hub, the plumes, the veil and the protein shader with and without
// the sea's define: each builds through EGL and declares what the world sets.
TEST_F(LivingSeaShaders, EachBuildsAndDeclaresTheParametersTheWorldSets) {
  // A fatal failure inside a helper returns from the helper alone, so the macro is needed to stop
  // the test before it uses a view that did not open.
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  auto& library = ShaderLibrary::of(t.tree());
  const auto protein = library.load("showcase/living_scale/living_protein");
  ASSERT_NE(protein, nullptr);
  struct Case {
    const char* label;
    std::shared_ptr<Shader> shader;
    std::vector<const char*> uniforms;
  };
  const Case cases[] = {
      {"fold", library.load(LivingScaleWorld::FOLD_SHADER), {"haze_color", "haze_clear", "haze_density"}},
      {"bokeh", library.load(LivingScaleWorld::BOKEH_SHADER), {"reveal", "t"}},
      {"tapestry", library.load(LivingScaleWorld::TAPESTRY_SHADER), {"chromatin_atlas", "reveal", "t"}},
      {"protein",
       protein,
       {"brownian_motion", "motion_sample_hz", "motion_contains_thermal_bands", "thermal_fps", "thermal_diameter_nm",
        "specimen_time", "crowd", "tone"}},
      {"sea protein", protein->with_define("TAPESTRY_REVEAL"), {"species_edge", "brownian_motion", "crowd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NE(c.shader, nullptr);
    // The message is read only when the assertion fails, so error() is not followed for a good
    // shader.
    ASSERT_TRUE(c.shader->ok()) << c.shader->error()->message;
    const gl::ShaderBuild built = gl->build_shader(*c.shader);
    EXPECT_TRUE(built.ok) << built.message;
    for (const char* name : c.uniforms) EXPECT_NE(c.shader->find_uniform(name), nullptr) << name;
  }
  // The uniform stands behind the define, and making the variant must leave the plain shader as it
  // was.
  EXPECT_EQ(protein->find_uniform("species_edge"), nullptr);
}

}  // namespace
}  // namespace orv::shell
