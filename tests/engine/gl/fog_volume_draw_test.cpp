// Fog volumes drawn over the opaque pass: a box or an ellipsoid of fog lies
// over what is behind it, stops at what is in front of it, and takes its
// density, albedo and emission from a fog material or a fog shader.
#include <cmath>
#include <memory>
#include <string>

#include "engine/render/environment.h"
#include "engine/render/fog_material.h"
#include "engine/render/shader.h"
#include "engine/scene/fog_volume.h"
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

// A white wall 4 m down -z seen from the origin, with no ambient light, so
// that fog of black albedo only hides it and emission alone shows. With
// `linear` the view draws into a linear target (through identity
// adjustments) rather than the display's.
struct FogRoom : GlScene {
  Camera* cam = nullptr;
  explicit FogRoom(bool linear = false) {
    auto env = std::make_shared<Environment>();
    env->adjustment_enabled = linear;
    env->background = BackgroundMode::Color;
    env->background_color = Color(0, 0, 0);
    env->ambient_source = AmbientSource::Disabled;
    root()->make_child<WorldEnvironment>(env);
    cam = camera(Vec3(0.0f), Vec3(0, 0, -1));
    quad(unshaded(Color(1, 1, 1)), Vec3(0, 0, -4), Vec2(20.0f));
  }
  FogVolume* volume(const Vec3& at, const Vec3& size, std::shared_ptr<Material> m,
                    FogVolume::Shape shape = FogVolume::Shape::Box) {
    auto* v = root()->make_child<FogVolume>();
    v->set_position(at);
    v->size = size;
    v->shape = shape;
    v->material = std::move(m);
    return v;
  }
  // The pixel a world point lands on.
  Rgba8 at(const Image& img, const Vec3& world) const {
    const Vec2 p = cam->unproject_position(world);
    return rgba8(img, int(p.x), int(p.y));
  }
};

std::shared_ptr<FogMaterial> fog(float density, const Color& albedo, const Color& emission = Color(0, 0, 0)) {
  auto m = std::make_shared<FogMaterial>();
  m->density = density;
  m->albedo = albedo;
  m->emission = emission;
  m->edge_fade = 0.0f;
  return m;
}

}  // namespace

TEST(GlFogVolumes, ABoxOfFogDarkensOrTintsTheWallBehindItAndNothingBesideIt) {
  struct Case {
    const char* what;
    std::shared_ptr<Material> material;
    Rgba8 through;  // the wall seen through the box's middle (1 m of fog)
    int tolerance;
  };
  const Case cases[] = {
      // exp(-4) of the wall's light is left.
      {"black fog hides the wall", fog(4.0f, Color(0, 0, 0)), {36, 36, 36, 255}, 8},
      // exp(-2) of the wall, plus 2 (1 - exp(-2)) / 2 of red light.
      {"red emission tints it", fog(2.0f, Color(0, 0, 0), Color(2, 0, 0)), {255, 103, 103, 255}, 12},
      {"no density leaves it", fog(0.0f, Color(0, 0, 0)), {255, 255, 255, 255}, 2},
  };
  struct Target {
    const char* what;
    bool linear;
    int msaa;
  };
  const Target targets[] = {{"display target", false, 0}, {"linear target", true, 0}, {"multisampled", false, 4}};
  for (const Case& c : cases)
    for (const Target& t : targets) {
      SCOPED_TRACE(std::string(c.what) + ", " + t.what);
      FogRoom s(t.linear);
      ASSERT_NE(s.gl, nullptr);
      ASSERT_EQ(s.main()->set_msaa(t.msaa), Error::Ok);
      FogVolume* v = s.volume(Vec3(0, 0, -2), Vec3(1.0f), c.material);
      const Image img = s.render();
      // The wall and the volume, one draw each.
      EXPECT_EQ(s.gl->stats(s.main()->id()).draw_calls, 2);
      EXPECT_EQ(s.gl->stats(s.main()->id()).objects, 2);
      EXPECT_TRUE(near_rgba(s.at(img, Vec3(0, 0, -4)), c.through, c.tolerance));
      // Beside the box the wall is as it was.
      EXPECT_TRUE(near_rgba(rgba8(img, 2, 2), {255, 255, 255, 255}, 2));
      EXPECT_TRUE(near_rgba(rgba8(img, 61, 32), {255, 255, 255, 255}, 2));
      // A hidden volume draws nothing.
      v->set_visible(false);
      EXPECT_TRUE(near_rgba(s.at(s.render(), Vec3(0, 0, -4)), {255, 255, 255, 255}, 2));
    }
}

