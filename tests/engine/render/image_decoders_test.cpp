// The decoders of pictures from outside (hub pictures, pictures inside
// models, browser frames): every layout a PNG or JPEG may hold comes out in a
// format an image has, a header beyond the budget is refused before any pixel
// is decoded, and files made to corrupt a Huffman decoder are errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <ImfRgbaFile.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/image.h"

using namespace orv;

namespace {

std::string fixture(const char* name) { return fs::read_file(fs::join(ORVANE_TEST_DATA_DIR, name)).value_or(""); }

std::string be32(std::uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 255), char((v >> 8) & 255), char(v & 255)};
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

std::string chunk(const char* type, std::string_view data) {
  const std::string body = std::string(type, 4) + std::string(data);
  return be32(std::uint32_t(data.size())) + body + be32(crc32(body));
}

// A zlib stream of stored blocks, so the files need no compressor.
std::string stored_zlib(std::string_view raw) {
  std::string out("\x78\x01", 2);
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    out.push_back(at + n == raw.size() ? 1 : 0);
    for (std::size_t v : {n, ~n & 0xFFFF}) out += {char(v & 255), char((v >> 8) & 255)};
    out.append(raw.substr(at, n));
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return out + be32(b << 16 | a);
}

std::string png_signature() { return std::string("\x89PNG\r\n\x1a\n", 8); }

std::string ihdr(std::uint32_t w, std::uint32_t h, int depth, int type, bool interlaced) {
  return chunk("IHDR", be32(w) + be32(h) + std::string{char(depth), char(type), 0, 0, char(interlaced ? 1 : 0)});
}

// A PNG of one colour type and bit depth, written sample by sample.
struct PngSpec {
  int type;           // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  int depth;          // bits a sample
  bool interlaced;    // Adam7
  bool transparency;  // a tRNS chunk: grey 0 transparent, or palette alphas
};

constexpr int kPngW = 11, kPngH = 9;  // every Adam7 pass has pixels
const std::array<std::array<std::uint8_t, 3>, 4> kPalette{{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}};
const std::array<std::uint8_t, 3> kPaletteAlpha{0, 128, 255};  // the fourth entry is opaque

int channels_of(int type) { return type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1; }

unsigned sample(const PngSpec& s, int x, int y, int c) {
  const unsigned count = s.type == 3 ? 4u : 1u << s.depth;
  return (unsigned(x) * 7919u + unsigned(y) * 104729u + unsigned(c) * 31337u) % count;
}

std::string png_file(const PngSpec& s) {
  std::string raw;
  auto add_row = [&](int y, int x0, int dx) {
    raw.push_back(0);  // no filter
    unsigned acc = 0;
    int bits = 0;
    for (int x = x0; x < kPngW; x += dx)
      for (int c = 0; c < channels_of(s.type); ++c) {
        const unsigned v = sample(s, x, y, c);
        if (s.depth == 16) {
          raw += {char(v >> 8), char(v & 255)};
        } else {
          acc = acc << s.depth | v;
          bits += s.depth;
          if (bits == 8) raw.push_back(char(acc)), acc = 0, bits = 0;
        }
      }
    if (bits > 0) raw.push_back(char(acc << (8 - bits)));
  };
  if (s.interlaced) {
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : passes)
      for (int y = p[1]; y < kPngH; y += p[3]) add_row(y, p[0], p[2]);
  } else {
    for (int y = 0; y < kPngH; ++y) add_row(y, 0, 1);
  }
  std::string out = png_signature() + ihdr(kPngW, kPngH, s.depth, s.type, s.interlaced);
  if (s.type == 3) {
    std::string plte;
    for (const auto& e : kPalette) plte.append(reinterpret_cast<const char*>(e.data()), 3);
    out += chunk("PLTE", plte);
  }
  if (s.transparency && s.type == 0) out += chunk("tRNS", std::string(2, '\0'));
  if (s.transparency && s.type == 3) out += chunk("tRNS", std::string(kPaletteAlpha.begin(), kPaletteAlpha.end()));
  return out + chunk("IDAT", stored_zlib(raw)) + chunk("IEND", "");
}

