#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/render/image.h"
#include "engine/render/image_bc7.h"
#include "tests/support/dds_file.h"

using namespace orv;

namespace {

// Writes a block's fields from bit 0 up, in the order the format lays them
// out: mode, partition, rotation, index selection, colour endpoints (by
// channel, then subset, then endpoint), alpha endpoints, p-bits, indices.
class BlockWriter {
 public:
  BlockWriter& put(int value, int bits) {
    for (int i = 0; i < bits; ++i, ++pos_)
      if ((value >> i) & 1) block_[std::size_t(pos_ >> 3)] |= std::uint8_t(1u << (pos_ & 7));
    return *this;
  }
  BlockWriter& mode(int m) { return put(1 << m, m + 1); }
  std::array<std::uint8_t, 64> decode() const {
    EXPECT_EQ(pos_, 128) << "the block must be filled exactly";
    std::array<std::uint8_t, 64> out{};
    bc7::decode_block(block_.data(), out.data());
    return out;
  }
  const std::array<std::uint8_t, 16>& bytes() const { return block_; }

 private:
  std::array<std::uint8_t, 16> block_{};
  int pos_ = 0;
};

std::array<int, 4> texel(const std::array<std::uint8_t, 64>& px, int t) {
  return {px[std::size_t(4 * t)], px[std::size_t(4 * t + 1)], px[std::size_t(4 * t + 2)], px[std::size_t(4 * t + 3)]};
}

int lerp6(int a, int b, int w) { return ((64 - w) * a + w * b + 32) >> 6; }

constexpr int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

}  // namespace

