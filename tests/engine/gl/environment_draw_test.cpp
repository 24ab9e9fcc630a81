// What surrounds a world: the four-colour sky, ambient light taken from the
// sky, depth fog over surfaces and the sky, ambient occlusion.
#include <memory>

#include "engine/render/environment.h"
#include "engine/render/primitives.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_answers.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;
using orv::test::near_rgba;
using orv::test::Rgba8;
using orv::test::rgba8;

namespace {

// Gives each band of the sky its own pure colour, so a single pixel tells which band was seen:
// blue overhead, green just above the horizon, yellow just below it, red underfoot. The curves
// keep their defaults, and tests that need sharp or wide bands set them on the returned material.
std::shared_ptr<ProceduralSkyMaterial> four_colour_sky() {
  auto m = std::make_shared<ProceduralSkyMaterial>();
  m->sky_top_color = Color(0, 0, 1);
  m->sky_horizon_color = Color(0, 1, 0);
  m->ground_horizon_color = Color(1, 1, 0);
  m->ground_bottom_color = Color(1, 0, 0);
  return m;
}

// Builds a new Environment and Sky on each call and stores the material by shared pointer. A
// caller that keeps its own pointer to the material or the environment can therefore change it
// between two renders, which the tests below rely on.
std::shared_ptr<Environment> sky_environment(std::shared_ptr<Material> material) {
  auto env = std::make_shared<Environment>();
  env->background = BackgroundMode::Sky;
  env->sky = std::make_shared<Sky>();
  env->sky->material = std::move(material);
  return env;
}

}  // namespace

TEST(GlEnvironment, AProceduralSkyShowsItsZenithHorizonAndGroundColours) {
  struct Case {
    const char* what;
    Vec3 look;
    Rgba8 centre;
  };
  // The small z keeps the view just off the vertical, where a look-at with a vertical up vector
  // would have no sideways axis. The tilt is about a thousandth of a radian, so the middle pixel
  // still shows the zenith or its opposite.
  const Case cases[] = {
      {"up", Vec3(0, 1, 0.001f), {0, 0, 255, 255}},
      {"down", Vec3(0, -1, 0.001f), {255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.root()->make_child<WorldEnvironment>(sky_environment(four_colour_sky()));
    s.camera(Vec3(0.0f), c.look);
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), c.centre, 6));
  }
  // A small curve gives way to the top and bottom colours at once; a large
  // one keeps the horizon colours a little above and below the horizon.
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  auto sky = four_colour_sky();
  sky->sky_curve = 40.0f;
  sky->ground_curve = 40.0f;
  s.root()->make_child<WorldEnvironment>(sky_environment(sky));
  s.camera(Vec3(0.0f), Vec3(0, 0, -1));
  const Image img = s.render();
  // The camera looks level, so the horizon crosses the middle at row 32. Row 28 looks slightly up
  // into the sky's half and row 36 slightly down into the ground's.
  EXPECT_TRUE(near_rgba(rgba8(img, 32, 28), {0, 255, 0, 255}, 12));
  EXPECT_TRUE(near_rgba(rgba8(img, 32, 36), {255, 255, 0, 255}, 12));
  // The scene already holds this same material, so nothing is attached again. The second render
  // has to pick up the new curve from the changed fields alone.
  sky->sky_curve = 0.01f;
  sky->ground_curve = 0.01f;
  const Image sudden = s.render();
  EXPECT_TRUE(near_rgba(rgba8(sudden, 32, 28), {0, 0, 255, 255}, 16));
  EXPECT_TRUE(near_rgba(rgba8(sudden, 32, 36), {255, 0, 0, 255}, 16));
}

