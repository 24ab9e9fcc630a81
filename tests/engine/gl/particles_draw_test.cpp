// Particles simulated on the processor and drawn as instances.
#include <algorithm>
#include <memory>

#include "engine/scene/cpu_particles.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;

namespace {

// A lamp's rain: 168 drops living 0.75 s, falling from a flat box.
CpuParticles* rain(Node* parent) {
  auto* p = parent->make_child<CpuParticles>("Rain");
  EXPECT_EQ(p->set_amount(168), Error::Ok);
  EXPECT_EQ(p->set_lifetime(0.75f), Error::Ok);
  // As long as one lifetime, so a restart leaves every drop already born instead of a stream still
  // filling up.
  p->preprocess = 0.75f;
  p->emission_box_extents = Vec3(1.65f, 0.3f, 1.65f);
  p->direction = Vec3(-0.14f, -1.0f, 0.065f);
  p->spread = 3.5f;
  p->initial_velocity_min = 4.1f;
  p->initial_velocity_max = 5.3f;
  p->gravity = Vec3(0.0f, -2.4f, 0.0f);
  p->visibility_aabb = Aabb(Vec3(-2.5f, -5.0f, -2.0f), Vec3(4.7f, 5.4f, 4.3f));
  // A fixed seed makes the drops repeat, which the golden picture and the comparison of two
  // systems below depend on.
  p->seed = 7;
  p->set_draw_pass_mesh(primitives::box({.size = Vec3(0.05f, 0.15f, 0.05f)}));
  p->set_material_override(GlScene::unshaded(Color(1, 1, 1)));
  // Comes after the settings, since the restart is what runs the pre-simulation with them.
  p->restart();
  return p;
}

}  // namespace

TEST(GlParticles, APreSimulatedSystemShowsItsFullStreamOnTheFirstFrame) {
  GlScene s(Vec2i(96, 96));
  ASSERT_NE(s.gl, nullptr);
  CpuParticles* p = rain(s.root());
  Camera* cam = s.camera(Vec3(0, -1.5f, 9), Vec3(0, -1.5f, 0));
  EXPECT_EQ(p->alive_count(), 168) << "one lifetime of pre-simulation: every drop is out";
  // Ages are spread over the whole lifetime, so drops are at every height.
  float low = 1e9f, high = -1e9f, oldest = 0.0f, youngest = 1.0f;
  for (const CpuParticles::Particle& d : p->particles()) {
    low = std::min(low, d.position.y), high = std::max(high, d.position.y);
    oldest = std::max(oldest, d.age), youngest = std::min(youngest, d.age);
  }
  // Births lie about 0.75 / 168 = 0.0045 s apart, so both age limits leave room for several drops.
  EXPECT_GT(oldest, 0.7f);
  EXPECT_LT(youngest, 0.05f);
  // In a full lifetime a drop falls roughly 3.7 to 4.6 m, 0.5 * 2.4 * 0.75^2 = 0.675 m of it from
  // gravity, starting within 0.3 m of y = 0.
  EXPECT_LT(low, -3.5f);
  EXPECT_GT(high, -0.5f);

  const Image img = s.render();
  orv::test::keep_artefact(img, "rain_first_frame.png");
  orv::test::expect_matches_golden(img, "rain_first_frame.png");
  const gl::DrawStats st = s.gl->stats(s.main()->id());
  EXPECT_EQ(st.instances, 168);
  EXPECT_EQ(st.draw_calls, 1) << "all drops in one instanced draw";
  // Drops show near the top and near the bottom of the stream.
  auto lit_rows = [&](float y0, float y1) {
    int lit = 0;
    // Image rows count downward, so the upper height y1 gives the first row and y0 the last.
    const int r0 = int(cam->unproject_position(Vec3(0, y1, 0)).y), r1 = int(cam->unproject_position(Vec3(0, y0, 0)).y);
    for (int y = std::max(0, r0); y <= std::min(95, r1); ++y)
      for (int x = 0; x < 96; ++x) lit += orv::test::brightness(img, x, y) > 1.5f;
    return lit;
  };
  EXPECT_GT(lit_rows(-1.0f, 0.3f), 0);
  EXPECT_GT(lit_rows(-4.5f, -3.0f), 0);
}

TEST(GlParticles, TheSystemAdvancesWithTheFrameTimeAndRepeatsItself) {
  SceneTree tree{std::make_unique<ManualClock>()};
  CpuParticles* a = rain(tree.root());
  a->preprocess = 0.0f;
  // The helper has already restarted with 0.75 s of pre-simulation; this second restart takes the
  // system back to time zero.
  a->restart();
  EXPECT_EQ(a->alive_count(), 1) << "the first drop is born at once";
  a->advance(0.375);
  EXPECT_NEAR(a->alive_count(), 84, 1) << "half a lifetime: half the drops";
  // The step is in milliseconds: 0.375 s + 0.125 s = 0.5 s, and 168 * 0.5 / 0.75 = 112 drops.
  tree.step(125.0);
  EXPECT_NEAR(a->time(), 0.5, 1e-6) << "the tree's frame time moves it on";
  EXPECT_NEAR(a->alive_count(), 112, 1);
  // The same seed gives the same drops; another seed others.
  CpuParticles* b = rain(tree.root());
  // Reaches 0.5 s by pre-simulation alone, while the first system got there by an advance and a
  // tree step. The exact comparison of positions holds only if both routes give the same result.
  b->preprocess = 0.5f;
  b->restart();
  ASSERT_EQ(b->particles().size(), a->particles().size());
  EXPECT_EQ(b->particles()[10].position, a->particles()[10].position);
  b->seed = 8;
  b->restart();
  EXPECT_NE(b->particles()[10].position, a->particles()[10].position);
  // Drops fall along the direction and under gravity.
  const CpuParticles::Particle& d = a->particles()[0];
  // Even the slowest start, 4.1 m/s tilted about 12 degrees from vertical, keeps just over 4.0 m/s
  // downward before gravity adds to it.
  EXPECT_LT(d.velocity.y, -4.0f);
  // A refused value must leave the old one in place, hence the check for 168 afterwards.
  EXPECT_EQ(a->set_amount(0), Error::InvalidParameter);
  EXPECT_EQ(a->set_lifetime(0.0f), Error::InvalidParameter);
  EXPECT_EQ(a->amount(), 168);
}