// What the file holds at (x, y), as 8-bit RGBA worked out from the samples.
std::array<std::uint8_t, 4> png_rgba(const PngSpec& s, int x, int y) {
  auto to8 = [&](unsigned v) { return std::uint8_t(s.depth == 16 ? v >> 8 : v * 255u / ((1u << s.depth) - 1u)); };
  auto at = [&](int c) { return sample(s, x, y, c); };
  switch (s.type) {
    case 0:
      return {to8(at(0)), to8(at(0)), to8(at(0)), std::uint8_t(s.transparency && at(0) == 0 ? 0 : 255)};
    case 2:
      return {to8(at(0)), to8(at(1)), to8(at(2)), 255};
    case 3: {
      const auto& e = kPalette[at(0)];
      return {e[0], e[1], e[2], s.transparency && at(0) < 3 ? kPaletteAlpha[at(0)] : std::uint8_t(255)};
    }
    case 4:
      return {to8(at(0)), to8(at(0)), to8(at(0)), to8(at(1))};
    default:
      return {to8(at(0)), to8(at(1)), to8(at(2)), to8(at(3))};
  }
}

// A JPEG written by libjpeg itself from 8-bit samples.
struct JpegSpec {
  const char* name;
  J_COLOR_SPACE input;  // the samples given
  J_COLOR_SPACE stored;  // the colour space inside the file
  bool progressive;
  bool adobe_marker;
};

constexpr int kJpegSide = 16;  // four solid 8 x 8 blocks: red, green, blue, mid grey

std::array<std::uint8_t, 3> block_rgb(int x, int y) {
  static const std::array<std::uint8_t, 3> colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
  return colours[(y / 8) * 2 + x / 8];
}

std::uint8_t luma(const std::array<std::uint8_t, 3>& c) {
  return std::uint8_t((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000);
}

std::vector<std::uint8_t> jpeg_samples(const JpegSpec& s, int x, int y) {
  const auto c = block_rgb(x, y);
  if (s.input == JCS_GRAYSCALE) return {luma(c)};
  if (s.input != JCS_CMYK) return {c[0], c[1], c[2]};
  // Each colour as plain ink amounts, stored inverted where an Adobe marker
  // says so (as the programs that write CMYK files do).
  const std::uint8_t k = 255 - std::max({c[0], c[1], c[2]});
  std::vector<std::uint8_t> ink(4);
  for (int i = 0; i < 3; ++i) ink[i] = k == 255 ? 0 : std::uint8_t(255 - c[i] - k);
  ink[3] = k;
  if (s.adobe_marker)
    for (auto& v : ink) v = 255 - v;
  return ink;
}

std::string jpeg_file(const JpegSpec& s) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = c.image_height = kJpegSide;
  c.in_color_space = s.input;
  c.input_components = s.input == JCS_GRAYSCALE ? 1 : s.input == JCS_CMYK ? 4 : 3;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, s.stored);
  c.write_Adobe_marker = s.adobe_marker ? TRUE : FALSE;
  jpeg_set_quality(&c, 100, TRUE);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (s.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row;
  for (int y = 0; y < kJpegSide; ++y) {
    row.clear();
    for (int x = 0; x < kJpegSide; ++x) {
      const auto px = jpeg_samples(s, x, y);
      row.insert(row.end(), px.begin(), px.end());
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

class ImageDecoders : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fs::make_temp_dir("orvane-decoders"); }
  void TearDown() override { (void)fs::remove_all(dir_); }
  std::string dir_;
};

}  // namespace

