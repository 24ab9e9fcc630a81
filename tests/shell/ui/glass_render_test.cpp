// The glass kit's shaders drawn through the GL backend headless (EGL on
// Mesa): what fade and the rim gate do to the panel glass, that the
// refracting lens and the halo draw where their callers expect, and the
// intro emblem's shape at lockup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "shell/ui/riser.h"
#include "shell/widgets/spatial.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::shell::GlassLens;
using orv::shell::GlassPlate;
using orv::shell::Riser;
using orv::shell::Spatial;

namespace {

// Where the key light of the glass comes from, as the shaders fix it.
const Vec3 kKeyLight(-0.34f, 0.74f, 0.58f);
constexpr float kEye = 0.35f;

// Nothing behind the glass: a transparent black background.
void clear(test::GlScene& scene) {
  scene.main()->set_transparent_background(true);
  scene.main()->set_clear_color(Color(0.0f, 0.0f, 0.0f, 0.0f));
}

// A camera on +z looking at the origin.
class GlassRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(scene.gl, nullptr) << "EGL (Mesa) must be available";
    clear(scene);
    // Narrow enough that a 0.2 m plate fills most of the picture.
    scene.camera(Vec3(0.0f, 0.0f, kEye))->set_fov(40.0f);
    holder = scene.root()->make_child<Node3D>("Holder");
  }

  // Turns the holder so that a plate's front face mirrors the key light
  // into the eye: its sharp highlight lies in the middle of the picture.
  void face_the_key_light() {
    const Vec3 z = normalized(normalized(kKeyLight) + Vec3(0.0f, 0.0f, 1.0f));
    const Vec3 x = normalized(glm::cross(Vec3(0.0f, 1.0f, 0.0f), z));
    holder->set_transform(Transform3D(Basis(x, glm::cross(z, x), z), Vec3(0.0f)));
  }

  static std::shared_ptr<ShaderMaterial> material_of(const MeshInstance* node) {
    return std::dynamic_pointer_cast<ShaderMaterial>(node->material_override());
  }

  test::GlScene scene{Vec2i(96, 96)};
  Node3D* holder = nullptr;
};

struct Drawn {
  int pixels = 0;       // not the cleared background
  float brightest = 0;  // largest channel sum
};

Drawn drawn(const Image& img) {
  Drawn d;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const Color c = img.get_pixel(x, y);
      if (c.a > 0.0f || c.r + c.g + c.b > 0.0f) ++d.pixels;
      d.brightest = std::max(d.brightest, c.r + c.g + c.b);
    }
  return d;
}

// What the backend writes for a linear colour channel.
float srgb(float linear) {
  const float c = std::clamp(linear, 0.0f, 1.0f);
  return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// A large plate with a wide bevel, so its edge covers several pixels.
GlassPlate big_plate(const Color& base, float rim) {
  return GlassPlate{.size = Vec2(0.2f, 0.2f), .radius = 0.04f, .depth = 0.03f, .bevel = 0.012f, .base = base,
                    .rim = rim};
}

}  // namespace

TEST_F(GlassRender, AFadedOutPlateDrawsNoPixelAndFadeScalesOnlyTheAlpha) {
  face_the_key_light();
  MeshInstance* plate = Spatial::glass(holder, big_plate(Color(0.112f, 0.118f, 0.136f, 0.92f), 1.0f));
  auto m = material_of(plate);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->shader(), nullptr);

  const Image full = scene.render();
  const Drawn shown = drawn(full);
  EXPECT_GT(shown.pixels, 96 * 96 / 4) << "the plate fills much of the picture";

  ASSERT_EQ(m->try_set_parameter("fade", 0.5f), Error::Ok);
  const Image half = scene.render();
  // Blended over black, what is written is the colour (in sRGB) times the
  // alpha: the colour stays, so the middle (the key light's highlight) halves.
  const Color a = full.get_pixel(48, 48), b = half.get_pixel(48, 48);
  ASSERT_GT(a.r + a.g + a.b, 0.6f);
  EXPECT_NEAR((b.r + b.g + b.b) / (a.r + a.g + a.b), 0.5f, 0.05f);

  ASSERT_EQ(m->try_set_parameter("fade", 0.0f), Error::Ok);
  EXPECT_EQ(drawn(scene.render()).pixels, 0) << "every fragment is discarded";

  // Soft controls go the same way.
  ASSERT_EQ(m->try_set_parameter("soft_control", 1.0f), Error::Ok);
  EXPECT_EQ(drawn(scene.render()).pixels, 0);
  ASSERT_EQ(m->try_set_parameter("fade", 1.0f), Error::Ok);
  EXPECT_GT(drawn(scene.render()).pixels, 96 * 96 / 4);
}

