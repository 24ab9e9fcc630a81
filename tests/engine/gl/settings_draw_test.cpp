// Settings the Parts set that the GL backend draws: each drawn with the
// setting and without it, from the same scene, the pixel at the view's
// middle moves the way the setting says.
#include <functional>
#include <memory>
#include <string>

#include "engine/render/environment.h"
#include "engine/scene/light.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_fixture.h"

namespace orv {
namespace {

using test::GlScene;

// A quad facing the camera at the origin, lit or shown as the case builds it.
struct SettingScene {
  GlScene s;
  std::shared_ptr<Environment> env = std::make_shared<Environment>();
  std::shared_ptr<StandardMaterial> surface = std::make_shared<StandardMaterial>();
  MeshInstance* quad = nullptr;

  // The ambient light is a fixed black, so a lit case gets its light only from what it adds
  // itself. The environment and the material are shared pointers the cases go on changing after
  // the quad is made.
  SettingScene() {
    // Without a backend the scene stays empty and quad stays null, so gl has to be checked before
    // a case is run.
    if (!s.gl) return;
    env->ambient_source = AmbientSource::Color;
    env->ambient_color = Color(0, 0, 0);
    s.root()->make_child<WorldEnvironment>(env);
    s.camera(Vec3(0, 0, 2));
    quad = s.quad(surface, Vec3(0.0f), Vec2(3.0f));
  }

  // Each call renders a new frame, so a setting changed between two calls shows in the second.
  Color middle() { return s.render().get_pixel(32, 32); }
};

TEST(GlSettings, EachDrawnSettingMovesThePixelItsWay) {
  struct Case {
    const char* what;
    std::function<void(SettingScene&)> scene;
    std::function<void(SettingScene&)> setting;
    float (*channel)(const Color&);
    bool brighter;  // with the setting than without
  };
  // The sum of three channels, so the 0.05 margin below is about 0.017 a channel for an even grey.
  auto grey = [](const Color& c) { return c.r + c.g + c.b; };
  auto green = [](const Color& c) { return c.g; };
  const Case cases[] = {
      {"AgX contrast spreads a dark grey further from middle grey",
       [](SettingScene& t) {
         t.surface->shading = ShadingMode::Unshaded;
         t.surface->albedo_color = Color(0.25f, 0.25f, 0.25f);
         t.env->tonemap = ToneMapper::AgX;
       },
       [](SettingScene& t) { t.env->tonemap_agx_contrast = 1.6f; }, grey, false},
      {"an area light's energy spread over its four square metres",
       [](SettingScene& t) {
         // The name is how the setting finds the panel again; its cast is dereferenced unchecked,
         // so the two must match. The area is 2 by 2, four square metres, and sharing the energy
         // over them darkens the quad.
         auto* panel = t.s.root()->make_child<Light>(Light::Kind::Area, "Panel");
         panel->area_size = Vec2(2.0f, 2.0f);
         panel->range = 10.0f;
         panel->set_position(Vec3(0, 0, 1.5f));
       },
       [](SettingScene& t) {
         dynamic_cast<Light*>(t.s.root()->find_child("Panel"))->area_normalize_energy = true;
       },
       grey, false},
      {"a black clearcoat texture takes the coat's highlight away",
       [](SettingScene& t) {
         t.surface->albedo_color = Color(0.1f, 0.1f, 0.1f);
         t.surface->clearcoat_enabled = true;
         t.surface->clearcoat_roughness = 0.1f;
         // The light shines along the camera's own axis, so the coat's highlight falls on the
         // middle pixel that is read.
         t.s.root()->make_child<Light>(Light::Kind::Directional, "Sun")->look_at_from_position(Vec3(0, 0, 1),
                                                                                               Vec3(0.0f));
       },
       [](SettingScene& t) {
         Image black(4, 4, ImageFormat::RGBA8);
         black.fill(Color(0, 0, 0, 1));
         t.surface->clearcoat_texture = Texture2D::from_image(black);
       },
       grey, false},
      {"a probe's own ambient colour lights what reflects it",
       [](SettingScene& t) {
         t.env->ambient_color = Color(0.3f, 0.3f, 0.3f);
         auto* probe = t.s.root()->make_child<ReflectionProbe>("Probe");
         probe->size = Vec3(6.0f);
         // The colour is there in both pictures; only the mode that selects it changes between
         // them.
         probe->ambient_color = Color(0, 1, 0);
       },
       [](SettingScene& t) {
         dynamic_cast<ReflectionProbe*>(t.s.root()->find_child("Probe"))->ambient_mode =
             ReflectionProbe::AmbientMode::Color;
       },
       green, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingScene t;
    ASSERT_NE(t.s.gl, nullptr);
    c.scene(t);
    const float without = c.channel(t.middle());
    c.setting(t);
    // Asks the probe to capture again, so the second picture does not rest on what it held for the
    // first. The other cases have no such node: the cast gives null and this is skipped.
    if (auto* probe = dynamic_cast<ReflectionProbe*>(t.s.root()->find_child("Probe"))) probe->request_update();
    const float with = c.channel(t.middle());
    // 0.05 is about 13 steps of an 8-bit channel, well above rounding, so a setting that does
    // nothing fails.
    if (c.brighter) EXPECT_GT(with, without + 0.05f) << with << " against " << without;
    else EXPECT_LT(with, without - 0.05f) << with << " against " << without;
  }
}

}  // namespace
}  // namespace orv
