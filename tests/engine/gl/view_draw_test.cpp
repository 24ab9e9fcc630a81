// Views as a whole: a stereo pair side by side, the draw calls a drawing
// made, the renderer's identity; lights' colour from temperature and from
// a spot's picture.
#include <memory>

#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/light.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;
using orv::test::near_rgba;
using orv::test::rgba8;

namespace {

// The mean column of red pixels in columns [from, to) of row y; -1 without any.
float red_column(const Image& img, int from, int to, int y) {
  // Only the red channel is tested, so white pixels count too. The mean is of whole column
  // indices, which puts the centre of a 64 pixel span at 31.5, not 32.
  float sum = 0.0f;
  int n = 0;
  for (int x = from; x < to; ++x)
    if (img.get_pixel(x, y).r > 0.5f) sum += float(x), ++n;
  // Without a match there is nothing to divide by, and -1 can't be a real mean because columns
  // start at 0. Callers can therefore tell a missing quad from one at the left edge.
  return n ? sum / float(n) : -1.0f;
}

}  // namespace

TEST(GlViews, TheTwoEyesOfAStereoViewDifferByTheEyeOffset) {
  // Each eye gets half the width, so both are 64 x 64 pixels with an aspect of 1.
  GlScene s(Vec2i(128, 64));
  ASSERT_NE(s.gl, nullptr);
  Camera* cam = s.camera(Vec3(0, 0, 2));
  ASSERT_EQ(cam->set_stereo(0.2f), Error::Ok);
  s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(0.0f), Vec2(0.2f));
  const Image img = s.render();
  orv::test::keep_artefact(img, "stereo_pair.png");
  orv::test::expect_matches_golden(img, "stereo_pair.png");
  // Subtracting 64 puts the right eye's mean in that eye's own columns, so both are measured
  // against the same centre. If the right eye shows no red the result is -65, which the check
  // below still rejects.
  const float left = red_column(img, 0, 64, 32), right = red_column(img, 64, 128, 32) - 64.0f;
  ASSERT_GE(left, 0.0f);
  ASSERT_GE(right, 0.0f);
  // The eye 0.1 m to the left sees the quad right of its centre by the
  // projection of 0.1 m at 2 m, and the right eye as far left.
  const glm::mat4 p = cam->projection_matrix(1.0f);
  // Half of the 0.2 m eye distance over the 2 m depth, scaled by p[0][0], gives a fraction of the
  // half width, which is 32 pixels. Before that scale it is 0.1 / 2 * 32 = 1.6 pixels.
  const float shift = 0.1f / 2.0f * p[0][0] * 32.0f;  // pixels across half an eye's 64
  EXPECT_NEAR(left - 31.5f, shift, 1.0f);
  EXPECT_NEAR(right - 31.5f, -shift, 1.0f);
  EXPECT_EQ(s.gl->stats(s.main()->id()).draw_calls, 2) << "one per eye";

  // Three eyes are refused and the earlier pair must survive the failed call. The empty list
  // further down is accepted and ends stereo, after which the quad's centre is the middle of all
  // 128 columns, 63.5.
  EXPECT_EQ(cam->set_eyes(std::vector<CameraEye>(3)), Error::InvalidParameter);
  EXPECT_EQ(cam->eyes().size(), 2u) << "a refused change keeps the eyes";
  ASSERT_EQ(cam->set_eyes({}), Error::Ok);
  const Image mono = s.render();
  EXPECT_NEAR(red_column(mono, 0, 128, 32), 63.5f, 1.0f) << "one view again";
}

TEST(GlViews, ShadersReadWhichEyeTheyDrawAndItsOffset) {
  GlScene s(Vec2i(128, 64));
  ASSERT_NE(s.gl, nullptr);
  Camera* cam = s.camera(Vec3(0, 0, 1));
  ASSERT_EQ(cam->set_stereo(0.064f), Error::Ok);
  // The colour carries the built-ins out of the shader: red is the eye's index, green says whether
  // its offset is positive, blue whether its size passes 0.03. Half of 0.064 is 0.032, so blue is
  // on in both eyes. Eye 0 has a negative offset and gives (0, 0, 1); eye 1 gives (1, 1, 1).
  auto m = std::make_shared<ShaderMaterial>(Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded;\n"
      "void fragment() { ALBEDO = vec3(float(VIEW_INDEX), EYE_OFFSET.x > 0.0 ? 1.0 : 0.0, "
      "abs(EYE_OFFSET.x) > 0.03 ? 1.0 : 0.0); }\n"));
  s.quad(m, Vec3(0.0f), Vec2(4.0f));
  const Image img = s.render();
  EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), {0, 0, 255, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 96, 32), {255, 255, 255, 255}));
}

