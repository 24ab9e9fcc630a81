// Headless drawing through EGL on Mesa: pixels read back prove the backend
// draws what the model says.
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#include "engine/core/log.h"
#include "engine/render/environment.h"
#include "engine/render/multimesh.h"
#include "engine/render/shape_meshes.h"
#include "engine/render/skin.h"
#include "engine/scene/light.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/text_label.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::brightness;
using orv::test::GlScene;
using orv::test::near_rgba;
using orv::test::Rgba8;
using orv::test::rgba8;

namespace {

std::shared_ptr<StandardMaterial> alpha_material(const Color& c, int priority) {
  auto m = GlScene::unshaded(c);
  m->transparency = Transparency::Alpha;
  m->set_render_priority(priority);
  return m;
}

}  // namespace

TEST(GlRender, AnUnshadedRedQuadCoversTheCentrePixel) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr) << "EGL (Mesa) must be available";
  EXPECT_FALSE(s.gl->windowed());
  s.camera(Vec3(0, 0, 2));
  s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(0.0f));
  Image img = s.render();
  ASSERT_EQ(img.size(), Vec2i(64, 64));
  EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), {255, 0, 0, 255}));
  // The corner shows the clear colour.
  EXPECT_TRUE(near_rgba(rgba8(img, 0, 0), rgba8(s.main()->clear_color())));
  EXPECT_EQ(s.gl->stats(s.main()->id()).draw_calls, 1);
}

TEST(GlRender, FrontFacesWindClockwiseAndCullModesApply) {
  struct Case {
    const char* what;
    Vec3 eye;
    CullMode cull;
    Vec3 scale;
    bool drawn;
  };
  const Case cases[] = {
      {"front, back faces culled", Vec3(0, 0, 2), CullMode::Back, Vec3(1), true},
      {"behind, back faces culled", Vec3(0, 0, -2), CullMode::Back, Vec3(1), false},
      {"behind, nothing culled", Vec3(0, 0, -2), CullMode::Disabled, Vec3(1), true},
      {"front, front faces culled", Vec3(0, 0, 2), CullMode::Front, Vec3(1), false},
      {"front of a mirrored quad", Vec3(0, 0, 2), CullMode::Back, Vec3(-1, 1, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.camera(c.eye);
    auto m = GlScene::unshaded(Color(1, 0, 0));
    m->cull = c.cull;
    s.quad(m, Vec3(0.0f))->set_scale(c.scale);
    Image img = s.render();
    const Rgba8 want = c.drawn ? Rgba8{255, 0, 0, 255} : rgba8(s.main()->clear_color());
    EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), want));
  }
}

TEST(GlRender, NodesOnLayersOutsideTheCullMaskAreNotDrawn) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  Camera* cam = s.camera(Vec3(0, 0, 2));
  MeshInstance* red = s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(0.0f));
  red->set_layers(1u << 1);  // layer 2
  s.quad(GlScene::unshaded(Color(0, 1, 0)), Vec3(0, 0, -1), Vec2(4.0f));  // layer 1, behind

  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {255, 0, 0, 255}));
  ASSERT_EQ(cam->set_cull_mask_value(2, false), Error::Ok);
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {0, 255, 0, 255}));
  // Hidden nodes are not drawn either.
  ASSERT_EQ(cam->set_cull_mask_value(2, true), Error::Ok);
  red->set_visible(false);
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {0, 255, 0, 255}));
}

TEST(GlRender, AlphaQuadsDrawInRenderPriorityOrderWhateverTheirDepth) {
  // Half-transparent red near the camera and blue behind it, over black.
  // Whichever draws last covers half of the other.
  struct Case {
    const char* what;
    int near_priority, far_priority;
    Rgba8 centre;
  };
  const Case cases[] = {
      {"the far quad has the higher priority", 0, 1, {64, 0, 128, 255}},
      {"the near quad has the higher priority", 1, 0, {128, 0, 64, 255}},
      {"equal priorities: far to near", 0, 0, {128, 0, 64, 255}},
      {"negative priorities sort too", -5, -6, {128, 0, 64, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.camera(Vec3(0, 0, 2));
    // The far quad enters the tree first so that tree order cannot explain the result.
    s.quad(alpha_material(Color(0, 0, 1, 0.5f), c.far_priority), Vec3(0, 0, -1), Vec2(3.0f));
    s.quad(alpha_material(Color(1, 0, 0, 0.5f), c.near_priority), Vec3(0.0f));
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), c.centre));
  }
}

TEST(GlRender, TenThousandInstancesDrawTheirOwnColours) {
  // A 100 x 100 grid of small quads filling an orthographic view of 200 x 200
  // pixels: every instance covers a 2 x 2 pixel cell.
  GlScene s(Vec2i(200, 200));
  ASSERT_NE(s.gl, nullptr);
  s.main()->set_clear_color(Color(0, 0, 0, 1));
  Camera* cam = s.camera(Vec3(0, 0, 1));
  cam->set_projection(Camera::Projection::Orthogonal);
  cam->set_size(2.0f);

  auto material = GlScene::unshaded(Color(1, 1, 1));
  material->vertex_color_use_as_albedo = true;
  material->vertex_color_is_srgb = true;
  primitives::QuadShape cell;
  cell.size = Vec2(0.016f);
  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(primitives::quad(cell, material));
  mm->set_use_colors(true);
  ASSERT_EQ(mm->try_set_instance_count(10000), Error::Ok);
  auto colour_of = [](int i, int j) { return Color(float(i) / 99.0f, float(j) / 99.0f, float((i * 7 + j * 3) % 10) / 9.0f); };
  for (int j = 0; j < 100; ++j)
    for (int i = 0; i < 100; ++i) {
      const int n = j * 100 + i;
      EXPECT_EQ(mm->try_set_instance_transform(n, Transform3D::from_origin(Vec3(-0.99f + 0.02f * i, -0.99f + 0.02f * j, 0.0f))), Error::Ok);
      EXPECT_EQ(mm->try_set_instance_color(n, colour_of(i, j)), Error::Ok);
    }
  s.root()->make_child<MultiMeshInstance>(mm);

  auto mismatches = [&](const Image& img, int visible) {
    int bad = 0;
    for (int j = 0; j < 100; ++j)
      for (int i = 0; i < 100; ++i) {
        const Rgba8 want = j * 100 + i < visible ? rgba8(colour_of(i, j)) : Rgba8{0, 0, 0, 255};
        if (!near_rgba(rgba8(img, 2 * i + 1, 198 - 2 * j), want)) ++bad;
      }
    return bad;
  };
  EXPECT_EQ(mismatches(s.render(), 10000), 0);
  const gl::DrawStats st = s.gl->stats(s.main()->id());
  EXPECT_EQ(st.draw_calls, 1);
  EXPECT_EQ(st.instances, 10000);

  // Only the visible count is drawn.
  ASSERT_EQ(mm->try_set_visible_instance_count(5000), Error::Ok);
  EXPECT_EQ(mismatches(s.render(), 5000), 0);
}

