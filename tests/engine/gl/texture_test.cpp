// Textures as materials sample them by default: filtered between mipmaps,
// which needs every level of the chain on the GPU.
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/gl/detail/gl_resources.h"

#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/decal.h"
#include "engine/scene/light.h"
#include "engine/scene/render_server.h"
#include "tests/engine/gl/gl_fixture.h"
#include "tests/support/dds_file.h"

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
  ASSERT_EQ(m->try_set_parameter("layers", std::static_pointer_cast<Texture>(array)), Error::Ok);
  ASSERT_EQ(m->try_set_parameter("volume", std::static_pointer_cast<Texture>(volume)), Error::Ok);
  s.quad(m, Vec3(0.0f), Vec2(2.0f));
  const Image img = s.render();
  EXPECT_TRUE(near_rgba(rgba8(img, 16, 32), {0, 0, 255, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 48, 32), {0, 255, 0, 255}));
}

TEST(GlTexture, AVolumesSlicesAreReadAtTheirDepths) {
  // Four slices of 8 x 4, each its colour on the left half and black on the
  // right, so slices swapped, merged or laid out with the sides mixed show.
  const Color colours[] = {Color(1, 0, 0), Color(0, 1, 0), Color(0, 0, 1), Color(1, 1, 1)};
  std::vector<Image> slices;
  for (const Color& c : colours) {
    Image img(8, 4, ImageFormat::RGBA8);
    img.fill(Color(0, 0, 0));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(img.set_pixel(x, y, c), Error::Ok);
    slices.push_back(std::move(img));
  }
  std::shared_ptr<Texture3D> volume;
  ASSERT_EQ(Texture3D::create(ImageFormat::RGBA8, 8, 4, 4, false, std::move(slices), volume), Error::Ok);
  struct Case {
    const char* what;
    std::string hints;
    float depth;
    Rgba8 left;
  };
  const Case cases[] = {
      {"the first slice", "filter_nearest", 0.125f, {255, 0, 0, 255}},
      {"the second slice", "filter_nearest", 0.375f, {0, 255, 0, 255}},
      {"the third slice", "filter_nearest", 0.625f, {0, 0, 255, 255}},
      {"the last slice", "filter_nearest", 0.875f, {255, 255, 255, 255}},
      // Half of each in linear light, 188 once encoded for the screen.
      {"linear filtering between the first two slices", "filter_linear", 0.25f, {188, 188, 0, 255}},
      {"linear filtering at a slice's centre is that slice", "filter_linear", 0.625f, {0, 0, 255, 255}},
      {"depth past the end wraps to the first slice", "filter_nearest", 1.125f, {255, 0, 0, 255}},
      {"with repeat_disable depth past the end holds the last slice", "filter_nearest, repeat_disable", 1.125f,
       {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.camera(Vec3(0, 0, 1));
    auto shader = Shader::from_code("shader_type spatial;\nrender_mode unshaded;\nuniform sampler3D volume : " + c.hints +
                                    ";\nuniform float depth;\n"
                                    "void fragment() {\n  ALBEDO = texture(volume, vec3(UV, depth)).rgb;\n}\n");
    ASSERT_TRUE(shader->ok()) << (shader->error() ? shader->error()->message : "");
    auto m = std::make_shared<ShaderMaterial>(shader);
    ASSERT_EQ(m->try_set_parameter("volume", std::static_pointer_cast<Texture>(volume)), Error::Ok);
    ASSERT_EQ(m->try_set_parameter("depth", c.depth), Error::Ok);
    s.quad(m, Vec3(0.0f), Vec2(2.0f));
    const Image img = s.render();
    EXPECT_TRUE(near_rgba(rgba8(img, 16, 32), c.left, 3)) << "left half";
    EXPECT_TRUE(near_rgba(rgba8(img, 48, 32), {0, 0, 0, 255}, 3)) << "right half";
  }
}

TEST(GlTexture, TheUv1OffsetShiftsTheTextureWhichWrapsOrHoldsAtItsEdge) {
  // Red on the left half, blue on the right, filled across the quad.
  Image halves(2, 1, ImageFormat::RGBA8);
  ASSERT_EQ(halves.set_pixel(0, 0, Color(1, 0, 0)), Error::Ok);
  ASSERT_EQ(halves.set_pixel(1, 0, Color(0, 0, 1)), Error::Ok);
  const auto texture = Texture2D::from_image(halves);
  constexpr Rgba8 red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  struct Case {
    const char* what;
    Vec3 offset;
    bool repeat;
    Rgba8 left, right;
  };
  const Case cases[] = {
      {"no offset", Vec3(0.0f), true, red, blue},
      {"half across, the right half wraps round to red", Vec3(0.5f, 0.0f, 0.0f), true, blue, red},
      {"half back, the left half wraps round to blue", Vec3(-0.5f, 0.0f, 0.0f), true, blue, red},
      {"half across without repeat, the right half holds the edge", Vec3(0.5f, 0.0f, 0.0f), false, blue, blue},
      {"half back without repeat, the left half holds the other edge", Vec3(-0.5f, 0.0f, 0.0f), false, red, red},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.camera(Vec3(0, 0, 1));
    auto m = GlScene::unshaded(Color(1, 1, 1));
    m->albedo_texture = texture;
    m->texture_filter = TextureFilter::Nearest;
    m->uv1_offset = c.offset;
    m->texture_repeat = c.repeat;
    s.quad(m, Vec3(0.0f), Vec2(2.0f));
    const Image img = s.render();
    EXPECT_TRUE(near_rgba(rgba8(img, 12, 32), c.left, 3)) << "left";
    EXPECT_TRUE(near_rgba(rgba8(img, 52, 32), c.right, 3)) << "right";
  }
}

TEST(GlTexture, ACubeMapShowsTheFaceEachDirectionPoints) {
  // Each face is two colours, its top half and its bottom half, so a face
  // upside down or on the wrong side shows. The GPU reads what the CPU's
  // cube sampler reads (sRGB colours decoded, so what shows is what is stored).
  std::array<Image, 6> faces;
  for (int f = 0; f < 6; ++f) {
    faces[std::size_t(f)] = Image(8, 8, ImageFormat::RGBA8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(faces[std::size_t(f)].set_pixel(x, y, Color(float(f) / 5.0f, y < 4 ? 1.0f : 0.0f, x < 4 ? 0.25f : 0.75f)),
                  Error::Ok);
  }
  std::shared_ptr<TextureCube> cube;
  ASSERT_EQ(TextureCube::create(faces, cube), Error::Ok);
  auto shader = Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded;\n"
      "uniform samplerCube tex : source_color, filter_nearest;\nuniform vec3 dir;\n"
      "void fragment() {\n  ALBEDO = texture(tex, dir).rgb;\n}\n");
  ASSERT_TRUE(shader->ok());
  const Vec3 directions[] = {{1, 0.5f, 0.3f},  {1, -0.5f, -0.3f}, {-1, 0.5f, 0.3f}, {-1, -0.5f, -0.3f},
                             {0.3f, 1, 0.5f},  {-0.3f, 1, -0.5f}, {0.3f, -1, 0.5f}, {-0.3f, -1, -0.5f},
                             {0.3f, 0.5f, 1},  {-0.3f, -0.5f, 1}, {0.3f, 0.5f, -1}, {-0.3f, -0.5f, -1}};
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 1));
  auto m = std::make_shared<ShaderMaterial>(shader);
  ASSERT_EQ(m->try_set_parameter("tex", std::static_pointer_cast<Texture>(cube)), Error::Ok);
  s.quad(m, Vec3(0.0f), Vec2(2.0f));
  for (const Vec3& d : directions) {
    SCOPED_TRACE(testing::Message() << d.x << ", " << d.y << ", " << d.z);
    ASSERT_EQ(m->try_set_parameter("dir", d), Error::Ok);
    const Rgba8 want = rgba8(cube->sample(d, {SampleFilter::Nearest}));
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), want, 3));
  }
}

