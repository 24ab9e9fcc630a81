// The apps wall's pictures on their own: the cache file's layout and its
// damage checks, the folder's size cap, trimming screen captures out of
// white canvases, the size limits of decoding and the run's memory cache.
#include <gtest/gtest.h>

#include "engine/assets/sha256.h"
#include "engine/core/file_io.h"
#include "engine/render/image.h"
#include "engine/render/texture.h"
#include "shell/showcase/wall_pictures.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// A white canvas with a blue block of content at its top left.
Image capture(int canvas_w, int canvas_h, int content_w, int content_h, ImageFormat format = ImageFormat::RGB8) {
  // The content starts at pixel 0,0, so the white margins lie to the right and below: a 390 x 844
  // block on a 1000 x 1500 canvas leaves 610 and 656 pixels.
  Image image(canvas_w, canvas_h, format);
  for (int y = 0; y < canvas_h; ++y)
    for (int x = 0; x < canvas_w; ++x) {
      const bool content = x < content_w && y < content_h;
      (void)image.set_pixel(x, y, content ? Color(0.1f, 0.2f, 0.9f, 1.0f) : Color(1, 1, 1, 1));
    }
  return image;
}

// The blue channel steps with x, but no pixel is ever white, so there is no white margin to trim
// and a changed size comes from scaling.
std::string png(int w, int h) {
  Image image(w, h, ImageFormat::RGB8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) (void)image.set_pixel(x, y, Color(0.3f, 0.5f, float(x % 7) / 7.0f, 1));
  return image.encode_png();
}

}  // namespace