TEST(GlRender, ALitSphereIsBrighterOnTheSideFacingItsLight) {
  // The light sits to the right (+x) of a white sphere seen from the front.
  struct Case {
    const char* what;
    Light::Kind kind;
    Vec3 position;
    Vec3 aim;
    std::uint32_t light_mask;
    bool lit;
  };
  const Case cases[] = {
      {"directional light", Light::Kind::Directional, Vec3(2, 0, 0), Vec3(0.0f), kAllLayers, true},
      {"omni light", Light::Kind::Omni, Vec3(1.5f, 0, 0.5f), Vec3(0.0f), kAllLayers, true},
      {"spot light", Light::Kind::Spot, Vec3(2, 0, 0), Vec3(0.0f), kAllLayers, true},
      {"spot light aimed away", Light::Kind::Spot, Vec3(2, 0, 0), Vec3(4, 0, 0), kAllLayers, false},
      {"light for other layers", Light::Kind::Directional, Vec3(2, 0, 0), Vec3(0.0f), 1u << 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    auto env = std::make_shared<Environment>();
    env->ambient_source = AmbientSource::Color;
    env->ambient_color = Color(0.2f, 0.2f, 0.2f);
    s.root()->make_child<WorldEnvironment>(env);
    // The sphere spans pixels 18 to 46 across the middle row.
    s.camera(Vec3(0, 0, 1.5f));
    auto white = std::make_shared<StandardMaterial>();
    white->roughness = 0.8f;
    primitives::SphereShape ball;
    ball.radial_segments = 32;
    ball.rings = 16;
    s.root()->make_child<MeshInstance>(primitives::sphere(ball, white));
    auto* light = s.root()->make_child<Light>(c.kind, "Light");
    light->look_at_from_position(c.position, c.aim);
    light->range = 10.0f;
    light->spot_angle = 30.0f;
    light->set_cull_mask(c.light_mask);
    Image img = s.render();
    const float right = brightness(img, 40, 32), left = brightness(img, 24, 32);
    if (c.lit) {
      EXPECT_GT(right, left + 0.3f) << "right " << right << " left " << left;
    } else {
      EXPECT_NEAR(right, left, 0.03f);
    }
    // The sphere is there either way, in the ambient light.
    EXPECT_GT(left, 0.1f);
  }
}

TEST(GlRender, ACustomLightFunctionReplacesTheBuiltInModel) {
  // A hard-edged light: full light on the half facing it, none elsewhere.
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  auto env = std::make_shared<Environment>();
  env->ambient_source = AmbientSource::Disabled;
  s.root()->make_child<WorldEnvironment>(env);
  s.camera(Vec3(0, 0, 1.5f));
  auto shader = Shader::from_code(
      "shader_type spatial;\n"
      "void fragment() { ALBEDO = vec3(1.0); }\n"
      "void light() { DIFFUSE_LIGHT += step(0.0, dot(NORMAL, LIGHT)) * LIGHT_COLOR * ATTENUATION; }\n");
  primitives::SphereShape ball;
  s.root()->make_child<MeshInstance>(primitives::sphere(ball, std::make_shared<ShaderMaterial>(shader)));
  auto* light = s.root()->make_child<Light>(Light::Kind::Directional);
  light->look_at_from_position(Vec3(1, 0, 0), Vec3(0.0f));
  Image img = s.render();
  EXPECT_TRUE(near_rgba(rgba8(img, 40, 32), {255, 255, 255, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 24, 32), {0, 0, 0, 255}));
}

TEST(GlRender, AnOffscreenViewportUpdatedOnceDrawsExactlyOneFrame) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 2));
  auto* shot = s.root()->make_child<Viewport>("Shot");
  shot->set_size(Vec2i(64, 64));
  shot->set_own_world(true);
  shot->set_clear_color(Color(0, 0, 0, 1));
  shot->set_update_mode(Viewport::UpdateMode::Once);
  s.camera(Vec3(0, 0, 2), Vec3(0.0f), shot);
  s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(0.0f), Vec2(1.0f), shot);
  int drawn = 0;
  auto keep = shot->frame_drawn.connect([&drawn] { ++drawn; });

  s.tree.step_frames(4, 16);
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(shot->frames_drawn(), 1u);
  EXPECT_EQ(shot->update_mode(), Viewport::UpdateMode::Disabled);
  Image img = shot->get_image();
  ASSERT_EQ(img.size(), Vec2i(64, 64));
  EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), {255, 0, 0, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 1, 1), {0, 0, 0, 255}));

  // Its texture shows that drawing on a quad of the main view, which has
  // nothing red of its own.
  auto shows = GlScene::unshaded(Color(1, 1, 1));
  shows->albedo_texture = shot->texture();
  s.quad(shows, Vec3(0.0f), Vec2(2.0f));
  Image main = s.render();
  EXPECT_TRUE(near_rgba(rgba8(main, 32, 32), {255, 0, 0, 255}));
  EXPECT_EQ(drawn, 1);
  // The read-back PNG decodes to the same picture.
  Image decoded;
  ASSERT_EQ(Image::decode(img.encode_png(), decoded), Error::Ok);
  EXPECT_EQ(decoded.size(), Vec2i(64, 64));
}

TEST(GlRender, ATextLabelDrawsGlyphPixelsWhereItsQuadsAre) {
  GlScene s(Vec2i(128, 128));
  ASSERT_NE(s.gl, nullptr);
  s.main()->set_clear_color(Color(0, 0, 0, 1));
  Camera* cam = s.camera(Vec3(0, 0, 2));
  auto* label = s.root()->make_child<TextLabel>("Label");
  label->set_text("Hi!");
  label->set_font_size(64);
  label->set_pixel_size(0.01f);
  label->set_outline_size(0);
  ASSERT_NE(label->used_font(), nullptr);
  ASSERT_FALSE(label->glyph_quads().empty());

  Image img = s.render();
  // The pixel rectangles the glyph quads project to.
  struct Box {
    float x0, y0, x1, y1;
  };
  std::vector<Box> boxes;
  for (const GlyphQuad& q : label->glyph_quads()) {
    Vec2 a = cam->unproject_position(label->to_global(Vec3(q.position, 0.0f)));
    Vec2 b = cam->unproject_position(label->to_global(Vec3(q.position + q.size, 0.0f)));
    boxes.push_back({std::min(a.x, b.x) - 1, std::min(a.y, b.y) - 1, std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1});
  }
  int glyph_pixels = 0, stray = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      if (brightness(img, x, y) < 1.5f) continue;
      ++glyph_pixels;
      const bool inside = std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) {
        return x + 0.5f >= b.x0 && x + 0.5f <= b.x1 && y + 0.5f >= b.y0 && y + 0.5f <= b.y1;
      });
      if (!inside) ++stray;
    }
  EXPECT_GT(glyph_pixels, 100);
  EXPECT_EQ(stray, 0);

  // An outline rings the glyphs in its own colour, under the fill.
  label->set_outline_size(8);
  label->set_outline_modulate(Color(1, 0, 0, 1));
  img = s.render();
  int outline = 0, fill = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      Rgba8 p = rgba8(img, x, y);
      if (p.r > 200 && p.g < 40) ++outline;
      if (p.r > 200 && p.g > 200 && p.b > 200) ++fill;
    }
  EXPECT_GT(outline, 50);
  EXPECT_GT(fill, 100);

  // No text, no pixels.
  label->set_text("");
  img = s.render();
  EXPECT_TRUE(near_rgba(rgba8(img, 64, 64), {0, 0, 0, 255}));
}

