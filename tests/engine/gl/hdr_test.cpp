// Views drawn in linear light and resolved: glow from what is brighter
// than its threshold, tone curves, exposure, white point and adjustments.
#include <cmath>
#include <functional>
#include <memory>

#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_answers.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;
using orv::test::near_rgba;
using orv::test::Rgba8;
using orv::test::rgba8;

namespace {

// A quad filling the view whose light is exactly `level` (no lights, no
// ambient: it shows its own value, unshaded).
std::shared_ptr<ShaderMaterial> flat_light(float level) {
  auto m = std::make_shared<ShaderMaterial>(Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded;\nuniform float level = 0.0;\n"
      "void fragment() { ALBEDO = vec3(level); }\n"));
  EXPECT_EQ(m->try_set_parameter("level", level), Error::Ok);
  return m;
}

// A sphere of radius 0.5 glowing at `energy` in a black world, seen from 3 m.
struct GlowScene {
  GlScene s{Vec2i(96, 96)};
  std::shared_ptr<Environment> env = std::make_shared<Environment>();
  Camera* camera = nullptr;

  explicit GlowScene(float energy) {
    if (!s.gl) return;
    env->background = BackgroundMode::Color;
    env->background_color = Color(0, 0, 0);
    env->ambient_source = AmbientSource::Disabled;
    env->glow_enabled = true;
    env->glow_blend = GlowBlendMode::Additive;
    s.root()->make_child<WorldEnvironment>(env);
    auto m = std::make_shared<StandardMaterial>();
    m->albedo_color = Color(0, 0, 0);
    m->emission_enabled = true;
    m->emission = Color(1, 1, 1);
    m->emission_energy = energy;
    s.root()->make_child<MeshInstance>(primitives::sphere({.radius = 0.5f, .height = 1.0f}, m));
    camera = s.camera(Vec3(0, 0, 3));
  }

  // The brightest of eight pixels on a ring `factor` times the sphere's
  // radius on screen from its centre.
  float ring(const Image& img, float factor) const {
    const Vec2 centre = camera->unproject_position(Vec3(0.0f));
    const float radius = (camera->unproject_position(Vec3(0.5f, 0, 0)) - centre).x;
    float most = 0.0f;
    for (int k = 0; k < 8; ++k) {
      const float a = float(k) * 0.785398f;
      const Vec2 p = centre + Vec2(std::cos(a), std::sin(a)) * radius * factor;
      most = std::max(most, orv::test::brightness(img, int(p.x), int(p.y)));
    }
    return most;
  }
};

}  // namespace

TEST(GlHdr, AnEmissiveSphereBrighterThanOneBloomsPastItsEdge) {
  GlowScene bright(4.0f);
  ASSERT_NE(bright.s.gl, nullptr);
  const Image glowing = bright.s.render();
  orv::test::keep_artefact(glowing, "glow_sphere_4.png");
  orv::test::expect_matches_golden(glowing, "glow_sphere_4.png");
  // Well clear of the silhouette the background is lit by the glow.
  EXPECT_GT(bright.ring(glowing, 1.3f), 0.15f);
  EXPECT_GT(bright.ring(glowing, 1.3f), bright.ring(glowing, 2.5f));

  bright.env->glow_enabled = false;
  EXPECT_LT(bright.ring(bright.s.render(), 1.3f), 0.01f) << "without glow the background stays black";

  GlowScene dim(0.9f);
  const Image below = dim.s.render();
  orv::test::keep_artefact(below, "glow_sphere_0_9.png");
  orv::test::expect_matches_golden(below, "glow_sphere_0_9.png");
  EXPECT_LT(dim.ring(below, 1.3f), 0.01f) << "below the threshold nothing glows";
  // The sphere itself still shows at 0.9.
  const Vec2 c = dim.camera->unproject_position(Vec3(0.0f));
  EXPECT_GT(orv::test::brightness(below, int(c.x), int(c.y)), 2.5f);
}