TEST(GlEnvironment, AmbientLightComesFromTheSkyWithItsEnergy) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // one changes the environment before it joins the tree.
    void (*setup)(Environment&);
    float at_least, at_most;  // linear red of a white surface lit only by ambient light
  };
  // A sky of linear red 0.5 all round.
  const Case cases[] = {
      {"the sky as source", [](Environment& e) { e.ambient_source = AmbientSource::Sky; }, 0.45f, 0.55f},
      {"the background, which is the sky", [](Environment& e) { e.ambient_source = AmbientSource::Background; },
       0.45f, 0.55f},
      {"twice the energy", [](Environment& e) {
         // Twice the sky's 0.5 is 1.0, hence the band from 0.9 to 1.0.
         e.ambient_source = AmbientSource::Sky;
         e.ambient_energy = 2.0f;
       }, 0.9f, 1.0f},
      {"half the sky, half the black ambient colour", [](Environment& e) {
         // Half of the sky's 0.5 plus half of black is 0.25, the middle of the band from 0.2 to
         // 0.3.
         e.ambient_source = AmbientSource::Sky;
         e.ambient_sky_contribution = 0.5f;
       }, 0.2f, 0.3f},
      {"disabled", [](Environment& e) { e.ambient_source = AmbientSource::Disabled; }, 0.0f, 0.01f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    auto sky = std::make_shared<ProceduralSkyMaterial>();
    // Material colours are sRGB while the limits are linear. Linear 0.5 encodes to about 0.735;
    // storing 0.5 directly would give a sky of only about 0.21 in linear light.
    const Color half = Color(0.5f, 0, 0).linear_to_srgb();
    // With the four colours equal, neither the curves nor the direction matter, and any average
    // over the sky is the same 0.5.
    sky->sky_top_color = sky->sky_horizon_color = sky->ground_horizon_color = sky->ground_bottom_color = half;
    auto env = sky_environment(sky);
    c.setup(*env);
    s.root()->make_child<WorldEnvironment>(env);
    s.camera(Vec3(0, 0, 1));
    auto white = std::make_shared<StandardMaterial>();
    // Without this the surface could add a reflection of the sky to its ambient light, and the
    // reading would no longer measure the ambient term alone.
    white->specular = 0.0f;
    s.quad(white, Vec3(0.0f), Vec2(4.0f));
    const float red = s.render().get_pixel(32, 32).srgb_to_linear().r;
    EXPECT_GE(red, c.at_least);
    EXPECT_LE(red, c.at_most);
  }
}