TEST(GlRender, TheBackgroundMatchesWhatTheModelSays) {
  struct Case {
    const char* what;
    bool environment;
    bool transparent;
    Rgba8 corner;
  };
  const Case cases[] = {
      {"clear colour", false, false, {51, 102, 153, 255}},
      {"environment colour", true, false, {0, 255, 0, 255}},
      {"transparent", false, true, {51, 102, 153, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.main()->set_clear_color(Color(0.2f, 0.4f, 0.6f, 1.0f));
    s.main()->set_transparent_background(c.transparent);
    Camera* cam = s.camera(Vec3(0, 0, 2));
    if (c.environment) {
      auto env = std::make_shared<Environment>();
      env->background = BackgroundMode::Color;
      env->background_color = Color(0, 1, 0);
      cam->set_environment(env);
    }
    s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(0.0f));
    Image img = s.render();
    EXPECT_TRUE(near_rgba(rgba8(img, 0, 0), c.corner));
    // Opaque geometry is opaque even over a transparent background.
    EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), {255, 0, 0, 255}));
  }
}

TEST(GlRender, EnvironmentFogAndToneMappingApplyToSurfaces) {
  struct Case {
    const char* what;
    void (*setup)(Environment&);
    bool disable_fog;
    Rgba8 centre;
  };
  auto full_fog = [](Environment& e) {
    e.fog_enabled = true;
    e.fog_mode = FogMode::Depth;
    e.fog_depth_begin = 0.0f;
    e.fog_depth_end = 1.0f;
    e.fog_light_color = Color(0, 0, 1);
  };
  const Case cases[] = {
      {"no effects", [](Environment&) {}, false, {255, 255, 255, 255}},
      {"half exposure", [](Environment& e) { e.tonemap_exposure = 0.5f; }, false, {188, 188, 188, 255}},
      {"depth fog all the way", full_fog, false, {0, 0, 255, 255}},
      {"depth fog all the way on a material that takes none", full_fog, true, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    auto env = std::make_shared<Environment>();
    c.setup(*env);
    s.root()->make_child<WorldEnvironment>(env);
    s.camera(Vec3(0, 0, 2));
    auto m = GlScene::unshaded(Color(1, 1, 1));
    m->disable_fog = c.disable_fog;
    s.quad(m, Vec3(0.0f));
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), c.centre));
  }
}

TEST(GlRender, TheEmissionOperatorAddsOrMultipliesTheTextureIntoTheColour) {
  // A black surface with no light: what shows is its emission alone.
  struct Case {
    const char* what;
    EmissionOperator op;
    bool textured;
    float energy;
    Rgba8 centre;
  };
  const Case cases[] = {
      {"red plus green", EmissionOperator::Add, true, 1.0f, {255, 255, 0, 255}},
      {"red times green", EmissionOperator::Multiply, true, 1.0f, {0, 0, 0, 255}},
      {"red plus green at half energy", EmissionOperator::Add, true, 0.5f, {188, 188, 0, 255}},
      {"without a texture either way is the colour", EmissionOperator::Multiply, false, 1.0f, {255, 0, 0, 255}},
  };
  Image green(4, 4, ImageFormat::RGBA8);
  green.fill(Color(0, 1, 0));
  auto texture = Texture2D::from_image(green);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.main()->set_clear_color(Color(0, 0, 1, 1));
    s.camera(Vec3(0, 0, 2));
    auto m = std::make_shared<StandardMaterial>();
    m->albedo_color = Color(0, 0, 0);
    m->specular = 0.0f;  // nor a reflection of the blue around it
    m->emission_enabled = true;
    m->emission = Color(1, 0, 0);
    m->emission_energy = c.energy;
    m->emission_operator = c.op;
    if (c.textured) m->emission_texture = texture;
    s.quad(m, Vec3(0.0f));
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), c.centre, 3));
  }
}

TEST(GlRender, TheStandardMaterialsTexturesAndLightingFieldsMoveItsLitColour) {
  // A grey quad under a white lamp along -z, seen from +z. In each pair
  // the darker one differs by one field (or is the same with its switch
  // off), so a field that is not wired, read from the wrong channel or
  // drawn without its switch shows as two equal brightnesses.
  auto pixel = [](int r, int g, int b, int a) {
    Image img(4, 4, ImageFormat::RGBA8);
    img.fill(Color(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f));
    return std::shared_ptr<Texture>(Texture2D::from_image(img));
  };
  // Only green and alpha are full, so each channel reads its own value.
  const auto green_alpha = pixel(0, 255, 0, 255);
  const auto smooth_red = pixel(51, 255, 255, 255);  // red 0.2, the rest 1
  const auto tilted = pixel(255, 128, 128, 255);     // a normal lying in the surface
  using Setup = std::function<void(StandardMaterial&)>;
  struct Pair {
    const char* what;
    Setup brighter, darker;
    bool turned = false;       // the quad turned 45 degrees about y, seen at an angle
    bool from_behind = false;  // the lamp shines onto the quad's back
  };
  auto metallic_from = [&](TextureChannel channel) -> Setup {
    return [&, channel](StandardMaterial& m) {
      m.metallic = 1.0f;
      m.metallic_texture = green_alpha;
      m.metallic_texture_channel = channel;
    };
  };
  auto roughness_from = [&](TextureChannel channel) -> Setup {
    return [&, channel](StandardMaterial& m) {
      m.roughness_texture = smooth_red;
      m.roughness_texture_channel = channel;
    };
  };
  auto normal_mapped = [&](bool enabled, float scale) -> Setup {
    return [&, enabled, scale](StandardMaterial& m) {
      m.normal_enabled = enabled;
      m.normal_texture = tilted;
      m.normal_scale = scale;
    };
  };
  auto rim = [](bool enabled, float tint) -> Setup {
    return [enabled, tint](StandardMaterial& m) {
      m.rim_enabled = enabled;
      m.rim = 1.0f;
      m.rim_tint = tint;
    };
  };
  auto clearcoat = [](bool enabled) -> Setup {
    return [enabled](StandardMaterial& m) {
      m.clearcoat_enabled = enabled;
      m.clearcoat = 1.0f;
      m.clearcoat_roughness = 0.2f;
    };
  };
  auto backlight = [](bool enabled) -> Setup {
    return [enabled](StandardMaterial& m) {
      m.backlight_enabled = enabled;
      m.backlight = Color(1, 1, 1);
    };
  };
  const Pair pairs[] = {
      {"a metallic texture's red channel (0) leaves it dielectric, its green (1) makes it metal",
       metallic_from(TextureChannel::Red), metallic_from(TextureChannel::Green)},
      {"blue (0) against alpha (1)", metallic_from(TextureChannel::Blue), metallic_from(TextureChannel::Alpha)},
      {"grayscale (a third) is less metal than green", metallic_from(TextureChannel::Grayscale),
       metallic_from(TextureChannel::Green)},
      {"grayscale (a third) is more metal than red", metallic_from(TextureChannel::Red),
       metallic_from(TextureChannel::Grayscale)},
      {"a roughness texture's red channel (0.2) shows the lamp's highlight, its green (1) not",
       roughness_from(TextureChannel::Red), roughness_from(TextureChannel::Green)},
      {"a tilted normal map darkens only when enabled", normal_mapped(false, 1.0f), normal_mapped(true, 1.0f)},
      {"the normal scale sets how far the map tilts", normal_mapped(true, 0.25f), normal_mapped(true, 1.0f)},
      {"rim brightens a surface seen at an angle only when enabled", rim(true, 0.5f), rim(false, 0.5f), true},
      {"rim tint 0 is the lamp's white, 1 the grey albedo", rim(true, 0.0f), rim(true, 1.0f), true},
      {"clearcoat adds a highlight only when enabled", clearcoat(true), clearcoat(false)},
      {"backlight lets a lamp behind through only when enabled", backlight(true), backlight(false), false, true},
  };
  auto lit = [](const Setup& setup, bool turned, bool from_behind) {
    GlScene s;
    EXPECT_NE(s.gl, nullptr);
    if (!s.gl) return 0.0f;
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.camera(Vec3(0, 0, 2));
    auto m = std::make_shared<StandardMaterial>();
    m->albedo_color = Color(0.6f, 0.6f, 0.6f);
    m->roughness = 1.0f;
    setup(*m);
    MeshInstance* quad = s.quad(m, Vec3(0.0f), Vec2(2.0f));
    if (turned) quad->set_rotation(Vec3(0, kPiF / 4.0f, 0));
    auto* light = s.root()->make_child<Light>(Light::Kind::Directional);
    light->look_at_from_position(Vec3(0, 0, from_behind ? -1.0f : 1.0f), Vec3(0.0f));
    return brightness(s.render(), 32, 32);
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.what);
    const float hi = lit(p.brighter, p.turned, p.from_behind);
    const float lo = lit(p.darker, p.turned, p.from_behind);
    EXPECT_GT(hi, lo + 0.05f) << "brighter " << hi << ", darker " << lo;
  }
}

