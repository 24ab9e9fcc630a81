// The environment's volumetric fog: every ray of the view marched from the
// eye to what it meets, or to the fog's length, through fog of one density
// that scatters the ambient light and the lights' and gives off its own.
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "engine/render/environment.h"
#include "engine/scene/light.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_answers.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;
using orv::test::near_rgba;
using orv::test::Rgba8;
using orv::test::rgba8;

namespace {

// The eye at the origin looking down -z over a black background, white
// ambient light, and unshaded walls added by the test.
struct FogView : GlScene {
  Camera* cam = nullptr;
  std::shared_ptr<Environment> env = std::make_shared<Environment>();
  explicit FogView(bool linear = false) {
    env->adjustment_enabled = linear;
    env->background = BackgroundMode::Color;
    env->background_color = Color(0, 0, 0);
    env->ambient_source = AmbientSource::Color;
    env->ambient_color = Color(1, 1, 1);
    root()->make_child<WorldEnvironment>(env);
    cam = camera(Vec3(0.0f), Vec3(0, 0, -1));
  }
  void wall(const Color& c, const Vec3& at, float size) { quad(unshaded(c), at, Vec2(size)); }
  // The pixel a world point lands on.
  Rgba8 at(const Image& img, const Vec3& world) const {
    const Vec2 p = cam->unproject_position(world);
    return rgba8(img, int(p.x), int(p.y));
  }
};

Rgba8 display(const Vec3& linear) {
  return rgba8(Color(std::min(linear.x, 1.0f), std::min(linear.y, 1.0f), std::min(linear.z, 1.0f)).linear_to_srgb());
}

}  // namespace

TEST(GlVolumetricFog, FarWallsAreFoggedMoreThanNearOnesAsFarAsTheFogReaches) {
  // A white wall 2 m off and one 6 m off, and sky above. Fog of density s
  // over d metres leaves t = exp(-s d) of the wall and adds
  // (albedo x ambient x inject x s + emission) (1 - t) / s.
  struct Case {
    const char* what;
    void (*setup)(Environment&);
  };
  const Case cases[] = {
      {"off", [](Environment& e) { e.volumetric_fog_enabled = false; }},
      {"blue fog", [](Environment&) {}},
      {"steps alike along the ray", [](Environment& e) { e.volumetric_fog_detail_spread = 1.0f; }},
      {"steps crowded near the eye", [](Environment& e) { e.volumetric_fog_detail_spread = 4.0f; }},
      {"3 m long", [](Environment& e) { e.volumetric_fog_length = 3.0f; }},
      {"no ambient light taken in", [](Environment& e) { e.volumetric_fog_ambient_inject = 0.0f; }},
      {"green emission, black albedo",
       [](Environment& e) {
         e.volumetric_fog_albedo = Color(0, 0, 0);
         e.volumetric_fog_emission = Color(0, 1, 0);
         e.volumetric_fog_emission_energy = 0.05f;
       }},
      {"half over the sky", [](Environment& e) { e.volumetric_fog_sky_affect = 0.5f; }},
      {"no density", [](Environment& e) { e.volumetric_fog_density = 0.0f; }},
  };
  struct Target {
    const char* what;
    bool linear;
    int msaa;
  };
  const Target targets[] = {{"display target", false, 0}, {"linear target", true, 0}, {"multisampled", false, 4}};
  const Vec3 near_point(-1.0f, 0.0f, -2.0f), far_point(2.0f, 0.0f, -6.0f), sky_point(0.0f, 3.5f, -6.0f);
  for (const Case& c : cases)
    for (const Target& t : targets) {
      SCOPED_TRACE(std::string(c.what) + ", " + t.what);
      FogView s(t.linear);
      ASSERT_NE(s.gl, nullptr);
      ASSERT_EQ(s.main()->set_msaa(t.msaa), Error::Ok);
      s.wall(Color(1, 1, 1), Vec3(-1, 0, -2), 1.6f);
      s.wall(Color(1, 1, 1), Vec3(2, 0, -6), 3.0f);
      Environment& e = *s.env;
      e.volumetric_fog_enabled = true;
      e.volumetric_fog_density = 0.25f;
      e.volumetric_fog_albedo = Color(0, 0, 1);
      e.volumetric_fog_ambient_inject = 1.0f;
      e.volumetric_fog_length = 64.0f;
      c.setup(e);
      const Image img = s.render();
      EXPECT_EQ(s.gl->stats(s.main()->id()).draw_calls, e.volumetric_fog_enabled ? 3 : 2) << "the walls and the fog";
      const Color a = e.volumetric_fog_albedo.srgb_to_linear(), em = e.volumetric_fog_emission.srgb_to_linear();
      const Vec3 gain = Vec3(a.r, a.g, a.b) * e.volumetric_fog_ambient_inject +
                        Vec3(em.r, em.g, em.b) * e.volumetric_fog_emission_energy / std::max(e.volumetric_fog_density, 1e-6f);
      auto seen = [&](const Vec3& p, float behind, float over) {
        // Metres of fog: along the ray as far as the length's view depth.
        const float metres = e.volumetric_fog_enabled ? glm::length(p) * std::min(1.0f, e.volumetric_fog_length / -p.z) : 0.0f;
        const float left = std::exp(-e.volumetric_fog_density * metres);
        return display(Vec3(behind) * (1.0f - over + over * left) + gain * over * (1.0f - left));
      };
      EXPECT_TRUE(near_rgba(s.at(img, near_point), seen(near_point, 1.0f, 1.0f), 8)) << "the near wall";
      EXPECT_TRUE(near_rgba(s.at(img, far_point), seen(far_point, 1.0f, 1.0f), 8)) << "the far wall";
      // The sky behind: as far as the length (6 m of view depth there when
      // it is longer, as the probe stands there), by the sky affect.
      const float over = e.volumetric_fog_sky_affect;
      const Vec3 sky_at = sky_point * (std::min(e.volumetric_fog_length, 64.0f) / 6.0f);
      EXPECT_TRUE(near_rgba(s.at(img, sky_point), seen(sky_at, 0.0f, over), 8)) << "the sky";
    }
  // An orthogonal view's rays run parallel: as many metres of fog as of depth.
  FogView s;
  ASSERT_NE(s.gl, nullptr);
  s.cam->set_projection(Camera::Projection::Orthogonal);
  s.cam->set_size(6.0f);
  s.wall(Color(1, 1, 1), Vec3(-1, 0, -2), 1.6f);
  s.wall(Color(1, 1, 1), Vec3(1.5f, 0, -6), 2.0f);
  s.env->volumetric_fog_enabled = true;
  s.env->volumetric_fog_density = 0.25f;
  s.env->volumetric_fog_albedo = Color(0, 0, 1);
  s.env->volumetric_fog_ambient_inject = 1.0f;
  const Image img = s.render();
  for (float depth : {2.0f, 6.0f}) {
    SCOPED_TRACE(depth);
    const float left = std::exp(-0.25f * depth);
    EXPECT_TRUE(near_rgba(s.at(img, Vec3(depth < 3.0f ? -1.0f : 1.5f, 0, -depth)), display(Vec3(left, left, 1.0f)), 8));
  }
}