TEST(GlEnvironment, AMirrorWithoutAProbeReflectsTheSkyWhenTheEnvironmentSaysSo) {
  // A mirror sphere 2 m in front of the camera: the point whose normal is 45
  // degrees up reflects the zenith, the one 45 degrees down the ground.
  struct Case {
    const char* what;
    ReflectionSource source;
    BackgroundMode background;
    bool reflects_sky;
  };
  // The second and third rows separate the two sources: behind the same plain colour, Sky still
  // reflects the sky material, while Background follows what is really shown and has no sky to
  // reflect.
  const Case cases[] = {
      {"the background, a sky", ReflectionSource::Background, BackgroundMode::Sky, true},
      {"the sky behind a plain colour", ReflectionSource::Sky, BackgroundMode::Color, true},
      {"the background, a plain colour", ReflectionSource::Background, BackgroundMode::Color, false},
      {"reflections off", ReflectionSource::Disabled, BackgroundMode::Sky, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    auto sky = four_colour_sky();
    // Low curves bring the zenith and ground colours almost down to the horizon, so the reflected
    // ray may miss the exact vertical and still meet a pure colour.
    sky->sky_curve = 0.01f;
    sky->ground_curve = 0.01f;
    auto env = sky_environment(sky);
    env->background = c.background;
    // Black background and grey ambient light are told apart on purpose: a mirror that reflected
    // the plain background would read 0, one that falls back to the ambient colour reads 128.
    env->background_color = Color(0, 0, 0);
    env->reflection_source = c.source;
    env->ambient_source = AmbientSource::Color;
    env->ambient_color = Color(0.5f, 0.5f, 0.5f);
    s.root()->make_child<WorldEnvironment>(env);
    auto mirror = std::make_shared<StandardMaterial>();
    // A full metal has no diffuse part and zero roughness keeps the reflection sharp, so the pixel
    // shows what is reflected and not a blur of sky and ground.
    mirror->metallic = 1.0f;
    mirror->roughness = 0.0f;
    s.root()->make_child<MeshInstance>(primitives::sphere({.radius = 0.5f, .height = 1.0f}, mirror));
    s.camera(Vec3(0, 0, 2));
    const Image img = s.render();
    // On a sphere of radius 0.5 the point with a normal 45 degrees up has y = z = 0.354, so it
    // lies 1.646 m ahead of the eye and 0.354 m above its axis. That lands nine rows above the
    // middle, and its mirror image nine rows below.
    const Rgba8 top = rgba8(img, 32, 23), bottom = rgba8(img, 32, 41);
    if (c.reflects_sky) {
      EXPECT_TRUE(near_rgba(top, {0, 0, 255, 255}, 24)) << "the zenith";
      EXPECT_TRUE(near_rgba(bottom, {255, 0, 0, 255}, 24)) << "the ground";
    } else {
      // Comparing the two points with each other, more tightly than with the expected grey,
      // catches a faint trace of sky that the wider tolerance below would let through.
      EXPECT_TRUE(near_rgba(top, bottom, 4)) << "one flat ambient colour both ways";
      EXPECT_TRUE(near_rgba(top, {128, 128, 128, 255}, 8)) << "the ambient colour";
    }
  }
}

TEST(GlEnvironment, DepthFogReachesItsColourAtItsEndDistance) {
  struct Case {
    float distance;  // metres from the camera to a white quad
    Rgba8 centre;
    // Rows that leave this out get null, and the picture is then neither kept nor compared.
    const char* artefact = nullptr;
  };
  // Fog from 2 m to 6 m, linear curve, blue: mixed in linear light.
  const Case cases[] = {
      {1.5f, {255, 255, 255, 255}},                           // before it begins
      {4.0f, {188, 188, 255, 255}, "depth_fog_halfway.png"},  // halfway: half of each
      {6.0f, {0, 0, 255, 255}, "depth_fog_at_its_end.png"},   // at its end, only fog
      {9.0f, {0, 0, 255, 255}},                               // and beyond
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    auto env = std::make_shared<Environment>();
    env->fog_enabled = true;
    env->fog_mode = FogMode::Depth;
    env->fog_depth_begin = 2.0f;
    env->fog_depth_end = 6.0f;
    // With a curve of 1 the share of fog is (distance - 2) / 4, held between 0 and 1. At 4 m it is
    // 0.5: half white and half blue make linear (0.5, 0.5, 1), which encodes to (188, 188, 255).
    env->fog_depth_curve = 1.0f;
    env->fog_light_color = Color(0, 0, 1);
    s.root()->make_child<WorldEnvironment>(env);
    // The quad stays at the origin and the camera backs away along its normal, so at the middle
    // pixel the depth equals the case's distance.
    s.camera(Vec3(0, 0, c.distance));
    s.quad(GlScene::unshaded(Color(1, 1, 1)), Vec3(0.0f), Vec2(0.5f));
    const Image img = s.render();
    EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), c.centre, 3));
    if (c.artefact) {
      // The picture is kept before the comparison, so it is there to look at when the comparison
      // fails.
      orv::test::keep_artefact(img, c.artefact);
      orv::test::expect_matches_golden(img, c.artefact);
    }
  }
}

TEST(GlEnvironment, FogTakesTheSunsColourWhereTheViewLooksTowardIt) {
  // Blue depth fog all the way over quads 3 m ahead and 3 m behind; a red
  // sun shines along -z, so it stands toward +z.
  auto red_of = [](float scatter, const Vec3& look) {
    GlScene s;
    // ASSERT_NE returns without a value, which a lambda returning int can't do, so the check is an
    // EXPECT followed by a return of its own. The -1 would pass the "less than" checks below, but
    // the failure is already recorded here.
    EXPECT_NE(s.gl, nullptr);
    if (!s.gl) return -1;
    auto env = std::make_shared<Environment>();
    env->fog_enabled = true;
    env->fog_mode = FogMode::Depth;
    env->fog_depth_begin = 0.0f;
    // The fog is complete at 1 m and the quads stand at 3 m, so nothing of their grey comes
    // through. Red in the pixel can then come only from the sun's scatter.
    env->fog_depth_end = 1.0f;
    env->fog_light_color = Color(0, 0, 1);
    env->fog_sun_scatter = scatter;
    s.root()->make_child<WorldEnvironment>(env);
    auto* sun = s.root()->make_child<Light>(Light::Kind::Directional);
    sun->color = Color(1, 0, 0);
    sun->look_at_from_position(Vec3(0.0f), Vec3(0, 0, -1));
    auto grey = GlScene::unshaded(Color(0.5f, 0.5f, 0.5f));
    // The quad behind the origin is seen from its back when the camera looks toward +z. Culled, it
    // would leave no surface there for the depth fog to cover.
    grey->cull = CullMode::Disabled;
    s.quad(grey, Vec3(0, 0, 3), Vec2(4.0f));
    s.quad(grey, Vec3(0, 0, -3), Vec2(4.0f));
    s.camera(Vec3(0.0f), look);
    const Rgba8 px = rgba8(s.render(), 32, 32);
    EXPECT_NEAR(px.b, 255, 3) << "the fog's own colour stays";
    return px.r;
  };
  EXPECT_GT(red_of(1.0f, Vec3(0, 0, 1)), 200) << "toward the sun";
  EXPECT_LT(red_of(1.0f, Vec3(0, 0, -1)), 5) << "away from it";
  EXPECT_LT(red_of(0.0f, Vec3(0, 0, 1)), 5) << "no scatter";
}