TEST(GlRender, TexturesKeepTheirTopRowAtTheTopOfTheQuad) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 1));
  Image checker(2, 2, ImageFormat::RGBA8);
  EXPECT_EQ(checker.set_pixel(0, 0, Color(1, 0, 0)), Error::Ok);  // top left
  EXPECT_EQ(checker.set_pixel(1, 0, Color(0, 1, 0)), Error::Ok);  // top right
  EXPECT_EQ(checker.set_pixel(0, 1, Color(0, 0, 1)), Error::Ok);  // bottom left
  EXPECT_EQ(checker.set_pixel(1, 1, Color(1, 1, 1)), Error::Ok);  // bottom right
  auto m = GlScene::unshaded(Color(1, 1, 1));
  m->albedo_texture = Texture2D::from_image(checker);
  m->texture_filter = TextureFilter::Nearest;
  s.quad(m, Vec3(0.0f), Vec2(2.0f));
  Image img = s.render();
  EXPECT_TRUE(near_rgba(rgba8(img, 16, 16), {255, 0, 0, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 48, 16), {0, 255, 0, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 16, 48), {0, 0, 255, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 48, 48), {255, 255, 255, 255}));

  // A new image replaces the pixels on the next drawing.
  Image blue(1, 1, ImageFormat::RGB8);
  blue.fill(Color(0, 0, 1));
  ASSERT_EQ(std::static_pointer_cast<Texture2D>(m->albedo_texture)->set_image(blue), Error::Ok);
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 16, 16), {0, 0, 255, 255}));
}

TEST(GlRender, ShaderUniformsComeFromTheMaterialTheNodeAndTheServer) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 2));
  auto shader = Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded;\n"
      "uniform vec4 tint : source_color = vec4(1.0, 0.0, 0.0, 1.0);\n"
      "instance uniform float fade = 1.0;\n"
      "global uniform vec3 world_tint = vec3(1.0);\n"
      "void fragment() { ALBEDO = tint.rgb * fade * world_tint; }\n");
  auto material = std::make_shared<ShaderMaterial>(shader);
  MeshInstance* left = s.quad(material, Vec3(-0.5f, 0, 0));
  MeshInstance* right = s.quad(material, Vec3(0.5f, 0, 0));
  auto sample = [&](int x) { return rgba8(s.render(), x, 32); };

  // The declared defaults.
  EXPECT_TRUE(near_rgba(sample(16), {255, 0, 0, 255}));
  // A material parameter (a source colour) for both nodes.
  ASSERT_EQ(material->try_set_parameter("tint", Color(0, 1, 0)), Error::Ok);
  EXPECT_TRUE(near_rgba(sample(48), {0, 255, 0, 255}));
  // A per-node value for one of them only; the other keeps the default.
  left->set_instance_shader_parameter("fade", 0.0f);
  EXPECT_TRUE(near_rgba(sample(16), {0, 0, 0, 255}));
  EXPECT_TRUE(near_rgba(sample(48), {0, 255, 0, 255}));
  // One value for every shader that declares it.
  s.gl->set_global_shader_parameter("world_tint", Vec3(0.0f, 0.0f, 1.0f));
  EXPECT_TRUE(near_rgba(sample(48), {0, 0, 0, 255}));
  s.gl->set_global_shader_parameter("world_tint", ShaderValue());
  right->set_instance_shader_parameter("fade", ShaderValue());
  EXPECT_TRUE(near_rgba(sample(48), {0, 255, 0, 255}));
}

// A holdout writes depth and the transparent background: what lies behind
// it is gone, opaque or not, whichever order they are drawn in; what lies in
// front still draws.
TEST(GlRender, AHoldoutLeavesTheBackgroundWhereItCovers) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.main()->set_transparent_background(true);
  s.main()->set_clear_color(Color(0.2f, 0.4f, 0.6f, 1.0f));
  s.camera(Vec3(0, 0, 2));
  auto shader = Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded, holdout;\nvoid fragment() { ALBEDO = vec3(1.0); ALPHA = 1.0; }\n");
  auto holdout = std::make_shared<ShaderMaterial>(shader);
  holdout->set_render_priority(kRenderPriorityMin);
  s.quad(GlScene::unshaded(Color(0, 0, 1)), Vec3(0.0f), Vec2(2.0f));            // opaque, behind
  s.quad(alpha_material(Color(0, 1, 0, 0.5f), 0), Vec3(0, 0, 0.2f), Vec2(2.0f));  // see-through, behind
  s.quad(holdout, Vec3(0, 0, 0.5f), Vec2(0.5f));
  s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(0.15f, 0.15f, 0.8f), Vec2(0.2f));  // in front of one corner
  Image img = s.render();
  EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), {0, 0, 0, 0}));
  EXPECT_EQ(rgba8(img, 16, 32).a, 255) << "the content around it stays";
  EXPECT_GT(rgba8(img, 16, 32).b, 100);
  const Rgba8 corner = rgba8(img, 36, 28);  // the red quad over the holdout's corner
  EXPECT_TRUE(near_rgba(corner, {255, 0, 0, 255}));
}