TEST(Bc7, OneSubsetModesInterpolateTheirEndpoints) {
  // Mode 6: 7-bit RGBA endpoints with a p-bit each, 4-bit indices. Endpoint
  // 0 is (0,0,0,0)+p0, endpoint 1 (127,127,127,127)+p1 = 255; texel t takes
  // index t (the anchor texel 0 has one bit fewer, and index 0).
  BlockWriter w;
  w.mode(6);
  for (int ch = 0; ch < 4; ++ch) w.put(0, 7).put(127, 7);
  w.put(0, 1).put(1, 1);
  w.put(0, 3);
  for (int t = 1; t < 16; ++t) w.put(t, 4);
  auto px = w.decode();
  for (int t = 0; t < 16; ++t)
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(texel(px, t)[std::size_t(ch)], lerp6(0, 255, kWeights4[t])) << t;
  EXPECT_EQ(texel(px, 0), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(texel(px, 15), (std::array<int, 4>{255, 255, 255, 255}));

  // Mode 5: 7-bit colour, 8-bit alpha, separate 2-bit colour and alpha
  // indices, rotation 1 (alpha and red swap after interpolation).
  BlockWriter r;
  r.mode(5).put(1, 2);  // rotation
  const int c0[3] = {10, 64, 127}, c1[3] = {120, 0, 32};
  for (int ch = 0; ch < 3; ++ch) r.put(c0[ch], 7).put(c1[ch], 7);
  r.put(200, 8).put(40, 8);
  r.put(0, 1);  // colour index of texel 0 (anchor), then the others all 3
  for (int t = 1; t < 16; ++t) r.put(3, 2);
  r.put(1, 1);  // alpha index of texel 0, then the others all 0
  for (int t = 1; t < 16; ++t) r.put(0, 2);
  auto rp = r.decode();
  auto seven = [](int v) { return (v << 1) | (v >> 6); };
  // Texel 0: colour index 0, alpha index 1 (weight 21); then red and alpha swap.
  EXPECT_EQ(texel(rp, 0), (std::array<int, 4>{lerp6(200, 40, 21), seven(64), seven(127), seven(10)}));
  EXPECT_EQ(texel(rp, 7), (std::array<int, 4>{200, seven(0), seven(32), seven(120)}));
}

TEST(Bc7, IndexSelectionSwapsWhichIndexDrivesColourAndAlpha) {
  // Mode 4: 5-bit colour, 6-bit alpha, 2-bit and 3-bit indices; with the
  // selection bit set, colour follows the 3-bit indices and alpha the 2-bit.
  BlockWriter w;
  w.mode(4).put(0, 2).put(1, 1);
  for (int ch = 0; ch < 3; ++ch) w.put(0, 5).put(31, 5);
  w.put(0, 6).put(63, 6);
  w.put(1, 1);  // 2-bit indices: texel 0 gets 1, the rest 2
  for (int t = 1; t < 16; ++t) w.put(2, 2);
  w.put(3, 2);  // 3-bit indices: texel 0 gets 3, the rest 7
  for (int t = 1; t < 16; ++t) w.put(7, 3);
  auto px = w.decode();
  EXPECT_EQ(texel(px, 0), (std::array<int, 4>{lerp6(0, 255, 27), lerp6(0, 255, 27), lerp6(0, 255, 27), lerp6(0, 255, 21)}));
  EXPECT_EQ(texel(px, 9), (std::array<int, 4>{255, 255, 255, lerp6(0, 255, 43)}));
}

TEST(Bc7, PartitionsSplitTheBlockIntoSubsetsWithTheirAnchors) {
  // Mode 1, partition 13: the top two rows are subset 0, the bottom two
  // subset 1 (anchor texel 15). 6-bit colours, one shared p-bit per subset,
  // 3-bit indices, opaque. Subset 0 runs black to red, subset 1 green to blue.
  BlockWriter w;
  w.mode(1).put(13, 6);
  const int e[3][4] = {{0, 63, 0, 0}, {0, 0, 63, 0}, {0, 0, 0, 63}};  // [channel][s0e0, s0e1, s1e0, s1e1]
  for (int ch = 0; ch < 3; ++ch)
    for (int k = 0; k < 4; ++k) w.put(e[ch][k], 6);
  w.put(1, 1).put(0, 1);  // shared p-bits: subset 0 then subset 1
  for (int t = 0; t < 16; ++t) w.put(t < 8 ? 7 : (t == 15 ? 3 : 0), t == 0 || t == 15 ? 2 : 3);
  auto px = w.decode();
  // With p-bit 1 a 6-bit 0 becomes 7-bit 1 (8-bit 2) and 63 becomes 255;
  // with p-bit 0, 63 becomes 126 (8-bit 253).
  EXPECT_EQ(texel(px, 0), (std::array<int, 4>{lerp6(2, 255, 27), 2, 2, 255}));
  for (int t = 1; t < 8; ++t) EXPECT_EQ(texel(px, t), (std::array<int, 4>{255, 2, 2, 255})) << t;
  for (int t = 8; t < 15; ++t) EXPECT_EQ(texel(px, t), (std::array<int, 4>{0, 253, 0, 255})) << t;
  EXPECT_EQ(texel(px, 15), (std::array<int, 4>{0, lerp6(253, 0, 27), lerp6(0, 253, 27), 255}));

  // Mode 0, partition 0: three subsets, 4-bit colours with a p-bit per
  // endpoint, 3-bit indices. The subsets' anchors are texels 0, 3 and 15.
  BlockWriter m0;
  m0.mode(0).put(0, 4);
  const int sub_colour[3] = {15, 7, 0};  // each subset flat: both endpoints the same red
  for (int ch = 0; ch < 3; ++ch)
    for (int s = 0; s < 3; ++s) m0.put(ch == 0 ? sub_colour[s] : 0, 4).put(ch == 0 ? sub_colour[s] : 0, 4);
  for (int k = 0; k < 6; ++k) m0.put(1, 1);
  for (int t = 0; t < 16; ++t) m0.put(0, (t == 0 || t == 3 || t == 15) ? 2 : 3);
  auto p0 = m0.decode();
  const int subsets[16] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2};
  // 4 bits + p-bit 1 -> 5 bits -> 8 bits: 15 -> 31 -> 255, 7 -> 15 -> 123, 0 -> 1 -> 8.
  const int red[3] = {255, 123, 8};
  for (int t = 0; t < 16; ++t) EXPECT_EQ(texel(p0, t)[0], red[subsets[t]]) << t;
}

