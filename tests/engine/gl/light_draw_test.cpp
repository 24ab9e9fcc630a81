// Lights over a floor seen from above: an omni light lights the floor as far
// as its range reaches, an omni light's panorama colours its light by
// direction, and an area light's shadow falls under what stands between it
// and the floor.
#include <memory>
#include <vector>

#include "engine/render/environment.h"
#include "engine/scene/light.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;

namespace {

// A white floor whose top is at y = 0, seen from 2.5 m above, lit by one
// light and a little ambient light.
struct FloorScene {
  GlScene s{Vec2i(96, 96)};
  Camera* camera = nullptr;
  Light* light = nullptr;
  MeshInstance* floor = nullptr;

  explicit FloorScene(Light::Kind kind) {
    if (!s.gl) return;
    auto env = std::make_shared<Environment>();
    env->ambient_source = AmbientSource::Color;
    env->ambient_color = Color(0.1f, 0.1f, 0.1f);
    s.root()->make_child<WorldEnvironment>(env);
    auto floor_material = std::make_shared<StandardMaterial>();
    floor = s.root()->make_child<MeshInstance>(primitives::box({.size = Vec3(4.0f, 0.1f, 4.0f)}, floor_material));
    floor->set_position(Vec3(0, -0.05f, 0));
    light = s.root()->make_child<Light>(kind, "Light");
    light->range = 5.0f;
    camera = s.root()->make_child<Camera>("Camera");
    camera->look_at_from_position(Vec3(0, 2.5f, 0), Vec3(0.0f), Vec3(0, 0, -1));
    camera->make_current();
  }
  // Linear light where the point shows.
  Color at(const Image& img, const Vec3& world) const {
    const Vec2 px = camera->unproject_position(world);
    return img.get_pixel(int(px.x), int(px.y)).srgb_to_linear();
  }
  static float sum(const Color& c) { return c.r + c.g + c.b; }
};

}  // namespace

TEST(GlLights, AnOmniLightLightsTheFloorWhereItsRangeReachesAndLeavesTheRestAsItWas) {
  // The floor 2 m across, its top at y = 0, under a light 0.1 of the
  // ambient's strength: whether the light is given to the floor's draw at
  // all depends on its range meeting the floor's bounds.
  struct Case {
    const char* what;
    Vec3 at;
    float range;
    Vec3 lit;  // a point of the floor the light reaches; the origin for none
  };
  const Case cases[] = {
      {"over the middle, its range short of the floor", Vec3(0, 1.28f, 0), 1.15f, Vec3(0.0f)},
      {"over the middle, reaching into it", Vec3(0, 1.0f, 0), 1.15f, Vec3(0.0f, 0, 0.1f)},
      {"beside the floor, reaching over its edge", Vec3(1.3f, 0.2f, 0), 0.6f, Vec3(0.9f, 0, 0)},
  };
  const Vec3 far_corner(-0.85f, 0, -0.85f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FloorScene f(Light::Kind::Omni);
    ASSERT_NE(f.s.gl, nullptr);
    f.floor->set_scale(Vec3(0.5f, 1.0f, 0.5f));
    f.light->hide();
    const Image bare = f.s.render();
    f.light->show();
    f.light->set_position(c.at);
    f.light->range = c.range;
    f.light->energy = 2.0f;
    const Image img = f.s.render();
    EXPECT_NEAR(FloorScene::sum(f.at(img, far_corner)), FloorScene::sum(f.at(bare, far_corner)), 1e-3f)
        << "out of the light's range the floor is as it was";
    if (c.lit == Vec3(0.0f)) {
      // Not a pixel changes.
      int changed = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
          if (img.get_pixel(x, y) != bare.get_pixel(x, y)) ++changed;
      EXPECT_EQ(changed, 0);
    } else {
      EXPECT_GT(FloorScene::sum(f.at(img, c.lit)), FloorScene::sum(f.at(bare, c.lit)) + 0.05f)
          << "where it reaches, the light still lights the floor";
    }
  }
}