TEST(GlEnvironment, FogCoversTheSkyAsFarAsItsSkyAffectSays) {
  struct Case {
    float sky_affect;
    Rgba8 sky;
  };
  // At 0.5 the fog's red and the zenith's blue are mixed in linear light, half of each, and 0.5
  // encodes to 188. Mixing the stored bytes instead would give 128.
  const Case cases[] = {{0.0f, {0, 0, 255, 255}}, {1.0f, {255, 0, 0, 255}}, {0.5f, {188, 0, 188, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sky_affect);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    auto env = sky_environment(four_colour_sky());
    env->fog_enabled = true;
    env->fog_mode = FogMode::Depth;
    env->fog_light_color = Color(1, 0, 0);
    env->fog_sky_affect = c.sky_affect;
    s.root()->make_child<WorldEnvironment>(env);
    s.camera(Vec3(0.0f), Vec3(0, 1, 0.001f));
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), c.sky, 6));
  }
}

TEST(GlEnvironment, AmbientOcclusionDarkensTheFloorWhereABoxStandsOnIt) {
  GlScene s(Vec2i(96, 96));
  ASSERT_NE(s.gl, nullptr);
  auto env = std::make_shared<Environment>();
  // The scene has no lamp, so its surfaces are lit by ambient light alone and a darker spot can be
  // put down to occlusion.
  env->ambient_source = AmbientSource::Color;
  env->ambient_color = Color(0.8f, 0.8f, 0.8f);
  env->ssao_radius = 0.5f;
  s.root()->make_child<WorldEnvironment>(env);
  auto floor = s.root()->make_child<MeshInstance>(primitives::box({.size = Vec3(6.0f, 0.1f, 6.0f)}));
  // Half the slab's 0.1 m thickness puts its top at y = 0. The box, 0.6 m tall and centred at 0.3,
  // then stands exactly on it.
  floor->set_position(Vec3(0, -0.05f, 0));
  s.root()->make_child<MeshInstance>(primitives::box({.size = Vec3(0.6f)}))->set_position(Vec3(0, 0.3f, 0));
  Camera* cam = s.camera(Vec3(0, 1.6f, 2.4f), Vec3(0, 0.2f, 0));
  // Turns a world point into the pixel it lands on and reads its linear red. The camera does not
  // move between the renders, so a point maps to the same pixel in each picture and the readings
  // can be compared.
  auto at = [&](const Image& img, const Vec3& p) {
    const Vec2 px = cam->unproject_position(p);
    return img.get_pixel(int(px.x), int(px.y)).srgb_to_linear().r;
  };
  // The box's front face is at z = 0.3, so this point is 0.06 m from it, well within the occlusion
  // radius of 0.5 m. The open point is 1.3 m from the box's side in x alone, well outside that
  // radius.
  const Vec3 corner(0.0f, 0.0f, 0.36f);  // the floor just before the box's foot
  const Vec3 open(1.6f, 0.0f, 0.9f);     // the floor far from it
  const Image plain = s.render();
  env->ssao_enabled = true;
  const Image occluded = s.render();
  orv::test::keep_artefact(occluded, "ssao_box_on_floor.png");
  // The corner must lose at least 15 per cent of its light, while the open floor may change by
  // 0.03 at most, so a picture that is merely darker overall does not pass.
  EXPECT_LT(at(occluded, corner), at(plain, corner) * 0.85f);
  EXPECT_NEAR(at(occluded, open), at(plain, open), 0.03f);
  env->ssao_intensity = 0.0f;
  EXPECT_NEAR(at(s.render(), corner), at(plain, corner), 0.03f) << "no intensity, no darkening";
}