// Each answer asked of a driver with a thread of its own has the caller's
// thread carry out the draws still queued (and the software renderer make
// their code there): once a lit volume has drawn, a frame of it asks GL
// nothing, and draws what it drew.
TEST(GlFogVolumes, AFrameAfterTheFirstAsksTheDriverNothing) {
  for (const bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear target" : "display target");
    FogRoom s(linear);
    ASSERT_NE(s.gl, nullptr);
    (void)s.volume(Vec3(0, 0, -2), Vec3(1.0f), fog(2.0f, Color(1, 1, 1), Color(0.5f, 0, 0)));
    auto* lamp = s.root()->make_child<Light>(Light::Kind::Omni);
    lamp->set_position(Vec3(0, 0, -1.5f));
    lamp->color = Color(0, 1, 0);
    const Image first = s.render();
    ASSERT_FALSE(first.is_empty());
    const orv::test::Redrawn again = orv::test::redrawn(s);
    EXPECT_EQ(again.asked, 0) << "uniform locations or new names asked of GL again";
    EXPECT_TRUE(near_rgba(s.at(again.image, Vec3(0, 0, -4)), s.at(first, Vec3(0, 0, -4)), 1)) << "the fog as before";
  }
}

TEST(GlFogVolumes, FogStopsAtTheFirstSurfaceAndSurroundsAnEyeInsideIt) {
  FogRoom s;
  ASSERT_NE(s.gl, nullptr);
  // 2 m of fog from z = -1 to -3; a green card in front of it, a blue one
  // halfway through it.
  s.volume(Vec3(0, 0, -2), Vec3(3, 3, 2), fog(1.0f, Color(0, 0, 0)));
  s.quad(GlScene::unshaded(Color(0, 1, 0)), Vec3(-0.35f, 0, -0.9f), Vec2(0.2f));
  s.quad(GlScene::unshaded(Color(0, 0, 1)), Vec3(0.7f, 0, -2.0f), Vec2(0.4f));
  const Image img = s.render();
  orv::test::keep_artefact(img, "fog_box_cards.png");
  // In front of the fog: untouched.
  EXPECT_TRUE(near_rgba(s.at(img, Vec3(-0.35f, 0, -0.9f)), {0, 255, 0, 255}, 2));
  // Halfway in: 1 m of fog, exp(-1) of its blue.
  EXPECT_TRUE(near_rgba(s.at(img, Vec3(0.7f, 0, -2.0f)), {0, 0, 162, 255}, 10));
  // The wall behind: 2 m of fog, exp(-2) of its white.
  EXPECT_TRUE(near_rgba(s.at(img, Vec3(0, 0.5f, -4)), {103, 103, 103, 255}, 10));

  // An orthogonal view's rays run parallel: the same depths of fog.
  s.cam->set_projection(Camera::Projection::Orthogonal);
  s.cam->set_size(4.0f);
  const Image ortho = s.render();
  EXPECT_TRUE(near_rgba(s.at(ortho, Vec3(-0.35f, 0, -0.9f)), {0, 255, 0, 255}, 2));
  EXPECT_TRUE(near_rgba(s.at(ortho, Vec3(0.7f, 0, -2.0f)), {0, 0, 162, 255}, 10));
  EXPECT_TRUE(near_rgba(s.at(ortho, Vec3(0, 0.5f, -4)), {103, 103, 103, 255}, 10));
  // Beside the volume's 3 m: the wall as it is.
  EXPECT_TRUE(near_rgba(s.at(ortho, Vec3(1.8f, 0, -4)), {255, 255, 255, 255}, 2));

  // With the eye inside the volume, the fog runs from the eye to the wall:
  // 4 m, exp(-4), and more toward the corners, whose rays are longer.
  FogRoom inside;
  inside.volume(Vec3(0, 0, -2), Vec3(12, 12, 8), fog(1.0f, Color(0, 0, 0)));
  const Image in = inside.render();
  EXPECT_TRUE(near_rgba(rgba8(in, 32, 32), {36, 36, 36, 255}, 8));
  EXPECT_LT(rgba8(in, 4, 4).g, rgba8(in, 32, 32).g);
}