TEST(GlTexture, AnUpdatedTextureIsRewrittenInTheStorageItHas) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 1));
  auto m = GlScene::unshaded(Color(1, 1, 1));
  auto tex = Texture2D::from_image(filled(16, 16, ImageFormat::RGBA8, Color(1, 0, 0)));
  m->albedo_texture = tex;
  s.quad(m, Vec3(0.0f), Vec2(2.0f));
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {255, 0, 0, 255}));
  EXPECT_EQ(s.gl->stats(s.main()->id()).textures_created, 1);

  ASSERT_EQ(tex->update(filled(16, 16, ImageFormat::RGBA8, Color(0, 0, 1))), Error::Ok);
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {0, 0, 255, 255}));
  gl::DrawStats st = s.gl->stats(s.main()->id());
  EXPECT_EQ(st.textures_created, 0);
  EXPECT_EQ(st.textures_updated, 1);

  // Unchanged: nothing goes up again.
  (void)s.render();
  st = s.gl->stats(s.main()->id());
  EXPECT_EQ(st.textures_created + st.textures_updated, 0);

  // Another size needs new storage.
  ASSERT_EQ(tex->set_image(filled(8, 4, ImageFormat::RGBA8, Color(0, 1, 0))), Error::Ok);
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {0, 255, 0, 255}));
  st = s.gl->stats(s.main()->id());
  EXPECT_EQ(st.textures_created, 1);
  EXPECT_EQ(st.textures_updated, 0);
}