TEST_F(GlassRender, WithoutItsRimOnlyALightOrBlueSoftControlKeepsItsHighlights) {
  face_the_key_light();
  // With the light gated off a pixel shows at most the body: its colour as
  // the mode brightens it across the plate (up to `gain`), written in sRGB
  // and blended over black with at most the body's alpha `alpha`. (A
  // chassis plate's meniscus may thicken the alpha at the very edge, but
  // then only by dimming the same colour.)
  struct Case {
    const char* what;
    Color base;
    float soft;
    float rim;
    bool lit;
    Color body;
    float gain;
    float alpha;
  };
  const Color dark(0.112f, 0.118f, 0.136f, 0.92f);
  const Color light(0.6f, 0.6f, 0.6f, 0.5f);
  const Color blue(0.05f, 0.2f, 0.9f, 0.6f);
  // A dark soft control's tone: its colour pulled 12 % toward a cool grey.
  const Color dark_tone(dark.r * 0.88f + 0.46f * 0.12f, dark.g * 0.88f + 0.49f * 0.12f,
                        dark.b * 0.88f + 0.56f * 0.12f, dark.a);
  const float edge = 0.98f;
  const Case cases[] = {
      {"a chassis plate with its rim", dark, 0.0f, 1.0f, true, dark, 1.15f, edge},
      {"a chassis plate without its rim", dark, 0.0f, 0.0f, false, dark, 1.15f, edge},
      {"a chassis plate at the gate's lower end", dark, 0.0f, 0.01f, false, dark, 1.15f, edge},
      {"a light chassis plate without its rim", light, 0.0f, 0.0f, false, light, 1.15f, light.a + 0.24f},
      {"a dark soft control with its rim", dark, 1.0f, 1.0f, true, dark_tone, 1.12f, dark.a},
      {"a dark soft control without its rim", dark, 1.0f, 0.0f, false, dark_tone, 1.12f, dark.a},
      {"a light soft control without its rim", light, 1.0f, 0.0f, true, light, 1.02f, light.a},
      {"a blue soft control without its rim", blue, 1.0f, 0.0f, true, blue, 1.12f, blue.a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeshInstance* plate = Spatial::glass(holder, big_plate(c.base, c.rim));
    auto m = material_of(plate);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->try_set_parameter("soft_control", c.soft), Error::Ok);
    const Drawn d = drawn(scene.render());
    ASSERT_GT(d.pixels, 96 * 96 / 4);
    const float body_limit =
        (srgb(c.body.r * c.gain) + srgb(c.body.g * c.gain) + srgb(c.body.b * c.gain)) * c.alpha + 0.03f;
    if (c.lit)
      EXPECT_GT(d.brightest, body_limit + 0.15f);
    else
      EXPECT_LE(d.brightest, body_limit);
    plate->queue_free();
    scene.tree.step_frames(1, 16);
  }
}

TEST_F(GlassRender, TheRefractingLensAndTheHaloDrawThroughTheBackend) {
  MeshInstance* tile = Spatial::lens(holder, GlassLens{.size = Vec2(0.2f, 0.1f), .radius = 0.03f, .depth = 0.02f,
                                                       .dome = 0.012f});
  auto m = material_of(tile);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->shader(), Spatial::refract_glass_shader(scene.tree));
  EXPECT_GT(drawn(scene.render()).pixels, 96 * 96 / 8);
  ASSERT_EQ(m->try_set_parameter("fade", 0.0f), Error::Ok);
  EXPECT_EQ(drawn(scene.render()).pixels, 0) << "the launcher fades its tiles out";
  tile->queue_free();
  scene.tree.step_frames(1, 16);

  // A cobalt glow around the plate's outline, reaching beyond it.
  MeshInstance* halo = Spatial::aurora_halo(holder, Vec2(0.1f, 0.06f), 0.02f, 0.05f);
  ASSERT_NE(material_of(halo)->shader(), nullptr);
  const Image img = scene.render();
  const Camera* cam = scene.main()->camera();
  ASSERT_NE(cam, nullptr);
  const Vec2 beyond = cam->unproject_position(Vec3(0.07f, 0.0f, 0.0f));  // 2 cm outside the right edge
  const Color glow = img.get_pixel(int(beyond.x), int(beyond.y));
  EXPECT_GT(glow.b, glow.r + 0.02f) << "cobalt";
  const Vec2 far = cam->unproject_position(Vec3(0.13f, 0.0f, 0.0f));  // past the spread
  const Color none = img.get_pixel(int(far.x), int(far.y));
  EXPECT_LT(none.r + none.g + none.b, glow.r + glow.g + glow.b);
  ASSERT_EQ(material_of(halo)->try_set_parameter("fade", 0.0f), Error::Ok);
  EXPECT_EQ(drawn(scene.render()).pixels, 0);
}