namespace {

// A sky of one linear colour all round, lighting a white quad that fills
// the view with nothing but its ambient light.
struct AmbientRoom {
  GlScene s;
  std::shared_ptr<ProceduralSkyMaterial> sky = std::make_shared<ProceduralSkyMaterial>();
  // Members are initialised in the order they are declared, and this initialiser reads `sky`, so
  // `sky` has to stay above it.
  std::shared_ptr<Environment> env = sky_environment(sky);

  AmbientRoom() {
    // A constructor can't report a missing GL context through its result, so it leaves the room
    // empty. Each test must check `s.gl` before it calls frame(), which reads the statistics
    // through it.
    if (!s.gl) return;
    paint(Vec3(0.5f, 0.0f, 0.0f));
    env->ambient_source = AmbientSource::Sky;
    s.root()->make_child<WorldEnvironment>(env);
    s.camera(Vec3(0, 0, 1));
    auto white = std::make_shared<StandardMaterial>();
    white->specular = 0.0f;
    s.quad(white, Vec3(0.0f), Vec2(4.0f));
  }
  // Takes linear light and stores it as sRGB in the four colours alike, so tests can compare
  // frame()'s linear result with the numbers they painted.
  void paint(const Vec3& linear) {
    const Color c = Color(linear.x, linear.y, linear.z).linear_to_srgb();
    sky->sky_top_color = sky->sky_horizon_color = sky->ground_horizon_color = sky->ground_bottom_color = c;
  }
  // The quad's linear light, and the faces of the sky's cube drawn for it.
  Color frame(int* faces = nullptr) {
    // The picture comes first, because the count read afterwards belongs to the frame just drawn.
    // Each call draws a whole frame, so calling it again moves an incremental sky one step on.
    const Color c = s.render().get_pixel(32, 32).srgb_to_linear();
    if (faces) *faces = s.gl->stats(s.main()->id()).sky_faces_drawn;
    return c;
  }
};

}  // namespace