TEST(GlTexture, AChainOfMipmapsIsMadeOnlyForASamplerThatFiltersBetweenLevelsAndFromTheLatestPixels) {
  // A page's frame is sampled at its base level only; a far picture that
  // filters between levels must show its latest pixels there too.
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.main()->set_clear_color(Color(0, 0, 0, 1));
  auto tex = Texture2D::from_image(filled(256, 256, ImageFormat::RGBA8, Color(1, 0, 0)));
  auto base_only = GlScene::unshaded(Color(1, 1, 1));
  base_only->albedo_texture = tex;
  base_only->texture_filter = TextureFilter::Linear;
  auto quad = s.quad(base_only, Vec3(0.0f), Vec2(2.0f));
  s.camera(Vec3(0, 0, 1));
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {255, 0, 0, 255}));
  EXPECT_EQ(s.gl->stats(s.main()->id()).mipmap_chains_made, 0);
  ASSERT_EQ(tex->update(filled(256, 256, ImageFormat::RGBA8, Color(0, 0, 1))), Error::Ok);
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {0, 0, 255, 255}));
  gl::DrawStats st = s.gl->stats(s.main()->id());
  EXPECT_EQ(st.textures_updated, 1);
  EXPECT_EQ(st.mipmap_chains_made, 0);

  // The same texture seen from far away through a filter between levels.
  auto filtered = GlScene::unshaded(Color(1, 1, 1));
  filtered->albedo_texture = tex;
  quad->set_material_override(filtered);
  s.camera(Vec3(0, 0, 12));
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {0, 0, 255, 255}));
  EXPECT_EQ(s.gl->stats(s.main()->id()).mipmap_chains_made, 1);
  (void)s.render();
  EXPECT_EQ(s.gl->stats(s.main()->id()).mipmap_chains_made, 0) << "nothing changed";
  ASSERT_EQ(tex->update(filled(256, 256, ImageFormat::RGBA8, Color(0, 1, 0))), Error::Ok);
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {0, 255, 0, 255})) << "levels of the pixels before";
  EXPECT_EQ(s.gl->stats(s.main()->id()).mipmap_chains_made, 1);

  // A picture that brings its own levels has them uploaded, never made.
  ASSERT_EQ(tex->set_image(filled(256, 256, ImageFormat::RGBA8, Color(1, 1, 0), true)), Error::Ok);
  EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {255, 255, 0, 255}));
  EXPECT_EQ(s.gl->stats(s.main()->id()).mipmap_chains_made, 0);
}

namespace {

// One BC7 block of mode 6 whose every texel is (2r + 1, 2g + 1, 2b + 1, 255).
std::string flat_bc7(int r7, int g7, int b7) {
  std::string block(16, '\0');
  int pos = 0;
  auto put = [&](int value, int bits) {
    for (int i = 0; i < bits; ++i, ++pos)
      if ((value >> i) & 1) block[std::size_t(pos >> 3)] = char(block[std::size_t(pos >> 3)] | (1 << (pos & 7)));
  };
  put(1 << 6, 7);
  for (int v : {r7, g7, b7, 127}) put(v, 7), put(v, 7);
  put(1, 1), put(1, 1);
  put(0, 3);
  for (int t = 1; t < 16; ++t) put(0, 4);
  return block;
}

}  // namespace

TEST(GlTexture, ABc7FileShowsItsBlocksWhereTheyAre) {
  // 8 x 4: a red block on the left, a blue one on the right, read from a file
  // as a material names it.
  const std::string dir = fs::make_temp_dir("orvane-bc7");
  ASSERT_EQ(fs::write_file(fs::join(dir, "two.dds"), test::dds_file(8, 4, 1, 98, flat_bc7(127, 0, 0) + flat_bc7(0, 0, 127))),
            Error::Ok);
  TextureCache cache(dir);
  auto tex = cache.load("two.dds");
  ASSERT_NE(tex, nullptr);
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 1));
  auto m = GlScene::unshaded(Color(1, 1, 1));
  m->albedo_texture = tex;
  m->texture_filter = TextureFilter::Nearest;
  s.quad(m, Vec3(0.0f), Vec2(2.0f));
  const Image img = s.render();
  EXPECT_TRUE(near_rgba(rgba8(img, 16, 32), {255, 1, 1, 255}));
  EXPECT_TRUE(near_rgba(rgba8(img, 48, 32), {1, 1, 255, 255}));
  (void)fs::remove_all(dir);
}

