#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/noise_texture.h"
#include "engine/render/texture.h"

using namespace orv;

namespace {

Image flat(int w, int h, const Color& c, ImageFormat format = ImageFormat::RGBA8) {
  Image img(w, h, format);
  img.fill(c);
  return img;
}

const Color kRed(1, 0, 0, 1), kGreen(0, 1, 0, 1), kBlue(0, 0, 1, 1), kWhite(1, 1, 1, 1), kBlack(0, 0, 0, 1),
    kYellow(1, 1, 0, 1);

}  // namespace

TEST(TextureSampling, ArrayLayersAreReadAtTheirIndex) {
  std::shared_ptr<Texture2DArray> arr;
  ASSERT_EQ(Texture2DArray::create({flat(2, 2, kRed), flat(2, 2, kGreen), flat(2, 2, kBlue)}, arr), Error::Ok);
  struct Case {
    float layer;
    Color expected;
  };
  // Layers are whole: a fraction goes to the nearest, and out of range to the end.
  const Case cases[] = {{0.0f, kRed}, {1.0f, kGreen}, {2.0f, kBlue}, {1.4f, kGreen}, {1.6f, kBlue}, {-3.0f, kRed}, {9.0f, kBlue}};
  for (const Case& c : cases) EXPECT_EQ(arr->sample(Vec2(0.3f, 0.7f), c.layer), c.expected) << c.layer;

  // Within a layer: texel centres sit at (i + 0.5) / size, uv (0, 0) is the top left.
  Image ramp(2, 1, ImageFormat::R32F);
  EXPECT_EQ(ramp.set_pixel(0, 0, Color(0, 0, 0)), Error::Ok);
  EXPECT_EQ(ramp.set_pixel(1, 0, Color(1, 1, 1)), Error::Ok);
  ASSERT_EQ(Texture2DArray::create({flat(2, 1, kBlack, ImageFormat::R32F), ramp}, arr), Error::Ok);
  EXPECT_FLOAT_EQ(arr->sample(Vec2(0.5f, 0.5f), 1).r, 0.5f);
  EXPECT_FLOAT_EQ(arr->sample(Vec2(0.25f, 0.5f), 1).r, 0.0f);
  EXPECT_FLOAT_EQ(arr->sample(Vec2(0.375f, 0.5f), 1).r, 0.25f);
  EXPECT_FLOAT_EQ(arr->sample(Vec2(0.4f, 0.5f), 1, {SampleFilter::Nearest}).r, 0.0f);
  EXPECT_FLOAT_EQ(arr->sample(Vec2(0.6f, 0.5f), 1, {SampleFilter::Nearest}).r, 1.0f);
  // Past the right edge: clamped to the last texel, or wrapped round to the first.
  EXPECT_FLOAT_EQ(arr->sample(Vec2(1.0f, 0.5f), 1).r, 1.0f);
  EXPECT_FLOAT_EQ(arr->sample(Vec2(1.0f, 0.5f), 1, {SampleFilter::Linear, true}).r, 0.5f);
}

TEST(TextureSampling, VolumesAreReadAtTheirDepthAndLevel) {
  // 2 x 2 x 4 with its chain: level 0 slices grey z / 3, level 1 (1 x 1 x 2)
  // slices 0.8 and 0.9, level 2 (1 x 1 x 1) one slice of 0.25.
  std::vector<Image> slices;
  for (int z = 0; z < 4; ++z) slices.push_back(flat(2, 2, Color(z / 3.0f, z / 3.0f, z / 3.0f), ImageFormat::R32F));
  slices.push_back(flat(1, 1, Color(0.8f, 0.8f, 0.8f), ImageFormat::R32F));
  slices.push_back(flat(1, 1, Color(0.9f, 0.9f, 0.9f), ImageFormat::R32F));
  slices.push_back(flat(1, 1, Color(0.25f, 0.25f, 0.25f), ImageFormat::R32F));
  std::shared_ptr<Texture3D> vol;
  ASSERT_EQ(Texture3D::create(ImageFormat::R32F, 2, 2, 4, true, slices, vol), Error::Ok);
  struct Case {
    float w;
    SampleOptions options;
    float expected;
  };
  const Case cases[] = {
      {0.125f, {SampleFilter::Nearest}, 0.0f},        // slice 0's centre
      {0.375f, {SampleFilter::Nearest}, 1.0f / 3},    // slice 1's
      {0.875f, {SampleFilter::Linear}, 1.0f},         // slice 3's, filtered
      {0.5f, {SampleFilter::Linear}, 0.5f},           // between slices 1 and 2
      {0.0f, {SampleFilter::Linear}, 0.0f},           // clamped below the first centre
      {0.0f, {SampleFilter::Linear, true}, 0.5f},     // wrapped: halfway from slice 3 to slice 0
      {0.25f, {SampleFilter::Nearest, false, 1}, 0.8f},
      {0.75f, {SampleFilter::Nearest, false, 1}, 0.9f},
      {0.5f, {SampleFilter::Linear, false, 1}, 0.85f},
      {0.9f, {SampleFilter::Linear, false, 7}, 0.25f},  // past the last level: the last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "w " << c.w << " level " << c.options.level);
    EXPECT_NEAR(vol->sample(Vec3(0.5f, 0.5f, c.w), c.options).r, c.expected, 1e-6f);
  }
}