TEST(Bc7, KnownBlocksDecodeAsAnIndependentDecoderDoes) {
  // One block of each mode with random fields, and the texels Mesa's
  // software renderer gives for it when it samples the block itself.
  struct Case {
    int mode;
    const char* block;
    const char* texels;
  };
  const Case cases[] = {
      {0, "89fa60801b24beb7297fc13ce34a42e0",
       "4acedeffc9dcc2ffa0d7cbffdedebdffa0d7cbff5fd0d9ffc9dcc2ffb4dac6ff550cafff351885ff1596cdff311094ff550cafff7300d6ff1596cdff1c71beff"},
      {1, "a6fcf19e6ff7ca6e5f6f0b1c5b273672",
       "b7aaccfff3bfbbfff3bfbbff9fcb6efff3bfbbff99a0d4ffb2c4abffa8c88cffb2c4abffadc69afff3bfbbff99a0d4ffb2c4abff7895deff7895deff99a0d4ff"},
      {2, "b44966daf42a1f61961b5677459d3df3",
       "21ade7ff637b63ff895d7bff5aa5abffce9431ff895d7bff637b63ffce9431ff959c6dffd621adff895d7bff959c6dff6f7eceffb19abdffefb5adff6f7eceff"},
      {3, "3884395636fe947e8812615aca87b0e8",
       "c3f145ff95bc34ff668323ffd91f69ff384e12ffc3f145ffacd2c2ffbb97a5ffc3f145ff668323ffbb97a5ffbb97a5ffc3f145ffbb97a5ffd91f69ffbb97a5ff"},
      {4, "b05e8d60b7802bcdf716668bbb306fe6",
       "0811c6b1500fcd98500dd2809b0dd2809b18b5f75008de529b0ad869e30dd280e318b5f79b0ad869e30fcd985008de52e30ad8699b0fcd980816bbe00808de52"},
      {5, "206788cd1d16fe30e8bc2d6b410881a1",
       "cf6cc33f9691af3f20dd853f9691af2e59b8993f20dd851d9691af3f20dd853f59b8992e9691af3f9691af3f59b8991d9691af2e9691af3f20dd851d59b8991d"},
      {6, "c02d408cb507b28bb2dbfc7a3e3b0d82",
       "acc4dea931b6404031b640401ab3232c25b4323600b002163cb74f4a61bb7f690bb1112092c1bd9331b6404092c1bd931ab3232cb7c5edb39dc2cc9d56ba7060"},
      {7, "8057946968f9ddf416bf7b573a034378",
       "8ed79e7d1c75c75d3acfb99b2ba1c07c8fc0ba918ed79e7d49fbb2ba2ba1c07c8fc0ba918ed79e7d2ba1c07c49fbb2ba8ed79e7d9292f3ba9292f3ba49fbb2ba"},
  };
  auto bytes = [](const char* hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back(std::uint8_t(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto block = bytes(c.block), expected = bytes(c.texels);
    ASSERT_EQ(block.size(), 16u);
    ASSERT_EQ(expected.size(), 64u);
    std::array<std::uint8_t, 64> out{};
    bc7::decode_block(block.data(), out.data());
    for (int t = 0; t < 16; ++t)
      EXPECT_EQ(texel(out, t), (std::array<int, 4>{expected[std::size_t(4 * t)], expected[std::size_t(4 * t + 1)],
                                                   expected[std::size_t(4 * t + 2)], expected[std::size_t(4 * t + 3)]}))
          << "texel " << t;
  }
}

TEST(Bc7, ReservedBlocksAndImagesOfPartialBlocks) {
  std::array<std::uint8_t, 16> zero{};
  std::array<std::uint8_t, 64> out;
  out.fill(7);
  bc7::decode_block(zero.data(), out.data());
  for (std::uint8_t v : out) EXPECT_EQ(v, 0);

  // A 5 x 3 image takes 2 x 1 blocks; the second block is mode 6 white.
  BlockWriter white;
  white.mode(6);
  for (int ch = 0; ch < 4; ++ch) white.put(127, 7).put(127, 7);
  white.put(1, 1).put(1, 1).put(0, 3);
  for (int t = 1; t < 16; ++t) white.put(0, 4);
  std::string blocks(32, '\0');
  std::memcpy(blocks.data() + 16, white.bytes().data(), 16);
  Image img;
  ASSERT_EQ(decode_bc7(5, 3, blocks, img), Error::Ok);
  EXPECT_EQ(img.size(), Vec2i(5, 3));
  EXPECT_EQ(img.get_pixel(3, 2), Color(0, 0, 0, 0));
  EXPECT_EQ(img.get_pixel(4, 2), Color(1, 1, 1, 1));
  EXPECT_EQ(decode_bc7(5, 3, blocks.substr(0, 31), img), Error::InvalidParameter);
}

using orv::test::dds_file;

TEST(Bc7, DdsFilesDecodeWithTheirMipmaps) {
  // 8 x 4 with its chain 8x4, 4x2, 2x1, 1x1: 2 + 1 + 1 + 1 blocks. Each
  // level's blocks are flat greys 64, 128, 192 and 255 apart.
  auto flat = [](int grey7) {
    BlockWriter w;
    w.mode(6);
    for (int ch = 0; ch < 4; ++ch) w.put(grey7, 7).put(grey7, 7);
    w.put(1, 1).put(1, 1).put(0, 3);
    for (int t = 1; t < 16; ++t) w.put(0, 4);
    return std::string(reinterpret_cast<const char*>(w.bytes().data()), 16);
  };
  const std::string data = flat(31) + flat(31) + flat(63) + flat(95) + flat(127);
  Image img;
  ASSERT_EQ(Image::decode(dds_file(8, 4, 4, 98, data), img), Error::Ok);
  EXPECT_EQ(img.format(), ImageFormat::RGBA8);
  ASSERT_EQ(img.mipmap_count(), 4);
  auto level_grey = [&](int level) { return img.data()[img.mipmap_offset(level)]; };
  EXPECT_EQ(level_grey(0), 63);
  EXPECT_EQ(level_grey(1), 127);
  EXPECT_EQ(level_grey(2), 191);
  EXPECT_EQ(level_grey(3), 255);

  CompressedImage compressed;
  ASSERT_EQ(parse_dds(dds_file(8, 4, 1, 99, data.substr(0, 32)), compressed), Error::Ok);
  EXPECT_TRUE(compressed.srgb);
  ASSERT_EQ(compressed.levels.size(), 1u);
  ASSERT_EQ(compressed.decompress(img), Error::Ok);
  EXPECT_FALSE(img.has_mipmaps());  // a partial chain gives the base level only

  struct Case {
    const char* name;
    std::string bytes;
    Error error;
  };
  log::Capture quiet(true);
  const Case bad[] = {
      {"truncated blocks", dds_file(8, 4, 4, 98, data.substr(0, 70)), Error::ParseError},
      {"truncated header", dds_file(8, 4, 1, 98, "").substr(0, 100), Error::ParseError},
      {"another encoding", dds_file(8, 4, 1, 71, data), Error::Unavailable},
      {"a cube map", dds_file(8, 4, 1, 98, data, 0x200), Error::Unavailable},
      {"no size", dds_file(0, 4, 1, 98, data), Error::ParseError},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Image::decode(c.bytes, img), c.error);
    EXPECT_TRUE(img.is_empty());
  }
}