TEST(GlTexture, Bc7BlocksGoToTheDriverAsTheyAreWhenItSamplesThemAndTheFileHoldsTheChainAsked) {
  // 8 x 4 with its whole chain (8 x 4, 4 x 2, 2 x 1, 1 x 1): red on the
  // left of the base, blue on its right, red in the smaller levels.
  const std::string red = flat_bc7(127, 0, 0), blue = flat_bc7(0, 0, 127);
  const std::string dir = fs::make_temp_dir("orvane-bc7");
  ASSERT_EQ(fs::write_file(fs::join(dir, "base.dds"), test::dds_file(8, 4, 1, 98, red + blue)), Error::Ok);
  ASSERT_EQ(fs::write_file(fs::join(dir, "chain.dds"), test::dds_file(8, 4, 4, 98, red + blue + red + red + red)), Error::Ok);
  struct Case {
    const char* file;
    bool mipmaps;
    bool blocks;  // kept as blocks: the chain asked for is the file's
  };
  for (const Case& c : {Case{"base.dds", false, true}, Case{"base.dds", true, false}, Case{"chain.dds", true, true},
                        Case{"chain.dds", false, false}}) {
    SCOPED_TRACE(std::string(c.file) + (c.mipmaps ? " with mipmaps" : " without"));
    TextureCache cache(dir);
    auto tex = cache.load(c.file, c.mipmaps);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->compressed() != nullptr, c.blocks);
    EXPECT_EQ(tex->image().has_mipmaps(), c.mipmaps) << "the decoded pixels keep the chain asked for";
    EXPECT_TRUE(near_rgba(rgba8(tex->image(), 0, 0), {255, 1, 1, 255})) << "decoded for the CPU side";
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.camera(Vec3(0, 0, 1));
    auto m = GlScene::unshaded(Color(1, 1, 1));
    m->albedo_texture = tex;
    m->texture_filter = TextureFilter::Nearest;
    s.quad(m, Vec3(0.0f), Vec2(2.0f));
    const Image img = s.render();
    EXPECT_TRUE(near_rgba(rgba8(img, 16, 32), {255, 1, 1, 255}));
    EXPECT_TRUE(near_rgba(rgba8(img, 48, 32), {1, 1, 255, 255}));
    const gl::DrawStats st = s.gl->stats(s.main()->id());
    EXPECT_EQ(st.textures_created, 1);
    EXPECT_EQ(st.textures_compressed, c.blocks && s.gl->samples_bc7() ? 1 : 0);
    EXPECT_EQ(st.gl_errors, 0);
    if (!c.blocks) continue;
    // New pixels replace the blocks: new storage, drawn as pixels.
    Image green(8, 4, ImageFormat::RGBA8);
    green.fill(Color(0, 1, 0));
    if (c.mipmaps) { ASSERT_EQ(green.generate_mipmaps(), Error::Ok); }
    ASSERT_EQ(tex->update(green), Error::Ok);
    EXPECT_EQ(tex->compressed(), nullptr);
    EXPECT_TRUE(near_rgba(rgba8(s.render(), 32, 32), {0, 255, 0, 255}));
    const gl::DrawStats after = s.gl->stats(s.main()->id());
    EXPECT_EQ(after.textures_created, 1);
    EXPECT_EQ(after.textures_compressed, 0);
    EXPECT_EQ(after.gl_errors, 0);
  }
  (void)fs::remove_all(dir);
}

TEST(GlTexture, TheTreesRendererAnswersTheDriversLimitsAndTheNullOneNone) {
  // Work that sizes its data to the renderer asks the tree's backend, not
  // the GL class, so it reads the same limits GL read from the driver.
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  const RenderBackend& backend = RenderServer::of(s.tree).backend();
  const TextureLimits limits = backend.texture_limits();
  GLint size_2d = 0, layers = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size_2d);
  glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &layers);
  EXPECT_EQ(limits.max_size_2d, size_2d);
  EXPECT_EQ(limits.max_layers, layers);
  EXPECT_GT(limits.max_size_3d, 0);

  const TextureLimits none = NullRenderBackend().texture_limits();
  EXPECT_EQ(none.max_size_2d, 0);
  EXPECT_EQ(none.max_layers, 0);
}