TEST(TextureSampling, CubeMapsAreReadByDirection) {
  std::array<Image, 6> faces = {flat(2, 2, kRed), flat(2, 2, kGreen), flat(2, 2, kBlue),
                                flat(2, 2, kYellow), flat(2, 2, kWhite), flat(2, 2, kBlack)};
  // The +Z face's top left texel is marked, to show how a face is oriented.
  EXPECT_EQ(faces[4].set_pixel(0, 0, kRed), Error::Ok);
  std::shared_ptr<TextureCube> cube;
  ASSERT_EQ(TextureCube::create(faces, cube), Error::Ok);
  const std::pair<Vec3, Color> cases[] = {
      {Vec3(1, 0.2f, -0.3f), kRed},      {Vec3(-1, 0.5f, 0.5f), kGreen}, {Vec3(0.1f, 2, 0.3f), kBlue},
      {Vec3(0.1f, -2, 0.3f), kYellow},   {Vec3(0.4f, 0.4f, 1), kWhite},  {Vec3(0, 0, -1), kBlack},
      {Vec3(-0.5f, 0.5f, 1), kRed},  // +Z: x left and y up lead to the image's top left
  };
  for (const auto& [dir, colour] : cases)
    EXPECT_EQ(cube->sample(dir, {SampleFilter::Nearest}), colour) << dir.x << " " << dir.y << " " << dir.z;

  log::Capture quiet(true);
  faces[3] = flat(2, 1, kYellow);
  EXPECT_EQ(TextureCube::create(faces, cube), Error::InvalidParameter);
  EXPECT_EQ(cube, nullptr);
}

TEST(Texture2D, UpdatesInPlaceKeepTheLayout) {
  auto tex = Texture2D::from_image(flat(4, 2, kRed));
  ASSERT_NE(tex, nullptr);
  const auto version = tex->version();
  const auto layout = tex->layout_version();

  ASSERT_EQ(tex->update(flat(4, 2, kBlue)), Error::Ok);
  EXPECT_GT(tex->version(), version);
  EXPECT_EQ(tex->layout_version(), layout);
  EXPECT_EQ(tex->sample(Vec2(0.5f)), kBlue);

  log::Capture quiet(true);
  const std::pair<const char*, Image> refused[] = {
      {"another size", flat(4, 4, kGreen)},
      {"another format", flat(4, 2, kGreen, ImageFormat::RGB8)},
      {"mipmaps", Image(4, 2, ImageFormat::RGBA8, true)},
  };
  for (const auto& [name, img] : refused) {
    EXPECT_EQ(tex->update(img), Error::InvalidParameter) << name;
    EXPECT_EQ(tex->sample(Vec2(0.5f)), kBlue) << name;
  }
  ASSERT_EQ(tex->set_image(flat(8, 8, kGreen)), Error::Ok);
  EXPECT_GT(tex->layout_version(), layout);
}

TEST(TextureLimits, SizesBeyondTheLimitAreNamed) {
  const TextureLimits limits{4096, 2048, 256, 1024};
  struct Case {
    TextureKind kind;
    Vec3i size;
    const char* error;  // "" when it fits
  };
  const Case cases[] = {
      {TextureKind::Texture2D, {4096, 4096, 1}, ""},
      {TextureKind::Texture2D, {8192, 64, 1}, "a 2D texture of 8192 x 64: width 8192 is above the 4096 this renderer takes"},
      {TextureKind::Texture2D, {64, 4097, 1}, "a 2D texture of 64 x 4097: height 4097 is above the 4096"},
      {TextureKind::Texture2DArray, {64, 64, 300}, "a texture array of 300 layers of 64 x 64: layer count 300 is above the 256"},
      {TextureKind::Texture3D, {64, 64, 4096}, "a 3D texture of 64 x 64 x 4096: depth 4096 is above the 2048"},
      {TextureKind::Texture3D, {2048, 2048, 2048}, ""},
      {TextureKind::Cube, {2048, 2048, 1}, "a cube map of 2048 x 2048 faces: side 2048 is above the 1024"},
  };
  for (const Case& c : cases) {
    auto why = texture_size_error(c.kind, c.size, limits);
    if (std::string(c.error).empty()) {
      EXPECT_FALSE(why) << *why;
    } else {
      ASSERT_TRUE(why) << c.error;
      EXPECT_EQ(why->rfind(c.error, 0), 0u) << *why;
    }
  }
  // No limit known: everything fits.
  EXPECT_FALSE(texture_size_error(TextureKind::Texture2D, {1 << 20, 1, 1}, TextureLimits{}));
  auto tex = Texture2D::from_image(Image(8, 2, ImageFormat::RGBA8));
  EXPECT_TRUE(texture_size_error(*tex, TextureLimits{4, 4, 4, 4}));
}

