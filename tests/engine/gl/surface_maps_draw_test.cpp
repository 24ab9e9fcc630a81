// The lit surface's own pictures: a normal map read in the tangent frame an
// imported model carries (its binormal up the picture), and an occlusion map
// that dims the light from all around but never a lamp's.
#include <functional>
#include <memory>
#include <vector>

#include "engine/render/environment.h"
#include "engine/render/tangents.h"
#include "engine/scene/light.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::brightness;
using orv::test::GlScene;

namespace {

std::shared_ptr<Texture> flat_picture(int r, int g, int b) {
  Image img(4, 4, ImageFormat::RGBA8);
  img.fill(Color(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, 1.0f));
  return Texture2D::from_image(img);
}

// A 2 m square facing +z with the picture upright (v down the square), or
// mirrored left to right, its tangents made as the model import makes them.
std::shared_ptr<Mesh> picture_square(bool mirrored) {
  SurfaceArrays a;
  a.positions = {{-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
  a.normals.assign(4, Vec3(0, 0, 1));
  const float l = mirrored ? 1.0f : 0.0f, r = 1.0f - l;
  a.uvs = {{l, 0}, {r, 0}, {l, 1}, {r, 1}};
  a.indices = {0, 1, 2, 1, 3, 2};
  a.tangents = *triangle_tangents(a.positions, a.normals, a.uvs, a.indices, BinormalDirection::AgainstV);
  auto mesh = std::make_shared<Mesh>();
  EXPECT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, std::move(a)), Error::Ok);
  return mesh;
}

}  // namespace

TEST(GlSurfaceMaps, ANormalMapTiltsTheShadeTowardWhereItsPictureLeans) {
  // A grey square lit by one lamp from 45 degrees off its face, seen head on.
  // A map leaning up its picture (green) or right (red) turns the surface
  // toward a lamp on that side, brighter than the plain square, and away from
  // one on the other side, darker. A flat map changes nothing.
  const auto up = flat_picture(128, 218, 218), right = flat_picture(218, 128, 218), flat = flat_picture(128, 128, 255);
  enum class Shade { Brighter, Darker, Same };
  struct Case {
    const char* what;
    std::shared_ptr<Texture> map;
    Vec3 lamp;  // where the lamp shines from
    bool mirrored;
    Shade want;
  };
  const Case cases[] = {
      {"leaning up, lamp above", up, {0, 1, 1}, false, Shade::Brighter},
      {"leaning up, lamp below", up, {0, -1, 1}, false, Shade::Darker},
      {"leaning right, lamp right", right, {1, 0, 1}, false, Shade::Brighter},
      {"leaning right, lamp left", right, {-1, 0, 1}, false, Shade::Darker},
      {"mirrored picture: its right is the square's left", right, {-1, 0, 1}, true, Shade::Brighter},
      {"mirrored picture: up stays up", up, {0, 1, 1}, true, Shade::Brighter},
      {"a flat map", flat, {0, 1, 1}, false, Shade::Same},
  };
  auto lit = [](const std::shared_ptr<Texture>& map, const Vec3& lamp, bool mirrored) {
    GlScene s;
    EXPECT_NE(s.gl, nullptr);
    if (!s.gl) return 0.0f;
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.camera(Vec3(0, 0, 2));
    auto m = std::make_shared<StandardMaterial>();
    m->albedo_color = Color(0.6f, 0.6f, 0.6f);
    m->specular = 0.0f;
    if (map) {
      m->normal_enabled = true;
      m->normal_texture = map;
    }
    s.root()->make_child<MeshInstance>(picture_square(mirrored), "Square")->set_material_override(m);
    auto* light = s.root()->make_child<Light>(Light::Kind::Directional);
    light->look_at_from_position(lamp, Vec3(0.0f));
    return brightness(s.render(), 32, 32);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float plain = lit(nullptr, c.lamp, c.mirrored);
    const float mapped = lit(c.map, c.lamp, c.mirrored);
    ASSERT_GT(plain, 0.1f) << "the lamp lights the plain square";
    switch (c.want) {
      case Shade::Brighter:
        EXPECT_GT(mapped, plain + 0.1f) << "mapped " << mapped << ", plain " << plain;
        break;
      case Shade::Darker:
        EXPECT_LT(mapped, plain - 0.1f) << "mapped " << mapped << ", plain " << plain;
        break;
      case Shade::Same:
        EXPECT_NEAR(mapped, plain, 0.02f);
        break;
    }
  }
}

TEST(GlSurfaceMaps, OcclusionDimsTheAmbientLightButNoLamp) {
  // A grey square seen head on, lit either by the ambient light alone or by a
  // lamp alone. Its occlusion picture holds 0.25 in red and 1 in green; the
  // brightness is compared with the same square without occlusion.
  const auto picture = flat_picture(64, 255, 0);
  const float red = 64.0f / 255.0f;
  struct Case {
    const char* what;
    bool lamp;  // false: ambient light only
    bool enabled;
    TextureChannel channel;
    float strength;
    float want;  // the share of the unoccluded brightness
  };
  const Case cases[] = {
      {"ambient, full strength", false, true, TextureChannel::Red, 1.0f, red},
      {"ambient, half strength", false, true, TextureChannel::Red, 0.5f, 0.5f * (1.0f + red)},
      {"ambient, strength 0", false, true, TextureChannel::Red, 0.0f, 1.0f},
      {"ambient, the green channel", false, true, TextureChannel::Green, 1.0f, 1.0f},
      {"ambient, switched off", false, false, TextureChannel::Red, 1.0f, 1.0f},
      {"a lamp, full strength", true, true, TextureChannel::Red, 1.0f, 1.0f},
  };
  auto lit = [&picture](const Case& c, bool occluded) {
    GlScene s;
    EXPECT_NE(s.gl, nullptr);
    if (!s.gl) return 0.0f;
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.camera(Vec3(0, 0, 2));
    if (!c.lamp) {
      auto env = std::make_shared<Environment>();
      env->ambient_source = AmbientSource::Color;
      env->ambient_color = Color(0.8f, 0.8f, 0.8f);
      s.root()->make_child<WorldEnvironment>(env);
    } else {
      s.root()->make_child<Light>(Light::Kind::Directional)->look_at_from_position(Vec3(0, 0, 1), Vec3(0.0f));
    }
    auto m = std::make_shared<StandardMaterial>();
    m->albedo_color = Color(0.6f, 0.6f, 0.6f);
    m->specular = 0.0f;
    if (occluded) {
      m->ao_enabled = c.enabled;
      m->ao_texture = picture;
      m->ao_texture_channel = c.channel;
      m->ao_strength = c.strength;
    }
    s.root()->make_child<MeshInstance>(picture_square(false), "Square")->set_material_override(m);
    // In linear light, where shares of light are shares of brightness.
    const Color light = s.render().get_pixel(32, 32).srgb_to_linear();
    return light.r + light.g + light.b;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float open = lit(c, false);
    ASSERT_GT(open, 0.3f) << "the square is lit";
    // 8-bit steps near black are coarse: a share within 3 % of the full light.
    EXPECT_NEAR(lit(c, true) / open, c.want, 0.03f);
  }
}