TEST(GlTexture, TexturesLargerThanTheDriverTakesShowTheirDefaultAndAreNamedOnce) {
  // One texel past each limit, in one row or one texel per layer, so that
  // the images stay small; the driver would refuse them with a bare error.
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  const TextureLimits limits = s.gl->texture_limits();
  ASSERT_GT(limits.max_size_2d, 0);
  ASSERT_GT(limits.max_layers, 0);
  ASSERT_GT(limits.max_size_3d, 0);

  auto wide = Texture2D::from_image(filled(limits.max_size_2d + 1, 1, ImageFormat::RGBA8, Color(1, 0, 0)));
  std::vector<Image> layers(std::size_t(limits.max_layers) + 1, filled(1, 1, ImageFormat::RGBA8, Color(1, 0, 0)));
  std::shared_ptr<Texture2DArray> deep_array;
  ASSERT_EQ(Texture2DArray::create(std::move(layers), deep_array), Error::Ok);
  std::vector<Image> slices(std::size_t(limits.max_size_3d) + 1, filled(1, 1, ImageFormat::RGBA8, Color(1, 0, 0)));
  std::shared_ptr<Texture3D> deep_volume;
  ASSERT_EQ(Texture3D::create(ImageFormat::RGBA8, 1, 1, limits.max_size_3d + 1, false, std::move(slices), deep_volume),
            Error::Ok);
  // A texture at the limit still goes up.
  auto fits = Texture2D::from_image(filled(limits.max_size_2d, 1, ImageFormat::RGBA8, Color(0, 0, 1)));

  s.main()->set_clear_color(Color(0, 0, 0, 1));
  s.camera(Vec3(0, 0, 1));
  auto albedo = GlScene::unshaded(Color(1, 1, 1));
  albedo->albedo_texture = wide;
  s.quad(albedo, Vec3(-0.5f, 0.5f, 0.0f));
  auto fitting = GlScene::unshaded(Color(1, 1, 1));
  fitting->albedo_texture = fits;
  s.quad(fitting, Vec3(0.5f, 0.5f, 0.0f));
  auto shader = Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded;\n"
      "uniform sampler2DArray layers : hint_default_black;\nuniform sampler3D volume : hint_default_black;\n"
      "void fragment() {\n"
      "  ALBEDO = vec3(0.0, 1.0, 0.0) + (UV.x < 0.5 ? texture(layers, vec3(UV, 0.0)).rgb : texture(volume, vec3(UV, 0.5)).rgb);\n"
      "}\n");
  auto m = std::make_shared<ShaderMaterial>(shader);
  ASSERT_EQ(m->try_set_parameter("layers", std::static_pointer_cast<Texture>(deep_array)), Error::Ok);
  ASSERT_EQ(m->try_set_parameter("volume", std::static_pointer_cast<Texture>(deep_volume)), Error::Ok);
  s.quad(m, Vec3(0.0f, -0.5f, 0.0f), Vec2(2.0f, 1.0f));

  log::Capture capture(true);
  Image img = s.render();
  img = s.render();  // a second frame warns no more
  EXPECT_TRUE(near_rgba(rgba8(img, 16, 16), {255, 255, 255, 255})) << "an albedo texture's default is white";
  EXPECT_TRUE(near_rgba(rgba8(img, 48, 16), {0, 0, 255, 255})) << "the texture at the limit";
  EXPECT_TRUE(near_rgba(rgba8(img, 16, 48), {0, 255, 0, 255})) << "the array's default is black";
  EXPECT_TRUE(near_rgba(rgba8(img, 48, 48), {0, 255, 0, 255})) << "the volume's default is black";

  const std::string wants[] = {
      "width " + std::to_string(limits.max_size_2d + 1) + " is above the " + std::to_string(limits.max_size_2d) +
          " this renderer takes",
      "layer count " + std::to_string(limits.max_layers + 1) + " is above the " + std::to_string(limits.max_layers) +
          " this renderer takes",
      "depth " + std::to_string(limits.max_size_3d + 1) + " is above the " + std::to_string(limits.max_size_3d) +
          " this renderer takes",
  };
  for (const std::string& want : wants) {
    SCOPED_TRACE(want);
    int seen = 0;
    for (const std::string& line : capture.lines()) seen += line.find(want) != std::string::npos;
    EXPECT_EQ(seen, 1);
  }
  EXPECT_EQ(capture.matching("WARNING: ").size(), 3u);
}