TEST(GlHdr, GlowSettingsChangeWhatGlows) {
  struct Case {
    const char* what;
    void (*change)(Environment&);
    bool more;  // more light past the edge than with the defaults, else less
  };
  const Case cases[] = {
      {"a higher threshold", [](Environment& e) { e.glow_hdr_threshold = 3.5f; }, false},
      {"a lower luminance cap", [](Environment& e) { e.glow_hdr_luminance_cap = 0.5f; }, false},
      {"a larger scale", [](Environment& e) { e.glow_hdr_scale = 6.0f; }, true},
      {"more intensity", [](Environment& e) { e.glow_intensity = 3.0f; }, true},
      {"less strength", [](Environment& e) { e.glow_strength = 0.3f; }, false},
      {"bloom of all the light", [](Environment& e) { e.glow_bloom = 1.0f; }, true},
      {"only the finest level", [](Environment& e) { e.glow_levels = {1, 0, 0, 0, 0, 0, 0}; }, false},
      {"the widest levels too", [](Environment& e) { e.glow_levels = {0, 0, 1, 0, 1, 1, 1}; }, true},
  };
  GlowScene base(4.0f);
  ASSERT_NE(base.s.gl, nullptr);
  const float reference = base.ring(base.s.render(), 1.6f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlowScene t(4.0f);
    c.change(*t.env);
    const float seen = t.ring(t.s.render(), 1.6f);
    if (c.more) EXPECT_GT(seen, reference + 0.02f);
    else EXPECT_LT(seen, reference - 0.02f);
  }
}

TEST(GlHdr, EachBlendModeShowsTheGlowItsOwnWay) {
  GlowScene t(4.0f);
  ASSERT_NE(t.s.gl, nullptr);
  t.env->glow_hdr_scale = 0.1f;  // a faint glow, so that blends that replace the image show it
  const Vec2 c = t.camera->unproject_position(Vec3(0.0f));
  auto centre = [&] { return orv::test::brightness(t.s.render(), int(c.x), int(c.y)); };
  EXPECT_NEAR(centre(), 3.0f, 0.02f) << "additive: 4.0 clips to white";
  t.env->glow_blend = GlowBlendMode::Replace;
  const float replaced = centre();
  EXPECT_LT(replaced, 2.0f) << "only the glow shows";
  EXPECT_GT(replaced, 0.05f);
  t.env->glow_blend = GlowBlendMode::Mix;
  t.env->glow_mix = 0.0f;
  EXPECT_NEAR(centre(), 3.0f, 0.02f) << "mix 0: the image";
  t.env->glow_mix = 1.0f;
  EXPECT_NEAR(centre(), replaced, 0.03f) << "mix 1: the glow";
  // Screen and soft light brighten what is around the sphere; soft light
  // leaves black black, so over a grey background.
  t.env->glow_hdr_scale = 2.0f;
  t.env->background_color = Color(0.5f, 0.5f, 0.5f);
  for (GlowBlendMode m : {GlowBlendMode::Screen, GlowBlendMode::Softlight}) {
    SCOPED_TRACE(int(m));
    t.env->glow_blend = m;
    t.env->glow_enabled = false;
    const float plain = t.ring(t.s.render(), 1.3f);
    t.env->glow_enabled = true;
    EXPECT_GT(t.ring(t.s.render(), 1.3f), plain + 0.1f);
  }
}

TEST(GlHdr, ToneCurvesMapKnownLinearValuesToTheirDisplayValues) {
  struct Case {
    const char* what;
    ToneMapper curve;
    float level, exposure, white;
    int display;  // 8-bit sRGB
  };
  // ACES (fitted): x (2.51 x + 0.03) / (x (2.43 x + 0.59) + 0.14). AgX: the
  // log2 sigmoid from -12.47 to +4.03 stops, its output taken to linear by a
  // 2.2 power. Reinhard: x (1 + x / w^2) / (1 + x).
  const Case cases[] = {
      {"linear", ToneMapper::Linear, 0.5f, 1.0f, 1.0f, 188},
      {"linear clips above 1", ToneMapper::Linear, 3.0f, 1.0f, 1.0f, 255},
      {"linear, exposure 2", ToneMapper::Linear, 0.25f, 2.0f, 1.0f, 188},
      {"ACES at 1", ToneMapper::Aces, 1.0f, 1.0f, 1.0f, 232},
      {"ACES at 4", ToneMapper::Aces, 4.0f, 1.0f, 1.0f, 252},
      {"ACES at 0.18", ToneMapper::Aces, 0.18f, 1.0f, 1.0f, 141},
      {"AgX at mid grey", ToneMapper::AgX, 0.18f, 1.0f, 1.0f, 128},
      {"AgX at 1", ToneMapper::AgX, 1.0f, 1.0f, 1.0f, 202},
      {"AgX at 4", ToneMapper::AgX, 4.0f, 1.0f, 1.0f, 239},
      {"Reinhard, white 2", ToneMapper::Reinhard, 1.0f, 1.0f, 2.0f, 207},
      {"Reinhard reaches white at the white point", ToneMapper::Reinhard, 6.0f, 1.0f, 6.0f, 255},
      {"filmic reaches white at the white point", ToneMapper::Filmic, 8.0f, 1.0f, 8.0f, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    auto env = std::make_shared<Environment>();
    env->tonemap = c.curve;
    env->tonemap_exposure = c.exposure;
    env->tonemap_white = c.white;
    s.root()->make_child<WorldEnvironment>(env);
    s.camera(Vec3(0, 0, 1));
    s.quad(flat_light(c.level), Vec3(0.0f), Vec2(4.0f));
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {c.display, c.display, c.display, 255}, 2));
  }
}