TEST(GlFogVolumes, AnEllipsoidLeavesTheCornersOfItsBoxClear) {
  // A flat volume facing the eye: at (0.8, 0.8) of its half size the
  // ellipse has ended while the box has not.
  struct Case {
    FogVolume::Shape shape;
    bool corner_fogged;
  };
  for (const Case& c : {Case{FogVolume::Shape::Box, true}, Case{FogVolume::Shape::Ellipsoid, false}}) {
    SCOPED_TRACE(c.shape == FogVolume::Shape::Box ? "box" : "ellipsoid");
    FogRoom s;
    ASSERT_NE(s.gl, nullptr);
    s.volume(Vec3(0, 0, -3), Vec3(2, 2, 0.8f), fog(6.0f, Color(0, 0, 0)), c.shape);
    const Image img = s.render();
    // Both fog the middle: 0.8 m of fog, exp(-4.8) of the wall.
    EXPECT_LT(s.at(img, Vec3(0, 0, -4)).g, 30);
    // The wall point seen through the volume's corner at (0.8, 0.8), -3.
    const Vec3 corner = Vec3(0.8f, 0.8f, -3.0f) * (4.0f / 3.0f);
    const int g = s.at(img, corner).g;
    if (c.corner_fogged) {
      EXPECT_LT(g, 60);
    } else {
      EXPECT_GT(g, 250);
    }
  }
}

TEST(GlFogVolumes, AFogShadersDensityAlbedoAndEmissionShow) {
  // Density by a material value, only in the volume's right half (+x);
  // emission in its upper half.
  auto shader = Shader::from_code(R"(shader_type fog;
uniform float amount = 0.0;
uniform vec3 glow = vec3(0.0);
void fog() {
  DENSITY = UVW.x > 0.5 ? amount : 0.0;
  ALBEDO = vec3(0.0);
  EMISSION = UVW.y > 0.5 ? glow : vec3(0.0);
}
)");
  ASSERT_TRUE(shader->ok());
  auto m = std::make_shared<ShaderMaterial>(shader);
  FogRoom s;
  ASSERT_NE(s.gl, nullptr);
  s.volume(Vec3(0, 0, -2), Vec3(2, 2, 1), m);
  const Vec3 left(-0.5f, -0.5f, -4), right(0.5f, -0.5f, -4), up_right(0.5f, 0.5f, -4);
  // The declared defaults: no density, no glow.
  Image img = s.render();
  EXPECT_TRUE(near_rgba(s.at(img, right), {255, 255, 255, 255}, 2));
  ASSERT_EQ(m->try_set_parameter("amount", 4.0f), Error::Ok);
  ASSERT_EQ(m->try_set_parameter("glow", Vec3(0.0f, 0.0f, 0.5f)), Error::Ok);
  img = s.render();
  EXPECT_TRUE(near_rgba(s.at(img, left), {255, 255, 255, 255}, 2));
  // About 1 m of fog: exp(-4) of the wall; above, the blue it gives off,
  // 0.5 (1 - exp(-4)) / 4 of it.
  EXPECT_TRUE(near_rgba(s.at(img, right), {36, 36, 36, 255}, 8));
  EXPECT_TRUE(near_rgba(s.at(img, up_right), {36, 36, 106, 255}, 10));
}