TEST(GlTexture, TriplanarTexturesFollowTheObjectOrTheWorldNotTheUvs) {
  // A 1 m box with every uv at 0 and a texture red on its left half, green on
  // its right. Per metre, the front face spans the texture's right half then
  // its left (x from -0.5 to 0.5): both colours, split where x is 0. The box
  // stands 0.25 m to the right: in world space the splits fall at world x 0
  // and 0.5 instead.
  Image halves(2, 1, ImageFormat::RGBA8);
  ASSERT_EQ(halves.set_pixel(0, 0, Color(1, 0, 0)), Error::Ok);
  ASSERT_EQ(halves.set_pixel(1, 0, Color(0, 1, 0)), Error::Ok);
  auto texture = Texture2D::from_image(halves);
  SurfaceArrays arrays = primitives::box_arrays({.size = Vec3(1.0f)});
  for (Vec2& uv : arrays.uvs) uv = Vec2(0.0f);
  auto mesh = std::make_shared<Mesh>();
  ASSERT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, arrays), Error::Ok);

  struct Case {
    const char* what;
    bool triplanar, world;
    Vec3 look_from;           // at the box's centre
    float left_x, right_x;    // world x of two points on the face seen
    Rgba8 left, right;
  };
  const Rgba8 red{255, 0, 0, 255}, green{0, 255, 0, 255};
  const Case cases[] = {
      {"the uvs, all at one texel", false, false, Vec3(0, 0, 2), 0.0f, 0.5f, red, red},
      {"the object, from the front", true, false, Vec3(0, 0, 2), 0.0f, 0.5f, green, red},
      {"the object, from above", true, false, Vec3(0, 2, 0.001f), 0.0f, 0.5f, green, red},
      {"the world, from the front", true, true, Vec3(0, 0, 2), 0.25f, 0.625f, red, green},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    auto m = GlScene::unshaded(Color(1, 1, 1));
    m->albedo_texture = texture;
    m->texture_filter = TextureFilter::Nearest;
    m->uv1_triplanar = c.triplanar;
    m->uv1_world_triplanar = c.world;
    m->uv1_triplanar_sharpness = 8.0f;
    auto* box = s.root()->make_child<MeshInstance>(mesh);
    box->set_material_override(m);
    box->set_position(Vec3(0.25f, 0, 0));
    Camera* cam = s.camera(Vec3(0.25f, 0, 0) + c.look_from, Vec3(0.25f, 0, 0));
    const Image img = s.render();
    const Vec2 l = cam->unproject_position(Vec3(c.left_x, 0.0f, 0.0f) + c.look_from * 0.25f);
    const Vec2 r = cam->unproject_position(Vec3(c.right_x, 0.0f, 0.0f) + c.look_from * 0.25f);
    EXPECT_TRUE(near_rgba(rgba8(img, int(l.x), int(l.y)), c.left, 3)) << "left";
    EXPECT_TRUE(near_rgba(rgba8(img, int(r.x), int(r.y)), c.right, 3)) << "right";
  }

  // Turned 30 degrees about y, the front face's world normal is (0.5, 0,
  // 0.87). At its centre, (0.25, 0, 0.43), the z projection reads red and
  // the x projection green: a low sharpness blends them, a high one keeps
  // the projection the face looks along.
  auto green_at_centre = [&](float sharpness) {
    GlScene s;
    EXPECT_NE(s.gl, nullptr);
    if (!s.gl) return -1;
    auto m = GlScene::unshaded(Color(1, 1, 1));
    m->albedo_texture = texture;
    m->texture_filter = TextureFilter::Nearest;
    m->uv1_triplanar = true;
    m->uv1_world_triplanar = true;
    m->uv1_triplanar_sharpness = sharpness;
    auto* box = s.root()->make_child<MeshInstance>(mesh);
    box->set_material_override(m);
    box->set_rotation(Vec3(0, kPiF / 6.0f, 0));
    const Vec3 normal(0.5f, 0.0f, std::sqrt(3.0f) / 2.0f), centre = normal * 0.5f;
    s.camera(centre + normal * 2.0f, centre);
    const Rgba8 px = rgba8(s.render(), 32, 32);
    EXPECT_GT(px.r, 150) << "sharpness " << sharpness;
    return px.g;
  };
  EXPECT_GT(green_at_centre(1.0f), 100);
  EXPECT_LT(green_at_centre(16.0f), 10);
}