TEST(GlHdr, CameraAttributesScaleTheExposureTheCameraFirst) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  auto env = std::make_shared<Environment>();
  auto* we = s.root()->make_child<WorldEnvironment>(env);
  auto world_attrs = std::make_shared<CameraAttributes>();
  world_attrs->exposure_multiplier = 0.5f;
  we->set_camera_attributes(world_attrs);
  Camera* cam = s.camera(Vec3(0, 0, 1));
  s.quad(flat_light(1.0f), Vec3(0.0f), Vec2(4.0f));
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {188, 188, 188, 255}));
  auto own = std::make_shared<CameraAttributes>();
  own->exposure_multiplier = 0.25f;
  cam->set_attributes(own);
  EXPECT_EQ(cam->effective_attributes(), own);
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {137, 137, 137, 255}));
}

TEST(GlHdr, AdjustmentsChangeTheDisplayValues) {
  struct Case {
    const char* what;
    void (*adjust)(Environment&);
    Rgba8 centre;
  };
  // The quad shows linear (0.6, 0.2, 0.2): sRGB (203, 124, 124).
  const Case cases[] = {
      {"off", [](Environment& e) { e.adjustment_brightness = 0.5f; }, {203, 124, 124, 255}},
      {"half brightness", [](Environment& e) {
         e.adjustment_enabled = true;
         e.adjustment_brightness = 0.5f;
       }, {101, 62, 62, 255}},
      {"no contrast", [](Environment& e) {
         e.adjustment_enabled = true;
         e.adjustment_contrast = 0.0f;
       }, {128, 128, 128, 255}},
      {"no saturation", [](Environment& e) {
         e.adjustment_enabled = true;
         e.adjustment_saturation = 0.0f;
       }, {141, 141, 141, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    auto env = std::make_shared<Environment>();
    c.adjust(*env);
    s.root()->make_child<WorldEnvironment>(env);
    s.camera(Vec3(0, 0, 1));
    auto m = std::make_shared<ShaderMaterial>(Shader::from_code(
        "shader_type spatial;\nrender_mode unshaded;\nvoid fragment() { ALBEDO = vec3(0.6, 0.2, 0.2); }\n"));
    s.quad(m, Vec3(0.0f), Vec2(4.0f));
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), c.centre, 2));
  }
}

TEST(GlHdr, ADuplicatedEnvironmentKeepsEverySetting) {
  Environment env;
  env.tonemap = ToneMapper::AgX;
  env.tonemap_white = 6.0f;
  env.glow_enabled = true;
  env.glow_levels = {0.5f, 0, 1, 0, 1, 0, 0.25f};
  env.glow_hdr_luminance_cap = 3.0f;
  env.glow_mix = 0.4f;
  env.glow_normalized = true;
  env.adjustment_enabled = true;
  env.adjustment_contrast = 1.3f;
  env.fog_sky_affect = 0.25f;
  auto copy = env.duplicate();
  EXPECT_EQ(copy->tonemap, ToneMapper::AgX);
  EXPECT_EQ(copy->tonemap_white, 6.0f);
  EXPECT_EQ(copy->glow_levels, env.glow_levels);
  EXPECT_EQ(copy->glow_hdr_luminance_cap, 3.0f);
  EXPECT_EQ(copy->glow_mix, 0.4f);
  EXPECT_TRUE(copy->glow_normalized);
  EXPECT_TRUE(copy->adjustment_enabled);
  EXPECT_EQ(copy->adjustment_contrast, 1.3f);
  EXPECT_EQ(copy->fog_sky_affect, 0.25f);
  copy->glow_mix = 0.9f;
  EXPECT_EQ(env.glow_mix, 0.4f) << "the copy is its own";

  CameraAttributes attrs;
  attrs.dof_blur_far_enabled = true;
  attrs.dof_blur_far_distance = 7.0f;
  attrs.dof_blur_amount = 0.3f;
  auto a = attrs.duplicate();
  EXPECT_TRUE(a->dof_blur_far_enabled);
  EXPECT_EQ(a->dof_blur_far_distance, 7.0f);
  EXPECT_EQ(a->dof_blur_amount, 0.3f);
}