TEST(GlViews, DrawCallsMatchTheItemsDrawn) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 3));
  // The centres run from -0.6 to 0.6 in steps of 0.3, wider than the 0.2 m quads, so none overlap.
  for (int i = 0; i < 5; ++i) s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(float(i) * 0.3f - 0.6f, 0, 0), Vec2(0.2f));
  auto two_pass = GlScene::unshaded(Color(0, 1, 0));
  ASSERT_EQ(two_pass->set_next_pass(GlScene::unshaded(Color(0, 0, 1))), Error::Ok);
  MeshInstance* twice = s.quad(two_pass, Vec3(0, 0.5f, 0), Vec2(0.2f));
  // At x = 40 this quad is far outside the view, so it adds to the culled count and not to the
  // draw calls.
  MeshInstance* away = s.quad(GlScene::unshaded(Color(1, 1, 1)), Vec3(40, 0, 0));
  (void)s.render();
  gl::DrawStats st = s.gl->stats(s.main()->id());
  EXPECT_EQ(st.draw_calls, 7) << "five quads, and one of two passes";
  EXPECT_EQ(st.objects, 6);
  EXPECT_EQ(st.culled, 1);
  // Hidden items leave the statistics altogether: the far quad is no longer counted as culled, and
  // the two-pass quad takes both of its draw calls with it.
  twice->set_visible(false);
  away->set_visible(false);
  (void)s.render();
  st = s.gl->stats(s.main()->id());
  EXPECT_EQ(st.draw_calls, 5);
  EXPECT_EQ(st.culled, 0);
}

TEST(GlViews, TheRendererSaysWhatItIs) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  const RendererIdentity id = s.gl->identity();
  EXPECT_EQ(id.tier, 1);
  EXPECT_FALSE(id.has_rendering_device);
  // Mesa's software rasteriser here samples BC7 blocks (GL 4.5 core).
  EXPECT_TRUE(id.bc7_sampling);
  EXPECT_TRUE(id.headless_display);
  EXPECT_EQ(RenderServer::of(s.tree).backend().identity().tier, 1);

  // A tree that was given no GL renderer still has a backend to ask, and that one reports tier 0.
  SceneTree plain{std::make_unique<ManualClock>()};
  const RendererIdentity none = RenderServer::of(plain).backend().identity();
  EXPECT_EQ(none.tier, 0);
  EXPECT_TRUE(none.headless_display);
}

TEST(GlViews, TheRendererIsTheForwardClassAndTellsEachViewsDrawCallsAndTriangles) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  const RendererIdentity id = RenderServer::of(s.tree).backend().identity();
  EXPECT_EQ(id.renderer_class, RendererClass::Forward);
  EXPECT_FALSE(id.physical_light_units);
  EXPECT_FALSE(id.records_movie);
  SceneTree plain{std::make_unique<ManualClock>()};
  EXPECT_EQ(RenderServer::of(plain).backend().identity().renderer_class, RendererClass::Compatibility)
      << "the null backend";

  // Three quads of their own (two triangles each), one box batch of five
  // instances (twelve triangles each), one quad off to the side.
  s.camera(Vec3(0, 0, 3));
  for (int i = 0; i < 3; ++i) s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(float(i) * 0.4f - 0.4f, 0.5f, 0), Vec2(0.3f));
  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(primitives::box({Vec3(0.1f)}));
  ASSERT_EQ(mm->try_set_instance_count(5), Error::Ok);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(mm->try_set_instance_transform(i, Transform3D::from_origin(Vec3(float(i) * 0.2f - 0.4f, -0.4f, 0))), Error::Ok);
  s.root()->make_child<MultiMeshInstance>(mm, "Boxes");
  s.quad(GlScene::unshaded(Color(0, 1, 0)), Vec3(40, 0, 0));
  (void)s.render();
  const RenderBackend& backend = RenderServer::of(s.tree).backend();
  // The batch is one draw call however many instances it holds, so 3 quads + 1 batch = 4 calls,
  // while its triangles count per instance: 6 + 60 = 66. The quad at x = 40 adds to neither
  // number.
  EXPECT_EQ(backend.view_counts(s.main()->id()), (RenderCounts{4, 3 * 2 + 5 * 12}));
  EXPECT_EQ(backend.frame_counts(), (RenderCounts{4, 66})) << "the only view drawn";
  // Asking about a view that doesn't exist gives zero counts.
  EXPECT_EQ(RenderServer::of(plain).backend().view_counts(kNoObject), RenderCounts{});
}

