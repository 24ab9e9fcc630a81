// Textures as materials sample them by default: filtered between mipmaps,
// which needs every level of the chain on the GPU.
#include <memory>

#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/light.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;
using orv::test::near_rgba;
using orv::test::Rgba8;
using orv::test::rgba8;

namespace {

Image filled(int w, int h, ImageFormat format, const Color& c, bool mipmaps = false) {
  Image img(w, h, format);
  img.fill(c);
  if (mipmaps) {
    EXPECT_EQ(img.generate_mipmaps(), Error::Ok);
  }
  return img;
}

}  // namespace

TEST(GlTexture, AnAlbedoTextureShowsItsColoursWithTheDefaultFilter) {
  // The picture fills the view at distance 1; from 12 m it covers a few
  // pixels, where the smallest levels are what is sampled.
  struct Case {
    const char* what;
    Image image;
    float distance;
    Rgba8 want;
  };
  const Color orange(0.9f, 0.45f, 0.1f);
  const Case cases[] = {
      {"an opaque picture", filled(64, 48, ImageFormat::RGBA8, orange), 1.0f, rgba8(orange)},
      {"a picture without alpha, odd sizes", filled(33, 17, ImageFormat::RGB8, orange), 1.0f, rgba8(orange)},
      {"a grey picture", filled(16, 16, ImageFormat::L8, Color(0.6f, 0.6f, 0.6f)), 1.0f, {153, 153, 153, 255}},
      {"a picture with its own mipmaps", filled(32, 32, ImageFormat::RGBA8, orange, true), 1.0f, rgba8(orange)},
      {"a large picture seen from far away", filled(256, 256, ImageFormat::RGBA8, orange), 12.0f, rgba8(orange)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.camera(Vec3(0, 0, c.distance));
    auto m = GlScene::unshaded(Color(1, 1, 1));
    m->albedo_texture = Texture2D::from_image(c.image);
    ASSERT_EQ(m->texture_filter, TextureFilter::LinearMipmap) << "the default the fault hid behind";
    s.quad(m, Vec3(0.0f), Vec2(2.0f));
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), c.want, 3));
  }
}

TEST(GlTexture, ALitTexturedQuadIsTheTexturesColourNotBlack) {
  // A green texture under a white light facing it: green, as bright as the
  // same quad with a green albedo colour and no texture.
  auto draw = [](bool textured) {
    GlScene s;
    EXPECT_NE(s.gl, nullptr);
    if (!s.gl) return Rgba8{0, 0, 0, 0};
    s.camera(Vec3(0, 0, 1));
    auto m = std::make_shared<StandardMaterial>();
    if (textured) m->albedo_texture = Texture2D::from_image(filled(8, 8, ImageFormat::RGB8, Color(0, 1, 0)));
    else m->albedo_color = Color(0, 1, 0);
    s.quad(m, Vec3(0.0f), Vec2(2.0f));
    auto* light = s.root()->make_child<Light>(Light::Kind::Directional);
    light->look_at_from_position(Vec3(0, 0, 1), Vec3(0.0f));
    return rgba8(s.render(), 32, 32);
  };
  const Rgba8 plain = draw(false);
  ASSERT_GT(plain.g, 100) << "the light reaches the plain quad";
  EXPECT_TRUE(near_rgba(draw(true), plain, 2));
}

TEST(GlTexture, ArrayAndVolumeTexturesSampleEveryLevelTheyNeed) {
  // Shaders sample their textures mipmapped unless their hints say otherwise.
  std::vector<Image> layers;
  layers.push_back(filled(16, 16, ImageFormat::RGBA8, Color(1, 0, 0)));
  layers.push_back(filled(16, 16, ImageFormat::RGBA8, Color(0, 0, 1)));
  std::shared_ptr<Texture2DArray> array;
  ASSERT_EQ(Texture2DArray::create(std::move(layers), array), Error::Ok);
  std::vector<Image> slices;
  for (int z = 0; z < 4; ++z) slices.push_back(filled(8, 8, ImageFormat::RGBA8, Color(0, 1, 0)));
  std::shared_ptr<Texture3D> volume;
  ASSERT_EQ(Texture3D::create(ImageFormat::RGBA8, 8, 8, 4, false, std::move(slices), volume), Error::Ok);

  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 1));
  auto shader = Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded;\n"
      "uniform sampler2DArray layers;\nuniform sampler3D volume;\n"
      "void fragment() {\n"
      "  ALBEDO = UV.x < 0.5 ? texture(layers, vec3(UV, 1.0)).rgb : texture(volume, vec3(UV, 0.5)).rgb;\n"
      "}\n");
  auto m = std::make_shared<ShaderMaterial>(shader);
  ASSERT_EQ(m->set_parameter("layers", std::static_pointer_cast<Texture>(array)), Error::Ok);
  ASSERT_EQ(m->set_parameter("volume", std::static_pointer_cast<Texture>(volume)), Error::Ok);
  s.quad(m, Vec3(0.0f), Vec2(2.0f));
  const Image img = s.render();
  EXPECT_TRUE(near_rgba(rgba8(img, 16, 32), {0, 0, 255, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 48, 32), {0, 255, 0, 255}));
}
