// What the backend holds for a view, in bytes as the formats ask: the
// figures a memory breakdown of the program reads.
#include "engine/render/environment.h"
#include "engine/render/texture.h"
#include "engine/scene/light.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;

// Checks the byte counts the backend reports for one view against sums worked out by hand from
// image sizes and formats. Both tests follow the same cycle: change the scene or view, render a
// frame, then read held_memory(), since the expected figures are those that hold once a frame has
// been drawn with the change. The first test lets its state build up, so each expected sum
// contains the earlier ones and the order of its steps matters. The second switches one light's
// picture on, off and on again, comparing pixels as well as bytes.
TEST(GlHeldMemory, TheTargetsMapsAndGlowOfAViewAreCountedAsTheyAreMade) {
  GlScene s(Vec2i(64, 48));
  ASSERT_NE(s.gl, nullptr);
  const long long px = 64 * 48;
  s.camera(Vec3(0, 2, 3), Vec3(0.0f));
  auto* box = s.root()->make_child<MeshInstance>(primitives::box({.size = Vec3(0.5f)}, std::make_shared<StandardMaterial>()));
  (void)s.render();
  gl::HeldMemory m = s.gl->held_memory();
  EXPECT_EQ(m.views, 1);
  EXPECT_EQ(m.view_targets, px * (4 + 4)) << "an 8-bit image and its depth";
  EXPECT_EQ(m.shadow_maps, 0);
  EXPECT_EQ(m.glow_levels, 0);
  EXPECT_EQ(m.projector_pictures, 0) << "no spot light shows a picture";

  // Set before the first light with a shadow is drawn, so the map is 256 texels a side: 4 * 256 *
  // 256 = 262144 bytes.
  s.gl->set_shadow_map_size(256);
  auto* sun = s.root()->make_child<Light>(Light::Kind::Directional, "Sun");
  sun->look_at_from_position(Vec3(-1, 1, 0), Vec3(0.0f));
  sun->shadow_enabled = true;
  (void)s.render();
  m = s.gl->held_memory();
  EXPECT_EQ(m.shadow_maps, 4LL * 256 * 256) << "one layer of 24-bit depth kept in 4 bytes";
  EXPECT_EQ(m.view_targets, px * (4 + 4));

  auto env = std::make_shared<Environment>();
  env->glow_enabled = true;
  s.root()->make_child<WorldEnvironment>(env);
  (void)s.render();
  m = s.gl->held_memory();
  // The 8-bit pair stays beside the linear one: 3072 pixels * 8 bytes + 3072 * 12 = 61440 bytes.
  EXPECT_EQ(m.view_targets, px * (4 + 4) + px * (8 + 4)) << "and the linear image (half floats) with its depth";
  // Seven levels from half the view down, each two half-float images.
  const long long levels = 32 * 24 + 16 * 12 + 8 * 6 + 4 * 3 + 2 * 1 + 1 * 1 + 1 * 1;
  // Each side halves, rounding down but not below 1, so 4x3 is followed by 2x1 and then 1x1 twice.
  // The levels sum to 1024 pixels, and two images at 8 bytes a pixel make 16384 bytes.
  EXPECT_EQ(m.glow_levels, 2 * 8 * levels);

  ASSERT_EQ(s.main()->set_msaa(4), Error::Ok);
  (void)s.render();
  m = s.gl->held_memory();
  // The multisampled pair is added to the single-sample images, not put in their place: 61440 + 4
  // * 36864 = 208896 bytes.
  EXPECT_EQ(m.view_targets, px * (4 + 4) + px * (8 + 4) + 4 * px * (8 + 4)) << "and four samples of both to draw into";
  EXPECT_EQ(m.total(), m.view_targets + m.shadow_maps + m.glow_levels + m.projector_pictures);
  box->free_now();
}

// A spot light's picture needs the pictures' layers while it shows; without
// one they go (a megabyte), and a picture shown again lights as before.
TEST(GlHeldMemory, ThePicturesLayersAreHeldOnlyWhileALightShowsOne) {
  GlScene s(Vec2i(64, 64));
  ASSERT_NE(s.gl, nullptr);
  s.main()->set_clear_color(Color(0, 0, 0, 1));
  s.camera(Vec3(0, 0, 2));
  auto lit = std::make_shared<StandardMaterial>();
  lit->albedo_color = Color(1, 1, 1);
  s.quad(lit, Vec3(0.0f), Vec2(3.0f));
  auto* spot = s.root()->make_child<Light>(Light::Kind::Spot, "Spot");
  spot->look_at_from_position(Vec3(0, 0, 1.5f), Vec3(0.0f));
  spot->range = 5.0f;
  spot->spot_angle = 40.0f;
  spot->energy = 2.0f;
  Image red(4, 4, ImageFormat::RGBA8);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) (void)red.set_pixel(x, y, Color(1, 0, 0));
  const std::shared_ptr<Texture> picture = Texture2D::from_image(red);

  const test::Rgba8 plain = test::rgba8(s.render(), 32, 32);
  // Green tells the two states apart: white light has it, light through the red picture has almost
  // none.
  EXPECT_GT(plain.g, 40) << "the plain light is white";
  EXPECT_EQ(s.gl->held_memory().projector_pictures, 0);
  spot->projector = picture;
  const test::Rgba8 shown = test::rgba8(s.render(), 32, 32);
  EXPECT_GT(shown.r, 40);
  EXPECT_LT(shown.g, 8) << "the picture tints the light red";
  // The size does not follow the picture, which is only 4x4: the layers take 1048576 bytes.
  EXPECT_EQ(s.gl->held_memory().projector_pictures, 4LL * 256 * 256 * 4);
  spot->projector = nullptr;
  EXPECT_TRUE(test::near_rgba(test::rgba8(s.render(), 32, 32), plain));
  // Read after the render above, the first frame drawn without the picture.
  EXPECT_EQ(s.gl->held_memory().projector_pictures, 0);
  spot->projector = picture;
  EXPECT_TRUE(test::near_rgba(test::rgba8(s.render(), 32, 32), shown)) << "shown again, the picture lights as before";
}