TEST(GlLights, AnOmniLightsPanoramaColoursItsLightByDirection) {
  FloorScene f(Light::Kind::Omni);
  ASSERT_NE(f.s.gl, nullptr);
  f.light->set_position(Vec3(0, 0.5f, 0));
  f.light->energy = 2.0f;
  // Above the horizon blue; below it red on the left half (the light's -x
  // side) and green on the right.
  Image picture(16, 8, ImageFormat::RGBA8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      (void)picture.set_pixel(x, y, y < 4 ? Color(0, 0, 1) : (x < 8 ? Color(1, 0, 0) : Color(0, 1, 0)));
  const Vec3 left(-0.8f, 0, 0), right(0.8f, 0, 0);

  const Image plain = f.s.render();
  const Color white = f.at(plain, left);
  EXPECT_GT(white.r, 0.2f);
  EXPECT_NEAR(white.r, white.g, 0.02f) << "without a panorama the light is white";
  EXPECT_NEAR(FloorScene::sum(f.at(plain, right)), FloorScene::sum(white), 0.05f);

  f.light->projector = Texture2D::from_image(picture);
  struct Case {
    const char* what;
    float turn;  // radians about +y
    bool left_red;
  };
  for (const Case& c : {Case{"as made", 0.0f, true}, Case{"turned half round", kPiF, false}}) {
    SCOPED_TRACE(c.what);
    f.light->set_rotation(Vec3(0, c.turn, 0));
    const Image img = f.s.render();
    orv::test::keep_artefact(img, c.turn == 0.0f ? "omni_projector.png" : "omni_projector_turned.png");
    const Color l = f.at(img, left), r = f.at(img, right);
    const Color& red_side = c.left_red ? l : r;
    const Color& green_side = c.left_red ? r : l;
    EXPECT_GT(red_side.r, 0.2f);
    EXPECT_LT(red_side.g, 0.03f);
    EXPECT_GT(green_side.g, 0.2f);
    EXPECT_LT(green_side.r, 0.03f);
    // The floor lies below the light: none of the upper half's blue.
    EXPECT_LT(l.b, 0.03f);
    EXPECT_LT(r.b, 0.03f);
  }
}

TEST(GlLights, AnAreaLightsShadowFallsUnderWhatStandsBetweenItAndTheFloor) {
  // A panel 1.5 m up facing the floor, a 0.4 m box with its centre 0.6 m
  // up beneath it: the box's shadow reaches about 0.33 m from the middle.
  struct Run {
    float under = 0.0f, beside = 0.0f;
    int soft = 0;  // floor samples from the middle outward between shadow and light
  };
  auto run = [](float panel, bool shadows, bool with_box) {
    FloorScene f(Light::Kind::Area);
    EXPECT_NE(f.s.gl, nullptr);
    if (!f.s.gl) return Run{};
    f.light->look_at_from_position(Vec3(0, 1.5f, 0), Vec3(0.0f), Vec3(0, 0, -1));
    f.light->area_size = Vec2(panel);
    f.light->energy = 3.0f;
    f.light->shadow_enabled = shadows;
    if (with_box) {
      auto* box = f.s.root()->make_child<MeshInstance>(
          primitives::box({.size = Vec3(0.4f)}, std::make_shared<StandardMaterial>()));
      box->set_position(Vec3(0, 0.6f, 0));
      box->set_cast_shadow(ShadowCasting::ShadowsOnly);  // the floor under it stays in view
    }
    const Image img = f.s.render();
    Run r;
    r.under = FloorScene::sum(f.at(img, Vec3(0, 0, 0.05f)));
    r.beside = FloorScene::sum(f.at(img, Vec3(0.75f, 0, 0)));
    // Along +x, how many samples lie clearly between the shadow's floor and
    // the light's, against the same floor without the box.
    FloorScene lit(Light::Kind::Area);
    lit.light->look_at_from_position(Vec3(0, 1.5f, 0), Vec3(0.0f), Vec3(0, 0, -1));
    lit.light->area_size = Vec2(panel);
    lit.light->energy = 3.0f;
    const Image bare = lit.s.render();
    for (float x = 0.0f; x < 0.7f; x += 0.02f) {
      const float k = FloorScene::sum(f.at(img, Vec3(x, 0, 0))) / FloorScene::sum(lit.at(bare, Vec3(x, 0, 0)));
      if (k > 0.3f && k < 0.8f) ++r.soft;
    }
    if (with_box && shadows) orv::test::keep_artefact(img, panel < 0.5f ? "area_shadow.png" : "area_shadow_wide.png");
    return r;
  };
  const Run bare = run(0.2f, true, false);
  const Run unshadowed = run(0.2f, false, true);
  const Run small = run(0.2f, true, true);
  const Run wide = run(0.8f, true, true);
  // Without shadows the box changes nothing on the floor.
  EXPECT_NEAR(unshadowed.under, bare.under, 0.02f * bare.under);
  // With them it darkens the floor under it to well below its light, and
  // leaves the floor beside it.
  EXPECT_LT(small.under, 0.35f * bare.under);
  EXPECT_NEAR(small.beside, bare.beside, 0.05f * bare.beside);
  EXPECT_GT(small.beside, 2.0f * small.under);
  // A wider panel gives the shadow a wider soft edge, still darker in its
  // middle than the bare floor.
  EXPECT_GT(wide.soft, small.soft + 1);
  EXPECT_LT(wide.under, 0.8f * bare.under);
}