TEST(GlVolumetricFog, ALampInTheFogLightsItAroundItself) {
  // Fog of white albedo taking no ambient light in front of a black wall:
  // what shows is the light the lamps send into it.
  struct Case {
    const char* what;
    float fog_energy;
    Color colour;
    bool lit;
  };
  const Case cases[] = {
      {"a red lamp", 1.0f, Color(1, 0, 0), true},
      {"a red lamp that leaves fog alone", 0.0f, Color(1, 0, 0), false},
      {"a green lamp sending four times its light", 4.0f, Color(0, 1, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FogView s;
    ASSERT_NE(s.gl, nullptr);
    s.wall(Color(0, 0, 0), Vec3(0, 0, -8), 30.0f);
    s.env->volumetric_fog_enabled = true;
    s.env->volumetric_fog_density = 0.3f;
    s.env->volumetric_fog_albedo = Color(1, 1, 1);
    s.env->volumetric_fog_ambient_inject = 0.0f;
    auto* lamp = s.root()->make_child<Light>(Light::Kind::Omni);
    lamp->set_position(Vec3(0, 0, -3));
    lamp->color = c.colour;
    lamp->range = 1.5f;
    lamp->volumetric_fog_energy = c.fog_energy;
    const Image img = s.render();
    const Rgba8 through = s.at(img, Vec3(0, 0, -8)), beside = s.at(img, Vec3(5, 4, -8));
    const int here = std::max(through.r, through.g), there = std::max(beside.r, beside.g);
    EXPECT_EQ(beside.b, 0);
    EXPECT_LE(there, 2) << "a ray that passes out of the lamp's reach stays dark";
    if (c.lit) {
      EXPECT_GT(here, 60) << "the ray through the lamp";
      EXPECT_EQ(through.r > through.g, c.colour.r > c.colour.g) << "in the lamp's colour";
      EXPECT_LE(through.b, 2);
    } else {
      EXPECT_LE(here, 2);
    }
  }
  // More fog energy, more light: the green lamp at 4 outshines it at 1.
  auto green_at = [](float energy) {
    FogView s;
    EXPECT_NE(s.gl, nullptr);
    if (!s.gl) return 0;
    s.wall(Color(0, 0, 0), Vec3(0, 0, -8), 30.0f);
    s.env->volumetric_fog_enabled = true;
    s.env->volumetric_fog_density = 0.3f;
    auto* lamp = s.root()->make_child<Light>(Light::Kind::Omni);
    lamp->set_position(Vec3(0, 0, -3));
    lamp->color = Color(0, 1, 0);
    lamp->energy = 0.2f;
    lamp->range = 1.5f;
    lamp->volumetric_fog_energy = energy;
    return s.at(s.render(), Vec3(0, 0, -8)).g;
  };
  EXPECT_GT(green_at(4.0f), green_at(1.0f) + 20);
}

TEST(GlVolumetricFog, AnisotropicFogShinesLookingTowardTheSunAndDimsLookingAway) {
  // A white sun behind the eye shining along -z, fog 10 m long over the
  // sky: the light scattered toward the eye by the Henyey-Greenstein phase,
  // 1 when the fog scatters alike every way.
  struct Case {
    float anisotropy;
    float toward, away;  // the phase's factor looking toward the sun and away
  };
  const Case cases[] = {
      {0.0f, 1.0f, 1.0f},
      {0.5f, 1.5f / 0.25f, 0.5f / 2.25f},
      {-0.5f, 0.5f / 2.25f, 1.5f / 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anisotropy);
    for (bool toward : {true, false}) {
      SCOPED_TRACE(toward ? "toward" : "away");
      FogView s;
      ASSERT_NE(s.gl, nullptr);
      s.env->volumetric_fog_enabled = true;
      s.env->volumetric_fog_density = 0.1f;
      s.env->volumetric_fog_albedo = Color(0.2f, 0.2f, 0.2f).linear_to_srgb();
      s.env->volumetric_fog_ambient_inject = 0.0f;
      s.env->volumetric_fog_length = 10.0f;
      s.env->volumetric_fog_anisotropy = c.anisotropy;
      auto* sun = s.root()->make_child<Light>(Light::Kind::Directional);
      sun->look_at_from_position(Vec3(0.0f), Vec3(0, 0, -1));
      s.cam->look_at_from_position(Vec3(0.0f), Vec3(0, 0, toward ? 1.0f : -1.0f));
      const float phase = toward ? c.toward : c.away;
      const float lit = 0.2f * phase * (1.0f - std::exp(-1.0f));
      EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), display(Vec3(lit)), 8));
    }
  }
}