TEST(GlEnvironment, AnIncrementalSkyCarriesItsChangeIntoTheAmbientLightOverSixFrames) {
  // Red turns green; an incremental sky redraws one face of six a frame, so
  // the ambient light moves a sixth of the way each frame; the other modes
  // draw the whole cube and get there at once.
  struct Case {
    const char* what;
    Sky::ProcessMode mode;
    int frames;            // to reach the new colour
    int faces_when_still;  // drawn on a frame where the sky did not change
  };
  // The two numbers are independent: real time reaches the new colour in one frame like automatic
  // and quality, but goes on drawing six faces when nothing has changed.
  const Case cases[] = {
      {"automatic", Sky::ProcessMode::Automatic, 1, 0},
      {"quality", Sky::ProcessMode::Quality, 1, 0},
      {"real time", Sky::ProcessMode::RealTime, 1, 6},
      {"incremental", Sky::ProcessMode::Incremental, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AmbientRoom room;
    ASSERT_NE(room.s.gl, nullptr);
    room.env->sky->process_mode = c.mode;
    int faces = -1;
    Color seen = room.frame(&faces);
    EXPECT_EQ(faces, 6) << "the first frame has no older picture to keep";
    EXPECT_NEAR(seen.r, 0.5f, 0.03f);
    room.paint(Vec3(0.0f, 0.5f, 0.0f));
    // Two frames beyond the expected end show that the light stays at the new colour and that the
    // count of faces settles.
    for (int k = 1; k <= c.frames + 2; ++k) {
      SCOPED_TRACE(k);
      seen = room.frame(&faces);
      // For the incremental sky, frame 3 gives 3 / 6, so green and red should both read 0.25; from
      // frame 6 on the share is held at 1. The other modes reach 1 at k = 1.
      const float done = std::min(1.0f, float(k) / float(c.frames));
      EXPECT_NEAR(seen.g, 0.5f * done, 0.03f);
      EXPECT_NEAR(seen.r, 0.5f * (1.0f - done), 0.03f);
      // Six faces shared over the frames of the change: 6 / 1 = 6 for the modes that redraw at
      // once, 6 / 6 = 1 for the incremental one.
      if (k <= c.frames) EXPECT_EQ(faces, 6 / c.frames);
      else EXPECT_EQ(faces, c.faces_when_still);
    }
  }
}

TEST(GlEnvironment, TheSkysCubeIsDrawnAgainOnlyWhenWhatTheSkyShowsChanges) {
  struct Case {
    const char* what;
    void (*change)(AmbientRoom&);
    int faces;  // drawn on the frame after the change
  };
  // The rows expecting 0 matter as much as those expecting 6: a sun that lights the scene but not
  // the sky must not cost a redraw. A duplicated material counts as a change although its values
  // are equal.
  const Case cases[] = {
      {"nothing", [](AmbientRoom&) {}, 0},
      {"a colour", [](AmbientRoom& r) { r.sky->sky_top_color = Color(0, 0, 1); }, 6},
      {"a curve", [](AmbientRoom& r) { r.sky->ground_curve = 2.0f; }, 6},
      {"the sky's energy", [](AmbientRoom& r) { r.sky->sky_energy_multiplier = 2.0f; }, 6},
      {"the rotation", [](AmbientRoom& r) { r.env->sky_rotation = Vec3(0.5f, 0, 0); }, 6},
      {"the background energy", [](AmbientRoom& r) { r.env->background_energy = 0.5f; }, 6},
      {"fog over the sky", [](AmbientRoom& r) { r.env->fog_enabled = true; }, 6},
      {"a sun the sky shows", [](AmbientRoom& r) { r.s.root()->make_child<Light>(Light::Kind::Directional); }, 6},
      {"a sun kept off the sky",
       [](AmbientRoom& r) {
         r.s.root()->make_child<Light>(Light::Kind::Directional)->sky_mode = Light::SkyMode::LightOnly;
       },
       0},
      {"another material", [](AmbientRoom& r) { r.env->sky->material = r.sky->duplicate(); }, 6},
      {"the radiance size", [](AmbientRoom& r) { r.env->sky->radiance_size = 64; }, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new room for each case keeps one change from carrying over into the next.
    AmbientRoom room;
    ASSERT_NE(room.s.gl, nullptr);
    int faces = -1;
    (void)room.frame(&faces);
    (void)room.frame(&faces);
    // The second frame has to settle at 0 before the change is made, or the six faces counted
    // later could be left over from the first drawing.
    EXPECT_EQ(faces, 0) << "a still sky is drawn once";
    c.change(room);
    (void)room.frame(&faces);
    EXPECT_EQ(faces, c.faces);
    (void)room.frame(&faces);
    EXPECT_EQ(faces, 0) << "and then kept";
  }
}

TEST(GlEnvironment, AShaderSkyIsDrawnAgainWhenItsValuesChangeOrItMovesWithTime) {
  struct Case {
    const char* what;
    const char* code;
    int faces_when_still;
  };
  // TIME does not fall below zero, so the moving sky has the same colour as the still one. Its six
  // faces a frame must come from the shader's use of TIME, not from a difference in the picture.
  const Case cases[] = {
      {"still", "shader_type sky;\nuniform vec3 tint = vec3(0.5, 0.0, 0.0);\nvoid sky() { COLOR = tint; }\n", 0},
      {"moving", "shader_type sky;\nuniform vec3 tint = vec3(0.5, 0.0, 0.0);\n"
                 "void sky() { COLOR = tint * (TIME >= 0.0 ? 1.0 : 2.0); }\n", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AmbientRoom room;
    ASSERT_NE(room.s.gl, nullptr);
    auto material = std::make_shared<ShaderMaterial>(Shader::from_code(c.code));
    room.env->sky->material = material;
    int faces = -1;
    EXPECT_NEAR(room.frame(&faces).r, 0.5f, 0.03f);
    (void)room.frame(&faces);
    EXPECT_EQ(faces, c.faces_when_still);
    // The new value goes into the material the sky already has. The still sky must redraw for it,
    // and the red reading below shows that nothing of the old tint remains.
    ASSERT_EQ(material->try_set_parameter("tint", Vec3(0.0f, 0.0f, 0.5f)), Error::Ok);
    const Color seen = room.frame(&faces);
    EXPECT_EQ(faces, 6);
    EXPECT_NEAR(seen.b, 0.5f, 0.03f);
    EXPECT_NEAR(seen.r, 0.0f, 0.03f);
  }
}

TEST(GlEnvironment, ASkyLightingTheViewAsksTheDriverNothingOnceItsCubeIsMade) {
  // A driver with a thread of its own carries out, on the caller's thread,
  // every draw queued before a question (a software rasteriser compiles
  // them there): the sky's light is looked up each frame and must ask none.
  AmbientRoom room;
  ASSERT_NE(room.s.gl, nullptr);
  (void)room.frame();
  // The frame before this one makes the cube and whatever else a first drawing needs, so the
  // questions counted here belong to a repeated frame.
  const orv::test::Redrawn again = orv::test::redrawn(room.s);
  EXPECT_EQ(again.asked, 0);
  // A frame that drew nothing would also ask nothing, so the picture is checked too.
  EXPECT_NEAR(again.image.get_pixel(32, 32).srgb_to_linear().r, 0.5f, 0.03f) << "still lit by the red sky";
}

TEST(GlEnvironment, TheSkysCubeIsAsLargeAsItsRadianceSizeSays) {
  struct Case {
    int radiance_size, texels;
  };
  // Sizes are taken as they are, without rounding to a power of two (100 stays 100), and zero or
  // negative sizes become one texel instead of leaving the sky without a cube.
  const Case cases[] = {{16, 16}, {100, 100}, {1, 1}, {0, 1}, {-8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radiance_size);
    AmbientRoom room;
    ASSERT_NE(room.s.gl, nullptr);
    // Set before the first frame, so the cube is made at this size from the start.
    room.env->sky->radiance_size = c.radiance_size;
    const Color seen = room.frame();
    EXPECT_EQ(room.s.gl->stats(room.s.main()->id()).sky_radiance_size, c.texels);
    EXPECT_NEAR(seen.r, 0.5f, 0.03f) << "every size averages the sky alike";
  }
  // A view whose light and reflections take nothing from a sky has no cube.
  AmbientRoom room;
  ASSERT_NE(room.s.gl, nullptr);
  // Both uses have to be turned off, since ambient light and reflections can each call for the
  // cube. The background is still a sky, which shows that having one as background does not by
  // itself need a cube.
  room.env->ambient_source = AmbientSource::Color;
  room.env->reflection_source = ReflectionSource::Disabled;
  (void)room.frame();
  EXPECT_EQ(room.s.gl->stats(room.s.main()->id()).sky_radiance_size, 0);
}

TEST(GlEnvironment, ASkyDrawnFromAPictureIsDrawnAgainWhenThePictureChanges) {
  AmbientRoom room;
  ASSERT_NE(room.s.gl, nullptr);
  auto shader = Shader::from_code(
      "shader_type sky;\nuniform sampler2D picture;\nvoid sky() { COLOR = texture(picture, vec2(0.5)).rgb; }\n");
  auto material = std::make_shared<ShaderMaterial>(shader);
  auto picture_of = [](const Color& c) {
    Image img(2, 2, ImageFormat::RGBA8);
    img.fill(c);
    return img;
  };
  // Read as they are stored (no colour hint): linear.
  const Color half_red(0.5f, 0, 0), half_blue(0, 0, 0.5f);
  // The pointer is kept so that the same texture can be given new pixels later. Eight bits hold
  // 0.5 only to within a step of 1/255, well inside the 0.04 allowed below.
  auto picture = Texture2D::from_image(picture_of(half_red));
  ASSERT_EQ(material->try_set_parameter("picture", std::shared_ptr<Texture>(picture)), Error::Ok);
  room.env->sky->material = material;
  int faces = -1;
  EXPECT_NEAR(room.frame(&faces).r, 0.5f, 0.04f);
  (void)room.frame(&faces);
  EXPECT_EQ(faces, 0);
  // The material and its parameter are left alone and only the texture's pixels change. A check
  // that compared just the material's values or the texture's identity would keep the old red
  // cube.
  ASSERT_EQ(picture->update(picture_of(half_blue)), Error::Ok);
  const Color seen = room.frame(&faces);
  EXPECT_EQ(faces, 6);
  EXPECT_NEAR(seen.b, 0.5f, 0.04f);
  EXPECT_NEAR(seen.r, 0.0f, 0.04f);
}