// A fog shader that does not build leaves its volume out: the wall behind
// shows clear, the volume counts as not drawn every frame, and the cause is
// warned about once.
TEST(GlFogVolumes, AVolumeWhoseShaderDoesNotBuildIsCountedEveryFrameAndWarnedAboutOnce) {
  auto shader = Shader::from_code("shader_type fog;\nvoid fog() { DENSITY = no_such_thing; }\n");
  FogRoom s;
  ASSERT_NE(s.gl, nullptr);
  s.volume(Vec3(0, 0, -2), Vec3(2, 2, 1), std::make_shared<ShaderMaterial>(shader));
  testing::internal::CaptureStdout();
  (void)s.render();
  const Image img = s.render();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(near_rgba(s.at(img, Vec3(0, 0, -4)), {255, 255, 255, 255}, 2));
  EXPECT_EQ(s.gl->stats(s.main()->id()).draws_failed, 1) << "the second frame counts it again";
  const std::string warning = "not drawn: its shader was not built";
  std::size_t warned = 0;
  for (std::size_t at = out.find(warning); at != std::string::npos; at = out.find(warning, at + 1)) ++warned;
  EXPECT_EQ(warned, 1u) << out;
}

TEST(GlFogVolumes, FogSendsOnTheLightThatReachesIt) {
  // 1 m of white fog of density 2: exp(-2) of the wall, plus (1 - exp(-2))
  // of the light reaching the fog.
  struct Case {
    const char* what;
    void (*setup)(FogRoom&);
    Rgba8 through;
  };
  const Case cases[] = {
      {"no light: only hides", [](FogRoom&) {}, {103, 103, 103, 255}},
      {"a green sun", [](FogRoom& s) { s.root()->make_child<Light>(Light::Kind::Directional)->color = Color(0, 1, 0); },
       {103, 255, 103, 255}},
      {"a sun that leaves fog alone",
       [](FogRoom& s) {
         auto* sun = s.root()->make_child<Light>(Light::Kind::Directional);
         sun->color = Color(0, 1, 0);
         sun->volumetric_fog_energy = 0.0f;
       },
       {103, 103, 103, 255}},
      // Inside the volume, 0.5 m at most from any of it: (1 - d / 5) of its light.
      {"a red lamp inside it",
       [](FogRoom& s) {
         auto* lamp = s.root()->make_child<Light>(Light::Kind::Omni);
         lamp->set_position(Vec3(0, 0, -2));
         lamp->color = Color(1, 0, 0);
         lamp->range = 5.0f;
       },
       {250, 103, 103, 255}},
      {"a red spot above it pointing up",
       [](FogRoom& s) {
         auto* spot = s.root()->make_child<Light>(Light::Kind::Spot);
         spot->look_at_from_position(Vec3(0, 0.6f, -2), Vec3(0, 2, -2), Vec3(0, 0, -1));
         spot->color = Color(1, 0, 0);
         spot->range = 5.0f;
       },
       {103, 103, 103, 255}},
      // Its cone of 45 degrees holds the whole ray, brightest under it.
      {"the same spot pointing down through it",
       [](FogRoom& s) {
         auto* spot = s.root()->make_child<Light>(Light::Kind::Spot);
         spot->look_at_from_position(Vec3(0, 0.6f, -2), Vec3(0, -2, -2), Vec3(0, 0, -1));
         spot->color = Color(1, 0, 0);
         spot->range = 5.0f;
       },
       {208, 103, 103, 255}},
      {"red ambient light",
       [](FogRoom& s) {
         Environment& env = *s.main()->world()->environment();
         env.ambient_source = AmbientSource::Color;
         env.ambient_color = Color(1, 0, 0);
       },
       {255, 103, 103, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FogRoom s;
    ASSERT_NE(s.gl, nullptr);
    c.setup(s);
    s.volume(Vec3(0, 0, -2), Vec3(1.0f), fog(2.0f, Color(1, 1, 1)));
    EXPECT_TRUE(near_rgba(s.at(s.render(), Vec3(0, 0, -4)), c.through, 12));
  }
}

TEST(GlFogVolumes, TheFogMaterialThinsUpwardAndTowardItsSurface) {
  // A column 2 m tall of black fog: the wall seen through its upper and
  // lower halves, and through its middle.
  struct Case {
    const char* what;
    float height_falloff, edge_fade;
    bool upper_clearer;  // than the lower half
    bool middle_clearer;  // than with neither
  };
  const Case cases[] = {
      {"even", 0.0f, 0.0f, false, false},
      {"halving each half metre upward", 2.0f, 0.0f, true, false},
      {"fading in over half a metre", 0.0f, 0.5f, false, true},
  };
  int even_middle = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FogRoom s;
    ASSERT_NE(s.gl, nullptr);
    auto m = fog(3.0f, Color(0, 0, 0));
    m->height_falloff = c.height_falloff;
    m->edge_fade = c.edge_fade;
    s.volume(Vec3(0, 0, -2), Vec3(1, 2, 1), m);
    const Image img = s.render();
    const int upper = s.at(img, Vec3(0, 1, -4)).g, lower = s.at(img, Vec3(0, -1, -4)).g;
    const int middle = s.at(img, Vec3(0, 0, -4)).g;
    if (c.upper_clearer) {
      EXPECT_GT(upper, lower + 40);
    } else {
      EXPECT_NEAR(upper, lower, 4);
    }
    if (c.height_falloff == 0.0f && c.edge_fade == 0.0f) even_middle = middle;
    if (c.middle_clearer) {
      EXPECT_GT(middle, even_middle + 40);
    }
    // Each still hides most of the wall below the middle.
    EXPECT_LT(lower, 200);
  }
}

TEST(FogMaterial, ADuplicateKeepsEveryValueAndGoesItsOwnWay) {
  FogMaterial m;
  m.density = 0.3f;
  m.albedo = Color(0.1f, 0.2f, 0.3f);
  m.emission = Color(0.4f, 0.5f, 0.6f);
  m.height_falloff = 1.5f;
  m.edge_fade = 0.25f;
  m.set_render_priority(3);
  const auto copy = std::dynamic_pointer_cast<FogMaterial>(m.duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(static_cast<const FogMaterialFields&>(*copy), static_cast<const FogMaterialFields&>(m));
  EXPECT_EQ(copy->render_priority(), 3);
  copy->density = 2.0f;
  EXPECT_FLOAT_EQ(m.density, 0.3f);
}

TEST(GlFogVolumes, AVolumeTurnsAndScalesWithItsNode) {
  // A rod of black fog 3 m long and 0.4 m across, 2 m away; density is per
  // metre of the world, so a node scaled twice as large hides more.
  struct Probe {
    Vec3 wall;     // the point of the wall looked at
    float metres;  // of fog on the way there (0: none)
  };
  struct Case {
    const char* what;
    Vec3 size;
    float turn;   // about +y
    float scale;  // of the node
    Probe probes[3];
  };
  // A ray toward (x, 0, -4) runs sqrt(x^2 + 16) / 4 metres per metre of depth.
  const float slant = std::sqrt(2.4f * 2.4f + 16.0f) / 4.0f;
  const Case cases[] = {
      {"along the view", Vec3(0.4f, 0.4f, 3.0f), 0.0f, 1.0f,
       {{Vec3(0, 0, -4), 3.0f}, {Vec3(2.4f, 0, -4), 0.0f}, {Vec3(0, 2.0f, -4), 0.0f}}},
      {"turned across it", Vec3(0.4f, 0.4f, 3.0f), kPiF / 2.0f, 1.0f,
       {{Vec3(0, 0, -4), 0.4f}, {Vec3(2.4f, 0, -4), 0.4f * slant}, {Vec3(0, 2.0f, -4), 0.0f}}},
      {"a cube scaled twice", Vec3(1.0f), 0.0f, 2.0f,
       // Slanted rays leave through the side: at depth 1 + 2/3 m toward x = 2.4,
       // at 1 + 1/3 m toward y = 3.
       {{Vec3(0, 0, -4), 2.0f}, {Vec3(2.4f, 0, -4), slant * 2.0f / 3.0f}, {Vec3(0, 3.0f, -4), 1.25f / 3.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FogRoom s;
    ASSERT_NE(s.gl, nullptr);
    FogVolume* v = s.volume(Vec3(0, 0, -2), c.size, fog(0.5f, Color(0, 0, 0)));
    v->set_rotation(Vec3(0, c.turn, 0));
    v->set_scale(Vec3(c.scale));
    const Image img = s.render();
    for (const Probe& p : c.probes) {
      const float left = std::exp(-0.5f * p.metres);
      EXPECT_TRUE(near_rgba(s.at(img, p.wall), rgba8(Color(left, left, left).linear_to_srgb()), p.metres > 0 ? 8 : 2))
          << "at " << p.wall.x << ", " << p.wall.y;
    }
  }
}