// Full-float targets hand back the light a shader wrote to the last bit,
// where the 8-bit image clamps and quantises it and half floats round it.
TEST(GlHdr, FullFloatTargetsReadBackWhatTheShaderWroteExactly) {
  GlScene s(Vec2i(8, 8));
  ASSERT_NE(s.gl, nullptr);
  auto m = std::make_shared<ShaderMaterial>(Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded;\nuniform vec3 level;\n"
      "void fragment() { ALBEDO = level; }\n"));
  s.quad(m, Vec3(0.0f), Vec2(10.0f));
  s.camera(Vec3(0, 0, 1));
  const Vec3 level(1.2345678f, 3.0e-7f, 1234.5677f);
  ASSERT_EQ(m->try_set_parameter("level", level), Error::Ok);
  (void)s.render();
  EXPECT_TRUE(s.gl->read_back_linear(s.main()->id()).is_empty()) << "only full-float targets are read as floats";
  s.gl->set_full_float_targets(true);
  const Image shown = s.render();
  const Image linear = s.gl->read_back_linear(s.main()->id());
  ASSERT_EQ(linear.format(), ImageFormat::RGBA32F);
  ASSERT_EQ(linear.width(), 8);
  for (const Vec2i& p : {Vec2i(0, 0), Vec2i(4, 4), Vec2i(7, 7)}) {
    const Color c = linear.get_pixel(p.x, p.y);
    EXPECT_EQ(c.r, level.x);
    EXPECT_EQ(c.g, level.y);
    EXPECT_EQ(c.b, level.z);
  }
  // The shown image is still the encoded one.
  EXPECT_EQ(shown.format(), ImageFormat::RGBA8);
  EXPECT_NEAR(shown.get_pixel(4, 4).b, 1.0f, 1e-6f);
}

TEST(GlHdr, ALinearViewsImagesMadeAheadAreTakenByItsFirstLinearDrawing) {
  // A view drawn plainly until its environment turns glow on (a room seen
  // through a door): the images it then draws into were made ahead, on a
  // thread of the backend's own, and the picture is the one its own give.
  struct Case {
    const char* what;
    int samples;
  };
  for (const Case& c : {Case{"without samples", 0}, Case{"multisampled", 2}}) {
    SCOPED_TRACE(c.what);
    auto run = [&c](bool ahead) {
      GlowScene t(4.0f);
      EXPECT_NE(t.s.gl, nullptr);
      t.env->glow_enabled = false;
      (void)t.s.render();
      if (ahead) t.s.gl->reserve_linear_view(t.s.main()->id(), c.samples);
      t.env->glow_enabled = true;
      (void)t.s.main()->set_msaa(c.samples);
      const Image img = t.s.render();
      EXPECT_EQ(t.s.gl->view_targets_made_ahead(), ahead ? 1 : 0);
      EXPECT_EQ(t.s.gl->view_targets_made_drawing(), ahead ? 1 : 2) << "the linear drawing made its images itself";
      EXPECT_GT(t.ring(img, 1.3f), 0.15f) << "the view glows";
      return img;
    };
    const Image own = run(false);
    const Image made_ahead = run(true);
    EXPECT_EQ(made_ahead.data(), own.data());
  }
}

// Each answer asked of a driver with a thread of its own has the caller's
// thread carry out the draws still queued (and the software renderer make
// their code there): once a view's passes have drawn, a frame of them asks
// GL nothing, and draws what it drew.
TEST(GlHdr, AFrameOfTheScreenPassesAfterTheFirstAsksTheDriverNothing) {
  struct Case {
    const char* what;
    std::function<void(GlowScene&)> setup;
  };
  const Case cases[] = {
      {"glow and a tone curve", [](GlowScene& g) { g.env->tonemap = ToneMapper::Filmic; }},
      {"ambient occlusion", [](GlowScene& g) {
         g.env->glow_enabled = false;
         g.env->ssao_enabled = true;
       }},
      {"depth of field", [](GlowScene& g) {
         g.env->glow_enabled = false;
         auto attrs = std::make_shared<CameraAttributes>();
         attrs->dof_blur_far_enabled = true;
         attrs->dof_blur_far_distance = 2.0f;
         attrs->dof_blur_amount = 0.5f;
         g.camera->set_attributes(attrs);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlowScene g(4.0f);
    ASSERT_NE(g.s.gl, nullptr);
    c.setup(g);
    const Image first = g.s.render();
    ASSERT_FALSE(first.is_empty());
    const orv::test::Redrawn again = orv::test::redrawn(g.s);
    EXPECT_EQ(again.asked, 0) << "uniform locations or new names asked of GL again";
    for (const auto& [x, y] : {std::pair{48, 48}, std::pair{60, 48}, std::pair{2, 2}})
      EXPECT_TRUE(near_rgba(rgba8(again.image, x, y), rgba8(first, x, y), 1)) << "drawn as before at " << x << ", " << y;
  }
}