TEST(GlViews, ALightsTemperatureTintsWhatItLights) {
  struct Case {
    float kelvin;
    bool warmer;  // red above blue, else blue above red
  };
  const Case cases[] = {{2000.0f, true}, {12000.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kelvin);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    auto env = std::make_shared<Environment>();
    // Ambient light would add its own colour to the pixel, so the directional light has to be the
    // only source.
    env->ambient_source = AmbientSource::Disabled;
    s.root()->make_child<WorldEnvironment>(env);
    s.camera(Vec3(0, 0, 1));
    auto white = std::make_shared<StandardMaterial>();
    s.quad(white, Vec3(0.0f), Vec2(4.0f));
    auto* light = s.root()->make_child<Light>(Light::Kind::Directional);
    light->look_at_from_position(Vec3(0, 0, 1), Vec3(0.0f));
    light->energy = 0.5f;
    // This render has to come before the temperature is set, as it shows that the untouched light
    // has no tint of its own.
    const Color neutral = s.render().get_pixel(32, 32);
    EXPECT_NEAR(neutral.r, neutral.b, 0.01f) << "6500 K is white";
    light->temperature = c.kelvin;
    const Color tinted = s.render().get_pixel(32, 32);
    if (c.warmer) EXPECT_GT(tinted.r, tinted.b + 0.1f);
    else EXPECT_GT(tinted.b, tinted.r + 0.05f);
  }
  const Vec3 f = Light::temperature_factor(6500.0f);
  EXPECT_FLOAT_EQ(f.x, 1.0f);
  EXPECT_FLOAT_EQ(f.z, 1.0f);
}

TEST(GlViews, AnAreaLightShinesFromTheWholeOfItsRectangle) {
  // A panel 0.5 m over a white floor. Under its middle any panel lights the
  // floor; 1.5 m along its width only a panel that reaches that far does.
  struct Case {
    const char* what;
    Vec2 size;
    bool facing_down;
  };
  const Case cases[] = {
      {"4 x 0.2 m, facing the floor", Vec2(4.0f, 0.2f), true},
      {"0.2 x 0.2 m, facing the floor", Vec2(0.2f, 0.2f), true},
      {"4 x 0.2 m, facing away", Vec2(4.0f, 0.2f), false},
  };
  // The results outlive the loop because the checks compare the cases with each other; index i
  // follows the order of the cases.
  float under[3] = {}, along[3] = {};
  for (int i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    GlScene s(Vec2i(96, 96));
    ASSERT_NE(s.gl, nullptr);
    auto env = std::make_shared<Environment>();
    env->ambient_source = AmbientSource::Disabled;
    s.root()->make_child<WorldEnvironment>(env);
    auto white = std::make_shared<StandardMaterial>();
    white->roughness = 1.0f;
    white->specular = 0.0f;
    auto* floor = s.root()->make_child<MeshInstance>(primitives::box({.size = Vec3(8.0f, 0.1f, 8.0f)}, white));
    // The floor box is 0.1 m thick, so lowering it by half of that puts its top at y = 0, exactly
    // 0.5 m under the panel.
    floor->set_position(Vec3(0, -0.05f, 0));
    auto* light = s.root()->make_child<Light>(Light::Kind::Area);
    light->set_position(Vec3(0, 0.5f, 0));
    // Turning about x leaves the panel's width along world x. The 4 m panel then spans x = -2 to 2
    // and hangs over the point at 1.5, while the 0.2 m one ends at 0.1.
    light->rotate_object_local(Vec3(1, 0, 0), c.facing_down ? -kPiF / 2.0f : kPiF / 2.0f);  // its -z down or up
    light->area_size = c.size;
    light->range = 5.0f;
    light->energy = 0.3f;  // nothing near white, where brightness stops growing
    Camera* cam = s.camera(Vec3(0, 3.0f, 0.01f));
    const Image img = s.render();
    const Vec2 at_under = cam->unproject_position(Vec3(0.0f)), at_along = cam->unproject_position(Vec3(1.5f, 0, 0));
    under[i] = orv::test::brightness(img, int(at_under.x), int(at_under.y));
    along[i] = orv::test::brightness(img, int(at_along.x), int(at_along.y));
  }
  // The ratios below would mean little on a nearly black image, so the first panel must light the
  // floor clearly.
  EXPECT_GT(under[0], 0.5f);
  EXPECT_NEAR(under[1], under[0], 0.15f * under[0]) << "right under it the size matters little";
  EXPECT_GT(along[0], 0.6f * under[0]) << "the long panel reaches along its width";
  EXPECT_GT(along[0], 2.0f * along[1]) << "the small panel is a point from there";
  EXPECT_LT(under[2] + along[2], 0.02f) << "a panel lights only what it faces";
}