// A skinned quad draws where its bone's final pose puts it, frame by frame.
TEST(GlRender, SkinnedMeshesDrawInTheirSkeletonsPose) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 2));
  auto* sk = s.root()->make_child<Skeleton3D>("Skeleton3D");
  const int bone = sk->add_bone("Bone");
  primitives::QuadShape shape;
  shape.size = Vec2(0.5f);
  SurfaceArrays arrays = primitives::quad_arrays(shape);
  orv::test::weigh_to_bone(arrays, std::uint32_t(bone));
  auto mesh = std::make_shared<Mesh>();
  ASSERT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, arrays), Error::Ok);
  auto* quad = sk->make_child<MeshInstance>(mesh, "Quad");
  auto skin = std::make_shared<Skin>();
  skin->add_bind(bone, "Bone", Transform3D());
  quad->set_skin(skin);
  quad->set_material_override(GlScene::unshaded(Color(1, 0, 0)));
  const Rgba8 red{255, 0, 0, 255};
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), red));
  sk->set_bone_pose_position(bone, Vec3(0.6f, 0, 0));
  s.tree.step(16);  // the pass puts the final pose there
  const Image moved = s.render();
  EXPECT_FALSE(near_rgba(rgba8(moved, 32, 32), red));
  EXPECT_TRUE(near_rgba(rgba8(moved, 44, 32), red));
}

TEST(GlRender, InstanceCustomDataAndMeshCustomChannelsReachTheShader) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 2));
  std::shared_ptr<Shader> shader;
  ASSERT_EQ(Shader::load(s.tree.paths().package_dir(), "shaders/instanced_custom", shader), Error::Ok);
  auto material = std::make_shared<ShaderMaterial>(shader);
  // Two quads: the left one has whiten 0 in CUSTOM0.x, the right one 1.
  auto mesh_with_whiten = [&](float whiten) {
    SurfaceArrays a = primitives::quad_arrays({});
    a.custom[0].components = 1;
    a.custom[0].data.assign(std::size_t(a.vertex_count()), whiten);
    auto mesh = std::make_shared<Mesh>();
    EXPECT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, a, material), Error::Ok);
    return mesh;
  };
  for (float whiten : {0.0f, 1.0f}) {
    auto mm = std::make_shared<MultiMesh>();
    mm->set_mesh(mesh_with_whiten(whiten));
    mm->set_use_custom_data(true);
    EXPECT_EQ(mm->try_set_instance_count(2), Error::Ok);
    EXPECT_EQ(mm->try_set_instance_transform(0, Transform3D::from_origin(Vec3(-0.5f, 0.5f * (whiten > 0 ? -1 : 1), 0))), Error::Ok);
    EXPECT_EQ(mm->try_set_instance_transform(1, Transform3D::from_origin(Vec3(0.5f, 0.5f * (whiten > 0 ? -1 : 1), 0))), Error::Ok);
    EXPECT_EQ(mm->try_set_instance_custom_data(0, Vec4(1, 0, 0, 0)), Error::Ok);
    EXPECT_EQ(mm->try_set_instance_custom_data(1, Vec4(0, 1, 0, 0)), Error::Ok);
    s.root()->make_child<MultiMeshInstance>(mm);
  }
  Image img = s.render();
  EXPECT_TRUE(near_rgba(rgba8(img, 16, 16), {255, 0, 0, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 48, 16), {0, 255, 0, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 16, 48), {255, 255, 255, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 48, 48), {255, 255, 255, 255}));
}

TEST(GlRender, TheSculptShaderShadesByTheWorldNormalUnderItsFixedLight) {
  // The light comes along (-0.36, 0.80, 0.48): a face's share of it is its
  // world normal's dot product with that.
  struct Case {
    const char* face;
    Vec3 eye;
    Vec3 up;
    float roughness;
    float factor;  // of the tint, in linear light
    float turn = 0.0f;  // of the box about x, radians
  };
  const Case cases[] = {
      {"top (0.80, past the band)", Vec3(0, 3, 0), Vec3(0, 0, -1), 0.55f, 1.0f},
      {"bottom (-0.80, below the band)", Vec3(0, -3, 0), Vec3(0, 0, -1), 0.55f, 0.42f},
      {"left, smooth (0.36, past -0.16..0.34)", Vec3(-3, 0, 0), Vec3(0, 1, 0), 0.0f, 1.0f},
      {"left, rough (0.36, within -0.56..0.74)", Vec3(-3, 0, 0), Vec3(0, 1, 0), 1.0f, 0.880f},
      // The box's own bottom, turned to face up: the world normal counts.
      {"top of a box turned over", Vec3(0, 3, 0), Vec3(0, 0, -1), 0.55f, 1.0f, kPiF},
      {"bottom of a box turned over", Vec3(0, -3, 0), Vec3(0, 0, -1), 0.55f, 0.42f, kPiF},
  };
  const Color tint(0.9f, 0.6f, 0.3f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    auto* cam = s.root()->make_child<Camera>("Camera");
    cam->look_at_from_position(c.eye, Vec3(0.0f), c.up);
    cam->make_current();
    std::shared_ptr<Shader> shader;
    ASSERT_EQ(Shader::load(s.tree.paths().package_dir(), "shaders/sculpt", shader), Error::Ok);
    ASSERT_TRUE(shader->ok());
    auto material = std::make_shared<ShaderMaterial>(shader);
    ASSERT_EQ(material->try_set_parameter("tint", tint), Error::Ok);
    ASSERT_EQ(material->try_set_parameter("roughness", c.roughness), Error::Ok);
    primitives::BoxShape box;
    box.size = Vec3(1.0f);
    auto* cube = s.root()->make_child<MeshInstance>(primitives::box(box, material));
    cube->set_rotation(Vec3(c.turn, 0.0f, 0.0f));
    // The tint scaled in linear light, as the frame stores it.
    const Color linear = tint.srgb_to_linear();
    const Color shaded = Color(linear.r * c.factor, linear.g * c.factor, linear.b * c.factor).linear_to_srgb();
    Image img = s.render();
    EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), rgba8(shaded), 3));
  }
}