TEST(WallPictureCache, FilesHoldTheEtagLengthTheEtagAndTheBytes) {
  const std::string file = wall_image::cache_bytes("\"abc\"", "PNGDATA");
  // The length field takes 4 bytes, the tag with its two quotes 5 and the picture data 7.
  ASSERT_EQ(file.size(), 4u + 5u + 7u);
  EXPECT_EQ(file.substr(0, 4), std::string("\x05\x00\x00\x00", 4));
  const auto back = wall_image::parse_cache(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->etag, "\"abc\"");
  EXPECT_EQ(back->bytes, "PNGDATA");
  // A length of zero is a valid file for a picture served without a tag and must survive the round
  // trip.
  const auto none = wall_image::parse_cache(wall_image::cache_bytes("", "x"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->etag, "");

  // The version is part of the key, so a tile with a new version misses the old file even though
  // its URL is the same.
  EXPECT_EQ(wall_image::cache_key("http://h:1/packs/orvane-wall/a.png", "v2"), "http://h:1/packs/orvane-wall/a.png\nv2");
  EXPECT_EQ(wall_image::cache_name("k"), sha256::hex("k"));
  EXPECT_EQ(wall_image::cache_name("k").size(), 64u);
}

TEST(WallPictureCache, ALengthThatDoesNotFitOrExceedsOneKibibyteIsDamage) {
  // Writes the length lowest byte first, so 1025 becomes 01 04 00 00. The filler after it stands
  // for the tag and whatever picture bytes remain.
  auto with_length = [](std::uint32_t n, std::size_t body) {
    std::string f;
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    return f + std::string(body, 'e');
  };
  struct Case {
    const char* name;
    std::string file;
    bool ok;
  };
  // With a length of 10, nine bytes are too few and ten are enough, even though no picture data is
  // left then. 1024 and 1025 bracket the limit with ample bytes behind them, so size alone
  // decides. The largest length would wrap around to 3 if 4 were added to it in 32 bits, so it
  // must not get through by overflow.
  const Case cases[] = {
      {"shorter than the length field", std::string("\x01\x00", 2), false},
      {"an ETag running past the end", with_length(10, 9), false},
      {"an ETag ending at the end", with_length(10, 10), true},
      {"an ETag of 1 KiB", with_length(1024, 2000), true},
      {"an ETag over 1 KiB", with_length(1025, 2000), false},
      {"a huge length", with_length(0xffffffffu, 16), false},
  };
  for (const Case& c : cases) EXPECT_EQ(wall_image::parse_cache(c.file).has_value(), c.ok) << c.name;
}

TEST(WallPictureCache, PruningDropsTheOldestFilesUntilTheFolderFits) {
  orv::test::TempTree t;
  const std::string dir = fs::join(t.user_dir(), "cache");
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  // Three files of 100 bytes make 300. Under a cap of 250 dropping one is enough, so pruning has
  // to stop at 200 and keep the other two.
  for (const char* name : {"a", "b", "c"})
    ASSERT_EQ(fs::write_file(fs::join(dir, name), std::string(100, 'x')), Error::Ok);
  // Distinct ages whatever the file system's time resolution: "b" oldest,
  // then "c", then "a".
  const auto age = [&](const char* name, int seconds_ago) {
    const std::string cmd = "touch -d '-" + std::to_string(seconds_ago) + " seconds' " + fs::join(dir, name);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };
  // The ages do not follow the names: a pruning that went by name would drop "a" and fail here.
  age("b", 300);
  age("c", 200);
  age("a", 100);
  wall_image::prune(dir, 250);
  EXPECT_FALSE(fs::exists(fs::join(dir, "b")));
  EXPECT_TRUE(fs::exists(fs::join(dir, "c")));
  EXPECT_TRUE(fs::exists(fs::join(dir, "a")));
  // The folder already fits, so a second pass deletes nothing.
  wall_image::prune(dir, 1000);
  EXPECT_TRUE(fs::exists(fs::join(dir, "c")));
}

TEST(WallPictureTrim, ACaptureIsCutFromItsWhiteCanvasOnlyWhenBothMarginsAreWide) {
  struct Case {
    const char* name;
    Image image;
    Vec2i size;
  };
  // The trim needs a coloured top left pixel. A white one means the content does not clearly start
  // in the corner, and the picture is left whole.
  Image white_corner = capture(1000, 1500, 390, 844);
  (void)white_corner.set_pixel(0, 0, Color(1, 1, 1, 1));
  // One grey pixel far out in the margin shows that the margin is not empty, and cutting there
  // would lose content.
  Image speck = capture(1000, 1500, 390, 844);
  (void)speck.set_pixel(900, 1400, Color(0.5f, 0.5f, 0.5f, 1));
  // In the case of the narrow right margin, 100 of 1000 pixels is a tenth, below the fifth that is
  // required. The array is not const because two of the images are moved into it.
  Case cases[] = {
      {"a phone capture on a tall canvas", capture(1000, 1500, 390, 844), {390, 844}},
      {"the same with alpha", capture(1000, 1500, 390, 844, ImageFormat::RGBA8), {390, 844}},
      {"a white top-left pixel", std::move(white_corner), {1000, 1500}},
      {"a right margin under a fifth", capture(1000, 1200, 900, 1000), {1000, 1200}},
      {"a mark in the margin", std::move(speck), {1000, 1500}},
      {"no margin at all", capture(400, 300, 400, 300), {400, 300}},
  };
  for (Case& c : cases) {
    // The trim changes the image it is given, so it works on a separate one and the result is read
    // from its size.
    Image img = c.image;
    (void)wall_image::fit_capture(img);
    EXPECT_EQ(img.width(), c.size.x) << c.name;
    EXPECT_EQ(img.height(), c.size.y) << c.name;
  }
  // A margin pixel whose alpha is not full is no white.
  Image faint = capture(1000, 1500, 390, 844, ImageFormat::RGBA8);
  (void)faint.set_pixel(999, 1499, Color(1, 1, 1, 0.5f));
  // The marked pixel is the very last one of the canvas, so a scan that stops a row or column
  // short would miss it and cut the picture.
  EXPECT_FALSE(wall_image::fit_capture(faint));
}

TEST(WallPictureDecode, TilesAreCappedAt1536PxPhonesAt2532AndOversizedPicturesAreRefused) {
  struct Case {
    const char* name;
    int w, h;
    bool phone;
    std::optional<Vec2i> size;
  };
  // Scaling keeps the proportions and rounds the short side: 10 * 1536 / 4000 = 3.84 becomes 4,
  // and 20 * 2532 / 3000 = 16.88 becomes 17. The 9000 px picture is over the side limit of 8192
  // and is refused, not scaled down.
  const Case cases[] = {
      {"a 4000 px wide tile picture", 4000, 10, false, Vec2i(1536, 4)},
      {"a small picture stays", 300, 200, false, Vec2i(300, 200)},
      {"a phone picture of 3000 px", 3000, 20, true, Vec2i(2532, 17)},
      {"a 9000 px picture", 9000, 4, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto image = wall_image::decode(png(c.w, c.h), c.phone);
    ASSERT_EQ(image.has_value(), c.size.has_value()) << c.name;
    if (!image) continue;
    EXPECT_EQ(Vec2i(image->width(), image->height()), *c.size) << c.name;
    // Holds for the 300 x 200 picture as well, so the mipmaps do not depend on the picture having
    // been scaled.
    EXPECT_TRUE(image->has_mipmaps()) << c.name;
    if (c.phone) { EXPECT_EQ(image->format(), ImageFormat::RGBA8) << c.name; }
  }
  EXPECT_FALSE(wall_image::decode("not a png at all, but long enough", false));
}

// The side limit alone is not enough: memory grows with the product of the sides, so that is
// limited separately.
TEST(WallPictureDecode, MoreThanThirtyTwoMillionPixelsAreRefusedWithinTheSideLimit) {
  // 8000 x 4001 has no side over 8192 but 32,008,000 pixels.
  EXPECT_FALSE(wall_image::decode(png(8000, 4001), false));
}

TEST(WallTextures, TheTwentyFifthBindDropsTheFirstBoundWhateverWasShownSince) {
  orv::test::TempTree t;
  WallTextures& cache = WallTextures::of(t.tree());
  EXPECT_EQ(&cache, &WallTextures::of(t.tree()));
  // Fills the cache to its limit of 24. The textures are null because the order of binding is all
  // that matters here.
  for (int i = 0; i < 24; ++i) cache.bind({"k" + std::to_string(i), nullptr, Vec2(1.0f), "e"});
  // A memory hit on the first moves nothing.
  ASSERT_NE(cache.find("k0"), nullptr);
  // The 25th entry pushes out "k0" although it was just looked up: entries leave in the order they
  // were bound, not by last use.
  cache.bind({"k24", nullptr, Vec2(1.0f), ""});
  EXPECT_EQ(cache.entries().size(), 24u);
  EXPECT_EQ(cache.find("k0"), nullptr);
  ASSERT_NE(cache.find("k1"), nullptr);
  // Binding a key again moves it to the end.
  cache.bind({"k1", nullptr, Vec2(2.0f), "e2"});
  // After the rebind "k2" is the oldest and "k1" the newest, so "k25" pushes out "k2".
  cache.bind({"k25", nullptr, Vec2(1.0f), ""});
  EXPECT_NE(cache.find("k1"), nullptr);
  EXPECT_EQ(cache.find("k2"), nullptr);
  // Binding again also replaced the stored values, so the next revalidation would name the new tag
  // and not the old one.
  EXPECT_EQ(cache.find("k1")->etag, "e2");
}
