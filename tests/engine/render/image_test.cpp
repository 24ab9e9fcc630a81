/*
 * Checks images against pixels whose right values are worked out in the test itself. The helpers
 * build a known pattern, encode it in memory as PNG, JPEG or WebP, or through a temporary file as
 * EXR, and the tests decode those bytes and compare. Later tests work on images built in place:
 * pixel storage per format, regions, resizing, mipmap layout, and textures assembled from images.
 * Several tests hand a filled image or pointer to a call that must fail, so that they also see the
 * output being emptied. The fixture supplies a temporary directory for the tests that touch files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include <stb_image_write.h>
#include <webp/encode.h>

#include <ImfRgbaFile.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/image.h"
#include "engine/render/texture.h"

using namespace orv;

namespace {

// Write callback for stb: ctx is the std::string given as &out. It appends because an encoder may
// deliver its output in several pieces.
void append(void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); }

// A smooth pattern with distinct channels, so a swapped channel or a flipped
// row shows.
std::vector<std::uint8_t> pattern(int w, int h, int comp) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * comp);
  // The sum wraps at 256, so the pattern jumps where it passes 255. With four channels, pixel (18,
  // 10) is 72 + 20 = 92, then 152, 212, and 272 - 256 = 16 for alpha.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comp; ++c) px[(std::size_t(y) * w + x) * comp + c] = std::uint8_t((x * 4 + y * 2 + c * 60) % 256);
  return px;
}

std::string stb_png(int w, int h, int comp) {
  std::string out;
  auto px = pattern(w, h, comp);
  // The last argument is the row stride in bytes; rows are packed, so it is width times channels.
  stbi_write_png_to_func(append, &out, w, h, comp, px.data(), w * comp);
  return out;
}

std::string stb_jpeg(int w, int h) {
  std::string out;
  auto px = pattern(w, h, 3);
  // Even at quality 100 JPEG rounds its coefficients, so the decoded pixels need a tolerance.
  stbi_write_jpg_to_func(append, &out, w, h, 3, px.data(), 100);
  return out;
}

// Lossless encodes the four-channel pattern, lossy the three-channel one, which is why the two are
// expected to decode to different formats.
std::string webp(int w, int h, bool lossless) {
  auto px = pattern(w, h, lossless ? 4 : 3);
  std::uint8_t* data = nullptr;
  std::size_t n = lossless ? WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &data)
                           : WebPEncodeRGB(px.data(), w, h, w * 3, 95.0f, &data);
  // The encoder allocates the buffer and the caller owns it, so the bytes are copied out before
  // WebPFree. A failed encode returns 0 and yields an empty string.
  std::string out(reinterpret_cast<char*>(data), n);
  WebPFree(data);
  return out;
}

// Half floats, with values above 1 that an 8-bit path would clip.
std::string exr(const std::string& dir, int w, int h) {
  std::vector<Imf::Rgba> px(std::size_t(w) * h);
  // Multiples of 0.5 and 0.25 this small are exact in half floats, so the decoded pixels can be
  // compared without a tolerance: x = 18, y = 10 stores (9, 10.5, 2.5, 1).
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[std::size_t(y) * w + x] = Imf::Rgba(half(float(x) * 0.5f), half(10.5f), half(float(y) * 0.25f), half(1.0f));
  const std::string path = fs::join(dir, "hdr.exr");
  {
    // The inner scope matters: the destructor completes the file and closes it before it is read
    // back below.
    Imf::RgbaOutputFile file(path.c_str(), w, h, Imf::WRITE_RGBA);
    // Strides count pixels here, not bytes: 1 to the next column, w to the next row.
    file.setFrameBuffer(px.data(), 1, std::size_t(w));
    file.writePixels(h);
  }
  // A file that cannot be read becomes an empty string, which the decoding test rejects before it
  // decodes.
  return fs::read_file(path).value_or("");
}

// The colour get_pixel should give for a source pixel: one channel is grey spread over r, g and b,
// two are grey and alpha, and alpha is 1 where the source has none.
Color byte_color(const std::vector<std::uint8_t>& px, int w, int x, int y, int comp) {
  const std::uint8_t* p = &px[(std::size_t(y) * w + x) * comp];
  auto f = [](std::uint8_t v) { return v / 255.0f; };
  if (comp == 1) return Color(f(p[0]), f(p[0]), f(p[0]), 1);
  if (comp == 2) return Color(f(p[0]), f(p[0]), f(p[0]), f(p[1]));
  if (comp == 3) return Color(f(p[0]), f(p[1]), f(p[2]), 1);
  return Color(f(p[0]), f(p[1]), f(p[2]), f(p[3]));
}

class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fs::make_temp_dir("orvane-image"); }
  void TearDown() override { (void)fs::remove_all(dir_); }
  std::string dir_;
};

}  // namespace

// Each case is checked twice: the plain decode against the source pattern, then decode_rgba8
// against the plain decode converted to RGBA8. The second check covers the whole image, the first
// only a few points.
TEST_F(ImageFiles, DecodesEveryFormatMadeHere) {
  struct Case {
    const char* name;
    std::string bytes;
    ImageFormat format;
    int comp;          // channels of the source pattern (0: the EXR)
    float tolerance;   // lossy formats differ a little
  };
  const int w = 37, h = 21;  // odd sizes catch row-stride mistakes
  // Grey with alpha is expected as RGBA8, since L8 has no room for the alpha; the other 8-bit
  // cases keep their channel count.
  const Case cases[] = {
      {"png rgba", stb_png(w, h, 4), ImageFormat::RGBA8, 4, 0.0f},
      {"png rgb", stb_png(w, h, 3), ImageFormat::RGB8, 3, 0.0f},
      {"png grey", stb_png(w, h, 1), ImageFormat::L8, 1, 0.0f},
      {"png grey with alpha", stb_png(w, h, 2), ImageFormat::RGBA8, 2, 0.0f},
      {"jpeg", stb_jpeg(w, h), ImageFormat::RGB8, 3, 0.08f},
      {"webp lossless", webp(w, h, true), ImageFormat::RGBA8, 4, 0.0f},
      {"webp lossy", webp(w, h, false), ImageFormat::RGB8, 3, 0.12f},
      {"exr", exr(dir_, w, h), ImageFormat::RGBAF, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    Image img;
    ASSERT_EQ(Image::decode(c.bytes, img), Error::Ok);
    EXPECT_EQ(img.format(), c.format);
    EXPECT_EQ(img.size(), Vec2i(w, h));
    const auto src = c.comp ? pattern(w, h, c.comp) : std::vector<std::uint8_t>();
    // The four corners show flips and stride errors, and one inner point shows a wrong pattern.
    // Alpha is above 0 at all five; that matters for lossless WebP, whose default settings may
    // change the colour under fully transparent pixels.
    for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {18, 10}}) {
      Color want = c.comp ? byte_color(src, w, x, y, c.comp) : Color(float(x) * 0.5f, 10.5f, float(y) * 0.25f, 1);
      Color got = img.get_pixel(x, y);
      if (c.tolerance == 0.0f) {
        EXPECT_EQ(got, want) << "at " << x << "," << y;
      } else {
        EXPECT_TRUE(got.is_equal_approx(want, c.tolerance)) << "at " << x << "," << y;
      }
    }
    // As four channels, for a GPU: the same pixels, however they were converted.
    Image rgba;
    ASSERT_EQ(Image::decode_rgba8(c.bytes, rgba), Error::Ok);
    // The conversion runs on a copy. For the EXR it brings floats such as 10.5 into 8 bits, so
    // both routes must treat values above 1 alike.
    Image want = img;
    ASSERT_EQ(want.convert(ImageFormat::RGBA8), Error::Ok);
    EXPECT_EQ(rgba.format(), ImageFormat::RGBA8);
    EXPECT_TRUE(rgba == want);
  }
}

TEST_F(ImageFiles, PngEncodeDecodeRoundTrip) {
  for (ImageFormat f : {ImageFormat::RGBA8, ImageFormat::RGB8, ImageFormat::L8}) {
    SCOPED_TRACE(format_name(f));
    Image img;
    // These three formats use one byte per channel, so bytes_per_pixel also serves as the
    // pattern's channel count.
    ASSERT_EQ(Image::from_data(13, 7, f, false, pattern(13, 7, bytes_per_pixel(f)), img), Error::Ok);
    Image back;
    ASSERT_EQ(Image::decode(img.encode_png(), back), Error::Ok);
    EXPECT_EQ(back, img);
  }
  // Float pixels are written as 8 bits, clamped.
  Image hdr(2, 1, ImageFormat::RGBAF);
  EXPECT_EQ(hdr.set_pixel(0, 0, Color(2.0f, -1.0f, 0.5f, 1.0f)), Error::Ok);
  const std::string path = fs::join(dir_, "hdr.png");
  ASSERT_EQ(hdr.save_png(path), Error::Ok);
  Image back;
  ASSERT_EQ(Image::load(path, back), Error::Ok);
  EXPECT_EQ(back.format(), ImageFormat::RGBA8);
  // 2.0 clamps to 255 and -1.0 to 0, while 0.5 * 255 = 127.5 rounds up to 128.
  EXPECT_EQ(back.get_pixel(0, 0), Color::from_rgba8(255, 0, 128, 255));
  // back still holds the picture loaded above, so the check after this one proves that a failed
  // load empties its output.
  EXPECT_EQ(Image::load(fs::join(dir_, "none.png"), back), Error::FileNotFound);
  EXPECT_TRUE(back.is_empty());
}

TEST_F(ImageFiles, MalformedBytesFailWithoutThrowing) {
  const std::string png = stb_png(16, 16, 4);
  const std::string exr_bytes = exr(dir_, 16, 16);
  const std::string webp_bytes = webp(16, 16, true);
  struct Case {
    const char* name;
    std::string bytes;
    Error error;
  };
  // Bytes of no known format give Unavailable; empty input, or a known format that turns out
  // broken, gives ParseError. The cuts fall at chosen places: a PNG's signature and header chunk
  // take 33 bytes, so 40 ends inside the next chunk's type and 60 inside its data. 20 bytes of
  // WebP end just after the first chunk's header.
  const Case cases[] = {
      {"empty", "", Error::ParseError},
      {"not an image", "hello, this is text", Error::Unavailable},
      {"png cut short", png.substr(0, 40), Error::ParseError},
      {"png with a spoiled body", png.substr(0, 60) + std::string(200, '\x5a'), Error::ParseError},
      {"exr cut short", exr_bytes.substr(0, exr_bytes.size() / 3), Error::ParseError},
      {"exr magic only", std::string("\x76\x2f\x31\x01", 4) + std::string(64, '\0'), Error::ParseError},
      {"webp cut short", webp_bytes.substr(0, 20), Error::ParseError},
  };
  log::Capture quiet(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a filled 4x4 image makes the emptiness check mean something: a decoder that
    // returned early without clearing its output would fail it.
    Image img(4, 4, ImageFormat::RGBA8);
    EXPECT_EQ(Image::decode(c.bytes, img), c.error);
    EXPECT_TRUE(img.is_empty());
    Image rgba(4, 4, ImageFormat::RGBA8);
    EXPECT_EQ(Image::decode_rgba8(c.bytes, rgba), c.error);
    EXPECT_TRUE(rgba.is_empty());
  }
}

// A PNG whose compressed data chunk declares far more bytes than the file
// has is refused before the decoder sizes a buffer by that length (it took
// gigabytes for a file of a few hundred bytes).
TEST_F(ImageFiles, APngChunkLongerThanTheFileIsRefusedBeforeDecoding) {
  const std::string png = stb_png(5, 3, 4);
  const std::size_t idat = png.find("IDAT");
  // This has to stop the test: with npos, the index arithmetic below would leave the string.
  ASSERT_NE(idat, std::string::npos);
  std::string lying = png;
  // A chunk's length is the four bytes before its type, high byte first, so these make 0x40000000.
  // Everything else in the file stays as it was.
  for (int i = 0; i < 4; ++i) lying[idat - 4 + std::size_t(i)] = "\x40\x00\x00\x00"[i];  // 1 GiB
  log::Capture lines(true);
  Image img;
  EXPECT_EQ(Image::decode(lying, img), Error::ParseError);
  EXPECT_TRUE(img.is_empty());
  // ParseError alone could come from a later stage of decoding; the message shows that the length
  // check was the one that refused.
  EXPECT_TRUE(lines.contains("a PNG chunk runs past the end of the file"));
  ASSERT_EQ(Image::decode(png, img), Error::Ok) << "the honest file still decodes";
  EXPECT_EQ(img.width(), 5);
}

TEST(Image, PixelsKeepWhatTheirFormatHolds) {
  const Color c(0.2f, 0.4f, 0.6f, 0.8f);
  struct Case {
    ImageFormat format;
    Color written;
    Color read;
  };
  // The luminance comes to about 0.372, which is stored as 95. The weights add up to 1, so a grey
  // such as 0.6 keeps its value in L8.
  const float lum = 0.2126f * 0.2f + 0.7152f * 0.4f + 0.0722f * 0.6f;
  // Channels a format lacks read back as 0 for colour and 1 for alpha. 8-bit formats clamp to
  // 0..1, float formats keep negative and large values. Near 0.1 halves are 1/16384 apart, so 0.1
  // becomes 1638/16384 = 0.0999755859375.
  const Case cases[] = {
      {ImageFormat::RGBA8, c, c},  // 0.2 * 255 = 51 exactly, and so on
      {ImageFormat::RGB8, c, Color(0.2f, 0.4f, 0.6f, 1)},
      {ImageFormat::L8, c, Color::from_rgba8(std::uint8_t(std::lround(lum * 255)), std::uint8_t(std::lround(lum * 255)),
                                            std::uint8_t(std::lround(lum * 255)))},
      {ImageFormat::L8, Color(0.6f, 0.6f, 0.6f, 0.5f), Color(0.6f, 0.6f, 0.6f, 1)},
      {ImageFormat::RF, Color(7.5f, 7.5f, 7.5f, 1), Color(7.5f, 7.5f, 7.5f, 1)},
      {ImageFormat::RGBAF, Color(-3, 12.25f, 0.1f, 4), Color(-3, 12.25f, 0.1f, 4)},
      {ImageFormat::RGBA8, Color(1.7f, -0.2f, 0.5f, 1), Color::from_rgba8(255, 0, 128, 255)},
      {ImageFormat::RG8, c, Color(0.2f, 0.4f, 0, 1)},
      {ImageFormat::RG32F, Color(-2.5f, 40.0f, 9, 9), Color(-2.5f, 40.0f, 0, 1)},
      // Halves keep 11 significant bits: these values are exact in them.
      {ImageFormat::RGBA16F, Color(-0.375f, 1024.0f, 0.5f, 3.25f), Color(-0.375f, 1024.0f, 0.5f, 3.25f)},
      {ImageFormat::RGBA16F, Color(0.1f, 0, 0, 1), Color(0.0999755859375f, 0, 0, 1)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(format_name(k.format));
    Image img(3, 2, k.format);
    ASSERT_EQ(img.set_pixel(2, 1, k.written), Error::Ok);
    EXPECT_TRUE(img.get_pixel(2, 1).is_equal_approx(k.read, 1e-6f));
    // x = 3 is one past the row, yet 0 * 3 + 3 is a valid flat index, that of pixel (0, 1). Each
    // coordinate has to be checked by itself.
    EXPECT_EQ(img.set_pixel(3, 0, k.written), Error::InvalidParameter);
    // Reading outside the image gives transparent black, where writing outside it gives an error.
    EXPECT_EQ(img.get_pixel(-1, 0), Color(0, 0, 0, 0));
  }
  Image bad;
  // 2 * 2 pixels of 3 bytes need 12 bytes; 11 are given.
  EXPECT_EQ(Image::from_data(2, 2, ImageFormat::RGB8, false, std::vector<std::uint8_t>(11), bad), Error::InvalidParameter);
  EXPECT_TRUE(bad.is_empty());
}

TEST(Image, RegionsCropsResizesAndMipmaps) {
  Image img(4, 4, ImageFormat::RGBA8);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(img.set_pixel(x, y, Color::from_rgba8(std::uint8_t(x * 60), std::uint8_t(y * 60), 7)), Error::Ok);

  Image region = img.get_region(2, 1, 5, 2);  // clipped at the right edge
  ASSERT_EQ(region.size(), Vec2i(2, 2));
  // Region coordinates start at the region's corner: (1, 1) is (2 + 1, 1 + 1) in the source.
  EXPECT_EQ(region.get_pixel(1, 1), img.get_pixel(3, 2));

  Image cropped = img;
  // Crops wider and lower at once: the top left corner stays in place, the fourth row goes, and
  // the two new columns are zero.
  ASSERT_EQ(cropped.crop(6, 3), Error::Ok);
  EXPECT_EQ(cropped.size(), Vec2i(6, 3));
  EXPECT_EQ(cropped.get_pixel(3, 2), img.get_pixel(3, 2));
  EXPECT_EQ(cropped.get_pixel(5, 0), Color(0, 0, 0, 0));

  Image big = img;
  ASSERT_EQ(big.resize(8, 8, Interpolation::Nearest), Error::Ok);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(big.get_pixel(x, y), img.get_pixel(x / 2, y / 2));

  // Every filter keeps a flat image flat (its weights add up to one), going
  // up or down; shrinking averages.
  for (Interpolation mode : {Interpolation::Bilinear, Interpolation::Cubic, Interpolation::Lanczos}) {
    Image flat(9, 5, ImageFormat::RGBAF);
    flat.fill(Color(0.25f, 2.0f, 0.5f, 1));
    for (Vec2i to : {Vec2i(23, 11), Vec2i(3, 2)}) {
      // Each size starts from a fresh copy, so rounding errors do not build up from one resize to
      // the next.
      Image r = flat;
      ASSERT_EQ(r.resize(to.x, to.y, mode), Error::Ok);
      for (int y = 0; y < to.y; ++y)
        for (int x = 0; x < to.x; ++x) ASSERT_TRUE(r.get_pixel(x, y).is_equal_approx(Color(0.25f, 2.0f, 0.5f, 1), 1e-4f));
    }
  }
  Image halves(4, 2, ImageFormat::RF);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(halves.set_pixel(x, y, x < 2 ? Color(0, 0, 0) : Color(1, 1, 1)), Error::Ok);
  // Each result pixel covers two source columns, all 0 on the left and all 1 on the right. A
  // filter may also reach across the middle, so the checks are bounds, not exact values.
  ASSERT_EQ(halves.resize(2, 1, Interpolation::Bilinear), Error::Ok);
  EXPECT_LT(halves.get_pixel(0, 0).r, 0.3f);
  EXPECT_GT(halves.get_pixel(1, 0).r, 0.7f);

  Image odd(5, 3, ImageFormat::RF);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(odd.set_pixel(x, y, Color(float(x + y), float(x + y), float(x + y))), Error::Ok);
  ASSERT_EQ(odd.generate_mipmaps(), Error::Ok);
  // Each side halves, rounding down, and stops at 1.
  ASSERT_EQ(odd.mipmap_count(), 3);  // 5x3, 2x1, 1x1
  EXPECT_EQ(odd.mipmap_size(1), Vec2i(2, 1));
  // Levels lie one after another in a single byte buffer, four bytes per RF pixel: level 2 starts
  // at (15 + 2) * 4 = 68 and the whole chain takes 72.
  EXPECT_EQ(odd.mipmap_offset(2), std::size_t(5 * 3 + 2 * 1) * 4);
  EXPECT_EQ(odd.data().size(), std::size_t(5 * 3 + 2 + 1) * 4);
  float level1_first;
  // data() holds bytes, so the float is copied out instead of being read through a cast pointer.
  std::memcpy(&level1_first, &odd.data()[odd.mipmap_offset(1)], 4);
  EXPECT_FLOAT_EQ(level1_first, (0 + 1 + 1 + 2) / 4.0f);
  odd.clear_mipmaps();
  EXPECT_EQ(odd.mipmap_count(), 1);

  Image rgba = img;
  ASSERT_EQ(rgba.convert(ImageFormat::RGBAF), Error::Ok);
  EXPECT_TRUE(rgba.get_pixel(3, 1).is_equal_approx(img.get_pixel(3, 1)));
}

TEST(Image, NormalMapMipmapsStayUnitLength) {
  // Two normals leaning apart: their plain average is shorter than 1 and
  // reads as a flatter, greyer normal; the normal-map chain restores the length.
  Image tilt(2, 2, ImageFormat::RGBAF);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      // The normals are (0.6, 0, 0.8) and (-0.6, 0, 0.8), both of length 1, stored as 0.5 + 0.5 *
      // n.
      const float nx = x == 0 ? 0.6f : -0.6f;
      (void)tilt.set_pixel(x, y, Color(0.5f + 0.5f * nx, 0.5f, 0.5f + 0.5f * 0.8f, 0.25f));
    }
  Image plain = tilt;
  ASSERT_EQ(plain.generate_mipmaps(), Error::Ok);
  ASSERT_EQ(tilt.generate_normal_map_mipmaps(), Error::Ok);
  ASSERT_EQ(tilt.mipmap_count(), 2);
  float top[4], flat[4];
  std::memcpy(top, &tilt.data()[tilt.mipmap_offset(1)], sizeof top);
  std::memcpy(flat, &plain.data()[plain.mipmap_offset(1)], sizeof flat);
  // The x parts cancel and z stays 0.8, stored as 0.9. Scaled back to length 1, z is 1 and is
  // stored as 1.0.
  EXPECT_NEAR(flat[2], 0.9f, 1e-5f);
  EXPECT_NEAR(top[0], 0.5f, 1e-5f);
  EXPECT_NEAR(top[2], 1.0f, 1e-5f);
  // Alpha is no part of the normal: it is averaged and not rescaled.
  EXPECT_NEAR(top[3], 0.25f, 1e-5f);
  // The base level is left as it was.
  EXPECT_TRUE(tilt.get_pixel(0, 0).is_equal_approx(Color(0.8f, 0.5f, 0.9f, 0.25f)));
  EXPECT_EQ(Image().generate_normal_map_mipmaps(), Error::InvalidParameter);
}

TEST(Texture, LevelsAndLayersMustAgree) {
  // 4x2x2 with mipmaps: levels 4x2x2, 2x1x1, 1x1x1 -> 2 + 1 + 1 slices.
  std::vector<Image> slices = {Image(4, 2, ImageFormat::RF), Image(4, 2, ImageFormat::RF), Image(2, 1, ImageFormat::RF),
                               Image(1, 1, ImageFormat::RF)};
  std::shared_ptr<Texture3D> volume;
  // The slices come level by level in one flat list: the first two are level 0, then one each for
  // levels 1 and 2.
  ASSERT_EQ(Texture3D::create(ImageFormat::RF, 4, 2, 2, true, slices, volume), Error::Ok);
  EXPECT_EQ(volume->level_count(), 3);
  EXPECT_EQ(volume->level(0).size(), 2u);
  EXPECT_EQ(volume->level(2)[0]->size(), Vec2i(1, 1));

  log::Capture quiet(true);
  std::vector<Image> short_chain(slices.begin(), slices.end() - 1);
  EXPECT_EQ(Texture3D::create(ImageFormat::RF, 4, 2, 2, true, short_chain, volume), Error::InvalidParameter);
  // volume held the texture made above, so null here shows that a failed create resets its output.
  EXPECT_EQ(volume, nullptr);
  std::vector<Image> wrong_format = slices;
  // Size and slice count stay right, so only the format can be the reason for the refusal.
  wrong_format[2] = Image(2, 1, ImageFormat::RGBAF);
  EXPECT_EQ(Texture3D::create(ImageFormat::RF, 4, 2, 2, true, wrong_format, volume), Error::InvalidParameter);

  std::shared_ptr<Texture2DArray> layers;
  ASSERT_EQ(Texture2DArray::create({Image(8, 8, ImageFormat::RGBA8), Image(8, 8, ImageFormat::RGBA8)}, layers), Error::Ok);
  EXPECT_EQ(layers->layer_count(), 2);
  EXPECT_EQ(Texture2DArray::create({Image(8, 8, ImageFormat::RGBA8), Image(8, 4, ImageFormat::RGBA8)}, layers),
            Error::InvalidParameter);
  EXPECT_EQ(Texture2D::from_image(Image()), nullptr);
}

TEST(Image, LanczosKeepsEdgesSharpWhereBilinearBlurs) {
  // A hard step, enlarged four times: the windowed sinc overshoots on both
  // sides of the edge (its lobes) and keeps the edge steeper; the tent does neither.
  Image step(8, 1, ImageFormat::R32F);
  // The format must be a float one: an 8-bit image would clamp the overshoot that this test
  // measures.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(step.set_pixel(x, 0, x < 4 ? Color(0, 0, 0) : Color(1, 1, 1)), Error::Ok);
  // Returns the lowest value, the highest value and the rise across the edge. The step between
  // source pixels 3 and 4 lands between 15 and 16 in the enlarged row.
  auto range_and_slope = [&](Interpolation mode) {
    Image r = step;
    EXPECT_EQ(r.resize(32, 1, mode), Error::Ok);
    float lo = 1.0f, hi = 0.0f;
    for (int x = 0; x < 32; ++x) lo = std::min(lo, r.get_pixel(x, 0).r), hi = std::max(hi, r.get_pixel(x, 0).r);
    return std::array<float, 3>{lo, hi, r.get_pixel(16, 0).r - r.get_pixel(15, 0).r};
  };
  auto lanczos = range_and_slope(Interpolation::Lanczos);
  auto bilinear = range_and_slope(Interpolation::Bilinear);
  EXPECT_LT(lanczos[0], -0.02f);
  EXPECT_GT(lanczos[1], 1.02f);
  EXPECT_GE(bilinear[0], 0.0f);
  EXPECT_LE(bilinear[1], 1.0f);
  // The tent climbs from 0 to 1 over one source pixel, which is four pixels here, so about 0.25
  // per pixel; Lanczos must climb faster.
  EXPECT_GT(lanczos[2], bilinear[2]);
}