TEST(EmblemRender, AtLockupTheCradleCupsTheOrbOpenAtTheTopAndThenIsGone) {
  test::GlScene scene{Vec2i(96, 96)};
  ASSERT_NE(scene.gl, nullptr) << "EGL (Mesa) must be available";
  clear(scene);
  Camera* eye = scene.camera(Vec3(0.0f, 0.0f, 1.6f), Vec3(0.0f));
  eye->set_fov(15.0f);  // the 0.24 m emblem fills most of the picture
  auto* riser = scene.root()->make_child<Riser>();
  Ref<Riser> alive(riser);
  ASSERT_TRUE(riser->start(eye->global_transform()));
  riser->skip_to_lockup();
  const Image img = scene.render();
  ASSERT_GE(riser->time(), Riser::DONE);
  ASSERT_LT(riser->time(), Riser::SUNSET);
  auto at = [&](float x, float y) {
    const Vec2 p = eye->unproject_position(Vec3(x, y, 0.35f));
    return img.get_pixel(int(p.x), int(p.y));
  };
  // The band's middle radius is 0.1 m: below the centre it is drawn, facing
  // the wearer, in cobalt; above it the band is open and nothing is drawn.
  const Color band = at(0.0f, -0.1f);
  EXPECT_GT(band.a, 0.5f);
  EXPECT_GT(band.b, band.r + 0.2f) << "cobalt";
  EXPECT_GT(at(-0.1f, 0.0f).a, 0.5f) << "its left side";
  EXPECT_GT(at(0.1f, 0.0f).a, 0.5f) << "its right side";
  const Color gap = at(0.0f, 0.1f);
  EXPECT_LT(gap.r + gap.g + gap.b + gap.a, 0.1f) << "the open top";
  EXPECT_GT(at(0.0f, 0.0f).a, 0.1f) << "the orb in the middle";
  // 3.2 s after the start it has freed itself and nothing is left drawn.
  for (int i = 0; i < 200 && alive; ++i) scene.tree.step(16);
  EXPECT_FALSE(alive);
  EXPECT_EQ(drawn(scene.render()).pixels, 0);
}

TEST_F(GlassRender, ADarkChassisPlateLikeTheCobaltPipDarkensABandInsideItsEdge) {
  // Seen face on. On a plate this size the band lies about 7 mm inside the
  // edge; the strip from 12 to 5 mm inside holds it, the middle does not.
  struct Case {
    const char* what;
    Color base;
    float rim;
    bool band;
  };
  const Case cases[] = {
      {"the launcher's cobalt pip glass", Color(13 / 255.0f, 83 / 255.0f, 1.0f, 0.98f), 1.0f, true},
      {"the same without its rim", Color(13 / 255.0f, 83 / 255.0f, 1.0f, 0.98f), 0.0f, false},
      {"a light plate", Color(0.7f, 0.72f, 0.75f, 0.98f), 1.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeshInstance* plate = Spatial::glass(holder, big_plate(c.base, c.rim));
    const Image img = scene.render();
    const Camera* cam = scene.main()->camera();
    auto sum_at = [&](float x) {
      const Vec2 p = cam->unproject_position(Vec3(x, 0.0f, 0.015f));  // on the front face
      const Color px = img.get_pixel(int(p.x), int(p.y));
      return px.r + px.g + px.b;
    };
    const float middle = sum_at(0.0f);
    ASSERT_GT(middle, 0.3f);
    float darkest = middle;
    for (float x = 0.088f; x <= 0.095f; x += 0.0005f) darkest = std::min(darkest, sum_at(x));
    if (c.band)
      EXPECT_LT(darkest, 0.85f * middle);
    else
      EXPECT_GT(darkest, 0.97f * middle);
    plate->queue_free();
    scene.tree.step_frames(1, 16);
  }
}