TEST(GlRender, ASkyShaderDrawsTheBackground) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  auto shader = Shader::from_code(
      "shader_type sky;\nuniform vec3 up_color = vec3(0.0, 0.0, 1.0);\n"
      "void sky() { COLOR = EYEDIR.y > 0.0 ? up_color : vec3(1.0, 0.0, 0.0); }\n");
  auto env = std::make_shared<Environment>();
  env->background = BackgroundMode::Sky;
  env->sky = std::make_shared<Sky>();
  env->sky->material = std::make_shared<ShaderMaterial>(shader);
  s.root()->make_child<WorldEnvironment>(env);
  s.camera(Vec3(0, 0, 0), Vec3(0, 0, -1));
  Image img = s.render();
  EXPECT_TRUE(near_rgba(rgba8(img, 32, 4), {0, 0, 255, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 32, 60), {255, 0, 0, 255}));
}

TEST(GlRender, TreesInOneProcessDrawIndependently) {
  // Each tree has its own context; drawing one must not disturb the other.
  GlScene a, b;
  ASSERT_NE(a.gl, nullptr);
  ASSERT_NE(b.gl, nullptr);
  a.camera(Vec3(0, 0, 2));
  b.camera(Vec3(0, 0, 2));
  a.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(0.0f));
  b.quad(GlScene::unshaded(Color(0, 0, 1)), Vec3(0.0f));
  Image ia = a.render();
  Image ib = b.render();
  EXPECT_TRUE(near_rgba(rgba8(ia, 32, 32), {255, 0, 0, 255}));
  EXPECT_TRUE(near_rgba(rgba8(ib, 32, 32), {0, 0, 255, 255}));
  // Reading back after the other tree drew still gives each its own image.
  EXPECT_TRUE(near_rgba(rgba8(a.main()->get_image(), 32, 32), {255, 0, 0, 255}));
}

TEST(GlRender, GeometryOutsideTheViewIsCulledAndMultisamplingStillDraws) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  ASSERT_EQ(s.main()->set_msaa(4), Error::Ok);
  s.camera(Vec3(0, 0, 2));
  s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(0.0f));
  s.quad(GlScene::unshaded(Color(0, 1, 0)), Vec3(0, 0, 5));    // behind the camera
  s.quad(GlScene::unshaded(Color(0, 0, 1)), Vec3(50, 0, 0));   // far off to the side
  Image img = s.render();
  EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), {255, 0, 0, 255}));
  const gl::DrawStats st = s.gl->stats(s.main()->id());
  EXPECT_EQ(st.objects, 1);
  EXPECT_EQ(st.culled, 2);
}

TEST(GlRender, TimeFollowsTheTreesClock) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 2));
  auto shader = Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded;\n"
      "void fragment() { ALBEDO = vec3(clamp(TIME, 0.0, 1.0), 0.0, 0.0); }\n");
  s.quad(std::make_shared<ShaderMaterial>(shader), Vec3(0.0f));
  // Seconds since the backend started, on the manual clock: 0.016 after one
  // frame of 16 ms, then 0.5 after another 484 ms.
  s.tree.step(16);
  s.tree.step(484);
  Image img = s.main()->get_image();
  EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), rgba8(Color(linear_to_srgb(0.5f), 0, 0))));
}

TEST(GlRender, NextPassesAndOverlaysDrawAgainOverTheSurface) {
  // An opaque red quad and a half-transparent blue layer drawn over it.
  struct Case {
    const char* what;
    bool overlay;
  };
  for (const Case& c : {Case{"the material's next pass", false}, Case{"the node's overlay", true}}) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.camera(Vec3(0, 0, 2));
    auto base = GlScene::unshaded(Color(1, 0, 0));
    auto over = alpha_material(Color(0, 0, 1, 0.5f), 0);
    MeshInstance* q = s.quad(base, Vec3(0.0f));
    if (c.overlay) q->set_material_overlay(over);
    else ASSERT_EQ(base->set_next_pass(over), Error::Ok);
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {128, 0, 128, 255}));
  }
}

TEST(GlRender, BillboardsTurnToTheCamera) {
  // A quad turned edge-on to the camera shows nothing unless it is billboarded.
  struct Case {
    const char* what;
    BillboardMode mode;
    bool drawn;
  };
  const Case cases[] = {
      {"no billboard", BillboardMode::Disabled, false},
      {"billboard", BillboardMode::Enabled, true},
      {"billboard about y", BillboardMode::FixedY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.camera(Vec3(0, 0, 2));
    auto m = GlScene::unshaded(Color(1, 0, 0));
    m->billboard = c.mode;
    m->cull = CullMode::Disabled;
    s.quad(m, Vec3(0.0f))->set_rotation(Vec3(0, kPiF / 2, 0));
    const Rgba8 want = c.drawn ? Rgba8{255, 0, 0, 255} : rgba8(s.main()->clear_color());
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), want));
  }
}

TEST(GlRender, ABillboardKeepsItsNodesScaleOnlyWhenAsked) {
  // A 1 m quad scaled 2x, turned edge-on: the red run across the middle row
  // is about 21 pixels for 1 m and 42 for 2 m at this distance.
  struct Case {
    BillboardMode mode;
    bool keep_scale;
    int min_run, max_run;
  };
  const Case cases[] = {
      {BillboardMode::Enabled, false, 18, 24},
      {BillboardMode::Enabled, true, 38, 46},
      {BillboardMode::FixedY, false, 18, 24},
      {BillboardMode::FixedY, true, 38, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << ", keep scale " << c.keep_scale);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.camera(Vec3(0, 0, 2));
    auto m = GlScene::unshaded(Color(1, 0, 0));
    m->billboard = c.mode;
    m->billboard_keep_scale = c.keep_scale;
    m->cull = CullMode::Disabled;
    MeshInstance* quad = s.quad(m, Vec3(0.0f));
    quad->set_rotation(Vec3(0, kPiF / 2, 0));
    quad->set_scale(Vec3(2.0f));
    const Image img = s.render();
    int run = 0;
    for (int x = 0; x < 64; ++x) run += rgba8(img, x, 32).r > 128;
    EXPECT_GE(run, c.min_run);
    EXPECT_LE(run, c.max_run);
  }
}

TEST(GlRender, TheAlphaHashScaleSetsTheSizeOfTheDithersCells) {
  // Half alpha: with scale 4 each aligned 4 x 4 block is all on or all off;
  // with scale 1 the pixels of a block go their own ways.
  auto mixed_blocks = [](float scale) {
    GlScene s;
    EXPECT_NE(s.gl, nullptr);
    if (!s.gl) return -1;
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.camera(Vec3(0, 0, 1));
    auto m = GlScene::unshaded(Color(1, 0, 0, 0.5f));
    m->transparency = Transparency::AlphaHash;
    m->alpha_hash_scale = scale;
    s.quad(m, Vec3(0.0f), Vec2(4.0f));
    const Image img = s.render();
    int mixed = 0, on = 0;
    for (int by = 0; by < 64; by += 4)
      for (int bx = 0; bx < 64; bx += 4) {
        int lit = 0;
        for (int y = by; y < by + 4; ++y)
          for (int x = bx; x < bx + 4; ++x) lit += rgba8(img, x, y).r > 128;
        mixed += lit != 0 && lit != 16;
        on += lit;
      }
    EXPECT_GT(on, 4096 * 3 / 10) << "scale " << scale << ": about half the pixels are drawn";
    EXPECT_LT(on, 4096 * 7 / 10) << "scale " << scale;
    return mixed;
  };
  EXPECT_EQ(mixed_blocks(4.0f), 0);
  EXPECT_GT(mixed_blocks(1.0f), 128);
}