TEST(GlTexture, AnisotropicFiltersKeepAFloorSharpAsItRecedes) {
  // Fine stripes running away from the eye on a long floor seen at a
  // grazing angle: far off, the texels shrink much more along the view than
  // across it. A plain mipmap filter blurs them by the larger shrink into
  // grey; an anisotropic one, at the view's level, takes more samples along
  // the view and keeps the stripes apart.
  Image checks(64, 64, ImageFormat::RGBA8);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) EXPECT_EQ(checks.set_pixel(x, y, (x / 4) % 2 ? Color(1, 1, 1) : Color(0, 0, 0)), Error::Ok);
  ASSERT_EQ(checks.generate_mipmaps(), Error::Ok);
  std::shared_ptr<Texture> tex = Texture2D::from_image(checks);
  struct Way {
    const char* what;
    std::function<std::shared_ptr<Material>(bool anisotropic)> material;
  };
  const Way ways[] = {
      {"a standard material's filter",
       [&tex](bool anisotropic) {
         auto m = GlScene::unshaded(Color(1, 1, 1));
         m->albedo_texture = tex;
         m->uv1_scale = Vec3(8.0f, 80.0f, 1.0f);
         m->texture_filter = anisotropic ? TextureFilter::LinearMipmapAnisotropic : TextureFilter::LinearMipmap;
         return m;
       }},
      {"a shader's sampler hint",
       [&tex](bool anisotropic) {
         auto shader = Shader::from_code(std::string("shader_type spatial;\nrender_mode unshaded;\n") +
                                         "uniform sampler2D checks : " +
                                         (anisotropic ? "filter_linear_mipmap_anisotropic" : "filter_linear_mipmap") +
                                         ";\nvoid fragment() { ALBEDO = texture(checks, UV * vec2(8.0, 80.0)).rgb; }\n");
         EXPECT_TRUE(shader->ok());
         auto m = std::make_shared<ShaderMaterial>(shader);
         EXPECT_EQ(m->try_set_parameter("checks", tex), Error::Ok);
         return m;
       }},
  };
  auto same = [](const Image& a, const Image& b) {
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (!near_rgba(rgba8(a, x, y), rgba8(b, x, y), 0)) return false;
    return true;
  };
  // Rows of the floor's middle in which the stripes still show apart.
  auto striped_rows = [](const Image& img) {
    int rows = 0;
    for (int y = img.height() / 2; y < img.height(); ++y) {
      float lo = 1e9f, hi = -1e9f;
      for (int x = img.width() / 4; x < img.width() * 3 / 4; ++x) {
        lo = std::min(lo, test::brightness(img, x, y));
        hi = std::max(hi, test::brightness(img, x, y));
      }
      rows += hi - lo > 0.4f;
    }
    return rows;
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.camera(Vec3(0, 0.25f, 1.0f), Vec3(0, 0, -6.0f));
    auto* floor = s.root()->make_child<MeshInstance>(primitives::plane({.size = Vec2(2.0f, 20.0f)}), "Floor");
    floor->set_position(Vec3(0, 0, -9.0f));
    auto draw = [&](bool anisotropic, int level) {
      floor->set_material_override(w.material(anisotropic));
      s.main()->anisotropic_filtering_level = level;
      return s.render();
    };
    const Image plain = draw(false, 4);
    const int plain_rows = striped_rows(plain);
    EXPECT_GT(plain_rows, 0) << "the near floor shows its stripes";
    EXPECT_TRUE(same(draw(true, 0), plain)) << "level 0 filters as plain mipmaps do";
    ASSERT_GT(s.gl->max_anisotropy(), 1) << "the driver here filters anisotropically";
    const int sharp = striped_rows(draw(true, 4)), low = striped_rows(draw(true, 1));
    EXPECT_GT(sharp, plain_rows + 2) << "16x " << sharp << ", plain " << plain_rows;
    EXPECT_GE(sharp, low) << "16x " << sharp << ", 2x " << low;
    EXPECT_GT(low, plain_rows) << "2x " << low << ", plain " << plain_rows;
    // A limit of 1, all a driver without the extension filters with, draws none.
    s.gl->set_max_anisotropy(1);
    EXPECT_EQ(s.gl->max_anisotropy(), 1);
    EXPECT_TRUE(same(draw(true, 4), plain));
    s.gl->set_max_anisotropy(16);
  }
}

TEST(GlTexture, SamplersKeepTheAnisotropyTheyWereMadeForWithinWhatTheDriverTakes) {
  GlScene s;  // its context stays current for the GL calls below
  ASSERT_NE(s.gl, nullptr);
  GLfloat driver = 1.0f;
  if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") || epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic"))
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &driver);
  EXPECT_EQ(s.gl->max_anisotropy(), std::min(16, int(driver)));
  auto level_of = [](GLuint sampler) {
    GLfloat v = -1.0f;
    glGetSamplerParameterfv(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, &v);
    return v;
  };
  struct Case {
    const char* what;
    float driver;
  };
  const Case cases[] = {{"this driver", driver}, {"a driver without anisotropy", 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gl::Resources res;
    res.set_driver_anisotropy(c.driver);
    const int most = std::min(16, int(c.driver));
    std::map<GLuint, int> levels;
    for (int asked : {1, 2, 4, 8, 16, 64}) {
      const GLuint sampler = res.sampler(true, true, true, asked);
      const int got = std::min(asked, most);
      EXPECT_EQ(level_of(sampler), float(got)) << "asked " << asked;
      // One sampler per level: a cached one never answers for another level.
      auto [it, fresh] = levels.emplace(sampler, got);
      EXPECT_EQ(it->second, got);
      EXPECT_EQ(res.sampler(true, true, true, asked), sampler);
    }
    EXPECT_EQ(levels.size(), std::size_t(std::log2(float(most))) + 1);
    // Without mipmaps there is nothing to sample along.
    EXPECT_EQ(level_of(res.sampler(true, false, true, 16)), 1.0f);
    res.set_max_anisotropy(2);
    EXPECT_EQ(level_of(res.sampler(true, true, false, 16)), float(std::min(2, most)));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    res.release();
  }
}