TEST_F(ImageDecoders, EveryPngLayoutComesOutAsItsPixelsInAFormatAnImageHas) {
  const PngSpec cases[] = {
      {0, 1, false, false},  {0, 2, true, false},  {0, 4, false, true},   {0, 8, false, false},
      {0, 16, false, false}, {2, 8, true, false},  {2, 16, false, false}, {3, 2, false, true},
      {3, 8, true, false},   {4, 8, false, false}, {4, 16, true, false},  {6, 8, false, false},
      {6, 16, true, false},
  };
  for (const PngSpec& s : cases) {
    SCOPED_TRACE("type " + std::to_string(s.type) + ", " + std::to_string(s.depth) + " bits" +
                 (s.interlaced ? ", interlaced" : "") + (s.transparency ? ", with tRNS" : ""));
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < kPngH; ++y)
      for (int x = 0; x < kPngW; ++x) {
        const auto px = png_rgba(s, x, y);
        rgba.insert(rgba.end(), px.begin(), px.end());
      }
    Image want_rgba;
    ASSERT_EQ(Image::from_data(kPngW, kPngH, ImageFormat::RGBA8, false, rgba, want_rgba), Error::Ok);
    // Grey stays one channel and colour without alpha three; anything with
    // alpha (grey with alpha, transparent entries) has four.
    const bool alpha = s.type == 4 || s.type == 6 || s.transparency;
    const ImageFormat format = alpha ? ImageFormat::RGBA8 : s.type == 0 ? ImageFormat::L8 : ImageFormat::RGB8;
    Image want = want_rgba;
    ASSERT_EQ(want.convert(format), Error::Ok);

    const std::string bytes = png_file(s);
    Image img;
    ASSERT_EQ(Image::decode(bytes, img), Error::Ok);
    EXPECT_EQ(img.format(), want.format());
    EXPECT_TRUE(img == want);
    Image four;
    ASSERT_EQ(Image::decode_rgba8(bytes, four), Error::Ok);
    EXPECT_TRUE(four == want_rgba);
  }
}

TEST_F(ImageDecoders, EveryJpegColourSpaceComesOutAsRgbOrGrey) {
  const JpegSpec cases[] = {
      {"grey", JCS_GRAYSCALE, JCS_GRAYSCALE, false, false},
      {"colour", JCS_RGB, JCS_YCbCr, false, false},
      {"progressive colour", JCS_RGB, JCS_YCbCr, true, false},
      {"colour stored as RGB", JCS_RGB, JCS_RGB, false, true},
      {"inverted CMYK after an Adobe marker", JCS_CMYK, JCS_CMYK, false, true},
      {"YCCK after an Adobe marker", JCS_CMYK, JCS_YCCK, true, true},
      {"plain CMYK without a marker", JCS_CMYK, JCS_CMYK, false, false},
  };
  for (const JpegSpec& s : cases) {
    SCOPED_TRACE(s.name);
    const std::string bytes = jpeg_file(s);
    Image img;
    ASSERT_EQ(Image::decode(bytes, img), Error::Ok);
    const bool grey = s.input == JCS_GRAYSCALE;
    EXPECT_EQ(img.format(), grey ? ImageFormat::L8 : ImageFormat::RGB8);
    ASSERT_EQ(img.size(), Vec2i(kJpegSide, kJpegSide));
    for (int y = 0; y < kJpegSide; ++y)
      for (int x = 0; x < kJpegSide; ++x) {
        const auto c = block_rgb(x, y);
        const Color want = grey ? Color::from_rgba8(luma(c), luma(c), luma(c)) : Color::from_rgba8(c[0], c[1], c[2]);
        ASSERT_TRUE(img.get_pixel(x, y).is_equal_approx(want, 4.0f / 255.0f)) << "at " << x << "," << y;
      }
    Image four;
    ASSERT_EQ(Image::decode_rgba8(bytes, four), Error::Ok);
    Image want = img;
    ASSERT_EQ(want.convert(ImageFormat::RGBA8), Error::Ok);
    EXPECT_TRUE(four == want);
  }
}