TEST(GlViews, ASpotLightsPictureShowsOnTheWallItLights) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  auto env = std::make_shared<Environment>();
  env->ambient_source = AmbientSource::Disabled;
  s.root()->make_child<WorldEnvironment>(env);
  Camera* cam = s.camera(Vec3(0, 0, 3));
  s.quad(std::make_shared<StandardMaterial>(), Vec3(0.0f), Vec2(4.0f));
  auto* spot = s.root()->make_child<Light>(Light::Kind::Spot);
  spot->look_at_from_position(Vec3(0, 0, 2), Vec3(0.0f));
  // From 2 m away the sampled quarters lie about 0.42 m off the axis, some 12 degrees, well inside
  // the cone. The dark point at x = 1.8 is about 42 degrees off and so outside it.
  spot->spot_angle = 30.0f;
  spot->range = 10.0f;
  spot->energy = 3.0f;
  // Quarters of the picture: red, blue above; green, white below.
  Image picture(8, 8, ImageFormat::RGBA8);
  // Row 0 is the top of the picture. All four quarters differ, so a mirrored, flipped or turned
  // projection puts a wrong colour at one of the sampled points.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      (void)picture.set_pixel(x, y, y < 4 ? (x < 4 ? Color(1, 0, 0) : Color(0, 0, 1)) : (x < 4 ? Color(0, 1, 0) : Color(1, 1, 1)));
  auto at = [&](const Image& img, float x, float y) {
    const Vec2 px = cam->unproject_position(Vec3(x, y, 0));
    return img.get_pixel(int(px.x), int(px.y));
  };
  // Taken before the projector is set, this proves that the colours found later come from the
  // picture and not from the wall or the light.
  const Image plain = s.render();
  const Color white = at(plain, -0.3f, 0.3f);
  EXPECT_NEAR(white.r, white.b, 0.02f) << "without a picture the light is white";
  EXPECT_GT(white.r, 0.5f);

  spot->projector = Texture2D::from_image(picture);
  const Image img = s.render();
  orv::test::keep_artefact(img, "spot_projector.png");
  orv::test::expect_matches_golden(img, "spot_projector.png");
  struct Spot {
    const char* what;
    float x, y;
    bool r, g, b;
  };
  const Spot spots[] = {{"upper left", -0.3f, 0.3f, true, false, false},
                        {"upper right", 0.3f, 0.3f, false, false, true},
                        {"lower left", -0.3f, -0.3f, false, true, false},
                        {"lower right", 0.3f, -0.3f, true, true, true}};
  for (const Spot& p : spots) {
    SCOPED_TRACE(p.what);
    const Color c = at(img, p.x, p.y);
    // Each channel is only judged as on or off at 0.4, since the light's falloff changes the exact
    // brightness across the wall.
    EXPECT_EQ(c.r > 0.4f, p.r) << c.r;
    EXPECT_EQ(c.g > 0.4f, p.g) << c.g;
    EXPECT_EQ(c.b > 0.4f, p.b) << c.b;
  }
  // Outside the cone the wall stays dark either way.
  EXPECT_LT(at(img, 1.8f, 0.0f).r, 0.05f);
}