// A decal held by the renderer but placed nowhere keeps its textures on the
// GPU: a spot light that turns to one of them later brings nothing new, while
// one that was never held goes up on the frame that first shows it.
TEST(GlTexture, AHeldDecalsTexturesStayOnTheGpuSoALightTurningToOneUploadsNothing) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.camera(Vec3(0, 0, 1));
  s.quad(GlScene::unshaded(Color(1, 1, 1)), Vec3(0.0f), Vec2(2.0f));
  auto* spot = s.root()->make_child<Light>(Light::Kind::Spot, "Spot");
  spot->set_position(Vec3(0, 0, 0.8f));
  spot->projector = Texture2D::from_image(filled(16, 16, ImageFormat::RGBA8, Color(1, 0, 0)));
  (void)s.render();
  RenderServer& rs = RenderServer::of(s.tree);

  std::vector<std::unique_ptr<Decal>> decals;
  std::vector<std::shared_ptr<Texture2D>> frames;
  for (int i = 0; i < 3; ++i) {
    frames.push_back(Texture2D::from_image(filled(16, 16, ImageFormat::RGBA8, Color(0, 0.3f * i, 1), true)));
    decals.push_back(std::make_unique<Decal>("Held" + std::to_string(i)));
    decals.back()->albedo_texture = frames.back();
    rs.hold_decal(*decals.back());
  }
  rs.hold_decal(*decals[0]);
  EXPECT_EQ(rs.held_decals(), 3);
  (void)s.render();
  for (const auto& frame : frames) {
    spot->projector = frame;
    (void)s.render();
    EXPECT_EQ(s.gl->stats(s.main()->id()).textures_created, 0);
  }
  // A picture no decal holds still goes up when first shown.
  spot->projector = Texture2D::from_image(filled(16, 16, ImageFormat::RGBA8, Color(0, 1, 0)));
  (void)s.render();
  EXPECT_EQ(s.gl->stats(s.main()->id()).textures_created, 1);

  // Released or freed decals are no longer counted.
  rs.release_decal(*decals[1]);
  decals[2].reset();
  EXPECT_EQ(rs.held_decals(), 1);
  EXPECT_EQ(s.gl->stats(s.main()->id()).gl_errors, 0);
}

// Every level and slice goes up through one buffer of the driver's (so the
// driver's thread makes the storage and copies into it): each reads back as
// the pixels it came from, and no buffer is left bound to read pixels from,
// so an upload from our memory after it reads its own.
TEST(GlTexture, LevelsAndSlicesGoUpThroughTheDriversBufferEachInItsPlace) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  gl::GlState state;
  gl::Resources res;
  res.use_state(&state);
  auto unpack_bound = [] {
    GLint b = -1;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &b);
    return b;
  };
  auto pixels_of = [](GLenum target, GLuint name, int level, std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes, 0);
    glBindTexture(target, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(target, 0);
    return out;
  };
  // A picture with its levels, each of its own colour.
  Image picture = filled(8, 4, ImageFormat::RGBA8, Color(1, 0, 0), true);
  ASSERT_GT(picture.mipmap_count(), 2);
  for (int level = 1; level < picture.mipmap_count(); ++level) {
    const std::size_t at = picture.mipmap_offset(level);
    const Vec2i size = picture.mipmap_size(level);
    for (int i = 0; i < size.x * size.y; ++i) {
      picture.base_data()[at + std::size_t(i) * 4 + 1] = std::uint8_t(40 * level);
      picture.base_data()[at + std::size_t(i) * 4 + 2] = std::uint8_t(7 * i);
    }
  }
  const gl::GpuTexture* flat = res.texture(Texture2D::from_image(picture), false);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(unpack_bound(), 0);
  for (int level = 0; level < picture.mipmap_count(); ++level) {
    SCOPED_TRACE(level);
    const Vec2i size = picture.mipmap_size(level);
    const std::size_t at = picture.mipmap_offset(level), bytes = std::size_t(size.x * size.y * 4);
    const auto back = pixels_of(GL_TEXTURE_2D, flat->name, level, bytes);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), picture.data().begin() + std::ptrdiff_t(at)));
  }

  // A volume of slices, each its own colour.
  std::vector<Image> slices;
  for (int z = 0; z < 3; ++z) slices.push_back(filled(4, 4, ImageFormat::RGBA8, Color(0.2f * float(z), 0.5f, 1.0f)));
  std::vector<Image> expected = slices;
  std::shared_ptr<Texture3D> volume;
  ASSERT_EQ(Texture3D::create(ImageFormat::RGBA8, 4, 4, 3, false, std::move(slices), volume), Error::Ok);
  const gl::GpuTexture* deep = res.texture(volume, false, false);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(unpack_bound(), 0);
  const auto back = pixels_of(GL_TEXTURE_3D, deep->name, 0, 4 * 4 * 4 * 3);
  for (int z = 0; z < 3; ++z) {
    SCOPED_TRACE(z);
    EXPECT_TRUE(std::equal(expected[std::size_t(z)].data().begin(), expected[std::size_t(z)].data().end(),
                           back.begin() + z * 64));
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  res.release();
}