TEST(GlRender, RenderTimesAreMeasuredWhenAsked) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 2));
  s.quad(GlScene::unshaded(Color(1, 0, 0)), Vec3(0.0f));
  s.render();
  EXPECT_EQ(s.main()->render_cpu_ms(), 0.0);
  s.main()->set_measure_render_time(true);
  // The GPU time of a drawing is read on a later one, once GL has it; the
  // software rasteriser's threads finish on their own time, so the wait is
  // capped in real time rather than in frames.
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (s.main()->render_gpu_ms() <= 0.0 && std::chrono::steady_clock::now() < cap) s.tree.step(16);
  EXPECT_GT(s.main()->render_cpu_ms(), 0.0);
  EXPECT_GT(s.main()->render_gpu_ms(), 0.0);
}

// Nodes that share a mesh and a material are drawn as one instanced item:
// lit, shadowed, turned and scaled, they must look exactly as when each
// node is drawn on its own (here: each with its own copy of the material).
TEST(GlRender, AlikeNodesDrawnTogetherLookAsWhenDrawnOneByOne) {
  auto draw = [](bool shared, gl::DrawStats& stats) {
    GlScene s(Vec2i(128, 128));
    EXPECT_NE(s.gl, nullptr);
    if (!s.gl) return Image();
    s.camera(Vec3(0.3f, 1.6f, 2.6f), Vec3(0.0f, 0.2f, 0.0f));
    auto* sun = s.root()->make_child<Light>(Light::Kind::Directional, "Sun");
    sun->shadow_enabled = true;
    sun->set_rotation(Vec3(-1.0f, 0.5f, 0.0f));
    auto floor_material = std::make_shared<StandardMaterial>();
    auto* floor = s.root()->make_child<MeshInstance>(primitives::box({Vec3(3.0f, 0.1f, 3.0f)}), "Floor");
    floor->set_material_override(floor_material);
    floor->set_position(Vec3(0.0f, -0.05f, 0.0f));
    const std::shared_ptr<Mesh> cube = primitives::box({Vec3(0.25f)});
    auto orange = std::make_shared<StandardMaterial>();
    orange->albedo_color = Color(1.0f, 0.5f, 0.1f);
    for (int i = 0; i < 6; ++i) {
      auto* box = s.root()->make_child<MeshInstance>(cube, "Box");
      box->set_material_override(shared ? orange : std::static_pointer_cast<StandardMaterial>(orange->duplicate()));
      box->set_position(Vec3(-0.9f + 0.36f * float(i), 0.2f + 0.1f * float(i % 2), -0.2f * float(i % 3)));
      box->set_rotation(Vec3(0.0f, 0.4f * float(i), 0.2f * float(i % 2)));
      box->set_scale(Vec3(1.0f, 1.0f + 0.3f * float(i % 3), 1.0f));
    }
    Image img = s.render();
    stats = s.gl->stats(s.main()->id());
    return img;
  };
  gl::DrawStats together, apart;
  const Image batched = draw(true, together);
  const Image single = draw(false, apart);
  ASSERT_FALSE(batched.is_empty());
  ASSERT_EQ(batched.size(), single.size());
  EXPECT_LT(together.draw_calls, apart.draw_calls);
  EXPECT_EQ(together.objects, apart.objects) << "every node still counts as drawn";
  int differing = 0;
  for (int y = 0; y < batched.height(); ++y)
    for (int x = 0; x < batched.width(); ++x)
      if (!near_rgba(rgba8(batched, x, y), rgba8(single, x, y), 2)) ++differing;
  EXPECT_EQ(differing, 0);
  orv::test::keep_artefact(batched, "alike-boxes-batched.png");
}