// Each file is the same 8 x 8 grey picture (every block flat mid grey) with
// one thing changed; the first one shows that the rest is well made.
TEST_F(ImageDecoders, JpegsMadeToCorruptAHuffmanDecoderAreErrors) {
  struct Case {
    const char* file;
    Error error;
  };
  const Case cases[] = {
      {"jpeg_8x8_grey.jpg", Error::Ok},
      // Sixteen code lengths of 255 codes each: 4080 codes for a table of
      // at most 256.
      {"jpeg_dht_counts_4080.jpg", Error::ParseError},
      // The scan names DC and AC tables 2, which no DHT segment defined.
      {"jpeg_scan_undefined_huffman_table.jpg", Error::ParseError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = fixture(c.file);
    ASSERT_FALSE(bytes.empty());
    log::Capture lines(true);
    Image img(2, 2, ImageFormat::RGBA8);
    EXPECT_EQ(Image::decode(bytes, img), c.error);
    Image rgba(2, 2, ImageFormat::RGBA8);
    EXPECT_EQ(Image::decode_rgba8(bytes, rgba), c.error);
    if (c.error == Error::Ok) {
      ASSERT_EQ(img.size(), Vec2i(8, 8));
      EXPECT_EQ(img.format(), ImageFormat::L8);
      EXPECT_EQ(img.get_pixel(5, 3), Color::from_rgba8(128, 128, 128));
      EXPECT_EQ(rgba.get_pixel(5, 3), Color::from_rgba8(128, 128, 128));
    } else {
      EXPECT_TRUE(img.is_empty());
      EXPECT_TRUE(rgba.is_empty());
      EXPECT_EQ(lines.matching("WARNING: Image: cannot decode: ").size(), 2u);
    }
  }
}

TEST_F(ImageDecoders, AHeaderBeyondTheBudgetIsRefusedBeforeAnyPixelIsDecoded) {
  // The 8 x 8 grey JPEG claiming 46341 x 46341: one byte a pixel, just over
  // 2 GiB.
  std::string jpeg = fixture("jpeg_8x8_grey.jpg");
  const std::size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  jpeg.replace(sof + 5, 4, "\xb5\x05\xb5\x05");

  // A PNG header with a few bytes of image data behind it.
  auto png = [](std::uint32_t w, std::uint32_t h) {
    return png_signature() + ihdr(w, h, 8, 6, false) + chunk("IDAT", stored_zlib(std::string(64, '\0'))) +
           chunk("IEND", "");
  };

  // An animated WebP whose canvas is 70000 x 10 (a still picture cannot be
  // that wide), with a lossless 1 x 1 picture after it.
  auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(char((v >> (8 * i)) & 255));
    return s;
  };
  const std::string vp8x = "VP8X" + le(10, 4) + le(0x02, 4) + le(70000 - 1, 3) + le(10 - 1, 3);
  const std::string vp8l = "VP8L" + le(5, 4) + std::string{'\x2f', 0, 0, 0, 0} + std::string(1, '\0');
  const std::string webp = "RIFF" + le(std::uint32_t(4 + vp8x.size() + vp8l.size()), 4) + "WEBP" + vp8x + vp8l;

  // An EXR whose data window is 20000 x 20000, no pixels written.
  const std::string exr_path = fs::join(dir_, "huge.exr");
  {
    Imf::RgbaOutputFile file(exr_path.c_str(), 20000, 20000, Imf::WRITE_RGBA);
  }
  const std::string exr = fs::read_file(exr_path).value_or("");
  ASSERT_FALSE(exr.empty());

  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  const Case cases[] = {
      {"a JPEG of 46341 x 46341", jpeg, "more than 2 GiB of pixels"},
      {"a PNG of 40000 x 40000", png(40000, 40000), "more than 2 GiB of pixels"},
      {"a PNG 70000 wide", png(70000, 1), "more than 65536 pixels a side"},
      {"an animated WebP 70000 wide", webp, "more than 65536 pixels a side"},
      {"an EXR of 20000 x 20000", exr, "more than 2 GiB of pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture lines(true);
    Image img;
    EXPECT_EQ(Image::decode(c.bytes, img), Error::ParseError);
    EXPECT_TRUE(img.is_empty());
    EXPECT_TRUE(lines.contains(c.why)) << (lines.lines().empty() ? "no line" : lines.lines().back());
  }
}