TEST(GlVolumetricFog, EachEyeOfAStereoViewIsFoggedInItsOwnHalf) {
  // A white wall 4 m off: each eye sees exp(-0.25 x 4) of it through its
  // own fog, and nothing of the other eye's drawing is lost.
  FogView s;
  ASSERT_NE(s.gl, nullptr);
  ASSERT_EQ(s.cam->set_stereo(0.064f), Error::Ok);
  s.wall(Color(1, 1, 1), Vec3(0, 0, -4), 40.0f);
  s.env->volumetric_fog_enabled = true;
  s.env->volumetric_fog_density = 0.25f;
  s.env->volumetric_fog_albedo = Color(0, 0, 0);
  const Image img = s.render();
  EXPECT_EQ(s.gl->stats(s.main()->id()).draw_calls, 4) << "the wall and the fog, once an eye";
  const float left = std::exp(-1.0f);
  for (int x : {16, 48}) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(near_rgba(rgba8(img, x, 32), display(Vec3(left)), 8)) << "an eye's middle";
  }
  // Toward its outer edge an eye's ray is longer, so more fogged.
  EXPECT_LT(rgba8(img, 1, 32).g, rgba8(img, 16, 32).g);
  EXPECT_LT(rgba8(img, 62, 32).g, rgba8(img, 48, 32).g);
}

// Each answer asked of a driver with a thread of its own has the caller's
// thread carry out the draws still queued (and the software renderer make
// their code there): once the fog has drawn, a frame of it asks GL nothing.
TEST(GlVolumetricFog, AFrameAfterTheFirstAsksTheDriverNothing) {
  FogView s;
  ASSERT_NE(s.gl, nullptr);
  s.wall(Color(1, 1, 1), Vec3(-1, 0, -2), 1.6f);
  s.env->volumetric_fog_enabled = true;
  s.env->volumetric_fog_density = 0.25f;
  s.env->volumetric_fog_length = 64.0f;
  s.env->volumetric_fog_ambient_inject = 1.0f;
  const Image first = s.render();
  ASSERT_FALSE(first.is_empty());
  const orv::test::Redrawn again = orv::test::redrawn(s);
  EXPECT_EQ(again.asked, 0) << "uniform locations, the viewport or new names asked of GL again";
  EXPECT_TRUE(near_rgba(rgba8(again.image, 32, 32), rgba8(first, 32, 32), 1)) << "and the fog is drawn as before";
}