TEST(TextureCache, EachPathIsReadOnceAndMissesAreRemembered) {
  const std::string root = fs::make_temp_dir("orvane-texcache");
  Image img = flat(4, 4, kGreen);
  ASSERT_EQ(img.save_png(fs::join(root, "leaf.png")), Error::Ok);
  ASSERT_EQ(fs::write_file(fs::join(root, "broken.png"), "not a picture"), Error::Ok);
  TextureCache cache(root);
  log::Capture quiet(true);

  auto a = cache.load("leaf.png");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->image().has_mipmaps());
  EXPECT_EQ(a->path(), "leaf.png");
  EXPECT_EQ(cache.load("leaf.png"), a);
  auto plain = cache.load("leaf.png", false);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->image().has_mipmaps());

  // A miss is remembered: the file appearing later does not change the answer
  // (nor does another try read the disk) until the path is forgotten.
  EXPECT_EQ(cache.load("later.png"), nullptr);
  EXPECT_TRUE(cache.is_missing("later.png"));
  ASSERT_EQ(img.save_png(fs::join(root, "later.png")), Error::Ok);
  EXPECT_EQ(cache.load("later.png"), nullptr);
  EXPECT_EQ(std::count_if(quiet.lines().begin(), quiet.lines().end(),
                          [](const std::string& l) { return l.find("\"later.png\" cannot be loaded") != std::string::npos; }),
            1);
  cache.forget("later.png");
  EXPECT_NE(cache.load("later.png"), nullptr);

  EXPECT_EQ(cache.load("broken.png"), nullptr);
  EXPECT_TRUE(cache.is_missing("broken.png"));
  // A texture someone still holds lives on after the cache lets go of it.
  cache.clear();
  EXPECT_FALSE(cache.contains("leaf.png"));
  EXPECT_EQ(a->sample(Vec2(0.5f)), kGreen);
  (void)fs::remove_all(root);
}

TEST(NoiseTexture, TileableImagesAndVolumesWrapWithoutASeam) {
  NoiseSettings s;
  s.type = NoiseType::Cellular;
  s.frequency = 1.0f / 8.0f;
  s.seed = 11;
  const Noise noise(s);
  NoiseImageOptions o;
  o.tileable = true;
  o.format = ImageFormat::R32F;
  const Image img = noise_image(noise, 32, 24, o);
  ASSERT_EQ(img.size(), Vec2i(32, 24));
  // Across the wrap the neighbours differ no more than neighbours inside do.
  float inside = 0.0f, seam = 0.0f;
  for (int y = 0; y < 24; ++y) {
    for (int x = 1; x < 32; ++x) inside = std::max(inside, std::abs(img.get_pixel(x, y).r - img.get_pixel(x - 1, y).r));
    seam = std::max(seam, std::abs(img.get_pixel(0, y).r - img.get_pixel(31, y).r));
  }
  EXPECT_GT(inside, 0.0f);
  EXPECT_LE(seam, inside * 1.01f);

  std::shared_ptr<Texture3D> vol;
  o.mipmaps = true;
  ASSERT_EQ(noise_texture_3d(noise, Vec3i(8, 8, 4), o, vol), Error::Ok);
  EXPECT_EQ(vol->level_count(), 4);  // 8x8x4, 4x4x2, 2x2x1, 1x1x1
  EXPECT_EQ(vol->level(2).size(), 1u);
  // The last level is the mean of the whole volume.
  double mean = 0;
  for (const Image* z : vol->level(0))
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) mean += z->get_pixel(x, y).r / 256.0;
  EXPECT_NEAR(vol->level(3)[0]->get_pixel(0, 0).r, mean, 1e-4);
  // Slices wrap too: the last against the first, as texels in one slice do.
  float step = 0.0f, wrap = 0.0f;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      step = std::max(step, std::abs(vol->level(0)[1]->get_pixel(x, y).r - vol->level(0)[0]->get_pixel(x, y).r));
      wrap = std::max(wrap, std::abs(vol->level(0)[3]->get_pixel(x, y).r - vol->level(0)[0]->get_pixel(x, y).r));
    }
  EXPECT_LE(wrap, step * 1.5f);
  EXPECT_EQ(noise_texture_3d(noise, Vec3i(0, 8, 8), o, vol), Error::InvalidParameter);
}