TEST(GlRender, AlikeLabelsDrawnTogetherLookAsWhenDrawnOneByOne) {
  // Labels of one look that follow each other in the list draw as one. Drawn
  // apart (each label's colour a millionth off its neighbour's, which no
  // pixel shows) they must look the same, overlaps and outlines included.
  struct Case {
    const char* what;
    bool shaded, mirrored;
  };
  const Case cases[] = {{"unshaded", false, false}, {"shaded under a lamp", true, false}, {"one label mirrored", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto draw = [&c](bool together, gl::DrawStats& stats) {
      GlScene s(Vec2i(128, 128));
      EXPECT_NE(s.gl, nullptr);
      if (!s.gl) return Image();
      s.main()->set_clear_color(Color(0.1f, 0.2f, 0.3f, 1));
      s.camera(Vec3(0.2f, 0.3f, 2.2f), Vec3(0.0f));
      if (c.shaded) s.root()->make_child<Light>(Light::Kind::Omni, "Lamp")->set_position(Vec3(0.5f, 0.6f, 1.0f));
      for (int i = 0; i < 6; ++i) {
        auto* label = s.root()->make_child<TextLabel>("Label");
        label->set_text("Label " + std::to_string(i));
        label->set_pixel_size(0.004f);
        label->set_outline_size(i % 2 ? 6 : 0);
        label->set_shaded(c.shaded);
        const float off = together ? 0.0f : 1e-6f * float(i);
        label->set_modulate(Color(1.0f - off, 0.9f, 0.6f, 1.0f));
        label->set_outline_modulate(Color(0.8f - off, 0.1f, 0.1f, 1.0f));
        // Overlapping, at several depths, turned and scaled.
        label->set_position(Vec3(-0.5f + 0.15f * float(i), -0.4f + 0.16f * float(i), -0.3f * float(i % 3)));
        label->set_rotation(Vec3(0.0f, 0.3f * float(i % 3) - 0.3f, 0.1f * float(i)));
        label->set_scale(Vec3(c.mirrored && i == 3 ? -1.2f : 1.0f + 0.1f * float(i), 1.0f, 1.0f));
      }
      Image img = s.render();
      stats = s.gl->stats(s.main()->id());
      return img;
    };
    gl::DrawStats together, apart;
    const Image joined = draw(true, together);
    const Image single = draw(false, apart);
    ASSERT_FALSE(joined.is_empty());
    ASSERT_EQ(joined.size(), single.size());
    EXPECT_LT(together.draw_calls, apart.draw_calls);
    EXPECT_EQ(together.objects, apart.objects) << "every label still counts as drawn";
    int differing = 0, text = 0;
    for (int y = 0; y < joined.height(); ++y)
      for (int x = 0; x < joined.width(); ++x) {
        if (!near_rgba(rgba8(joined, x, y), rgba8(single, x, y), 2)) ++differing;
        if (rgba8(joined, x, y).r > 120) ++text;
      }
    EXPECT_GT(text, 200) << "the labels show";
    EXPECT_EQ(differing, 0);
    if (!c.shaded && !c.mirrored) orv::test::keep_artefact(joined, "alike-labels-joined.png");
  }
}

TEST(GlRender, LabelsDrawnAgainShowWhatTheyNowSay) {
  // The glyphs of labels drawn as they were last are not built again: a
  // label that changes its text, moves or goes away must still show as a
  // fresh drawing of the changed room does. Each label has an outline, so
  // every frame draws the same labels twice.
  struct Change {
    const char* what;
    std::function<void(std::vector<TextLabel*>&)> apply;
  };
  const Change changes[] = {
      {"nothing", [](std::vector<TextLabel*>&) {}},
      // The last label, in glyphs the others have: both rooms' atlases then
      // take the glyphs in one order and sample them alike.
      {"a new text", [](std::vector<TextLabel*>& l) { l[3]->set_text("Label 30"); }},
      {"a label moved", [](std::vector<TextLabel*>& l) { l[2]->set_position(Vec3(0.1f, -0.5f, 0.0f)); }},
      {"a label hidden", [](std::vector<TextLabel*>& l) { l[0]->set_visible(false); }},
  };
  auto room = [](GlScene& s, std::vector<TextLabel*>& labels) {
    s.main()->set_clear_color(Color(0.1f, 0.2f, 0.3f, 1));
    s.camera(Vec3(0.0f, 0.0f, 2.0f), Vec3(0.0f));
    for (int i = 0; i < 4; ++i) {
      auto* label = s.root()->make_child<TextLabel>("Label");
      label->set_text("Label " + std::to_string(i));
      label->set_pixel_size(0.004f);
      label->set_outline_size(4);
      label->set_modulate(Color(1.0f, 0.9f, 0.6f, 1.0f));
      label->set_position(Vec3(-0.4f, 0.4f - 0.25f * float(i), 0.0f));
      labels.push_back(label);
    }
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    GlScene again(Vec2i(128, 128));
    ASSERT_NE(again.gl, nullptr);
    std::vector<TextLabel*> kept;
    room(again, kept);
    const Image before = again.render();
    c.apply(kept);
    const Image after = again.render();

    GlScene fresh(Vec2i(128, 128));
    ASSERT_NE(fresh.gl, nullptr);
    std::vector<TextLabel*> made;
    room(fresh, made);
    c.apply(made);
    const Image expected = fresh.render();
    ASSERT_FALSE(after.is_empty());
    ASSERT_EQ(after.size(), expected.size());
    int differing = 0, changed = 0;
    for (int y = 0; y < after.height(); ++y)
      for (int x = 0; x < after.width(); ++x) {
        if (!near_rgba(rgba8(after, x, y), rgba8(expected, x, y), 2)) ++differing;
        if (!near_rgba(rgba8(after, x, y), rgba8(before, x, y), 2)) ++changed;
      }
    EXPECT_EQ(differing, 0);
    if (std::string(c.what) == "nothing") {
      EXPECT_EQ(changed, 0);
    } else {
      EXPECT_GT(changed, 20) << "the change shows";
    }
  }
}

TEST(GlRender, ASurfaceSeenFromAfarDrawsTheLevelOfDetailItsErrorAllows) {
  // A quad of two triangles whose one level holds only the left one and
  // claims no error: at any distance the view takes it, unless the view
  // allows no error at all.
  auto draw = [](float threshold) {
    GlScene s(Vec2i(64, 64));
    EXPECT_NE(s.gl, nullptr);
    if (!s.gl) return Image();
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.main()->mesh_lod_threshold = threshold;
    s.camera(Vec3(0, 0, 2));
    auto mesh = std::make_shared<Mesh>();
    SurfaceArrays a;
    a.positions = {{-0.8f, -0.8f, 0}, {0.8f, -0.8f, 0}, {0.8f, 0.8f, 0}, {-0.8f, 0.8f, 0}};
    a.normals.assign(4, Vec3(0, 0, 1));
    a.indices = {0, 3, 2, 0, 2, 1};  // upper left, lower right (front faces wind clockwise)
    EXPECT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, std::move(a), GlScene::unshaded(Color(1, 1, 1))), Error::Ok);
    EXPECT_EQ(mesh->surface_set_lods(0, {SurfaceLod{0.0f, {0, 3, 2}}}), Error::Ok);
    s.root()->make_child<MeshInstance>(mesh);
    return s.render();
  };
  const Image full = draw(0.0f), level = draw(1.0f);
  ASSERT_FALSE(level.is_empty());
  // The upper left corner shows in both; the lower right only in the full one.
  EXPECT_GT(brightness(level, 24, 24), 2.5f);
  EXPECT_LT(brightness(level, 40, 40), 0.1f);
  EXPECT_GT(brightness(full, 24, 24), 2.5f);
  EXPECT_GT(brightness(full, 40, 40), 2.5f);
}

TEST(GlRender, FarBallsAtTheirLevelsLookAsTheFullBallsDo) {
  // Lit 6 cm balls from 0.8 to 5.8 m: at the view's one pixel of error, the
  // levels change only their outlines, a pixel at most, and the shading
  // inside them little.
  auto draw = [](float threshold) {
    GlScene s(Vec2i(512, 288));
    EXPECT_NE(s.gl, nullptr);
    if (!s.gl) return Image();
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.main()->mesh_lod_threshold = threshold;
    s.camera(Vec3(0, 0.3f, 0), Vec3(0, 0.3f, -1));
    s.root()->make_child<Light>(Light::Kind::Directional, "Sun")->set_rotation(Vec3(-0.7f, 0.4f, 0.0f));
    const std::shared_ptr<Mesh> ball = shape_meshes::sphere(0.03f);
    for (int i = 0; i < 12; ++i) {
      auto* mi = s.root()->make_child<MeshInstance>(ball, "Ball");
      mi->set_position(Vec3(-0.25f + 0.045f * float(i), 0.3f + 0.02f * float(i % 3), -0.8f - 0.45f * float(i)));
    }
    return s.render();
  };
  const Image full = draw(0.0f), level = draw(1.0f);
  ASSERT_FALSE(level.is_empty());
  auto lit = [](const Image& img, int x, int y) {
    return x >= 0 && y >= 0 && x < img.width() && y < img.height() && brightness(img, x, y) > 0.05f;
  };
  // Whether the pixel lies on either picture's outline: lit beside unlit.
  auto on_outline = [&](int x, int y) {
    for (const Image* img : {&full, &level})
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (lit(*img, x, y) != lit(*img, x + dx, y + dy)) return true;
    return false;
  };
  int shown = 0, inside = 0, outline = 0;
  for (int y = 0; y < full.height(); ++y)
    for (int x = 0; x < full.width(); ++x) {
      if (lit(full, x, y)) ++shown;
      if (near_rgba(rgba8(level, x, y), rgba8(full, x, y), 8)) continue;
      ++(on_outline(x, y) ? outline : inside);
    }
  ASSERT_GT(shown, 200) << "the balls show";
  EXPECT_EQ(inside, 0) << "inside the outlines the levels shade as the full balls";
  EXPECT_GT(outline, 0) << "the far balls were drawn at a coarser level";
  orv::test::keep_artefact(level, "far_balls_at_their_levels.png");
}
